#include "protocol.h"

#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <algorithm>
#include <utility>

#include <fcntl.h>
#include <unistd.h>

#include "agent.h"
#include "packet.h"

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

int register_size(int regno)
{
    if (regno < 0 || regno >= register_count) return 0;
    if (regno < 16) return 4;  // the general registers and the segments
    if (regno < 24) return 10; // st0-st7
    if (regno < 32) return 4;  // the x87 control registers
    if (regno < 40) return 16; // xmm0-xmm7
    return 4;                  // mxcsr, orig_eax
}

namespace {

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

std::string hex_number(uint64_t v)
{
    char b[24];
    std::snprintf(b, sizeof b, "%llx", static_cast<unsigned long long>(v));
    return b;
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

// A packet's arguments, as its format reads them: 'x' a hex number, 'h'
// hex digits that stand for bytes, 'b' binary data ('}' escapes taken
// out), 's' text up to the next character of the format (or the end), each
// in the order they come; any other character stands for itself.
struct arguments {
    std::vector<uint64_t> n;
    std::vector<std::string> t;
};

bool parse(const char *format, std::string_view data, arguments &a)
{
    size_t at = 0;
    for (const char *f = format; *f; f++) {
        std::string_view rest = data.substr(at);
        size_t end = f[1] ? rest.find(f[1]) : rest.size();
        if (end == std::string_view::npos) end = rest.size();
        switch (*f) {
        case 'x': {
            uint64_t v = 0;
            size_t i = 0;
            for (; i < rest.size() && std::isxdigit(static_cast<unsigned char>(rest[i])); i++) {
                if (v >> 60) return false; // wider than 64 bits
                char c = static_cast<char>(std::tolower(static_cast<unsigned char>(rest[i])));
                v = v * 16 + static_cast<uint64_t>(c <= '9' ? c - '0' : c - 'a' + 10);
            }
            if (i == 0) return false;
            a.n.push_back(v);
            at += i;
            break;
        }
        case 'h': {
            std::string_view digits = rest.substr(0, end);
            std::string bytes = unhex(digits);
            if (bytes.size() * 2 != digits.size()) return false; // odd, or not hex
            a.t.push_back(bytes);
            at += end;
            break;
        }
        case 'b':
            a.t.push_back(unescape(rest.substr(0, end)));
            at += end;
            break;
        case 's':
            a.t.emplace_back(rest.substr(0, end));
            at += end;
            break;
        default:
            if (rest.empty() || rest[0] != *f) return false;
            at++;
        }
    }
    return at == data.size();
}

// The process id in a thread-id and in the replies, as gdb's multiprocess
// extensions write them.
std::string thread_of(pid_t pid)
{
    std::string p = hex_number(static_cast<uint32_t>(pid));
    return "p" + p + "." + p;
}

// The registers that a stop needs, sent with its reply so that gdb asks
// for none: esp, ebp and eip find the frame, and the rest of the general
// ones (eax to eflags) are what a finish's value or a condition reads.
std::string expedited(session &s)
{
    std::string all, out;
    if (!s.m.general_registers(all) || all.size() < 40) return out;
    for (int regno = 0; regno < 10; regno++) out += hex_byte(regno) + ":" + hex_of(all.data() + 4 * regno, 4) + ";";
    return out;
}

std::string thread_of(pid_t pid, pid_t thread)
{
    return "p" + hex_number(static_cast<uint32_t>(pid)) + "." + hex_number(static_cast<uint32_t>(thread));
}

// A thread-id as gdb writes one: pPID.TID, pPID or pPID.-1 (every thread
// of PID), TID, -1 (every thread) or 0 (any one), into THREAD: the thread,
// -1 for every one, 0 for any; and PID into PROCESS (0 where none is
// named). false for none of these.
bool thread_id(std::string_view text, pid_t &thread, pid_t &process)
{
    auto number = [](std::string_view digits, pid_t &n) {
        arguments a;
        if (digits == "-1") {
            n = -1;
            return true;
        }
        if (!parse("x", digits, a) || a.n[0] > INT32_MAX) return false;
        n = static_cast<pid_t>(a.n[0]);
        return true;
    };
    process = 0;
    if (text.empty() || text[0] != 'p') return number(text, thread);
    size_t dot = text.find('.');
    if (!number(text.substr(1, dot == std::string_view::npos ? dot : dot - 1), process)) return false;
    thread = -1;
    return dot == std::string_view::npos || number(text.substr(dot + 1), thread);
}

// Whether THREAD is one of a process that the stub holds.
bool known(session &s, pid_t thread)
{
    for (pid_t p : s.m.processes()) {
        std::vector<pid_t> all = s.m.threads(p);
        if (std::find(all.begin(), all.end(), thread) != all.end()) return true;
    }
    return false;
}

// Text for an attribute of XML.
std::string xml_text(const std::string &text)
{
    std::string out;
    for (char c : text) {
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&quot;";
            break;
        default:
            out += c;
        }
    }
    return out;
}

// The threads for gdb (qXfer:threads:read): each one's id and name, as
// "info threads" and a stop show them, of every process held, the current
// one's first.
std::string thread_list(session &s)
{
    std::string xml = "<?xml version=\"1.0\"?>\n<threads>\n";
    for (pid_t p : s.m.processes())
        for (pid_t thread : s.m.threads(p)) {
            std::string name = s.m.thread_name(p, thread);
            xml += "<thread id=\"" + thread_of(p, thread) + "\"" +
                   (name.empty() ? "" : " name=\"" + xml_text(name) + "\"") + "/>\n";
        }
    return xml + "</threads>\n";
}

// The stop reply for STOP, and what '?' gives from now on.
std::string report(session &s, const stop &st)
{
    // The thread that stopped is gdb's from now on (for registers).
    if (!gone(st) && st.thread > 0) s.m.select_thread(st.thread);
    std::string out, process = ";process:" + hex_number(static_cast<uint32_t>(s.pid));
    std::string thread = "thread:" + thread_of(s.m.process(), s.m.selected()) + ";";
    switch (st.kind) {
    case stop::forked:
    case stop::vforked:
        out = std::string("T05") + (st.kind == stop::forked ? "fork:" : "vfork:") + thread_of(st.child) + ";" + thread;
        break;
    case stop::vfork_done:
        out = "T05vforkdone:;" + thread;
        break;
    case stop::syscall_entry:
    case stop::syscall_return:
        out = std::string("T05") + (st.kind == stop::syscall_entry ? "syscall_entry:" : "syscall_return:") +
              hex_number(static_cast<uint32_t>(st.number)) + ";" + thread;
        break;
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
        std::string path = s.m.exec_file(s.m.process());
        out = "T05" + thread + "exec:" + hex_of(path.data(), path.size()) + ";";
        break;
    }
    case stop::stopped: {
        std::string why;
        if (st.created) why = "create:;"; // a new thread, which gdb adds and runs on from
        if (st.watch)
            why = std::string(st.watch == '2'   ? "watch"
                              : st.watch == '3' ? "rwatch"
                                                : "awatch") +
                  ":" + hex_number(st.watch_address) + ";";
        out =
            "T" + hex_byte(to_gdb_signal(st.number)) + thread + why + (st.breakpoint ? "swbreak:;" : "") + expedited(s);
        break;
    }
    }
    if (gone(st)) s.conditions.clear(); // the breakpoints went with the program's memory
    if (!gone(st))
        s.stopped = out;
    else {
        s.stopped.clear();
        s.exited = out;
    }
    return out;
}

