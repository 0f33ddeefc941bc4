// Compiles only for a 32-bit x86 target.
#if !defined(__i386__)
#error "not a 32-bit x86 target"
#endif
