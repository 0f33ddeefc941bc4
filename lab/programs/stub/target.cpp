#include "target.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <set>
#include <utility>

#include <asm/ldt.h>
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/personality.h>
#include <sys/ptrace.h>
#include <sys/signalfd.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

const uint8_t int3 = 0xcc;

std::string mem_path(pid_t process)
{
    return "/proc/" + std::to_string(process) + "/mem";
}

// The base of the segment whose selector is SELECTOR: a thread's own data,
// for fs and gs; 0 for the flat segments.
uint32_t segment_base(pid_t pid, unsigned long selector)
{
    if ((selector & 4) || selector < 8) return 0; // the GDT's null entry, or the LDT
    user_desc d{};
    if (ptrace(PTRACE_GET_THREAD_AREA, pid, reinterpret_cast<void *>(selector >> 3), &d) != 0) return 0;
    return d.base_addr;
}

// What gdb sent while the program ran, read into GDB.pending; whether it holds
// a ^C (taken out): in all-stop mode gdb sends nothing else then, and a
// packet that comes waits for the stop.
bool interrupted(gdb_link &gdb)
{
    char buf[4096];
    ssize_t n;
    do n = ::read(gdb.fd, buf, sizeof buf);
    while (n < 0 && errno == EINTR);
    if (n <= 0) {
        gdb.closed = true;
        return true;
    }
    std::string &pending = gdb.pending;
    pending.append(buf, static_cast<size_t>(n));
    bool asked = false;
    for (size_t i = pending.find('\x03'); i != std::string::npos; i = pending.find('\x03', i)) {
        pending.erase(i, 1);
        gdb.interrupts++;
        asked = true;
    }
    return asked;
}

// The signals that PROCESS blocks, bit N - 1 for signal N; all of them
// where /proc cannot say.
uint64_t blocked_signals(pid_t process)
{
    FILE *f = std::fopen(("/proc/" + std::to_string(process) + "/status").c_str(), "r");
    if (!f) return ~0ull;
    uint64_t mask = ~0ull;
    char line[256];
    while (std::fgets(line, sizeof line, f))
        if (std::strncmp(line, "SigBlk:", 7) == 0) mask = std::strtoull(line + 7, nullptr, 16);
    std::fclose(f);
    return mask;
}

// Whether THREAD of PROCESS has ended (a first thread that returned through
// pthread_exit waits so for the process's other threads).
bool zombie(pid_t process, pid_t thread)
{
    FILE *f =
        std::fopen(("/proc/" + std::to_string(process) + "/task/" + std::to_string(thread) + "/stat").c_str(), "r");
    if (!f) return true;
    char line[512];
    bool gone = false;
    if (std::fgets(line, sizeof line, f)) {
        const char *close = std::strrchr(line, ')');
        gone = close && (close[2] == 'Z' || close[2] == 'X');
    }
    std::fclose(f);
    return gone;
}

} // namespace

std::vector<pid_t> target::thread_ids(pid_t process) const
{
    const std::map<pid_t, thread_state> *of = process == pid ? &threads : nullptr;
    for (const held &h : others)
        if (h.pid == process) of = &h.threads;
    std::vector<std::pair<unsigned, pid_t>> by_order;
    if (of)
        for (auto &[id, t] : *of) by_order.emplace_back(t.order, id);
    std::sort(by_order.begin(), by_order.end());
    std::vector<pid_t> out;
    for (auto [order, id] : by_order) out.push_back(id);
    return out;
}

void target::pass(pid_t thread, int signal)
{
    auto found = threads.find(thread);
    if (found != threads.end()) found->second.given = signal;
}

// A thread that the program made, which ptrace holds from its start (its
// first stop, a SIGSTOP, waited for), running on where GO.
void target::add_thread(pid_t thread, bool go)
{
    int status;
    if (!early.erase(thread)) waitpid(thread, &status, __WALL);
    threads[thread].order = ++made;
    if (go) run(thread, PTRACE_CONT, 0);
}

bool target::run(pid_t thread, int request, int signal)
{
    if (ptrace(static_cast<__ptrace_request>(request), thread, nullptr,
               reinterpret_cast<void *>(static_cast<long>(signal))) != 0)
        return false;
    threads[thread].running = true;
    threads[thread].request = request;
    return true;
}

// Every thread but TID on, unless TID runs alone; each with the signal
// that gdb gives it, else the one that stopped it while the others
// stopped, where it has one.
void target::run_others(int request)
{
    if (alone) return;
    for (auto &[id, t] : threads)
        if (id != tid && !t.running) {
            int signal = std::exchange(t.given, 0);
            run(id, request, signal ? signal : std::exchange(t.pending, 0));
        }
}

// THREAD, stopped by SIGTRAP at one of a step's breakpoints (or, with
// GDBS, at one of gdb's): back at it, to run what is there once the step's
// breakpoints are out, or to reach gdb's again. Whether it was one.
bool target::back_up(pid_t thread, bool gdbs)
{
    user_regs_struct r;
    if (ptrace(PTRACE_GETREGS, thread, nullptr, &r) != 0) return false;
    uint32_t at = static_cast<uint32_t>(r.eip - 1);
    if (!planted.count(at) && !(gdbs && breakpoints.count(at))) return false;
    r.eip -= 1;
    return ptrace(PTRACE_SETREGS, thread, nullptr, &r) == 0;
}

