// gdb-relay: gdb's "run" for the lab, whose emulated CPU does not trap after
// an instruction when the trap flag is set, so that ptrace's single steps,
// and with them gdb's stepi, next, finish and continue from a breakpoint,
// go wrong there. gdb connects to this relay with
//     target extended-remote | exec gdb-relay
// and speaks gdb's remote protocol on the relay's standard input and output.
// On "run" (vRun) the relay starts the program under qemu-i386's own x86
// emulation, whose debugger stub steps correctly, with the terminal of gdb
// as the program's, and from then on passes every packet between gdb and
// qemu. The relay answers for itself only while no program runs, and the
// packets that start and end one. packet.cpp reads and frames the
// protocol's packets; program.cpp finds the program that gdb means to run.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include "packet.h"
#include "program.h"

namespace {

// The relay's state: the program under qemu (its process and the socket
// of qemu's stub), what each side sent that is not yet read, and the last
// packet sent each way, for a '-'.
struct relay {
    const char *qemu = "/usr/bin/qemu-i386";
    pid_t child = -1;
    int stub = -1;
    std::string dir;      // holds the stub's socket
    std::string features; // what gdb said it supports, passed on to qemu
    bool acks = true;     // gdb still wants '+' for every packet; qemu always does
    reader from_gdb, from_stub;
    std::string to_gdb, to_stub;
    // The stub's answers to gdb's memory reads since the program stopped
    // (gdb reads the same program headers over and over at every stop, and
    // each read is a round trip through the emulated machine), and the read
    // whose answer is due.
    std::map<std::string, std::string> memory;
    std::string asked;
    bool interrupted = false; // a SIGQUIT of the relay's is on its way to qemu
};

[[noreturn]] void die(const char *what)
{
    std::fprintf(stderr, "gdb-relay: %s: %s\n", what, std::strerror(errno));
    std::exit(1);
}

void put(int fd, const std::string &bytes)
{
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) die("write");
        done += static_cast<size_t>(n);
    }
}

void reply(relay &r, const std::string &data)
{
    r.to_gdb = frame(data);
    put(1, r.to_gdb);
}

void send_stub(relay &r, const std::string &data)
{
    r.to_stub = frame(data);
    put(r.stub, r.to_stub);
}

// Reads more of FD into R. False at the end of the stream.
bool fill(int fd, reader &r)
{
    char chunk[4096];
    for (;;) {
        ssize_t n = read(fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        feed(r, std::string_view(chunk, static_cast<size_t>(n)));
        return true;
    }
}

// One event of the stub's that gdb should see, the stub's acks taken care
// of here; kind::none when there is nothing whole yet.
event from_stub(relay &r)
{
    for (;;) {
        event e = next(r.from_stub);
        switch (e.kind) {
        case kind::data:
            put(r.stub, "+");
            return e;
        case kind::bad:
            put(r.stub, "-");
            break;
        case kind::nak:
            put(r.stub, r.to_stub);
            break;
        case kind::none:
            return e;
        default:
            break;
        }
    }
}

void end_program(relay &r)
{
    r.interrupted = false;
    r.memory.clear();
    r.asked.clear();
    if (r.stub >= 0) close(r.stub);
    r.stub = -1;
    if (r.child > 0) {
        kill(r.child, SIGKILL);
        while (waitpid(r.child, nullptr, 0) < 0 && errno == EINTR) {
        }
    }
    r.child = -1;
}

// How qemu ended, when its stub went away without a word: the program's
// end as gdb's stop reply says it, by the signal that ended qemu (a SIGINT
// that the program did not catch ends qemu with it) or its status.
std::string gone(relay &r)
{
    r.memory.clear();
    r.asked.clear();
    if (r.stub >= 0) close(r.stub);
    r.stub = -1;
    int status = 0;
    bool ended = false;
    for (int tries = 0; r.child > 0 && tries < 100 && !ended; tries++) {
        pid_t got = waitpid(r.child, &status, WNOHANG);
        ended = got == r.child;
        if (!ended) {
            timespec pause{0, 10 * 1000 * 1000};
            nanosleep(&pause, nullptr);
        }
    }
    if (!ended) {
        end_program(r);
        return "X09";
    }
    r.child = -1;
    char answer[8];
    if (WIFSIGNALED(status))
        std::snprintf(answer, sizeof answer, "X%02x", WTERMSIG(status) & 0xff);
    else
        std::snprintf(answer, sizeof answer, "W%02x", WEXITSTATUS(status) & 0xff);
    return answer;
}

// Sends DATA to qemu's stub and returns its answer ("" if it went away).
std::string ask(relay &r, const std::string &data)
{
    send_stub(r, data);
    for (;;) {
        event e = from_stub(r);
        if (e.kind == kind::data) return e.data;
        if (!fill(r.stub, r.from_stub)) return "";
    }
}

// The terminal that gdb writes to, for the program: gdb's own standard
// input and output, as a program that gdb starts itself would have them.
// The same open files (pidfd_getfd), so that the program's output and
// gdb's share one offset in a file, as they would; a file opened again
// through /proc is the fallback. -1 if neither works.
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
    return open(path, flags);
}

