#!/bin/bash
# Class builds, with a throwaway seed: class.sh CANONICAL_BIN_DIR CASE
set -u
here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
canonical=$1
case=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "$*"; exit 1; }
class() { "$root/exercise" class "$@"; }

# A printable seed, so that a leak of it can be searched for.
head -c 24 /dev/urandom | od -An -v -tx1 | tr -d ' \n' >"$work/seed"
head -c 24 /dev/urandom | od -An -v -tx1 | tr -d ' \n' >"$work/other-seed"
printf '%s\n' 'Ada Lovelace' '  Émile Zola	' '' 'r/d 2' >"$work/roster"

# The answer key as tab-separated fields, header row left out.
rows() { # ANSWERS_CSV
    python3 -c 'import csv, sys
for row in list(csv.reader(open(sys.argv[1], newline="")))[1:]:
    print("\t".join(row))' "$1"
}

# An answers file for the test scripts, from one row of an answer key.
answers() { # TAVREL_LINE UNLOCK QUORRIN_LINE
    printf "tavrel_text='%s'\nquorrin_text='%s'\nquorrin_unlock_code=%s\n" "$1" "$3" "$2"
}

build() { # OUT_DIR [SEED]
    class "$work/roster" "${2:-$work/seed}" "$1" >"$1.log" 2>&1 || { cat "$1.log"; fail "class build failed"; }
}

