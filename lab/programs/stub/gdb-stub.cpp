// gdb-stub: gdb's remote target for the lab, in the manner of gdbserver,
// whose emulated CPU never raises the single-step trap. gdb connects with
//     target extended-remote | exec gdb-stub
// and speaks gdb's remote protocol on the stub's standard input and output.
// The stub runs the program that gdb names (vRun) or attaches to one
// (vAttach) under ptrace, natively, and does in software what the CPU does
// not: a single step (a breakpoint planted where the instruction can go
// next, decode.cpp) and watchpoints of every kind (each instruction's
// memory operands held against them, as x86's debug registers would).
// packet.cpp frames the protocol's packets; target.cpp drives the program;
// program.cpp finds the program that gdb means to run.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "packet.h"
#include "program.h"
#include "target.h"

namespace {

// gdb's numbers for the signals (its own, not Linux's), by Linux's number.
int to_gdb_signal(int s)
{
    static const int table[] = {0, 1,  2,  3,  4,  5,  6,  10, 8,  9,  30, 11, 31, 13, 14, 15,
                                0, 20, 19, 17, 18, 21, 22, 16, 24, 25, 26, 27, 28, 23, 32, 12};
    if (s >= 0 && s < static_cast<int>(sizeof table / sizeof table[0])) return table[s] ? table[s] : 143;
    if (s == 32) return 77;
    if (s >= 33 && s <= 63) return 45 + (s - 33);
    if (s == 64) return 78;
    return 143; // unknown
}

int from_gdb_signal(int g)
{
    for (int s = 1; s <= 64; s++)
        if (to_gdb_signal(s) == g) return s;
    return 0;
}

std::string hex_of(const void *data, size_t n)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    auto *p = static_cast<const uint8_t *>(data);
    for (size_t i = 0; i < n; i++) {
        out += digits[p[i] >> 4];
        out += digits[p[i] & 15];
    }
    return out;
}

std::string hex_byte(int v)
{
    uint8_t b = static_cast<uint8_t>(v);
    return hex_of(&b, 1);
}

bool bytes_of(std::string_view hex, std::vector<uint8_t> &out)
{
    if (hex.size() % 2) return false;
    std::string bytes = unhex(hex);
    out.assign(bytes.begin(), bytes.end());
    return out.size() * 2 == hex.size();
}

// The '}' escapes of a binary packet's data taken out.
std::string unescape(std::string_view data)
{
    std::string out;
    for (size_t i = 0; i < data.size(); i++) {
        if (data[i] == '}' && i + 1 < data.size())
            out += static_cast<char>(data[++i] ^ 0x20);
        else
            out += data[i];
    }
    return out;
}