// Whether ST is a stop at one of gdb's breakpoints whose conditions are
// all false, each run with the program's registers (the 4-byte ones) and
// memory.
bool conditions_false(session &s, const stop &st)
{
    uint32_t pc;
    if (st.kind != stop::stopped || !st.breakpoint || st.watch) return false;
    if (st.thread > 0) s.m.select_thread(st.thread); // the thread that met it, which goes on from it
    if (!s.m.pc(pc)) return false;
    auto found = s.conditions.find(pc);
    if (found == s.conditions.end()) return false;
    std::string all;
    auto reg = [&](int regno, uint64_t &value) {
        if (register_size(regno) != 4 || (all.empty() && !s.m.registers(all))) return false;
        size_t at = 0;
        for (int i = 0; i < regno; i++) at += static_cast<size_t>(register_size(i));
        uint32_t v;
        if (at + 4 > all.size()) return false;
        std::memcpy(&v, all.data() + at, 4);
        value = v;
        return true;
    };
    auto mem = [&](uint64_t address, uint8_t *buf, size_t n) {
        return address + n - 1 <= UINT32_MAX && s.m.read(static_cast<uint32_t>(address), buf, n) == n;
    };
    for (const std::string &condition : found->second)
        if (evaluate(condition, reg, mem) != verdict::no) return false;
    return true;
}

std::string go(session &s, bool step, int signal)
{
    if (s.m.process() < 0) return "E01";
    if (std::exchange(s.interrupt, false)) {
        // ^C came between two of gdb's steps: the stepping stops here.
        stop st;
        st.kind = stop::stopped;
        st.number = SIGINT;
        return report(s, st);
    }
    s.pid = s.m.process();
    stop st = s.m.resume(step, signal);
    // ^C that came as the program stopped otherwise is not lost: it
    // stops the next step or continue, as the SIGINT that waits in the
    // kernel on Linux does.
    if (st.interrupted && st.kind == stop::stopped) s.interrupt = true;
    // A continue that met a breakpoint whose condition is false goes on
    // from it, a step off it and on, as gdb would, with no word to gdb.
    while (!step && !s.interrupt && conditions_false(s, st)) {
        st = s.m.resume(true, 0);
        if (st.kind == stop::stopped && st.number == SIGTRAP && st.step && !st.watch && !st.breakpoint)
            st = s.m.resume(false, 0);
    }
    return report(s, st);
}

