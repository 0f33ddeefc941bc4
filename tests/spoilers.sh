#!/bin/bash
# No answer in any file of an unpacked handout but the programs: no line in
# any encoding, nor a third of one, and no piece of the unlock value: four
# hex digits of it in either byte order, or six digits of its decimal forms.
# SHA-256 digests (64 hex digits, as the checker and SHA256SUMS hold) are
# left out of the search, since any four hex digits stand in some digest.
#   spoilers.sh HANDOUT_DIR [whole]     (answers: ANSWERS, or answers.sh)
# With "whole", for a class variant, whose text files differ from the
# canonical handout's only by digests and its archive's name: only the
# whole value counts, since four digits of a random value stand by chance
# in the checker's numbers one time in a few hundred.
set -u
# shellcheck source=../answers.sh
. "${ANSWERS:-$(dirname "$0")/../answers.sh}"
. "$(dirname "$0")/../lib/plaintext.sh"
handout=$1
whole=${2-}
fail() { echo "$*"; exit 1; }

value=$((quorrin_unlock_code))
hex=$(printf '%08x' "$value")
swapped=${hex:6:2}${hex:4:2}${hex:2:2}${hex:0:2}
signed=$((value >= 2147483648 ? 4294967296 - value : value))
pieces=()
for form in "$hex" "$swapped"; do
    [[ -n $whole ]] && { pieces+=("\\b(0x)?$form\\b"); continue; }
    for ((i = 0; i + 4 <= 8; i++)); do
        # a piece of hex letters alone is a word as often as a value
        [[ ${form:i:4} == *[0-9]* ]] && pieces+=("${form:i:4}")
    done
done
for form in "$value" "$signed"; do
    [[ -n $whole ]] && { pieces+=("\\b$form\\b"); continue; }
    for ((i = 0; i + 6 <= ${#form}; i++)); do pieces+=("${form:i:6}"); done
done
pattern=$(IFS='|'; echo "${pieces[*]}")
files=$(cd "$handout" 2>/dev/null && find . -type f ! -path './bin/*' | sort)
[[ -n $files ]] || fail "no files in $handout"
while read -r file; do
    for text in "$tavrel_text" "$quorrin_text"; do
        where=$(find_text "$handout/$file" "$text" 10) && fail "$file holds a line, $where"
    done
    found=$(sed -E 's/[0-9a-fA-F]{64}//g' "$handout/$file" | grep -oiE -- "$pattern" | head -1)
    [[ -z $found ]] || fail "$file holds a piece of the unlock value: $found"
done <<<"$files"
exit 0
