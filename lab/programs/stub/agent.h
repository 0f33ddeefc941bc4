// agent: gdb's agent expressions, as gdb compiles a breakpoint's condition
// for the stub to test where the program stops (Z0's ";X" conditions): a
// small stack machine of integers, registers and memory. Strict: an
// expression with a bytecode that it does not know (floating point,
// tracing, trace state variables, printf), one that reads past its end or
// its stack, a division by zero or memory that cannot be read is
// "unknown", and the stop goes to gdb, which tests the condition itself.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

enum class verdict { no, yes, unknown };

// Register REGNUM (gdb's numbering, the stub's target description's) into
// VALUE; false for one that an expression cannot read.
using register_reader = std::function<bool(int regno, uint64_t &value)>;
// N bytes of memory at ADDRESS into BUF; false where they cannot be read.
using memory_reader = std::function<bool(uint64_t address, uint8_t *buf, size_t n)>;

// Whether BYTECODE, run with the program's registers and memory, leaves a
// value other than zero at its end.
verdict evaluate(const std::string &bytecode, const register_reader &reg, const memory_reader &mem);