// THREAD's next stop, but for the stub's own SIGSTOP, which it goes on
// from with REQUEST.
int target::wait_for(pid_t thread, int &status, int request)
{
    for (;;) {
        pid_t got = waitpid(thread, &status, __WALL);
        auto t = threads.find(thread);
        if (got != thread || t == threads.end() || !WIFSTOPPED(status) || WSTOPSIG(status) != SIGSTOP || status >> 16 ||
            !t->second.stop_sent)
            return got;
        t->second.stop_sent = false;
        ptrace(static_cast<__ptrace_request>(request), thread, nullptr, nullptr);
    }
}

// The stop that came before the others stopped, where there is one: the
// program's end, or a signal that stopped a thread (which becomes gdb's
// stop before any thread runs, unless gdb gives a signal now, which would
// be lost: it goes to its thread then, as it runs).
bool target::pending_stop(int signal, stop &s)
{
    if (over_set) {
        over_set = false;
        s = over;
        ended();
        next_process();
        return true;
    }
    if (signal) return false;
    for (pid_t id : thread_ids(pid)) {
        thread_state &t = threads[id];
        if (t.pending && (id == tid || !alone)) {
            s = stop{};
            s.kind = stop::stopped;
            s.number = std::exchange(t.pending, 0);
            s.thread = id;
            return true;
        }
    }
    return false;
}

// The program gone: nothing of it kept.
void target::ended()
{
    if (mem >= 0) close(mem);
    mem = -1;
    pid = tid = -1;
    breakpoints.clear();
    planted.clear();
    threads.clear();
    early.clear();
}

// Every thread that runs, stopped, as gdb's all-stop mode has them when one
// stops. What stops one before the stub's SIGSTOP does is kept: a trap at
// a breakpoint (gdb's or a step's) undone, to come again or be passed once
// it runs; a signal as its pending one; the program's end for the next
// resume.
void target::stop_others()
{
    for (auto &[id, t] : threads)
        if (t.running && !t.stop_sent) {
            syscall(SYS_tgkill, pid, id, SIGSTOP);
            t.stop_sent = true;
        }
    for (;;) {
        bool waiting = false;
        for (auto &[id, t] : threads) {
            // A first thread that ended before the others: its stop never
            // comes (another thread's end does, and takes it out).
            if (t.running && id == pid && zombie(pid, id)) t.running = false;
            waiting |= t.running;
        }
        if (!waiting) return;
        int status;
        pid_t got = waitpid(-1, &status, __WALL);
        if (got < 0) {
            if (errno == EINTR) continue;
            return;
        }
        auto found = threads.find(got);
        if (found == threads.end()) {
            if (WIFSTOPPED(status)) early.insert(got);
            continue;
        }
        thread_state &t = found->second;
        t.running = false;
        if (WIFEXITED(status) || WIFSIGNALED(status)) {
            if (got != pid) {
                threads.erase(found);
                continue;
            }
            over = stop{};
            over.kind = WIFEXITED(status) ? stop::exited : stop::killed;
            over.number = WIFEXITED(status) ? WEXITSTATUS(status) : WTERMSIG(status);
            over_set = true;
            for (auto &[id, other] : threads) other.running = false;
            return;
        }
        int event = status >> 16;
        if (event == PTRACE_EVENT_CLONE || event == PTRACE_EVENT_FORK || event == PTRACE_EVENT_VFORK) {
            unsigned long child = 0;
            ptrace(PTRACE_GETEVENTMSG, got, nullptr, &child);
            if (event == PTRACE_EVENT_CLONE)
                add_thread(static_cast<pid_t>(child), false);
            else
                let_go_child(static_cast<pid_t>(child));
            run(got, t.request, 0); // on to the stub's SIGSTOP
            continue;
        }
        int signal = WSTOPSIG(status);
        if (event || signal == (SIGTRAP | 0x80)) continue; // it stays at its exec, or at its system call
        if (signal == SIGSTOP && t.stop_sent) {
            t.stop_sent = false;
            continue;
        }
        if (signal == SIGTRAP && back_up(got, true)) continue;
        t.pending = signal;
    }
}

bool target::open_memory()
{
    have_known = false; // a new program, or a new image
    bases.clear();
    if (mem >= 0) close(mem);
    mem = open(mem_path(pid).c_str(), O_RDWR | O_CLOEXEC);
    return mem >= 0;
}

// ARGV as a shell's command line, "exec PROGRAM ARG...": the program's
// path quoted, each argument as the learner typed it, which gdb split at
// white space and unquoted: one with white space or a quote in it quoted
// again, the rest (redirections, wildcards) left for the shell.
std::string command_line(const std::vector<std::string> &argv)
{
    auto quoted = [](const std::string &word) {
        std::string out = "'";
        for (char c : word) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
        return out + "'";
    };
    std::string line = "exec " + quoted(argv[0]);
    for (size_t i = 1; i < argv.size(); i++) {
        const std::string &word = argv[i];
        bool plain = !word.empty() && word.find_first_of(" \t\n'\"\\") == std::string::npos;
        line += " " + (plain ? word : quoted(word));
    }
    return line;
}

