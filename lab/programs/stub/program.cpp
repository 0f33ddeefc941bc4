/*
 * Finds out, from outside, which program a gdb process is about to run and with which arguments.
 * The program comes from a listing left in a file, from the files gdb holds open under /proc, or
 * from gdb's command line; native::start asks in that order and takes the first answer that is not
 * empty. The arguments come from a second file, whose lines are held against the words gdb sent.
 * An empty string is the answer for anything not found, so a failure simply leads to the next
 * source.
 */
#include "program.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <dirent.h>
#include <elf.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// gdb's options that take a value in the next word (gdb 13 to 16), without
// their dashes: every one must be here, or its value passes for the program.
const char *const with_value[] = {"ex",        "eval-command",
                                  "iex",       "init-eval-command",
                                  "eiex",      "early-init-eval-command",
                                  "x",         "command",
                                  "ix",        "init-command",
                                  "eix",       "early-init-command",
                                  "cd",        "d",
                                  "directory", "s",
                                  "symbols",   "e",
                                  "exec",      "se",
                                  "c",         "core",
                                  "p",         "pid",
                                  "b",         "l",
                                  "tty",       "t",
                                  "D",         "data-directory",
                                  "i",         "interpreter"};

// The name must match whole, with its dashes already off; a shortened option that is not in the
// table counts as one without a value.
bool takes_value(const std::string &name)
{
    for (const char *option : with_value)
        if (name == option) return true;
    return false;
}

std::string proc(pid_t pid, const char *what)
{
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d/%s", static_cast<int>(pid), what);
    return path;
}

} // namespace

// Walks gdb's words past the options, starting after gdb's own name. For "gdb -q -ex run ./a", "q"
// takes no value, "ex" skips "run", and "./a" is returned. An option written with '=' carries its
// value in the same word, so nothing after it is skipped. A lone "-" counts as a program, not as
// an option.
std::string program_word(const std::vector<std::string> &words)
{
    for (size_t i = 1; i < words.size(); i++) {
        const std::string &word = words[i];
        if (word.empty()) continue;
        if (word[0] != '-' || word == "-") return word;
        std::string name = word.substr(word.size() > 1 && word[1] == '-' ? 2 : 1);
        if (name.empty()) // "--": what follows is the program
            return i + 1 < words.size() ? words[i + 1] : "";
        if (name == "args") {
            for (i++; i < words.size(); i++)
                if (!words[i].empty()) return words[i];
            return "";
        }
        if (name.find('=') == std::string::npos && takes_value(name)) i++;
    }
    return "";
}

// Each word in cmdline ends with a NUL, so the list ends in an empty word, which program_word
// passes over. A relative program is joined to the directory gdb is in now; if that can't be read,
// it is returned as it was typed.
std::string named_program(pid_t gdb)
{
    FILE *f = std::fopen(proc(gdb, "cmdline").c_str(), "rb");
    if (!f) return "";
    std::vector<std::string> words(1);
    for (int c; (c = std::fgetc(f)) != EOF;) {
        if (c == '\0')
            words.emplace_back();
        else
            words.back() += static_cast<char>(c);
    }
    std::fclose(f);
    std::string program = program_word(words);
    if (program.empty() || program[0] == '/') return program;
    char where[4096];
    ssize_t n = readlink(proc(gdb, "cwd").c_str(), where, sizeof where - 1);
    if (n <= 0) return program;
    where[n] = '\0';
    return std::string(where) + "/" + program;
}