// vRun;PROGRAM;ARG...: the program under qemu, stopped at its first
// instruction; the stub's stop reply, or an error.
std::string start(relay &r, const std::string &args, const char *program = nullptr)
{
    end_program(r);
    std::vector<std::string> argv;
    size_t at = 0;
    while (at <= args.size()) {
        size_t semi = args.find(';', at);
        if (semi == std::string::npos) semi = args.size();
        argv.push_back(unhex(std::string_view(args).substr(at, semi - at)));
        at = semi + 1;
    }
    if (program) {
        argv = {program};
    } else if (argv[0].empty()) {
        std::string found = loaded_program(getppid());
        if (found.empty()) found = named_program(getppid());
        if (found.empty()) return "E02";
        argv[0] = found;
    }
    if (r.dir.empty()) {
        char templ[] = "/tmp/gdb-relay.XXXXXX";
        if (!mkdtemp(templ)) return "E03";
        r.dir = templ;
    }
    std::string socket_path = r.dir + "/stub";
    unlink(socket_path.c_str());

    int in = parent_fd(0, O_RDONLY), out = parent_fd(1, O_WRONLY);
    if (in < 0) in = open("/dev/null", O_RDONLY);
    if (out < 0) out = open("/dev/null", O_WRONLY);
    r.child = fork();
    if (r.child < 0) return "E04";
    if (r.child == 0) {
        // Its own process group: ^C at the terminal reaches gdb alone,
        // which sends the relay an interrupt, as it would a native
        // program's debugger.
        setpgid(0, 0);
        dup2(in, 0);
        dup2(out, 1);
        signal(SIGINT, SIG_DFL);
        std::vector<char *> words;
        words.push_back(const_cast<char *>(r.qemu));
        words.push_back(const_cast<char *>("-g"));
        words.push_back(socket_path.data());
        for (auto &arg : argv) words.push_back(arg.data());
        words.push_back(nullptr);
        execv(r.qemu, words.data());
        std::fprintf(stderr, "gdb-relay: %s: %s\n", r.qemu, std::strerror(errno));
        _exit(127);
    }
    close(in);
    close(out);

    // qemu makes its socket, then waits for a debugger on it.
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", socket_path.c_str());
    for (int tries = 0; r.stub < 0; tries++) {
        int status;
        if (waitpid(r.child, &status, WNOHANG) == r.child) {
            r.child = -1;
            return "E05";
        }
        int fd = socket(AF_UNIX, SOCK_STREAM, 0);
        if (fd >= 0 && connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0) {
            r.stub = fd;
            break;
        }
        if (fd >= 0) close(fd);
        if (tries > 6000) { // a minute, for a slow emulated machine
            end_program(r);
            return "E06";
        }
        timespec pause{0, 10 * 1000 * 1000};
        nanosleep(&pause, nullptr);
    }
    unlink(socket_path.c_str());
    r.from_stub.buf.clear();
    if (ask(r, r.features).empty()) {
        end_program(r);
        return "E07";
    }
    return ask(r, "?");
}