bool target::start(const std::vector<std::string> &argv, const std::vector<std::string> &env, const std::string &shell,
                   int in, int out, bool randomize, std::string &why)
{
    int report[2];
    if (pipe2(report, O_CLOEXEC) != 0) {
        why = std::strerror(errno);
        return false;
    }
    pid_t child = fork();
    if (child < 0) {
        why = std::strerror(errno);
        return false;
    }
    if (child == 0) {
        // As gdb on Linux starts a program: the terminal's signals as they
        // come, no signal blocked, and, unless asked, the same addresses
        // every run.
        close(report[0]);
        for (int s : {SIGINT, SIGQUIT, SIGPIPE, SIGTTOU, SIGTTIN, SIGCHLD, SIGTERM}) std::signal(s, SIG_DFL);
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        if (!randomize) personality(ADDR_NO_RANDOMIZE);
        if (!directory.empty() && chdir(directory.c_str()) != 0) {
            // As gdb on Linux says it, from the program's side, before
            // anything is traced.
            std::fprintf(stderr, "warning: Could not trace the inferior process.\nwarning: %s: %s\n", directory.c_str(),
                         std::strerror(errno));
            _exit(127);
        }
        if (in >= 0) dup2(in, 0);
        if (out >= 0) dup2(out, 1);
        std::vector<std::string> through = argv;
        if (!shell.empty()) through = {shell, "-c", command_line(argv)};
        std::vector<char *> words, vars;
        for (auto &word : through) words.push_back(const_cast<char *>(word.c_str()));
        words.push_back(nullptr);
        for (auto &var : env) vars.push_back(const_cast<char *>(var.c_str()));
        vars.push_back(nullptr);
        ptrace(PTRACE_TRACEME, 0, nullptr, nullptr);
        execve(words[0], words.data(), vars.data());
        int e = errno;
        (void)!::write(report[1], &e, sizeof e);
        _exit(127);
    }
    close(report[1]);
    int status;
    if (waitpid(child, &status, __WALL) != child || !WIFSTOPPED(status)) {
        int e = 0;
        why = ::read(report[0], &e, sizeof e) == sizeof e ? std::strerror(e)
              : WIFEXITED(status) ? "During startup program exited with code " + std::to_string(WEXITSTATUS(status))
                                  : "it did not start";
        close(report[0]);
        if (!WIFEXITED(status) && !WIFSIGNALED(status)) ::kill(child, SIGKILL);
        waitpid(child, &status, __WALL);
        return false;
    }
    close(report[0]);
    hold();
    if (!shell.empty()) {
        // The shell, then the program that it execs in its place: the stop
        // at that exec is the program's first instruction.
        ptrace(PTRACE_SETOPTIONS, child, nullptr, PTRACE_O_EXITKILL | PTRACE_O_TRACEEXEC);
        long pass = 0; // a signal of the shell's own goes on to it
        for (;;) {
            ptrace(PTRACE_CONT, child, nullptr, reinterpret_cast<void *>(pass));
            if (waitpid(child, &status, __WALL) != child || !WIFSTOPPED(status)) {
                why = WIFEXITED(status)
                          ? "During startup program exited with code " + std::to_string(WEXITSTATUS(status))
                          : "During startup program ended";
                return false;
            }
            if (status >> 16 == PTRACE_EVENT_EXEC) break;
            pass = WSTOPSIG(status);
        }
    }
    ended();
    pid = tid = child;
    threads[pid].order = ++made;
    attached = false;
    exec_return = !shell.empty(); // stopped at the exec's event, before it returns
    ptrace(PTRACE_SETOPTIONS, pid, nullptr,
           PTRACE_O_EXITKILL | PTRACE_O_TRACEFORK | PTRACE_O_TRACEVFORK | PTRACE_O_TRACEEXEC | PTRACE_O_TRACESYSGOOD |
               PTRACE_O_TRACECLONE | (report_vforks ? PTRACE_O_TRACEVFORKDONE : 0));
    if (!open_memory()) {
        why = std::strerror(errno);
        kill();
        return false;
    }
    return true;
}

bool target::attach(pid_t process, std::string &why)
{
    if (ptrace(PTRACE_ATTACH, process, nullptr, nullptr) != 0) {
        why = std::strerror(errno);
        return false;
    }
    int status;
    for (;;) {
        if (waitpid(process, &status, __WALL) != process) {
            why = std::strerror(errno);
            return false;
        }
        if (!WIFSTOPPED(status)) {
            why = "it ended";
            return false;
        }
        if (WSTOPSIG(status) == SIGSTOP) break;
        // Another signal came first: it goes on to the program later.
        ptrace(PTRACE_CONT, process, nullptr, reinterpret_cast<void *>(static_cast<long>(WSTOPSIG(status))));
    }
    hold();
    ended();
    pid = tid = process;
    threads[pid].order = ++made;
    attached = true;
    const int options = PTRACE_O_TRACEFORK | PTRACE_O_TRACEVFORK | PTRACE_O_TRACEEXEC | PTRACE_O_TRACESYSGOOD |
                        PTRACE_O_TRACECLONE | (report_vforks ? PTRACE_O_TRACEVFORKDONE : 0);
    ptrace(PTRACE_SETOPTIONS, pid, nullptr, options);
    // Its other threads, each attached to and stopped, until no new one
    // comes (one may start another meanwhile).
    for (bool more = true; more;) {
        more = false;
        DIR *tasks = opendir(("/proc/" + std::to_string(pid) + "/task").c_str());
        if (!tasks) break;
        while (dirent *e = readdir(tasks)) {
            pid_t thread = static_cast<pid_t>(std::atoi(e->d_name));
            if (thread <= 0 || threads.count(thread) || ptrace(PTRACE_ATTACH, thread, nullptr, nullptr) != 0) continue;
            more = true;
            while (waitpid(thread, &status, __WALL) == thread && WIFSTOPPED(status) && WSTOPSIG(status) != SIGSTOP)
                ptrace(PTRACE_CONT, thread, nullptr, reinterpret_cast<void *>(static_cast<long>(WSTOPSIG(status))));
            ptrace(PTRACE_SETOPTIONS, thread, nullptr, options);
            threads[thread].order = ++made;
        }
        closedir(tasks);
    }
    if (!open_memory()) {
        why = std::strerror(errno);
        detach();
        return false;
    }
    return true;
}

