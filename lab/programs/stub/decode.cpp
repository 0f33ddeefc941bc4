#include "decode.h"

#include <capstone/capstone.h>

namespace {

// A register's value, for a register that an address or a target names;
// false for one that no i386 user program addresses with.
bool value_of(unsigned reg, const regs32 &r, uint32_t *v)
{
    switch (reg) {
    case X86_REG_EAX:
        *v = r.eax;
        return true;
    case X86_REG_ECX:
        *v = r.ecx;
        return true;
    case X86_REG_EDX:
        *v = r.edx;
        return true;
    case X86_REG_EBX:
        *v = r.ebx;
        return true;
    case X86_REG_ESP:
        *v = r.esp;
        return true;
    case X86_REG_EBP:
        *v = r.ebp;
        return true;
    case X86_REG_ESI:
        *v = r.esi;
        return true;
    case X86_REG_EDI:
        *v = r.edi;
        return true;
    case X86_REG_EIP:
        *v = r.eip;
        return true;
    case X86_REG_AX:
        *v = r.eax & 0xffff;
        return true;
    case X86_REG_CX:
        *v = r.ecx & 0xffff;
        return true;
    case X86_REG_DX:
        *v = r.edx & 0xffff;
        return true;
    case X86_REG_BX:
        *v = r.ebx & 0xffff;
        return true;
    case X86_REG_SP:
        *v = r.esp & 0xffff;
        return true;
    case X86_REG_BP:
        *v = r.ebp & 0xffff;
        return true;
    case X86_REG_SI:
        *v = r.esi & 0xffff;
        return true;
    case X86_REG_DI:
        *v = r.edi & 0xffff;
        return true;
    default:
        return false;
    }
}

// A memory operand's address: segment base, base, index times scale, and
// displacement.
bool address_of(const x86_op_mem &m, const regs32 &r, uint32_t *address)
{
    uint32_t a = static_cast<uint32_t>(m.disp), v;
    if (m.segment == X86_REG_FS) a += r.fs_base;
    if (m.segment == X86_REG_GS) a += r.gs_base;
    if (m.base != X86_REG_INVALID) {
        if (!value_of(m.base, r, &v)) return false;
        a += v;
    }
    if (m.index != X86_REG_INVALID) {
        if (!value_of(m.index, r, &v)) return false;
        a += v * static_cast<uint32_t>(m.scale);
    }
    *address = a;
    return true;
}

bool in_group(const cs_insn *insn, uint8_t group)
{
    const cs_detail *d = insn->detail;
    for (uint8_t i = 0; i < d->groups_count; i++)
        if (d->groups[i] == group) return true;
    return false;
}

// The memory that the instruction reads and writes beyond its operands:
// the stack that push, pop, call, ret and their kind use.
void stack_touches(unsigned id, const regs32 &r, std::vector<touch> &out)
{
    switch (id) {
    case X86_INS_PUSH:
    case X86_INS_PUSHFD:
    case X86_INS_CALL:
        out.push_back({r.esp - 4, 4, false, true});
        break;
    case X86_INS_PUSHAL:
        out.push_back({r.esp - 32, 32, false, true});
        break;
    case X86_INS_POP:
    case X86_INS_POPFD:
    case X86_INS_RET:
        out.push_back({r.esp, 4, true, false});
        break;
    case X86_INS_POPAL:
        out.push_back({r.esp, 32, true, false});
        break;
    case X86_INS_LEAVE:
        out.push_back({r.ebp, 4, true, false});
        break;
    case X86_INS_ENTER:
        out.push_back({r.esp - 4, 4, false, true});
        break;
    default:
        break;
    }
}

// movs, cmps, stos, lods and scas, by their opcodes (capstone's movsd is
// SSE's too).
bool string_instruction(const cs_x86 &x)
{
    uint8_t op = x.opcode[0];
    return (op >= 0xa4 && op <= 0xa7) || (op >= 0xaa && op <= 0xaf);
}

// Whether a conditional jump, jecxz or loop is taken with these flags and
// %ecx (a loop's after its count down).
bool taken(unsigned id, const regs32 &r)
{
    bool cf = r.eflags & 0x1, pf = r.eflags & 0x4, zf = r.eflags & 0x40, sf = r.eflags & 0x80, of = r.eflags & 0x800;
    switch (id) {
    case X86_INS_JO:
        return of;
    case X86_INS_JNO:
        return !of;
    case X86_INS_JB:
        return cf;
    case X86_INS_JAE:
        return !cf;
    case X86_INS_JE:
        return zf;
    case X86_INS_JNE:
        return !zf;
    case X86_INS_JBE:
        return cf || zf;
    case X86_INS_JA:
        return !cf && !zf;
    case X86_INS_JS:
        return sf;
    case X86_INS_JNS:
        return !sf;
    case X86_INS_JP:
        return pf;
    case X86_INS_JNP:
        return !pf;
    case X86_INS_JL:
        return sf != of;
    case X86_INS_JGE:
        return sf == of;
    case X86_INS_JLE:
        return zf || sf != of;
    case X86_INS_JG:
        return !zf && sf == of;
    case X86_INS_JECXZ:
        return r.ecx == 0;
    case X86_INS_JCXZ:
        return (r.ecx & 0xffff) == 0;
    case X86_INS_LOOP:
        return r.ecx != 1;
    case X86_INS_LOOPE:
        return r.ecx != 1 && zf;
    case X86_INS_LOOPNE:
        return r.ecx != 1 && !zf;
    default:
        return false;
    }
}

} // namespace

