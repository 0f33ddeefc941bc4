#!/bin/bash
# Class builds, with a throwaway seed: class.sh CANONICAL_BIN_DIR CASE
cases='fixture reproducible variants other-seed odd-names names exports late-learners signals failure
       bad-input seeds tools grade gradebook verify'
. "$(dirname "$0")/common.sh"
canonical=$1
case=$2
export TMPDIR=$work/tmp # whatever a build leaves in TMPDIR shows here
io=$work/io            # what a command printed, left out of state()
mkdir "$TMPDIR" "$io"
class() { "$root/exercise" class "$@"; }
header='learner,learner_id,archive,archive_sha256,tavrel_line,quorrin_unlock,quorrin_line'

# A printable seed, so that a leak of it can be searched for.
seed() { head -c 24 /dev/urandom | od -An -v -tx1 | tr -d ' \n' >"$1"; chmod 600 "$1"; }
seed "$work/seed"
seed "$work/other-seed"
printf '%s\n' 'Ada Lovelace' '  Émile Zola	' '' 'r/d 2' >"$work/roster"

# The answer key's fields split by $sep (not a white-space character, so
# that read keeps empty fields), as the project's tools read the key: header
# row left out, the guard against spreadsheet formulas taken off.
sep=$'\x1f'
rows() { # ANSWERS_CSV
    python3 -B -c 'import sys
from enciphered.key import HEADER, read_key
for row in read_key(sys.argv[1]):
    print("\x1f".join(row[field] for field in HEADER))' "$1"
}

# An answers file for the test scripts, from one row of an answer key.
answers() { # TAVREL_LINE UNLOCK QUORRIN_LINE
    printf "tavrel_text='%s'\nquorrin_text='%s'\nquorrin_unlock_code=%s\n" "$1" "$3" "$2"
}

