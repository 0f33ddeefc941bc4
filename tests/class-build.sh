#!/bin/bash
# Class builds: a handout per learner from a roster, with a throwaway seed:
#   what is built, from which rosters, and what is refused.
#   class-build.sh CANONICAL_BIN_DIR CASE
cases='fixture reproducible generator variants other-seed odd-names names exports bad-input seeds tools'
. "$(dirname "$0")/class-common.sh"

case $case in
fixture)
    [[ -n ${CLASS_FIXTURE-} ]] || fail "CLASS_FIXTURE names no directory"
    rm -rf "$CLASS_FIXTURE" && mkdir -p "$CLASS_FIXTURE" && cp "$work/seed" "$CLASS_FIXTURE/seed" ||
        fail "cannot make $CLASS_FIXTURE"
    build "$CLASS_FIXTURE/out"
    nothing_left "$CLASS_FIXTURE/out"
    ;;
reproducible)
    build "$work/one"
    sleep 1
    build "$work/two"
    same_class "$work/one" "$work/two"
    cmp -s "$work/one/answers.csv" "$work/two/answers.csv" || fail "the keys of one roster differ"
    [[ $(ls "$work/one/handouts" | wc -l) == 3 ]] || fail "not three archives for a class of three"
    ;;
generator)
    # With the presets' generator changed to Ninja, the same key and the
    # same archives, byte for byte.
    command -v ninja >/dev/null || fail "no ninja (apt-get install ninja-build)"
    shared_build "$work/make"
    mkdir "$work/tree"
    tar -C "$root" --exclude=./build --exclude=./dist --exclude=./.git -cf - . | tar -C "$work/tree" -xf - ||
        fail "cannot copy the source tree"
    sed -i 's/"generator": "Unix Makefiles"/"generator": "Ninja"/' "$work/tree/CMakePresets.json"
    grep -q '"generator": "Ninja"' "$work/tree/CMakePresets.json" || fail "no generator in the presets to change"
    "$work/tree/exercise" class "$work/roster" "$work/seed" "$work/ninja" >"$io/ninja.log" 2>&1 ||
        fail "the class build with Ninja: $(cat "$io/ninja.log")"
    same_class "$work/make" "$work/ninja"
    cmp -s "$work/make/answers.csv" "$work/ninja/answers.csv" || fail "the keys of Make's and Ninja's builds differ"
    ;;
