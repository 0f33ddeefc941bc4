#include "native.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <glob.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "program.h"

extern "C" char **environ;

namespace {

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

std::string file_text(const std::string &path)
{
    std::string out;
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return out;
    char buf[4096];
    for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) out.append(buf, static_cast<size_t>(n));
    close(fd);
    return out;
}

} // namespace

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

bool watched(const std::vector<watchpoint> &watches, const std::vector<touch> &touches, stop &st)
{
    for (const watchpoint &w : watches)
        for (const touch &t : touches) {
            if (t.address >= w.address + w.length || w.address >= t.address + t.length) continue;
            bool hit = w.kind == '2' ? t.write : w.kind == '3' ? t.read : t.read || t.write;
            if (!hit) continue;
            st.watch = w.kind;
            st.watch_address = w.address;
            return true;
        }
    return false;
}

bool native::watch(char kind, uint32_t address, uint32_t length)
{
    // As many bytes as x86's four debug registers hold, each a piece of
    // one, two or four aligned bytes, as Linux splits a watched region.
    for (const watchpoint &w : watches)
        if (w.kind == kind && w.address == address && w.length == length) return true;
    if (length == 0 || length > 16) return false;
    size_t used = registers_for(address, length);
    for (const watchpoint &w : watches) used += registers_for(w.address, w.length);
    if (used > 4) return false;
    watches.push_back({kind, address, length});
    return true;
}

bool native::unwatch(char kind, uint32_t address, uint32_t length)
{
    for (size_t i = 0; i < watches.size(); i++)
        if (watches[i].kind == kind && watches[i].address == address && watches[i].length == length) {
            watches.erase(watches.begin() + static_cast<long>(i));
            break;
        }
    return true;
}

// A step, or a continue: with watchpoints, a continue is steps, each held
// against them, until one is set off, one of gdb's breakpoints is reached,
// ^C comes or the program stops otherwise.
stop native::resume(bool stepping, int signal)
{
    link.interrupts = 0;
    kept.clear();
    t.drop_quits();
    for (;;) {
        stop st;
        bool stepped = false;
        if (stepping || !watches.empty()) {
            decoded d;
            st = t.step(signal, d, link);
            stepped = st.kind == stop::stopped && st.number == SIGTRAP && st.step;
            if (stepped) watched(watches, d.touches, st);
        } else {
            st = t.resume(signal, link);
        }
        signal = 0;
        if (gone(st)) watches.clear();
        if (link.closed || !stepped || st.watch || st.breakpoint) return st;
        if (link.interrupts) {
            // ^C came while a step ran, which ended before its SIGINT
            // could be sent: the stop is SIGINT's, where the step ended.
            stop asked;
            asked.kind = stop::stopped;
            asked.number = SIGINT;
            return asked;
        }
        if (stepping) return st;
    }
}

bool native::start(std::vector<std::string> argv, const std::vector<std::string> &env, bool with_shell, bool randomize,
                   std::string &why)
{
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
        why = "gdb-stub: no program to run; give gdb one with \"file PROGRAM\"";
        return false;
    }
    if (!with_shell) {
        // Without a shell gdb on Linux splits the arguments as typed, at
        // white space alone (quotes kept); gdb sends them split its own
        // way, unquoted: the typed line, where the lab's gdbinit left it.
        const char *tmp = std::getenv("TMPDIR");
        std::vector<std::string> args(argv.begin() + 1, argv.end());
        std::string typed = typed_arguments(tmp && *tmp ? tmp : "/tmp", getppid(), args);
        if (!typed.empty()) {
            argv.resize(1);
            for (std::string &word : unquoted_words(typed)) argv.push_back(word);
        }
    }
    watches.clear();
    kept.clear();
    int in = parent_fd(0, O_RDONLY), out = parent_fd(1, O_WRONLY);
    // As gdb on Linux starts it: through the user's shell, unless told not to.
    const char *shell = std::getenv("SHELL");
    std::string through = !with_shell ? "" : shell && *shell ? shell : "/bin/sh";
    bool started = t.start(argv, env, through, in, out, randomize, why);
    if (in >= 0) close(in);
    if (out >= 0) close(out);
    if (!started && why.rfind("During startup", 0) == 0)
        why += ".";
    else if (!started)
        why = argv[0] + ": " + why + ".";
    return started;
}

bool native::attach(pid_t process, std::string &why)
{
    kept.clear();
    watches.clear();
    return t.attach(process, why);
}