decoder::decoder() : handle(0)
{
    csh h;
    if (cs_open(CS_ARCH_X86, CS_MODE_32, &h) == CS_ERR_OK) {
        cs_option(h, CS_OPT_DETAIL, CS_OPT_ON);
        handle = h;
    }
}

decoder::~decoder()
{
    if (handle) {
        csh h = handle;
        cs_close(&h);
    }
}

decoded decoder::decode(const uint8_t *code, size_t n, const regs32 &r, const read32 &read) const
{
    decoded out;
    if (!handle) {
        out.why = "no decoder";
        return out;
    }
    cs_insn *insn = nullptr;
    if (cs_disasm(handle, code, n, r.eip, 1, &insn) != 1) {
        out.why = "not an instruction";
        return out;
    }
    out.size = insn->size;
    out.text = std::string(insn->mnemonic) + (insn->op_str[0] ? " " : "") + insn->op_str;
    const uint32_t after = r.eip + insn->size;
    const cs_x86 &x = insn->detail->x86;
    const unsigned id = insn->id;

    // What it touches: its memory operands (an address that lea only
    // computes touches nothing), a string instruction's whole run under a
    // rep prefix, and the stack.
    if (id != X86_INS_LEA && id != X86_INS_NOP) {
        if ((x.prefix[0] == X86_PREFIX_REP || x.prefix[0] == X86_PREFIX_REPNE) && string_instruction(x)) {
            // cmps and scas (a6, a7, ae, af) test ZF after each round
            uint8_t op = x.opcode[0];
            bool tests = op == 0xa6 || op == 0xa7 || op == 0xae || op == 0xaf;
            out.repeat = !tests ? 'r' : x.prefix[0] == X86_PREFIX_REP ? 'e' : 'n';
        }
        for (uint8_t i = 0; i < x.op_count; i++) {
            const cs_x86_op &op = x.operands[i];
            if (op.type != X86_OP_MEM) continue;
            uint32_t a;
            if (!address_of(op.mem, r, &a)) continue;
            uint32_t length = op.size ? op.size : 4;
            if (out.repeat && r.ecx == 0) continue; // a rep with nothing left to do touches nothing
            bool reads = op.access & CS_AC_READ, writes = op.access & CS_AC_WRITE;
            if (!reads && !writes) reads = true; // capstone says nothing: count it read
            if (length) out.touches.push_back({a, length, reads, writes});
        }
        stack_touches(id, r, out.touches);
    }

    // Where it goes.
    uint32_t target;
    auto operand_target = [&](const cs_x86_op &op) -> bool {
        uint32_t v;
        switch (op.type) {
        case X86_OP_IMM:
            target = static_cast<uint32_t>(op.imm);
            return true;
        case X86_OP_REG:
            return value_of(op.reg, r, &target);
        case X86_OP_MEM:
            if (!address_of(op.mem, r, &v) || !read(v, &target)) return false;
            if (op.size == 2) target &= 0xffff;
            return true;
        default:
            return false;
        }
    };
    if (id == X86_INS_LJMP || id == X86_INS_LCALL || id == X86_INS_RETF || id == X86_INS_IRET || id == X86_INS_IRETD) {
        out.why = "a far jump, call or return";
    } else if (in_group(insn, CS_GRP_RET)) {
        if (read(r.esp, &target))
            out.next = {target};
        else
            out.why = "a return whose address cannot be read";
    } else if (id == X86_INS_JMP || id == X86_INS_CALL) {
        if (x.op_count == 1 && operand_target(x.operands[0])) {
            out.next = {target};
            out.in_place = id == X86_INS_JMP && target == r.eip;
        } else
            out.why = "a jump or call whose target cannot be read";
    } else if (in_group(insn, CS_GRP_JUMP) || id == X86_INS_LOOP || id == X86_INS_LOOPE || id == X86_INS_LOOPNE) {
        // A conditional jump, loop or jecxz: either way.
        if (x.op_count == 1 && operand_target(x.operands[0])) {
            out.next = {after, target};
            out.counts = id == X86_INS_LOOP || id == X86_INS_LOOPE || id == X86_INS_LOOPNE;
            out.in_place = target == r.eip && taken(id, r);
        } else
            out.why = "a conditional jump whose target cannot be read";
    } else if (id == X86_INS_INT && x.op_count == 1 && x.operands[0].type == X86_OP_IMM && x.operands[0].imm == 0x80) {
        out.next = {after};
        out.system_call = true;
    } else if (id == X86_INS_SYSENTER || id == X86_INS_SYSCALL) {
        out.system_call = true;
        // The kernel returns from sysenter (or syscall, which a 64-bit
        // kernel's vDSO uses on some CPUs) past the int $0x80 that follows
        // it in the vDSO, or to that int $0x80 to restart the call.
        out.next = {after, after + 2};
    } else {
        out.next = {after};
    }
    out.ok = out.why.empty();
    cs_free(insn, 1);
    return out;
}
