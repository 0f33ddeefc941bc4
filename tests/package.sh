#!/bin/bash
# cmake --install and cpack of a build, and what the two archives hold:
#   package.sh BUILD_DIR
set -u
here=$(dirname "$0")
build_dir=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "$*"; exit 1; }

cmake --install "$build_dir" --prefix "$work/prefix" >"$work/install.log" 2>&1 ||
    { cat "$work/install.log"; fail "install failed"; }
for program in tavrel quorrin; do
    installed=$work/prefix/bin/$program
    [[ -x $installed ]] || fail "$program not installed into <prefix>/bin"
    cmp -s "$installed" "$build_dir/bin/$program" || fail "installed $program differs from the built one"
    readelf -SW "$installed" | grep -q ' \.symtab ' || fail "installed $program is stripped"
done

# Two packagings, a second apart, into directories of their own.
for run in one two; do
    (cd "$build_dir" && cpack --config CPackConfig.cmake -B "$work/$run") >"$work/$run.log" 2>&1 ||
        { cat "$work/$run.log"; fail "cpack failed"; }
    sleep 1
done
archives=$(cd "$work/one" && ls *.tar.gz)
name=enciphered-1.0-linux-i386
[[ $archives == "$name-handout.tar.gz
$name-instructor.tar.gz" ]] || fail "expected a handout and an instructor's kit, got: $archives"

declare -A contents=(
    [handout]="SHA256SUMS bin/ bin/quorrin bin/tavrel check learner.md"
    [instructor]="SHA256SUMS answers.sh instructor.md solve/ solve/routes solve/static"
)
mkdir "$work/unpacked"
for kind in handout instructor; do
    archive=$name-$kind.tar.gz top=$name-$kind
    cmp -s "$work/one/$archive" "$work/two/$archive" || fail "two packagings of $archive differ"
    listing=$(tar --list --verbose --numeric-owner --full-time --gzip --file "$work/one/$archive")
    names=$(awk '{ print $NF }' <<<"$listing" | sed "s|^$top/||" | tr '\n' ' ')
    [[ $names == " ${contents[$kind]} " ]] || fail "$archive holds, in this order: $names"
    awk '$2 != "0/0" { exit 1 }' <<<"$listing" || fail "owners not 0/0:"$'\n'"$listing"
    [[ $(awk '{ print $4, $5 }' <<<"$listing" | sort -u | wc -l) == 1 ]] ||
        fail "more than one timestamp:"$'\n'"$listing"
    tar --extract --gzip --file "$work/one/$archive" --directory "$work/unpacked"
    (cd "$work/unpacked/$top" && sha256sum --check --strict --quiet SHA256SUMS) ||
        fail "$archive: SHA256SUMS does not match"
done

handout=$work/unpacked/$name-handout
for program in tavrel quorrin; do
    cmp -s "$handout/bin/$program" "$build_dir/bin/$program" ||
        fail "packaged $program differs from the built one"
done

bash "$here/spoilers.sh" "$handout" || fail "the handout gives an answer away"
bash "$here/check.sh" "$handout/check" || fail "the handout's checker fails its table"
exit 0
