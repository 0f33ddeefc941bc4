#!/bin/bash
# cmake --install and cpack of a build, and what the two archives hold:
#   package.sh BUILD_DIR NAME-VERSION
. "$(dirname "$0")/common.sh"
build_dir=$1
version=$2

cmake --install "$build_dir" --prefix "$work/prefix" >"$work/install.log" 2>&1 ||
    { cat "$work/install.log"; fail "install failed"; }
for program in $(programs); do
    installed=$work/prefix/bin/$program
    [[ -x $installed ]] || fail "$program not installed into <prefix>/bin"
    cmp -s "$installed" "$build_dir/bin/$program" || fail "installed $program differs from the built one"
    readelf -SW "$installed" | grep -q ' \.symtab ' || fail "installed $program is stripped"
done

# Two packagings, a second apart, and one with SOURCE_DATE_EPOCH set, into
# directories of their own.
for run in one two epoch; do
    [[ $run == epoch ]] && export SOURCE_DATE_EPOCH=1700000000
    (cd "$build_dir" && cpack --config CPackConfig.cmake -B "$work/$run") >"$work/$run.log" 2>&1 ||
        { cat "$work/$run.log"; fail "cpack failed"; }
    sleep 1
done
unset SOURCE_DATE_EPOCH
archives=$(cd "$work/one" && ls *.tar.gz)
name=$version-linux-i386
[[ $archives == "$name-handout.tar.gz
$name-instructor.tar.gz" ]] || fail "expected a handout and an instructor's kit, got: $archives"

# What an archive holds, in order; its owners, modes and times; and a
# SHA256SUMS that names every file but itself, once.
members() { # ARCHIVE TOP EPOCH
    python3 - "$@" <<'PY'
import sys, tarfile
from enciphered import handout
archive, top, epoch = sys.argv[1], sys.argv[2], int(sys.argv[3])
packing = handout.made_by("packing")
names, files, sums = [], [], None
with tarfile.open(archive) as tar:
    for m in tar:
        name = m.name[len(top) + 1:] + ("/" if m.isdir() else "")
        if m.name == top:
            continue
        names.append(name)
        if (m.uid, m.gid, m.uname, m.gname) != (0, 0, "", ""):
            sys.exit("%s: owner %d/%d %r/%r, not 0/0 without names" % (name, m.uid, m.gid, m.uname, m.gname))
        if m.mtime != epoch:
            sys.exit("%s: time %d, not %d" % (name, m.mtime, epoch))
        if m.isfile() and name not in packing:  # the lab's copy holds SHA256SUMS
            files.append(name)
        if name == "SHA256SUMS":
            sums = tar.extractfile(m).read().decode()
listed = [line.split("  ", 1)[1] for line in sums.splitlines()] if sums is not None else None
if listed != sorted(files):
    sys.exit("SHA256SUMS lists %r, the archive's files are %r" % (listed, sorted(files)))
print(" ".join(names))
PY
}

declare -A contents=(
    [handout]="SHA256SUMS bin/ bin/quorrin bin/tavrel check lab-files.js learner.html learner.md"
    [instructor]="SHA256SUMS answers.sh instructor.md solve/ solve/enciphered/ solve/enciphered/__init__.py solve/enciphered/answers.py solve/enciphered/key.py solve/enciphered/names.py solve/enciphered/programs.py solve/enciphered/roster.py solve/enciphered/tables.py solve/handout.tsv solve/programs.tsv solve/routes solve/run-block solve/static"
)
mkdir "$work/unpacked"
for kind in handout instructor; do
    archive=$name-$kind.tar.gz top=$name-$kind
    cmp -s "$work/one/$archive" "$work/two/$archive" || fail "two packagings of $archive differ"
    names=$(members "$work/one/$archive" "$top" 1797897600) || fail "$archive: $names"
    [[ $names == "${contents[$kind]}" ]] || fail "$archive holds, in this order: $names"
    names=$(members "$work/epoch/$archive" "$top" 1700000000) || fail "$archive with SOURCE_DATE_EPOCH: $names"
    tar --extract --gzip --file "$work/one/$archive" --directory "$work/unpacked"
    (cd "$work/unpacked/$top" && sha256sum --check --strict --quiet SHA256SUMS) ||
        fail "$archive: SHA256SUMS does not match"
done

handout=$work/unpacked/$name-handout
# Every file of the handout's list, with the list's mode, and no other.
python3 - "$work/one/$name-handout.tar.gz" "$name-handout" <<'PY' || fail "the handout is not as its list says"
import sys, tarfile
from enciphered import handout
with tarfile.open(sys.argv[1]) as tar:
    held = {m.name[len(sys.argv[2]) + 1:]: m.mode for m in tar if m.isfile()}
listed = {f["path"]: f["mode"] for f in handout.FILES}
if held != listed:
    sys.exit(f"the archive holds {sorted((n, oct(m)) for n, m in held.items())}, "
             f"the list {sorted((n, oct(m)) for n, m in listed.items())}")
PY
for program in $(programs); do
    cmp -s "$handout/bin/$program" "$build_dir/bin/$program" ||
        fail "packaged $program differs from the built one"
done

grep -nE '^<!-- (route|setup) ' "$handout/learner.md" "$handout/learner.html" &&
    fail "the handout's guide carries the tests' markup"
bash "$here/spoilers.sh" "$handout" || fail "the handout gives an answer away"
bash "$here/check-table.sh" "$handout/check" || fail "the handout's checker fails its table"

# The kit on its own runs its guide's routes, with answers.sh and with a
# class key's row (here the canonical answers as a learner of a class).
kit=$work/unpacked/$name-instructor
. "$root/answers.sh"
printf 'learner,learner_id,archive,archive_sha256,tavrel_line,quorrin_unlock,quorrin_line\n=Ada,,x,y,%s,%s,%s\n' \
    "$tavrel_text" "$quorrin_unlock_code" "$quorrin_text" | sed "2s/^=Ada/'=Ada/" >"$work/answers.csv"
for answers in "$kit/answers.sh" "--learner =Ada $work/answers.csv"; do
    "$kit/solve/routes" $answers "$kit/instructor.md" "$handout" quorrin-run tavrel-gdb-return >"$work/routes.log" 2>&1 ||
        { cat "$work/routes.log"; fail "the kit's solve/routes with $answers"; }
done
exit 0
