// lab-begin: the lab's start, in one program where stty, date, tar and a
// shell's nice would be four (the learner waits for each before the first
// prompt): it applies the page's first line (the size and modes of the
// terminal on standard input, and the clock), unpacks the handout that the
// page wrote into HOME, and then starts the warm-up WARM at the lowest
// priority, without waiting for it.
//   lab-begin COLUMNS ROWS SECONDS HANDOUT HOME WARM
// HANDOUT is a tar archive as the page writes it: ustar headers of regular
// files only, with relative names. Anything else is refused before a file
// is written. Status 1 where a step failed (each says which on stderr).
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <limits>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include "ustar.h"

namespace {

// TEXT as a number from 1 to MAX, or 0 where it is not one.
long long number(const char *text, long long max)
{
    char *end = nullptr;
    errno = 0;
    long long value = std::strtoll(text, &end, 10);
    return errno == 0 && end != text && *end == '\0' && value >= 1 && value <= max ? value : 0;
}

struct entry {
    std::string name;
    mode_t mode;
    time_t mtime;
    size_t from, size; // the file's bytes in the archive
};

// The archive's files, or why it is not one that the page writes.
const char *files(const std::vector<unsigned char> &tar, std::vector<entry> &out)
{
    for (size_t at = 0;;) {
        if (at + ustar::block > tar.size()) return "it ends without its closing blocks";
        const unsigned char *header = tar.data() + at;
        bool zero = true;
        for (size_t i = 0; i < ustar::block && zero; i++) zero = header[i] == 0;
        if (zero) return nullptr;
        if (std::memcmp(header + ustar::magic, ustar::magic_version, 6) != 0 ||
            ustar::number(header + ustar::checksum, 8) != ustar::sum(header))
            return "a header that is not ustar's";
        if (header[ustar::type] != '0' && header[ustar::type] != '\0') return "an entry that is not a regular file";
        size_t length = strnlen(reinterpret_cast<const char *>(header + ustar::name), 100);
        std::string name(reinterpret_cast<const char *>(header), length);
        if (name.empty() || header[ustar::prefix] != '\0' || name.front() == '/' || name.back() == '/' ||
            ("/" + name + "/").find("/../") != std::string::npos ||
            ("/" + name + "/").find("/./") != std::string::npos || name.find("//") != std::string::npos)
            return "a name that is not a plain relative one";
        long long mode = ustar::number(header + ustar::mode, 8), size = ustar::number(header + ustar::size, 12),
                  mtime = ustar::number(header + ustar::mtime, 12);
        if (mode < 0 || mode > 07777 || size < 0 || mtime < 0) return "a header's number that is not one";
        if (static_cast<unsigned long long>(size) > tar.size() - at - ustar::block) return "a file cut short";
        out.push_back({name, static_cast<mode_t>(mode), static_cast<time_t>(mtime), at + ustar::block,
                       static_cast<size_t>(size)});
        at += ustar::block + (static_cast<size_t>(size) + ustar::block - 1) / ustar::block * ustar::block;
    }
}

bool put(int home, const entry &file, const unsigned char *bytes)
{
    // Its folders first, as tar makes them.
    for (size_t slash = file.name.find('/'); slash != std::string::npos; slash = file.name.find('/', slash + 1))
        if (mkdirat(home, file.name.substr(0, slash).c_str(), 0755) != 0 && errno != EEXIST) return false;
    if (unlinkat(home, file.name.c_str(), 0) != 0 && errno != ENOENT) return false;
    int fd = openat(home, file.name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    bool ok = true;
    for (size_t done = 0; ok && done < file.size;) {
        ssize_t n = write(fd, bytes + done, file.size - done);
        ok = n > 0;
        done += ok ? static_cast<size_t>(n) : 0;
    }
    const timespec times[2] = {{file.mtime, 0}, {file.mtime, 0}};
    ok = ok && fchmod(fd, file.mode) == 0 && futimens(fd, times) == 0;
    return close(fd) == 0 && ok;
}

// The handout at PATH into the folder HOME.
bool unpack(const char *path, const char *home)
{
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    struct stat st;
    if (fd < 0 || fstat(fd, &st) != 0) {
        std::fprintf(stderr, "lab-begin: %s: %s\n", path, std::strerror(errno));
        return false;
    }
    std::vector<unsigned char> tar(static_cast<size_t>(st.st_size));
    size_t done = 0;
    for (ssize_t n = 1; n > 0 && done < tar.size(); done += static_cast<size_t>(n))
        if ((n = read(fd, tar.data() + done, tar.size() - done)) < 0) n = 0;
    close(fd);
    if (done != tar.size()) {
        std::fprintf(stderr, "lab-begin: %s: cannot be read whole\n", path);
        return false;
    }
    std::vector<entry> list;
    if (const char *why = files(tar, list)) {
        std::fprintf(stderr, "lab-begin: %s is not the page's handout: %s\n", path, why);
        return false;
    }
    int dir = open(home, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) {
        std::fprintf(stderr, "lab-begin: %s: %s\n", home, std::strerror(errno));
        return false;
    }
    bool ok = true;
    for (const entry &file : list)
        if (!put(dir, file, tar.data() + file.from)) {
            std::fprintf(stderr, "lab-begin: %s/%s: %s\n", home, file.name.c_str(), std::strerror(errno));
            ok = false;
        }
    close(dir);
    return ok;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 7) {
        std::fprintf(stderr, "usage: lab-begin COLUMNS ROWS SECONDS HANDOUT HOME WARM\n");
        return 2;
    }
    long long columns = number(argv[1], 9999), rows = number(argv[2], 9999);
    long long seconds = number(argv[3], std::numeric_limits<time_t>::max());
    int status = 0;
    winsize size{};
    size.ws_col = static_cast<unsigned short>(columns ? columns : 80);
    size.ws_row = static_cast<unsigned short>(rows ? rows : 24);
    if (ioctl(0, TIOCSWINSZ, &size) != 0) {
        std::fprintf(stderr, "lab-begin: the terminal's size: %s\n", std::strerror(errno));
        status = 1;
    }
    // The console's modes as stty sane leaves them: the kernel's for a
    // serial line differ in these two.
    termios modes{};
    bool moded = tcgetattr(0, &modes) == 0;
    modes.c_iflag |= BRKINT | IMAXBEL;
    if (!moded || tcsetattr(0, TCSANOW, &modes) != 0) {
        std::fprintf(stderr, "lab-begin: the terminal's modes: %s\n", std::strerror(errno));
        status = 1;
    }
    timespec now{};
    now.tv_sec = static_cast<time_t>(seconds);
    if (seconds && clock_settime(CLOCK_REALTIME, &now) != 0) {
        std::fprintf(stderr, "lab-begin: the clock: %s\n", std::strerror(errno));
        status = 1;
    }
    if (!unpack(argv[4], argv[5])) status = 1;
    // The warm-up, quiet and last in line for the processor; init takes it
    // over when this program ends.
    pid_t child = fork();
    if (child == 0) {
        // A session of its own: no key at the terminal reaches it.
        int null = open("/dev/null", O_RDWR);
        if (null < 0 || dup2(null, 0) < 0 || dup2(null, 1) < 0 || dup2(null, 2) < 0 || setsid() < 0 ||
            setpriority(PRIO_PROCESS, 0, 19) != 0)
            _exit(127);
        if (null > 2) close(null);
        execl(argv[6], argv[6], static_cast<char *>(nullptr));
        _exit(127);
    }
    if (child < 0) {
        std::fprintf(stderr, "lab-begin: the warm-up: %s\n", std::strerror(errno));
        status = 1;
    }
    return status;
}
