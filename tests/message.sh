#!/bin/bash
# A message is one edit: the programs' constants come from answers.sh at
# build time, in a copy of the source tree with the build's own commands.
#   message.sh CASE
#     one-edit      new lines of the same lengths in answers.sh alone: the
#                   programs reveal them, the checker takes them, and
#                   neither the old nor the new line stands in the files
#     after-build   the same edit after a first build from the old lines:
#                   the next build makes the programs and the checker
#                   again, and they all follow it
#     wrong-length  a line of another length than the table gives: the
#                   build stops and says so, and makes no program
cases='one-edit after-build wrong-length'
source "$(dirname "$0")/common.sh"
(($# == 1)) || fail "usage: message.sh CASE"
tree=$work/tree
mkdir "$tree"
tar -C "$root" --exclude=./build --exclude=./dist --exclude=./.git -cf - . | tar -C "$tree" -xf - ||
    fail "cannot copy the source tree"
. "$root/answers.sh"
old_tavrel=$tavrel_text old_quorrin=$quorrin_text
edit() { # TAVREL_LINE QUORRIN_LINE
    sed -i -e "s|^tavrel_text=.*|tavrel_text='$1'|" -e "s|^quorrin_text=.*|quorrin_text='$2'|" "$tree/answers.sh"
}
build() {
    cmake -S "$tree" -B "$work/build" -DBUILD_TESTING=OFF >"$work/build.log" 2>&1 &&
        cmake --build "$work/build" --parallel 2 >>"$work/build.log" 2>&1
}

# The built programs and checker reveal and take the new lines, and show
# nothing of the old.
follows() {
    local bin=$work/build/bin out line program check=$work/build/handout/check
    [[ $("$bin/quorrin") == "$new_quorrin" ]] || fail "quorrin prints $("$bin/quorrin")"
    out=$(gdb_batch -ex 'break voice' -ex run -ex 'call (void)secret()' -ex continue "$bin/tavrel" 2>&1)
    grep -qxF "$new_tavrel" <<<"$out" || fail "tavrel's secret in gdb: $out"
    for line in "$old_tavrel" "$old_quorrin"; do
        grep -qF "$line" <<<"$out$("$bin/quorrin")" && fail "the old line still shows: $line"
    done
    for program in tavrel quorrin; do
        for line in "$new_tavrel" "$new_quorrin" "$old_tavrel" "$old_quorrin"; do
            grep -qaF "${line:0:12}" "$bin/$program" && fail "$program holds the plain text '${line:0:12}'"
        done
    done
    [[ $("$check" tavrel "$new_tavrel") == *right* ]] || fail "the checker refuses the new tavrel line"
    [[ $("$check" tavrel "$old_tavrel") != *right* ]] || fail "the checker takes the old tavrel line"
    [[ $("$check" quorrin "$new_quorrin") == *right* ]] || fail "the checker refuses the new quorrin line"
}
new_tavrel='Here is a new line, as long as the old.' new_quorrin='Another line, just as long!!!'

case $1 in
one-edit)
    edit "$new_tavrel" "$new_quorrin"
    build || { cat "$work/build.log"; fail "the build with new lines failed"; }
    follows
    ;;
after-build)
    build || { cat "$work/build.log"; fail "the build with the old lines failed"; }
    [[ $("$work/build/bin/quorrin") == "$old_quorrin" ]] || fail "the first build's quorrin prints $("$work/build/bin/quorrin")"
    edit "$new_tavrel" "$new_quorrin"
    build || { cat "$work/build.log"; fail "the build after the edit failed"; }
    follows
    ;;
wrong-length)
    edit 'A line one byte short of the old line' "$old_quorrin"
    build && fail "a line of 37 bytes built"
    grep -qF "tavrel's line in the answers file is 37 bytes; the programs' table gives tavrel a line of 39" \
        "$work/build.log" || fail "the build did not say why: $(tail -5 "$work/build.log")"
    [[ ! -e $work/build/bin/tavrel ]] || fail "tavrel was built from a line of the wrong length"
    ;;
*) fail "no case $1" ;;
esac
exit 0
