# shellcheck shell=bash
# What the test scripts share, sourced first: here (tests/), root (the
# source tree), work (a temporary directory that every exit removes), fail,
# which says why and ends the test, and gdb_batch, gdb as the tests drive it.
# A script that takes a case names its cases in $cases before it sources
# this; run with --list, it prints them, one a line, and ends. Every
# python3 that a script runs is the one interpreter of the tools and the
# build (PYTHON3, cmake/python3.cmake's, which CTest passes down).
set -u
here=$(cd "$(dirname "${BASH_SOURCE[1]}")" && pwd)
root=$(dirname "$here")
if [[ ${1-} == --list ]]; then
    printf '%s\n' ${cases?"${BASH_SOURCE[1]} names no cases"}
    exit 0
fi
work=$(mktemp -d)
trap 'chmod -R u+w "$work" 2>/dev/null; rm -rf "$work"' EXIT
fail() { echo "$*"; exit 1; }
# The project's Python package, for the tools and the scripts that read keys.
export PYTHONPATH=$root/lib${PYTHONPATH:+:$PYTHONPATH}
# The one interpreter, by the build's rule where no CTest passed it down
# (the machine's own, else the one on PATH); python3 in a script, its
# heredocs and its subshells is that one, whatever comes first on PATH. A
# program that a script starts by name (exec, env, another shell) looks it
# up on PATH instead: start "$PYTHON3" there.
PYTHON3=${PYTHON3:-$(command -v /usr/bin/python3 || command -v python3)}
export PYTHON3
python3() { "$PYTHON3" "$@"; }

# The programs' names, or one program's FIELD, from their table, as the
# tools read it.
programs() {
    python3 -B -m enciphered.programs
}
program_field() { # PROGRAM FIELD   (PROGRAM '': every program's)
    python3 -B -m enciphered.programs --field "$2" ${1:+--program "$1"}
}

# A name of the lab's contract (lab/contract.json), as every side reads it.
contract() { # KEY
    python3 -c 'import json, sys; print(json.load(open(sys.argv[1], encoding="utf-8"))[sys.argv[2]])' \
        "$root/lab/contract.json" "$1"
}

# gdb in batch mode, with nothing of the user's and no questions.
gdb_batch() {
    gdb -batch -nx -iex 'set debuginfod enabled off' -ex 'set confirm off' "$@"
}

# Refused as bad input: status 2, one line on standard error that matches
# the extended regex PATTERN, nothing on standard output, and, with
# $unchanged set to a directory, nothing in it changed. The command's output
# is left in $work/refused.out and $work/refused.err.
refused() { # PATTERN COMMAND...
    local pattern=$1 status before=
    shift
    [[ -n ${unchanged-} ]] && before=$(snapshot "$unchanged")
    "$@" >"$work/refused.out" 2>"$work/refused.err"
    status=$?
    [[ $status == 2 && ! -s $work/refused.out && $(wc -l <"$work/refused.err") == 1 ]] &&
        grep -qE -- "$pattern" "$work/refused.err" ||
        fail "$* was not refused with one line like '$pattern': status $status: $(cat "$work/refused.out" "$work/refused.err")"
    [[ -z ${unchanged-} || $(snapshot "$unchanged") == "$before" ]] || fail "$* changed files in $unchanged"
}

# Every file under DIR with its size, mode and time, and every directory
# with its mode, to tell what changed; refused's own output left out.
snapshot() { # DIR
    (cd "$1" 2>/dev/null && find . ! -name 'refused.*' \( -type d -printf '%p %m\n' -o -printf '%p %s %m %T@\n' \) | sort)
}
