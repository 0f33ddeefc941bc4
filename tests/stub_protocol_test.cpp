// The lab's gdb-stub's protocol, apart from any program: its packets read
// from a stream as it arrives (split across reads, several in one read,
// with noise and acks between), checksums checked, data with '}' escapes
// and '*' runs kept as sent; and its answers, packet by packet, against a
// stand-in machine, to what gdb sends and to what it never sends (each
// malformed packet answered "E01", nothing read past its end).
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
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
    std::vector<pid_t> others;          // threads besides the first, where a case has them
    pid_t current = -1;                 // the selected thread
    bool only = false;                  // the next resumes run it alone
    std::vector<std::string> scheduled; // the selected thread and "alone" or "all", as each resume came
    std::vector<std::string> passed;    // "THREAD:SIGNAL" for each signal given to another thread

    stand_in()
    {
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
    void kill() override
    {
        pid = -1;
    }
    void detach() override
    {
        pid = -1;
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
        if (!pcs.empty()) {
            for (int i = 0; i < 4; i++) regs[32 + static_cast<size_t>(i)] = static_cast<char>(pcs.front() >> (8 * i));
            pcs.pop_front();
        }
        if (s.kind != stop::stopped && s.kind != stop::exec) pid = -1;
        return s;
    }
    bool pc(uint32_t &at) override
    {
        at = 0;
        for (int i = 3; i >= 0; i--) at = at << 8 | static_cast<uint8_t>(regs[32 + static_cast<size_t>(i)]);
        return true;
    }
    std::vector<pid_t> threads() override
    {
        std::vector<pid_t> all;
        if (pid < 0) return all;
        all.push_back(pid);
        all.insert(all.end(), others.begin(), others.end());
        return all;
    }
    std::string thread_name(pid_t thread) override
    {
        return thread == pid ? "true" : "w<&\"x>";
    }
    pid_t selected() const override
    {
        return current;
    }
    bool select(pid_t thread) override
    {
        std::vector<pid_t> all = threads();
        if (std::find(all.begin(), all.end(), thread) == all.end()) return false;
        current = thread;
        return true;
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

stop ended(decltype(stop::kind) how, int number)
{
    stop s;
    s.kind = how;
    s.number = number;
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

const protocol_case conversations[] = {
    // What gdb sends, as it sends it.
    {"supported_and_unknown",
     false,
     {},
     {{"qSupported:multiprocess+;swbreak+;xmlRegisters=i386",
       "PacketSize=4000;QStartNoAckMode+;qXfer:features:read+;qXfer:auxv:read+;qXfer:exec-file:read+;swbreak+;"
       "vContSupported+;exec-events+;QDisableRandomization+;multiprocess+;QEnvironmentHexEncoded+;"
       "QEnvironmentUnset+;QEnvironmentReset+;QStartupWithShell+;qXfer:threads:read+"},
      {"vMustReplyEmpty", ""},
      {"qTStatus", ""},
      {"!", "OK"},
      {"?", "W00"},
      {"qfThreadInfo", "l"},
      {"qAttached", "E01"},
      {"g", "E01"},
      {"vCont;c", "E01"}},
     {}},
    {"run_and_ask",
     false,
     {},
     {{"vRun;2f62696e2f74727565;2d61", "T05thread:p2a.2a;"},
      {"?", "T05thread:p2a.2a;"},
      {"qC", "QCp2a.2a"},
      {"qfThreadInfo", "mp2a.2a"},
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
     {{"Z0,8049000,1", "OK"}, {"z0,8049000,1", "OK"}, {"Z2,1000,4", "OK"}, {"Z3,1000,3", "E01"}, {"z4,1000,4", "OK"}},
     {}},
    {"stops",
     true,
     {signalled(SIGTRAP, true), signalled(SIGTRAP, false, '3', 0x1000), signalled(SIGTRAP), signalled(SIGUSR1),
      ended(stop::exited, 7)},
     {{"vCont;c:p2a.-1", "T05thread:p2a.2a;swbreak:;"},
      {"vCont;c", "T05thread:p2a.2a;rwatch:1000;"},
      {"vCont;s:p2a.2a", "T05thread:p2a.2a;"},
      {"c", "T1ethread:p2a.2a;"},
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
     {{"vCont;s:p2a.2a", "T05thread:p2a.2a;"},
      {"\x03", ""},
      {"vCont;s:p2a.2a", "T02thread:p2a.2a;"},
      {"vCont;s:p2a.2a", "T05thread:p2a.2a;"}},
     {"s0", "s0"}},
    {"interrupt_then_kill", true, {}, {{"\x03", ""}, {"vKill;2a", "OK"}, {"?", "X09"}, {"vCont;c", "E01"}}, {}},
    {"attach_and_detach",
     false,
     {},
     {{"vAttach;3039", "T11thread:p3039.3039;"}, {"qAttached:3039", "1"}, {"D;3039", "OK"}, {"?", "W00"}, {"k", ""}},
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
      {"?", "T05thread:p2a.2a;"},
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
        ASSERT_EQ(answer(s, "vRun;2f62696e2f74727565", none), "T05thread:p2a.2a;");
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
      {"qXfer:threads:read:x:0,10", "E01"},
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
     {{"vCont;c", "T05thread:p2a.2a;"},
      {"vCont;s:p2a.2b;c", "T05thread:p2a.2b;"},
      {"vCont;s:p2a.2c", "T05thread:p2a.2c;"},
      {"vCont;C1e:p2a.2b;c", "T05thread:p2a.2b;"},
      {"vCont;C1e:p2a.2b;C02:p2a.2c;c", "T05thread:p2a.2b;"},
      {"vCont;C1e:p2a.2b;C02:p2a.2d;c", "E01"},
      {"vCont;C1e:p2a.2b;Czz:p2a.2c;c", "E01"},
      {"vCont;r1000,1008:p2a.2c;c", "T05thread:p2a.2c;swbreak:;"},
      {"vCont;c:p2a.-1", "T05thread:p2a.2c;"},
      {"vCont;s:p2a.2d;c", "E01"},
      {"vCont;s:zz;c", "E01"},
      {"vCont;s:p2a.2b;x", "E01"},
      {"Hcp2a.2b", "OK"},
      {"s", "T05thread:p2a.2b;"},
      {"Hc-1", "OK"},
      {"Hgp2a.2a", "OK"},
      {"c", "T05thread:p2a.2a;"},
      {"Hcp2a.2d", "E01"}},
     {"42 all", "43 all", "44 alone", "43 all", "43 all", "44 all", "44 all", "43 alone", "42 all"},
     {"44:2"}},
    // A stop in another thread makes it gdb's; a new thread stops the
    // program once, for gdb to add it.
    {"stopped_elsewhere",
     {in_thread(signalled(SIGTRAP, true), 0x2c), in_thread(a_new_thread(), 0x2b), in_thread(signalled(SIGUSR1), 0x2a)},
     {{"vCont;c", "T05thread:p2a.2c;swbreak:;"},
      {"qC", "QCp2a.2c"},
      {"?", "T05thread:p2a.2c;swbreak:;"},
      {"vCont;c", "T05thread:p2a.2b;create:;"},
      {"qC", "QCp2a.2b"},
      {"vCont;c", "T1ethread:p2a.2a;"}},
     {"42 all", "44 all", "43 all"},
     {}},
};

class threads : public testing::TestWithParam<thread_case> {};

TEST_P(threads, answers_each_packet)
{
    const thread_case &c = GetParam();
    stand_in m;
    session s(m);
    bool none;
    ASSERT_EQ(answer(s, "vRun;2f62696e2f74727565", none), "T05thread:p2a.2a;");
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
    EXPECT_EQ(answer(s, "vRun;2f62696e2f74727565;61", none), "T05thread:p2a.2a;");
    EXPECT_EQ(m.env, (std::vector<std::string>{"FOOBAR=1", "FOO=3", "BAR="}));
    EXPECT_EQ(m.argv, (std::vector<std::string>{"/bin/true", "a"}));
    EXPECT_EQ(answer(s, "QEnvironmentReset", none), "OK");
    EXPECT_EQ(answer(s, "vRun;;", none), "T05thread:p2a.2a;");
    EXPECT_EQ(m.env, (std::vector<std::string>{"HOME=/root", "FOOBAR=1", "FOO=2"}));
    EXPECT_EQ(m.argv, (std::vector<std::string>{"", ""}));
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
    size_t steps;
};

std::ostream &operator<<(std::ostream &out, const range_case &c)
{
    return out << c.name;
}

// vCont;r1000,1008: steps while the program stays in [0x1000, 0x1008).
const range_case ranges[] = {
    {"out_of_the_range", {a_step(), a_step(), a_step()}, {0x1001, 0x1007, 0x1008}, false, "T05thread:p2a.2a;", 3},
    {"below_the_range", {a_step(), a_step()}, {0x1004, 0xfff}, false, "T05thread:p2a.2a;", 2},
    {"a_breakpoint_inside",
     {a_step(), signalled(SIGTRAP, true)},
     {0x1001, 0x1004},
     false,
     "T05thread:p2a.2a;swbreak:;",
     2},
    {"a_signal_inside", {a_step(), signalled(SIGUSR1)}, {0x1001, 0x1002}, false, "T1ethread:p2a.2a;", 2},
    {"an_end_inside", {ended(stop::exited, 0)}, {}, false, "W00;process:2a", 1},
    {"interrupted_before", {a_step()}, {0x1001}, true, "T02thread:p2a.2a;", 0},
};

class range : public testing::TestWithParam<range_case> {};

TEST_P(range, steps_while_inside)
{
    const range_case &c = GetParam();
    stand_in m;
    session s(m);
    bool none;
    ASSERT_EQ(answer(s, "vRun;2f62696e2f74727565", none), "T05thread:p2a.2a;");
    m.stops.assign(c.stops.begin(), c.stops.end());
    m.pcs.assign(c.pcs.begin(), c.pcs.end());
    if (c.interrupt) interrupt(s);
    EXPECT_EQ(answer(s, "vCont;r1000,1008:p2a.2a", none), c.reply);
    EXPECT_EQ(m.resumed.size(), c.steps);
    EXPECT_EQ(answer(s, "vCont?", none), "vCont;c;C;s;S;r");
    EXPECT_EQ(answer(s, "vCont;r1000", none), "E01");
}

INSTANTIATE_TEST_SUITE_P(stub, range, testing::ValuesIn(ranges),
                         [](const testing::TestParamInfo<range_case> &p) { return p.param.name; });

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
