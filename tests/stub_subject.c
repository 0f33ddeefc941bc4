// A subject for the lab's gdb-stub on this machine: a program that sleeps,
// spins (lab_spins counts, lab_still never changes), calls lab_beat over
// and over (ticks), forks (and waits for the child), vforks (and waits),
// forks or vforks a child that runs the program again to exit (and does
// not wait), takes and dies of signals, compares two strings with repe
// cmpsb (which differ in their fourth byte) from lab_compare on, loops on
// one instruction and jumps to itself from lab_loop on, calls lab_tick
// with 0 to 999 (count), prints its directory and its arguments, exits
// with a status of its own, or runs threads: a worker named lab-worker
// (lab_worker) while the first thread waits for it, or a thread in
// lab_stepped beside one that calls lab_tally over and over until
// lab_stepped is done (which waits for two of its calls after its own),
// or sleeps in a second thread (and forks beside it: thread-fork).
//   stub_subject sleep | spin | ticks | fork | vfork | fork-exec | vfork-exec | signal | strings | in-place
//                | count | args ARG... | exit | threads | thread-beside | thread-sleep | thread-fork
#define _GNU_SOURCE // pthread_setname_np
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
static volatile int got;
volatile int lab_spins, lab_still;
static void on_usr1(int s)
{
    got = s;
}
volatile int lab_ticks;
__attribute__((noinline)) void lab_tick(int n)
{
    lab_ticks += n;
}
__attribute__((noinline)) void lab_beat(void)
{
    lab_spins++;
}
volatile int lab_done, lab_rounds;
static pid_t first_thread;
// Until the first thread sleeps (in pthread_join): so that where it waits
// is the same at every stop in another thread.
static void wait_for_first(void)
{
    char path[64], line[512];
    snprintf(path, sizeof path, "/proc/self/task/%d/stat", (int)first_thread);
    for (;;) {
        FILE *f = fopen(path, "r");
        const char *close = NULL;
        if (f && fgets(line, sizeof line, f)) close = strrchr(line, ')');
        if (f) fclose(f);
        if (close && close[1] == ' ' && close[2] == 'S') return;
        sched_yield();
    }
}
__attribute__((noinline)) int lab_tally(int n)
{
    volatile int sum = 0;
    for (int i = 0; i < n; i++) sum += i;
    return sum;
}
__attribute__((noinline)) int lab_worker(int n)
{
    return lab_tally(n);
}
// lab_tally, then back once the other thread has called it twice more.
__attribute__((noinline)) int lab_stepped(int n)
{
    int sum = lab_tally(n), seen = lab_rounds;
    while (lab_rounds < seen + 2) sched_yield();
    return sum;
}
// Each thread's result is written before any thread ends (gdb alone tells
// of a thread's end as it comes, amid the program's output).
static void *worker(void *arg)
{
    pthread_setname_np(pthread_self(), "lab-worker");
    wait_for_first();
    printf("worker %d\n", lab_worker(*(int *)arg));
    fflush(stdout);
    return NULL;
}
static void *stepped(void *arg)
{
    wait_for_first();
    printf("stepped %d\n", lab_stepped(*(int *)arg));
    fflush(stdout);
    lab_done = 1;
    return NULL;
}
static void *sleeper(void *arg)
{
    (void)arg;
    for (int i = 0; i < 600; i++) sleep(1);
    return NULL;
}
static void *beside(void *arg)
{
    (void)arg;
    while (!lab_done) {
        lab_tally(3);
        lab_rounds++;
    }
    return NULL;
}
int main(int argc, char **argv)
{
    const char *mode = argc > 1 ? argv[1] : "";
    if (!strcmp(mode, "sleep")) {
        for (int i = 0; i < 600; i++) sleep(1);
        return 0;
    }
    if (!strcmp(mode, "thread-sleep")) {
        pthread_t one;
        pthread_create(&one, NULL, sleeper, NULL);
        pthread_join(one, NULL);
        return 0;
    }
    if (!strcmp(mode, "spin")) {
        for (;;) lab_spins++;
    }
    if (!strcmp(mode, "ticks")) {
        for (;;) lab_beat();
    }
    if (!strcmp(mode, "strings")) {
        static const char one[] = "abcdefgh", two[] = "abcXefgh";
        const char *p = one, *q = two;
        int left;
        unsigned char equal;
        __asm__ volatile(".globl lab_compare\nlab_compare:\n\tcld\n\trepe cmpsb\n\tsete %0"
                         : "=q"(equal), "=c"(left), "+S"(p), "+D"(q)
                         : "1"(8)
                         : "cc", "memory");
        printf("%s %d\n", equal ? "same" : "different", left);
        return 0;
    }
    if (!strcmp(mode, "in-place")) {
        // A loop of three rounds on one instruction, then a jump to
        // itself, which only a debugger gets past.
        int left;
        __asm__ volatile(".globl lab_loop\nlab_loop:\n\tmov $3, %%ecx\n1:\tloop 1b\n"
                         ".globl lab_jump\nlab_jump:\n\tjmp .\n"
                         : "=c"(left)
                         :
                         : "cc");
        printf("in place %d\n", left);
        return 0;
    }
    if (!strcmp(mode, "thread-fork")) {
        pthread_t one;
        pthread_create(&one, NULL, sleeper, NULL);
        mode = "fork";
    }
    if (!strcmp(mode, "fork")) {
        pid_t child = fork();
        if (child == 0) {
            puts("child");
            fflush(stdout);
            _exit(3);
        }
        int status;
        waitpid(child, &status, 0);
        printf("parent: child ended %d\n", WEXITSTATUS(status));
        return 0;
    }
    if (!strcmp(mode, "vfork")) {
        pid_t child = vfork();
        if (child == 0) _exit(4);
        int status;
        waitpid(child, &status, 0);
        printf("parent: vfork child ended %d\n", WEXITSTATUS(status));
        return 0;
    }
    if (!strcmp(mode, "fork-exec") || !strcmp(mode, "vfork-exec")) {
        if ((mode[0] == 'v' ? vfork() : fork()) == 0) {
            execl(argv[0], argv[0], "exit", (char *)0);
            _exit(127);
        }
        return 0;
    }
    if (!strcmp(mode, "signal")) {
        signal(SIGUSR1, on_usr1);
        raise(SIGUSR1);
        printf("handled %d\n", got);
        raise(SIGSEGV);
        return 0;
    }
    if (!strcmp(mode, "count")) {
        for (int i = 0; i < 1000; i++) lab_tick(i);
        printf("ticks %d\n", lab_ticks);
        return 0;
    }
    if (!strcmp(mode, "args")) {
        char cwd[4096];
        printf("in %s\n", getcwd(cwd, sizeof cwd) ? cwd : "?");
        for (int i = 2; i < argc; i++) printf("[%s]\n", argv[i]);
        return 0;
    }
    if (!strcmp(mode, "exit")) return 7;
    if (!strcmp(mode, "threads") || !strcmp(mode, "thread-beside")) {
        first_thread = (pid_t)syscall(SYS_gettid);
        pthread_t one, two;
        int n = strcmp(mode, "threads") ? 1000 : 10;
        if (!strcmp(mode, "threads")) {
            pthread_create(&one, NULL, worker, &n);
            pthread_join(one, NULL);
            return 0;
        }
        pthread_create(&two, NULL, beside, NULL);
        pthread_create(&one, NULL, stepped, &n);
        pthread_join(one, NULL);
        pthread_join(two, NULL);
        return 0;
    }
    return 0;
}
