// A subject for the lab's gdb-stub on this machine: a program that sleeps,
// spins (lab_spins counts, lab_still never changes), calls lab_beat over
// and over (ticks), forks (and waits for the child), vforks (and waits),
// forks or vforks a child that runs the program again to exit (and does
// not wait), takes and dies of signals, compares two strings with repe
// cmpsb (which differ in their fourth byte) from lab_compare on, loops on
// one instruction and jumps to itself from lab_loop on, calls lab_tick
// with 0 to 999 (count), prints its directory and its arguments, or exits
// with a status of its own.
//   stub_subject sleep | spin | ticks | fork | vfork | fork-exec | vfork-exec | signal | strings | in-place
//                | count | args ARG... | exit
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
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
int main(int argc, char **argv)
{
    const char *mode = argc > 1 ? argv[1] : "";
    if (!strcmp(mode, "sleep")) {
        for (int i = 0; i < 600; i++) sleep(1);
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
    return 0;
}
