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
// packets that start and end one.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <dirent.h>
#include <elf.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

namespace {

const char *qemu = "/usr/bin/qemu-i386";

// The program under qemu: its process, and the socket of qemu's stub.
pid_t child = -1;
int stub = -1;
std::string dir;            // holds the stub's socket
std::string features;       // what gdb said it supports, passed on to qemu
bool acks = true;           // gdb still wants '+' for every packet; qemu
                            // always does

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
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            die("write");
        done += static_cast<size_t>(n);
    }
}

std::string framed(const std::string &data)
{
    unsigned sum = 0;
    for (unsigned char c : data)
        sum += c;
    char tail[4];
    std::snprintf(tail, sizeof tail, "#%02x", sum & 0xff);
    return "$" + data + tail;
}

void reply(const std::string &data)
{
    put(1, framed(data));
}

// Reads one packet's data from FD, whose bytes so far are in BUF; skips
// acks. Returns false at the end of the stream. A lone ^C comes back as
// "\x03".
bool packet(int fd, std::string &buf, std::string &data, bool wait)
{
    for (;;) {
        size_t start = buf.find_first_not_of("+-");
        if (start != std::string::npos && buf[start] == '\x03') {
            buf.erase(0, start + 1);
            data = "\x03";
            return true;
        }
        if (start != std::string::npos && buf[start] == '$') {
            size_t hash = buf.find('#', start);
            if (hash != std::string::npos && hash + 2 < buf.size()) {
                data = buf.substr(start + 1, hash - start - 1);
                buf.erase(0, hash + 3);
                return true;
            }
        } else if (start != std::string::npos) {
            buf.erase(0, start + 1); // noise between packets
            continue;
        } else {
            buf.clear();
        }
        if (!wait)
            return false;
        char chunk[4096];
        ssize_t n = read(fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        buf.append(chunk, static_cast<size_t>(n));
    }
}

std::string unhex(const std::string &hex)
{
    std::string out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        out += static_cast<char>(std::strtol(hex.substr(i, 2).c_str(), nullptr, 16));
    return out;
}

void end_program()
{
    if (stub >= 0)
        close(stub);
    stub = -1;
    if (child > 0) {
        kill(child, SIGKILL);
        while (waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
        }
    }
    child = -1;
}

// Sends DATA to qemu's stub and returns its answer.
std::string ask(std::string &buf, const std::string &data)
{
    put(stub, framed(data));
    std::string answer;
    if (!packet(stub, buf, answer, true))
        return "";
    put(stub, "+");
    return answer;
}

// The terminal that gdb writes to, for the program: gdb's own standard
// input and output, as a program that gdb starts itself would have them.
// The same open files (pidfd_getfd), so that the program's output and
// gdb's share one offset in a file, as they would; a file opened again
// through /proc is the fallback.
int parent_fd(int which, int flags)
{
    int pidfd = static_cast<int>(syscall(SYS_pidfd_open, getppid(), 0));
    if (pidfd >= 0) {
        int fd = static_cast<int>(syscall(SYS_pidfd_getfd, pidfd, which, 0));
        close(pidfd);
        if (fd >= 0)
            return fd;
    }
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d/fd/%d", static_cast<int>(getppid()), which);
    int fd = open(path, flags);
    return fd >= 0 ? fd : open("/dev/null", flags);
}

// The program that gdb has loaded, for a "run" that names none (gdb names
// it only after "set remote exec-file"): of the files that gdb holds open
// (gdb 16 keeps its program open), the first that is a dynamically linked
// x86 program and not a library.
std::string loaded_program()
{
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d/fd", static_cast<int>(getppid()));
    DIR *fds = opendir(path);
    if (!fds)
        return "";
    std::string found;
    int lowest = -1;
    while (dirent *entry = readdir(fds)) {
        int number = std::atoi(entry->d_name);
        if (entry->d_name[0] == '.' || (lowest >= 0 && number > lowest))
            continue;
        char link[320], target[4096];
        std::snprintf(link, sizeof link, "%s/%s", path, entry->d_name);
        ssize_t n = readlink(link, target, sizeof target - 1);
        if (n <= 0 || target[0] != '/')
            continue;
        target[n] = '\0';
        const char *base = std::strrchr(target, '/') + 1;
        if (std::strstr(base, ".so"))
            continue;
        // Only regular files: a read of gdb's terminal would wait for a key.
        struct stat st;
        if (stat(link, &st) != 0 || !S_ISREG(st.st_mode))
            continue;
        int fd = open(link, O_RDONLY | O_NONBLOCK);
        if (fd < 0)
            continue;
        Elf32_Ehdr header;
        bool program = read(fd, &header, sizeof header) == sizeof header &&
                       std::memcmp(header.e_ident, ELFMAG, SELFMAG) == 0 &&
                       header.e_ident[EI_CLASS] == ELFCLASS32 && header.e_machine == EM_386;
        for (int i = 0; program && i < header.e_phnum; i++) {
            Elf32_Phdr segment;
            if (pread(fd, &segment, sizeof segment, header.e_phoff + i * sizeof segment) != sizeof segment)
                break;
            if (segment.p_type == PT_INTERP) {
                found = target;
                lowest = number;
            }
        }
        close(fd);
    }
    closedir(fds);
    return found;
}

// Else the program that gdb was started with: the first word of its
// command line that is neither an option nor an option's value, or the one
// after --args, from gdb's own directory (or the one -cd names).
std::string named_program()
{
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d/cmdline", static_cast<int>(getppid()));
    FILE *f = std::fopen(path, "rb");
    if (!f)
        return "";
    std::vector<std::string> words(1);
    for (int c; (c = std::fgetc(f)) != EOF;) {
        if (c == '\0')
            words.emplace_back();
        else
            words.back() += static_cast<char>(c);
    }
    std::fclose(f);
    static const char *const with_value[] = {
        "ex", "iex", "x", "ix", "eval-command", "init-eval-command", "command", "init-command", "cd", "d",
        "directory", "s", "symbols", "e", "exec", "se", "c", "core", "p", "pid", "b", "l", "tty", "t", "D",
        "data-directory", "i", "interpreter"};
    std::string program, cd;
    for (size_t i = 1; i < words.size() && program.empty(); i++) {
        const std::string &word = words[i];
        if (word.empty())
            continue;
        if (word[0] != '-') {
            program = word;
            break;
        }
        std::string name = word.substr(word[1] == '-' ? 2 : 1);
        if (name == "args") {
            for (i++; i < words.size() && program.empty(); i++)
                if (!words[i].empty())
                    program = words[i];
            break;
        }
        if (name.find('=') != std::string::npos) {
            if (name.rfind("cd=", 0) == 0)
                cd = name.substr(3);
            continue;
        }
        for (const char *option : with_value) {
            if (name == option) {
                if (name == "cd" && i + 1 < words.size())
                    cd = words[i + 1];
                i++;
                break;
            }
        }
    }
    if (program.empty() || program[0] == '/')
        return program;
    std::snprintf(path, sizeof path, "/proc/%d/cwd", static_cast<int>(getppid()));
    char where[4096];
    ssize_t n = readlink(path, where, sizeof where - 1);
    if (n <= 0)
        return program;
    where[n] = '\0';
    std::string base = cd.empty() ? where : (cd[0] == '/' ? cd : std::string(where) + "/" + cd);
    return base + "/" + program;
}

// vRun;PROGRAM;ARG...: the program under qemu, stopped at its first
// instruction; the stub's stop reply, or an error.
std::string start(const std::string &args, std::string &buf, const char *program = nullptr)
{
    end_program();
    std::vector<std::string> argv;
    size_t at = 0;
    while (at <= args.size()) {
        size_t semi = args.find(';', at);
        if (semi == std::string::npos)
            semi = args.size();
        argv.push_back(unhex(args.substr(at, semi - at)));
        at = semi + 1;
    }
    if (program) {
        argv = {program};
    } else if (argv.empty() || argv[0].empty()) {
        std::string program = loaded_program();
        if (program.empty())
            program = named_program();
        if (program.empty())
            return "E02";
        if (argv.empty())
            argv.push_back(program);
        else
            argv[0] = program;
    }
    if (dir.empty()) {
        char templ[] = "/tmp/gdb-relay.XXXXXX";
        if (!mkdtemp(templ))
            return "E03";
        dir = templ;
    }
    std::string socket_path = dir + "/stub";
    unlink(socket_path.c_str());

    int in = parent_fd(0, O_RDONLY), out = parent_fd(1, O_WRONLY);
    child = fork();
    if (child < 0)
        return "E04";
    if (child == 0) {
        // Its own process group: ^C at the terminal reaches gdb, which
        // stops the program through the stub, as it would a native one.
        setpgid(0, 0);
        dup2(in, 0);
        dup2(out, 1);
        signal(SIGINT, SIG_DFL);
        std::vector<char *> args_c;
        args_c.push_back(const_cast<char *>(qemu));
        args_c.push_back(const_cast<char *>("-g"));
        args_c.push_back(const_cast<char *>(socket_path.c_str()));
        for (auto &arg : argv)
            args_c.push_back(arg.data());
        args_c.push_back(nullptr);
        execv(qemu, args_c.data());
        std::fprintf(stderr, "gdb-relay: %s: %s\n", qemu, std::strerror(errno));
        _exit(127);
    }
    close(in);
    close(out);

    // qemu makes its socket, then waits for a debugger on it.
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", socket_path.c_str());
    for (int tries = 0; stub < 0; tries++) {
        int status;
        if (waitpid(child, &status, WNOHANG) == child) {
            child = -1;
            return "E05";
        }
        int fd = socket(AF_UNIX, SOCK_STREAM, 0);
        if (fd >= 0 && connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0) {
            stub = fd;
            break;
        }
        if (fd >= 0)
            close(fd);
        if (tries > 6000) { // a minute, for a slow emulated machine
            end_program();
            return "E06";
        }
        timespec pause{0, 10 * 1000 * 1000};
        nanosleep(&pause, nullptr);
    }
    unlink(socket_path.c_str());
    buf.clear();
    if (ask(buf, features).empty()) {
        end_program();
        return "E07";
    }
    return ask(buf, "?");
}

// What the relay says for itself while no program runs.
std::string idle(const std::string &data)
{
    if (data == "?")
        return "W00";
    if (data == "qfThreadInfo")
        return "l";
    if (data.rfind("qXfer:", 0) == 0)
        return "E01";
    if (data == "qSymbol::" || data[0] == 'H' || data == "!")
        return "OK";
    if (data == "vCont?")
        return "vCont;c;C;s;S";
    return "";
}

// Stop replies that end the program: W (exited) and X (killed by a signal).
bool ends(const std::string &data)
{
    return !data.empty() && (data[0] == 'W' || data[0] == 'X');
}

} // namespace

