#!/bin/bash
# The tree's code as its linters and formatter keep it, the files found as
# they stand (git or not); the shell scripts have shellcheck.sh.
#   lint.sh CASE
#     format      every C and C++ file as clang-format keeps it (.clang-format)
#     python      every Python file, and every script that python3 runs,
#                 clean under pyflakes (with $PYTHON3, python3 unless set)
#     javascript  every JavaScript file of the lab (the page's modules, its
#                 build, its tests) parses
cases='format python javascript'
. "$(dirname "$0")/common.sh"
(($# == 1)) || fail "usage: lint.sh CASE"
# FILES: the tree's files whose names match the find expression given,
# without the build's, git's, the archives' and npm's folders.
files() {
    (cd "$root" && find . \( -path ./build -o -path ./.git -o -path ./dist -o -name node_modules \) -prune -o \
        -type f \( "$@" \) -print | sort)
}
case $1 in
format)
    command -v clang-format >/dev/null || fail "no clang-format (apt-get install clang-format)"
    mapfile -t sources < <(files -name '*.c' -o -name '*.cpp' -o -name '*.h')
    ((${#sources[@]} > 10)) || fail "found only ${#sources[@]} C and C++ files"
    (cd "$root" && clang-format --dry-run -Werror "${sources[@]}") >"$work/findings" 2>&1 ||
        fail "not as clang-format keeps them (clang-format -i FILE mends it): $(head -40 "$work/findings")"
    ;;
python)
    python=${PYTHON3:-python3}
    "$python" -m pyflakes --version >/dev/null 2>&1 || fail "no pyflakes for $python (apt-get install pyflakes3)"
    mapfile -t sources < <(files -name '*.py')
    while IFS= read -r file; do
        head -1 "$root/$file" | grep -qE '^#!.*python3' && sources+=("$file")
    done < <(files ! -name '*.py' ! -name '*.md' -perm -u+x)
    ((${#sources[@]} > 20)) || fail "found only ${#sources[@]} Python files"
    (cd "$root" && "$python" -m pyflakes "${sources[@]}") >"$work/findings" 2>&1 || fail "pyflakes: $(cat "$work/findings")"
    ;;
javascript)
    mapfile -t sources < <(files -name '*.mjs' -o -name '*.js')
    ((${#sources[@]} > 10)) || fail "found only ${#sources[@]} JavaScript files"
    for file in "${sources[@]}"; do
        node --check "$root/$file" >"$work/findings" 2>&1 || fail "$file: $(cat "$work/findings")"
    done
    ;;
*) fail "no case $1" ;;
esac
exit 0
