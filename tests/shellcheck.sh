#!/bin/bash
# Every shell script of the tree, and the checker as the build writes it,
# clean under shellcheck at the level of warnings (.shellcheckrc follows
# what the scripts source).
# Usage: shellcheck.sh CHECKER
. "$(dirname "$0")/common.sh"
(($# == 1)) && [[ -f $1 ]] || fail "usage: shellcheck.sh CHECKER"
command -v shellcheck >/dev/null || fail "no shellcheck (apt-get install shellcheck)"
scripts=()
while IFS= read -r -d '' file; do
    case $file in
    *.sh) scripts+=("$file") ;;
    *) head -1 "$file" | grep -qE '^#!(/usr)?/bin/(env )?(ba)?sh( |$)' && scripts+=("$file") ;;
    esac
done < <(cd "$root" && find . \( -path ./build -o -path ./.git -o -path ./dist -o -name node_modules \) -prune -o \
    -type f ! -name '*.md' -print0)
((${#scripts[@]} > 10)) || fail "found only ${#scripts[@]} shell scripts in $root"
(cd "$root" && shellcheck -S warning -f gcc "${scripts[@]}") >"$work/findings" 2>&1 ||
    fail "shellcheck: $(cat "$work/findings")"
shellcheck -S warning -f gcc "$1" >"$work/findings" 2>&1 || fail "shellcheck, the built checker: $(cat "$work/findings")"
