/*
 * Runs a bytecode string as a loop over one stack of 64-bit values: each round takes one opcode,
 * reads what operand bytes follow it, pops its inputs and pushes its result. Registers and memory
 * come only through the two callbacks, so nothing here touches the program directly. Signedness
 * lies in the opcode, not in the value, which is why the stack holds plain unsigned words. An
 * answer of yes or no comes only from the end opcode; every other way out of the loop is unknown.
 */
#include "agent.h"

#include <vector>

namespace {

// gdb writes every operand most significant byte first.
bool operand(const std::string &code, size_t &at, size_t bytes, uint64_t &value)
{
    if (at + bytes > code.size()) return false;
    value = 0;
    // The cast keeps a byte of 0x80 or more from spreading its sign over the bytes already read,
    // where char is signed. Bytes 01 2c give 0x12c, 300.
    for (size_t i = 0; i < bytes; i++) value = value << 8 | static_cast<uint8_t>(code[at++]);
    return true;
}

uint64_t sign_extend(uint64_t v, uint64_t bits)
{
    // A width of 0 would make the shift below undefined, and 64 bits have nothing to extend.
    if (bits == 0 || bits >= 64) return v;
    uint64_t sign = uint64_t{1} << (bits - 1), mask = (sign << 1) - 1;
    v &= mask;
    // Flipping the sign bit and then subtracting it carries the sign upwards: for 8 bits, 0xff
    // becomes 0x7f, less 0x80 is -1, while 0x7f becomes 0xff, less 0x80 is 0x7f again.
    return (v ^ sign) - sign;
}

} // namespace