// An x86 register set's description for gdb: the general registers, the
// x87 and SSE ones, and Linux's orig_eax, in the 'g' packet's order.
const char target_xml[] = R"(<?xml version="1.0"?>
<!DOCTYPE target SYSTEM "gdb-target.dtd">
<target version="1.0">
<architecture>i386</architecture>
<osabi>GNU/Linux</osabi>
<feature name="org.gnu.gdb.i386.core">
<flags id="i386_eflags" size="4">
<field name="CF" start="0" end="0"/><field name="" start="1" end="1"/><field name="PF" start="2" end="2"/>
<field name="AF" start="4" end="4"/><field name="ZF" start="6" end="6"/><field name="SF" start="7" end="7"/>
<field name="TF" start="8" end="8"/><field name="IF" start="9" end="9"/><field name="DF" start="10" end="10"/>
<field name="OF" start="11" end="11"/><field name="NT" start="14" end="14"/><field name="RF" start="16" end="16"/>
<field name="VM" start="17" end="17"/><field name="AC" start="18" end="18"/><field name="VIF" start="19" end="19"/>
<field name="VIP" start="20" end="20"/><field name="ID" start="21" end="21"/>
</flags>
<reg name="eax" bitsize="32" type="int32" regnum="0"/>
<reg name="ecx" bitsize="32" type="int32"/>
<reg name="edx" bitsize="32" type="int32"/>
<reg name="ebx" bitsize="32" type="int32"/>
<reg name="esp" bitsize="32" type="data_ptr"/>
<reg name="ebp" bitsize="32" type="data_ptr"/>
<reg name="esi" bitsize="32" type="int32"/>
<reg name="edi" bitsize="32" type="int32"/>
<reg name="eip" bitsize="32" type="code_ptr"/>
<reg name="eflags" bitsize="32" type="i386_eflags"/>
<reg name="cs" bitsize="32" type="int32"/>
<reg name="ss" bitsize="32" type="int32"/>
<reg name="ds" bitsize="32" type="int32"/>
<reg name="es" bitsize="32" type="int32"/>
<reg name="fs" bitsize="32" type="int32"/>
<reg name="gs" bitsize="32" type="int32"/>
<reg name="st0" bitsize="80" type="i387_ext"/>
<reg name="st1" bitsize="80" type="i387_ext"/>
<reg name="st2" bitsize="80" type="i387_ext"/>
<reg name="st3" bitsize="80" type="i387_ext"/>
<reg name="st4" bitsize="80" type="i387_ext"/>
<reg name="st5" bitsize="80" type="i387_ext"/>
<reg name="st6" bitsize="80" type="i387_ext"/>
<reg name="st7" bitsize="80" type="i387_ext"/>
<reg name="fctrl" bitsize="32" type="int" group="float"/>
<reg name="fstat" bitsize="32" type="int" group="float"/>
<reg name="ftag" bitsize="32" type="int" group="float"/>
<reg name="fiseg" bitsize="32" type="int" group="float"/>
<reg name="fioff" bitsize="32" type="int" group="float"/>
<reg name="foseg" bitsize="32" type="int" group="float"/>
<reg name="fooff" bitsize="32" type="int" group="float"/>
<reg name="fop" bitsize="32" type="int" group="float"/>
</feature>
<feature name="org.gnu.gdb.i386.sse">
<vector id="v4f" type="ieee_single" count="4"/>
<vector id="v2d" type="ieee_double" count="2"/>
<vector id="v16i8" type="int8" count="16"/>
<vector id="v8i16" type="int16" count="8"/>
<vector id="v4i32" type="int32" count="4"/>
<vector id="v2i64" type="int64" count="2"/>
<union id="vec128">
<field name="v4_float" type="v4f"/><field name="v2_double" type="v2d"/><field name="v16_int8" type="v16i8"/>
<field name="v8_int16" type="v8i16"/><field name="v4_int32" type="v4i32"/><field name="v2_int64" type="v2i64"/>
<field name="uint128" type="uint128"/>
</union>
<flags id="i386_mxcsr" size="4">
<field name="IE" start="0" end="0"/><field name="DE" start="1" end="1"/><field name="ZE" start="2" end="2"/>
<field name="OE" start="3" end="3"/><field name="UE" start="4" end="4"/><field name="PE" start="5" end="5"/>
<field name="DAZ" start="6" end="6"/><field name="IM" start="7" end="7"/><field name="DM" start="8" end="8"/>
<field name="ZM" start="9" end="9"/><field name="OM" start="10" end="10"/><field name="UM" start="11" end="11"/>
<field name="PM" start="12" end="12"/><field name="FZ" start="15" end="15"/>
</flags>
<reg name="xmm0" bitsize="128" type="vec128" regnum="32"/>
<reg name="xmm1" bitsize="128" type="vec128"/>
<reg name="xmm2" bitsize="128" type="vec128"/>
<reg name="xmm3" bitsize="128" type="vec128"/>
<reg name="xmm4" bitsize="128" type="vec128"/>
<reg name="xmm5" bitsize="128" type="vec128"/>
<reg name="xmm6" bitsize="128" type="vec128"/>
<reg name="xmm7" bitsize="128" type="vec128"/>
<reg name="mxcsr" bitsize="32" type="i386_mxcsr" group="vector"/>
</feature>
<feature name="org.gnu.gdb.i386.linux">
<reg name="orig_eax" bitsize="32" type="int" regnum="41"/>
</feature>
</target>
)";

// Where each register of the description stands: in ptrace's general
// registers (a long each), or in the fxsave area, with its size there.
struct place {
    bool general;
    int at;   // index of the long, or the byte offset in fxsave
    int size; // bytes in the packet
};

place where(int regno)
{
    static const int general[] = {6, 1, 2, 0, 15, 5, 3, 4, 12, 14, 13, 16, 7, 8, 9, 10};
    if (regno < 16) return {true, general[regno], 4};
    if (regno < 24) return {false, 32 + (regno - 16) * 16, 10}; // st0-st7
    // fctrl fstat ftag fiseg fioff foseg fooff fop: see x87 below
    if (regno < 32) return {false, -(regno - 23), 4};
    if (regno < 40) return {false, 160 + (regno - 32) * 16, 16}; // xmm0-xmm7
    if (regno == 40) return {false, 24, 4};                      // mxcsr
    if (regno == 41) return {true, 11, 4};                       // orig_eax
    return {false, 0, 0};
}

const int register_count = 42;