variants)
    for program in $(programs); do
        [[ -f $canonical/$program ]] || fail "no canonical build to compare with: $canonical/$program"
    done
    shared_build "$work/out"
    [[ $(head -1 "$work/out/answers.csv") == "$header" ]] || fail "header row: $(head -1 "$work/out/answers.csv")"
    [[ $(stat -c %a "$work/out/answers.csv") == 600 ]] || fail "the key is not 0600"
    unexpected=$(cd "$work/out" && find . -mindepth 1 ! -name answers.csv ! -name .class-check \
        ! -name handouts ! -regex '\./handouts/[a-z0-9-]+\.tar\.gz')
    [[ -z $unexpected ]] || fail "in OUT_DIR besides the key and the handouts: $unexpected"
    rows "$work/out/answers.csv" >"$work/rows"
    [[ $(cut -d "$sep" -f 1 "$work/rows") == $'Ada Lovelace\nÉmile Zola\nr/d 2' ]] ||
        fail "learners in the key: $(cut -d "$sep" -f 1 "$work/rows")"
    [[ $(cut -d "$sep" -f 3 "$work/rows" | sed 's/[0-9a-f]\{12\}\.tar\.gz$/HASH/') == \
        $'handouts/ada-lovelace-HASH\nhandouts/emile-zola-HASH\nhandouts/r-d-2-HASH' ]] ||
        fail "archive names: $(cut -d "$sep" -f 3 "$work/rows")"
    sums=$(sha256sum "$canonical/tavrel" "$canonical/quorrin" | cut -d ' ' -f 1)
    while IFS=$sep read -r learner id archive sum tavrel_line unlock quorrin_line; do
        [[ -z $id ]] || fail "$learner: an id from a roster without ids"
        [[ $(sha256sum "$work/out/$archive" | cut -d ' ' -f 1) == "$sum" ]] || fail "$archive: wrong SHA-256 in the key"
        [[ $unlock =~ ^0x[0-9a-f]{8}$ && $unlock != 0x00000000 ]] || fail "$learner: unlock value '$unlock'"
        [[ ${#tavrel_line} == 39 && ${#quorrin_line} == 29 ]] || fail "$learner: line lengths"
        [[ $tavrel_line$quorrin_line =~ ^[[:print:]]+$ ]] || fail "$learner: lines not printable"
        name=$(basename "$archive" .tar.gz)
        mkdir "$work/$name.d"
        tar xzf "$work/out/$archive" -C "$work/$name.d"
        handout=$work/$name.d/$name
        (cd "$handout" && sha256sum --check --strict --quiet SHA256SUMS) || fail "$archive: SHA256SUMS"
        [[ $("$handout/bin/quorrin") == "$quorrin_line" ]] || fail "$learner: quorrin prints another line"
        export ANSWERS=$work/$name.answers
        answers "$tavrel_line" "$unlock" "$quorrin_line" >"$ANSWERS"
        bash "$here/debugger.sh" "$handout/bin/tavrel" return-from-voice || fail "$learner: tavrel in gdb"
        # Both guides say their routes work on every variant; the instructor
        # runs them with the learner's row of the key.
        for guide in learner instructor; do
            bash "$root/solve/routes" --build-type Release --cell gcc-release --learner "$learner" \
                "$work/out/answers.csv" "$root/docs/$guide.md" "$handout" >"$work/routes.log" 2>&1 ||
                { cat "$work/routes.log"; fail "$learner: the routes of $guide.md"; }
        done
        for program in $(programs); do
            for check in $(bash "$here/binary.sh" --list); do
                bash "$here/binary.sh" "$handout/bin/$program" $check || fail "$learner: $program $check"
            done
        done
        # The handout as it came, before its checker keeps the answers it judges.
        bash "$here/spoilers.sh" "$handout" whole || fail "$learner: the handout gives an answer away"
        bash "$here/check-table.sh" "$handout/check" || fail "$learner: the checker fails its table"
        sums+=$'\n'$(sha256sum "$handout/bin/tavrel" "$handout/bin/quorrin" | cut -d ' ' -f 1)
    done <"$work/rows"
    unset ANSWERS
    [[ $(sort <<<"$sums" | uniq -d) == '' ]] || fail "two variants, or a variant and the canonical build, are the same"
    # Each learner's checker against every other learner's answers.
    while IFS=$sep read -r learner _ archive _; do
        name=$(basename "$archive" .tar.gz)
        check=$work/$name.d/$name/check
        while IFS=$sep read -r other _ _ _ tavrel_line unlock quorrin_line; do
            [[ $other == "$learner" ]] && continue
            for answer in "tavrel|$tavrel_line" "quorrin|$unlock" "quorrin|$quorrin_line"; do
                "$check" "${answer%%|*}" "${answer#*|}" >/dev/null &&
                    fail "$learner's checker takes $other's answer to ${answer%%|*}"
            done
        done <"$work/rows"
    done <"$work/rows"
    # The seed stands nowhere, nor anything made from it alone: not in what
    # was printed, nor in any file.
    seed=$(cat "$work/seed")
    leaks=("$seed")
    for sum in sha256sum sha1sum md5sum; do
        leaks+=("$(printf '%s' "$seed" | $sum | cut -c 1-12)")
    done
    for leak in "${leaks[@]}"; do
        grep -rqaiF -- "$leak" "$work"/*.d "$work/out" "$work/out.log" && fail "the seed, or a hash of it, is in the output"
    done
    ;;
other-seed)
    build "$work/one"
    build "$work/two" "$work/other-seed"
    # Every byte of the seed file counts: a newline more, and a last byte
    # past the first 64 KiB, make other variants.
    cp "$work/seed" "$work/seed-newline" && echo >>"$work/seed-newline"
    head -c 70000 /dev/urandom >"$work/long-seed" && cp "$work/long-seed" "$work/long-seed-2"
    printf 'x' | dd of="$work/long-seed" bs=1 seek=69999 conv=notrunc status=none
    printf 'y' | dd of="$work/long-seed-2" bs=1 seek=69999 conv=notrunc status=none
    chmod 600 "$work"/seed-newline "$work"/long-seed*
    for pair in seed:seed-newline long-seed:long-seed-2; do
        build "$work/${pair%:*}-out" "$work/${pair%:*}"
        build "$work/${pair#*:}-out" "$work/${pair#*:}"
        cmp -s "$work/${pair%:*}-out/answers.csv" "$work/${pair#*:}-out/answers.csv" &&
            fail "the seeds ${pair%:*} and ${pair#*:} made one key"
    done
    rows "$work/one/answers.csv" >"$work/one.rows"
    rows "$work/two/answers.csv" >"$work/two.rows"
    paste -d "$sep" "$work/one.rows" "$work/two.rows" | while IFS=$sep read -r a _ _ sa ta ua qa b _ _ sb tb ub qb; do
        [[ $a == "$b" ]] || fail "learners differ: $a, $b"
        [[ $sa != "$sb" && $ta != "$tb" && $ua != "$ub" && $qa != "$qb" ]] ||
            fail "$a: another seed left part of the variant as it was"
    done || exit 1
    ;;
odd-names)
    long=$(printf 'x%.0s' {1..300})
    printf '%s\n' '../../escape' '/etc/passwd' 'quote " and '"'"'single'"'"'' \
        '$(touch pwned); `id` | & ; *' $'bell\a and\x01control' "$long" 'a, b' \
        '=1+1' '@SUM(A1)' '+33 1 23' '-rf --help' "'=quoted" >"$work/odd"
    (cd "$work" && class "$work/odd" "$work/seed" "$work/out") >"$work/log" 2>&1 || { cat "$work/log"; fail "class build failed"; }
    [[ ! -e $work/pwned && ! -e pwned ]] || fail "a name ran as a command"
    unexpected=$(cd "$work/out" && find . -mindepth 1 ! -name answers.csv ! -name .class-check \
        ! -name handouts ! -regex '\./handouts/[a-z0-9-]+\.tar\.gz')
    [[ -z $unexpected ]] || fail "in OUT_DIR besides the archives and the key: $unexpected"
    [[ $(ls "$work/out/handouts" | wc -l) == 12 ]] || fail "not twelve archives"
    # Cells a spreadsheet would run carry a leading ', and read back whole.
    python3 -c 'import csv, sys
cells = [row[0] for row in list(csv.reader(open(sys.argv[1], newline="", encoding="utf-8")))[1:]]
want = ["'"'"'=1+1", "'"'"'@SUM(A1)", "'"'"'+33 1 23", "'"'"'-rf --help", "'"''"'=quoted"]
sys.exit(0 if cells[7:] == want else "guarded cells in the key: %r" % cells[7:])' "$work/out/answers.csv" || exit 1
    python3 -c 'import sys
names = [line.strip() for line in open(sys.argv[1], encoding="utf-8")]
key = [line.split("\x1f")[0] for line in open(sys.argv[2], encoding="utf-8").read().splitlines()]
sys.exit(0 if names == key else "names in the key: %r" % key)' "$work/odd" <(rows "$work/out/answers.csv") || exit 1
    # The instructor's tools read those names as data.
    for name in '=1+1' '$(touch pwned); `id` | & ; *' "'=quoted"; do
        archive=$(rows "$work/out/answers.csv" | awk -F"$sep" -v n="$name" '$1 == n { print $3 }')
        mkdir -p "$work/h" && tar xzf "$work/out/$archive" -C "$work/h"
        (cd "$work" && bash "$root/solve/routes" --learner "$name" "$work/out/answers.csv" "$root/docs/learner.md" \
            "$work/h/$(basename "$archive" .tar.gz)" quorrin-check-pipe) >"$work/routes.log" 2>&1 ||
            { cat "$work/routes.log"; fail "solve/routes --learner '$name'"; }
    done
    [[ ! -e $work/pwned ]] || fail "solve/routes ran a name as a command"
    ;;
names)
    # Names as spreadsheets and editors write them: one learner each.
    printf '\xef\xbb\xbfAda Lovelace\r\nE\xcc\x81mile Zola\r\n\xe3\x80\x80Grace Hopper\xc2\xa0\r\n' >"$work/exported"
    build "$work/out" "$work/seed" "$work/exported"
    [[ $(rows "$work/out/answers.csv" | cut -d "$sep" -f 1) == $'Ada Lovelace\nÉmile Zola\nGrace Hopper' ]] ||
        fail "names in the key: $(rows "$work/out/answers.csv" | cut -d "$sep" -f 1 | od -c | head)"
    # The same roster written the other way gives the same key.
    printf 'Ada Lovelace\n\xc3\x89mile Zola\nGrace Hopper\n' >"$work/plain"
    build "$work/plain-out" "$work/seed" "$work/plain"
    same_class "$work/out" "$work/plain-out"
    # A CSV export: the name and id columns count, ids make the learner,
    # names may repeat.
    printf 'email,Name,ID\na@example.org,Ada Lovelace,s1\nb@example.org,Ada Lovelace,s2\n,"Zola, Émile",s3\n' >"$work/export.csv"
    build "$work/csv-out" "$work/seed" "$work/export.csv"
    [[ $(rows "$work/csv-out/answers.csv" | cut -d "$sep" -f 1,2) == "Ada Lovelace${sep}s1"$'\n'"Ada Lovelace${sep}s2"$'\n'"Zola, Émile${sep}s3" ]] ||
        fail "learners and ids in the key: $(rows "$work/csv-out/answers.csv" | cut -d "$sep" -f 1,2)"
    [[ $(rows "$work/csv-out/answers.csv" | cut -d "$sep" -f 3 | sort -u | wc -l) == 3 ]] || fail "two learners share an archive"
    # The two of one name have variants of their own: other lines, another value.
    [[ $(rows "$work/csv-out/answers.csv" | awk -F"$sep" '$1 == "Ada Lovelace"' | cut -d "$sep" -f 5 | sort -u | wc -l) == 2 &&
       $(rows "$work/csv-out/answers.csv" | awk -F"$sep" '$1 == "Ada Lovelace"' | cut -d "$sep" -f 6 | sort -u | wc -l) == 2 &&
       $(rows "$work/csv-out/answers.csv" | awk -F"$sep" '$1 == "Ada Lovelace"' | cut -d "$sep" -f 7 | sort -u | wc -l) == 2 ]] ||
        fail "two learners of one name share a variant: $(rows "$work/csv-out/answers.csv")"
    # Rows in roster order, past ten learners too.
    for i in 3 1 12 7 10 2 11 5 9 4 6 8; do echo "learner $i"; done >"$work/twelve"
    build "$work/twelve-out" "$work/seed" "$work/twelve"
    [[ $(rows "$work/twelve-out/answers.csv" | cut -d "$sep" -f 1) == "$(cat "$work/twelve")" ]] ||
        fail "rows out of roster order: $(rows "$work/twelve-out/answers.csv" | cut -d "$sep" -f 1 | tr '\n' ' ')"
    # Names that look the same are one learner twice; every error gives
    # the lines.
    rows=(
        "Ada\nada\n|lines? 1 .*2"
        "Émile\nE\xcc\x81mile\n|line 1 .*line 2"
        "Ada Lovelace\nBob\nAda\xc2\xa0Lovelace\n|line 1 .*line 3"
        "Ada\xe2\x80\x8b Lovelace\nAda Lovelace\n|line 1 .*line 2"
        "name,id\nAda,1\nBob,1\n|line 2 .*line 3"
        "name,id\nAda,1\n,2\n|line 3: no name"
        "name,id\nAda,1\nBob,\n|line 3: no id"
        "name\n\xff\xfe\n|is Windows-1252 text .*, not UTF-8 \(line 2, column 1\): save it as \"CSV UTF-8\""
    )
    for row in "${rows[@]}"; do
        printf "${row%%|*}" >"$work/bad"
        unchanged=$work refused "${row#*|}" class "$work/bad" "$work/seed" "$work/not-made"
    done
    ;;
exports)
    # Rosters as spreadsheets and platforms save them: each must give the
    # learners and ids as a plain CSV of the same class does.
    printf 'name,id\nAda Lovelace,s1\nGrace Hopper,s2\n' >"$work/plain.csv"
    build "$work/plain-out" "$work/seed" "$work/plain.csv"
    expected=$(rows "$work/plain-out/answers.csv" | cut -d "$sep" -f 1,2)
    # A spreadsheet in a ; locale (Excel's "CSV UTF-8": BOM, CRLF), a tab
    # export, Excel's sep= line, a platform's first and last name.
    printf '\xef\xbb\xbfName;Email;Section;ID\r\nAda Lovelace;ada@example.org;A;s1\r\nGrace Hopper;grace@example.org;B;s2\r\n' >"$work/semicolon.csv"
    printf 'Full name\tEmail address\tStudent ID\nAda Lovelace\tada@example.org\ts1\nGrace Hopper\tgrace@example.org\ts2\n' >"$work/tabs.tsv"
    printf 'sep=;\r\nStudent;Username\r\nAda Lovelace;s1\r\nGrace Hopper;s2\r\n' >"$work/sep.csv"
    printf 'First name,Last name,Email,ID number\nAda,Lovelace,ada@example.org,s1\nGrace,Hopper,grace@example.org,s2\n' >"$work/first-last.csv"
    for roster in semicolon.csv tabs.tsv sep.csv first-last.csv; do
        build "$work/$roster-out" "$work/seed" "$work/$roster"
        [[ $(rows "$work/$roster-out/answers.csv" | cut -d "$sep" -f 1,2) == "$expected" ]] ||
            fail "$roster gave: $(rows "$work/$roster-out/answers.csv" | cut -d "$sep" -f 1,2)"
        same_class "$work/plain-out" "$work/$roster-out"
    done
    # Columns of other names, named on the command line.
    printf 'Kurs;Teilnehmer;Matrikel\nX;Ada Lovelace;s1\nX;Grace Hopper;s2\n' >"$work/named.csv"
    build "$work/named-out" "$work/seed" "$work/named.csv" --name-column Teilnehmer --id-column matrikel
    same_class "$work/plain-out" "$work/named-out"
    # One column, with a header word or quotes as a CSV export writes them.
    printf 'Students\nAda Lovelace\n"Hopper, Grace"\n' >"$work/one-column"
    build "$work/one-out" "$work/seed" "$work/one-column"
    [[ $(rows "$work/one-out/answers.csv" | cut -d "$sep" -f 1) == $'Ada Lovelace\nHopper, Grace' ]] ||
        fail "a one-column roster gave: $(rows "$work/one-out/answers.csv" | cut -d "$sep" -f 1)"
    # Refused, with what to do: no learner column, a shifted row, ids that
    # a spreadsheet makes one.
    printf 'Email,Section\nada@example.org,A\n' >"$work/no-name.csv"
    printf 'name,id\nLovelace, Ada,17\n' >"$work/shifted.csv"
    printf 'name;id\nAda Lovelace;0042\nGrace Hopper;42\n' >"$work/zeros.csv"
    printf 'name,id\nAda Lovelace,1e3\nGrace Hopper,1000\n' >"$work/exponent.csv"
    for row in "no-name.csv|line 1, looks like a header, and names no learner column; its columns: 'Email', 'Section'; name them with --name-column" \
        "shifted.csv|line 2: 3 fields, and the header has 2" \
        "zeros.csv|line 2 \('0042'\) and line 3 \('42'\); ids must be unique, and a spreadsheet makes one id of 0042 and 42" \
        "exponent.csv|line 2 \('1e3'\) and line 3 \('1000'\)"; do
        unchanged=$work refused "${row#*|}" class "$work/${row%%|*}" "$work/seed" "$work/refused-out"
    done
    # A whole row or an address as a name: built, with a warning.
    printf '%s\n' 'Ada Lovelace' 'grace@example.org' 'Alan Turing;alan@example.org' >"$work/odd-list"
    build "$work/odd-out" "$work/seed" "$work/odd-list"
    grep -q "line 2: 'grace@example.org' holds an @" "$work/odd-out.log" &&
        grep -q "line 3: 'Alan Turing;alan@example.org' holds an @" "$work/odd-out.log" ||
        fail "no warning for the odd names: $(cat "$work/odd-out.log")"
    # Submissions as a web form exports them (Google Forms: a Timestamp in
    # the month-first form, columns named by their questions, newest first,
    # CRLF), against the key as a spreadsheet saved it again (BOM, ; , all
    # quoted, CRLF).
    python3 - "$work/plain-out/answers.csv" "$work/form.csv" "$work/resaved.csv" <<'PY'
import csv, sys
rows = list(csv.DictReader(open(sys.argv[1], newline="", encoding="utf-8")))
ada, grace = rows
with open(sys.argv[2], "w", newline="", encoding="utf-8") as f:
    out = csv.writer(f, lineterminator="\r\n")
    out.writerow(["Timestamp", "Email Address", "Full name", "Student ID", "Tavrel line", "Quorrin unlock value", "Quorrin line"])
    out.writerow(["12/22/2026 14:30:00", "ada@example.org", "Ada Lovelace", "s1", ada["tavrel_line"], "$" + ada["quorrin_unlock"], ada["quorrin_line"]])
    out.writerow(["12/22/2026 9:15:00", "ada@example.org", "Ada Lovelace", "s1", "a first try", "", ""])
    out.writerow(["12/22/2026 13:00:00", "grace@example.org", "Ada Lovelace", "s2", ada["tavrel_line"], "", ""])
    out.writerow(["12/21/2026 16:00:00", "grace@example.org", "Grace Hopper", "s2", "", "4b1d", grace["quorrin_line"]])
with open(sys.argv[3], "w", newline="", encoding="utf-8-sig") as f:
    out = csv.writer(f, delimiter=";", quoting=csv.QUOTE_ALL, lineterminator="\r\n")
    out.writerow(rows[0].keys())
    out.writerows(row.values() for row in rows)
PY
    "$root/exercise" grade "$work/resaved.csv" "$work/form.csv" >"$io/stdout" 2>"$io/stderr"
    status=$?
    [[ $status == 0 && $(cat "$io/stdout") == 'learner,learner_id,tavrel_line,quorrin_unlock,quorrin_line,score,out_of,status,shared_with
Ada Lovelace,s1,right,right,right,3,3,graded,
Grace Hopper,s2,missing,unreadable,right,1,3,graded,' ]] || fail "grade of a form's export: status $status:"$'\n'"$(cat "$io/stdout" "$io/stderr")"
    grep -q "line 3: 'Ada Lovelace' handed in before, on line 2; for each answer, the latest by its time that is not empty counts" "$io/stderr" &&
        grep -q "line 4: the id 's2' is Grace Hopper's, and the name 'Ada Lovelace' is another learner's (Ada Lovelace, s1); graded for nobody" "$io/stderr" ||
        fail "grade said: $(cat "$io/stderr")"
    # An answer with an unquoted comma shifts the cells: refused, not graded.
    printf 'Timestamp,Full name,Tavrel line\n2026-12-22 10:00,Ada Lovelace,You walked through a wall, x\n' >"$work/shifted-answers.csv"
    refused "line 2: 4 fields, and the header has 3; an answer with a separator in it needs quotes" \
        "$root/exercise" grade "$work/resaved.csv" "$work/shifted-answers.csv"
    # No answer column at all: refused, with the columns found.
    printf 'Timestamp,Full name,Score\n2026-12-22 10:00,Ada Lovelace,3\n' >"$work/no-answers.csv"
    refused "has no answer column; its columns: 'Timestamp', 'Full name', 'Score'" \
        "$root/exercise" grade "$work/resaved.csv" "$work/no-answers.csv"
    # A key whose ids lost their leading zeros: refused, not guessed at.
    printf 'name,id\nAda Lovelace,0042\nGrace Hopper,0017\n' >"$work/zero-ids.csv"
    build "$work/zero-out" "$work/seed" "$work/zero-ids.csv"
    sed 's/,0042,/,42,/' "$work/zero-out/answers.csv" >"$work/zeros-lost.csv"
    refused "row 2: the id '42' is not the one its archive was made for; a spreadsheet may have changed it" \
        "$root/exercise" grade "$work/zeros-lost.csv" "$work/form.csv"
    # Submissions against it: an id that lost its zeros is found, a name
    # under an id is compared loosely (case, white space), and a time with
    # an offset is ordered in UTC (10:30+02:00 is before 09:00Z).
    ada_line=$(rows "$work/zero-out/answers.csv" | awk -F"$sep" '$1 == "Ada Lovelace" { print $5 }')
    grace_line=$(rows "$work/zero-out/answers.csv" | awk -F"$sep" '$1 == "Grace Hopper" { print $5 }')
    printf 'Timestamp,Student ID,Full name,Tavrel line\n%s\n%s\n%s\n' \
        "2026-12-22T09:00:00Z,42,ada lovelace,\"$ada_line\"" "2026-12-22T10:30:00+02:00,0042,Ada Lovelace,wrong" \
        "2026-12-22T09:00:00Z,0017,Grace  Hopper,\"$grace_line\"" >"$work/loose.csv"
    "$root/exercise" grade "$work/zero-out/answers.csv" "$work/loose.csv" >"$io/stdout" 2>"$io/stderr"
    [[ $(cat "$io/stdout") == 'learner,learner_id,tavrel_line,quorrin_unlock,quorrin_line,score,out_of,status,shared_with
Ada Lovelace,0042,right,missing,missing,1,3,graded,
Grace Hopper,0017,right,missing,missing,1,3,graded,' ]] || fail "grade by ids written otherwise:"$'\n'"$(cat "$io/stdout" "$io/stderr")"
    # A late roster with an id written otherwise is no new learner.
    printf 'name,id\nAda Lovelace,42\nGrace Hopper,0017\n' >"$work/zero-late.csv"
    unchanged=$work/zero-out refused "line 2 \('42'\) is the key's '0042' written otherwise" \
        class "$work/zero-late.csv" "$work/seed" "$work/zero-out"
    # Two names that differ only in their accents: no "shared" on a name alone.
    printf '%s\n' 'Zoë Martin' 'Zoe Martin' >"$work/accents"
    build "$work/accents-out" "$work/seed" "$work/accents"
    zoe=$(rows "$work/accents-out/answers.csv" | awk -F"$sep" '$1 == "Zoë Martin" { print $5 }')
    printf 'learner,tavrel_line\nZoe Martin,"%s"\n' "$zoe" >"$work/typed.csv"
    "$root/exercise" grade "$work/accents-out/answers.csv" "$work/typed.csv" >"$io/stdout" 2>"$io/stderr"
    [[ $(sed -n 3p "$io/stdout") == 'Zoe Martin,,wrong,missing,missing,0,3,graded,' ]] &&
        grep -q "line 2: 'Zoe Martin' is a name that another learner's differs from only in its accents" "$io/stderr" ||
        fail "grade of a name typed without its accents: $(cat "$io/stdout" "$io/stderr")"
    ;;
bad-input)
    printf 'one\ntwo\n one\t\n' >"$work/duplicates"
    printf '\n  \n\t\n' >"$work/blank"
    head -c 15 /dev/urandom >"$work/short"
    head -c 32 /dev/urandom >"$work/unreadable"
    chmod 000 "$work/unreadable"
    mkfifo "$work/fifo"
    mkdir "$work/taken" "$work/handed-out" "$work/old-layout" "$work/readonly"
    echo 'a key already' >"$work/taken/answers.csv"
    echo 'learner,archive,archive_sha256,tavrel_line,quorrin_unlock,quorrin_line' >"$work/old-layout/answers.csv"
    build "$work/earlier"
    mkdir "$work/handed-out/handouts"
    mv "$work/earlier"/handouts/r-d-2-*.tar.gz "$work/handed-out/handouts/"
    # ROSTER SEED OUT_DIR, then what stderr must say.
    rows=(
        "$work/roster|$work/missing|$work/out|cannot read the seed file"
        "$work/roster|$work|$work/out|not a regular file"
        "$work/roster|/dev/stdin|$work/out|is a symbolic link"
        "$work/roster|$work/fifo|$work/out|not a regular file"
        "$work/roster|$work/short|$work/out|fewer than 16 bytes"
        "$work/missing|$work/seed|$work/out|cannot read the roster"
        "$work/blank|$work/seed|$work/out|names nobody"
        "$work/duplicates|$work/seed|$work/out|line 1 .*line 3"
        "$work/roster|$work/seed|$work/taken|no class build of this kind made"
        "$work/roster|$work/seed|$work/old-layout|no class build of this kind made"
        "$work/roster|$work/other-seed|$work/handed-out|holds r-d-2-[0-9a-f]{12}\.tar\.gz but no answer key"
        "$work/roster|$work/seed|$work/roster|is not a directory"
        "$work/roster|$work/seed||OUT_DIR is empty"
        "$work/roster|$work/seed|$work/readonly/out|cannot (make|write)"
    )
    # root reads any file
    ((EUID != 0)) && rows+=("$work/roster|$work/unreadable|$work/out|cannot read the seed file")
    for row in "${rows[@]}"; do
        IFS='|' read -r roster seed out message <<<"$row"
        unchanged=$work refused "$message" \
            unshare --mount bash -c 'mount --bind -o ro "$1" "$1" && cd "$2" && exec "$3" class "$4" "$5" "$6"' - \
            "$work/readonly" "$work" "$root/exercise" "$roster" "$seed" "$out" \
            < <(cat "$work/seed") # a pipe, as for a background job
    done
    # A seed that others can read works, with a warning.
    chmod 644 "$work/seed"
    build "$work/readable"
    grep -q "warning: others can read the seed file" "$work/readable.log" || fail "no warning for a readable seed"
    # A relative OUT_DIR is taken from the caller's directory.
    mkdir "$work/caller"
    (cd "$work/caller" && class "$work/roster" "$work/seed" relative) >"$work/log" 2>&1 || { cat "$work/log"; fail "relative OUT_DIR"; }
    [[ -f $work/caller/relative/answers.csv && ! -e $root/relative ]] || fail "the relative OUT_DIR went elsewhere"
    ;;
seeds)
    # ./exercise seed: 32 random bytes only its owner can read, and never
    # over a file that is there.
    "$root/exercise" seed "$work/made" >"$io/stdout" 2>"$io/stderr" || fail "exercise seed: $(cat "$io/stderr")"
    [[ $(stat -c '%s %a' "$work/made") == '32 600' ]] || fail "the seed made: $(stat -c '%s %a' "$work/made")"
    grep -q 'keep it away from the class' "$io/stdout" || fail "exercise seed said: $(cat "$io/stdout")"
    cp "$work/made" "$work/made.before"
    unchanged=$work refused "is there already; a seed is never overwritten" "$root/exercise" seed "$work/made"
    build "$work/out" "$work/made"
    # Seeds that others could have read, changed or put there, and weak ones.
    ln -s made "$work/link"
    cp "$work/made" "$work/writable" && chmod 620 "$work/writable"
    mkdir -m 777 "$work/open" && cp "$work/made" "$work/open/seed"
    printf 'password\n\n\n\n\n\n\n\n' >"$work/password"
    printf 'abababababababababab' >"$work/two-bytes"
    printf 'abcdabcdabcdabcdabcdabcd' >"$work/four-bytes"
    chmod 600 "$work/open/seed" "$work/password" "$work/two-bytes" "$work/four-bytes"
    rows=("link|is a symbolic link" "writable|others can write the seed file" \
          "open/seed|in a directory that anyone can write" "password|shorter than a passphrase" \
          "two-bytes|plainly weak" "four-bytes|plainly weak")
    if ((EUID == 0)); then
        cp "$work/made" "$work/theirs" && chown 65534 "$work/theirs"
        rows+=("theirs|belongs to another user")
    fi
    for row in "${rows[@]}"; do
        unchanged=$work refused "${row#*|}" class "$work/roster" "$work/${row%%|*}" "$work/refused-out"
    done
    # In a directory that others can write but not replace files in (the
    # sticky bit, as /tmp has it): built, with a warning.
    mkdir -m 1777 "$work/sticky" && cp "$work/made" "$work/sticky/seed"
    build "$work/sticky-out" "$work/sticky/seed"
    grep -q "warning: others can write the directory of the seed file" "$work/sticky-out.log" ||
        fail "no warning for a seed in a shared directory: $(cat "$work/sticky-out.log")"
    ;;
tools)
    # solve/static on what is no 32-bit x86 executable: one line, status 2.
    cp "$canonical/tavrel" "$work/whole"
    size=$(stat -c %s "$work/whole")
    for cut in 40 3000 $((size - 100)); do head -c "$cut" "$work/whole" >"$work/cut-$cut"; done
    printf 'not an executable\n' >"$work/text"
    for file in "$work/cut-40" "$work/cut-3000" "$work/cut-$((size - 100))" "$work/text" /bin/sh "$work/missing"; do
        refused '^static: ' "$root/solve/static" "$file"
    done
    # solve/routes reads answers as data, and a class key only for a learner.
    # shellcheck disable=SC2016 # the $( is the file's, never run
    printf "tavrel_text='\$(touch %s/pwned)'\nquorrin_text=\$(touch %s/pwned)\nquorrin_unlock_code=1\n" "$work" "$work" >"$work/answers.sh"
    printf 'tavrel_text="\$(touch %s/pwned)"\n' "$work" >"$work/double-quoted.sh"
    shared_build "$work/out"
    # shellcheck disable=SC2089,SC2090 # the quotes are in the message, not in the words
    for row in "$work/answers.sh|line 2: not an answer" "$work/double-quoted.sh|line 1: not an answer" \
        "$work/out/answers.csv|is a class key" \
        "--learner Nobody $work/out/answers.csv|no learner named 'Nobody'"; do
        # shellcheck disable=SC2086,SC2090 # the options and paths hold no white space
        refused "${row#*|}" bash "$root/solve/routes" ${row%%|*} "$root/docs/learner.md" "$(dirname "$canonical")"
    done
    [[ ! -e $work/pwned ]] || fail "solve/routes ran its answers file"
    # Double quotes around a text with nothing to expand, as the class
    # build's reader takes them.
    sed "s/'/\"/g" "$root/answers.sh" >"$work/double-quoted.sh"
    bash "$root/solve/routes" "$work/double-quoted.sh" "$root/docs/instructor.md" "$(dirname "$canonical")" \
        quorrin-run tavrel-gdb-return >"$io/stdout" 2>&1 || fail "solve/routes with double quotes: $(cat "$io/stdout")"
    ;;
*)
    echo "unknown case $case" >&2
    exit 2
    ;;
esac
exit 0
