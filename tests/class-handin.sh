#!/bin/bash
# Class builds: each learner's ./check, their hand-ins, and grade of a
# platform's download of them.
#   class-handin.sh CANONICAL_BIN_DIR CASE
cases='handin-round-trip handin-files handin-canonical'
. "$(dirname "$0")/class-common.sh"

grade() { "$root/exercise" grade "$@" >"$io/stdout" 2>"$io/stderr"; status=$?; }
said() { # EXTENDED_REGEX...: each a line that grade said
    local pattern
    for pattern in "$@"; do
        grep -qE -- "^grade: $pattern\$" "$io/stderr" || fail "grade said no '$pattern'; it said:"$'\n'"$(cat "$io/stderr")"
    done
}
# Each learner's handout unpacked in $work/h/LEARNER_ID; ANSWERS of one
# learner checked there, then ./check hand-in.
unpack() { # KEY
    local id archive
    while IFS=$sep read -r _ id archive _; do
        mkdir -p "$work/h/$id"
        tar -xzf "$(dirname "$1")/$archive" -C "$work/h/$id" --strip-components=1 || fail "cannot unpack $archive"
    done < <(rows "$1")
}
answer() { # ID FIELD (the key's): that learner's right answer
    rows "$work/out/answers.csv" | awk -F"$sep" -v id="$1" -v at="$2" '$2 == id { print $at }'
}
check() { # ID PROGRAM ANSWER
    (cd "$work/h/$1" && ./check "$2" "$3" >/dev/null)
}
hand_in() { # ID: status 1, for an answer missing, is no failure
    (cd "$work/h/$1" && ./check hand-in >/dev/null; (($? < 2))) || fail "./check hand-in failed for $1"
}

printf '%s\n' 'First name,Last name,ID' 'Ada,Lovelace,1001' 'Émile,Zola,1002' 'Grace,Hopper,1003' 'Alan,Turing,1004' \
    "Dara,O'Neill,1005" >"$work/roster.csv"
header='learner,learner_id,tavrel_line,quorrin_unlock,quorrin_line,score,out_of,status,shared_with'

