// gdb-stub: gdb's remote target for the lab, in the manner of gdbserver,
// whose emulated CPU never raises the single-step trap. gdb connects with
//     target extended-remote | exec gdb-stub
// and speaks gdb's remote protocol on the stub's standard input and output.
// The stub runs the program that gdb names (vRun) or attaches to one
// (vAttach) under ptrace, natively, and does in software what the CPU does
// not: a single step (a breakpoint planted where the instruction can go
// next, decode.cpp) and watchpoints of every kind (each instruction's
// memory operands held against them, as x86's debug registers would).
// packet.cpp frames the protocol's packets; protocol.cpp answers them
// (agent.cpp runs the conditions of gdb's breakpoints);
// native.cpp and target.cpp drive the program; program.cpp finds the
// program that gdb means to run.
//     gdb-stub --quit-relay GDB
// passes the terminal's Ctrl-\ on to the stubs of gdb's process GDB (see
// quit_relay).
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <dirent.h>
#include <poll.h>
#include <sys/signalfd.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "native.h"
#include "packet.h"
#include "protocol.h"

namespace {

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

// Reads what gdb sent into IN; false at its end.
bool fill(int fd, reader &in)
{
    char buf[4096];
    for (;;) {
        ssize_t n = read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        feed(in, std::string_view(buf, static_cast<size_t>(n)));
        return true;
    }
}

// The stubs that gdb's process GDB runs: its children named gdb-stub.
std::vector<pid_t> stubs_of(pid_t gdb)
{
    std::vector<pid_t> found;
    DIR *proc = opendir("/proc");
    if (!proc) return found;
    while (dirent *e = readdir(proc)) {
        pid_t pid = static_cast<pid_t>(std::atoi(e->d_name));
        if (pid <= 0) continue;
        FILE *f = std::fopen(("/proc/" + std::to_string(pid) + "/stat").c_str(), "r");
        if (!f) continue;
        char line[512];
        size_t n = std::fread(line, 1, sizeof line - 1, f);
        std::fclose(f);
        line[n] = '\0';
        // PID (COMM) STATE PPID: the name may hold spaces and parentheses
        char *open = std::strchr(line, '('), *close = std::strrchr(line, ')');
        if (!open || !close || close < open) continue;
        std::string comm(open + 1, close);
        int parent = 0;
        if (std::sscanf(close + 1, " %*c %d", &parent) == 1 && parent == gdb && comm == "gdb-stub")
            found.push_back(pid);
    }
    closedir(proc);
    return found;
}

// gdb on Linux gives the terminal to the program while it runs, so that
// the terminal's Ctrl-\ sends the program SIGQUIT. A remote target's
// program never has gdb's terminal (the stub runs in a session of its
// own), and gdb, in the terminal's foreground, ignores SIGQUIT: this
// relay, started by the lab's gdbinit in gdb's process group, gets it with
// gdb and passes it on to gdb's stubs, which give it to the program if it
// runs. It ends with gdb.
int quit_relay(pid_t gdb)
{
    // An asynchronous command of a shell starts with SIGINT and SIGQUIT
    // ignored: SIGQUIT is wanted, ^C (gdb's) is not.
    std::signal(SIGINT, SIG_IGN);
    std::signal(SIGQUIT, SIG_DFL);
    sigset_t quit;
    sigemptyset(&quit);
    sigaddset(&quit, SIGQUIT);
    sigprocmask(SIG_BLOCK, &quit, nullptr);
    int quits = signalfd(-1, &quit, SFD_CLOEXEC);
    int gone = static_cast<int>(syscall(SYS_pidfd_open, gdb, 0));
    if (quits < 0) return 1;
    for (;;) {
        pollfd p[2] = {{quits, POLLIN, 0}, {gone, POLLIN, 0}};
        int n = poll(p, gone >= 0 ? 2 : 1, gone >= 0 ? -1 : 1000);
        if (n < 0 && errno != EINTR) return 1;
        if ((gone >= 0 && p[1].revents) || ::kill(gdb, 0) != 0) return 0;
        if (p[0].revents & POLLIN) {
            signalfd_siginfo info;
            if (read(quits, &info, sizeof info) != sizeof info) continue;
            for (pid_t stub : stubs_of(gdb)) ::kill(stub, SIGQUIT);
        }
    }
}

} // namespace

int main(int argc, char **argv)
{
    if (argc == 3 && std::strcmp(argv[1], "--quit-relay") == 0) return quit_relay(std::atoi(argv[2]));
    // The terminal's Ctrl-\, which the relay passes on, waits for the
    // program (target.cpp).
    sigset_t quit;
    sigemptyset(&quit);
    sigaddset(&quit, SIGQUIT);
    sigprocmask(SIG_BLOCK, &quit, nullptr);
    // gdb turns the terminal's ^C into a packet (and starts the stub in a
    // session of its own, away from the terminal's signals).
    std::signal(SIGINT, SIG_IGN);
    std::signal(SIGPIPE, SIG_IGN);
    std::signal(SIGTTOU, SIG_IGN);
    gdb_link gdb;
    gdb.fd = 0;
    native program(gdb);
    session s(program);
    reader in;
    std::string last; // the last packet sent, for a '-'
    while (!gdb.closed) {
        // what came while the program ran, after what came before
        feed(in, gdb.pending);
        gdb.pending.clear();
        event e = next(in);
        if (e.kind == kind::none) {
            if (!fill(gdb.fd, in)) break;
            continue;
        }
        if (e.kind == kind::nak) {
            if (!last.empty()) put(last);
            continue;
        }
        if (e.kind == kind::bad) {
            if (s.acks) put("-");
            continue;
        }
        if (e.kind == kind::interrupt) {
            interrupt(s);
            continue;
        }
        if (e.kind != kind::data) continue; // acks
        if (s.acks) put("+");
        bool none;
        std::string out = answer(s, e.data, none);
        if (gdb.closed) break;
        if (!none) {
            last = frame(out);
            put(last);
        }
    }
    // gdb went away: a program that it started goes with it, one it
    // attached to runs on (and so does each fork's child held of either).
    while (program.process() >= 0) {
        if (program.attached())
            program.detach();
        else
            program.kill();
    }
    return 0;
}