void target::detach()
{
    have_known = false;
    if (pid < 0) return;
    for (auto [address, byte] : breakpoints) poke(pid, address, byte);
    breakpoints.clear();
    for (auto &[id, t] : threads) {
        int status;
        // The stub's SIGSTOP that has not come yet would stop the program
        // once it is let go: taken first.
        if (t.stop_sent && ptrace(PTRACE_CONT, id, nullptr, nullptr) == 0) waitpid(id, &status, __WALL);
        ptrace(PTRACE_DETACH, id, nullptr, reinterpret_cast<void *>(static_cast<long>(t.pending)));
    }
    ended();
    next_process();
}

void target::kill()
{
    have_known = false;
    if (pid < 0) return;
    ::kill(pid, SIGKILL);
    // Every thread's end, the first thread's last.
    int status;
    for (pid_t got; (got = waitpid(-1, &status, __WALL)) != -1 || errno == EINTR;)
        if (got == pid && (WIFEXITED(status) || WIFSIGNALED(status))) break;
    ended();
    next_process();
}

std::vector<pid_t> target::processes() const
{
    std::vector<pid_t> all;
    if (pid >= 0) all.push_back(pid);
    for (const held &h : others) all.push_back(h.pid);
    return all;
}

void target::hold()
{
    if (pid < 0) return;
    ran();
    others.push_back({pid, attached, mem, std::move(breakpoints), in_syscall, tid, std::move(threads), over_set, over});
    breakpoints.clear();
    threads.clear();
    pid = tid = -1;
    mem = -1;
    in_syscall = false;
    over_set = false;
}

bool target::select(pid_t process)
{
    if (process == pid) return pid >= 0;
    for (size_t i = 0; i < others.size(); i++)
        if (others[i].pid == process) {
            held h = std::move(others[i]);
            others.erase(others.begin() + static_cast<long>(i));
            hold();
            ran(); // the registers kept were the other process's
            pid = h.pid;
            tid = h.tid;
            attached = h.attached;
            mem = h.mem;
            breakpoints = std::move(h.breakpoints);
            in_syscall = h.in_syscall;
            threads = std::move(h.threads);
            over_set = h.over_set;
            over = h.over;
            return true;
        }
    return false;
}

bool target::select_thread(pid_t thread)
{
    if (!threads.count(thread)) {
        auto in =
            std::find_if(others.begin(), others.end(), [&](const held &h) { return h.threads.count(thread) > 0; });
        if (in == others.end() || !select(in->pid)) return false;
    }
    if (thread != tid) ran(); // the registers kept were another thread's
    tid = thread;
    return true;
}

void target::next_process()
{
    if (pid < 0 && !others.empty()) select(others.front().pid);
}

bool target::siginfo(siginfo_t &info) const
{
    return pid >= 0 && ptrace(PTRACE_GETSIGINFO, tid, nullptr, &info) == 0;
}

bool target::set_siginfo(const siginfo_t &info) const
{
    return pid >= 0 && ptrace(PTRACE_SETSIGINFO, tid, nullptr, &info) == 0;
}

bool target::registers(user_regs_struct &r) const
{
    if (!have_known) have_known = ptrace(PTRACE_GETREGS, tid, nullptr, &known) == 0;
    if (have_known) r = known;
    return have_known;
}

bool target::set_registers(const user_regs_struct &r) const
{
    have_known = ptrace(PTRACE_SETREGS, tid, nullptr, &r) == 0;
    if (have_known) known = r;
    return have_known;
}

bool target::fx(user_fpxregs_struct &f) const
{
    return ptrace(PTRACE_GETFPXREGS, tid, nullptr, &f) == 0;
}

bool target::set_fx(const user_fpxregs_struct &f) const
{
    return ptrace(PTRACE_SETFPXREGS, tid, nullptr, &f) == 0;
}

uint32_t target::base_of(unsigned long selector) const
{
    auto found = bases.find(selector);
    if (found != bases.end()) return found->second;
    return bases[selector] = segment_base(tid, selector);
}

regs32 target::decoding_registers(const user_regs_struct &r) const
{
    return {static_cast<uint32_t>(r.eax),
            static_cast<uint32_t>(r.ecx),
            static_cast<uint32_t>(r.edx),
            static_cast<uint32_t>(r.ebx),
            static_cast<uint32_t>(r.esp),
            static_cast<uint32_t>(r.ebp),
            static_cast<uint32_t>(r.esi),
            static_cast<uint32_t>(r.edi),
            static_cast<uint32_t>(r.eip),
            static_cast<uint32_t>(r.eflags),
            base_of(static_cast<unsigned long>(r.xfs)),
            base_of(static_cast<unsigned long>(r.xgs))};
}

size_t target::read(uint32_t address, uint8_t *buf, size_t n) const
{
    ssize_t got = pread64(mem, buf, n, static_cast<off64_t>(address));
    if (got <= 0) {
        // A read across an unmapped page gives nothing at all: what is
        // there before it, a byte at a time.
        got = 0;
        while (static_cast<size_t>(got) < n && pread64(mem, buf + got, 1, static_cast<off64_t>(address) + got) == 1)
            got++;
    }
    for (auto [at, byte] : breakpoints)
        if (at >= address && at - address < static_cast<uint32_t>(got)) buf[at - address] = byte;
    return static_cast<size_t>(got);
}

