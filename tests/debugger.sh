#!/bin/bash
# A learner's routes to a message, driven in gdb's batch mode:
#   debugger.sh PROGRAM CASE
set -u
. "$(dirname "$0")/messages.sh"

program=$1
case=$2
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT

# Standard output is a file here: the lines reach it when the process exits.
gdb_run() {
    gdb -batch -nx -iex 'set debuginfod enabled off' \
        -ex 'set confirm off' "$@" \
        -ex 'printf "exit code %d\n", $_exitcode' "$program" >"$dir/gdb" 2>&1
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