// Whether the program maps ADDRESS (hex digits): a byte there reads.
bool mapped(relay &r, const std::string &address)
{
    std::string answer = ask(r, "m" + address + ",1");
    return !answer.empty() && answer[0] != 'E';
}

// What the relay says for itself while no program runs.
std::string idle(const std::string &data)
{
    if (data == "?") return "W00";
    if (data == "qfThreadInfo") return "l";
    if (data.rfind("qXfer:", 0) == 0) return "E01";
    if (data == "qSymbol::" || data[0] == 'H' || data == "!") return "OK";
    if (data == "vCont?") return "vCont;c;C;s;S";
    return "";
}

// Stop replies that end the program: W (exited) and X (killed by a signal).
bool ends(const std::string &data)
{
    return !data.empty() && (data[0] == 'W' || data[0] == 'X');
}

// One packet of gdb's.
void from_gdb(relay &r, const std::string &data)
{
    if (r.acks) put(1, "+");
    if (data.rfind("qSupported", 0) == 0) {
        r.features = data;
        reply(r, "PacketSize=1000;QStartNoAckMode+;qXfer:features:read+;qXfer:auxv:read+;"
                 "qXfer:siginfo:read+;vContSupported+;multiprocess+");
    } else if (data == "QStartNoAckMode") {
        reply(r, "OK");
        r.acks = false;
    } else if (data.rfind("vRun;", 0) == 0) {
        reply(r, start(r, data.substr(5)));
    } else if (data.rfind("vKill", 0) == 0 || data == "k") {
        end_program(r);
        if (data != "k") reply(r, "OK");
    } else if (data == "qOffsets") {
        // Answered by gdb itself from the auxiliary vector, once it has
        // the target's description: relocating from qemu's answer re-sets
        // breakpoints before gdb knows the registers.
        reply(r, "");
    } else if (r.stub >= 0 && (data.rfind("Z0,", 0) == 0 || data.rfind("Z1,", 0) == 0) &&
               !mapped(r, data.substr(3, data.find(',', 3) - 3))) {
        // qemu takes a breakpoint anywhere, and one where the program has
        // nothing is silently never hit; Linux refuses it, as this does.
        reply(r, "E01");
    } else if (r.stub >= 0 && r.memory.count(data)) {
        reply(r, r.memory[data]);
    } else if (r.stub >= 0) {
        if (data[0] == 'm')
            r.asked = data;
        else if (!keeps_memory(data))
            r.memory.clear();
        send_stub(r, data);
        if (data[0] == 'D') { // detached: the program runs on alone
            close(r.stub);
            r.stub = -1;
            r.child = -1;
        }
    } else {
        reply(r, idle(data));
    }
}

// gdb-relay --save-features DIR: qemu's target description, read from its
// stub with this program itself (named by its full path) under qemu, into
// DIR.
int save_features(relay &r, const char *self, const char *into)
{
    r.features = "qSupported:multiprocess+;xmlRegisters=i386";
    std::string stop = start(r, std::string(), self);
    if (stop.empty() || stop[0] == 'E') {
        std::fprintf(stderr, "gdb-relay: qemu's stub did not start (%s)\n", stop.c_str());
        return 1;
    }
    std::vector<std::string> annexes{"target.xml"};
    for (size_t i = 0; i < annexes.size(); i++) {
        std::string text;
        for (;;) {
            char request[256];
            std::snprintf(request, sizeof request, "qXfer:features:read:%s:%zx,fff", annexes[i].c_str(), text.size());
            std::string answer = ask(r, request);
            if (answer.empty() || (answer[0] != 'm' && answer[0] != 'l')) {
                std::fprintf(stderr, "gdb-relay: no %s from qemu's stub\n", annexes[i].c_str());
                end_program(r);
                return 1;
            }
            text += answer.substr(1);
            if (answer[0] == 'l') break;
        }
        for (size_t at = 0; (at = text.find("href=\"", at)) != std::string::npos;) {
            at += 6;
            annexes.push_back(text.substr(at, text.find('"', at) - at));
        }
        std::string path = std::string(into) + "/" + annexes[i];
        FILE *f = std::fopen(path.c_str(), "wb");
        if (!f || std::fwrite(text.data(), 1, text.size(), f) != text.size() || std::fclose(f) != 0) die(path.c_str());
    }
    end_program(r);
    if (!r.dir.empty()) rmdir(r.dir.c_str());
    return 0;
}