bool target::write(uint32_t address, const uint8_t *buf, size_t n)
{
    std::vector<uint8_t> bytes(buf, buf + n);
    for (auto &[at, byte] : breakpoints)
        if (at >= address && at - address < n) {
            byte = bytes[at - address];
            bytes[at - address] = int3;
        }
    return pwrite64(mem, bytes.data(), n, static_cast<off64_t>(address)) == static_cast<ssize_t>(n);
}

bool target::poke(pid_t process, uint32_t address, uint8_t byte) const
{
    if (process == pid) return pwrite64(mem, &byte, 1, static_cast<off64_t>(address)) == 1;
    int fd = open(mem_path(process).c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) return false;
    bool done = pwrite64(fd, &byte, 1, static_cast<off64_t>(address)) == 1;
    close(fd);
    return done;
}

bool target::insert(uint32_t address)
{
    if (breakpoints.count(address)) return true;
    uint8_t byte;
    if (pread64(mem, &byte, 1, static_cast<off64_t>(address)) != 1) return false;
    if (!poke(pid, address, int3)) return false;
    breakpoints[address] = byte;
    return true;
}

bool target::remove(uint32_t address)
{
    auto found = breakpoints.find(address);
    if (found == breakpoints.end()) return true;
    bool done = poke(pid, address, found->second);
    breakpoints.erase(found);
    return done;
}

// A fork's child, which ptrace holds as the parent's: every int3 in its
// memory taken out (it has the parent's, gdb's and a step's), and let go.
void target::let_go_child(pid_t child)
{
    int status;
    if (!early.erase(child)) waitpid(child, &status, __WALL);
    for (auto [address, byte] : breakpoints) poke(child, address, byte);
    for (auto [address, byte] : planted) poke(child, address, byte);
    ptrace(PTRACE_DETACH, child, nullptr, nullptr);
}

void target::open_signals()
{
    if (children >= 0) return;
    sigset_t chld;
    sigemptyset(&chld);
    sigaddset(&chld, SIGCHLD);
    sigaddset(&chld, SIGQUIT);
    sigprocmask(SIG_BLOCK, &chld, nullptr);
    children = signalfd(-1, &chld, SFD_CLOEXEC | SFD_NONBLOCK);
}

void target::drop_quits()
{
    open_signals();
    signalfd_siginfo info;
    while (::read(children, &info, sizeof info) == sizeof info) {
    }
}

