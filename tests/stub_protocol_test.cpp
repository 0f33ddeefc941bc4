// The lab's gdb-stub's protocol, apart from any program: its packets read
// from a stream as it arrives (split across reads, several in one read,
// with noise and acks between), checksums checked, data with '}' escapes
// and '*' runs kept as sent; and its answers, packet by packet, against a
// stand-in machine, to what gdb sends and to what it never sends (each
// malformed packet answered "E01", nothing read past its end).
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <deque>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "packet.h"
#include "protocol.h"

namespace {

// An event as the table writes it: D:data, B (bad), I (^C), + and -.
std::string show(const event &e)
{
    switch (e.kind) {
    case kind::data:
        return "D:" + e.data;
    case kind::bad:
        return "B";
    case kind::interrupt:
        return "I";
    case kind::ack:
        return "+";
    case kind::nak:
        return "-";
    default:
        return "none";
    }
}

struct stream_case {
    const char *name;
    std::vector<std::string> reads;  // what each read brings
    std::vector<std::string> events; // what comes out, in order
};

std::ostream &operator<<(std::ostream &out, const stream_case &c)
{
    return out << c.name;
}

const stream_case streams[] = {
    {"one_packet", {"$qSupported#37"}, {"D:qSupported"}},
    {"upper_case_checksum", {"$g#67", "$OK#9A"}, {"D:g", "D:OK"}},
    {"split_in_the_data", {"$qSup", "ported#37"}, {"D:qSupported"}},
    {"split_before_the_checksum", {"$g#", "6", "7"}, {"D:g"}},
    {"split_at_every_byte", {"$", "m", "0", ",", "4", "#", "f", "d"}, {"D:m0,4"}},
    {"two_in_one_read", {"$g#67$?#3f"}, {"D:g", "D:?"}},
    {"acks_between", {"+$g#67+-$?#3f"}, {"+", "D:g", "+", "-", "D:?"}},
    {"noise_between", {"xx\r\n$g#67"}, {"D:g"}},
    {"bad_checksum", {"$g#68$g#67"}, {"B", "D:g"}},
    {"checksum_not_hex", {"$g#zz"}, {"B"}},
    {"interrupt", {"\x03"}, {"I"}},
    {"interrupt_between_packets", {"$c#63\x03$?#3f"}, {"D:c", "I", "D:?"}},
    // Escapes of '#', '$', '}' and '*' (each as '}' and the byte xor 0x20):
    // the data is kept as sent, the checksum taken over the escaped bytes.
    {"escaped_hash", {"$X0,1:}\x03#9f"}, {"D:X0,1:}\x03"}},
    {"escaped_dollar", {"$X0,1:}\x04#a0"}, {"D:X0,1:}\x04"}},
    {"escaped_brace", {"$X0,1:}]#f9"}, {"D:X0,1:}]"}},
    {"escaped_star", {"$X0,1:}\x0a#a6"}, {"D:X0,1:}\x0a"}},
    {"run_length", {"$0* #7a"}, {"D:0* "}},
    {"binary_split_after_brace", {"$X0,1:}", "\x03#9f"}, {"D:X0,1:}\x03"}},
    {"empty_data", {"$#00"}, {"D:"}},
};

class stream : public testing::TestWithParam<stream_case> {};

TEST_P(stream, reads_each_event_once)
{
    reader r;
    std::vector<std::string> got;
    for (const std::string &bytes : GetParam().reads) {
        feed(r, bytes);
        for (event e; (e = next(r)).kind != kind::none;) got.push_back(show(e));
    }
    EXPECT_EQ(got, GetParam().events);
    EXPECT_EQ(next(r).kind, kind::none);
}

INSTANTIATE_TEST_SUITE_P(packet, stream, testing::ValuesIn(streams),
                         [](const testing::TestParamInfo<stream_case> &p) { return p.param.name; });

TEST(packet, frame_sums_the_bytes_as_sent)
{
    EXPECT_EQ(frame("qSupported"), "$qSupported#37");
    EXPECT_EQ(frame(""), "$#00");
    EXPECT_EQ(frame("X0,1:}\x03"), "$X0,1:}\x03#9f");
}

TEST(packet, a_long_packet_over_two_reads)
{
    // A run with one argument of 2,044 characters: a vRun of 4,098 bytes.
    std::string data = "vRun;;" + std::string(4088, '4') + "14";
    std::string framed = frame(data);
    reader r;
    feed(r, framed.substr(0, 4096));
    EXPECT_EQ(next(r).kind, kind::none);
    feed(r, framed.substr(4096));
    event e = next(r);
    EXPECT_EQ(e.kind, kind::data);
    EXPECT_EQ(e.data, data);
}

TEST(packet, unhex)
{
    EXPECT_EQ(unhex("62696e2f74617672656c"), "bin/tavrel");
    EXPECT_EQ(unhex("414243"), "ABC");
    EXPECT_EQ(unhex(""), "");
}

// A stand-in for the program: process 0x2a once started, its registers
// numbered bytes (register N's first byte N), four bytes of memory at
// 0x1000 (01 02 03 04), and the stops that each resume gives in turn.
class stand_in : public machine {
  public:
    pid_t pid = -1;
    bool was_attached = false;
    std::string regs;
    std::map<uint32_t, uint8_t> memory{{0x1000, 1}, {0x1001, 2}, {0x1002, 3}, {0x1003, 4}};
    std::vector<uint32_t> breakpoints;
    std::vector<std::string> watches; // "KIND,ADDRESS,LENGTH"
    std::deque<stop> stops;
    std::deque<uint32_t> pcs;         // where each resume leaves it, where the case says
    std::vector<std::string> resumed; // "c" or "s" and the signal, as each resume came
    std::vector<std::string> argv, env;
    std::string directory = "(none)";   // as the last QSetWorkingDir left it
    std::vector<pid_t> others;          // threads besides the first, where a case has them
    pid_t current = -1;                 // the selected thread
    bool only = false;                  // the next resumes run it alone
    std::vector<std::string> scheduled; // the selected thread and "alone" or "all", as each resume came
    std::vector<std::string> passed;    // "THREAD:SIGNAL" for each signal given to another thread

