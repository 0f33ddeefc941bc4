#!/bin/bash
# The build's steps that run a tool depend on the package's files the tool
# imports, in a copy of the source tree with the build's own commands: after
# a first build, an edit of such a file runs the step again.
#   build-depends.sh CASE
#     imported      names.py, which the checker's maker and the encipherer
#                   import through answers.py: the checker and both
#                   programs' constants are made again
#     new-import    plaintext.py, which no step imports, runs nothing;
#                   once the checker's maker imports it, it writes the
#                   checker again
cases='imported new-import'
source "$(dirname "$0")/common.sh"
(($# == 1)) || fail "usage: build-depends.sh CASE"
tree=$work/tree
mkdir "$tree"
tar -C "$root" --exclude=./build --exclude=./dist --exclude=./.git -cf - . | tar -C "$tree" -xf - ||
    fail "cannot copy the source tree"
# The build, configured again where it has to be, its log in build.log.
build() {
    cmake --build "$work/build" --parallel 2 >"$work/build.log" 2>&1 || fail "the build failed: $(cat "$work/build.log")"
}
# The steps that ran in the last build, as the build names them.
ran() { # STEP
    grep -qF "$1" "$work/build.log"
}
checker="Writing the learners' checker"
cmake -S "$tree" -B "$work/build" -DBUILD_TESTING=OFF >"$work/configure.log" 2>&1 ||
    fail "cannot configure: $(cat "$work/configure.log")"
build
case $1 in
imported)
    touch "$tree/lib/enciphered/names.py"
    build
    for step in "$checker" "Enciphering tavrel's line" "Enciphering quorrin's line"; do
        ran "$step" || fail "after an edit of names.py, the build did not run '$step': $(cat "$work/build.log")"
    done
    ;;
new-import)
    touch "$tree/lib/enciphered/plaintext.py"
    build
    ! ran "$checker" || fail "after an edit of plaintext.py, which it does not import, the checker was written again"
    sed -i 's/^import argparse$/import argparse\nfrom . import plaintext  # noqa: F401/' "$tree/lib/enciphered/checker.py"
    grep -qx 'from . import plaintext  # noqa: F401' "$tree/lib/enciphered/checker.py" || fail "cannot add the import"
    build
    ran "$checker" || fail "after its maker's own edit, the checker was not written again"
    touch "$tree/lib/enciphered/plaintext.py"
    build
    ran "$checker" || fail "after an edit of plaintext.py, which it now imports, the checker was not written again: $(cat "$work/build.log")"
    ;;
*) fail "no case $1" ;;
esac
exit 0