stop target::wait_stop(gdb_link &gdb)
{
    have_known = false; // it ran
    // SIGCHLD, blocked, comes through a signalfd: the wait is one poll on
    // it and on gdb's input. So does SIGQUIT, the terminal's Ctrl-\ that
    // the lab's gdbinit has passed on (gdb itself ignores it): on Linux
    // the program, in the terminal's foreground while it runs, gets it.
    open_signals();
    auto drain = [this] {
        signalfd_siginfo info;
        while (::read(children, &info, sizeof info) == sizeof info) {
            siginfo_t now{};
            if (info.ssi_signo == SIGQUIT && !attached &&
                waitid(P_PID, static_cast<id_t>(pid), &now, WEXITED | WSTOPPED | WNOHANG | WNOWAIT | __WALL) == 0 &&
                now.si_pid == 0)
                ::kill(pid, SIGQUIT);
        }
    };
    bool asked = false, kept_interrupt = false;
    for (;;) {
        int status;
        pid_t got = waitpid(-1, &status, __WALL | WNOHANG);
        if (got == 0) {
            pollfd p[2] = {{children, POLLIN, 0}, {gdb.fd, POLLIN, 0}};
            nfds_t count = gdb.fd >= 0 && !asked && !gdb.closed ? 2 : 1;
            if (poll(p, count, -1) < 0 && errno != EINTR) return stop{};
            if (p[0].revents) drain();
            if (count == 2 && (p[1].revents & (POLLIN | POLLHUP)) && interrupted(gdb)) {
                // gdb's ^C, which the program never sees itself (gdb runs
                // the stub in a session of its own): SIGINT at once, for
                // gdb waits for the stop only a moment before it asks
                // whether the program is gone.
                asked = true;
                siginfo_t info{};
                if (waitid(P_ALL, 0, &info, WEXITED | WSTOPPED | WNOHANG | WNOWAIT | __WALL) == 0 && info.si_pid == 0)
                    ::kill(pid, SIGINT); // not stopped yet
                else
                    kept_interrupt = true; // stopped already: as on Linux, where SIGINT would wait in the kernel
            }
            continue;
        }
        if (got < 0) {
            if (errno == EINTR) continue;
            return stop{};
        }
        auto found = threads.find(got);
        if (found == threads.end()) {
            // a thread's or a fork child's first stop, before the event
            // that makes it
            if (WIFSTOPPED(status)) early.insert(got);
            continue;
        }
        thread_state &t = found->second;
        t.running = false;
        stop s;
        s.thread = got;
        if (WIFEXITED(status) || WIFSIGNALED(status)) {
            if (got != pid) {
                // A thread's end: the program goes on in the others (in
                // all of them, where this one ran alone).
                threads.erase(found);
                if (got == tid) tid = pid;
                bool any = false;
                for (auto &[id, other] : threads) any |= other.running;
                for (auto &[id, other] : threads)
                    if (!any && !other.running) run(id, PTRACE_CONT, std::exchange(other.pending, 0));
                continue;
            }
            s.thread = 0;
            s.kind = WIFEXITED(status) ? stop::exited : stop::killed;
            s.number = WIFEXITED(status) ? WEXITSTATUS(status) : WTERMSIG(status);
            ended();
            next_process();
            return s;
        }
        int event = status >> 16;
        if (event == PTRACE_EVENT_CLONE) {
            unsigned long child = 0;
            ptrace(PTRACE_GETEVENTMSG, got, nullptr, &child);
            // In a continue, a stop of its own: gdb numbers threads as it
            // learns of them, and a thread's first stop is too late where
            // another started after it stops first. In a step it runs
            // where the others run.
            add_thread(static_cast<pid_t>(child), !alone && !creations);
            if (creations) {
                s.kind = stop::stopped;
                s.number = SIGTRAP;
                s.created = true;
                s.thread = static_cast<pid_t>(child);
                return s;
            }
            run(got, t.request, 0);
            continue;
        }
        if (event == PTRACE_EVENT_FORK || event == PTRACE_EVENT_VFORK) {
            unsigned long number = 0;
            ptrace(PTRACE_GETEVENTMSG, got, nullptr, &number);
            const auto child = static_cast<pid_t>(number);
            const bool vfork = event == PTRACE_EVENT_VFORK;
            if (!(vfork ? report_vforks : report_forks)) {
                let_go_child(child);
                run(got, t.request, 0);
                continue;
            }
            // Held for gdb, which takes its breakpoints out of the child
            // itself: the step's own come out here (a vfork's child has
            // the parent's memory, which the step puts back). Its first
            // stop may have come before this event.
            int child_status;
            if (early.erase(child) || (waitpid(child, &child_status, __WALL) == child && WIFSTOPPED(child_status))) {
                if (!vfork)
                    for (auto [address, byte] : planted) poke(child, address, byte);
                std::map<pid_t, thread_state> one{{child, {}}};
                one[child].order = ++made;
                others.push_back({child, attached, open(mem_path(child).c_str(), O_RDWR | O_CLOEXEC), breakpoints,
                                  false, child, std::move(one), false, stop{}});
            }
            s.kind = vfork ? stop::vforked : stop::forked;
            s.child = child;
            return s;
        }
        if (event == PTRACE_EVENT_VFORK_DONE) {
            if (!report_vforks) {
                run(got, t.request, 0);
                continue;
            }
            s.kind = stop::vfork_done;
            return s;
        }
        if (event == PTRACE_EVENT_EXEC) {
            // The program anew, in one thread, with the process's id.
            std::map<pid_t, thread_state> one{{pid, {}}};
            one[pid].order = ++made;
            threads.swap(one);
            tid = pid;
            breakpoints.clear();
            planted.clear();
            open_memory();
            s.kind = stop::exec;
            s.thread = pid;
            return s;
        }
        int signal = WSTOPSIG(status);
        if (signal == SIGSTOP && !event && t.stop_sent) {
            // the stub's own, from the last stop
            t.stop_sent = false;
            run(got, t.request, 0);
            continue;
        }
        // Another thread at a step's breakpoint: it stays there until the
        // step is done, and runs what is there then.
        if (signal == SIGTRAP && got != tid && back_up(got, false)) continue;
        s.kind = stop::stopped;
        s.number = signal;
        s.interrupted = kept_interrupt && s.number != SIGINT;
        return s;
    }
}

// A stop at a system call, as gdb catches it: entering or returning, and
// which; false for one that gdb does not catch.
bool target::syscall_caught(stop &s)
{
    __ptrace_syscall_info info{};
    user_regs_struct r;
    if (ptrace(PTRACE_GET_SYSCALL_INFO, s.thread, reinterpret_cast<void *>(sizeof info), &info) <= 0 ||
        ptrace(PTRACE_GETREGS, s.thread, nullptr, &r) != 0)
        return false;
    if (info.op != PTRACE_SYSCALL_INFO_ENTRY && info.op != PTRACE_SYSCALL_INFO_EXIT) return false;
    if (std::exchange(exec_return, false) && info.op == PTRACE_SYSCALL_INFO_EXIT) return false;
    const int number = static_cast<int>(r.orig_eax);
    if (!syscalls.empty() && !syscalls.count(number)) return false;
    s.kind = info.op == PTRACE_SYSCALL_INFO_ENTRY ? stop::syscall_entry : stop::syscall_return;
    s.number = number;
    return true;
}

stop target::resume(int signal, gdb_link &gdb)
{
    stop s;
    if (pending_stop(signal, s)) return s;
    exec_return &= catching; // a continue that passes it by
    ran();
    // Catching system calls (in every thread), from one to the next, past
    // those that gdb does not catch.
    const int request = catching ? PTRACE_SYSCALL : PTRACE_CONT;
    if (!run(tid, request, signal)) return stop{};
    run_others(request);
    creations = true;
    for (;;) {
        s = wait_stop(gdb);
        if (s.kind != stop::stopped || s.number != (SIGTRAP | 0x80) || syscall_caught(s)) break;
        run(s.thread, request, 0); // on to its next one
    }
    creations = false;
    if (!gone(s)) stop_others();
    in_syscall = s.kind == stop::forked || s.kind == stop::vforked || s.kind == stop::vfork_done ||
                 s.kind == stop::syscall_entry;
    user_regs_struct r;
    if (s.kind == stop::stopped && s.number == SIGTRAP && !s.created &&
        ptrace(PTRACE_GETREGS, s.thread, nullptr, &r) == 0 && breakpoints.count(static_cast<uint32_t>(r.eip - 1))) {
        r.eip -= 1;
        ptrace(PTRACE_SETREGS, s.thread, nullptr, &r);
        s.breakpoint = true;
    }
    return s;
}