case $case in
handin-round-trip)
    # The class build, each learner's ./check and ./check hand-in, then a
    # Canvas zip and a Moodle folder of the hand-ins, graded.
    build "$work/out" "$work/seed" "$work/roster.csv"
    unpack "$work/out/answers.csv"
    for id in 1001 1003; do
        check $id tavrel "$(answer $id 5)" && check $id quorrin "$(answer $id 6)" &&
            check $id quorrin "$(answer $id 7)" || fail "$id's checker takes not their answers"
    done
    check 1002 tavrel "$(answer 1002 5)" || fail "1002's checker takes not their line"
    check 1002 quorrin 0x1 && fail "1002's checker takes 0x1"
    check 1005 tavrel "$(answer 1005 5)" || fail "1005's checker takes not their line"
    for id in 1001 1002 1003 1005; do hand_in $id; done
    grep -qx 'learner: Émile Zola' "$work/h/1002/hand-in.txt" && grep -qx 'learner id: 1002' "$work/h/1002/hand-in.txt" ||
        fail "Émile's hand-in: $(cat "$work/h/1002/hand-in.txt")"
    grep -qx "learner: Dara O'Neill" "$work/h/1005/hand-in.txt" || fail "Dara's hand-in: $(cat "$work/h/1005/hand-in.txt")"
    # Canvas: one flat zip, each name after the learner; Alan hands in
    # Ada's hand-in as his own, and a file that is none.
    mkdir "$work/canvas"
    cp "$work/h/1001/hand-in.txt" "$work/canvas/lovelaceada_5501_9901_hand-in.txt"
    cp "$work/h/1002/hand-in.txt" "$work/canvas/zolaemile_late_5502_9902_hand-in.txt"
    cp "$work/h/1003/hand-in.txt" "$work/canvas/hoppergrace_5503_9903_hand-in.txt"
    cp "$work/h/1001/hand-in.txt" "$work/canvas/turingalan_5504_9904_hand-in.txt"
    cp "$work/h/1005/hand-in.txt" "$work/canvas/oneilldara_5505_9906_hand-in.txt"
    echo 'my notes' >"$work/canvas/turingalan_5504_9905_notes.txt"
    (cd "$work/canvas" && python3 -c 'import os, sys, zipfile
with zipfile.ZipFile(sys.argv[1], "w") as z:
    for name in sorted(os.listdir(".")):
        z.write(name)' "$work/submissions.zip") || fail "cannot zip the hand-ins"
    grade "$work/out/answers.csv" "$work/submissions.zip"
    [[ $status == 0 && $(cat "$io/stdout") == "$header
Ada Lovelace,1001,right,right,right,3,3,graded,
Émile Zola,1002,right,wrong,missing,1,3,graded,
Grace Hopper,1003,right,right,right,3,3,graded,
Alan Turing,1004,shared,shared,shared,0,3,graded,Ada Lovelace (1001)
Dara O'Neill,1005,right,missing,missing,1,3,graded," ]] ||
        fail "grade of Canvas's zip: status $status:"$'\n'"$(cat "$io/stdout" "$io/stderr")"
    z=$work/submissions.zip
    said "'$z:turingalan_5504_9904_hand-in.txt' was made in Ada Lovelace \(1001\)'s handout, and Canvas names Alan Turing \(1004\): graded as Alan Turing \(1004\)'s hand-in, with Ada Lovelace \(1001\)'s answers, shared" \
        "'$z:turingalan_5504_9905_notes.txt' is no hand-in \(its first line is not 'enciphered hand-in 1'\); not graded" \
        "'$z': 5 hand-ins, 1 other file, 0 of another class's handout refused"
    # Moodle: a folder a learner, the file's own name inside; Grace's
    # holds Ada's hand-in. For the platform's import, with -o.
    for row in "1001|Ada Lovelace_77_assignsubmission_file_|hand-in.txt" \
        "1002|Émile Zola_78_assignsubmission_file_|hand-in.txt" \
        "1001|Grace Hopper_79_assignsubmission_file_|hand-in (1).txt"; do
        IFS='|' read -r id folder file <<<"$row"
        mkdir -p "$work/moodle/$folder" && cp "$work/h/$id/hand-in.txt" "$work/moodle/$folder/$file"
    done
    printf '\0\0\0\1Bud1' >"$work/moodle/.DS_Store" # macOS's Finder was there
    grade --points-column Exercise --new-column -o "$work/import.csv" "$work/out/answers.csv" "$work/moodle"
    [[ $status == 0 && ! -s $io/stdout && $(cat "$work/import.csv") == 'First name,Last name,ID,Exercise
Ada,Lovelace,1001,3
Émile,Zola,1002,1
Grace,Hopper,1003,0
Alan,Turing,1004,
Dara,O'"'"'Neill,1005,' ]] || fail "grade of Moodle's folder: status $status:"$'\n'"$(cat "$work/import.csv" "$io/stderr")"
    said "'$work/moodle/Grace Hopper_79_assignsubmission_file_/hand-in \(1\).txt' was made in Ada Lovelace \(1001\)'s handout, and Moodle names Grace Hopper \(1003\): .*, shared" \
        "'$work/moodle/.DS_Store': a file of the system that packed the download; left out" \
        "5 learners, 3 handed in: tavrel_line 2 right, quorrin_unlock 1 right, quorrin_line 1 right; 3 answers shared, by 1 learner"
    ;;
handin-files)
    # Hand-ins as Blackboard, D2L and a Drive folder name them; a learner's
    # two hand-ins; a hand-in made in another's handout with its learner
    # lines edited; files that are no hand-in; another class's hand-ins.
    build "$work/out" "$work/seed" "$work/roster.csv"
    build "$work/other" "$work/other-seed" "$work/roster.csv"
    printf '%s\n' 'First name,Last name,ID' 'Zed,Other,2001' >"$work/others.csv"
    build "$work/others" "$work/other-seed" "$work/others.csv"
    unpack "$work/out/answers.csv"
    check 1001 tavrel "$(answer 1001 5)" && check 1001 quorrin "$(answer 1001 7)" || fail "Ada's lines not taken"
    hand_in 1001
    check 1002 quorrin 0x1 && fail "1002's checker takes 0x1"
    hand_in 1002
    cp "$work/h/1002/hand-in.txt" "$work/emile-first.txt"
    # Later in the day (the times are the checker's, to the second):
    # Émile's right value, and no word on his line.
    sleep 1
    check 1002 quorrin "$(answer 1002 6)" || fail "Émile's value not taken"
    hand_in 1002
    mkdir -p "$work/d2l" "$work/drive" "$work/bb"
    cp "$work/h/1001/hand-in.txt" "$work/bb/Exercise_1001_attempt_2027-01-04-14-50-00_hand-in.txt"
    printf 'Name: Ada Lovelace (1001)\n' >"$work/bb/Exercise_1001_attempt_2027-01-04-14-50-00.txt"
    # The later hand-in's name sorts first: the answers' own times decide.
    cp "$work/emile-first.txt" "$work/d2l/124-456 - Émile Zola - Jan 4, 2027 250 PM - hand-in.txt"
    cp "$work/h/1002/hand-in.txt" "$work/d2l/123-456 - Émile Zola - Jan 4, 2027 310 PM - hand-in.txt"
    echo '<html></html>' >"$work/d2l/index.html"
    for dir in bb d2l; do
        grade "$work/out/answers.csv" "$work/$dir"
        [[ $status == 0 ]] || fail "grade of $dir: $(cat "$io/stderr")"
        cp "$io/stdout" "$work/$dir.csv" && cp "$io/stderr" "$work/$dir.err"
    done
    [[ $(sed -n 2p "$work/bb.csv") == 'Ada Lovelace,1001,right,missing,right,2,3,graded,' ]] ||
        fail "Blackboard's: $(cat "$work/bb.csv" "$work/bb.err")"
    grep -q "Exercise_1001_attempt_2027-01-04-14-50-00.txt': Blackboard's note of the attempt; left out" "$work/bb.err" ||
        fail "Blackboard's note: $(cat "$work/bb.err")"
    # Of Émile's two, each answer's latest: the later value.
    [[ $(sed -n 3p "$work/d2l.csv") == 'Émile Zola,1002,missing,right,missing,1,3,graded,' ]] ||
        fail "D2L's: $(cat "$work/d2l.csv" "$work/d2l.err")"
    grep -q "index.html': D2L's index of the download; left out" "$work/d2l.err" &&
        grep -q "Jan 4, 2027 250 PM - hand-in.txt' is Émile Zola (1002)'s hand-in too, beside '.*310 PM - hand-in.txt'; for each answer, the latest by its time counts" "$work/d2l.err" ||
        fail "D2L's download: $(cat "$work/d2l.err")"
    # A Drive folder: names that say nothing, the hand-ins' own lines.
    # Ada's, its learner lines made Grace's; cut short, of a later form,
    # in UTF-16, another class's; another of this roster's class in
    # another build (the same handout's name, another seed).
    sed 's/^learner: .*/learner: Grace Hopper/; s/^learner id: .*/learner id: 1003/' "$work/h/1001/hand-in.txt" \
        >"$work/drive/hand-in (1).txt"
    cp "$work/h/1002/hand-in.txt" "$work/drive/hand-in.txt"
    head -3 "$work/h/1001/hand-in.txt" >"$work/drive/cut.txt"
    sed '1s/1$/2/' "$work/h/1001/hand-in.txt" >"$work/drive/later.txt"
    iconv -f UTF-8 -t UTF-16 "$work/h/1001/hand-in.txt" >"$work/drive/utf16.txt"
    head -c 70000 /dev/zero >"$work/drive/large.bin"
    mkdir "$work/h2"
    tar -xzf "$work/other/$(rows "$work/other/answers.csv" | awk -F"$sep" '$2 == 1004 { print $3 }')" -C "$work/h2"
    (cd "$work/h2"/* && ./check hand-in >/dev/null; cp hand-in.txt "$work/drive/alan-other-seed.txt")
    tar -xzf "$work/others/$(rows "$work/others/answers.csv" | awk -F"$sep" '{ print $3 }')" -C "$work/h2"
    (cd "$work/h2"/zed-* && ./check hand-in >/dev/null; cp hand-in.txt "$work/drive/zed.txt")
    grade "$work/out/answers.csv" "$work/drive"
    d=$work/drive
    [[ $status == 0 && $(cat "$io/stdout") == "$header
Ada Lovelace,1001,missing,missing,missing,0,3,not handed in,
Émile Zola,1002,missing,right,missing,1,3,graded,
Grace Hopper,1003,shared,missing,shared,0,3,graded,Ada Lovelace (1001)
Alan Turing,1004,missing,missing,missing,0,3,not handed in,
Dara O'Neill,1005,missing,missing,missing,0,3,not handed in," ]] ||
        fail "grade of a Drive folder: status $status:"$'\n'"$(cat "$io/stdout" "$io/stderr")"
    said "'$d/hand-in \(1\).txt' was made in Ada Lovelace \(1001\)'s handout, and its learner lines name Grace Hopper \(1003\): graded as Grace Hopper \(1003\)'s hand-in, with Ada Lovelace \(1001\)'s answers, shared" \
        "'$d/cut.txt' is no hand-in \(a hand-in without its handout or tie lines \(cut short, or edited\)\); not graded" \
        "'$d/later.txt' is no hand-in \(a hand-in of the form 2, from a later release; this one reads the form 1\); not graded" \
        "'$d/utf16.txt' is no hand-in \(not text in UTF-8\); not graded" \
        "'$d/large.bin' is no hand-in \(larger than any hand-in\); not graded" \
        "'$d/alan-other-seed.txt' is a hand-in of another class's handout \('Alan Turing', enciphered-1.0-alan-turing-[0-9a-f]{12}\): its tie is not this key's; refused" \
        "'$d/zed.txt' is a hand-in of another class's handout \('Zed Other', enciphered-1.0-zed-other-[0-9a-f]{12}\): this key holds no such handout; refused" \
        "'$d': 2 hand-ins, 4 other files, 2 of another class's handout refused"
    # Only another class's: refused whole, as a wrong key is; and what is
    # no folder or zip of hand-ins.
    mkdir "$work/theirs" && cp "$work/drive/zed.txt" "$work/theirs/"
    printf 'not a zip' >"$work/broken.zip"
    mkdir "$work/empty"
    for row in "$work/theirs|holds no hand-in of this key's class \(1 of another's\)" \
        "$work/empty|holds no hand-in of this key's class$" \
        "$work/broken.zip|is not a ZIP that grade reads" "$work/missing.zip|no such file or folder"; do
        refused "${row#*|}" "$root/exercise" grade "$work/out/answers.csv" "${row%%|*}"
    done
    refused "are for a table of submissions" "$root/exercise" grade --no-times "$work/out/answers.csv" "$work/drive"
    ;;
handin-canonical)
    # The one handout for everyone: hand-ins graded against answers.sh,
    # each learner as the platform names them (Canvas: its own name and
    # id), in the order of the files; a class's hand-in refused.
    . "$root/answers.sh"
    mkdir -p "$work/one" "$work/sub/Ada Lovelace_77_assignsubmission_file_" "$work/sub/Bo Li_78_assignsubmission_file_"
    python3 -B -m enciphered.checker "$root/answers.sh" "$root/handout/check.in" "$work/one/check" enciphered-1.0 ||
        fail "the checker's writer failed"
    (cd "$work/one" && ./check tavrel "$tavrel_text" >/dev/null) || fail "the canonical checker takes not the line"
    (cd "$work/one" && ./check hand-in >/dev/null)
    cp "$work/one/hand-in.txt" "$work/sub/Ada Lovelace_77_assignsubmission_file_/" || fail "no hand-in"
    cp "$work/one/hand-in.txt" "$work/sub/lovelaceada_5501_9901_hand-in.txt"
    (cd "$work/one" && ./check quorrin "$quorrin_unlock_code" >/dev/null) || fail "the canonical checker takes not the value"
    (cd "$work/one" && ./check tavrel nope >/dev/null; ./check hand-in >/dev/null)
    cp "$work/one/hand-in.txt" "$work/sub/Bo Li_78_assignsubmission_file_/" || fail "no hand-in"
    build "$work/out" "$work/seed" "$work/roster.csv"
    unpack "$work/out/answers.csv"
    hand_in 1001
    cp "$work/h/1001/hand-in.txt" "$work/sub/class.txt"
    grade "$root/answers.sh" "$work/sub"
    [[ $status == 0 && $(cat "$io/stdout") == "$header
lovelaceada,5501,right,missing,missing,1,3,graded,
Ada Lovelace,,right,missing,missing,1,3,graded,
Bo Li,,wrong,right,missing,1,3,graded," ]] ||
        fail "grade against answers.sh: status $status:"$'\n'"$(cat "$io/stdout" "$io/stderr")"
    said "'$work/sub/class.txt' is a hand-in of another handout \('Ada Lovelace', enciphered-1.0-ada-lovelace-[0-9a-f]{12}\), not of the one for everyone whose answers are '$root/answers.sh'; refused"
    ;;
*)
    echo "unknown case $case" >&2
    exit 2
    ;;
esac
exit 0