// The x87 control registers as gdb has them, from fxsave's: the tag word
// whole (fxsave keeps one bit a register, "empty" or not), the rest widened.
uint32_t x87(const user_fpxregs_struct &f, int which)
{
    auto *b = reinterpret_cast<const uint8_t *>(&f);
    auto u16 = [&](int at) { return static_cast<uint32_t>(b[at] | (b[at + 1] << 8)); };
    auto u32 = [&](int at) { return u16(at) | (u16(at + 2) << 16); };
    switch (which) {
    case 1:
        return u16(0); // fctrl
    case 2:
        return u16(2); // fstat
    case 3: {
        uint32_t tags = 0, abridged = b[4], top = (u16(2) >> 11) & 7;
        for (int i = 0; i < 8; i++) {
            uint32_t tag = 3; // empty
            if (abridged & (1 << i)) {
                const uint8_t *st = b + 32 + ((i - top + 8) % 8) * 16;
                uint32_t exponent = (st[9] & 0x7f) << 8 | st[8];
                bool integer = st[7] & 0x80, zero = true;
                for (int k = 0; k < 8; k++) zero &= st[k] == 0;
                tag = exponent == 0x7fff ? 2 : exponent == 0 ? (zero ? 1 : 2) : integer ? 0 : 2;
            }
            tags |= tag << (2 * i);
        }
        return tags;
    }
    case 4:
        return u16(12); // fiseg
    case 5:
        return u32(8); // fioff
    case 6:
        return u16(20); // foseg
    case 7:
        return u32(16); // fooff
    case 8:
        return u16(6) & 0x7ff; // fop
    default:
        return 0;
    }
}

struct watchpoint {
    char kind; // '2' write, '3' read, '4' access
    uint32_t address, length;
};

struct stub {
    target t;
    reader in;
    std::string last; // the last packet sent, for a '-'
    bool acks = true;
    bool randomize = false; // gdb asks for the same addresses every run unless told otherwise
    std::string stopped;    // the stop reply that '?' gives
    std::vector<watchpoint> watches;
    std::string exited;           // how the last program ended, for '?' once none runs
    bool interrupt = false;       // ^C came from gdb
    bool gone = false;            // gdb closed the connection
    pid_t pid = -1;               // the program's process, kept past its end for the reply
    std::vector<std::string> env; // the program's environment, as gdb's "set environment" left it
    bool with_shell = true;       // gdb's "set startup-with-shell"
};

extern "C" char **environ;

// gdb's environment, which a program that gdb starts gets. The stub has
// gdb's variables, but in the order of the shell that started it, and "_"
// as that shell set it: so gdb's own order, from its start, with the
// values as they are now (gdb sets LINES and COLUMNS), and the variables
// that gdb added since after them.
std::vector<std::string> gdb_environment()
{
    std::vector<std::string> now, env;
    for (char **e = environ; *e; e++) now.emplace_back(*e);
    auto name_of = [](const std::string &var) { return var.substr(0, var.find('=')); };
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d/environ", static_cast<int>(getppid()));
    FILE *f = std::fopen(path, "rb");
    if (!f) return now;
    std::vector<std::string> first(1);
    for (int c; (c = std::fgetc(f)) != EOF;) {
        if (c)
            first.back() += static_cast<char>(c);
        else
            first.emplace_back();
    }
    std::fclose(f);
    std::vector<bool> placed(now.size());
    for (const std::string &var : first) {
        if (var.empty()) continue;
        if (name_of(var) == "_") {
            env.push_back(var);
            continue;
        }
        for (size_t i = 0; i < now.size(); i++)
            if (!placed[i] && name_of(now[i]) == name_of(var)) {
                env.push_back(now[i]);
                placed[i] = true;
                break;
            }
    }
    for (size_t i = 0; i < now.size(); i++)
        if (!placed[i] && name_of(now[i]) != "_") env.push_back(now[i]);
    return env;
}

// NAME=VALUE into ENV, in place of NAME's value; VALUE-less, NAME out.
void set_variable(std::vector<std::string> &env, const std::string &assignment, bool unset)
{
    std::string name = unset ? assignment : assignment.substr(0, assignment.find('='));
    for (size_t i = 0; i < env.size(); i++)
        if (env[i].compare(0, name.size() + 1, name + "=") == 0) {
            env.erase(env.begin() + static_cast<long>(i));
            break;
        }
    if (!unset) env.push_back(assignment);
}

void put(const std::string &bytes)
{
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = write(1, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) std::exit(0); // gdb went away
        done += static_cast<size_t>(n);
    }
}

void reply(stub &s, const std::string &data)
{
    s.last = frame(data);
    put(s.last);
}