build() { # OUT_DIR [SEED [ROSTER [OPTION...]]]
    local out=$1 seed=${2:-$work/seed} roster=${3:-$work/roster}
    shift $(($# < 3 ? $# : 3))
    class "$@" "$roster" "$seed" "$out" >"$out.log" 2>&1 || { cat "$out.log"; fail "class build failed"; }
}

# The class build of the default roster that the cases which only read one
# share: made once by the fixture case into CLASS_FIXTURE, with a throwaway
# seed of its own; without CLASS_FIXTURE, a case builds its own.
shared_build() { # OUT_DIR
    if [[ -z ${CLASS_FIXTURE-} ]]; then
        build "$1"
        return
    fi
    [[ -f $CLASS_FIXTURE/out/answers.csv ]] || fail "no class build in $CLASS_FIXTURE"
    cp -a "$CLASS_FIXTURE/out" "$1" && cp "$CLASS_FIXTURE/out.log" "$1.log" &&
        cp "$CLASS_FIXTURE/seed" "$work/seed" || fail "cannot copy the shared class build"
}

# Every file under DIR with its size, mode and time, and every directory
# with its mode, to tell what changed.
state() { snapshot "$1" | grep -v '^\./io'; }

# The same learners, answers and archives, byte for byte (rosters of other
# forms carry other columns of their own into the key).
same_class() { # DIR DIR
    [[ $(rows "$1/answers.csv") == "$(rows "$2/answers.csv")" ]] || fail "the keys in $1 and $2 differ"
    [[ $(ls "$1/handouts") == "$(ls "$2/handouts")" ]] || fail "$1 and $2 hold other handouts"
    local archive
    for archive in "$1"/handouts/*.tar.gz; do
        cmp -s "$archive" "$2/handouts/${archive##*/}" || fail "${archive##*/} differs"
    done
}

# No build left behind: no process working in a staging directory, no
# staging, nothing in TMPDIR. Waits up to ten seconds for processes that a
# killed build's children are still ending.
nothing_left() { # OUT_DIR
    local i
    for ((i = 0; i < 100; i++)); do
        pgrep -f -- "$1/.class." >/dev/null || break
        sleep 0.1
    done
    pgrep -af -- "$1/.class." && fail "processes of a stopped build still run"
    [[ -z $(ls -A "$TMPDIR") ]] || fail "left in TMPDIR: $(ls -A "$TMPDIR")"
}

# A hook that does ACTION when the class build reaches STEP (and DETAIL).
hook() { # STEP DETAIL ACTION
    cat >"$work/hook" <<EOF
#!/bin/bash
[[ \$1 == '$1' && \${2-} == '$2' ]] || exit 0
$3
EOF
    chmod +x "$work/hook"
    export CLASS_BUILD_HOOK=$work/hook
}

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
        bash "$here/check-table.sh" "$handout/check" || fail "$learner: the checker fails its table"
        bash "$here/spoilers.sh" "$handout" whole || fail "$learner: the handout gives an answer away"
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
signals)
    printf '%s\n' 'Ada Lovelace' 'Grace Hopper' 'Alan Turing' >"$work/class"
    build "$work/fresh" "$work/seed" "$work/class"
    # STEP|DETAIL|SIGNAL|STATUS|what stderr says was published. The steps:
    # a worker configured, a variant built, every variant staged (the
    # signal waits for the publishing to end), the key moved in.
    rows=(
        "configured|0|TERM|143|published: nothing$"
        "variant|1|HUP|129|published: nothing$"
        "variant|0|INT|130|published: nothing$"
    )
    # While the files move in, each signal waits until they are all there.
    for step in staged published-key; do
        for signal in INT:130 TERM:143 HUP:129; do
            rows+=("$step||${signal%:*}|${signal#*:}|published: the whole new key of 3 learners")
        done
    done
    for row in "${rows[@]}"; do
        IFS='|' read -r step detail signal status published <<<"$row"
        rm -rf "$work/out"
        hook "$step" "$detail" "kill -$signal \$PPID"
        class "$work/class" "$work/seed" "$work/out" >"$io/stdout" 2>"$io/stderr"
        got=$?
        unset CLASS_BUILD_HOOK
        [[ $got == "$status" ]] || fail "$signal at $step: status $got, expected $status: $(cat "$io/stderr")"
        [[ $(wc -l <"$io/stderr") == 1 ]] && grep -qE "stopped by SIG$signal; $published" "$io/stderr" ||
            fail "$signal at $step said: $(cat "$io/stderr")"
        nothing_left "$work/out"
        if [[ $published == *nothing* ]]; then
            [[ ! -e $work/out ]] || fail "$signal at $step left $(ls -A "$work/out")"
        else
            same_class "$work/out" "$work/fresh"
        fi
    done
    # TERM while cmake configures the build tree: cmake ends before the
    # build removes what it made, and writes nothing after. A cmake of the
    # test's own says when it runs, and writes into its build tree for a
    # while, as cmake does.
    mkdir "$work/slow"
    cat >"$work/slow/cmake" <<EOF
#!/bin/bash
while ((\$#)) && [[ \$1 != -B ]]; do shift; done
touch '$work/configuring'
for ((i = 0; i < 5000; i++)); do mkdir -p "\$2/CMakeFiles"; done # about 5 s
EOF
    chmod +x "$work/slow/cmake"
    rm -rf "$work/out" "$work/configuring"
    PATH=$work/slow:$PATH "$root/exercise" class "$work/class" "$work/seed" "$work/out" >"$io/stdout" 2>"$io/stderr" &
    pid=$!
    for ((i = 0; i < 300; i++)); do [[ -e $work/configuring ]] && break; sleep 0.05; done
    kill -TERM $pid
    wait $pid
    got=$?
    [[ $got == 143 && $(cat "$io/stderr") == 'class: stopped by SIGTERM; published: nothing' ]] ||
        fail "TERM while cmake configures: status $got: $(cat "$io/stderr")"
    sleep 6 # as long as the cmake would have gone on
    [[ ! -e $work/out ]] || fail "TERM while cmake configures left: $(find "$work/out")"
    nothing_left "$work/out"
    # Into a directory with an earlier key: the signal leaves it as it was.
    rm -rf "$work/out"
    build "$work/out" "$work/seed" <(head -2 "$work/class")
    before=$(state "$work/out")
    hook variant 2 'kill -TERM $PPID' # the one learner not in the key
    class "$work/class" "$work/seed" "$work/out" >"$io/stdout" 2>"$io/stderr"
    got=$?
    unset CLASS_BUILD_HOOK
    [[ $got == 143 ]] && grep -q 'published: the earlier key, as it was (2 learners)' "$io/stderr" ||
        fail "TERM with an earlier key: status $got: $(cat "$io/stderr")"
    [[ $(state "$work/out") == "$before" ]] || fail "TERM changed the earlier key's directory"
    nothing_left "$work/out"
    # Ctrl-C in a terminal reaches the whole process group; one line, 130.
    rm -rf "$work/out"
    hook variant 1 'kill -INT -- -$(ps -o pgid= $PPID | tr -d " ")'
    setsid --wait bash -c 'exec "$0" class "$@"' "$root/exercise" "$work/class" "$work/seed" "$work/out" \
        >"$io/stdout" 2>"$io/stderr"
    got=$?
    unset CLASS_BUILD_HOOK
    [[ $got == 130 && $(wc -l <"$io/stderr") == 1 ]] || fail "Ctrl-C: status $got, stderr: $(cat "$io/stderr")"
    nothing_left "$work/out"
    # KILL, which no process can catch, while a worker packs a handout: its
    # packing ends with it. A tar of the test's own holds it until then.
    mkdir "$work/fake"
    cat >"$work/fake/tar" <<EOF
#!/bin/sh
if [ -e '$work/hold' ]; then touch '$work/held'; sleep 60; fi
exec '$(command -v tar)' "\$@"
EOF
    chmod +x "$work/fake/tar"
    rm -rf "$work/out"
    hook configured 0 "touch '$work/hold'; while [ ! -e '$work/held' ]; do sleep 0.1; done; kill -KILL \$PPID"
    PATH=$work/fake:$PATH taskset -c 0,1 "$root/exercise" class "$work/class" "$work/seed" "$work/out" \
        >"$io/stdout" 2>"$io/stderr"
    got=$?
    unset CLASS_BUILD_HOOK
    rm -f "$work/hold"
    [[ $got == 137 ]] || fail "KILL while a worker packs: status $got: $(cat "$io/stderr")"
    nothing_left "$work/out"
    # KILL after a variant, and after the key moved in: the next run clears
    # what is left and builds.
    for step in variant published-key; do
        rm -rf "$work/out"
        hook "$step" "$([[ $step == variant ]] && echo 1)" 'kill -KILL $PPID'
        class "$work/class" "$work/seed" "$work/out" >"$io/stdout" 2>"$io/stderr"
        got=$?
        unset CLASS_BUILD_HOOK
        [[ $got == 137 ]] || fail "KILL at $step: status $got"
        nothing_left "$work/out"
        [[ -n $(find "$work/out" -maxdepth 1 -name '.class.*' -type d) ]] || fail "KILL at $step left no staging to clear"
        if [[ $step == published-key ]]; then
            [[ -f $work/out/answers.csv ]] || fail "KILL after the key moved in, and no key"
        fi
        build "$work/out" "$work/seed" "$work/class"
        [[ -z $(find "$work/out" -maxdepth 1 -name '.class.*') ]] || fail "the run after KILL at $step left the staging"
        same_class "$work/out" "$work/fresh"
    done
    ;;
failure)
    # A variant that fails: nothing published, nothing left, the failure's
    # log shown.
    printf '%s\n' 'Ada Lovelace' 'Grace Hopper' 'Alan Turing' >"$work/class"
    hook variant 1 'exit 1'
    class "$work/class" "$work/seed" "$work/out" >"$io/stdout" 2>"$io/stderr"
    status=$?
    [[ $status == 1 ]] || fail "a failed variant: status $status"
    grep -q 'the class build failed; published: nothing$' "$io/stderr" || fail "it said: $(cat "$io/stderr")"
    [[ ! -e $work/out ]] || fail "a failed build left $(ls -A "$work/out")"
    nothing_left "$work/out"
    build "$work/out" "$work/seed" <(head -1 "$work/class")
    before=$(state "$work/out")
    class "$work/class" "$work/seed" "$work/out" >"$io/stdout" 2>"$io/stderr"
    status=$?
    [[ $status == 1 && $(state "$work/out") == "$before" ]] || fail "a failed variant changed an earlier key's directory"
    grep -q 'published: the earlier key, as it was (1 learner)$' "$io/stderr" || fail "it said: $(cat "$io/stderr")"
    unset CLASS_BUILD_HOOK
    # Two builds into one directory at once: the second one stops.
    rm -rf "$work/out"
    hook configured 0 "env -u CLASS_BUILD_HOOK '$root/exercise' class '$work/class' '$work/seed' '$work/out' >'$work/second.out' 2>'$work/second.err'; echo \$? >'$work/second.status'"
    build "$work/out" "$work/seed" "$work/class"
    unset CLASS_BUILD_HOOK
    [[ $(cat "$work/second.status") == 2 ]] && grep -q 'another class build is writing' "$work/second.err" ||
        fail "the second build: status $(cat "$work/second.status"): $(cat "$work/second.err")"
    [[ $(rows "$work/out/answers.csv" | wc -l) == 3 ]] || fail "the first build's key lost rows"
    # A full disk: status 1, one clear line, nothing left.
    mkdir "$work/small"
    unshare --mount bash -c 'mount -t tmpfs -o size=128k tmpfs "$1" && "$2" class "$3" "$4" "$1/out"
        echo "status $?"; echo "left: $(ls -A "$1")"' - "$work/small" "$root/exercise" "$work/class" "$work/seed" \
        >"$io/stdout" 2>"$io/stderr"
    grep -qx 'status 1' "$io/stdout" && grep -qx 'left: ' "$io/stdout" || fail "a full disk: $(cat "$io/stdout" "$io/stderr")"
    [[ $(wc -l <"$io/stderr") == 1 ]] && grep -q 'no space left' "$io/stderr" || fail "a full disk said: $(cat "$io/stderr")"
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
grade)
    printf '%s\n' 'Ada Lovelace' 'Émile Zola' 'r/d 2' '=1+1' >"$work/class"
    build "$work/out" "$work/seed" "$work/class"
    # Submissions as a platform exports them, made from the key's rows:
    # extra columns, another order, the answers in the forms check takes.
    python3 - "$work/out/answers.csv" "$work/submissions.csv" <<'PY'
import csv, sys
rows = list(csv.DictReader(open(sys.argv[1], newline="", encoding="utf-8")))
ada, emile, rd, formula = rows
def signed(v):
    v = int(v, 16)
    return str(v - (1 << 32) if v >= 1 << 31 else v)
out = csv.writer(open(sys.argv[2], "w", newline="", encoding="utf-8"))
out.writerow(["Timestamp", "quorrin_line", "Learner", "tavrel_line", "quorrin_unlock", "Email"])
out.writerow(["2026-12-22 10:01", ada["quorrin_line"] + "\r", "Ada Lovelace", " " + ada["tavrel_line"], " $" + ada["quorrin_unlock"] + " ", "a@x"])
out.writerow(["2026-12-22 10:02", "", "Émile Zola", ada["tavrel_line"], signed(emile["quorrin_unlock"]), ""])
out.writerow(["2026-12-22 10:03", "wrong", "r/d 2", "wrong", "0x1", ""])
out.writerow(["2026-12-22 10:04", "Nothing like it", "Nobody", "x", "1", ""])
out.writerow(["2026-12-22 10:05", "You found the way in, nothing", "r/d 2", rd["tavrel_line"], ada["quorrin_unlock"].upper().replace("0X", "0x"), ""])
out.writerow(["2026-12-22 10:06", formula["quorrin_line"], "=1+1", "", "1,234", ""])
PY
    "$root/exercise" grade "$work/out/answers.csv" "$work/submissions.csv" >"$io/stdout" 2>"$io/stderr"
    status=$?
    [[ $status == 0 ]] || fail "grade: status $status: $(cat "$io/stderr")"
    expected='learner,learner_id,tavrel_line,quorrin_unlock,quorrin_line,score,out_of,status,shared_with
Ada Lovelace,,right,right,right,3,3,graded,
Émile Zola,,shared,right,missing,1,3,graded,Ada Lovelace
r/d 2,,right,shared,wrong,1,3,graded,Ada Lovelace
'"'"'=1+1,,missing,unreadable,right,1,3,graded,'
    [[ $(cat "$io/stdout") == "$expected" ]] || fail "grade wrote:"$'\n'"$(cat "$io/stdout")"
    grep -q "line 5: 'Nobody' is not on the key; not graded" "$io/stderr" &&
        grep -q "line 6: 'r/d 2' handed in before, on line 4; for each answer, the latest by its time that is not empty counts" "$io/stderr" &&
        grep -q '4 learners, 4 handed in: tavrel_line 2 right, quorrin_unlock 2 right, quorrin_line 2 right; 2 answers shared, by 2 learners' "$io/stderr" ||
        fail "grade said: $(cat "$io/stderr")"
    # -o FILE: the same rows in FILE, nothing on standard output; a refused
    # run leaves an earlier FILE as it was.
    "$root/exercise" grade -o "$work/grades.csv" "$work/out/answers.csv" "$work/submissions.csv" >"$io/stdout" 2>"$io/stderr" ||
        fail "grade -o: $(cat "$io/stderr")"
    [[ ! -s $io/stdout && $(cat "$work/grades.csv") == "$expected" ]] ||
        fail "grade -o wrote:"$'\n'"$(cat "$work/grades.csv")"$'\n'"and on standard output: $(cat "$io/stdout")"
    printf 'learner,tavrel_line\n"Ada,x\n' >"$work/refused-submissions.csv"
    cp "$work/grades.csv" "$work/grades.before"
    refused "not CSV" "$root/exercise" grade -o "$work/grades.csv" "$work/out/answers.csv" "$work/refused-submissions.csv"
    cmp -s "$work/grades.csv" "$work/grades.before" || fail "a refused grade -o changed the earlier grades"
    [[ -z $(find "$work" -maxdepth 1 -name '.grades.csv.*') ]] || fail "grade -o left a temporary file"
    # A platform's export with ids of its own, against a key without ids:
    # matched by name.
    ada_line=$(rows "$work/out/answers.csv" | awk -F"$sep" '$1 == "Ada Lovelace" { print $5 }')
    printf 'learner_id,learner,tavrel_line\n9001,Ada Lovelace,"%s"\n9002,Émile Zola,wrong\n' "$ada_line" >"$work/with-ids.csv"
    "$root/exercise" grade "$work/out/answers.csv" "$work/with-ids.csv" >"$io/stdout" 2>"$io/stderr"
    [[ $(cat "$io/stdout") == 'learner,learner_id,tavrel_line,quorrin_unlock,quorrin_line,score,out_of,status,shared_with
Ada Lovelace,,right,missing,missing,1,3,graded,
Émile Zola,,wrong,missing,missing,0,3,graded,
r/d 2,,missing,missing,missing,0,3,not handed in,
'"'"'=1+1,,missing,missing,missing,0,3,not handed in,' ]] || fail "grade of an export with ids wrote:"$'\n'"$(cat "$io/stdout" "$io/stderr")"
    # Against the canonical answers: every submitter is graded, in order.
    . "$root/answers.sh"
    printf 'learner_id,tavrel_line,quorrin_unlock\ns1,%s,%s\ns2,nope,%d\n' "$tavrel_text" "$quorrin_unlock_code" \
        $((quorrin_unlock_code)) >"$work/canonical.csv"
    "$root/exercise" grade "$root/answers.sh" "$work/canonical.csv" >"$io/stdout" 2>"$io/stderr"
    [[ $(cat "$io/stdout") == 'learner,learner_id,tavrel_line,quorrin_unlock,quorrin_line,score,out_of,status,shared_with
,s1,right,right,missing,2,3,graded,
,s2,wrong,right,missing,1,3,graded,' ]] || fail "grade against the canonical answers wrote:"$'\n'"$(cat "$io/stdout" "$io/stderr")"
    # One row per attempt: for each answer the latest that is not empty
    # counts, so an empty attempt wipes nothing and answers spread over two
    # attempts both count (the key's order: Ada, Émile, r/d 2, =1+1).
    emile_unlock=$(rows "$work/out/answers.csv" | awk -F"$sep" 'NR == 2 { print $6 }')
    emile_line=$(rows "$work/out/answers.csv" | awk -F"$sep" 'NR == 2 { print $7 }')
    printf 'Timestamp,Learner,tavrel_line,quorrin_unlock,quorrin_line\n%s\n%s\n%s\n%s\n' \
        "2026-12-22 10:00,Ada Lovelace,\"$ada_line\",,\"$(rows "$work/out/answers.csv" | awk -F"$sep" 'NR == 1 { print $7 }')\"" \
        "2026-12-22 11:00,Ada Lovelace,,," \
        "2026-12-22 10:00,Émile Zola,,$emile_unlock," "2026-12-22 10:30,Émile Zola,,,\"$emile_line\"" >"$work/attempts.csv"
    "$root/exercise" grade "$work/out/answers.csv" "$work/attempts.csv" >"$io/stdout" 2>"$io/stderr"
    [[ $(sed -n 2,3p "$io/stdout" | cut -d , -f 3-6) == $'right,missing,right,2\nmissing,right,right,2' ]] ||
        fail "grade of attempts:"$'\n'"$(cat "$io/stdout" "$io/stderr")"
    # Runs of white space in a roster's names: a warning at class time, and
    # the form's single spaces match them.
    printf 'Ann  Lee\nGrace\xc2\xa0Hopper\n' >"$work/spaces"
    build "$work/spaces-out" "$work/seed" "$work/spaces"
    grep -q "line 1: 'Ann  Lee' holds white space other than single spaces; grade takes it as 'Ann Lee'" \
        "$work/spaces-out.log" && grep -qF "line 2: 'Grace\\u00a0Hopper' holds white space" "$work/spaces-out.log" ||
        fail "no warning of odd spaces: $(cat "$work/spaces-out.log")"
    ann=$(rows "$work/spaces-out/answers.csv" | awk -F"$sep" 'NR == 1 { print $5 }')
    grace=$(rows "$work/spaces-out/answers.csv" | awk -F"$sep" 'NR == 2 { print $5 }')
    printf 'Name,Tavrel line\nAnn Lee,"%s"\nGrace Hopper,"%s"\n' "$ann" "$grace" >"$work/spaces.csv"
    "$root/exercise" grade "$work/spaces-out/answers.csv" "$work/spaces.csv" >"$io/stdout" 2>"$io/stderr"
    [[ $(cut -d , -f 3,8 "$io/stdout" | tail -2) == $'right,graded\nright,graded' ]] ||
        fail "grade of names typed with single spaces: $(cat "$io/stdout" "$io/stderr")"
    # Bad input: status 2, one line.
    printf 'email,tavrel_line\nada@example.org,x\n' >"$work/no-learner.csv"
    printf 'learner,tavrel_line\n"Ada,x\n' >"$work/bad-quote.csv"
    head -c 200 /dev/urandom >"$work/binary.csv"
    printf 'learner,x\n' >"$work/not-a-key.csv"
    for row in "$work/out/answers.csv|$work/missing.csv|no such file" \
        "$work/missing.csv|$work/submissions.csv|no such file" \
        "$work/out/answers.csv|$work/no-learner.csv|no learner or learner_id column" \
        "$work/out/answers.csv|$work/bad-quote.csv|not CSV" \
        "$work/out/answers.csv|$work/binary.csv|not CSV" \
        "$work/not-a-key.csv|$work/submissions.csv|not an answer key" \
        "$work/class|$work/submissions.csv|line 1: not an answer"; do
        IFS='|' read -r key submissions message <<<"$row"
        refused "$message" "$root/exercise" grade "$key" "$submissions"
    done
    ;;
gradebook)
    # A learning platform's gradebook export as the roster: the points row
    # and the assignments' columns stay behind, the test learner is warned
    # of, and the identity's columns go through the key into grades that
    # the platform imports. The first build's key is made as an earlier
    # build made keys, without the roster's columns: it takes the late
    # learner, and gains them.
    printf '%s\r\n' 'Student,ID,SIS User ID,SIS Login ID,Section,Exercise (123),Current Points' \
        '    Points Possible,,,,,3,(read only)' '"Lovelace, Ada",1001,00417,ada@uni.edu,Section A,,8' \
        '"Student, Test",1003,,,Section A,,' >"$work/early.csv"
    build "$work/out" "$work/seed" "$work/early.csv"
    python3 -B -c 'import csv, os, sys
from enciphered.key import HEADER
rows = list(csv.reader(open(sys.argv[1], newline="", encoding="utf-8")))
os.unlink(sys.argv[1])
with open(sys.argv[1], "w", newline="", encoding="utf-8") as f:
    csv.writer(f, lineterminator="\n").writerows(row[:len(HEADER)] for row in rows)' "$work/out/answers.csv"
    [[ $(head -1 "$work/out/answers.csv") == "$header" ]] || fail "the earlier key: $(head -1 "$work/out/answers.csv")"
    printf '%s\r\n' 'Student,ID,SIS User ID,SIS Login ID,Section,Exercise (123),Current Points' \
        '    Points Possible,,,,,3,(read only)' '"Lovelace, Ada",1001,00417,ada@uni.edu,Section A,,8' \
        '"Hopper, Grace",1002,00418,grace@uni.edu,Section B,,9' '"Student, Test",1003,,,Section A,,' >"$work/canvas.csv"
    build "$work/out" "$work/seed" "$work/canvas.csv"
    grep -q "line 2: 'Points Possible' is a gradebook's row of points, not a learner; left out" "$work/out.log" &&
        grep -q "line 5: 'Student, Test' is a learning platform's test learner" "$work/out.log" &&
        grep -q '3 learners: 1 new handout' "$work/out.log" || fail "the gradebook's build: $(cat "$work/out.log")"
    [[ $(head -1 "$work/out/answers.csv") == "$header,roster name:Student,roster id:ID,roster:SIS User ID,roster:SIS Login ID,roster:Section" ]] ||
        fail "the key's header: $(head -1 "$work/out/answers.csv")"
    # A handout lost (a build killed as it published) is built again from
    # its row; a roster whose columns changed writes the key again, alone.
    rm "$work/out/$(rows "$work/out/answers.csv" | awk -F"$sep" '$2 == "1002" { print $3 }')"
    build "$work/out" "$work/seed" "$work/canvas.csv"
    grep -q '3 learners: 0 new handouts, 1 restored' "$work/out.log" || fail "the handout restored: $(cat "$work/out.log")"
    build "$work/out" "$work/seed" "$work/canvas.csv"
    grep -q 'nothing to do' "$work/out.log" || fail "the same roster again: $(cat "$work/out.log")"
    before=$(state "$work/out/handouts")
    sed 's/Section B/Section C/' "$work/canvas.csv" >"$work/moved.csv"
    build "$work/out" "$work/seed" "$work/moved.csv"
    grep -q '3 learners: 0 new handouts' "$work/out.log" && grep -q ',Section C$' "$work/out/answers.csv" &&
        [[ $(state "$work/out/handouts") == "$before" ]] || fail "a roster's new section: $(cat "$work/out.log")"
    build "$work/out" "$work/seed" "$work/canvas.csv"
    "$root/exercise" verify "$work/out" >"$io/stdout" 2>&1 || fail "verify of the gradebook's build: $(cat "$io/stdout")"
    # A form's export: names as people type them, ids of its own.
    ada_line=$(rows "$work/out/answers.csv" | awk -F"$sep" '$2 == "1001" { print $5 }')
    grace_line=$(rows "$work/out/answers.csv" | awk -F"$sep" '$2 == "1002" { print $5 }')
    printf 'Timestamp,ID,First name,Last name,Tavrel line\n%s\n%s\n' "12/1/2026 10:01:00,1,Ada,Lovelace,\"$ada_line\"" \
        "12/13/2026 9:00:00,2,Grace,Hopper,\"$grace_line\"" >"$work/form.csv"
    "$root/exercise" grade --points-column 'Exercise (123)' -o "$work/import.csv" "$work/out/answers.csv" "$work/form.csv" \
        >"$io/stdout" 2>"$io/stderr" || fail "grade for import: $(cat "$io/stderr")"
    [[ $(cat "$work/import.csv") == 'Student,ID,SIS User ID,SIS Login ID,Section,Exercise (123)
"Lovelace, Ada",1001,00417,ada@uni.edu,Section A,1
"Hopper, Grace",1002,00418,grace@uni.edu,Section B,1
"Student, Test",1003,,,Section A,' ]] || fail "the gradebook for import:"$'\n'"$(cat "$work/import.csv" "$io/stderr")"
    grep -q "graded by name, the ids left out" "$io/stderr" || fail "grade said: $(cat "$io/stderr")"
    ;;
verify)
    shared_build "$work/out"
    "$root/exercise" verify "$work/out" >"$io/stdout" 2>"$io/stderr"
    status=$?
    [[ $status == 0 && $(cat "$io/stdout") == 'verify: 3 learners: 3 hold, 0 do not' ]] ||
        fail "verify of a sound class: status $status: $(cat "$io/stdout" "$io/stderr")"
    # A damaged archive, a wrong row, and a handout whose guide gives a line
    # away (packed again, with its own SHA256SUMS and its row's SHA-256),
    # each named.
    archive=$(ls "$work/out/handouts"/ada-*)
    # its byte 2000 flipped, whatever it was
    python3 -c 'import sys
with open(sys.argv[1], "r+b") as f:
    f.seek(2000)
    byte = f.read(1)[0]
    f.seek(2000)
    f.write(bytes([byte ^ 0xff]))' "$archive"
    leaky=$(ls "$work/out/handouts"/r-d-2-*)
    leaky=${leaky##*/} && leaky=${leaky%.tar.gz}
    mkdir "$work/leak" && tar xzf "$work/out/handouts/$leaky.tar.gz" -C "$work/leak"
    python3 - "$work/out/answers.csv" "$work/leak/$leaky" "$work/out/handouts/$leaky.tar.gz" <<'PY'
import csv, hashlib, sys
from enciphered import archive
rows = list(csv.reader(open(sys.argv[1], newline="", encoding="utf-8")))
rows[2][6] = rows[2][6][:-1] + ("x" if rows[2][6][-1] != "x" else "y")
with open(sys.argv[2] + "/learner.md", "a", encoding="utf-8") as f:
    f.write("The answer: " + rows[3][4] + "\n")
archive.checksums(sys.argv[2])
archive.pack(sys.argv[2], sys.argv[2].rsplit("/", 1)[1], sys.argv[3])
rows[3][3] = hashlib.sha256(open(sys.argv[3], "rb").read()).hexdigest()
csv.writer(open(sys.argv[1], "w", newline="", encoding="utf-8"), lineterminator="\n").writerows(rows)
PY
    "$root/exercise" verify "$work/out" >"$io/stdout" 2>"$io/stderr"
    status=$?
    [[ $status == 1 && $(sed 's/\(holds a line, in ASCII\): .*/\1: …/' "$io/stdout") == "verify: Ada Lovelace: handouts/${archive##*/} is not the archive the key names (another SHA-256)
verify: Émile Zola: quorrin does not print the key's line
verify: r/d 2: learner.md holds a line, in ASCII: …
verify: 3 learners: 0 hold, 3 do not" ]] || fail "verify of a damaged class: status $status: $(cat "$io/stdout" "$io/stderr")"
    "$root/exercise" verify "$work/nowhere" >"$io/stdout" 2>"$io/stderr"
    status=$?
    [[ $status == 2 ]] && grep -q 'no answer key' "$io/stderr" || fail "verify of no class: status $status"
    # Archives made to harm: a member that climbs out of the handout, and a
    # guide that gives away no more than the learner's own token; each
    # packed again with its row's SHA-256. Nothing lands outside verify's
    # own directory.
    rm -rf "$work/out" && shared_build "$work/out"
    python3 - "$work/out/answers.csv" "$work/crafted" <<'PY'
import csv, hashlib, io, os, sys, tarfile
from enciphered import archive
key, work = sys.argv[1], sys.argv[2]
rows = list(csv.reader(open(key, newline="", encoding="utf-8")))
out = os.path.dirname(key)
def repack(row, change):
    path = os.path.join(out, row[2])
    top = os.path.basename(path)[:-len(".tar.gz")]
    with tarfile.open(path) as tar:
        tar.extractall(work)
    change(os.path.join(work, top), top)
    archive.checksums(os.path.join(work, top))
    archive.pack(os.path.join(work, top), top, path)
    row[3] = hashlib.sha256(open(path, "rb").read()).hexdigest()
def climb(handout, top):
    # tarfile keeps a member's name as given: the packing is done again by hand.
    data = b"out of the handout\n"
    path = os.path.join(out, rows[1][2])
    with tarfile.open(path, "w:gz") as tar:
        for name in sorted(os.listdir(handout)):
            tar.add(os.path.join(handout, name), f"{top}/{name}")
        member = tarfile.TarInfo(f"{top}/../../x")
        member.size = len(data)
        tar.addfile(member, io.BytesIO(data))
def token(handout, top):
    with open(os.path.join(handout, "learner.md"), "a", encoding="utf-8") as f:
        f.write("Your token:" + rows[2][4].rsplit(" ", 1)[1] + "\n")  # nothing of the line around it
os.makedirs(work)
repack(rows[2], token)
path = os.path.join(out, rows[1][2])
top = os.path.basename(path)[:-len(".tar.gz")]
with tarfile.open(path) as tar:
    tar.extractall(work)
climb(os.path.join(work, top), top)
rows[1][3] = hashlib.sha256(open(path, "rb").read()).hexdigest()
csv.writer(open(key, "w", newline="", encoding="utf-8"), lineterminator="\n").writerows(rows)
PY
    rm -rf "$work/crafted"
    "$root/exercise" verify "$work/out" >"$io/stdout" 2>"$io/stderr"
    status=$?
    [[ $status == 1 && $(sed 's/\(holds a line, in ASCII\): .*/\1: …/; s/-[0-9a-f]\{12\}/-HASH/g' "$io/stdout") == "verify: Ada Lovelace: handouts/ada-lovelace-HASH.tar.gz holds 'ada-lovelace-HASH/../../x', which no handout holds
verify: Émile Zola: learner.md holds a line, in ASCII: …
verify: 3 learners: 1 hold, 2 do not" ]] || fail "verify of crafted archives: status $status: $(cat "$io/stdout" "$io/stderr")"
    # Its own directory in TMPDIR stays, empty.
    [[ -z $(find "$TMPDIR" -mindepth 1 ! -name 'enciphered-verify-*') && -z $(find "$TMPDIR" -mindepth 2) &&
       ! -e $work/x && ! -e $work/out/x ]] || fail "verify wrote outside its directory: $(find "$TMPDIR" "$work" -maxdepth 1)"
    # Stopped while it checks learners: TERM and HUP leave nothing of theirs;
    # after a KILL, what is left is in verify's own directory, and the next
    # run removes it.
    rm -rf "$work/out" && shared_build "$work/out"
    mkdir "$work/vt"
    for signal in TERM:143 HUP:129 KILL:137; do
        TMPDIR=$work/vt "$root/exercise" verify "$work/out" >"$io/stdout" 2>"$io/stderr" &
        pid=$!
        for ((i = 0; i < 600; i++)); do
            compgen -G "$work/vt/enciphered-verify-*/run-$pid.*/learner.*" >/dev/null && break
            sleep 0.05
        done
        kill -"${signal%:*}" $pid
        wait $pid
        status=$?
        [[ $status == "${signal#*:}" ]] || fail "verify and ${signal%:*}: status $status: $(cat "$io/stderr")"
        left=$(find "$work/vt" -mindepth 2)
        if [[ ${signal%:*} == KILL ]]; then
            [[ -n $left && -z $(find "$work/vt" -mindepth 1 -maxdepth 1 ! -name 'enciphered-verify-*') ]] ||
                fail "after a KILL, left outside verify's directory: $(find "$work/vt")"
            TMPDIR=$work/vt "$root/exercise" verify "$work/out" >"$io/stdout" 2>"$io/stderr" ||
                fail "verify after a KILL: $(cat "$io/stdout" "$io/stderr")"
            left=$(find "$work/vt" -mindepth 2)
        fi
        [[ -z $left ]] || fail "verify and ${signal%:*} left: $left"
    done
    # Output that cannot be written is a failure, said once.
    printf 'learner,tavrel_line\nAda Lovelace,x\n' >"$work/submissions.csv"
    for tool in "grade $work/out/answers.csv $work/submissions.csv" "verify $work/out"; do
        # shellcheck disable=SC2086 # the paths hold no white space
        "$root/exercise" $tool >/dev/full 2>"$io/stderr"
        status=$?
        [[ $status == 1 && $(grep -c "write error" "$io/stderr") == 1 &&
            $(grep "write error" "$io/stderr") == "${tool%% *}: write error: No space left on device" ]] ||
            fail "${tool%% *} into a full disk: status $status: $(cat "$io/stderr")"
    done
    ;;
*)
    echo "unknown case $case" >&2
    exit 2
    ;;
esac
exit 0