// gdb-relay --save-features DIR: qemu's target description, read from its
// stub with this program itself (named by its full path) under qemu, into
// DIR.
int save_features(const char *self, const char *into)
{
    std::string buf;
    features = "qSupported:multiprocess+;xmlRegisters=i386";
    std::string stop = start(std::string(), buf, self);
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
            std::string answer = ask(buf, request);
            if (answer.empty() || (answer[0] != 'm' && answer[0] != 'l')) {
                std::fprintf(stderr, "gdb-relay: no %s from qemu's stub\n", annexes[i].c_str());
                end_program();
                return 1;
            }
            text += answer.substr(1);
            if (answer[0] == 'l')
                break;
        }
        for (size_t at = 0; (at = text.find("href=\"", at)) != std::string::npos;) {
            at += 6;
            annexes.push_back(text.substr(at, text.find('"', at) - at));
        }
        std::string path = std::string(into) + "/" + annexes[i];
        FILE *f = std::fopen(path.c_str(), "wb");
        if (!f || std::fwrite(text.data(), 1, text.size(), f) != text.size() || std::fclose(f) != 0)
            die(path.c_str());
    }
    end_program();
    if (!dir.empty())
        rmdir(dir.c_str());
    return 0;
}

int main(int argc, char **argv)
{
    if (argc == 3 && std::strcmp(argv[1], "--save-features") == 0)
        return save_features(argv[0], argv[2]);
    if (argc != 1) {
        std::fprintf(stderr, "usage: gdb-relay (for gdb: target extended-remote | exec gdb-relay)\n"
                             "       gdb-relay --save-features DIR\n");
        return 2;
    }
    signal(SIGINT, SIG_IGN); // gdb turns the terminal's ^C into a packet
    signal(SIGPIPE, SIG_IGN);
    std::string from_gdb, from_stub, data;
    for (;;) {
        pollfd fds[2] = {{0, POLLIN, 0}, {stub, POLLIN, 0}};
        if (poll(fds, stub >= 0 ? 2 : 1, -1) < 0) {
            if (errno == EINTR)
                continue;
            die("poll");
        }
        if (stub >= 0 && (fds[1].revents & (POLLIN | POLLHUP | POLLERR))) {
            char chunk[4096];
            ssize_t n = read(stub, chunk, sizeof chunk);
            if (n <= 0) {
                end_program();
                reply("X09"); // qemu went away: as if killed
            } else {
                from_stub.append(chunk, static_cast<size_t>(n));
                while (packet(stub, from_stub, data, false)) {
                    put(stub, "+");
                    reply(data);
                    if (ends(data)) {
                        end_program();
                        break;
                    }
                }
            }
        }
        if (!(fds[0].revents & (POLLIN | POLLHUP | POLLERR)))
            continue;
        char chunk[4096];
        ssize_t n = read(0, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break; // gdb is gone
        from_gdb.append(chunk, static_cast<size_t>(n));
        while (packet(0, from_gdb, data, false)) {
            if (data == "\x03") {
                if (stub >= 0)
                    put(stub, "\x03");
                continue;
            }
            if (acks)
                put(1, "+");
            if (data.rfind("qSupported", 0) == 0) {
                features = data;
                reply("PacketSize=1000;QStartNoAckMode+;qXfer:features:read+;qXfer:auxv:read+;"
                      "qXfer:siginfo:read+;vContSupported+;multiprocess+");
            } else if (data == "QStartNoAckMode") {
                reply("OK");
                acks = false;
            } else if (data.rfind("vRun;", 0) == 0) {
                from_stub.clear();
                reply(start(data.substr(5), from_stub));
            } else if (data.rfind("vKill", 0) == 0 || data == "k") {
                end_program();
                if (data != "k")
                    reply("OK");
            } else if (data == "qOffsets") {
                // Answered by gdb itself from the auxiliary vector, once it
                // has the target's description: relocating from qemu's
                // answer re-sets breakpoints before gdb knows the registers.
                reply("");
            } else if (stub >= 0) {
                put(stub, framed(data));
                if (data[0] == 'D') { // detached: the program runs on alone
                    close(stub);
                    stub = -1;
                    child = -1;
                }
            } else {
                reply(idle(data));
            }
        }
    }
    end_program();
    if (!dir.empty())
        rmdir(dir.c_str());
    return 0;
}