void native::kill()
{
    kept.clear();
    t.kill();
    watches.clear();
}

void native::detach()
{
    kept.clear();
    t.detach();
    watches.clear();
}

std::vector<std::string> native::environment()
{
    return gdb_environment();
}

std::string native::exec_file(pid_t process)
{
    char link_path[64], path[4096];
    std::snprintf(link_path, sizeof link_path, "/proc/%d/exe", static_cast<int>(process));
    ssize_t n = readlink(link_path, path, sizeof path);
    return n > 0 ? std::string(path, static_cast<size_t>(n)) : "";
}

void native::set_directory(const std::string &directory)
{
    // A leading "~" or "~USER" as gdb on Linux expands it; the rest as it is.
    t.directory = directory;
    if (directory.empty() || directory[0] != '~') return;
    size_t home = directory.find('/');
    glob_t found;
    if (glob(directory.substr(0, home).c_str(), GLOB_TILDE_CHECK, nullptr, &found) == 0) {
        if (found.gl_pathc == 1)
            t.directory = found.gl_pathv[0] + (home == std::string::npos ? "" : directory.substr(home));
        globfree(&found);
    }
}

std::string native::thread_name(pid_t process, pid_t thread)
{
    std::string name = file_text("/proc/" + std::to_string(process) + "/task/" + std::to_string(thread) + "/comm");
    if (!name.empty() && name.back() == '\n') name.pop_back();
    return name;
}

std::string native::auxv()
{
    return file_text("/proc/" + std::to_string(t.pid) + "/auxv");
}

bool native::siginfo(std::string &bytes)
{
    siginfo_t info;
    if (!t.siginfo(info)) return false;
    bytes.assign(reinterpret_cast<const char *>(&info), sizeof info);
    return true;
}

bool native::set_siginfo(const std::string &bytes)
{
    siginfo_t info;
    if (bytes.size() != sizeof info) return false;
    std::memcpy(&info, bytes.data(), sizeof info);
    return t.set_siginfo(info);
}

bool native::registers(std::string &out)
{
    if (t.pid < 0) return false;
    if (!kept.empty()) {
        out = kept;
        return true;
    }
    user_regs_struct r;
    user_fpxregs_struct f;
    if (!t.registers(r) || !t.fx(f)) return false;
    out.clear();
    auto *general = reinterpret_cast<const long *>(&r);
    auto *fx = reinterpret_cast<const char *>(&f);
    for (int i = 0; i < register_count; i++) {
        place p = where(i);
        if (p.general) {
            uint32_t v = static_cast<uint32_t>(general[p.at]);
            out.append(reinterpret_cast<const char *>(&v), 4);
        } else if (p.at < 0) {
            uint32_t v = x87(f, -p.at);
            out.append(reinterpret_cast<const char *>(&v), 4);
        } else {
            out.append(fx + p.at, static_cast<size_t>(p.size));
        }
    }
    kept = out;
    return true;
}

bool native::general_registers(std::string &out)
{
    user_regs_struct r;
    if (t.pid < 0 || !t.registers(r)) return false;
    out.clear();
    auto *general = reinterpret_cast<const long *>(&r);
    for (int i = 0; i < 16; i++) {
        uint32_t v = static_cast<uint32_t>(general[where(i).at]);
        out.append(reinterpret_cast<const char *>(&v), 4);
    }
    return true;
}

bool native::pc(uint32_t &at)
{
    if (t.pid >= 0 && kept.size() >= 36) {
        std::memcpy(&at, kept.data() + 32, 4);
        return true;
    }
    user_regs_struct r;
    if (t.pid < 0 || !t.registers(r)) return false;
    at = static_cast<uint32_t>(r.eip);
    return true;
}

bool native::set_register(int regno, const std::string &value)
{
    if (regno < 0 || regno >= register_count) return false;
    place p = where(regno);
    if (static_cast<int>(value.size()) != p.size || t.pid < 0) return false;
    kept.clear();
    if (p.general) {
        user_regs_struct r;
        if (!t.registers(r)) return false;
        uint32_t v;
        std::memcpy(&v, value.data(), 4);
        reinterpret_cast<long *>(&r)[p.at] = static_cast<long>(v);
        return t.set_registers(r);
    }
    user_fpxregs_struct f;
    if (!t.fx(f)) return false;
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
    return t.set_fx(f);
}
