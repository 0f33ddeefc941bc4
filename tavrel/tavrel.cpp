// tavrel: ends before it reaches its secret.
#include <stdio.h>
#include <stdlib.h>

#include "enciphered_message.h"

extern "C" {

ROUTINE_NEVER_RETURNING void voice()
{
    exit(0);
}

// Set up afresh on every call, so that a second call prints the same line.
ROUTINE void secret()
{
    enciphered_message<39> message = {
// A class build gives each learner a message and key of their own.
#if __has_include(<class/tavrel-message.h>)
#include <class/tavrel-message.h>
#else
        {0x9a, 0x31, 0xe4, 0x41, 0xb4, 0x3f, 0xfd, 0x0a, 0xa6, 0x3a,
         0xb1, 0x15, 0xab, 0x2c, 0xfe, 0x14, 0xa4, 0x36, 0xb1, 0x00,
         0xe3, 0x29, 0xf0, 0x0d, 0xaf, 0x70, 0xb1, 0x2f, 0xaa, 0x3d,
         0xf4, 0x0d, 0xba, 0x7e, 0xf5, 0x0e, 0xad, 0x3b, 0xb0, 0x00},
        39,
        {0xc3, 0x5e, 0x91, 0x61, 0x00},
#endif
    };

    decipher(message.bytes, message.length, message.key);
    (void)puts(reinterpret_cast<const char *>(message.bytes));
}

}

int main()
{
    voice();
    secret();
    return 0;
}
