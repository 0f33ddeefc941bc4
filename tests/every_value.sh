#!/bin/bash
# quorrin's secret with every 32-bit value but the unlock value, in one
# process: each must come back with nothing written.
#   every_value.sh PROGRAM PRELOAD
set -u
. "$(dirname "$0")/../answers.sh"
program=$1
preload=$2
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
fail() { echo "$*"; exit 1; }

[[ -f $program && -f $preload ]] || fail "no such file: $program or $preload"
offset=$(nm "$program" | awk '$2 == "T" && $3 == "secret" { print $1 }')
[[ -n $offset ]] || fail "no secret in the symbol table of $program"
EVERY_VALUE_SECRET=$offset EVERY_VALUE_SKIP=$quorrin_unlock_code LD_PRELOAD=$preload \
    "$program" >"$dir/out" 2>"$dir/err"
status=$?
cat "$dir/err"
[[ $status == 0 ]] || fail "status $status"
[[ -s $dir/out ]] && fail "a value other than the unlock value printed: $(cat "$dir/out")"
grep -q '^every_value: 4294967295 values came back' "$dir/err" ||
    fail "not every value came back"
exit 0
