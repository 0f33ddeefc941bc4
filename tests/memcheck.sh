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
gdb_batch \
    -ex "target remote | vgdb --wait=60 --vgdb-prefix=$dir/vgdb --pid=$valgrind" \
    "${steps[@]}" "$program" >"$dir/gdb" 2>&1
wait $valgrind
status=$?
valgrind=

[[ $status == 0 ]] || fail "memcheck: status $status"
cmp -s <(printf %s "$lines") "$dir/out" || fail "output differs: $(od -c "$dir/out" | head -5)"
exit 0
