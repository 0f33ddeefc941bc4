// lab-keep: the learner's work, packed at a prompt for the page to keep:
// the home folder as a tar archive, as
//     tar -C HOME -X LEAVE_OUT -cf ARCHIVE .
// would pack it (members ./NAME, folders ./NAME/), in one small program
// where GNU tar, with the libraries it loads, is most of a prompt's wait.
//   lab-keep HOME LEAVE_OUT ARCHIVE [HANDOUT [SINCE SIGNAL]]   (HANDOUT '': none)
// LEAVE_OUT lists the members to leave out, one ./NAME a line: the
// handout's own files, which come again from the handout at each start.
// With HANDOUT, the page's archive of those files, a listed member is left
// out only while it is as the handout has it (a file of the same size, and
// the same time or else the same bytes): one that the learner changed (a
// patched program, an edited guide) is packed, for the start to keep
// aside before the handout's own comes back.
// With SINCE, the page's word (SECONDS.FRACTION) of the last keeping
// that it has, only what changed since that keeping's start goes whole: a
// regular file whose time and change time are both before it is a header
// alone, typed U and of size 0 (unchanged: the page has its bytes), so
// that a prompt costs the same with a large file in the home. Every member
// is named, so that the page knows what is gone. A SINCE that is missing or
// says no time sends every file whole. Once ARCHIVE is whole, SIGNAL gets
// the time this packing began, for the page to give back as SINCE once it
// has kept it: so a file is called unchanged only against a keeping that
// the page holds, whichever keepings it missed or took late. The archive
// is POSIX ustar, which GNU tar reads back (a U member as a file of its own
// type, empty), with GNU tar's own members for a name or a link past
// ustar's fields; a file of several names goes once, the others as links
// to it; a pipe or a device as itself; a socket not at all, as GNU tar
// leaves it. Status 0: ARCHIVE holds the work; 3: the home holds what
// this archive would not hold exactly (an owner other than the packer, a
// file of 8 GiB, a time before 1970 or past 2242), said on stderr, and
// GNU tar is to make ARCHIVE, leaving out what lab-keep lists on stdout:
// the handout's files as it has them; 1: an error, said on stderr.
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <time.h>
#include <unistd.h>

#include "ustar.h"