int usage()
{
    std::fprintf(stderr, "usage: gdb-relay [--qemu QEMU] (for gdb: target extended-remote | exec gdb-relay)\n"
                         "       gdb-relay [--qemu QEMU] --save-features DIR\n");
    return 2;
}

} // namespace

int main(int argc, char **argv)
{
    relay r;
    int at = 1;
    if (at + 1 < argc && std::strcmp(argv[at], "--qemu") == 0) {
        r.qemu = argv[at + 1];
        at += 2;
    }
    if (argc == at + 2 && std::strcmp(argv[at], "--save-features") == 0) return save_features(r, argv[0], argv[at + 1]);
    if (argc != at) return usage();
    // gdb reads the relay's standard error (a pipe) for messages, with a
    // read that fails on every packet it sends or receives while the pipe
    // is open. gdb's own standard error in its place ends that pipe, and
    // the relay's messages, and qemu's and the program's, go to gdb's
    // terminal, as a native program's do.
    if (int err = parent_fd(2, O_WRONLY); err >= 0 && err != 2) {
        dup2(err, 2);
        close(err);
    }
    signal(SIGINT, SIG_IGN); // gdb turns the terminal's ^C into a packet
    signal(SIGPIPE, SIG_IGN);
    for (;;) {
        pollfd fds[2] = {{0, POLLIN, 0}, {r.stub, POLLIN, 0}};
        if (poll(fds, r.stub >= 0 ? 2 : 1, -1) < 0) {
            if (errno == EINTR) continue;
            die("poll");
        }
        if (r.stub >= 0 && (fds[1].revents & (POLLIN | POLLHUP | POLLERR))) {
            if (!fill(r.stub, r.from_stub)) {
                reply(r, gone(r)); // qemu went away with the program
            } else {
                for (event e; (e = from_stub(r)).kind == kind::data;) {
                    if (r.interrupted && (e.data.rfind("T03", 0) == 0 || e.data.rfind("S03", 0) == 0)) {
                        e.data.replace(1, 2, "02");
                        r.interrupted = false;
                    }
                    reply(r, e.data);
                    if (!r.asked.empty() && e.data[0] != 'E') r.memory[r.asked] = e.data;
                    r.asked.clear();
                    if (ends(e.data)) {
                        end_program(r);
                        break;
                    }
                }
            }
        }
        if (!(fds[0].revents & (POLLIN | POLLHUP | POLLERR))) continue;
        if (!fill(0, r.from_gdb)) break; // gdb is gone
        for (event e; (e = next(r.from_gdb)).kind != kind::none;) {
            switch (e.kind) {
            case kind::data:
                from_gdb(r, e.data);
                break;
            case kind::bad:
                if (r.acks) put(1, "-"); // gdb sends it again
                break;
            case kind::nak:
                put(1, r.to_gdb);
                break;
            case kind::interrupt:
                // qemu's stub reads nothing while the program runs, and
                // qemu catches no SIGINT that the program does not catch
                // (the machine ends qemu with it). It catches SIGQUIT,
                // as every signal that dumps core, and tells gdb; the
                // relay reports that stop as the SIGINT of a terminal's ^C.
                if (r.child > 0) {
                    kill(r.child, SIGQUIT);
                    r.interrupted = true;
                }
                break;
            default:
                break;
            }
        }
    }
    end_program(r);
    if (!r.dir.empty()) rmdir(r.dir.c_str());
    return 0;
}
