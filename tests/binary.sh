#!/bin/bash
# Checks of a built executable with the tools a learner uses:
#   binary.sh PROGRAM CHECK
#   binary.sh --list          the checks, one per line
cases='elf needed symbols dynsym calls plain-text pie stack relro no-rpath no-textrel'
. "$(dirname "$0")/common.sh"
# shellcheck source=../answers.sh
. "${ANSWERS:-$root/answers.sh}"
. "$root/lib/plaintext.sh"

program=$1
check=$2
name=$(basename "$program")

# The program's routines from the table of the programs, and the shared
# core's decipher; its line from the answers.
routines=$(program_field "$name" routines)
[[ -n $routines ]] || { echo "unknown program $name" >&2; exit 2; }
routines="$routines decipher"
text_name=${name}_text
text=${!text_name}

fail() { echo "$name: $*"; exit 1; }
[[ -f $program ]] || fail "no such file: $program"
readelf -h "$program" >/dev/null 2>&1 || fail "not an ELF file: $program"

# The instructions of one function, without addresses or raw bytes.
body() { objdump -d --no-show-raw-insn --disassemble="$1" "$program" | awk -F'\t' 'NF >= 2 { print $2 }'; }

case $check in
elf)
    header=$(readelf -h "$program")
    grep -Eq 'Class:[[:space:]]+ELF32$' <<<"$header" || fail "not ELF32"
    grep -Eq 'Machine:[[:space:]]+Intel 80386$' <<<"$header" || fail "not i386"
    readelf -lW "$program" | grep -q 'Requesting program interpreter: /lib/ld-linux.so.2' ||
        fail "not dynamically linked with the 32-bit loader"
    readelf -SW "$program" | grep -q ' \.symtab ' || fail "no symbol table"
    ;;
needed)
    needed=$(readelf -dW "$program" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
    [[ $needed == libc.so.6 ]] || fail "NEEDED is '$(echo $needed)', expected only libc.so.6"
    ;;
symbols)
    for routine in $routines; do
        readelf -sW "$program" |
            awk -v r="$routine" '$8 == r && $4 == "FUNC" && $5 == "GLOBAL" && $7 != "UND" { found = 1 } END { exit !found }' ||
            fail "no global FUNC symbol '$routine' in .symtab"
    done
    # Clones the optimiser made would stand in for a routine under another name.
    clones=$(nm "$program" | grep -E " ($(tr ' ' '|' <<<"$routines"))\." || true)
    [[ -z $clones ]] || fail "compiler-made clones: $clones"
    ;;
dynsym)
    # _IO_stdin_used comes with the C library's start-up file, in every program.
    exported=$(readelf --dyn-syms -W "$program" |
        awk '$7 != "UND" && $7 != "Ndx" && $4 != "SECTION" && NF >= 8 && $8 != "_IO_stdin_used" { print $8 }')
    [[ -z $exported ]] || fail "exported for dynamic linking: $(echo $exported)"
    ;;
calls)
    # Both secrets carry out the same reveal.
    body secret | grep -q '^call.*<decipher>' || fail "secret does not call decipher"
    body secret | grep -q '^call.*<puts@plt>' || fail "secret does not call puts"
    main_calls=$(body main | awk '/^call/ { print $NF }' | grep -v get_pc_thunk | grep -v '<main+')
    case $name in
    tavrel)
        [[ $(echo $main_calls) == '<voice> <secret>' ]] ||
            fail "main calls '$(echo $main_calls)', expected voice then secret"
        body voice | grep -q '^call.*<exit@plt>' || fail "voice does not call exit"
        body secret | grep -q '^ret' || fail "secret does not return"
        body secret | grep -q '<exit@plt>' && fail "secret calls exit"
        ;;
    quorrin)
        # as objdump prints an immediate: no leading zeros
        immediate=$(printf '0x%x' $((quorrin_unlock_code)))
        [[ $(echo $main_calls) == '<secret>' ]] ||
            fail "main calls '$(echo $main_calls)', expected secret"
        # in four bytes, little endian, as a patch of main's argument expects
        carriers=$(objdump -d -w --disassemble=main "$program" |
            awk -F'\t' -v imm="$immediate" '$3 ~ ("[$]" imm "(,|$)") { print $2 }')
        [[ -n $carriers ]] || fail "no immediate $immediate in main"
        le=$(printf '%08x' $((quorrin_unlock_code)) | sed -E 's/(..)(..)(..)(..)/\4 \3 \2 \1/')
        grep -q "$le *$" <<<"$carriers" || fail "main does not carry $immediate as four bytes"
        body secret | grep -q "^cmp.*\$$immediate\b" ||
            fail "secret does not compare with the immediate $immediate"
        body secret | grep -q '^call.*<exit@plt>' || fail "secret does not call exit"
        ;;
    *)  fail "no check of how $name's main reaches secret: a program of the table that this test does not know"
        ;;
    esac
    ;;
pie)
    readelf -hW "$program" | grep -Eq 'Type:[[:space:]]+DYN ' || fail "not a position-independent executable"
    readelf -dW "$program" | grep -q '(FLAGS_1).*PIE' || fail "no PIE flag in the dynamic section"
    ;;
stack)
    stack=$(readelf -lW "$program" | awk '$1 == "GNU_STACK" { print $7 }')
    [[ $stack == RW ]] || fail "GNU_STACK is '$stack', expected RW without X"
    ;;
relro)
    readelf -lW "$program" | grep -q '^ *GNU_RELRO ' || fail "no GNU_RELRO segment"
    readelf -dW "$program" | grep -Eq '\(BIND_NOW\)|\(FLAGS\).*BIND_NOW' || fail "symbols not bound at start (no BIND_NOW)"
    readelf -dW "$program" | grep -q '(FLAGS_1).*NOW' || fail "no NOW in FLAGS_1"
    ;;
no-rpath)
    readelf -dW "$program" | grep -Eq '\((RPATH|RUNPATH)\)' && fail "has an RPATH or RUNPATH"
    ;;
no-textrel)
    readelf -dW "$program" | grep -Eq '\(TEXTREL\)|\(FLAGS\).*TEXTREL' && fail "has text relocations"
    ;;
plain-text)
    readelf --debug-dump "$program" 2>/dev/null | grep -qF -- "$text" &&
        fail "plain text in the debug information"
    # Not even as a piece the size of a 32-bit immediate.
    where=$(find_text "$program" "$text" 4) && fail "plain text in the file, $where"
    ;;
*)
    echo "unknown check $check" >&2
    exit 2
    ;;
esac
exit 0
