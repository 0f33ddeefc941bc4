#!/bin/bash
# No answer in any file of an unpacked handout but the programs: no line in
# any encoding, nor a third of one, and no unlock value in hex or decimal.
#   spoilers.sh HANDOUT_DIR      (answers: ANSWERS, or expected.sh)
set -u
. "${ANSWERS:-$(dirname "$0")/expected.sh}"
. "$(dirname "$0")/../kit/plain-text.sh"
handout=$1
fail() { echo "$*"; exit 1; }

value=$((quorrin_unlock_code))
# as 0x and hex digits, eight bare hex digits, or decimal
pattern=$(printf '0x0*%x\\b|\\b%08x\\b|\\b%d\\b' "$value" "$value" "$value")
files=$(cd "$handout" 2>/dev/null && find . -type f ! -path './bin/*' | sort)
[[ -n $files ]] || fail "no files in $handout"
while read -r file; do
    for text in "$tavrel_text" "$quorrin_text"; do
        where=$(find_text "$handout/$file" "$text" 10) && fail "$file holds a line, $where"
    done
    grep -qiE "$pattern" "$handout/$file" && fail "$file holds the unlock value"
done <<<"$files"
exit 0
