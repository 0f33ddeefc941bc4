// quorrin: reveals its secret for one unlock value only.
#include <errno.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "enciphered_message.h"

// A class build gives each learner an unlock value, a message and a key of
// their own.
#if __has_include(<class/quorrin-unlock.h>)
#include <class/quorrin-unlock.h>
#else
constexpr int32_t unlock_code = 0x4b1d0c7e;
#endif

extern "C" {

ROUTINE void secret(int32_t code)
{
    enciphered_message<29> message = {
#if __has_include(<class/quorrin-message.h>)
#include <class/quorrin-message.h>
#else
        {0x32, 0x8d, 0x62, 0xf4, 0x0d, 0x8d, 0x62, 0xba, 0x0f, 0xc2,
         0x63, 0xbc, 0x0e, 0xc2, 0x60, 0xb5, 0x12, 0xc2, 0x7e, 0xba,
         0x45, 0xc2, 0x55, 0xa6, 0x0a, 0x94, 0x78, 0xf5, 0x4a, 0x00},
        29,
        {0x6b, 0xe2, 0x17, 0xd4, 0x00},
#endif
    };

    if (code != unlock_code)
        return;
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

}

int main()
{
    secret(unlock_code);
    return 0;
}
