// quorrin: reveals its secret for one unlock value only.
#include <errno.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "enciphered_message.h"
// The line enciphered and the unlock value, made by the build from
// answers.sh; a class build gives each learner values of their own.
#include "quorrin-message.h"

constexpr int32_t unlock_code = static_cast<int32_t>(UNLOCK_CODE);

extern "C" {

ROUTINE void secret(int32_t code)
{
    enciphered_message<MESSAGE_LENGTH> message = {MESSAGE};

    if (code != unlock_code) return;
    decipher(message.bytes, message.length, message.key);

    // Into a file or a pipe the line reaches the kernel only at the flush;
    // a write that fails there must not end in status 0.
    bool failed = puts(reinterpret_cast<const char *>(message.bytes)) == EOF;
    failed |= fflush(stdout) == EOF;
    if (failed) {
        fprintf(stderr, "quorrin: write error: %s\n", strerror(errno));
        exit(1);
    }
    exit(0);
}
} // extern "C"

int main()
{
    secret(unlock_code);
    return 0;
}
