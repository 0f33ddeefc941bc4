#!/bin/bash
# solve/run-block, the runner of a route's block, here and in the lab.
#   run-block.sh CASE
#     links    the handout's files that it has, as the handout's list names
#              them, linked by absolute paths from a handout named by a
#              relative one, and solve/ where one is named; nothing else in
#              the block's folder; a list beside the runner is the one it
#              reads, and with no list it runs nothing
#     blocks   a table of blocks: the status and output of each, as a
#              route sees them (errors among the output, no input, -e and
#              pipefail), and the block's folder gone after it
#     timeout  a block that runs too long ends with status 124, its folder
#              gone too; one of 15 s runs to its end under the default
#     usage    a wrong number of arguments, or no handout or block: status
#              2, and nothing run
cases='links blocks timeout usage'
source "$(dirname "$0")/common.sh"
(($# == 1)) || fail "usage: run-block.sh CASE"
runner=$root/solve/run-block
mkdir -p "$work/tmp" "$work/handout/bin" "$work/solve"
: >"$work/handout/check"
: >"$work/handout/SHA256SUMS"
: >"$work/handout/unrelated"
export TMPDIR=$work/tmp
block() { # TEXT: the block's file
    printf '%s\n' "$1" >"$work/block.sh"
}

case $1 in
links)
    # shellcheck disable=SC2016 # the block's own expansions
    block 'for f in *; do printf "%s %s\n" "$f" "$(readlink "$f")"; done'
    out=$(cd "$work" && bash "$runner" handout block.sh "$work/solve")
    [[ $out == "SHA256SUMS $work/handout/SHA256SUMS
bin $work/handout/bin
check $work/handout/check
solve $work/solve" ]] || fail "the block's folder, from a relative handout: $out"
    out=$(cd "$work" && bash "$runner" "$work/handout" block.sh)
    [[ $out == "SHA256SUMS $work/handout/SHA256SUMS
bin $work/handout/bin
check $work/handout/check" ]] || fail "the block's folder, with no solve/: $out"
    # Beside a handout list of its own, as the kit and the lab have it, the
    # runner links what that list names; with none, it runs nothing.
    mkdir "$work/kit"
    cp "$runner" "$work/kit/run-block"
    printf 'path\tmode\tfrom\n# a comment\nbin/{program}\t0755\tprogram\nunrelated\t0644\tguide\n' >"$work/kit/handout.tsv"
    out=$(cd "$work" && bash kit/run-block handout block.sh)
    [[ $out == "bin $work/handout/bin
unrelated $work/handout/unrelated" ]] || fail "the block's folder, by the kit's list: $out"
    rm "$work/kit/handout.tsv"
    out=$(cd "$work" && bash kit/run-block handout block.sh 2>&1)
    status=$?
    [[ $status == 2 && $out == "run-block: no handout list kit/../lib/handout.tsv" ]] ||
        fail "run-block with no handout list: status $status, $out"
    ;;
blocks)
    # block, status, output (\n between lines), tab-separated
    while IFS=$'\t' read -r text status expected; do
        block "$text"
        expected=$(printf '%b' "$expected")
        out=$(cd "$work" && bash "$runner" handout block.sh <<<input)
        got=$?
        [[ $got == "$status" && $out == "$expected" ]] ||
            fail "block '$text': status $got, output '$out'; expected $status, '$expected'"
        left=$(ls -A "$work/tmp")
        [[ -z $left ]] || fail "block '$text' left its folder behind: $left"
    done <<'TABLE'
echo out; echo err >&2; echo out again	0	out\nerr\nout again
exit 7	7	
cat; echo after	0	after
false; echo after	1	
false | true; echo after	1	
test -L bin && test ! -e unrelated && echo linked	0	linked
TABLE
    ;;
timeout)
    block 'echo started; sleep 30; echo never'
    out=$(cd "$work" && ROUTE_TIMEOUT=1 bash "$runner" handout block.sh)
    status=$?
    [[ $status == 124 && $out == started ]] || fail "a block past its time: status $status, output '$out'"
    left=$(ls -A "$work/tmp")
    [[ -z $left ]] || fail "a block past its time left its folder behind: $left"
    # The default limit, by its effect: a block of a quarter of a minute,
    # as a slow machine's gdb route takes, runs to its end.
    block 'sleep 15; echo ended'
    out=$(cd "$work" && unset ROUTE_TIMEOUT && bash "$runner" handout block.sh)
    status=$?
    [[ $status == 0 && $out == ended ]] || fail "a block of 15 s under the default limit: status $status, output '$out'"
    ;;
usage)
    # shellcheck disable=SC2016 # the block's own expansion
    block 'echo ran >"$0.ran"'
    for args in "handout" "handout block.sh solve extra" "nowhere block.sh" "handout nothing.sh"; do
        # shellcheck disable=SC2086 # the arguments' words
        (cd "$work" && bash "$runner" $args) >"$work/out" 2>"$work/err"
        status=$?
        [[ $status == 2 && ! -s $work/out && -s $work/err && ! -e $work/block.sh.ran ]] ||
            fail "run-block $args: status $status, output '$(cat "$work/out")', errors '$(cat "$work/err")'"
    done
    ;;
*) fail "no case $1" ;;
esac
