/* pairs: runs a program and its reference in turn and prints, for the
 * program and then the reference, the median wall time in microseconds and
 * the peak resident memory in KiB, then the median of the pairwise ratios of
 * the wall times, so that the machine's drift cancels.
 * Usage: pairs RUNS PROGRAM REFERENCE */
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/personality.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

/* The time of one run; its peak resident memory when fixed is set. The
 * memory is measured with the addresses not randomised: otherwise where the
 * libraries land changes it by up to 200 KiB from run to run. */
static double run(const char *path, int fixed, long *peak)
{
    struct timespec start, end;
    struct rusage usage;
    pid_t pid;
    int status;

    clock_gettime(CLOCK_MONOTONIC, &start);
    pid = fork();
    if (pid == -1) {
        perror("pairs: fork");
        exit(1);
    }
    if (pid == 0) {
        int null = open("/dev/null", O_WRONLY);

        if (null == -1 || dup2(null, STDOUT_FILENO) == -1) _exit(127);
        if (fixed && personality(ADDR_NO_RANDOMIZE) == -1) _exit(127);
        execl(path, path, (char *)NULL);
        _exit(127);
    }
    if (wait4(pid, &status, 0, &usage) == -1 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        fprintf(stderr, "pairs: %s did not exit with status 0\n", path);
        exit(1);
    }
    clock_gettime(CLOCK_MONOTONIC, &end);
    if (fixed) *peak = usage.ru_maxrss;
    return (end.tv_sec - start.tv_sec) + (end.tv_nsec - start.tv_nsec) / 1e9;
}

static int compare(const void *a, const void *b)
{
    double x = *(const double *)a, y = *(const double *)b;

    return (x > y) - (x < y);
}

int main(int argc, char *argv[])
{
    int runs, i;
    long program_peak, reference_peak;
    double *ratios, *program, *reference;

    if (argc != 4 || (runs = atoi(argv[1])) < 1) {
        fprintf(stderr, "usage: pairs RUNS PROGRAM REFERENCE\n");
        return 2;
    }
    ratios = malloc(runs * sizeof *ratios);
    program = malloc(runs * sizeof *program);
    reference = malloc(runs * sizeof *reference);
    if (ratios == NULL || program == NULL || reference == NULL) {
        perror("pairs");
        return 1;
    }
    for (i = 0; i < runs; i++) {
        /* Alternate which one goes first, so neither always runs warm. */
        if (i % 2 == 0) {
            program[i] = run(argv[2], 0, NULL);
            reference[i] = run(argv[3], 0, NULL);
        } else {
            reference[i] = run(argv[3], 0, NULL);
            program[i] = run(argv[2], 0, NULL);
        }
        ratios[i] = program[i] / reference[i];
    }
    (void)run(argv[2], 1, &program_peak);
    (void)run(argv[3], 1, &reference_peak);
    qsort(ratios, runs, sizeof *ratios, compare);
    qsort(program, runs, sizeof *program, compare);
    qsort(reference, runs, sizeof *reference, compare);
    printf("%.1f %ld %.1f %ld %.3f\n", program[runs / 2] * 1e6, program_peak, reference[runs / 2] * 1e6, reference_peak,
           ratios[runs / 2]);
    free(ratios);
    free(program);
    free(reference);
    return 0;
}
