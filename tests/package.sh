#!/bin/bash
# cmake --install and cpack of a build: package.sh BUILD_DIR
set -u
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
archive=$(cd "$work/one" && ls *.tar.gz)
[[ $(wc -w <<<"$archive") == 1 ]] || fail "expected one archive, got: $archive"
cmp -s "$work/one/$archive" "$work/two/$archive" || fail "two packagings differ"

listing=$(tar --list --verbose --numeric-owner --full-time --gzip --file "$work/one/$archive")
top=${archive%.tar.gz}
names=$(awk '{ print $NF }' <<<"$listing")
expected="$top/
$top/SHA256SUMS
$top/bin/
$top/bin/quorrin
$top/bin/tavrel"
[[ $names == "$expected" ]] || fail "archive holds, in this order:"$'\n'"$names"
awk '$2 != "0/0" { exit 1 }' <<<"$listing" || fail "owners not 0/0:"$'\n'"$listing"
[[ $(awk '{ print $4, $5 }' <<<"$listing" | sort -u | wc -l) == 1 ]] ||
    fail "more than one timestamp:"$'\n'"$listing"

mkdir "$work/unpacked"
tar --extract --gzip --file "$work/one/$archive" --directory "$work/unpacked"
(cd "$work/unpacked/$top" && sha256sum --check --strict SHA256SUMS) || fail "SHA256SUMS does not match"
for program in tavrel quorrin; do
    cmp -s "$work/unpacked/$top/bin/$program" "$build_dir/bin/$program" ||
        fail "packaged $program differs from the built one"
done
exit 0