namespace {

enum { written = 0, failed = 1, unfit = 3 };

// A file of the handout: where its bytes stand in the handout's archive.
struct original {
    long long size, mtime;
    off_t at;
};

struct packer {
    int out = -1;
    std::set<std::string> leave_out;
    int handout = -1; // the handout's archive, or -1 where none was given
    std::map<std::string, original> originals;
    // A file of several names: the first of them packed.
    std::map<std::pair<dev_t, ino_t>, std::string> linked;
    std::vector<char> buffer; // written out at 64 KB
    int status = written;
    bool since_set = false; // whether files before SINCE go as headers alone
    timespec since{};
};

// The time that the file SINCE says (SECONDS or SECONDS.FRACTION), into
// AT; false where it is missing or says none.
bool read_since(const char *since, timespec &at)
{
    int fd = open(since, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    char text[64] = {};
    ssize_t n = read(fd, text, sizeof text - 1);
    close(fd);
    if (n <= 0) return false;
    char *end = nullptr;
    errno = 0;
    long long seconds = std::strtoll(text, &end, 10);
    if (errno || end == text || seconds <= 0) return false;
    long nanoseconds = 0;
    if (*end == '.') {
        long scale = 100000000;
        for (end++; *end >= '0' && *end <= '9'; end++, scale /= 10)
            if (scale) nanoseconds += (*end - '0') * scale;
    }
    if (*end != '\0' && *end != '\n') return false;
    at = {static_cast<time_t>(seconds), nanoseconds};
    return true;
}

bool before(const timespec &a, const timespec &b)
{
    return a.tv_sec < b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec < b.tv_nsec);
}

bool flush(packer &p)
{
    size_t done = 0;
    while (done < p.buffer.size()) {
        ssize_t n = write(p.out, p.buffer.data() + done, p.buffer.size() - done);
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    p.buffer.clear();
    return true;
}

bool emit(packer &p, const char *bytes, size_t length)
{
    p.buffer.insert(p.buffer.end(), bytes, bytes + length);
    return p.buffer.size() < (64 << 10) || flush(p);
}

// VALUE in WIDTH - 1 octal digits and a NUL, or false where it does not fit.
bool octal(unsigned char *field, size_t width, unsigned long long value)
{
    for (size_t i = width - 1; i-- > 0; value >>= 3) field[i] = static_cast<unsigned char>('0' + (value & 7));
    field[width - 1] = '\0';
    return value == 0;
}

void fail(packer &p, const std::string &name, const char *what)
{
    std::fprintf(stderr, "lab-keep: %s: %s\n", name.c_str(), what);
    p.status = failed;
}

void refuse(packer &p, const std::string &name, const std::string &why)
{
    std::fprintf(stderr, "lab-keep: %s: %s\n", name.c_str(), why.c_str());
    p.status = unfit;
}

// A name or a link too long for its field goes before the member's header
// as a member of its own, as GNU tar writes it: typed L (a name) or K (a
// link), named ././@LongLink, its bytes the whole text and a NUL.
bool emit_long(packer &p, char type, const std::string &text)
{
    unsigned char block[ustar::block] = {};
    std::memcpy(block + ustar::name, "././@LongLink", 13);
    octal(block + ustar::mode, 8, 0644);
    octal(block + ustar::uid, 8, 0);
    octal(block + ustar::gid, 8, 0);
    octal(block + ustar::size, 12, text.size() + 1);
    octal(block + ustar::mtime, 12, 0);
    block[ustar::type] = static_cast<unsigned char>(type);
    std::memcpy(block + ustar::magic, "ustar  ", 8); // GNU tar's, whose extension this is
    std::memcpy(block + ustar::uname, "root", 4);
    std::memcpy(block + ustar::gname, "root", 4);
    octal(block + ustar::checksum, 7, ustar::sum(block));
    block[ustar::checksum + 7] = ' ';
    static const char zeros[ustar::block] = {};
    size_t pad = ustar::block - text.size() % ustar::block; // the NUL included
    return emit(p, reinterpret_cast<const char *>(block), sizeof block) && emit(p, text.data(), text.size()) &&
           emit(p, zeros, pad);
}

// The header of member NAME, of TYPE (and LINK, for a link of either
// kind), with those of its long name or link before it where it has one;
// false where the archive cannot hold it (said, the status unfit) or its
// writing failed.
bool put_header(packer &p, const std::string &name, const struct stat &st, char type, const std::string &link)
{
    unsigned char block[ustar::block] = {};
    // A file's size fits (it is under 8 GiB, checked before).
    octal(block + ustar::size, 12, type == '0' ? static_cast<unsigned long long>(st.st_size) : 0);
    // A time before 1970 is negative: as unsigned, it fits no field.
    if (!octal(block + ustar::mtime, 12, static_cast<unsigned long long>(st.st_mtime))) {
        refuse(p, name, "a time before 1970 or past 2242, which a ustar header does not hold");
        return false;
    }
    // Owners are the packer's (checked before): these fit.
    octal(block + ustar::mode, 8, st.st_mode & 07777);
    octal(block + ustar::uid, 8, st.st_uid);
    octal(block + ustar::gid, 8, st.st_gid);
    // A long name goes in two fields, the prefix (up to a slash) and the
    // rest, or else whole before the header, its first 100 bytes in it.
    size_t split = 0;
    bool long_name = false;
    if (name.size() > 100) {
        split = name.find('/', name.size() - 101);
        long_name = split == std::string::npos || split == 0 || split > 155;
        if (long_name) split = 0;
    }
    std::memcpy(block + ustar::prefix, name.data(), split);
    std::string rest = long_name ? name.substr(0, 100) : split ? name.substr(split + 1) : name;
    std::memcpy(block + ustar::name, rest.data(), rest.size());
    block[ustar::type] = static_cast<unsigned char>(type);
    std::memcpy(block + ustar::link, link.data(), link.size() > 100 ? 100 : link.size());
    std::memcpy(block + ustar::magic, ustar::magic_version, sizeof ustar::magic_version);
    // The lab's learner is root, which GNU tar names; any other owner by
    // number alone.
    if (st.st_uid == 0) std::memcpy(block + ustar::uname, "root", 4);
    if (st.st_gid == 0) std::memcpy(block + ustar::gname, "root", 4);
    bool device = type == '3' || type == '4';
    octal(block + ustar::devmajor, 8, device ? major(st.st_rdev) : 0);
    octal(block + ustar::devminor, 8, device ? minor(st.st_rdev) : 0);
    // Six digits, a NUL and a space, as GNU tar writes it.
    octal(block + ustar::checksum, 7, ustar::sum(block));
    block[ustar::checksum + 7] = ' ';
    bool wrote = (link.size() <= 100 || emit_long(p, 'K', link)) && (!long_name || emit_long(p, 'L', name)) &&
                 emit(p, reinterpret_cast<const char *>(block), sizeof block);
    if (!wrote) fail(p, name, std::strerror(errno));
    return wrote;
}

// The handout's files (./NAME) from the headers of its archive, read one
// block at a time: its files' bytes are read only to compare them.
bool read_handout(packer &p)
{
    unsigned char block[ustar::block];
    for (off_t at = 0;;) {
        if (pread(p.handout, block, sizeof block, at) != static_cast<ssize_t>(sizeof block)) return false;
        bool zero = true;
        for (size_t i = 0; i < sizeof block && zero; i++) zero = block[i] == 0;
        if (zero) return true;
        if (std::memcmp(block + ustar::magic, ustar::magic_version, 6) != 0 ||
            ustar::number(block + ustar::checksum, 8) != ustar::sum(block))
            return false;
        long long size = ustar::number(block + ustar::size, 12), mtime = ustar::number(block + ustar::mtime, 12);
        if (size < 0 || mtime < 0) return false;
        std::string name(reinterpret_cast<const char *>(block + ustar::name),
                         strnlen(reinterpret_cast<const char *>(block + ustar::name), 100));
        if (block[ustar::type] == '0' || block[ustar::type] == '\0')
            p.originals["./" + name] = {size, mtime, at + static_cast<off_t>(ustar::block)};
        at += static_cast<off_t>(ustar::block +
                                 (static_cast<size_t>(size) + ustar::block - 1) / ustar::block * ustar::block);
    }
}

// Whether the listed member NAME (ENTRY in DIR) is as the handout has it;
// without the handout's archive, any listed member is.
bool as_handed_out(packer &p, int dir, const char *entry, const std::string &name)
{
    if (p.handout < 0) return true;
    auto found = p.originals.find(name);
    if (found == p.originals.end()) return true;
    const original &o = found->second;
    struct stat st;
    if (fstatat(dir, entry, &st, AT_SYMLINK_NOFOLLOW) != 0) return true; // packing says why
    if (!S_ISREG(st.st_mode) || st.st_size != o.size) return false;
    // The start gives each file the archive's time, to the second, and
    // that time is a second before the clock that it sets: a file written
    // since has its own, later one, fractions of a second included, even
    // while the kernel's coarse clock stands still after a restore.
    if (st.st_mtim.tv_sec == o.mtime && st.st_mtim.tv_nsec == 0) return true;
    int fd = openat(dir, entry, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return false;
    char mine[16 << 10], theirs[16 << 10];
    bool same = true;
    for (long long done = 0; same && done < o.size;) {
        size_t want =
            static_cast<size_t>(o.size - done < static_cast<long long>(sizeof mine) ? o.size - done : sizeof mine);
        same = read(fd, mine, want) == static_cast<ssize_t>(want) &&
               pread(p.handout, theirs, want, o.at + done) == static_cast<ssize_t>(want) &&
               std::memcmp(mine, theirs, want) == 0;
        done += static_cast<long long>(want);
    }
    close(fd);
    return same;
}

// The member NAME (./… under the folder DIR, where it is ENTRY) and, for a
// folder, all that it holds.
void pack(packer &p, int dir, const char *entry, const std::string &name)
{
    if (p.status != written) return;
    if (p.leave_out.count(name) && as_handed_out(p, dir, entry, name)) return;
    struct stat st;
    if (fstatat(dir, entry, &st, AT_SYMLINK_NOFOLLOW) != 0) return fail(p, name, std::strerror(errno));
    if (st.st_uid != geteuid() || st.st_gid != getegid())
        return refuse(p, name,
                      "owned by " + std::to_string(st.st_uid) + ":" + std::to_string(st.st_gid) +
                          ", not by the packer, " + std::to_string(geteuid()) + ":" + std::to_string(getegid()));
    if (S_ISDIR(st.st_mode)) {
        std::string member = name + "/";
        if (!put_header(p, member, st, '5', "")) return;
        int fd = openat(dir, entry, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        DIR *folder = fd < 0 ? nullptr : fdopendir(fd);
        if (!folder) {
            if (fd >= 0) close(fd);
            return fail(p, name, std::strerror(errno));
        }
        errno = 0;
        while (const dirent *d = readdir(folder)) {
            if (!std::strcmp(d->d_name, ".") || !std::strcmp(d->d_name, "..")) continue;
            pack(p, dirfd(folder), d->d_name, member + d->d_name);
            errno = 0;
        }
        if (errno != 0 && p.status == written) fail(p, name, std::strerror(errno));
        closedir(folder);
    } else if (S_ISLNK(st.st_mode)) {
        char target[PATH_MAX];
        ssize_t n = readlinkat(dir, entry, target, sizeof target);
        if (n < 0) return fail(p, name, std::strerror(errno));
        put_header(p, name, st, '2', std::string(target, static_cast<size_t>(n)));
    } else if (S_ISREG(st.st_mode)) {
        if (st.st_size >= 8LL << 30) return refuse(p, name, "a file of 8 GiB or more, past a ustar header's size");
        // A file of several names in the home goes whole under the first
        // that is packed, and the others as links to it (typed 1), as GNU
        // tar packs them; a name that is left out is not one of them.
        if (st.st_nlink > 1) {
            auto first = p.linked.try_emplace({st.st_dev, st.st_ino}, name);
            if (!first.second) {
                put_header(p, name, st, '1', first.first->second);
                return;
            }
        }
        if (p.since_set && before(st.st_mtim, p.since) && before(st.st_ctim, p.since)) {
            put_header(p, name, st, 'U', "");
            return;
        }
        int fd = openat(dir, entry, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) return fail(p, name, std::strerror(errno));
        if (!put_header(p, name, st, '0', "")) {
            close(fd);
            return;
        }
        // Exactly the size the header says: a file that changes as it is
        // read is an error, and the next prompt packs it again.
        unsigned long long left = static_cast<unsigned long long>(st.st_size);
        char data[16 << 10];
        bool wrote = true;
        while (left > 0 && wrote) {
            ssize_t n = read(fd, data, left < sizeof data ? static_cast<size_t>(left) : sizeof data);
            if (n <= 0) break;
            left -= static_cast<unsigned long long>(n);
            wrote = emit(p, data, static_cast<size_t>(n));
        }
        char more;
        bool grew = wrote && left == 0 && read(fd, &more, 1) != 0;
        close(fd);
        if (!wrote) return fail(p, name, std::strerror(errno));
        if (left != 0 || grew) return fail(p, name, "changed as it was read");
        static const char zeros[ustar::block] = {};
        size_t pad = (ustar::block - static_cast<size_t>(st.st_size) % ustar::block) % ustar::block;
        if (!emit(p, zeros, pad)) fail(p, name, std::strerror(errno));
    } else if (S_ISFIFO(st.st_mode) || S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode)) {
        put_header(p, name, st, S_ISFIFO(st.st_mode) ? '6' : S_ISCHR(st.st_mode) ? '3' : '4', "");
    }
    // A socket is left out, as GNU tar leaves it: no archive makes one again.
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 4 && argc != 5 && argc != 7) {
        std::fprintf(stderr, "usage: lab-keep HOME LEAVE_OUT ARCHIVE [HANDOUT [SINCE SIGNAL]]\n");
        return 2;
    }
    packer p;
    // The time the packing begins, on the clock that files' times are
    // taken from (the kernel's coarse one): a file written from now on is
    // at or after it, and goes whole at the next keeping.
    timespec began{};
    clock_gettime(CLOCK_REALTIME_COARSE, &began);
    const char *told = argc == 7 ? argv[6] : nullptr;
    if (argc == 7) p.since_set = read_since(argv[5], p.since);
    if (argc >= 5 && argv[4][0]) {
        p.handout = open(argv[4], O_RDONLY | O_CLOEXEC);
        if (p.handout < 0 || !read_handout(p)) {
            std::fprintf(stderr, "lab-keep: %s: %s\n", argv[4],
                         p.handout < 0 ? std::strerror(errno) : "not the handout's archive");
            return failed;
        }
    }
    if (FILE *list = std::fopen(argv[2], "re")) {
        char *line = nullptr;
        size_t room = 0;
        for (ssize_t n; (n = getline(&line, &room, list)) > 0;)
            if (line[0] != '\n')
                p.leave_out.insert(std::string(line, static_cast<size_t>(line[n - 1] == '\n' ? n - 1 : n)));
        std::free(line);
        std::fclose(list);
    } else {
        std::fprintf(stderr, "lab-keep: %s: %s\n", argv[2], std::strerror(errno));
        return failed;
    }
    int home = open(argv[1], O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (home < 0) {
        std::fprintf(stderr, "lab-keep: %s: %s\n", argv[1], std::strerror(errno));
        return failed;
    }
    p.out = open(argv[3], O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (p.out < 0) {
        std::fprintf(stderr, "lab-keep: %s: %s\n", argv[3], std::strerror(errno));
        return failed;
    }
    pack(p, home, ".", ".");
    // Unfit, the home goes to GNU tar, which leaves out what is listed on
    // standard output: the handout's files that are as it has them, so
    // that one the learner changed is kept all the same.
    if (p.status == unfit) {
        for (const std::string &name : p.leave_out)
            if (name.size() > 2 && name.compare(0, 2, "./") == 0 && as_handed_out(p, home, name.c_str() + 2, name))
                std::printf("%s\n", name.c_str());
        if (std::fflush(stdout) != 0) {
            std::fprintf(stderr, "lab-keep: standard output: %s\n", std::strerror(errno));
            return failed;
        }
    }
    static const char end[1024] = {};
    if (p.status == written && (!emit(p, end, sizeof end) || !flush(p))) fail(p, argv[3], std::strerror(errno));
    if (close(p.out) != 0 && p.status == written) fail(p, argv[3], std::strerror(errno));
    if (p.status == written && told) {
        char line[64];
        int n = std::snprintf(line, sizeof line, "%lld.%09ld\n", static_cast<long long>(began.tv_sec), began.tv_nsec);
        int fd = open(told, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        bool wrote = fd >= 0 && write(fd, line, static_cast<size_t>(n)) == n;
        if (fd >= 0 && close(fd) != 0) wrote = false;
        if (!wrote) fail(p, told, std::strerror(errno));
    }
    return p.status;
}
