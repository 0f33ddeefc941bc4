#!/bin/bash
# Class builds: every handout held against its key.
#   class-verify.sh CANONICAL_BIN_DIR CASE
cases='verify'
. "$(dirname "$0")/class-common.sh"

case $case in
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