// The handler that the program has for SIGNAL, asked of the kernel from
// inside the program: rt_sigaction(SIGNAL, NULL, BUF, 8) run by a few
// instructions in place of those at its pc (which set every argument
// themselves: the kernel's fast return from a system call need not keep
// %ecx and %edx as ptrace left them), BUF below its stack, all put back
// after. 0 for none (SIG_DFL, SIG_IGN), or where it could not be asked.
uint32_t target::handler_of(int signal)
{
    // A signal that the program blocks waits (its stop made again would
    // never come); one that it was stopped for keeps what came with it.
    if (signal < 1 || signal > 64 || (blocked_signals(tid) >> (signal - 1) & 1)) return 0;
    siginfo_t info{};
    bool came = ptrace(PTRACE_GETSIGINFO, tid, nullptr, &info) == 0 && info.si_signo == signal;
    user_regs_struct saved;
    if (!registers(saved)) return 0;
    const uint32_t at = static_cast<uint32_t>(saved.eip), buf = (static_cast<uint32_t>(saved.esp) - 512) & ~15u;
    uint8_t call[24] = {0xb8, 174,  0, 0, 0, // mov $174, %eax (rt_sigaction)
                        0xbb, 0,    0, 0, 0, // mov $SIGNAL, %ebx
                        0x31, 0xc9,          // xor %ecx, %ecx
                        0xba, 0,    0, 0, 0, // mov $BUF, %edx
                        0xbe, 8,    0, 0, 0, // mov $8, %esi
                        0xcd, 0x80};         // int $0x80
    call[6] = static_cast<uint8_t>(signal);
    std::memcpy(call + 13, &buf, 4);
    uint8_t code[sizeof call], old[20]; // the kernel's sigaction: handler, flags, restorer, mask
    if (pread64(mem, code, sizeof code, at) != sizeof code || pread64(mem, old, sizeof old, buf) != sizeof old ||
        pwrite64(mem, call, sizeof call, at) != sizeof call)
        return 0;
    user_regs_struct r = saved;
    r.orig_eax = -1; // no system call of its own to restart
    uint32_t handler = 0;
    bool asked = set_registers(r);
    for (int stops = 0; asked && stops < 2; stops++) {
        int status;
        asked = ptrace(PTRACE_SYSCALL, tid, nullptr, nullptr) == 0 && wait_for(tid, status, PTRACE_SYSCALL) == tid &&
                WIFSTOPPED(status) && WSTOPSIG(status) == (SIGTRAP | 0x80);
    }
    have_known = false;
    if (asked && registers(r) && r.eax == 0) {
        uint8_t action[4];
        if (pread64(mem, action, 4, buf) == 4) std::memcpy(&handler, action, 4);
    }
    pwrite64(mem, code, sizeof code, at);
    pwrite64(mem, old, sizeof old, buf);
    set_registers(saved);
    // The signal again, from the system call's exit: it stops the program
    // once more, as it came, before any of its instructions runs.
    int status;
    if (!asked || ptrace(PTRACE_CONT, tid, nullptr, reinterpret_cast<void *>(static_cast<long>(signal))) != 0 ||
        wait_for(tid, status, PTRACE_CONT) != tid || !WIFSTOPPED(status) || WSTOPSIG(status) != signal) {
        have_known = false;
        return 0;
    }
    have_known = false;
    if (came) ptrace(PTRACE_SETSIGINFO, tid, nullptr, &info);
    set_registers(saved);
    return handler > 1 ? handler : 0;
}