// Reads what gdb sent into S.in; false at its end.
bool fill(stub &s)
{
    char buf[4096];
    for (;;) {
        ssize_t n = read(0, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        feed(s.in, std::string_view(buf, static_cast<size_t>(n)));
        return true;
    }
}

// While the program runs: whether what gdb sent holds a ^C. A packet that
// comes then waits for the stop (gdb sends none in all-stop mode).
bool interrupted(void *context)
{
    auto &s = *static_cast<stub *>(context);
    if (!fill(s)) {
        s.gone = true;
        return true;
    }
    for (size_t i = 0; i < s.in.buf.size(); i++)
        if (s.in.buf[i] == '\x03') {
            s.in.buf.erase(i, 1);
            s.interrupt = true;
            return true;
        }
    return false;
}

std::string thread_of(const stub &s)
{
    char buf[32];
    std::snprintf(buf, sizeof buf, "thread:p%x.%x;", static_cast<unsigned>(s.t.pid), static_cast<unsigned>(s.t.pid));
    return buf;
}

// The stop reply for STOP, and what '?' gives from now on.
std::string report(stub &s, const stop &st, const std::string &why = "")
{
    std::string out;
    char process[32];
    std::snprintf(process, sizeof process, ";process:%x", static_cast<unsigned>(s.pid));
    switch (st.kind) {
    case stop::exited:
        out = "W" + hex_byte(st.number) + process;
        break;
    case stop::killed:
        out = "X" + hex_byte(to_gdb_signal(st.number)) + process;
        break;
    case stop::lost:
        out = "X09";
        break;
    case stop::exec: {
        char link[64], path[4096];
        std::snprintf(link, sizeof link, "/proc/%d/exe", static_cast<int>(s.t.pid));
        ssize_t n = readlink(link, path, sizeof path);
        out = "T05" + thread_of(s) + "exec:" + hex_of(path, n > 0 ? static_cast<size_t>(n) : 0) + ";";
        break;
    }
    case stop::signal:
        out = "T" + hex_byte(to_gdb_signal(st.number)) + thread_of(s) + why + (st.breakpoint ? "swbreak:;" : "");
        break;
    }
    if (st.kind == stop::signal || st.kind == stop::exec)
        s.stopped = out;
    else {
        s.stopped.clear();
        s.exited = out;
        s.watches.clear();
    }
    return out;
}

// The watchpoint that the instruction just stepped (whose decoding is D)
// set off, as the stop reply names it; "" for none.
std::string watched(const stub &s, const decoded &d)
{
    for (const watchpoint &w : s.watches)
        for (const touch &t : d.touches) {
            if (t.address >= w.address + w.length || w.address >= t.address + t.length) continue;
            bool hit = w.kind == '2' ? t.write : w.kind == '3' ? t.read : t.read || t.write;
            if (!hit) continue;
            char buf[48];
            std::snprintf(buf, sizeof buf, "%s:%x;",
                          w.kind == '2'   ? "watch"
                          : w.kind == '3' ? "rwatch"
                                          : "awatch",
                          w.address);
            return buf;
        }
    return "";
}

// A step, or a continue, as gdb asked: with watchpoints, a continue is
// steps, each held against them, until one is set off, one of gdb's
// breakpoints is reached or the program stops otherwise.
std::string go(stub &s, bool stepping, int signal)
{
    if (s.t.pid < 0) return "E01";
    s.interrupt = false;
    for (;;) {
        stop st;
        std::string why;
        if (stepping || !s.watches.empty()) {
            decoded d;
            st = s.t.step(signal, d, 0, interrupted, &s);
            if (st.kind == stop::signal && st.number == SIGTRAP && st.step) why = watched(s, d);
        } else {
            st = s.t.resume(signal, 0, interrupted, &s);
        }
        signal = 0;
        if (s.gone) return "";
        bool stepped = st.kind == stop::signal && st.number == SIGTRAP && st.step;
        if (stepped && !stepping && why.empty() && !st.breakpoint) {
            if (s.interrupt) return report(s, stop{stop::signal, SIGINT});
            continue; // a watched continue goes on
        }
        return report(s, st, why);
    }
}

// gdb's terminal, for the program: gdb's own standard input or output, as
// a program that gdb starts itself would have them. The same open file
// (pidfd_getfd), so that the program's output and gdb's share one offset
// in a file; the file opened again through /proc where that fails.
int parent_fd(int which, int flags)
{
    int pidfd = static_cast<int>(syscall(SYS_pidfd_open, getppid(), 0));
    if (pidfd >= 0) {
        int fd = static_cast<int>(syscall(SYS_pidfd_getfd, pidfd, which, 0));
        close(pidfd);
        if (fd >= 0) return fd;
    }
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d/fd/%d", static_cast<int>(getppid()), which);
    return open(path, flags | O_CLOEXEC);
}

std::vector<std::string> split(const std::string &text, char sep)
{
    std::vector<std::string> out(1);
    for (char c : text) {
        if (c == sep)
            out.emplace_back();
        else
            out.back() += c;
    }
    return out;
}

// vRun;PROGRAM;ARG...: the program, stopped before its first instruction.
std::string run(stub &s, const std::string &args)
{
    s.t.kill();
    std::vector<std::string> argv;
    for (const std::string &word : split(args, ';')) argv.push_back(unhex(word));
    if (argv.empty()) argv.emplace_back();
    if (argv[0].empty()) {
        // gdb names the program only after "set remote exec-file": the one
        // that the lab's gdbinit says gdb has, else the one that gdb holds
        // open, else the one on its command line.
        const char *tmp = std::getenv("TMPDIR");
        argv[0] = told_program(tmp && *tmp ? tmp : "/tmp", getppid());
        if (argv[0].empty()) argv[0] = loaded_program(getppid());
        if (argv[0].empty()) argv[0] = named_program(getppid());
    }
    if (argv[0].empty()) {
        std::fprintf(stderr, "gdb-stub: no program to run; give gdb one with \"file PROGRAM\"\n");
        return "E01";
    }
    int in = parent_fd(0, O_RDONLY), out = parent_fd(1, O_WRONLY);
    std::string why;
    // As gdb on Linux starts it: through the user's shell, unless told not to.
    const char *shell = std::getenv("SHELL");
    std::string through = !s.with_shell ? "" : shell && *shell ? shell : "/bin/sh";
    bool started = s.t.start(argv, s.env, through, in, out, s.randomize, why);
    if (in >= 0) close(in);
    if (out >= 0) close(out);
    if (!started) {
        if (why.rfind("During startup", 0) == 0)
            std::fprintf(stderr, "%s.\n", why.c_str());
        else
            std::fprintf(stderr, "%s: %s.\n", argv[0].c_str(), why.c_str());
        return "E01";
    }
    s.watches.clear();
    s.pid = s.t.pid;
    return report(s, stop{stop::signal, SIGTRAP});
}

std::string attach(stub &s, const std::string &hex_pid)
{
    s.t.kill();
    std::string why;
    pid_t pid = static_cast<pid_t>(std::strtol(hex_pid.c_str(), nullptr, 16));
    if (!s.t.attach(pid, why)) {
        std::fprintf(stderr, "gdb-stub: cannot attach to process %d: %s\n", static_cast<int>(pid), why.c_str());
        return "E01";
    }
    s.watches.clear();
    s.pid = s.t.pid;
    return report(s, stop{stop::signal, SIGSTOP});
}

std::string registers(stub &s)
{
    user_regs_struct r;
    user_fpxregs_struct f;
    if (s.t.pid < 0 || !s.t.registers(r) || !s.t.fx(f)) return "E01";
    std::string out;
    auto *general = reinterpret_cast<const long *>(&r);
    auto *fx = reinterpret_cast<const uint8_t *>(&f);
    for (int i = 0; i < register_count; i++) {
        place p = where(i);
        if (p.general) {
            uint32_t v = static_cast<uint32_t>(general[p.at]);
            out += hex_of(&v, 4);
        } else if (p.at < 0) {
            uint32_t v = x87(f, -p.at);
            out += hex_of(&v, 4);
        } else {
            out += hex_of(fx + p.at, static_cast<size_t>(p.size));
        }
    }
    return out;
}

std::string one_register(stub &s, int regno)
{
    if (regno < 0 || regno >= register_count) return "E01";
    std::string all = registers(s);
    if (all[0] == 'E') return all;
    size_t at = 0;
    for (int i = 0; i < regno; i++) at += static_cast<size_t>(where(i).size) * 2;
    return all.substr(at, static_cast<size_t>(where(regno).size) * 2);
}

bool set_register(stub &s, int regno, const std::vector<uint8_t> &value)
{
    place p = where(regno);
    if (regno < 0 || regno >= register_count || static_cast<int>(value.size()) != p.size) return false;
    if (p.general) {
        user_regs_struct r;
        if (!s.t.registers(r)) return false;
        uint32_t v;
        std::memcpy(&v, value.data(), 4);
        reinterpret_cast<long *>(&r)[p.at] = static_cast<long>(v);
        return s.t.set_registers(r);
    }
    user_fpxregs_struct f;
    if (!s.t.fx(f)) return false;
    auto *fx = reinterpret_cast<uint8_t *>(&f);
    if (p.at < 0) {
        // The x87 control registers: fctrl, fstat and fop as they are; the
        // others only as fxsave keeps them.
        uint32_t v;
        std::memcpy(&v, value.data(), 4);
        static const int at16[] = {0, 0, 2, -1, 12, 8, 20, 16, 6};
        int which = -p.at, off = at16[which];
        if (which == 3) {
            uint8_t abridged = 0;
            for (int i = 0; i < 8; i++)
                if (((v >> (2 * i)) & 3) != 3) abridged |= static_cast<uint8_t>(1 << i);
            fx[4] = abridged;
        } else if (which == 5 || which == 7) {
            std::memcpy(fx + off, &v, 4);
        } else {
            uint16_t w = static_cast<uint16_t>(v);
            std::memcpy(fx + off, &w, 2);
        }
    } else {
        std::memcpy(fx + p.at, value.data(), value.size());
    }
    return s.t.set_fx(f);
}

std::string read_memory(stub &s, const std::string &args)
{
    size_t comma = args.find(',');
    if (s.t.pid < 0 || comma == std::string::npos) return "E01";
    uint32_t address = static_cast<uint32_t>(std::strtoul(args.c_str(), nullptr, 16));
    size_t length = std::strtoul(args.c_str() + comma + 1, nullptr, 16);
    if (length > 4096) length = 4096;
    std::vector<uint8_t> buf(length);
    size_t got = s.t.read(address, buf.data(), length);
    if (!got && length) return "E01";
    return hex_of(buf.data(), got);
}

// Binary data for a reply: '$', '#', '}' and '*' escaped.
std::string escape(std::string_view data)
{
    std::string out;
    for (char c : data) {
        if (c == '$' || c == '#' || c == '}' || c == '*') {
            out += '}';
            out += static_cast<char>(c ^ 0x20);
        } else {
            out += c;
        }
    }
    return out;
}

// gdb's files on the program's side (vFile): /proc's of the program, as
// "info proc" and gdb's own look-ups read them. Opened to read only.
std::string host_file(const std::string &request)
{
    std::string op = request.substr(0, request.find(':'));
    std::vector<std::string> args = split(request.substr(op.size() + 1), ',');
    auto fail = [](int e) {
        char b[32];
        std::snprintf(b, sizeof b, "F-1,%x", e == ENOENT ? 2 : e == EACCES ? 13 : e == EBADF ? 9 : 9999);
        return std::string(b);
    };
    char b[32];
    if (op == "setfs") return "F0";
    if (op == "open" && args.size() == 3) {
        int flags = static_cast<int>(std::strtol(args[1].c_str(), nullptr, 16));
        if (flags & 3) return fail(EACCES);
        int fd = open(unhex(args[0]).c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) return fail(errno);
        std::snprintf(b, sizeof b, "F%x", static_cast<unsigned>(fd));
        return b;
    }
    if (op == "pread" && args.size() == 3) {
        int fd = static_cast<int>(std::strtol(args[0].c_str(), nullptr, 16));
        size_t count = std::min<size_t>(std::strtoul(args[1].c_str(), nullptr, 16), 2048);
        off64_t offset = static_cast<off64_t>(std::strtoull(args[2].c_str(), nullptr, 16));
        std::string data(count, '\0');
        ssize_t n = fd > 2 ? pread64(fd, data.data(), count, offset) : -1;
        if (n < 0) return fail(fd > 2 ? errno : EBADF);
        std::snprintf(b, sizeof b, "F%x;", static_cast<unsigned>(n));
        return b + escape(std::string_view(data).substr(0, static_cast<size_t>(n)));
    }
    if (op == "close" && args.size() == 1) {
        int fd = static_cast<int>(std::strtol(args[0].c_str(), nullptr, 16));
        return fd > 2 && close(fd) == 0 ? "F0" : fail(EBADF);
    }
    if (op == "readlink" && args.size() == 1) {
        char path[4096];
        ssize_t n = readlink(unhex(args[0]).c_str(), path, sizeof path);
        if (n < 0) return fail(errno);
        std::snprintf(b, sizeof b, "F%x;", static_cast<unsigned>(n));
        return b + escape(std::string_view(path, static_cast<size_t>(n)));
    }
    return "";
}

// qXfer:OBJECT:read:ANNEX:OFFSET,LENGTH over DATA: a piece of it, 'm' for
// more to come, 'l' for the last.
std::string piece(const std::string &data, const std::string &range)
{
    size_t comma = range.find(',');
    if (comma == std::string::npos) return "E01";
    size_t offset = std::strtoul(range.c_str(), nullptr, 16),
           length = std::strtoul(range.c_str() + comma + 1, nullptr, 16);
    if (offset >= data.size()) return "l";
    std::string part = data.substr(offset, length);
    return (offset + part.size() < data.size() ? "m" : "l") + escape(part);
}

std::string file_text(const std::string &path)
{
    std::string out;
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return out;
    char buf[4096];
    for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;) out.append(buf, static_cast<size_t>(n));
    close(fd);
    return out;
}