// The program's shared libraries as the dynamic linker lists them (its
// r_debug, which the program's DT_DEBUG names, found through the auxiliary
// vector's AT_PHDR): one document for gdb, where gdb would walk the list
// itself with a read for each field. The program itself is main-lm, not a
// library; a library with no name (the list before it is filled) is left
// out. None at all before the dynamic linker has set DT_DEBUG.
std::string libraries(session &s)
{
    auto word = [&](uint32_t address, uint32_t &v) {
        uint8_t b[4];
        if (s.m.read(address, b, 4) != 4) return false;
        std::memcpy(&v, b, 4);
        return true;
    };
    const std::string none = "<library-list-svr4 version=\"1.0\"/>";
    std::string auxv = s.m.auxv();
    uint32_t phdr = 0, phnum = 0;
    for (size_t at = 0; at + 8 <= auxv.size(); at += 8) {
        uint32_t type, value;
        std::memcpy(&type, auxv.data() + at, 4);
        std::memcpy(&value, auxv.data() + at + 4, 4);
        if (type == 3) phdr = value;  // AT_PHDR
        if (type == 5) phnum = value; // AT_PHNUM
    }
    uint32_t base = 0, dynamic = 0;
    for (uint32_t i = 0; i < phnum && i < 64; i++) {
        uint32_t type, vaddr;
        if (!word(phdr + 32 * i, type) || !word(phdr + 32 * i + 8, vaddr)) return none;
        if (type == 6) base = phdr - vaddr; // PT_PHDR: where the program was loaded
        if (type == 2) dynamic = vaddr;     // PT_DYNAMIC
    }
    if (!dynamic) return none;
    uint32_t debug = 0;
    for (uint32_t at = base + dynamic, n = 0; n < 512; at += 8, n++) {
        uint32_t tag, value;
        if (!word(at, tag) || !word(at + 4, value) || tag == 0) break;
        if (tag == 21) debug = value; // DT_DEBUG
    }
    uint32_t lm;
    if (!debug || !word(debug + 4, lm) || !lm) return none; // r_debug.r_map
    std::string out = "<library-list-svr4 version=\"1.0\" main-lm=\"0x" + hex_number(lm) + "\">";
    uint32_t next;
    for (int n = 0; n < 1024 && word(lm + 12, next) && next; n++) { // l_next
        lm = next;
        uint32_t addr, name_at, ld;
        if (!word(lm, addr) || !word(lm + 4, name_at) || !word(lm + 8, ld)) break;
        std::string name;
        uint8_t chunk[128];
        for (size_t got; name.size() < 4096 &&
                         (got = s.m.read(name_at + static_cast<uint32_t>(name.size()), chunk, sizeof chunk)) > 0;) {
            size_t end = 0;
            while (end < got && chunk[end]) end++;
            name.append(reinterpret_cast<const char *>(chunk), end);
            if (end < got) break;
        }
        if (name.empty()) continue;
        std::string quoted;
        for (char c : name)
            quoted += c == '&'   ? "&amp;"
                      : c == '<' ? "&lt;"
                      : c == '>' ? "&gt;"
                      : c == '"' ? "&quot;"
                                 : std::string(1, c);
        out += "<library name=\"" + quoted + "\" lm=\"0x" + hex_number(lm) + "\" l_addr=\"0x" + hex_number(addr) +
               "\" l_ld=\"0x" + hex_number(ld) + "\" lmid=\"0x0\"/>";
    }
    return out + "</library-list-svr4>";
}

// qXfer's OFFSET,LENGTH of DATA: a piece of it, 'm' for more to come,
// 'l' for the last.
std::string piece(const std::string &data, uint64_t offset, uint64_t length)
{
    if (offset >= data.size()) return "l";
    std::string part = data.substr(offset, length);
    return (offset + part.size() < data.size() ? "m" : "l") + escape(part);
}

std::string file_error(int e)
{
    return "F-1," + hex_number(e == ENOENT ? 2 : e == EACCES ? 13 : e == EBADF ? 9 : 9999);
}