case $case in
reproducible)
    build "$work/one"
    sleep 1
    build "$work/two"
    cmp "$work/one/answers.csv" "$work/two/answers.csv" || fail "the answer keys differ"
    count=0
    for archive in "$work/one"/*.tar.gz; do
        cmp "$archive" "$work/two/$(basename "$archive")" || fail "$(basename "$archive") differs"
        count=$((count + 1))
    done
    [[ $count == 3 ]] || fail "$count archives for a class of three"
    ;;
variants)
    for program in tavrel quorrin; do
        [[ -f $canonical/$program ]] || fail "no canonical build to compare with: $canonical/$program"
    done
    build "$work/out"
    [[ $(head -1 "$work/out/answers.csv") == 'learner,archive,archive_sha256,tavrel_line,quorrin_unlock,quorrin_line' ]] ||
        fail "header row: $(head -1 "$work/out/answers.csv")"
    rows "$work/out/answers.csv" >"$work/rows"
    [[ $(cut -f 1 "$work/rows") == $'Ada Lovelace\nÉmile Zola\nr/d 2' ]] ||
        fail "learners in the key: $(cut -f 1 "$work/rows")"
    [[ $(cut -f 2 "$work/rows" | sed 's/[0-9a-f]\{12\}\.tar\.gz$/HASH/') == $'ada-lovelace-HASH\nemile-zola-HASH\nr-d-2-HASH' ]] ||
        fail "archive names: $(cut -f 2 "$work/rows")"
    sums=$(sha256sum "$canonical/tavrel" "$canonical/quorrin" | cut -d ' ' -f 1)
    while IFS=$'\t' read -r learner archive sum tavrel_line unlock quorrin_line; do
        [[ $(sha256sum "$work/out/$archive" | cut -d ' ' -f 1) == "$sum" ]] || fail "$archive: wrong SHA-256 in the key"
        [[ $unlock =~ ^0x[0-9a-f]{8}$ && $unlock != 0x00000000 ]] || fail "$learner: unlock value '$unlock'"
        [[ ${#tavrel_line} == 39 && ${#quorrin_line} == 29 ]] || fail "$learner: line lengths"
        [[ $tavrel_line$quorrin_line =~ ^[[:print:]]+$ ]] || fail "$learner: lines not printable"
        mkdir "$work/$archive.d"
        tar xzf "$work/out/$archive" -C "$work/$archive.d"
        handout=$work/$archive.d/${archive%.tar.gz}
        (cd "$handout" && sha256sum --check --strict --quiet SHA256SUMS) || fail "$archive: SHA256SUMS"
        [[ $("$handout/bin/quorrin") == "$quorrin_line" ]] || fail "$learner: quorrin prints another line"
        export ANSWERS=$work/$archive.answers
        answers "$tavrel_line" "$unlock" "$quorrin_line" >"$ANSWERS"
        bash "$here/debugger.sh" "$handout/bin/tavrel" return-from-voice || fail "$learner: tavrel in gdb"
        # Both guides say their routes work on every variant.
        for guide in learner instructor; do
            bash "$here/../solve/routes" --build-type Release --cell gcc-release "$ANSWERS" \
                "$here/../docs/$guide.md" "$handout" >"$work/routes.log" 2>&1 ||
                { cat "$work/routes.log"; fail "$learner: the routes of $guide.md"; }
        done
        for program in tavrel quorrin; do
            for check in elf needed symbols dynsym calls plain-text pie stack relro no-rpath no-textrel; do
                bash "$here/binary.sh" "$handout/bin/$program" $check || fail "$learner: $program $check"
            done
        done
        bash "$here/check.sh" "$handout/check" || fail "$learner: the checker fails its table"
        bash "$here/spoilers.sh" "$handout" || fail "$learner: the handout gives an answer away"
        sums+=$'\n'$(sha256sum "$handout/bin/tavrel" "$handout/bin/quorrin" | cut -d ' ' -f 1)
    done <"$work/rows"
    unset ANSWERS
    [[ $(sort <<<"$sums" | uniq -d) == '' ]] || fail "two variants, or a variant and the canonical build, are the same"
    # Each learner's checker against every other learner's answers.
    while IFS=$'\t' read -r learner archive _; do
        check=$work/$archive.d/${archive%.tar.gz}/check
        while IFS=$'\t' read -r other _ _ tavrel_line unlock quorrin_line; do
            [[ $other == "$learner" ]] && continue
            for answer in "tavrel|$tavrel_line" "quorrin|$unlock" "quorrin|$quorrin_line"; do
                "$check" "${answer%%|*}" "${answer#*|}" >/dev/null &&
                    fail "$learner's checker takes $other's answer to ${answer%%|*}"
            done
        done <"$work/rows"
    done <"$work/rows"
    # The seed stands nowhere: not in what was printed, nor in any file.
    seed=$(cat "$work/seed")
    for archive in "$work"/*.tar.gz.d; do
        grep -rqaF -- "$seed" "$archive" && fail "the seed is in $archive"
    done
    grep -rqaF -- "$seed" "$work/out" "$work/out.log" && fail "the seed is in the output"
    ;;
other-seed)
    build "$work/one"
    build "$work/two" "$work/other-seed"
    rows "$work/one/answers.csv" >"$work/one.rows"
    rows "$work/two/answers.csv" >"$work/two.rows"
    paste "$work/one.rows" "$work/two.rows" | while IFS=$'\t' read -r a _ sa ta ua qa b _ sb tb ub qb; do
        [[ $a == "$b" ]] || fail "learners differ: $a, $b"
        [[ $sa != "$sb" && $ta != "$tb" && $ua != "$ub" && $qa != "$qb" ]] ||
            fail "$a: another seed left part of the variant as it was"
    done || exit 1
    ;;
odd-names)
    long=$(printf 'x%.0s' {1..300})
    printf '%s\n' '../../escape' '/etc/passwd' 'quote " and '"'"'single'"'"'' \
        '$(touch pwned); `id` | & ; *' $'bell\a and\x01control' "$long" 'a, b' >"$work/odd"
    class "$work/odd" "$work/seed" "$work/out" >"$work/log" 2>&1 || { cat "$work/log"; fail "class build failed"; }
    [[ ! -e $work/pwned && ! -e pwned ]] || fail "a name ran as a command"
    unexpected=$(cd "$work/out" && find . -mindepth 1 ! -name answers.csv ! -regex '\./[a-z0-9-]+\.tar\.gz')
    [[ -z $unexpected ]] || fail "in OUT_DIR besides the archives and the key: $unexpected"
    [[ $(ls "$work/out"/*.tar.gz | wc -l) == 7 ]] || fail "not seven archives"
    python3 -c 'import csv, sys
names = [line.strip() for line in open(sys.argv[1], encoding="utf-8")]
key = [row[0] for row in list(csv.reader(open(sys.argv[2], newline="", encoding="utf-8")))[1:]]
sys.exit(0 if names == key else "names in the key: %r" % key)' "$work/odd" "$work/out/answers.csv" || exit 1
    ;;
bad-input)
    printf 'one\ntwo\n one\t\n' >"$work/duplicates"
    printf '\n  \n\t\n' >"$work/blank"
    head -c 15 /dev/urandom >"$work/short"
    head -c 32 /dev/urandom >"$work/unreadable"
    chmod 000 "$work/unreadable"
    mkdir "$work/taken" "$work/handed-out"
    echo 'a key already' >"$work/taken/answers.csv"
    build "$work/earlier"
    mv "$work/earlier"/r-d-2-*.tar.gz "$work/handed-out/"
    # ROSTER SEED OUT_DIR, then what stderr must say.
    rows=(
        "$work/roster|$work/missing|$work/out|cannot read the seed file"
        "$work/roster|$work|$work/out|cannot read the seed file"
        "$work/roster|$work/short|$work/out|fewer than 16 bytes"
        "$work/missing|$work/seed|$work/out|cannot read the roster"
        "$work/blank|$work/seed|$work/out|names nobody"
        "$work/duplicates|$work/seed|$work/out|more than once:.*one"
        "$work/roster|$work/seed|$work/taken|already holds an answer key"
        "$work/roster|$work/other-seed|$work/handed-out|already holds r-d-2-[0-9a-f]{12}\.tar\.gz"
        "$work/roster|$work/seed|$work/roster|is not a directory"
    )
    # root reads any file
    ((EUID != 0)) && rows+=("$work/roster|$work/unreadable|$work/out|cannot read the seed file")
    for row in "${rows[@]}"; do
        IFS='|' read -r roster seed out message <<<"$row"
        before=$(cd "$work" && find . -printf '%p %s %T@\n' | sort)
        class "$roster" "$seed" "$out" >"$work.out" 2>"$work.err"
        status=$?
        [[ $status == 2 ]] || fail "class $row: status $status, expected 2"
        tr '\n' ' ' <"$work.err" | grep -qE -- "$message" || fail "class $row: stderr '$(cat "$work.err")'"
        [[ ! -s $work.out ]] || fail "class $row: wrote to stdout"
        [[ $(cd "$work" && find . -printf '%p %s %T@\n' | sort) == "$before" ]] ||
            fail "class $row: changed files"
    done
    rm -f "$work.out" "$work.err"
    ;;
*)
    echo "unknown case $case" >&2
    exit 2
    ;;
esac
exit 0