std::string transfer(stub &s, const std::string &request)
{
    // qXfer:OBJECT:read:ANNEX:OFFSET,LENGTH
    std::vector<std::string> parts = split(request, ':');
    if (parts.size() != 5 || parts[2] != "read") return "";
    const std::string &object = parts[1], &annex = parts[3], &range = parts[4];
    if (object == "features" && annex == "target.xml") return piece(target_xml, range);
    if (object == "auxv") {
        if (s.t.pid < 0) return "E01";
        return piece(file_text("/proc/" + std::to_string(s.t.pid) + "/auxv"), range);
    }
    if (object == "exec-file") {
        pid_t pid = annex.empty() ? s.t.pid : static_cast<pid_t>(std::strtol(annex.c_str(), nullptr, 16));
        char link[64], path[4096];
        std::snprintf(link, sizeof link, "/proc/%d/exe", static_cast<int>(pid));
        ssize_t n = readlink(link, path, sizeof path);
        if (n <= 0) return "E01";
        return piece(std::string(path, static_cast<size_t>(n)), range);
    }
    return "";
}

// The action of vCont;ACTION[:THREAD][;...]: the first, which applies to
// the one thread there is.
std::string resume_as(stub &s, const std::string &actions)
{
    std::string action = split(actions, ';')[0];
    action = action.substr(0, action.find(':'));
    if (action.empty()) return "E01";
    int signal = 0;
    if (action[0] == 'C' || action[0] == 'S')
        signal = from_gdb_signal(static_cast<int>(std::strtol(action.c_str() + 1, nullptr, 16)));
    if (action[0] == 'c' || action[0] == 'C') return go(s, false, signal);
    if (action[0] == 's' || action[0] == 'S') return go(s, true, signal);
    return "E01";
}

