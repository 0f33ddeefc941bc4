#!/bin/bash
# solve/run-block, the runner of a route's block, here and in the lab.
#   run-block.sh CASE
#     links    the handout's files that it has, linked by absolute paths
#              from a handout named by a relative one, and solve/ where
#              one is named; nothing else in the block's folder
#     blocks   a table of blocks: the status and output of each, as a
#              route sees them (errors among the output, no input, -e and
#              pipefail), and the block's folder gone after it
#     timeout  a block that runs too long ends with status 124, its folder
#              gone too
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
