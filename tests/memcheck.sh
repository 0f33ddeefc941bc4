#!/bin/bash
# The reveals under memcheck, driven by gdb through valgrind's gdbserver:
# no error and no leak is allowed.
#   memcheck.sh PROGRAM CASE
#   memcheck.sh --list        its cases, each as PROGRAM/CASE
cases='tavrel/secret-called tavrel/return-from-voice quorrin/wrong-then-right'
. "$(dirname "$0")/common.sh"
. "$root/answers.sh"

program=$1
case=$2
dir=$work
trap 'kill $valgrind 2>/dev/null; rm -rf "$dir"' EXIT
fail() { echo "$*"; cat "$dir/valgrind" "$dir/gdb" 2>/dev/null; exit 1; }
[[ -f $program ]] || fail "no such file: $program"

case $case in
secret-called)
    steps=(-ex 'break voice' -ex continue -ex 'call (void)secret()' -ex continue)
    lines="$tavrel_text"$'\n'
    ;;
return-from-voice)
    steps=(-ex 'break voice' -ex continue -ex return -ex continue)
    lines="$tavrel_text"$'\n'
    ;;
wrong-then-right)
    steps=(-ex 'break main' -ex continue
           -ex 'call (void)secret(0)' -ex "call (void)secret((int)$((quorrin_unlock_code + 1)))"
           -ex "call (void)secret((int)$quorrin_unlock_code)")
    lines="$quorrin_text"$'\n'
    ;;
*)
    echo "unknown case $case" >&2
    exit 2
    ;;
esac

valgrind --tool=memcheck --error-exitcode=99 -q --leak-check=full \
    --show-leak-kinds=all --errors-for-leak-kinds=all \
    --vgdb=yes --vgdb-error=0 --vgdb-prefix="$dir/vgdb" \
    "$program" >"$dir/out" 2>"$dir/valgrind" &
valgrind=$!
# valgrind waits for gdb before the program's first instruction; gdb starts
# once valgrind's gdbserver says it is listening, however long a loaded
# machine takes to get there, and a valgrind that ended first is said so.
for ((i = 0; i < 3000; i++)); do
    grep -q 'vgdb me' "$dir/valgrind" 2>/dev/null && break
    kill -0 $valgrind 2>/dev/null || fail "valgrind ended before its gdbserver listened"
    sleep 0.1
done
grep -q 'vgdb me' "$dir/valgrind" || fail "valgrind's gdbserver did not listen within 300 s"
gdb_batch \
    -ex "target remote | vgdb --vgdb-prefix=$dir/vgdb --pid=$valgrind" \
    "${steps[@]}" "$program" >"$dir/gdb" 2>&1
# A gdb that never reached the program leaves valgrind waiting for it.
timeout 120 tail --pid=$valgrind -f /dev/null || fail "valgrind still runs after gdb ended"
wait $valgrind
status=$?
valgrind=

[[ $status == 0 ]] || fail "memcheck: status $status"
cmp -s <(printf %s "$lines") "$dir/out" || fail "output differs: $(od -c "$dir/out" | head -5)"
exit 0