// The debug registers that an i386 CPU needs to watch LENGTH bytes at
// ADDRESS: one for each aligned piece of one, two or four bytes.
size_t registers_for(uint32_t address, uint32_t length)
{
    size_t count = 0;
    while (length) {
        uint32_t size = 4;
        while (size > 1 && (address % size || size > length)) size /= 2;
        address += size;
        length -= size;
        count++;
    }
    return count;
}

std::string watch(stub &s, char how, const std::string &args)
{
    // Z2,ADDR,KIND: of one, two, four or eight bytes, as many as x86's
    // four debug registers hold, each a piece of one, two or four bytes.
    std::vector<std::string> fields = split(args, ',');
    if (fields.size() < 3) return "E01";
    uint32_t address = static_cast<uint32_t>(std::strtoul(fields[1].c_str(), nullptr, 16));
    uint32_t length = static_cast<uint32_t>(std::strtoul(fields[2].c_str(), nullptr, 16));
    char kind = args[0];
    for (size_t i = 0; i < s.watches.size(); i++) {
        watchpoint &w = s.watches[i];
        if (w.kind == kind && w.address == address && w.length == length) {
            if (how == 'z') s.watches.erase(s.watches.begin() + static_cast<long>(i));
            return "OK";
        }
    }
    if (how == 'z') return "OK";
    if (length != 1 && length != 2 && length != 4 && length != 8) return "E01";
    s.watches.push_back({kind, address, length});
    size_t used = 0;
    for (const watchpoint &w : s.watches) used += registers_for(w.address, w.length);
    if (used > 4) {
        s.watches.pop_back();
        return "E01";
    }
    return "OK";
}