// gdb's environment as the program's start, until gdb changes it.
std::vector<std::string> &environment(session &s)
{
    if (!s.environment_read) {
        s.env = s.m.environment();
        s.environment_read = true;
    }
    return s.env;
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

void ended(session &s, const char *how)
{
    s.stopped.clear();
    s.exited = how;
    s.interrupt = false;
    s.conditions.clear();
}

// A breakpoint's conditions, as Z0 and Z1 give them after ADDR,KIND: each
// ";XLEN,BYTES", an agent expression of LEN bytes in hex. false for a list
// that does not fit.
bool conditions_of(std::string_view list, std::vector<std::string> &out)
{
    while (!list.empty()) {
        size_t end = list.find(';', 1);
        arguments a;
        if (!parse(";Xx,h", list.substr(0, end), a) || a.t[0].size() != a.n[0] || a.t[0].empty()) return false;
        out.push_back(a.t[0]);
        list = end == std::string_view::npos ? std::string_view() : list.substr(end);
    }
    return true;
}

std::string breakpoint(session &s, const arguments &a, bool insert)
{
    if (s.m.process() < 0 || a.n[0] > UINT32_MAX) return "E01";
    auto address = static_cast<uint32_t>(a.n[0]);
    std::vector<std::string> conditions;
    if (!conditions_of(a.t.empty() ? "" : a.t[0], conditions)) return "E01";
    if (!(insert ? s.m.insert(address) : s.m.remove(address))) return "E01";
    // gdb sends a breakpoint again when its conditions change: these in
    // place of its last.
    if (insert && !conditions.empty())
        s.conditions[address] = conditions;
    else
        s.conditions.erase(address);
    return "OK";
}

std::string watchpoint(session &s, const arguments &a, char kind, bool insert)
{
    if (s.m.process() < 0 || a.n[0] > UINT32_MAX || a.n[1] > UINT32_MAX) return "E01";
    auto address = static_cast<uint32_t>(a.n[0]), length = static_cast<uint32_t>(a.n[1]);
    return (insert ? s.m.watch(kind, address, length) : s.m.unwatch(kind, address, length)) ? "OK" : "E01";
}

// D, or D;PID of one process of those that the stub holds (the current
// one stays current, where it is another).
std::string detach(session &s, const arguments &a)
{
    pid_t was = s.m.process(), of = a.n.empty() ? was : static_cast<pid_t>(std::min<uint64_t>(a.n[0], INT32_MAX));
    if (of != was && !s.m.select(of)) return "E01";
    s.m.detach();
    if (of != was) s.m.select(was);
    if (s.m.process() < 0) ended(s, "W00");
    return "OK";
}

// P: one register, of its own size.
std::string set_one_register(session &s, const arguments &a)
{
    if (a.n[0] >= register_count || s.m.process() < 0 ||
        a.t[0].size() != static_cast<size_t>(register_size(static_cast<int>(a.n[0]))))
        return "E01";
    return s.m.set_register(static_cast<int>(a.n[0]), a.t[0]) ? "OK" : "E01";
}

// G: every register, as 'g' gives them.
std::string set_registers(session &s, const arguments &a)
{
    size_t whole = 0;
    for (int i = 0; i < register_count; i++) whole += static_cast<size_t>(register_size(i));
    if (s.m.process() < 0 || a.t[0].size() != whole) return "E01";
    size_t at = 0;
    for (int i = 0; i < register_count; i++) {
        size_t n = static_cast<size_t>(register_size(i));
        if (!s.m.set_register(i, a.t[0].substr(at, n))) return "E01";
        at += n;
    }
    return "OK";
}

// m: as much of the memory asked for as can be read, at most 4 KB.
std::string read_memory(session &s, const arguments &a)
{
    if (s.m.process() < 0 || a.n[0] > UINT32_MAX) return "E01";
    size_t length = std::min<uint64_t>(a.n[1], 4096);
    std::vector<uint8_t> buf(length);
    size_t got = s.m.read(static_cast<uint32_t>(a.n[0]), buf.data(), length);
    if (!got && length) return "E01";
    return hex_of(buf.data(), got);
}

// M (in hex) and X (binary): the bytes, as many as the length says.
std::string write_memory(session &s, const arguments &a)
{
    if (s.m.process() < 0 || a.n[0] > UINT32_MAX || a.t[0].size() != a.n[1]) return "E01";
    auto *bytes = reinterpret_cast<const uint8_t *>(a.t[0].data());
    return a.t[0].empty() || s.m.write(static_cast<uint32_t>(a.n[0]), bytes, a.t[0].size()) ? "OK" : "E01";
}

// vRun;PROGRAM;ARG..., each in hex: the program, stopped before its first
// instruction.
std::string run(session &s, const arguments &a)
{
    std::vector<std::string> argv;
    arguments words;
    size_t at = 0;
    for (;;) {
        size_t end = a.t[0].find(';', at);
        std::string_view word = std::string_view(a.t[0]).substr(at, end - at);
        words.t.clear();
        if (!word.empty() && !parse("h", word, words)) return "E01";
        argv.push_back(word.empty() ? "" : words.t[0]);
        if (end == std::string::npos) break;
        at = end + 1;
    }
    s.m.kill();
    std::string why;
    s.interrupt = false;
    s.conditions.clear();
    if (!s.m.start(argv, environment(s), s.with_shell, s.randomize, why)) {
        std::fprintf(stderr, "%s\n", why.c_str());
        return "E01";
    }
    s.pid = s.m.process();
    stop st;
    st.kind = stop::stopped;
    st.number = SIGTRAP;
    return report(s, st);
}

// vAttach;PID: the process, stopped.
std::string attach(session &s, const arguments &a)
{
    if (a.n[0] == 0 || a.n[0] > INT32_MAX) return "E01";
    s.m.kill();
    std::string why;
    s.interrupt = false;
    s.conditions.clear();
    if (!s.m.attach(static_cast<pid_t>(a.n[0]), why)) {
        std::fprintf(stderr, "gdb-stub: cannot attach to process %d: %s\n", static_cast<int>(a.n[0]), why.c_str());
        return "E01";
    }
    s.pid = s.m.process();
    stop st;
    st.kind = stop::stopped;
    st.number = SIGSTOP;
    return report(s, st);
}

// k: the program killed, with no reply (gdb waits for none).
std::string kill_quietly(session &s)
{
    s.m.kill();
    ended(s, "X09");
    return "";
}

// vKill;PID: one process of those that the stub holds (the current one
// stays current, where it is another).
std::string kill_process(session &s, const arguments &a)
{
    pid_t was = s.m.process(), of = static_cast<pid_t>(std::min<uint64_t>(a.n[0], INT32_MAX));
    if (of != was && !s.m.select(of)) return "E01";
    s.m.kill();
    if (of != was) s.m.select(was);
    if (s.m.process() < 0) ended(s, "X09");
    return "OK";
}

// qfThreadInfo: every thread of each process, the current one's first.
std::string threads(session &s)
{
    std::string out;
    for (pid_t p : s.m.processes())
        for (pid_t thread : s.m.threads(p)) out += (out.empty() ? "m" : ",") + thread_of(p, thread);
    return out.empty() ? "l" : out;
}

// Whether gdb's qSupported FEATURES offers NAME (as "NAME+").
bool offered(const std::string &features, const std::string &name)
{
    std::string all = ";" + features + ";";
    std::replace(all.begin(), all.end(), ':', ';');
    return all.find(";" + name + "+;") != std::string::npos;
}

// QCatchSyscalls:0, or 1 with ;NUMBER for each system call that a
// continue stops at (none: every one).
std::string catch_syscalls(session &s, const arguments &a)
{
    std::string_view text = a.t[0];
    if (text == "0") {
        s.m.catch_syscalls(false, {});
        return "OK";
    }
    if (text.empty() || text[0] != '1') return "E01";
    std::vector<int> numbers;
    for (size_t at = 1; at < text.size();) {
        size_t end = text.find(';', at + 1);
        arguments n;
        if (text[at] != ';' || !parse("x", text.substr(at + 1, end - at - 1), n) || n.n[0] > INT32_MAX) return "E01";
        numbers.push_back(static_cast<int>(n.n[0]));
        at = end == std::string_view::npos ? text.size() : end;
    }
    s.m.catch_syscalls(true, numbers);
    return "OK";
}

// qXfer:siginfo:write::OFFSET:DATA: DATA in place of what the siginfo
// has there, as much as fits; the bytes written.
std::string write_siginfo(session &s, const arguments &a)
{
    std::string info;
    if (!a.t[0].empty() || s.m.process() < 0 || !s.m.siginfo(info) || a.n[0] > info.size()) return "E01";
    size_t at = static_cast<size_t>(a.n[0]), n = std::min(a.t[1].size(), info.size() - at);
    info.replace(at, n, a.t[1], 0, n);
    return s.m.set_siginfo(info) ? hex_number(n) : "E01";
}

std::string resume(session &s, bool step, uint64_t gdb_signal)
{
    return go(s, step, gdb_signal ? from_gdb_signal(static_cast<int>(gdb_signal)) : 0);
}

// Steps while the program stays in [START, END) (vCont;r): gdb's next over
// a line in one packet, where gdb would send one for each step. What stops
// otherwise (a breakpoint, a watchpoint, a signal, ^C, an end) ends it.
std::string stepped_in(session &s, uint64_t start, uint64_t end)
{
    for (;;) {
        if (s.m.process() < 0 || s.interrupt) return go(s, true, 0); // E01, or ^C's stop
        uint32_t pc;
        s.pid = s.m.process();
        stop st = s.m.resume(true, 0);
        if (st.interrupted && st.kind == stop::stopped) s.interrupt = true; // as go's
        if (st.kind != stop::stopped || st.number != SIGTRAP || !st.step || st.watch || st.breakpoint || !s.m.pc(pc) ||
            pc < start || pc >= end)
            return report(s, st);
    }
}

// The old c, s, C and S: the thread of gdb's Hc alone, or every thread.
std::string resume_continue_thread(session &s, bool step, uint64_t gdb_signal)
{
    if (s.continue_thread > 0 && !s.m.select_thread(s.continue_thread)) return "E01";
    s.m.alone(s.continue_thread > 0);
    return resume(s, step, gdb_signal);
}

// vCont;ACTION[:THREAD][;ACTION[:THREAD]...]: an action for one thread
// (the first that names one: c or s, C or S with a signal, r with a range)
// and one for the rest (gdb's c), without which the rest stay stopped; an
// action for every thread alone is the selected thread's, the rest running.
// Another thread's C gives it its signal as it runs with the rest.
std::string resume_as(session &s, const arguments &a, bool &)
{
    std::string_view list = a.t[0], own, rest;
    pid_t one = 0, of_process = 0; // of_process: the process that the rest's action names (pPID.-1)
    std::vector<std::pair<pid_t, std::string_view>> others; // another thread's signal, as the rest run
    for (;;) {
        size_t end = list.find(';');
        std::string_view item = list.substr(0, end);
        size_t colon = item.find(':');
        pid_t thread = -1, process = 0;
        if (colon != std::string_view::npos && !thread_id(item.substr(colon + 1), thread, process)) return "E01";
        std::string_view action = item.substr(0, colon);
        if (action.empty()) return "E01";
        if (thread > 0 && !one) {
            one = thread;
            own = action;
        } else if (thread > 0) {
            others.emplace_back(thread, action);
        } else if (rest.empty()) {
            rest = action;
            of_process = process;
        }
        if (end == std::string_view::npos) break;
        list = list.substr(end + 1);
    }
    // c or s alone, C or S with a signal, r with a range
    auto fits = [](std::string_view action, arguments &n) {
        char kind = action[0];
        std::string_view after = action.substr(1);
        if (kind == 'c' || kind == 's') return after.empty();
        if (kind == 'C' || kind == 'S') return parse("x", after, n);
        return kind == 'r' && parse("x,x", after, n);
    };
    arguments n, unused;
    std::string_view action = one ? own : rest;
    if (!fits(action, n) || (one && !rest.empty() && !fits(rest, unused))) return "E01";
    for (auto &[thread, other] : others)
        if (!fits(other, unused) || !known(s, thread)) return "E01";
    char kind = action[0];
    if (one && !s.m.select_thread(one)) return "E01";
    if (!one && of_process > 0 && !s.m.select(of_process)) return "E01";
    s.m.alone(one && rest.empty());
    for (auto &[thread, other] : others) {
        arguments signal;
        if (other[0] == 'C' && parse("x", other.substr(1), signal) && signal.n[0])
            s.m.pass(thread, from_gdb_signal(static_cast<int>(signal.n[0])));
    }
    if (kind == 'r') return stepped_in(s, n.n[0], n.n[1]);
    return resume(s, kind == 's' || kind == 'S', n.n.empty() ? 0 : n.n[0]);
}

using handler = std::string (*)(session &, const arguments &, bool &none);

// Each packet that the stub knows: what it begins with, the format of the
// rest (see parse), and its answer. The longest beginning that fits is the
// packet's.
struct packet_kind {
    const char *begins;
    const char *format;
    handler answer;
};

std::string ok(session &, const arguments &, bool &)
{
    return "OK";
}

const packet_kind packets[] = {
    {"qSupported", "s",
     [](session &s, const arguments &a, bool &) -> std::string {
         s.m.report_forks(offered(a.t[0], "fork-events"), offered(a.t[0], "vfork-events"));
         return "PacketSize=4000;QStartNoAckMode+;qXfer:features:read+;qXfer:auxv:read+;qXfer:exec-file:read+;"
                "swbreak+;vContSupported+;exec-events+;QDisableRandomization+;multiprocess+;"
                "QEnvironmentHexEncoded+;QEnvironmentUnset+;QEnvironmentReset+;QStartupWithShell+;"
                "fork-events+;vfork-events+;QCatchSyscalls+;qXfer:siginfo:read+;qXfer:siginfo:write+;"
                "qXfer:threads:read+;qXfer:libraries-svr4:read+;ConditionalBreakpoints+;QSetWorkingDir+";
     }},
    {"QStartNoAckMode", "",
     [](session &s, const arguments &, bool &) -> std::string {
         s.acks = false; // from the next packet on: this one's ack is sent
         return "OK";
     }},
    {"QStartupWithShell:", "x",
     [](session &s, const arguments &a, bool &) -> std::string {
         s.with_shell = a.n[0] != 0;
         return "OK";
     }},
    {"QSetWorkingDir:", "h",
     [](session &s, const arguments &a, bool &) -> std::string {
         s.m.set_directory(a.t[0]);
         return "OK";
     }},
    {"QDisableRandomization:", "x",
     [](session &s, const arguments &a, bool &) -> std::string {
         s.randomize = a.n[0] == 0;
         return "OK";
     }},
    {"QEnvironmentReset", "",
     [](session &s, const arguments &, bool &) -> std::string {
         s.env = s.m.environment();
         s.environment_read = true;
         return "OK";
     }},
    {"QEnvironmentHexEncoded:", "h",
     [](session &s, const arguments &a, bool &) -> std::string {
         if (a.t[0].find('=') == std::string::npos) return "E01";
         set_variable(environment(s), a.t[0], false);
         return "OK";
     }},
    {"QEnvironmentUnset:", "h",
     [](session &s, const arguments &a, bool &) -> std::string {
         set_variable(environment(s), a.t[0], true);
         return "OK";
     }},
    {"!", "", ok}, // extended mode
    {"?", "",
     [](session &s, const arguments &, bool &) -> std::string {
         return !s.stopped.empty() ? s.stopped : !s.exited.empty() ? s.exited : "W00";
     }},
    // Hg: the thread that registers are of (pPID or pPID.-1: PID's current
    // one), and with it its process, which memory and breakpoints are of;
    // Hc: the one that c and s run alone (-1 or 0: every thread).
    {"H", "s",
     [](session &s, const arguments &a, bool &) -> std::string {
         pid_t thread, of;
         if (a.t[0].empty() || (a.t[0][0] != 'g' && a.t[0][0] != 'c') ||
             !thread_id(std::string_view(a.t[0]).substr(1), thread, of))
             return "E01";
         if (thread > 0 && !known(s, thread)) return "E01";
         if (a.t[0][0] == 'c')
             s.continue_thread = thread > 0 ? thread : -1;
         else if (thread > 0)
             s.m.select_thread(thread);
         else if (of > 0 && !s.m.select(of))
             return "E01";
         return "OK";
     }},
    {"qC", "",
     [](session &s, const arguments &, bool &) -> std::string {
         return s.m.process() < 0 ? "" : "QC" + thread_of(s.m.process(), s.m.selected());
     }},
    {"qfThreadInfo", "", [](session &s, const arguments &, bool &) { return threads(s); }},
    {"qsThreadInfo", "", [](session &, const arguments &, bool &) -> std::string { return "l"; }},
    {"qAttached", "",
     [](session &s, const arguments &, bool &) -> std::string {
         return s.m.process() < 0 ? "E01" : s.m.attached() ? "1" : "0";
     }},
    {"qAttached:", "x",
     [](session &s, const arguments &, bool &) -> std::string {
         return s.m.process() < 0 ? "E01" : s.m.attached() ? "1" : "0";
     }},
    {"T", "s",
     [](session &s, const arguments &a, bool &) -> std::string {
         pid_t thread, of;
         return thread_id(a.t[0], thread, of) && thread > 0 && known(s, thread) ? "OK" : "E01";
     }},
    {"qSymbol", "s", ok},
    {"qXfer:features:read:", "s:x,x",
     [](session &, const arguments &a, bool &) -> std::string {
         if (a.t[0] != "target.xml") return "E00";
         return piece(target_xml, a.n[0], a.n[1]);
     }},
    {"qXfer:libraries-svr4:read:", "s:x,x",
     [](session &s, const arguments &a, bool &) -> std::string {
         if (s.m.process() < 0 || !a.t[0].empty()) return "E01";
         return piece(libraries(s), a.n[0], a.n[1]);
     }},
    {"qXfer:auxv:read:", "s:x,x",
     [](session &s, const arguments &a, bool &) -> std::string {
         if (s.m.process() < 0) return "E01";
         return piece(s.m.auxv(), a.n[0], a.n[1]);
     }},
    {"qXfer:threads:read:", "s:x,x",
     [](session &s, const arguments &a, bool &) -> std::string {
         if (!a.t[0].empty()) return "E00";
         return piece(thread_list(s), a.n[0], a.n[1]);
     }},
    {"qXfer:siginfo:read:", "s:x,x",
     [](session &s, const arguments &a, bool &) -> std::string {
         std::string info;
         if (!a.t[0].empty() || s.m.process() < 0 || !s.m.siginfo(info)) return "E01";
         return piece(info, a.n[0], a.n[1]);
     }},
    {"qXfer:siginfo:write:", "s:x:b", [](session &s, const arguments &a, bool &) { return write_siginfo(s, a); }},
    {"QCatchSyscalls:", "s", [](session &s, const arguments &a, bool &) { return catch_syscalls(s, a); }},
    {"qXfer:exec-file:read:", "s:x,x",
     [](session &s, const arguments &a, bool &) -> std::string {
         arguments pid;
         pid_t of = s.m.process();
         if (!a.t[0].empty()) {
             if (!parse("x", a.t[0], pid)) return "E01";
             of = static_cast<pid_t>(pid.n[0]);
         }
         std::string path = of > 0 ? s.m.exec_file(of) : "";
         if (path.empty()) return "E01";
         return piece(path, a.n[0], a.n[1]);
     }},
    // gdb's files on the program's side: /proc's of the program, as "info
    // proc" and gdb's own look-ups read them. Opened to read only.
    {"vFile:setfs", ":x", [](session &, const arguments &, bool &) -> std::string { return "F0"; }},
    {"vFile:open", ":h,x,x",
     [](session &, const arguments &a, bool &) -> std::string {
         if (a.n[0] & 3) return file_error(EACCES);
         int fd = open(a.t[0].c_str(), O_RDONLY | O_CLOEXEC);
         if (fd < 0) return file_error(errno);
         return "F" + hex_number(static_cast<unsigned>(fd));
     }},
    {"vFile:pread", ":x,x,x",
     [](session &, const arguments &a, bool &) -> std::string {
         int fd = static_cast<int>(std::min<uint64_t>(a.n[0], 1 << 20));
         size_t count = std::min<uint64_t>(a.n[1], 2048);
         std::string data(count, '\0');
         ssize_t n = fd > 2 ? pread64(fd, data.data(), count, static_cast<off64_t>(a.n[2])) : -1;
         if (n < 0) return file_error(fd > 2 ? errno : EBADF);
         return "F" + hex_number(static_cast<unsigned>(n)) + ";" +
                escape(std::string_view(data).substr(0, static_cast<size_t>(n)));
     }},
    {"vFile:close", ":x",
     [](session &, const arguments &a, bool &) -> std::string {
         int fd = static_cast<int>(std::min<uint64_t>(a.n[0], 1 << 20));
         return fd > 2 && close(fd) == 0 ? "F0" : file_error(EBADF);
     }},
    {"vFile:readlink", ":h",
     [](session &, const arguments &a, bool &) -> std::string {
         char path[4096];
         ssize_t n = readlink(a.t[0].c_str(), path, sizeof path);
         if (n < 0) return file_error(errno);
         return "F" + hex_number(static_cast<unsigned>(n)) + ";" +
                escape(std::string_view(path, static_cast<size_t>(n)));
     }},
    {"g", "",
     [](session &s, const arguments &, bool &) -> std::string {
         std::string all;
         if (s.m.process() < 0 || !s.m.registers(all)) return "E01";
         return hex_of(all.data(), all.size());
     }},
    {"p", "x",
     [](session &s, const arguments &a, bool &) -> std::string {
         std::string all;
         if (a.n[0] >= register_count || s.m.process() < 0 || !s.m.registers(all)) return "E01";
         size_t at = 0;
         for (int i = 0; i < static_cast<int>(a.n[0]); i++) at += static_cast<size_t>(register_size(i));
         return hex_of(all.data() + at, static_cast<size_t>(register_size(static_cast<int>(a.n[0]))));
     }},
    {"P", "x=h", [](session &s, const arguments &a, bool &) { return set_one_register(s, a); }},
    {"G", "h", [](session &s, const arguments &a, bool &) { return set_registers(s, a); }},
    {"m", "x,x", [](session &s, const arguments &a, bool &) { return read_memory(s, a); }},
    {"M", "x,x:h", [](session &s, const arguments &a, bool &) { return write_memory(s, a); }},
    {"X", "x,x:b", [](session &s, const arguments &a, bool &) { return write_memory(s, a); }},
    // Z0/Z1,ADDR,KIND (a breakpoint), Z2/Z3/Z4,ADDR,LENGTH (a watchpoint
    // of writes, reads, either), and z to take one out.
    {"Z0,", "x,xs", [](session &s, const arguments &a, bool &) { return breakpoint(s, a, true); }},
    {"Z1,", "x,xs", [](session &s, const arguments &a, bool &) { return breakpoint(s, a, true); }},
    {"z0,", "x,x", [](session &s, const arguments &a, bool &) { return breakpoint(s, a, false); }},
    {"z1,", "x,x", [](session &s, const arguments &a, bool &) { return breakpoint(s, a, false); }},
    {"Z2,", "x,x", [](session &s, const arguments &a, bool &) { return watchpoint(s, a, '2', true); }},
    // x86 has no debug register that stops at reads alone: as on Linux,
    // gdb is told so and watches reads and writes (Z4) in its place,
    // reporting only the accesses that left the value as it was.
    {"Z3,", "x,x", [](session &, const arguments &, bool &) -> std::string { return ""; }},
    {"Z4,", "x,x", [](session &s, const arguments &a, bool &) { return watchpoint(s, a, '4', true); }},
    {"z2,", "x,x", [](session &s, const arguments &a, bool &) { return watchpoint(s, a, '2', false); }},
    {"z3,", "x,x", [](session &, const arguments &, bool &) -> std::string { return ""; }},
    {"z4,", "x,x", [](session &s, const arguments &a, bool &) { return watchpoint(s, a, '4', false); }},
    {"vCont?", "", [](session &, const arguments &, bool &) -> std::string { return "vCont;c;C;s;S;r"; }},
    {"vCont;", "s", resume_as},
    {"c", "", [](session &s, const arguments &, bool &) { return resume_continue_thread(s, false, 0); }},
    {"s", "", [](session &s, const arguments &, bool &) { return resume_continue_thread(s, true, 0); }},
    {"C", "x", [](session &s, const arguments &a, bool &) { return resume_continue_thread(s, false, a.n[0]); }},
    {"S", "x", [](session &s, const arguments &a, bool &) { return resume_continue_thread(s, true, a.n[0]); }},
    // vRun;PROGRAM;ARG...: the program, stopped before its first
    // instruction.
    {"vRun;", "s", [](session &s, const arguments &a, bool &) { return run(s, a); }},
    {"vAttach;", "x", [](session &s, const arguments &a, bool &) { return attach(s, a); }},
    {"vKill;", "x", [](session &s, const arguments &a, bool &) { return kill_process(s, a); }},
    {"k", "",
     [](session &s, const arguments &, bool &none) {
         none = true;
         return kill_quietly(s);
     }},
    {"D", "", [](session &s, const arguments &a, bool &) { return detach(s, a); }},
    {"D;", "x", [](session &s, const arguments &a, bool &) { return detach(s, a); }},
};

} // namespace

void interrupt(session &s)
{
    if (s.m.process() >= 0) s.interrupt = true;
}

std::string answer(session &s, const std::string &data, bool &none)
{
    none = false;
    const packet_kind *kind = nullptr;
    size_t longest = 0;
    for (const packet_kind &p : packets) {
        size_t n = std::strlen(p.begins);
        if (n >= longest && data.compare(0, n, p.begins) == 0) {
            kind = &p;
            longest = n;
        }
    }
    if (!kind) return "";
    arguments a;
    if (!parse(kind->format, std::string_view(data).substr(longest), a)) return "E01";
    return kind->answer(s, a, none);
}