    stand_in()
    {
        for (int i = 0; i < 128; i++) info += static_cast<char>(i);
        for (int i = 0; i < register_count; i++) regs += std::string(static_cast<size_t>(register_size(i)), '\0');
        for (int i = 0, at = 0; i < register_count; at += register_size(i), i++)
            regs[static_cast<size_t>(at)] = static_cast<char>(i);
    }
    pid_t process() const override
    {
        return pid;
    }
    bool attached() const override
    {
        return was_attached;
    }
    bool start(std::vector<std::string> words, const std::vector<std::string> &with, bool, bool,
               std::string &why) override
    {
        argv = words;
        env = with;
        if (argv.empty() || argv[0] == "missing") {
            why = "missing: No such file or directory.";
            return false;
        }
        pid = current = 0x2a;
        return true;
    }
    bool attach(pid_t process, std::string &) override
    {
        pid = current = process;
        was_attached = true;
        return true;
    }
    // As the stub's: another process held is current in place of one gone.
    void kill() override
    {
        pid = -1;
        next();
    }
    void detach() override
    {
        pid = -1;
        next();
    }
    void next()
    {
        if (held.empty()) return;
        pid = current = held.front();
        held.erase(held.begin());
    }
    bool registers(std::string &bytes) override
    {
        bytes = regs;
        return true;
    }
    bool set_register(int regno, const std::string &bytes) override
    {
        size_t at = 0;
        for (int i = 0; i < regno; i++) at += static_cast<size_t>(register_size(i));
        regs.replace(at, bytes.size(), bytes);
        return true;
    }
    size_t read(uint32_t address, uint8_t *buf, size_t n) override
    {
        size_t got = 0;
        for (; got < n && memory.count(address + static_cast<uint32_t>(got)); got++)
            buf[got] = memory[address + static_cast<uint32_t>(got)];
        return got;
    }
    bool write(uint32_t address, const uint8_t *buf, size_t n) override
    {
        for (size_t i = 0; i < n; i++)
            if (!memory.count(address + static_cast<uint32_t>(i))) return false;
        for (size_t i = 0; i < n; i++) memory[address + static_cast<uint32_t>(i)] = buf[i];
        return true;
    }
    bool insert(uint32_t address) override
    {
        breakpoints.push_back(address);
        return true;
    }
    bool remove(uint32_t address) override
    {
        std::erase(breakpoints, address);
        return true;
    }
    bool watch(char kind, uint32_t address, uint32_t length) override
    {
        watches.push_back(std::string(1, kind) + "," + std::to_string(address) + "," + std::to_string(length));
        return length == 1 || length == 2 || length == 4 || length == 8;
    }
    bool unwatch(char, uint32_t, uint32_t) override
    {
        return true;
    }
    stop resume(bool step, int signal) override
    {
        resumed.push_back((step ? "s" : "c") + std::to_string(signal));
        scheduled.push_back(std::to_string(current) + (only ? " alone" : " all"));
        if (stops.empty()) return stop{};
        stop s = stops.front();
        stops.pop_front();
        if (s.kind == stop::forked || s.kind == stop::vforked) held.push_back(s.child);
        if (!pcs.empty()) {
            for (int i = 0; i < 4; i++) regs[32 + static_cast<size_t>(i)] = static_cast<char>(pcs.front() >> (8 * i));
            pcs.pop_front();
        }
        if (gone(s)) {
            pid = -1;
            next();
        }
        return s;
    }
    bool pc(uint32_t &at) override
    {
        at = 0;
        for (int i = 3; i >= 0; i--) at = at << 8 | static_cast<uint8_t>(regs[32 + static_cast<size_t>(i)]);
        return true;
    }
    // The threads of a process held: the program's (0x2a) the case's
    // others beside its first; a fork's child its first alone.
    std::vector<pid_t> threads(pid_t process) override
    {
        std::vector<pid_t> all;
        if (process < 0 || (process != pid && std::find(held.begin(), held.end(), process) == held.end())) return all;
        all.push_back(process);
        if (process == 0x2a) all.insert(all.end(), others.begin(), others.end());
        return all;
    }
    std::string thread_name(pid_t process, pid_t thread) override
    {
        return thread != process ? "w<&\"x>" : process == 0x2a ? "true" : "a<&\">b";
    }
    pid_t selected() const override
    {
        return current;
    }
    bool select_thread(pid_t thread) override
    {
        for (pid_t p : processes()) {
            std::vector<pid_t> all = threads(p);
            if (std::find(all.begin(), all.end(), thread) == all.end()) continue;
            select(p);
            current = thread;
            return true;
        }
        return false;
    }
    void alone(bool alone_now) override
    {
        only = alone_now;
    }
    void pass(pid_t thread, int signal) override
    {
        passed.push_back(std::to_string(thread) + ":" + std::to_string(signal));
    }
    std::vector<std::string> environment() override
    {
        return {"HOME=/root", "FOOBAR=1", "FOO=2"};
    }
    std::string exec_file(pid_t process) override
    {
        return process == 0x2a ? "/bin/true" : "";
    }
    std::string auxv() override
    {
        return std::string("\x21\0\0\0", 4);
    }
    // A fork's child held beside the program, where a case puts one.
    std::vector<pid_t> held;
    bool forks = false, vforks = false, catching = false;
    std::vector<int> syscalls;
    std::string info; // the siginfo's 128 bytes, byte N N
    std::vector<pid_t> processes() const override
    {
        std::vector<pid_t> all;
        if (pid >= 0) all.push_back(pid);
        all.insert(all.end(), held.begin(), held.end());
        return all;
    }
    bool select(pid_t process) override
    {
        if (process == pid) return pid >= 0;
        auto found = std::find(held.begin(), held.end(), process);
        if (found == held.end()) return false;
        held.erase(found);
        if (pid >= 0) held.push_back(pid);
        pid = current = process;
        return true;
    }
    void report_forks(bool on, bool von) override
    {
        forks = on;
        vforks = von;
    }
    void catch_syscalls(bool on, const std::vector<int> &numbers) override
    {
        catching = on;
        syscalls = numbers;
    }
    bool siginfo(std::string &bytes) override
    {
        bytes = info;
        return true;
    }
    bool set_siginfo(const std::string &bytes) override
    {
        info = bytes;
        return true;
    }
    void set_directory(const std::string &to) override
    {
        directory = to;
    }
};

stop signalled(int number, bool breakpoint = false, char watch = 0, uint32_t address = 0)
{
    stop s;
    s.kind = stop::stopped;
    s.number = number;
    s.breakpoint = breakpoint;
    s.watch = watch;
    s.watch_address = address;
    return s;
}

// STOP with a ^C that came after the program had stopped.
stop interrupted(stop s)
{
    s.interrupted = true;
    return s;
}

stop ended(decltype(stop::kind) how, int number)
{
    stop s;
    s.kind = how;
    s.number = number;
    return s;
}

// A fork (or vfork, or a vfork's end) whose child is process 0x2b.
stop forked(decltype(stop::kind) how = stop::forked)
{
    stop s;
    s.kind = how;
    s.number = SIGTRAP;
    s.child = how == stop::vfork_done ? 0 : 0x2b;
    return s;
}

// A fork whose child is process CHILD.
stop a_fork_of(pid_t child)
{
    stop s = forked();
    s.child = child;
    return s;
}

// "\x03" in a case's exchanges stands for a ^C while the program is
// stopped; its reply is "" (the stub sends none).
struct exchange {
    std::string packet, reply;
};

struct protocol_case {
    const char *name;
    bool running;                     // a program started before the exchanges (vRun;2f62696e2f74727565)
    std::vector<stop> stops;          // what each resume gives
    std::vector<exchange> talk;       // each packet and its answer
    std::vector<std::string> resumed; // the resumes that reached the machine
};

std::ostream &operator<<(std::ostream &out, const protocol_case &c)
{
    return out << c.name;
}

const std::string all_registers_hex(624, '0'); // 312 bytes, as 'g' gives them

// What a stop reply sends of the stand-in's registers: eax to eflags.
const std::string registers =
    "00:00000000;01:01000000;02:02000000;03:03000000;04:04000000;05:05000000;06:06000000;07:07000000;"
    "08:08000000;09:09000000;";

const protocol_case conversations[] = {
    // What gdb sends, as it sends it.
    {"supported_and_unknown",
     false,
     {},
     {{"qSupported:multiprocess+;swbreak+;xmlRegisters=i386",
       "PacketSize=4000;QStartNoAckMode+;qXfer:features:read+;qXfer:auxv:read+;qXfer:exec-file:read+;swbreak+;"
       "vContSupported+;exec-events+;QDisableRandomization+;multiprocess+;QEnvironmentHexEncoded+;"
       "QEnvironmentUnset+;QEnvironmentReset+;QStartupWithShell+;fork-events+;vfork-events+;QCatchSyscalls+;"
       "qXfer:siginfo:read+;qXfer:siginfo:write+;qXfer:threads:read+;qXfer:libraries-svr4:read+;"
       "ConditionalBreakpoints+;QSetWorkingDir+"},
      {"vMustReplyEmpty", ""},
      {"qTStatus", ""},
      {"!", "OK"},
      {"?", "W00"},
      {"qfThreadInfo", "l"},
      {"qXfer:threads:read::0,1000", "l<?xml version=\"1.0\"?>\n<threads>\n</threads>\n"},
      {"qAttached", "E01"},
      {"qXfer:libraries-svr4:read::0,1000", "E01"},
      {"g", "E01"},
      {"vCont;c", "E01"}},
     {}},
    {"run_and_ask",
     false,
     {},
     {{"vRun;2f62696e2f74727565;2d61", "T05thread:p2a.2a;" + registers},
      {"?", "T05thread:p2a.2a;" + registers},
      {"qC", "QCp2a.2a"},
      {"qfThreadInfo", "mp2a.2a"},
      {"qXfer:threads:read::0,1000",
       "l<?xml version=\"1.0\"?>\n<threads>\n<thread id=\"p2a.2a\" name=\"true\"/>\n</threads>\n"},
      {"qXfer:threads:read::20,1000", "l<thread id=\"p2a.2a\" name=\"true\"/>\n</threads>\n"},
      {"qXfer:threads:read:x:0,1000", "E00"},
      // no AT_PHDR in the stand-in's auxiliary vector: no libraries
      {"qXfer:libraries-svr4:read::0,1000", "l<library-list-svr4 version=\"1.0\"/>"},
      {"qXfer:libraries-svr4:read:start=0:0,1000", "E01"},
      {"qAttached:2a", "0"},
      {"Hgp2a.2a", "OK"},
      {"Tp2a.2a", "OK"},
      {"qXfer:exec-file:read:2a:0,fff", "l/bin/true"},
      {"qXfer:exec-file:read::0,4", "m/bin"},
      {"qXfer:auxv:read::0,1000", std::string("l!\0\0\0", 5)},
      {"qXfer:features:read:target.xml:0,5", "m<?xml"}},
     {}},
    {"run_what_is_missing", false, {}, {{"vRun;6d697373696e67", "E01"}, {"?", "W00"}}, {}},
    {"registers",
     true,
     {},
     {{"p8", "08000000"},
      {"p10", "10000000000000000000"},
      {"p29", "29000000"},
      {"P8=78563412", "OK"},
      {"p8", "78563412"},
      {"G" + all_registers_hex, "OK"},
      {"p8", "00000000"}},
     {}},
    {"memory",
     true,
     {},
     {{"m1000,4", "01020304"},
      {"m1002,8", "0304"},
      {"m2000,4", "E01"},
      {"M1001,2:aabb", "OK"},
      {"m1000,4", "01aabb04"},
      {"X1000,1:}\x03", "OK"}, // '#', escaped
      {"m1000,1", "23"},
      {"X1000,0:", "OK"}},
     {}},
    {"breakpoints_and_watchpoints",
     true,
     {},
     {{"Z0,8049000,1", "OK"},
      {"z0,8049000,1", "OK"},
      {"Z2,1000,4", "OK"},
      {"Z4,1000,3", "E01"},
      {"z4,1000,4", "OK"},
      {"Z3,1000,4", ""}, // x86 watches no reads alone
      {"z3,1000,4", ""}},
     {}},
    {"stops",
     true,
     {signalled(SIGTRAP, true), signalled(SIGTRAP, false, '3', 0x1000), signalled(SIGTRAP), signalled(SIGUSR1),
      ended(stop::exited, 7)},
     {{"vCont;c:p2a.-1", "T05thread:p2a.2a;swbreak:;" + registers},
      {"vCont;c", "T05thread:p2a.2a;rwatch:1000;" + registers},
      {"vCont;s:p2a.2a", "T05thread:p2a.2a;" + registers},
      {"c", "T1ethread:p2a.2a;" + registers},
      {"vCont;C1e:p2a.2a", "W07;process:2a"},
      {"?", "W07;process:2a"},
      {"vCont;c", "E01"}},
     {"c0", "c0", "s0", "c0", "c10"}},
    {"killed_by_a_signal", true, {ended(stop::killed, SIGSEGV)}, {{"s", "X0b;process:2a"}}, {"s0"}},
    // A ^C between two of gdb's steps stops the next one before it runs;
    // one after the program ended stops nothing.
    {"interrupt_between_steps",
     true,
     {signalled(SIGTRAP), signalled(SIGTRAP)},
     {{"vCont;s:p2a.2a", "T05thread:p2a.2a;" + registers},
      {"\x03", ""},
      {"vCont;s:p2a.2a", "T02thread:p2a.2a;" + registers},
      {"vCont;s:p2a.2a", "T05thread:p2a.2a;" + registers}},
     {"s0", "s0"}},
    // A ^C that came as a continue stopped at a breakpoint (or a signal)
    // stops the next resume, before it reaches the program.
    {"interrupt_as_it_stopped",
     true,
     {interrupted(signalled(SIGTRAP, true)), interrupted(signalled(SIGUSR1)), signalled(SIGTRAP, true)},
     {{"vCont;c", "T05thread:p2a.2a;swbreak:;" + registers},
      {"vCont;c", "T02thread:p2a.2a;" + registers},
      {"vCont;c", "T1ethread:p2a.2a;" + registers},
      {"vCont;c", "T02thread:p2a.2a;" + registers},
      {"vCont;s:p2a.2a", "T05thread:p2a.2a;swbreak:;" + registers}},
     {"c0", "c0", "s0"}},
    {"interrupt_then_kill", true, {}, {{"\x03", ""}, {"vKill;2a", "OK"}, {"?", "X09"}, {"vCont;c", "E01"}}, {}},
    // A fork's child, 0x2b, held beside its parent: gdb lets one of them
    // go, or keeps both and names the one that each packet is of.
    {"fork_followed_by_the_parent",
     true,
     {forked(), ended(stop::exited, 0)},
     {{"vCont;c:p2a.-1", "T05fork:p2b.2b;thread:p2a.2a;"},
      {"qfThreadInfo", "mp2a.2a,p2b.2b"},
      {"Hgp2b.2b", "OK"},
      {"qC", "QCp2b.2b"},
      {"Tp2b.2b", "OK"},
      {"D;2b", "OK"},
      {"qC", "QCp2a.2a"},
      {"qfThreadInfo", "mp2a.2a"},
      {"Tp2b.2b", "E01"},
      {"Hgp2b.2b", "E01"},
      {"?", "T05fork:p2b.2b;thread:p2a.2a;"},
      {"vCont;c:p2a.-1", "W00;process:2a"}},
     {"c0", "c0"}},
    {"fork_followed_by_the_child",
     true,
     {forked(), ended(stop::exited, 3)},
     {{"vCont;c", "T05fork:p2b.2b;thread:p2a.2a;"},
      {"Hgp2a.2a", "OK"},
      {"D;2a", "OK"},
      {"qC", "QCp2b.2b"},
      {"vCont;c:p2b.-1", "W03;process:2b"},
      {"qfThreadInfo", "l"}},
     {"c0", "c0"}},
    {"fork_kept",
     true,
     {forked(), ended(stop::exited, 0), ended(stop::killed, SIGKILL)},
     {{"c", "T05fork:p2b.2b;thread:p2a.2a;"},
      {"vCont;c:p2a.-1", "W00;process:2a"},
      {"qfThreadInfo", "mp2b.2b"},
      {"Hgp2b.2b", "OK"},
      {"vCont;c:p2b.-1", "X09;process:2b"}},
     {"c0", "c0", "c0"}},
    {"fork_child_killed",
     true,
     {forked(), signalled(SIGTRAP, true)},
     {{"c", "T05fork:p2b.2b;thread:p2a.2a;"},
      {"vKill;2b", "OK"},
      {"qC", "QCp2a.2a"},
      {"qfThreadInfo", "mp2a.2a"},
      {"vKill;2b", "E01"},
      {"c", "T05thread:p2a.2a;swbreak:;" + registers}},
     {"c0", "c0"}},
    {"vfork_and_its_end",
     true,
     {forked(stop::vforked), forked(stop::vfork_done)},
     {{"vCont;c:p2a.-1", "T05vfork:p2b.2b;thread:p2a.2a;"},
      {"D;2b", "OK"},
      {"vCont;c:p2a.-1", "T05vforkdone:;thread:p2a.2a;"}},
     {"c0", "c0"}},
    {"threads_named",
     true,
     {forked()},
     {{"qXfer:threads:read::0,fff",
       "l<?xml version=\"1.0\"?>\n<threads>\n<thread id=\"p2a.2a\" name=\"true\"/>\n</threads>\n"},
      {"c", "T05fork:p2b.2b;thread:p2a.2a;"},
      {"qXfer:threads:read::20,fff",
       "l<thread id=\"p2a.2a\" name=\"true\"/>\n<thread id=\"p2b.2b\" name=\"a&lt;&amp;&quot;&gt;b\"/>\n</threads>\n"},
      {"qXfer:threads:read::0,8", "m<?xml ve"},
      {"qXfer:threads:read:x:0,8", "E00"}},
     {"c0"}},
    {"system_calls",
     true,
     {ended(stop::syscall_entry, 4), ended(stop::syscall_return, 4), ended(stop::syscall_entry, 0xfc)},
     {{"c", "T05syscall_entry:4;thread:p2a.2a;"},
      {"?", "T05syscall_entry:4;thread:p2a.2a;"},
      {"vCont;c:p2a.-1", "T05syscall_return:4;thread:p2a.2a;"},
      {"c", "T05syscall_entry:fc;thread:p2a.2a;"}},
     {"c0", "c0", "c0"}},
    // The siginfo's 128 bytes (byte N N), read in pieces, escaped, and
    // written: as much as fits, at most to its end.
    {"siginfo",
     true,
     {},
     {{"qXfer:siginfo:read::0,4", std::string("m\0\1\2\3", 5)},
      {"qXfer:siginfo:read::22,3", "m\"}\x03}\x04"},
      {"qXfer:siginfo:read::7e,10", "l~\x7f"},
      {"qXfer:siginfo:read::80,10", "l"},
      {"qXfer:siginfo:write::8:abcd", "4"},
      {"qXfer:siginfo:read::7,6", "m\x07"
                                  "abcd\x0c"},
      {"qXfer:siginfo:write::0:}\x03", "1"},
      {"qXfer:siginfo:read::0,2", "m}\x03\x01"},
      {"qXfer:siginfo:write::7e:xyz", "2"},
      {"qXfer:siginfo:read::7d,10", "l}]xy"},
      {"qXfer:siginfo:write::80:a", "0"},
      {"qXfer:siginfo:write::81:a", "E01"},
      {"qXfer:siginfo:write::8:", "0"},
      {"qXfer:siginfo:read::7,2", "m\x07"
                                  "a"}},
     {}},
    {"attach_and_detach",
     false,
     {},
     {{"vAttach;3039", "T11thread:p3039.3039;" + registers},
      {"qAttached:3039", "1"},
      {"D;3039", "OK"},
      {"?", "W00"},
      {"k", ""}},
     {}},
    // What gdb never sends: each one answered E01, nothing else done.
    {"malformed",
     true,
     {},
     {{"P-1=00000000", "E01"},
      {"P2a=00000000", "E01"},
      {"P8=123", "E01"},
      {"P8=0000000000", "E01"},
      {"P8", "E01"},
      {"p-1", "E01"},
      {"p2a", "E01"},
      {"p", "E01"},
      {"G00", "E01"},
      {"G" + all_registers_hex + "00", "E01"},
      {"Gzz", "E01"},
      {"m", "E01"},
      {"m1000", "E01"},
      {"m1000,zz", "E01"},
      {"m,4", "E01"},
      {"m100000000,4", "E01"},
      {"M1000,2:aa", "E01"},
      {"M1000,1:zz", "E01"},
      {"M1000,1", "E01"},
      {"X1000,2:a", "E01"},
      {"Z0,zz,1", "E01"},
      {"Z0,8049000,1;", "E01"},
      {"Z0,8049000,1;X", "E01"},
      {"Z0,8049000,1;X3,2201", "E01"},   // shorter than its length
      {"Z0,8049000,1;X2,220127", "E01"}, // longer
      {"Z0,8049000,1;X0,", "E01"},
      {"Z0,8049000,1;X3,2201zz", "E01"},
      {"Z0,8049000,1;X3,220127;", "E01"},
      {"Z0,8049000,1;Y3,220127", "E01"},
      {"Z0,8049000,1;cmds:0,X3,220127", "E01"},
      {"z0,8049000,1;X3,220127", "E01"},
      {"Z0,8049000", "E01"},
      {"Z2,zz,4", "E01"},
      {"Z2,1000", "E01"},
      {"Z2,1000,4,5", "E01"},
      {"z3,,4", "E01"},
      {"vFile:readlink", "E01"},
      {"vFile:readlink:", "F-1,2"},
      {"vFile:readlink:2", "E01"},
      {"vFile:open", "E01"},
      {"vFile:open:", "E01"},
      {"vFile:open:2f,0", "E01"},
      {"vFile:pread:1", "E01"},
      {"vFile:close:", "E01"},
      {"qXfer:features:read:target.xml:0", "E01"},
      {"qXfer:features:read:target.xml", "E01"},
      {"qXfer:auxv:read::zz,1", "E01"},
      {"qXfer:exec-file:read:zz:0,10", "E01"},
      {"QStartupWithShell:", "E01"},
      {"QEnvironmentHexEncoded:466f4", "E01"},
      {"QEnvironmentHexEncoded:464f4f", "E01"},
      {"vCont;", "E01"},
      {"vCont;Czz", "E01"},
      {"vCont;x", "E01"},
      {"Czz", "E01"},
      {"c1000", "E01"},
      {"vRun;2", "E01"},
      {"vAttach;", "E01"},
      {"vAttach;0", "E01"},
      {"vKill;", "E01"},
      {"Dx", "E01"},
      {"D;", "E01"},
      {"qAttached:", "E01"},
      {"Hgzz", "E01"},
      {"Hgp63.63", "E01"},
      {"Tzz", "E01"},
      {"vCont;c:zz", "E01"},
      {"vCont;c:p63.-1", "E01"},
      {"D;63", "E01"},
      {"qXfer:siginfo:read:x:0,4", "E01"},
      {"qXfer:siginfo:read::zz,4", "E01"},
      {"qXfer:siginfo:write::8", "E01"},
      {"qXfer:siginfo:write:x:8:a", "E01"},
      {"qXfer:siginfo:write::zz:a", "E01"},
      {"?", "T05thread:p2a.2a;" + registers},
      {"m1000,4", "01020304"}},
     {}},
};

class protocol : public testing::TestWithParam<protocol_case> {};

TEST_P(protocol, answers_each_packet)
{
    const protocol_case &c = GetParam();
    stand_in m;
    session s(m);
    bool none;
    if (c.running) {
        ASSERT_EQ(answer(s, "vRun;2f62696e2f74727565", none), "T05thread:p2a.2a;" + registers);
    }
    m.stops.assign(c.stops.begin(), c.stops.end());
    for (const exchange &e : c.talk) {
        if (e.packet == "\x03") {
            interrupt(s);
            continue;
        }
        EXPECT_EQ(answer(s, e.packet, none), e.reply) << e.packet;
        EXPECT_EQ(none, e.packet == "k") << e.packet;
    }
    EXPECT_EQ(m.resumed, c.resumed);
}

INSTANTIATE_TEST_SUITE_P(stub, protocol, testing::ValuesIn(conversations),
                         [](const testing::TestParamInfo<protocol_case> &p) { return p.param.name; });

stop a_new_thread()
{
    stop s = signalled(SIGTRAP);
    s.created = true;
    return s;
}

stop in_thread(stop s, pid_t thread)
{
    s.thread = thread;
    return s;
}

// A program of three threads, 0x2a (its first), 0x2b and 0x2c (named
// w<&"x>): the packets that name threads, and which thread each resume
// runs, alone or with the others.
struct thread_case {
    const char *name;
    std::vector<stop> stops;
    std::vector<exchange> talk;
    std::vector<std::string> scheduled; // the selected thread (decimal) and "alone" or "all", at each resume
    std::vector<std::string> passed;    // the signals given to other threads, "THREAD:SIGNAL" (decimal)
};

std::ostream &operator<<(std::ostream &out, const thread_case &c)
{
    return out << c.name;
}

const thread_case thread_talks[] = {
    {"listed",
     {},
     {{"qfThreadInfo", "mp2a.2a,p2a.2b,p2a.2c"},
      {"qsThreadInfo", "l"},
      {"qXfer:threads:read::0,1000", "l<?xml version=\"1.0\"?>\n<threads>\n<thread id=\"p2a.2a\" name=\"true\"/>\n"
                                     "<thread id=\"p2a.2b\" name=\"w&lt;&amp;&quot;x&gt;\"/>\n<thread id=\"p2a.2c\" "
                                     "name=\"w&lt;&amp;&quot;x&gt;\"/>\n"
                                     "</threads>\n"},
      {"qXfer:threads:read::10,8", "m.0\"?>\n<t"},
      {"qXfer:threads:read:x:0,10", "E00"},
      {"Tp2a.2b", "OK"},
      {"T2c", "OK"},
      {"Tp2a.2d", "E01"},
      {"Tp2a.-1", "E01"},
      {"T", "E01"}},
     {},
     {}},
    {"selected",
     {},
     {{"qC", "QCp2a.2a"},
      {"Hgp2a.2b", "OK"},
      {"qC", "QCp2a.2b"},
      {"Hgp2a.2d", "E01"},
      {"Hg2c", "OK"},
      {"qC", "QCp2a.2c"},
      {"Hgp0.0", "OK"},
      {"Hg0", "OK"},
      {"Hg-1", "OK"},
      {"Hgp2a.-1", "OK"},
      {"qC", "QCp2a.2c"},
      {"Hgzz", "E01"},
      {"Hgp2a.zz", "E01"},
      {"Hx0", "E01"},
      {"H", "E01"}},
     {},
     {}},
    // gdb's vCont: an action for one thread, with "c" for the rest or
    // without; one for every thread; the old c and s, after Hc.
    {"resumed",
     {signalled(SIGTRAP), signalled(SIGTRAP), signalled(SIGTRAP), signalled(SIGTRAP), signalled(SIGTRAP),
      signalled(SIGTRAP, true), signalled(SIGTRAP), signalled(SIGTRAP), signalled(SIGTRAP)},
     {{"vCont;c", "T05thread:p2a.2a;" + registers},
      {"vCont;s:p2a.2b;c", "T05thread:p2a.2b;" + registers},
      {"vCont;s:p2a.2c", "T05thread:p2a.2c;" + registers},
      {"vCont;C1e:p2a.2b;c", "T05thread:p2a.2b;" + registers},
      {"vCont;C1e:p2a.2b;C02:p2a.2c;c", "T05thread:p2a.2b;" + registers},
      {"vCont;C1e:p2a.2b;C02:p2a.2d;c", "E01"},
      {"vCont;C1e:p2a.2b;Czz:p2a.2c;c", "E01"},
      {"vCont;r1000,1008:p2a.2c;c", "T05thread:p2a.2c;swbreak:;" + registers},
      {"vCont;c:p2a.-1", "T05thread:p2a.2c;" + registers},
      {"vCont;s:p2a.2d;c", "E01"},
      {"vCont;s:zz;c", "E01"},
      {"vCont;s:p2a.2b;x", "E01"},
      {"Hcp2a.2b", "OK"},
      {"s", "T05thread:p2a.2b;" + registers},
      {"Hc-1", "OK"},
      {"Hgp2a.2a", "OK"},
      {"c", "T05thread:p2a.2a;" + registers},
      {"Hcp2a.2d", "E01"}},
     {"42 all", "43 all", "44 alone", "43 all", "43 all", "44 all", "44 all", "43 alone", "42 all"},
     {"44:2"}},
    // A stop in another thread makes it gdb's; a new thread stops the
    // program once, for gdb to add it.
    {"stopped_elsewhere",
     {in_thread(signalled(SIGTRAP, true), 0x2c), in_thread(a_new_thread(), 0x2b), in_thread(signalled(SIGUSR1), 0x2a)},
     {{"vCont;c", "T05thread:p2a.2c;swbreak:;" + registers},
      {"qC", "QCp2a.2c"},
      {"?", "T05thread:p2a.2c;swbreak:;" + registers},
      {"vCont;c", "T05thread:p2a.2b;create:;" + registers},
      {"qC", "QCp2a.2b"},
      {"vCont;c", "T1ethread:p2a.2a;" + registers}},
     {"42 all", "44 all", "43 all"},
     {}},
    // A fork's child held beside a program of three threads: every thread
    // of both listed, the child's by its own name; a thread of either
    // selected, and with it its process; a fork in another thread makes
    // that thread gdb's.
    {"beside_a_fork",
     {in_thread(a_fork_of(0x2d), 0x2c)},
     {{"vCont;c", "T05fork:p2d.2d;thread:p2a.2c;"},
      {"qfThreadInfo", "mp2a.2a,p2a.2b,p2a.2c,p2d.2d"},
      {"qXfer:threads:read::0,1000", "l<?xml version=\"1.0\"?>\n<threads>\n<thread id=\"p2a.2a\" name=\"true\"/>\n"
                                     "<thread id=\"p2a.2b\" name=\"w&lt;&amp;&quot;x&gt;\"/>\n<thread id=\"p2a.2c\" "
                                     "name=\"w&lt;&amp;&quot;x&gt;\"/>\n"
                                     "<thread id=\"p2d.2d\" name=\"a&lt;&amp;&quot;&gt;b\"/>\n</threads>\n"},
      {"Tp2d.2d", "OK"},
      {"Hgp2d.2d", "OK"},
      {"qC", "QCp2d.2d"},
      {"qfThreadInfo", "mp2d.2d,p2a.2a,p2a.2b,p2a.2c"},
      {"Hgp2a.2c", "OK"},
      {"qC", "QCp2a.2c"},
      {"Hgp2d.-1", "OK"},
      {"qC", "QCp2d.2d"},
      {"Hgp2e.-1", "E01"},
      {"Tp2d.2e", "E01"}},
     {"42 all"},
     {}},
};

class threads : public testing::TestWithParam<thread_case> {};

TEST_P(threads, answers_each_packet)
{
    const thread_case &c = GetParam();
    stand_in m;
    session s(m);
    bool none;
    ASSERT_EQ(answer(s, "vRun;2f62696e2f74727565", none), "T05thread:p2a.2a;" + registers);
    m.others = {0x2b, 0x2c};
    m.stops.assign(c.stops.begin(), c.stops.end());
    for (const exchange &e : c.talk) EXPECT_EQ(answer(s, e.packet, none), e.reply) << e.packet;
    EXPECT_EQ(m.scheduled, c.scheduled);
    EXPECT_EQ(m.passed, c.passed);
}

INSTANTIATE_TEST_SUITE_P(stub, threads, testing::ValuesIn(thread_talks),
                         [](const testing::TestParamInfo<thread_case> &p) { return p.param.name; });

TEST(protocol, environment_as_gdb_edits_it)
{
    stand_in m;
    session s(m);
    bool none;
    // FOO=3 in place of FOO's value, FOOBAR's kept; HOME out; BAR in.
    EXPECT_EQ(answer(s, "QEnvironmentHexEncoded:464f4f3d33", none), "OK");
    EXPECT_EQ(answer(s, "QEnvironmentUnset:484f4d45", none), "OK");
    EXPECT_EQ(answer(s, "QEnvironmentUnset:464f", none), "OK"); // no FO: nothing out
    EXPECT_EQ(answer(s, "QEnvironmentHexEncoded:4241523d", none), "OK");
    EXPECT_EQ(answer(s, "vRun;2f62696e2f74727565;61", none), "T05thread:p2a.2a;" + registers);
    EXPECT_EQ(m.env, (std::vector<std::string>{"FOOBAR=1", "FOO=3", "BAR="}));
    EXPECT_EQ(m.argv, (std::vector<std::string>{"/bin/true", "a"}));
    EXPECT_EQ(answer(s, "QEnvironmentReset", none), "OK");
    EXPECT_EQ(answer(s, "vRun;;", none), "T05thread:p2a.2a;" + registers);
    EXPECT_EQ(m.env, (std::vector<std::string>{"HOME=/root", "FOOBAR=1", "FOO=2"}));
    EXPECT_EQ(m.argv, (std::vector<std::string>{"", ""}));
}

TEST(protocol, working_directory_as_gdb_sets_it)
{
    stand_in m;
    session s(m);
    bool none;
    EXPECT_EQ(answer(s, "QSetWorkingDir:7e2f6120622f", none), "OK");
    EXPECT_EQ(m.directory, "~/a b/"); // as gdb sent it: the machine expands "~"
    EXPECT_EQ(answer(s, "QSetWorkingDir:", none), "OK");
    EXPECT_EQ(m.directory, ""); // "set cwd" with none: the stub's own
    EXPECT_EQ(answer(s, "QSetWorkingDir:2f746d7", none), "E01");
    EXPECT_EQ(answer(s, "QSetWorkingDir:zz", none), "E01");
    EXPECT_EQ(m.directory, "");
}

stop a_step()
{
    stop s = signalled(SIGTRAP);
    s.step = true;
    return s;
}

struct range_case {
    const char *name;
    std::vector<stop> stops;
    std::vector<uint32_t> pcs; // where each step leaves the program
    bool interrupt;            // ^C before the packet
    const char *reply;
    const char *eip; // in the reply's registers, where it stopped
    size_t steps;
};

std::ostream &operator<<(std::ostream &out, const range_case &c)
{
    return out << c.name;
}

// vCont;r1000,1008: steps while the program stays in [0x1000, 0x1008).
const range_case ranges[] = {
    {"out_of_the_range",
     {a_step(), a_step(), a_step()},
     {0x1001, 0x1007, 0x1008},
     false,
     "T05thread:p2a.2a;",
     "08100000",
     3},
    {"below_the_range", {a_step(), a_step()}, {0x1004, 0xfff}, false, "T05thread:p2a.2a;", "ff0f0000", 2},
    {"a_breakpoint_inside",
     {a_step(), signalled(SIGTRAP, true)},
     {0x1001, 0x1004},
     false,
     "T05thread:p2a.2a;swbreak:;",
     "04100000",
     2},
    {"a_signal_inside", {a_step(), signalled(SIGUSR1)}, {0x1001, 0x1002}, false, "T1ethread:p2a.2a;", "02100000", 2},
    {"an_end_inside", {ended(stop::exited, 0)}, {}, false, "W00;process:2a", nullptr, 1},
    {"interrupted_before", {a_step()}, {0x1001}, true, "T02thread:p2a.2a;", "08000000", 0},
};

class range : public testing::TestWithParam<range_case> {};

TEST_P(range, steps_while_inside)
{
    const range_case &c = GetParam();
    stand_in m;
    session s(m);
    bool none;
    ASSERT_EQ(answer(s, "vRun;2f62696e2f74727565", none), "T05thread:p2a.2a;" + registers);
    m.stops.assign(c.stops.begin(), c.stops.end());
    m.pcs.assign(c.pcs.begin(), c.pcs.end());
    if (c.interrupt) interrupt(s);
    std::string reply = c.reply;
    if (c.eip) reply += registers.substr(0, registers.find("08:") + 3) + c.eip + ";09:09000000;";
    EXPECT_EQ(answer(s, "vCont;r1000,1008:p2a.2a", none), reply);
    EXPECT_EQ(m.resumed.size(), c.steps);
    EXPECT_EQ(answer(s, "vCont?", none), "vCont;c;C;s;S;r");
    EXPECT_EQ(answer(s, "vCont;r1000", none), "E01");
}

INSTANTIATE_TEST_SUITE_P(stub, range, testing::ValuesIn(ranges),
                         [](const testing::TestParamInfo<range_case> &p) { return p.param.name; });

// QCatchSyscalls's arguments, as the machine gets them (from catching
// system call 0x63 alone, which a malformed packet leaves as it was).
struct catch_case {
    const char *packet, *reply;
    bool catching;
    std::vector<int> numbers;
};

std::ostream &operator<<(std::ostream &out, const catch_case &c)
{
    return out << c.packet;
}

const catch_case catches[] = {
    {"QCatchSyscalls:1", "OK", true, {}},
    {"QCatchSyscalls:1;4", "OK", true, {4}},
    {"QCatchSyscalls:1;4;fc;0", "OK", true, {4, 252, 0}},
    {"QCatchSyscalls:0", "OK", false, {}},
    {"QCatchSyscalls:", "E01", true, {0x63}},
    {"QCatchSyscalls", "", true, {0x63}},
    {"QCatchSyscalls:2", "E01", true, {0x63}},
    {"QCatchSyscalls:0;4", "E01", true, {0x63}},
    {"QCatchSyscalls:14", "E01", true, {0x63}},
    {"QCatchSyscalls:1;", "E01", true, {0x63}},
    {"QCatchSyscalls:1;;4", "E01", true, {0x63}},
    {"QCatchSyscalls:1;4;", "E01", true, {0x63}},
    {"QCatchSyscalls:1;zz", "E01", true, {0x63}},
    {"QCatchSyscalls:1,4", "E01", true, {0x63}},
    {"QCatchSyscalls:1;80000000", "E01", true, {0x63}},
};

class catching : public testing::TestWithParam<catch_case> {};

TEST_P(catching, tells_the_machine)
{
    const catch_case &c = GetParam();
    stand_in m;
    m.catching = true;
    m.syscalls = {0x63};
    session s(m);
    bool none;
    EXPECT_EQ(answer(s, c.packet, none), c.reply);
    EXPECT_EQ(m.catching, c.catching);
    EXPECT_EQ(m.syscalls, c.numbers);
}

INSTANTIATE_TEST_SUITE_P(stub, catching, testing::ValuesIn(catches),
                         [](const testing::TestParamInfo<catch_case> &p) { return std::to_string(p.index); });

TEST(protocol, fork_events_as_gdb_offers_them)
{
    const struct {
        const char *packet;
        bool forks, vforks;
    } offers[] = {
        {"qSupported:multiprocess+;fork-events+;vfork-events+;exec-events+", true, true},
        {"qSupported:fork-events+", true, false},
        {"qSupported:multiprocess+;vfork-events+", false, true},
        {"qSupported:xfork-events+;fork-events-;vfork-events", false, false},
        {"qSupported", false, false},
    };
    for (const auto &o : offers) {
        stand_in m;
        session s(m);
        bool none;
        EXPECT_NE(answer(s, o.packet, none), "E01") << o.packet;
        EXPECT_EQ(m.forks, o.forks) << o.packet;
        EXPECT_EQ(m.vforks, o.vforks) << o.packet;
    }
}

// A breakpoint's condition, an agent expression, run by the stub at the
// stop: with the stand-in's registers (esp 4, eip 8) and memory (01 02 03
// 04 at 0x1000). Where it is false the stub steps off the breakpoint and
// goes on; where it holds, or the stub cannot tell (a bytecode it does not
// know, its stack or its code overrun, memory it cannot read), the stop
// is gdb's.
struct condition_case {
    const char *name;
    const char *bytecode; // hex
    bool stops;
};

std::ostream &operator<<(std::ostream &out, const condition_case &c)
{
    return out << c.name;
}

const condition_case conditions[] = {
    {"true", "220127", true},
    {"false", "220027", false},
    {"eip_is_8", "26000822081327", true},
    {"esp_is_5", "26000422051327", false},
    {"ref32_at_esp_plus_ffc", "260004230ffc021924040302011327", true},
    {"ref32_other_value", "260004230ffc021924040302021327", false},
    {"ref8", "2310031722041327", true},
    {"ref16", "231002182304031327", true},
    {"ref64_unreadable", "2310001a27", true},
    {"ref_unmapped", "2320001727", true},
    {"sub_then_less_signed", "220122020322001427", true},
    {"sub_then_less_unsigned", "220122020322001527", false},
    {"ext_8", "22ff160822001427", true},
    {"zero_ext_8", "2301ff2a0822ff1327", true},
    {"div_signed", "220722020522031327", true},
    {"div_unsigned_minus_one", "22ff160822020622ff16081327", false},
    {"div_by_zero", "220722000527", true},
    {"rem_signed", "22f9160822040722fd16081327", true},
    {"rem_unsigned", "220722040822031327", true},
    {"lsh", "220122040922101327", true},
    {"rsh_signed", "22f0160822020a22fc16081327", true},
    {"rsh_unsigned", "22f022020b223c1327", true},
    {"add_mul", "220322040222020422101327", false},
    {"mul", "2203220404220c1327", true},
    {"bit_and", "220c220a0f22081327", true},
    {"bit_or", "220c220a10220e1327", true},
    {"bit_xor", "220c220a1122061327", true},
    {"bit_not", "22001222ff16081327", true},
    {"log_not", "22050e27", false},
    {"if_goto_taken", "2201200008220027220127", true},
    {"if_goto_not_taken", "2200200008220027220127", false},
    {"goto", "210006220027220127", true},
    {"dup_equal", "2205281327", true},
    {"swap_sub", "220122022b0322011327", true},
    {"pop", "220122002927", true},
    {"pick_1", "22052206320122051327", true},
    {"rot", "2201220222033322021327", true},
    {"rot_middle", "220122022203332922011327", true},
    {"rot_bottom", "22012202220333292922031327", true},
    {"const32", "241234567824123456781327", true},
    {"const64", "2500000001000000002500000001000000011327", false},
    // What the stub does not run: the stop is gdb's.
    {"float", "0127", true},
    {"trace_quick", "2310000d0427", true},
    {"getv", "2c000127", true},
    {"printf", "34000000", true},
    {"reg_st0", "26001027", true},
    {"reg_past_the_last", "26010027", true},
    {"stack_underflow", "22010227", true},
    {"end_on_nothing", "27", true},
    {"no_end", "2200", true},
    {"operand_past_the_end", "2300", true},
    {"goto_past_the_end", "2100ff", true},
    {"a_loop", "210000", true},
};

class condition : public testing::TestWithParam<condition_case> {};

TEST_P(condition, stops_where_it_holds)
{
    const condition_case &c = GetParam();
    stand_in m;
    session s(m);
    bool none;
    ASSERT_EQ(answer(s, "vRun;2f62696e2f74727565", none), "T05thread:p2a.2a;" + registers);
    char length[16];
    std::snprintf(length, sizeof length, "%zx", std::string(c.bytecode).size() / 2);
    EXPECT_EQ(answer(s, std::string("Z0,8,1;X") + length + "," + c.bytecode, none), "OK");
    // The breakpoint at the pc, the step off it, and the program's end.
    m.stops = {signalled(SIGTRAP, true), a_step(), ended(stop::exited, 0)};
    if (c.stops) {
        EXPECT_EQ(answer(s, "vCont;c", none), "T05thread:p2a.2a;swbreak:;" + registers);
        EXPECT_EQ(m.resumed, (std::vector<std::string>{"c0"}));
    } else {
        EXPECT_EQ(answer(s, "vCont;c", none), "W00;process:2a");
        EXPECT_EQ(m.resumed, (std::vector<std::string>{"c0", "s0", "c0"}));
    }
}

INSTANTIATE_TEST_SUITE_P(stub, condition, testing::ValuesIn(conditions),
                         [](const testing::TestParamInfo<condition_case> &p) { return p.param.name; });

TEST(protocol, conditions_as_gdb_changes_them)
{
    stand_in m;
    session s(m);
    bool none;
    ASSERT_EQ(answer(s, "vRun;2f62696e2f74727565", none), "T05thread:p2a.2a;" + registers);
    // Two conditions: it stops where either holds.
    EXPECT_EQ(answer(s, "Z0,8,1;X3,220027;X3,220127", none), "OK");
    m.stops = {signalled(SIGTRAP, true)};
    EXPECT_EQ(answer(s, "c", none), "T05thread:p2a.2a;swbreak:;" + registers);
    // The same breakpoint again with a false one: in place of the two.
    EXPECT_EQ(answer(s, "Z0,8,1;X3,220027", none), "OK");
    m.stops = {signalled(SIGTRAP, true), a_step(), signalled(SIGUSR1)};
    EXPECT_EQ(answer(s, "c", none), "T1ethread:p2a.2a;" + registers);
    // A step stops at the breakpoint whatever its condition: gdb's to say.
    m.stops = {signalled(SIGTRAP, true)};
    EXPECT_EQ(answer(s, "vCont;s:p2a.2a", none), "T05thread:p2a.2a;swbreak:;" + registers);
    // A step off it that ends at another breakpoint, with no condition.
    EXPECT_EQ(answer(s, "Z0,10,1", none), "OK");
    m.stops = {signalled(SIGTRAP, true), signalled(SIGTRAP, true)};
    m.pcs = {8, 0x10};
    EXPECT_EQ(answer(s, "c", none),
              "T05thread:p2a.2a;swbreak:;" + registers.substr(0, registers.find("08:") + 3) + "10000000;09:09000000;");
    // Again without one: it always stops.
    EXPECT_EQ(answer(s, "Z0,8,1", none), "OK");
    m.stops = {signalled(SIGTRAP, true)};
    m.pcs = {8};
    EXPECT_EQ(answer(s, "c", none), "T05thread:p2a.2a;swbreak:;" + registers);
    // Taken out and put back with none: the old condition is gone.
    EXPECT_EQ(answer(s, "Z0,8,1;X3,220027", none), "OK");
    EXPECT_EQ(answer(s, "z0,8,1", none), "OK");
    EXPECT_EQ(answer(s, "Z0,8,1", none), "OK");
    m.stops = {signalled(SIGTRAP, true)};
    EXPECT_EQ(answer(s, "c", none), "T05thread:p2a.2a;swbreak:;" + registers);
    EXPECT_EQ(m.resumed, (std::vector<std::string>{"c0", "c0", "s0", "c0", "s0", "c0", "s0", "c0", "c0"}));
}

TEST(protocol, no_acks_after_no_ack_mode)
{
    stand_in m;
    session s(m);
    bool none;
    EXPECT_TRUE(s.acks);
    EXPECT_EQ(answer(s, "QStartNoAckMode", none), "OK");
    EXPECT_FALSE(none);
    EXPECT_FALSE(s.acks);
}

} // namespace