// The answer to packet DATA; "" for one that the stub does not know, and
// nothing at all (no reply) where gdb waits for none.
std::string answer(stub &s, const std::string &data, bool &none)
{
    none = false;
    auto starts = [&](const char *prefix) { return data.rfind(prefix, 0) == 0; };
    if (starts("qSupported"))
        return "PacketSize=4000;QStartNoAckMode+;qXfer:features:read+;qXfer:auxv:read+;qXfer:exec-file:read+;"
               "swbreak+;vContSupported+;exec-events+;QDisableRandomization+;multiprocess+;"
               "QEnvironmentHexEncoded+;QEnvironmentUnset+;QEnvironmentReset+;QStartupWithShell+";
    if (data == "QStartNoAckMode") {
        reply(s, "OK");
        s.acks = false;
        none = true;
        return "";
    }
    if (starts("QStartupWithShell:")) {
        s.with_shell = data.back() == '1';
        return "OK";
    }
    if (starts("QDisableRandomization:")) {
        s.randomize = data.back() == '0';
        return "OK";
    }
    if (data == "vMustReplyEmpty") return "";
    if (data == "QEnvironmentReset") {
        s.env = gdb_environment();
        return "OK";
    }
    if (starts("QEnvironmentHexEncoded:") || starts("QEnvironmentUnset:")) {
        bool unset = data[12] == 'U';
        set_variable(s.env, unhex(data.substr(data.find(':') + 1)), unset);
        return "OK";
    }
    if (data == "!") return "OK"; // extended mode
    if (data == "?") return !s.stopped.empty() ? s.stopped : !s.exited.empty() ? s.exited : "W00";
    if (data == "qAttached" && s.t.pid < 0) return "E01";
    if (starts("H")) return "OK";
    if (data == "qC") {
        if (s.t.pid < 0) return "";
        char b[32];
        std::snprintf(b, sizeof b, "QCp%x.%x", static_cast<unsigned>(s.t.pid), static_cast<unsigned>(s.t.pid));
        return b;
    }
    if (data == "qfThreadInfo") {
        if (s.t.pid < 0) return "l";
        char b[32];
        std::snprintf(b, sizeof b, "mp%x.%x", static_cast<unsigned>(s.t.pid), static_cast<unsigned>(s.t.pid));
        return b;
    }
    if (data == "qsThreadInfo") return "l";
    if (starts("qAttached")) return s.t.attached ? "1" : "0";
    if (starts("T")) return s.t.pid >= 0 ? "OK" : "E01";
    if (data == "qOffsets" || starts("qTStatus") || starts("qTfV") || starts("qTfP")) return "";
    if (starts("qSymbol")) return "OK";
    if (starts("qXfer:")) return transfer(s, data);
    if (starts("vFile:")) return host_file(data.substr(6));
    if (data == "g") return registers(s);
    if (starts("p")) return one_register(s, static_cast<int>(std::strtol(data.c_str() + 1, nullptr, 16)));
    if (starts("P")) {
        size_t eq = data.find('=');
        std::vector<uint8_t> value;
        if (eq == std::string::npos || !bytes_of(data.substr(eq + 1), value)) return "E01";
        return set_register(s, static_cast<int>(std::strtol(data.c_str() + 1, nullptr, 16)), value) ? "OK" : "E01";
    }
    if (starts("G")) {
        std::vector<uint8_t> all;
        if (!bytes_of(data.substr(1), all)) return "E01";
        size_t at = 0;
        for (int i = 0; i < register_count && at < all.size(); i++) {
            size_t n = static_cast<size_t>(where(i).size);
            if (at + n > all.size()) break;
            if (!set_register(
                    s, i,
                    std::vector<uint8_t>(all.begin() + static_cast<long>(at), all.begin() + static_cast<long>(at + n))))
                return "E01";
            at += n;
        }
        return "OK";
    }
    if (starts("m")) return read_memory(s, data.substr(1));
    if (starts("M") || starts("X")) {
        size_t comma = data.find(','), colon = data.find(':');
        if (s.t.pid < 0 || comma == std::string::npos || colon == std::string::npos) return "E01";
        uint32_t address = static_cast<uint32_t>(std::strtoul(data.c_str() + 1, nullptr, 16));
        size_t length = std::strtoul(data.c_str() + comma + 1, nullptr, 16);
        std::vector<uint8_t> bytes;
        if (data[0] == 'M') {
            if (!bytes_of(data.substr(colon + 1), bytes)) return "E01";
        } else {
            std::string raw = unescape(std::string_view(data).substr(colon + 1));
            bytes.assign(raw.begin(), raw.end());
        }
        if (bytes.size() != length) return "E01";
        return !length || s.t.write(address, bytes.data(), length) ? "OK" : "E01";
    }
    if (starts("Z0,") || starts("Z1,") || starts("z0,") || starts("z1,")) {
        if (s.t.pid < 0) return "E01";
        uint32_t address = static_cast<uint32_t>(std::strtoul(data.c_str() + 3, nullptr, 16));
        return (data[0] == 'Z' ? s.t.insert(address) : s.t.remove(address)) ? "OK" : "E01";
    }
    if (starts("Z2,") || starts("Z3,") || starts("Z4,") || starts("z2,") || starts("z3,") || starts("z4,"))
        return watch(s, data[0], data.substr(1));
    if (data == "vCont?") return "vCont;c;C;s;S";
    if (starts("vCont;")) return resume_as(s, data.substr(6));
    if (data == "c" || starts("c")) return go(s, false, 0);
    if (data == "s" || starts("s")) return go(s, true, 0);
    if (starts("C")) return go(s, false, from_gdb_signal(static_cast<int>(std::strtol(data.c_str() + 1, nullptr, 16))));
    if (starts("S")) return go(s, true, from_gdb_signal(static_cast<int>(std::strtol(data.c_str() + 1, nullptr, 16))));
    if (starts("vRun;")) return run(s, data.substr(5));
    if (starts("vAttach;")) return attach(s, data.substr(8));
    if (starts("vKill")) {
        s.t.kill();
        s.stopped.clear();
        s.exited = "X09";
        return "OK";
    }
    if (data == "k") {
        s.t.kill();
        s.stopped.clear();
        s.exited = "X09";
        none = true;
        return "";
    }
    if (starts("D")) {
        s.t.detach();
        s.stopped.clear();
        s.exited = "W00";
        s.watches.clear();
        return "OK";
    }
    return "";
}

} // namespace

int main()
{
    // gdb turns the terminal's ^C into a packet; the program gets the
    // terminal's own SIGINT.
    std::signal(SIGINT, SIG_IGN);
    std::signal(SIGPIPE, SIG_IGN);
    std::signal(SIGTTOU, SIG_IGN);
    stub s;
    s.env = gdb_environment();
    for (;;) {
        event e = next(s.in);
        if (e.kind == kind::none) {
            if (!fill(s)) break;
            continue;
        }
        if (e.kind == kind::nak) {
            if (!s.last.empty()) put(s.last);
            continue;
        }
        if (e.kind == kind::bad) {
            if (s.acks) put("-");
            continue;
        }
        if (e.kind != kind::data) continue; // acks, and a ^C with nothing running
        if (s.acks) put("+");
        bool none;
        std::string out = answer(s, e.data, none);
        if (s.gone) break;
        if (!none) reply(s, out);
    }
    // gdb went away: a program that it started goes with it, one it
    // attached to runs on.
    if (s.t.attached)
        s.t.detach();
    else
        s.t.kill();
    return 0;
}
