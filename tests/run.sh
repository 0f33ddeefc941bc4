#!/bin/bash
# Ordinary runs of a built program, one row of the table per call:
#   run.sh PROGRAM CASE
cases='plain arguments stdin-null stdin-closed stdin-pipe env-empty stdout-pipe stdout-pty
       stdout-full stdout-closed stdout-reader-gone'
. "$(dirname "$0")/common.sh"
. "$root/answers.sh"

program=$1
case=$2
name=$(basename "$program")
dir=$work

# What each program writes when its output can be written, and when not:
# a program that prints its line on an ordinary run (its row of the table
# says so) fails as any filter does when the line cannot be written.
prints=$(program_field "$name" prints)
text_name=${name}_text
case $prints in
no)
    line=''
    full_status=0 full_error=''
    closed_status=0 closed_error=''
    gone_status=0
    ;;
yes)
    line="${!text_name}"$'\n'
    full_status=1 full_error="$name: write error: No space left on device"$'\n'
    closed_status=1 closed_error="$name: write error: Bad file descriptor"$'\n'
    gone_status=141 # killed by SIGPIPE, as any filter is
    ;;
*)
    echo "unknown program $name" >&2
    exit 2
    ;;
esac

# The expected stdout, stderr and status, then the run itself. Where the
# run leaves nothing to read, that stream is not compared.
status=0 stderr='' stdout="$line"
out=$dir/stdout err=$dir/stderr
case $case in
plain)         "$program" >"$out" 2>"$err"; got=$? ;;
arguments)     "$program" one 'two words' --help -x '' >"$out" 2>"$err"; got=$? ;;
stdin-null)    "$program" </dev/null >"$out" 2>"$err"; got=$? ;;
stdin-closed)  "$program" <&- >"$out" 2>"$err"; got=$? ;;
stdin-pipe)    yes 'data that nobody reads' | "$program" >"$out" 2>"$err"; got=$? ;;
env-empty)     env -i "$program" >"$out" 2>"$err"; got=$? ;;
stdout-pipe)   "$program" 2>"$err" | cat >"$out"; got=${PIPESTATUS[0]} ;;
stdout-pty)    # stdout and stderr both reach the terminal, which ends lines with CR LF
               stdout=${line/%$'\n'/$'\r\n'} stderr=-
               script -qec "'$program'" /dev/null </dev/null >"$out" 2>&1; got=$? ;;
stdout-full)   stdout=- status=$full_status stderr=$full_error
               "$program" >/dev/full 2>"$err"; got=$? ;;
stdout-closed) stdout=- status=$closed_status stderr=$closed_error
               "$program" >&- 2>"$err"; got=$? ;;
stdout-reader-gone)
               # A pipe whose reader has already exited; SIGPIPE as the
               # default, whatever the test runner ignores.
               stdout=- status=$gone_status
               exec {pipe}> >(exit 0)
               wait $!
               env --default-signal=PIPE "$program" 1>&"$pipe" 2>"$err"; got=$?
               exec {pipe}>&- ;;
*)             echo "unknown case $case" >&2; exit 2 ;;
esac

fail=0
expect() { # WHAT EXPECTED FILE
    [[ $2 == - ]] && return
    if ! cmp -s <(printf %s "$2") "$3"; then
        echo "$1 differs: expected"
        printf %s "$2" | od -c | head -5
        echo "got"
        od -c "$3" | head -5
        fail=1
    fi
}
expect stdout "$stdout" "$dir/stdout"
expect stderr "$stderr" "$dir/stderr"
if [[ $got != "$status" ]]; then
    echo "status: expected $status, got $got"
    fail=1
fi
exit $fail
