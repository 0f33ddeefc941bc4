#!/bin/bash
# Class builds: learners added to a class after its build.
#   class-late.sh CANONICAL_BIN_DIR CASE
cases='late-learners upgrade'
. "$(dirname "$0")/class-common.sh"

case $case in
upgrade)
    # A new version of the project mid-term: its late learner joins the
    # class built by the earlier one, and nobody's answers change.
    tree=$work/tree
    mkdir "$tree"
    tar -C "$root" --exclude=./build --exclude=./dist --exclude=./.git -cf - . | tar -C "$tree" -xf - ||
        fail "cannot copy the source tree"
    sed -i 's/^project(enciphered VERSION [0-9.]*/project(enciphered VERSION 99.1/' "$tree/CMakeLists.txt"
    grep -q '^project(enciphered VERSION 99.1 ' "$tree/CMakeLists.txt" || fail "no version to change"
    printf '%s\n' 'Ada Lovelace' >"$work/first"
    printf '%s\n' 'Ada Lovelace' 'Alan Turing' >"$work/all"
    build "$work/out" "$work/seed" "$work/first"
    build "$work/fresh" "$work/seed" "$work/all"
    "$tree/exercise" class "$work/all" "$work/seed" "$work/out" >"$work/out.log" 2>&1 ||
        fail "the new version's build of a late learner: $(cat "$work/out.log")"
    grep -q '1 new handout' "$work/out.log" || fail "the new version's build: $(cat "$work/out.log")"
    [[ $(rows "$work/out/answers.csv" | cut -d "$sep" -f 1,2,5-) == "$(rows "$work/fresh/answers.csv" | cut -d "$sep" -f 1,2,5-)" ]] ||
        fail "the new version gave other answers"
    ;;
late-learners)
    printf '%s\n' 'Ada Lovelace' 'Grace Hopper' >"$work/first"
    printf '%s\n' 'Ada Lovelace' 'Alan Turing' 'Grace Hopper' 'Edsger Dijkstra' >"$work/all"
    build "$work/out" "$work/seed" "$work/first"
    before=$(state "$work/out/handouts")
    build "$work/out" "$work/seed" "$work/all"
    grep -q '2 new handouts' "$work/out.log" || fail "the second build: $(cat "$work/out.log")"
    [[ $(state "$work/out/handouts" | grep -E 'ada-|grace-') == "$(grep -E 'ada-|grace-' <<<"$before")" ]] ||
        fail "the second build changed the earlier handouts"
    build "$work/fresh" "$work/seed" "$work/all"
    same_class "$work/out" "$work/fresh"
    # A roster that leaves learners out removes nothing.
    before=$(state "$work/out")
    build "$work/out" "$work/seed" "$work/first"
    grep -q '2 learners in the key are not on this roster' "$work/out.log" || fail "no word on those left out: $(cat "$work/out.log")"
    [[ $(state "$work/out") == "$before" ]] || fail "a shorter roster changed OUT_DIR"
    # Another seed's key is refused, and nothing changes.
    class "$work/all" "$work/other-seed" "$work/out" >"$work/log" 2>&1
    status=$?
    [[ $status == 2 ]] && grep -q 'another seed' "$work/log" || fail "another seed: status $status: $(cat "$work/log")"
    # A learner of the key written otherwise is no new learner.
    printf '%s\n' 'Grace Hopper' 'ada  lovelace' >"$work/written-otherwise"
    unchanged=$work/out refused "line 2 \('ada  lovelace'\) is the key's 'Ada Lovelace' written otherwise" \
        class "$work/written-otherwise" "$work/seed" "$work/out"
    [[ $(state "$work/out") == "$before" ]] || fail "another seed changed OUT_DIR"
    # A roster that leaves learners out and adds one: the new learner's
    # handout, and every earlier row and handout kept, as a fresh build of
    # the new roster with those left out after it would make them.
    printf '%s\n' 'Ada Lovelace' 'Barbara Liskov' >"$work/changed"
    build "$work/out" "$work/seed" "$work/changed"
    grep -q '3 learners in the key are not on this roster' "$work/out.log" &&
        grep -q '5 learners: 1 new handout' "$work/out.log" || fail "the changed roster: $(cat "$work/out.log")"
    printf '%s\n' 'Ada Lovelace' 'Barbara Liskov' 'Alan Turing' 'Grace Hopper' 'Edsger Dijkstra' >"$work/everyone"
    build "$work/everyone-out" "$work/seed" "$work/everyone"
    same_class "$work/out" "$work/everyone-out"
    build "$work/out" "$work/seed" "$work/everyone"
    grep -q 'nothing to do' "$work/out.log" || fail "the next build: $(cat "$work/out.log")"
    # One learner left out is one.
    head -4 "$work/everyone" >"$work/four"
    build "$work/out" "$work/seed" "$work/four"
    grep -qx 'class: 1 learner in the key is not on this roster; their handouts and rows stay' "$work/out.log" ||
        fail "one left out: $(cat "$work/out.log")"
    ;;
*)
    echo "unknown case $case" >&2
    exit 2
    ;;
esac
exit 0
