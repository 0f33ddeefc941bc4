// decipher: the repeating four-byte XOR shared by both programs.
#include "enciphered_message.h"

// By index up to length, not up to the terminator: an enciphered byte may be
// zero.
extern "C" void decipher(unsigned char *bytes, int32_t length, const unsigned char *key)
{
    for (int32_t i = 0; i < length; i++) bytes[i] ^= key[i % 4];
}
