#!/bin/bash
# Class builds: the submissions graded against the key, and the gradebook written.
#   class-grade.sh CANONICAL_BIN_DIR CASE
cases='grade gradebook'
. "$(dirname "$0")/class-common.sh"

case $case in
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
        "$work/out/answers.csv|$work/no-learner.csv|tells its learners by email alone, and the key .* carries no emails" \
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
    # stays behind, the assignments' columns carry their points and not the
    # learners' grades, the test learner is warned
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
    [[ $(head -1 "$work/out/answers.csv") == "$header,roster name:Student,roster id:ID,roster:SIS User ID,roster:SIS Login ID,roster:Section,roster points:Exercise (123),roster points:Current Points" ]] ||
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
    grep -q '3 learners: 0 new handouts' "$work/out.log" && grep -q ',Section C,3,(read only)$' "$work/out/answers.csv" &&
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
*)
    echo "unknown case $case" >&2
    exit 2
    ;;
esac
exit 0
