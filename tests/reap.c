/*
 * reap COMMAND [ARG...]: runs COMMAND as a test, and ends every process it
 * started when it ends, whatever ends it.
 *
 * A test's tmux server, gdb, emulator or browser may leave its process
 * group (setsid) and its parent (a double fork), so neither ctest's kill
 * nor a trap in the script reaches it; the test gets killed on a timeout
 * before its traps run. So every process of the test carries a token in
 * its environment, and reap is their subreaper: what the test orphans
 * becomes reap's child, not init's. When COMMAND ends, reap ends them all
 * (TERM, then KILL after a second) and exits with COMMAND's status. A
 * guardian in a session of its own waits on a pipe from reap: if reap is
 * killed (ctest's timeout sends KILL), the guardian ends every process that
 * carries the token.
 *
 * INT, TERM and HUP sent to reap go on to COMMAND.
 */
#define _GNU_SOURCE
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/random.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#define TOKEN "ENCIPHERED_TEST_RUN"

static pid_t command_pid, guardian;

static void forward(int sig)
{
    if (command_pid > 0) kill(command_pid, sig);
}

/* Whether process PID's environment holds NEEDLE (NAME=VALUE). */
static int carries(pid_t pid, const char *needle)
{
    char path[64];
    snprintf(path, sizeof path, "/proc/%d/environ", (int)pid);
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return 0;
    static char env[1 << 20];
    size_t have = 0;
    ssize_t got;
    while (have < sizeof env - 1 && (got = read(fd, env + have, sizeof env - 1 - have)) > 0) have += (size_t)got;
    close(fd);
    env[have] = '\0';
    for (size_t at = 0; at < have; at += strlen(env + at) + 1)
        if (strcmp(env + at, needle) == 0) return 1;
    return 0;
}

/* The parent of process PID, or 0. */
static pid_t parent_of(pid_t pid)
{
    char path[64], stat[512];
    snprintf(path, sizeof path, "/proc/%d/stat", (int)pid);
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return 0;
    ssize_t got = read(fd, stat, sizeof stat - 1);
    close(fd);
    if (got <= 0) return 0;
    stat[got] = '\0';
    /* pid (comm) state ppid: comm may hold spaces and parentheses. */
    char *end = strrchr(stat, ')');
    int ppid = 0;
    if (!end || sscanf(end + 1, " %*c %d", &ppid) != 1) return 0;
    return ppid;
}

/* Whether PID descends from ANCESTOR. */
static int descends(pid_t pid, pid_t ancestor)
{
    for (int depth = 0; pid > 1 && depth < 64; depth++) {
        pid = parent_of(pid);
        if (pid == ancestor) return 1;
    }
    return 0;
}

/* Sends SIG to every process but this one that carries NEEDLE or descends
 * from ANCESTOR (0: none). Returns how many it found. */
static int signal_all(const char *needle, pid_t ancestor, int sig)
{
    DIR *proc = opendir("/proc");
    if (!proc) return 0;
    int found = 0;
    pid_t self = getpid();
    struct dirent *entry;
    while ((entry = readdir(proc))) {
        char *end;
        long pid = strtol(entry->d_name, &end, 10);
        if (*end || pid <= 1 || pid == self || pid == guardian) continue;
        if (carries((pid_t)pid, needle) || (ancestor && descends((pid_t)pid, ancestor))) {
            /* A zombie waits for its parent; it counts as gone. */
            char path[64], state = 0;
            snprintf(path, sizeof path, "/proc/%ld/stat", pid);
            FILE *f = fopen(path, "re");
            if (f) {
                if (fscanf(f, "%*d (%*[^)]) %c", &state) != 1) state = 0;
                fclose(f);
            }
            if (state == 'Z') continue;
            kill((pid_t)pid, sig);
            found++;
        }
    }
    closedir(proc);
    return found;
}

static void reap_children(void)
{
    while (waitpid(-1, NULL, WNOHANG) > 0) {
    }
}

/* Ends every process of the run: TERM, a second's grace, then KILL until
 * none is left (or ten seconds have gone). */
static void sweep(const char *needle, pid_t ancestor)
{
    if (!signal_all(needle, ancestor, SIGTERM)) return;
    struct timespec tick = {0, 50 * 1000 * 1000};
    for (int i = 0; i < 20; i++) {
        nanosleep(&tick, NULL);
        reap_children();
        if (!signal_all(needle, ancestor, 0)) return;
    }
    for (int i = 0; i < 200 && signal_all(needle, ancestor, SIGKILL); i++) {
        nanosleep(&tick, NULL);
        reap_children();
    }
}

static void guard(int alive, const char *needle)
{
    if (setsid() < 0) _exit(1);
    int null = open("/dev/null", O_RDWR);
    if (null >= 0) {
        dup2(null, 0), dup2(null, 1), dup2(null, 2);
        if (null > 2) close(null);
    }
    char byte;
    while (read(alive, &byte, 1) < 0 && errno == EINTR) {
    }
    sweep(needle, 0);
    _exit(0);
}

int main(int argc, char **argv)
{
    if (argc < 2) {
        fprintf(stderr, "usage: reap COMMAND [ARG...]\n");
        return 2;
    }
    unsigned char bytes[8];
    if (getrandom(bytes, sizeof bytes, 0) != (ssize_t)sizeof bytes) {
        perror("reap: getrandom");
        return 2;
    }
    char value[64], needle[96];
    snprintf(value, sizeof value, "%d-%02x%02x%02x%02x%02x%02x%02x%02x", (int)getpid(), bytes[0], bytes[1], bytes[2],
             bytes[3], bytes[4], bytes[5], bytes[6], bytes[7]);
    snprintf(needle, sizeof needle, "%s=%s", TOKEN, value);
    if (prctl(PR_SET_CHILD_SUBREAPER, 1) != 0) {
        perror("reap: PR_SET_CHILD_SUBREAPER");
        return 2;
    }
    int alive[2];
    if (pipe2(alive, O_CLOEXEC) != 0) {
        perror("reap: pipe");
        return 2;
    }
    guardian = fork();
    if (guardian < 0) {
        perror("reap: fork");
        return 2;
    }
    if (guardian == 0) {
        close(alive[1]);
        guard(alive[0], needle);
    }
    close(alive[0]);

    struct sigaction on = {0};
    on.sa_handler = forward;
    sigemptyset(&on.sa_mask);
    sigaction(SIGINT, &on, NULL);
    sigaction(SIGTERM, &on, NULL);
    sigaction(SIGHUP, &on, NULL);

    command_pid = fork();
    if (command_pid < 0) {
        perror("reap: fork");
        return 2;
    }
    if (command_pid == 0) {
        signal(SIGINT, SIG_DFL), signal(SIGTERM, SIG_DFL), signal(SIGHUP, SIG_DFL);
        setenv(TOKEN, value, 1);
        execvp(argv[1], argv + 1);
        fprintf(stderr, "reap: %s: %s\n", argv[1], strerror(errno));
        _exit(127);
    }
    int status = 0;
    for (;;) {
        pid_t pid = waitpid(-1, &status, 0);
        if (pid == command_pid) break;
        if (pid < 0 && errno != EINTR) {
            status = 127 << 8;
            break;
        }
    }
    /* The guardian is spared: it ends when the pipe closes. */
    sweep(needle, getpid());
    close(alive[1]);
    waitpid(guardian, NULL, 0);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return WEXITSTATUS(status);
}
