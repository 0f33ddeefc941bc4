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
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <string>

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

} // namespace

int main()
{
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
