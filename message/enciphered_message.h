// enciphered_message: one message as a routine holds it, and decipher.
#pragma once

#include <stdint.h>

// A routine that a learner looks for in the executable stays out of line,
// under its own name, global even after link-time optimisation, and its
// callers are compiled as if its body were unknown: no clones, no folding of
// constants through it, no calls dropped on what the optimiser learnt of it.
// GCC's noipa says all of that; Clang has no such attribute, and infers that a
// routine which only calls exit never returns unless the routine is optnone.
#if defined(__clang__)
#define ROUTINE __attribute__((noinline, used))
#define ROUTINE_NEVER_RETURNING __attribute__((noinline, used, optnone))
#else
#define ROUTINE __attribute__((noinline, noipa, used, externally_visible))
#define ROUTINE_NEVER_RETURNING ROUTINE
#endif

// The n enciphered bytes with their zero terminator, the stored length and
// the four key bytes with a zero byte after them.
template <int32_t n>
struct enciphered_message {
    unsigned char bytes[n + 1];
    int32_t length;
    unsigned char key[5];
};

// XORs bytes[0] to bytes[length - 1] in place with key[i mod 4]; the bytes
// from bytes[length] on are neither read nor written.
extern "C" ROUTINE void decipher(unsigned char *bytes, int32_t length, const unsigned char *key);