// Goes through gdb's descriptors for a 32-bit x86 ELF file that names an interpreter, and returns
// the path of the one with the lowest number. readdir promises no order, so the lowest match so
// far is kept and higher numbers are skipped unopened.
std::string loaded_program(pid_t gdb)
{
    std::string path = proc(gdb, "fd");
    DIR *fds = opendir(path.c_str());
    if (!fds) return "";
    std::string found;
    int lowest = -1;
    while (dirent *entry = readdir(fds)) {
        int number = std::atoi(entry->d_name);
        if (entry->d_name[0] == '.' || (lowest >= 0 && number > lowest)) continue;
        std::string link = path + "/" + entry->d_name;
        char target[4096];
        ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
        // Links such as "pipe:[123]" or "socket:[123]" have no leading '/' and are no files. The
        // check also ensures that strrchr below finds a slash.
        if (n <= 0 || target[0] != '/') continue;
        target[n] = '\0';
        const char *base = std::strrchr(target, '/') + 1;
        // Shared libraries can have an interpreter segment too, so they are left out by name:
        // ".so" anywhere in the last part of the path is enough, as in "libc.so.6".
        if (std::strstr(base, ".so")) continue;
        // Only regular files: a read of gdb's terminal would wait for a key.
        struct stat st;
        if (stat(link.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        // Opening through /proc makes a new open file with its own offset, so the reads here don't
        // move gdb's.
        int fd = open(link.c_str(), O_RDONLY | O_NONBLOCK);
        if (fd < 0) continue;
        Elf32_Ehdr header;
        bool program = read(fd, &header, sizeof header) == sizeof header &&
                       std::memcmp(header.e_ident, ELFMAG, SELFMAG) == 0 && header.e_ident[EI_CLASS] == ELFCLASS32 &&
                       header.e_machine == EM_386;
        // A header that failed the test gives no rounds at all. A file without PT_INTERP leaves
        // found and lowest as they were.
        for (int i = 0; program && i < header.e_phnum; i++) {
            Elf32_Phdr segment;
            if (pread(fd, &segment, sizeof segment, header.e_phoff + i * sizeof segment) != sizeof segment) break;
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

// Reads the table by position: the heading line gives the column where "Executable" starts, and
// the path is whatever stands from that column on in the line marked "* ", the current inferior.
// Taking the rest of the line keeps spaces inside a path. Lines before the heading are ignored,
// and a marked line that ends before the column has no program.
std::string inferiors_program(const std::string &listing)
{
    size_t column = std::string::npos;
    size_t at = 0;
    while (at < listing.size()) {
        size_t end = listing.find('\n', at);
        if (end == std::string::npos) end = listing.size();
        std::string line = listing.substr(at, end - at);
        at = end + 1;
        if (column == std::string::npos) {
            column = line.find("Executable");
            continue;
        }
        if (line.rfind("* ", 0) != 0 || line.size() <= column) continue;
        std::string path = line.substr(column);
        while (!path.empty() && (path.back() == ' ' || path.back() == '\r')) path.pop_back();
        return path;
    }
    return "";
}

std::vector<std::string> remote_words(const std::string &line)
{
    auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
    std::vector<std::string> words;
    size_t i = 0, n = line.size();
    while (i < n && space(line[i])) i++;
    while (i < n) {
        std::string word;
        bool single = false, dbl = false, escaped = false;
        for (; i < n; i++) {
            char c = line[i];
            if (space(c) && !single && !dbl && !escaped) break;
            if (escaped) {
                escaped = false;
                word += c;
            } else if (c == '\\') {
                escaped = true;
            } else if (single) {
                if (c == '\'')
                    single = false;
                else
                    word += c;
            } else if (dbl) {
                if (c == '"')
                    dbl = false;
                else
                    word += c;
            } else if (c == '\'') {
                single = true;
            } else if (c == '"') {
                dbl = true;
            } else {
                word += c;
            }
        }
        words.push_back(word);
        while (i < n && space(line[i])) i++;
    }
    return words;
}

// Splits at white space alone and leaves quotes in place: 'b c' becomes the two words 'b and c',
// where remote_words gives one. When the last word reaches the end, at becomes npos, and the next
// search from there ends the loop.
std::vector<std::string> unquoted_words(const std::string &line)
{
    std::vector<std::string> words;
    for (size_t at = line.find_first_not_of(" \t\n"); at != std::string::npos;
         at = line.find_first_not_of(" \t\n", at)) {
        size_t end = line.find_first_of(" \t\n", at);
        words.push_back(line.substr(at, end == std::string::npos ? std::string::npos : end - at));
        at = end;
    }
    return words;
}

std::string history_arguments(const std::string &line)
{
    // "%5d  %s": the command's number, then the line as typed
    size_t at = line.find_first_not_of(' ');
    if (at == std::string::npos || !std::isdigit(static_cast<unsigned char>(line[at]))) return "";
    at = line.find_first_not_of("0123456789", at);
    if (at == std::string::npos || line.compare(at, 2, "  ") != 0) return "";
    // From the inside out: the start of the command, the blank after it, then the first argument.
    // In "   12  run a b" these are 7, 10 and 11, which leaves "a b". With "run" alone the
    // searches give npos, and so an empty result. The command word itself is not checked;
    // typed_arguments compares the arguments instead.
    at = line.find_first_not_of(" \t", line.find_first_of(" \t", line.find_first_not_of(" \t", at)));
    return at == std::string::npos ? "" : line.substr(at);
}

std::string shown_arguments(const std::string &line)
{
    const std::string begins = "Argument list to give program being debugged when it is started is \"", ends = "\".";
    // The length comes first, so that the beginning and the end can't overlap and the subtraction
    // below can't wrap. Only the outer quotes are cut; those within the arguments stay.
    if (line.size() < begins.size() + ends.size() || line.compare(0, begins.size(), begins) != 0 ||
        line.compare(line.size() - ends.size(), ends.size(), ends) != 0)
        return "";
    return line.substr(begins.size(), line.size() - begins.size() - ends.size());
}

std::string typed_arguments(const std::string &dir, pid_t gdb, const std::vector<std::string> &args)
{
    std::string path = dir + "/gdb-arguments." + std::to_string(gdb);
    int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return "";
    std::string text;
    struct stat st;
    // Asked of the open descriptor, so the answer is about the very file that is read. If it is no
    // regular file of this user's, text stays empty and no line can match.
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == getuid()) {
        char buf[4096];
        for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;) text.append(buf, static_cast<size_t>(n));
    }
    close(fd);
    // Removed whether or not it was used: what it says holds for one start only.
    unlink(path.c_str());
    std::vector<std::string> lines;
    for (size_t at = 0; at < text.size();) {
        size_t end = text.find('\n', at);
        lines.push_back(text.substr(at, end == std::string::npos ? std::string::npos : end - at));
        at = end == std::string::npos ? text.size() : end + 1;
    }
    // A line counts only if splitting it gives exactly the words gdb sent, so a line left from
    // another command is passed over unless its arguments are the same. Both readers return an
    // empty string for a line not in their form, which is why an empty result is tried only when
    // there are no arguments.
    for (const std::string &line : lines)
        for (const std::string &typed : {history_arguments(line), shown_arguments(line)})
            if ((!typed.empty() || args.empty()) && remote_words(typed) == args) return typed;
    return "";
}

std::string told_program(const std::string &dir, pid_t gdb)
{
    std::string path = dir + "/gdb-inferiors." + std::to_string(gdb);
    int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return "";
    std::string listing;
    struct stat st;
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == getuid()) {
        char buf[4096];
        for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;) listing.append(buf, static_cast<size_t>(n));
    }
    close(fd);
    unlink(path.c_str());
    return inferiors_program(listing);
}