stop target::step(int signal, decoded &done, gdb_link &gdb)
{
    exec_return = false;
    done = decoded{};
    stop first;
    if (pending_stop(signal, first)) return first;
    if (std::exchange(in_syscall, false)) {
        // Stopped inside a system call: the step is the rest of it, and
        // ends at its exit, where x86's single step would (its pc, the
        // instruction after the call, not run yet).
        if (!run(tid, PTRACE_SYSCALL, signal)) return stop{};
        run_others(PTRACE_CONT);
        stop s = wait_stop(gdb);
        in_syscall = s.kind == stop::forked || s.kind == stop::vforked || s.kind == stop::vfork_done;
        if (!gone(s)) stop_others();
        if (s.kind != stop::stopped || s.number != (SIGTRAP | 0x80) || s.thread != tid)
            return s; // a signal, an exit, an exec, a fork, another thread's stop
        s.number = SIGTRAP;
        s.step = true;
        return s;
    }
    user_regs_struct r;
    if (!registers(r)) return stop{};
    uint8_t code[16];
    const uint32_t eip = static_cast<uint32_t>(r.eip);
    size_t n = read(eip, code, 15);
    const regs32 rr = decoding_registers(r);
    done = decode.decode(code, n, rr, [this](uint32_t address, uint32_t *value) {
        uint8_t b[4];
        if (read(address, b, 4) != 4) return false;
        std::memcpy(value, b, 4);
        return true;
    });
    // A signal that the program handles: the step ends at its handler's
    // first instruction, as x86's does.
    const uint32_t handler = signal ? handler_of(signal) : 0;
    if (!handler && done.ok && done.system_call) {
        // A system call: where it goes is the kernel's (a sigreturn goes
        // back to where a signal came), so the step ends at its exit.
        bases.clear();
        if (!run(tid, PTRACE_SYSCALL, signal)) return stop{};
        run_others(PTRACE_CONT);
        for (int stops = 0; stops < 2; stops++) {
            stop s = wait_stop(gdb);
            in_syscall = s.kind == stop::forked || s.kind == stop::vforked || s.kind == stop::vfork_done;
            if (!gone(s)) stop_others();
            if (s.kind != stop::stopped || s.number != (SIGTRAP | 0x80) || s.thread != tid)
                return s; // a signal, an exit, an exec, a fork, another thread's stop
            if (stops == 0) {
                if (!run(tid, PTRACE_SYSCALL, 0)) return stop{};
                run_others(PTRACE_CONT);
            }
        }
        stop s;
        s.kind = stop::stopped;
        s.number = SIGTRAP;
        s.step = true;
        s.thread = tid;
        return s;
    }
    if (!handler && !done.ok) {
        // What the decoding cannot follow, the CPU steps, where it can.
        bases.clear();
        if (!run(tid, PTRACE_SINGLESTEP, signal)) return stop{};
        run_others(PTRACE_CONT);
        stop s = wait_stop(gdb);
        if (!gone(s)) stop_others();
        s.step = s.kind == stop::stopped && s.number == SIGTRAP && s.thread == tid;
        return s;
    }
    if (done.in_place && !signal) {
        // Done here: a jump to itself that the CPU would take (a
        // breakpoint where it goes would stand in its place). What gdb
        // sent meanwhile is read, for a watched continue over it is steps
        // of these alone.
        if (done.counts) {
            r.ecx = static_cast<long>(static_cast<uint32_t>(r.ecx) - 1);
            if (!set_registers(r)) return stop{};
        }
        pollfd p{gdb.fd, POLLIN, 0};
        if (gdb.fd >= 0 && !gdb.closed && poll(&p, 1, 0) > 0) interrupted(gdb);
        stop s;
        s.kind = stop::stopped;
        s.number = SIGTRAP;
        s.step = true;
        s.thread = tid;
        return s;
    }
    // A rep instruction steps a round at a time, as x86 does: one round
    // (ecx held at one), then the count that is left, and the instruction
    // again while rounds are left and its condition holds.
    uint32_t rounds = handler ? 0 : static_cast<uint32_t>(r.ecx);
    if (done.repeat && rounds > 1) {
        r.ecx = 1;
        set_registers(r);
    }
    // gdb's own breakpoint under the instruction comes out while it runs.
    auto own = breakpoints.find(eip);
    bool lifted = own != breakpoints.end();
    if (lifted) poke(pid, eip, own->second);
    std::set<uint32_t> next;
    if (done.ok && !done.system_call) next.insert(done.next.begin(), done.next.end());
    if (handler) next.insert(handler);
    for (uint32_t to : next) {
        if (to == eip || breakpoints.count(to)) continue; // gdb's stops it there too
        // the byte under it, as the instruction's read has it where it can
        uint8_t byte;
        if (to - eip < n)
            byte = code[to - eip];
        else if (pread64(mem, &byte, 1, static_cast<off64_t>(to)) != 1)
            continue; // it faults there
        if (poke(pid, to, int3)) planted[to] = byte;
    }
    // The others run meanwhile (but where gdb's breakpoint is out, which
    // they would pass): one that reaches a breakpoint of the step's waits
    // there until the step is done.
    stop s;
    if (run(tid, PTRACE_CONT, signal)) {
        if (!lifted) run_others(PTRACE_CONT);
        s = wait_stop(gdb);
        if (!gone(s)) stop_others();
    }
    if (pid >= 0) {
        for (auto [address, byte] : planted) poke(pid, address, byte);
        if (lifted) poke(pid, eip, int3);
    }
    std::map<uint32_t, uint8_t> were;
    were.swap(planted);
    // A round done: the count that is left, and the instruction again
    // while its condition holds.
    auto next_round = [&](user_regs_struct &regs) {
        if (!done.repeat || rounds <= 1) return;
        regs.ecx = rounds - 1;
        bool zf = regs.eflags & 0x40;
        if (done.repeat == 'r' || (done.repeat == 'e' && zf) || (done.repeat == 'n' && !zf)) regs.eip = eip;
    };
    if (s.kind == stop::stopped && s.number == SIGTRAP && s.thread == tid && registers(r)) {
        uint32_t at = static_cast<uint32_t>(r.eip - 1);
        if (were.count(at) || breakpoints.count(at)) {
            r.eip -= 1;
            s.step = were.count(at) > 0;
            s.breakpoint = !s.step;
            if (s.step) next_round(r);
            set_registers(r);
        }
    } else if (s.kind == stop::stopped && s.thread != tid && pid >= 0 && registers(r) &&
               were.count(static_cast<uint32_t>(r.eip))) {
        // Another thread stopped as this one's step ended (the stop of the
        // others took it back to the step's breakpoint): its round done.
        next_round(r);
        set_registers(r);
    } else if (done.repeat && rounds > 1 && pid >= 0 && registers(r) && static_cast<uint32_t>(r.eip) == eip) {
        // stopped before its round (a signal): the count as it was
        r.ecx = rounds;
        set_registers(r);
    }
    return s;
}
