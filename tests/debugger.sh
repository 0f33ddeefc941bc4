#!/bin/bash
# A learner's routes to a message, driven in gdb's batch mode:
#   debugger.sh PROGRAM CASE
#   debugger.sh --list        its cases, each as PROGRAM/CASE
cases='tavrel/secret-twice tavrel/return-from-voice
       quorrin/wrong-values quorrin/real-value quorrin/nothing-deciphered'
. "$(dirname "$0")/common.sh"
# shellcheck source=../answers.sh
. "${ANSWERS:-$root/answers.sh}"

program=$1
case=$2
dir=$work

# Standard output is a file here: the lines reach it when the process exits.
gdb_run() {
    gdb_batch "$@" -ex 'printf "exit code %d\n", $_exitcode' "$program" >"$dir/gdb" 2>&1
}

case $case in
secret-twice)
    gdb_run -ex 'break voice' -ex "run >$dir/out" \
        -ex 'call (void)secret()' -ex 'call (void)secret()' -ex continue
    lines="$tavrel_text"$'\n'"$tavrel_text"$'\n'
    ;;
return-from-voice)
    gdb_run -ex 'break voice' -ex "run >$dir/out" -ex return -ex continue
    lines="$tavrel_text"$'\n'
    ;;
wrong-values)
    # 0, one above, and every value one bit away: each call comes back with
    # nothing written, then main's own call prints the line.
    code=$quorrin_unlock_code
    values=(0 $((code + 1)))
    for ((bit = 0; bit < 32; bit++)); do values+=($((code ^ (1 << bit)))); done
    calls=()
    for value in "${values[@]}"; do
        calls+=(-ex "call (void)secret((int)$value)" -ex 'printf "back at %#x\n", $pc')
    done
    gdb_run -ex 'break main' -ex "run >$dir/out" "${calls[@]}" -ex continue
    lines="$quorrin_text"$'\n'
    back=$(grep -c '^back at ' "$dir/gdb")
    [[ $back == 34 ]] || { echo "only $back of 34 calls came back"; cat "$dir/gdb"; exit 1; }
    ;;
real-value)
    gdb_run -ex 'break main' -ex "run >$dir/out" \
        -ex "call (void)secret((int)$quorrin_unlock_code)"
    lines="$quorrin_text"$'\n'
    ;;
nothing-deciphered)
    # A wrong value leaves the line nowhere in the stack, where secret's
    # frame lay: it compares before it deciphers. With the right value, in
    # puts, the same search finds it there.
    cat >"$dir/stack.py" <<'EOF'
import gdb

class DumpStack(gdb.Command):
    """dump-stack FILE: the whole [stack] mapping into FILE."""
    def __init__(self):
        super().__init__("dump-stack", gdb.COMMAND_DATA)

    def invoke(self, arg, from_tty):
        for line in gdb.execute("info proc mappings", to_string=True).splitlines():
            if line.split()[-1:] == ["[stack]"]:
                start, end = line.split()[:2]
                gdb.execute(f"dump binary memory {arg} {start} {end}")
                return
        raise gdb.GdbError("no [stack] mapping")

DumpStack()
EOF
    gdb_run -x "$dir/stack.py" -ex 'break main' -ex "run >$dir/out" \
        -ex "call (void)secret((int)$((quorrin_unlock_code ^ 1)))" -ex "dump-stack $dir/wrong" \
        -ex 'break puts' -ex "call (void)secret((int)$quorrin_unlock_code)" -ex "dump-stack $dir/right" -ex kill
    . "$(dirname "$0")/../lib/plaintext.sh"
    [[ -s $dir/wrong && -s $dir/right ]] || { echo "no stack dumped"; cat "$dir/gdb"; exit 1; }
    find_text "$dir/right" "$quorrin_text" 8 >/dev/null || { echo "the search finds no line in puts' stack"; exit 1; }
    where=$(find_text "$dir/wrong" "$quorrin_text" 8) && { echo "a wrong value left the line in the stack, $where"; exit 1; }
    exit 0
    ;;
*)
    echo "unknown case $case" >&2
    exit 2
    ;;
esac

fail=0
if ! cmp -s <(printf %s "$lines") "$dir/out"; then
    echo "output differs: expected"; printf %s "$lines" | od -c | head
    echo "got"; od -c "$dir/out" | head
    fail=1
fi
grep -qx 'exit code 0' "$dir/gdb" || { echo "no normal exit with status 0"; fail=1; }
grep -q 'exited normally' "$dir/gdb" || { echo "process did not exit normally"; fail=1; }
((fail)) && cat "$dir/gdb"
exit $fail
