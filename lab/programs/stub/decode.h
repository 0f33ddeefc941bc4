// decode: where one i386 instruction can go next and what memory it reads
// and writes, from its bytes, the registers before it runs and the memory
// it reads its targets from. The stub steps a program in software with it
// (a breakpoint where the instruction can go next), since the lab's
// emulated CPU never raises the single-step trap, and keeps watchpoints as
// x86 hardware does, by the memory an instruction touches. The decoding is
// capstone's.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// The registers that an instruction's targets and operands depend on, and
// the bases of the fs and gs segments (the thread's own data, as glibc
// reads its stack guard from gs).
struct regs32 {
    uint32_t eax, ecx, edx, ebx, esp, ebp, esi, edi, eip, eflags;
    uint32_t fs_base, gs_base;
};

// Four bytes of the program's memory at ADDRESS into VALUE; false where it
// cannot be read.
using read32 = std::function<bool(uint32_t address, uint32_t *value)>;

// One span of memory that an instruction touches.
struct touch {
    uint32_t address, length;
    bool read, write;
};

struct decoded {
    bool ok = false;
    std::string why;            // where not ok: what the stub cannot step
    unsigned size = 0;          // the instruction's length in bytes
    std::string text;           // as capstone prints it, for messages
    std::vector<uint32_t> next; // every address it can go to
    bool system_call = false;   // int $0x80, sysenter or syscall: the kernel decides (sigreturn)
    // A string instruction with a rep prefix, which x86 steps a round at a
    // time: 'r' (rep), 'e' (repe: on while ZF is set), 'n' (repne: while
    // it is clear); 0 for none.
    char repeat = 0;
    std::vector<touch> touches; // the memory it reads and writes (a rep instruction's: its next round's)
    // A jump to itself that is taken with these registers (jmp ., a
    // round of loop .): it goes nowhere, and where it goes no breakpoint
    // can stand (it would stand in its place). COUNTS: a loop's, which
    // counts %ecx down.
    bool in_place = false;
    bool counts = false;
};

class decoder {
  public:
    decoder();
    ~decoder();
    decoder(const decoder &) = delete;
    decoder &operator=(const decoder &) = delete;
    // The instruction at R.eip, whose bytes CODE (N of them, up to 15)
    // hold.
    decoded decode(const uint8_t *code, size_t n, const regs32 &r, const read32 &read) const;

  private:
    size_t handle;
};