verdict evaluate(const std::string &code, const register_reader &reg, const memory_reader &mem)
{
    // gdb's conditions are short; a longer run is a loop.
    const size_t stack_limit = 1024, step_limit = 100000;
    std::vector<uint64_t> stack;
    size_t at = 0;
    auto pop = [&](uint64_t &v) {
        if (stack.empty()) return false;
        v = stack.back();
        stack.pop_back();
        return true;
    };
    // A goto can jump backwards, so the step count is what ends an endless expression.
    for (size_t steps = 0; steps < step_limit && at < code.size(); steps++) {
        const uint8_t op = static_cast<uint8_t>(code[at++]);
        uint64_t a = 0, b = 0, n = 0;
        // These opcodes take two values and leave one. The stack can only shrink here, so the
        // continue may pass over the limit check at the loop's end.
        if (op >= 0x02 && op <= 0x15 && op != 0x0c && op != 0x0d && op != 0x0e && op != 0x12) {
            // a b => a OP b
            if (!pop(b) || !pop(a)) return verdict::unknown;
            const auto sa = static_cast<int64_t>(a), sb = static_cast<int64_t>(b);
            uint64_t r = 0;
            switch (op) {
            case 0x02:
                r = a + b;
                break;
            case 0x03:
                r = a - b;
                break;
            case 0x04:
                r = a * b;
                break;
            case 0x05:
            case 0x07:
                // The smallest integer divided by -1 does not fit in 64 bits, and x86 traps on it
                // as on a zero divisor.
                if (b == 0 || (sa == INT64_MIN && sb == -1)) return verdict::unknown;
                r = static_cast<uint64_t>(op == 0x05 ? sa / sb : sa % sb);
                break;
            case 0x06:
            case 0x08:
                if (b == 0) return verdict::unknown;
                r = op == 0x06 ? a / b : a % b;
                break;
            case 0x09:
                // C++ leaves a shift by 64 or more undefined, so such counts get their result by
                // hand.
                r = b >= 64 ? 0 : a << b;
                break;
            // A large count leaves only copies of the sign: -8 shifted by 100 gives -1.
            case 0x0a:
                r = static_cast<uint64_t>(sa >> (b >= 64 ? 63 : b));
                break;
            case 0x0b:
                r = b >= 64 ? 0 : a >> b;
                break;
            case 0x0f:
                r = a & b;
                break;
            case 0x10:
                r = a | b;
                break;
            case 0x11:
                r = a ^ b;
                break;
            case 0x13:
                r = a == b;
                break;
            case 0x14:
                r = sa < sb;
                break;
            case 0x15:
                r = a < b;
                break;
            default:
                return verdict::unknown;
            }
            stack.push_back(r);
            continue;
        }
        switch (op) {
        case 0x0e: // log_not
        case 0x12: // bit_not
            if (!pop(a)) return verdict::unknown;
            stack.push_back(op == 0x0e ? !a : ~a);
            break;
        case 0x16: // ext N
        case 0x2a: // zero_ext N
            if (!operand(code, at, 1, n) || !pop(a)) return verdict::unknown;
            stack.push_back(op == 0x16 ? sign_extend(a, n) : n >= 64 ? a : a & ((uint64_t{1} << n) - 1));
            break;
        case 0x17: // ref8, ref16, ref32, ref64: unsigned, little-endian
        case 0x18:
        case 0x19:
        case 0x1a: {
            const size_t size = size_t{1} << (op - 0x17);
            uint8_t bytes[8];
            if (!pop(a) || !mem(a, bytes, size)) return verdict::unknown;
            uint64_t v = 0;
            // The highest address goes in first: bytes 78 56 34 12 make 0x12345678, the reverse of
            // the order that operand() reads.
            for (size_t i = size; i-- > 0;) v = v << 8 | bytes[i];
            stack.push_back(v);
            break;
        }
        case 0x20: // if_goto OFFSET
        case 0x21: // goto OFFSET
            if (!operand(code, at, 2, n)) return verdict::unknown;
            // The tested value leaves the stack whether or not the jump is taken.
            if (op == 0x20 && !pop(a)) return verdict::unknown;
            if (op == 0x21 || a) {
                // The offset counts from the expression's start, not from this opcode.
                if (n >= code.size()) return verdict::unknown;
                at = static_cast<size_t>(n);
            }
            break;
        case 0x22: // const8, const16, const32, const64
        case 0x23:
        case 0x24:
        case 0x25:
            if (!operand(code, at, size_t{1} << (op - 0x22), n)) return verdict::unknown;
            // Constants arrive zero-extended: const8 ff is 255, and becomes -1 only through a
            // following ext 8.
            stack.push_back(n);
            break;
        case 0x26: // reg N
            if (!operand(code, at, 2, n) || !reg(static_cast<int>(n), a)) return verdict::unknown;
            stack.push_back(a);
            break;
        case 0x27: // end
            if (!pop(a)) return verdict::unknown;
            return a ? verdict::yes : verdict::no;
        case 0x28: // dup
            if (stack.empty()) return verdict::unknown;
            stack.push_back(stack.back());
            break;
        case 0x29: // pop
            if (!pop(a)) return verdict::unknown;
            break;
        case 0x2b: // swap
            if (stack.size() < 2) return verdict::unknown;
            std::swap(stack[stack.size() - 1], stack[stack.size() - 2]);
            break;
        case 0x32: // pick N
            // N counts down from the top, so pick 0 is dup; the bound keeps the index below from
            // wrapping.
            if (!operand(code, at, 1, n) || n >= stack.size()) return verdict::unknown;
            stack.push_back(stack[stack.size() - 1 - n]);
            break;
        case 0x33: { // rot: a b c => c a b
            if (stack.size() < 3) return verdict::unknown;
            const size_t top = stack.size() - 1;
            const uint64_t c = stack[top];
            stack[top] = stack[top - 1];
            stack[top - 1] = stack[top - 2];
            stack[top - 2] = c;
            break;
        }
        default: // floating point, tracing, trace state variables, printf, or none
            return verdict::unknown;
        }
        if (stack.size() > stack_limit) return verdict::unknown;
    }
    // An empty expression and one that used up its steps arrive here too.
    return verdict::unknown; // no end
}
