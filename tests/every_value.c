/* Preloaded into quorrin: before main runs, calls secret with every 32-bit
 * value but the unlock value, spread over the cores this process may use,
 * then reports on stderr how many values came back and ends the process.
 * A second value that secret accepts prints the line and exits instead.
 * Nothing is exported, so secret's address is its .symtab value, given in
 * EVERY_VALUE_SECRET (hex), plus the executable's load base; the unlock
 * value is given in EVERY_VALUE_SKIP. */
#define _GNU_SOURCE
#include <link.h>
#include <pthread.h>
#include <sched.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

typedef void routine(int32_t);

struct share {
    routine *secret;
    uint32_t skip;
    uint64_t first, end; /* values first to end - 1 */
    uint64_t called;
    pthread_t thread;
};

static int first_object(struct dl_phdr_info *info, size_t size, void *base)
{
    (void)size;
    *(uintptr_t *)base = info->dlpi_addr;
    return 1; /* the executable comes first */
}

static void *sweep(void *arg)
{
    struct share *share = arg;
    for (uint64_t value = share->first; value < share->end; value++) {
        if ((uint32_t)value == share->skip) continue;
        share->secret((int32_t)(uint32_t)value);
        share->called++;
    }
    return NULL;
}

static void die(const char *message)
{
    fprintf(stderr, "every_value: %s\n", message);
    _exit(2);
}

__attribute__((constructor)) static void every_value(void)
{
    const char *offset = getenv("EVERY_VALUE_SECRET");
    const char *skip = getenv("EVERY_VALUE_SKIP");
    if (offset == NULL || skip == NULL) die("EVERY_VALUE_SECRET and EVERY_VALUE_SKIP must be set");

    uintptr_t base = 0;
    dl_iterate_phdr(first_object, &base);
    routine *secret = (routine *)(base + strtoul(offset, NULL, 16));

    cpu_set_t cpus;
    int threads = 1;
    if (sched_getaffinity(0, sizeof cpus, &cpus) == 0) threads = CPU_COUNT(&cpus);
    struct share *shares = calloc(threads, sizeof *shares);
    if (shares == NULL) die("out of memory");

    struct timespec start, end;
    clock_gettime(CLOCK_MONOTONIC, &start);
    const uint64_t range = UINT64_C(1) << 32;
    for (int t = 0; t < threads; t++) {
        shares[t].secret = secret;
        shares[t].skip = (uint32_t)strtoul(skip, NULL, 0);
        shares[t].first = range * t / threads;
        shares[t].end = range * (t + 1) / threads;
        if (pthread_create(&shares[t].thread, NULL, sweep, &shares[t]) != 0) die("cannot start a thread");
    }
    uint64_t called = 0;
    for (int t = 0; t < threads; t++) {
        pthread_join(shares[t].thread, NULL);
        called += shares[t].called;
    }
    clock_gettime(CLOCK_MONOTONIC, &end);
    fprintf(stderr, "every_value: %llu values came back, in %.1f s on %d threads\n", (unsigned long long)called,
            (double)(end.tv_sec - start.tv_sec) + (end.tv_nsec - start.tv_nsec) / 1e9, threads);
    _exit(0);
}
