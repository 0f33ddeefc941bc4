#!/bin/bash
# The learners' checker against a table of answers, right and nearly right,
# as arguments and on standard input, and with each SHA-256 tool it uses:
#   check-table.sh CHECK        (answers: ANSWERS, or answers.sh)
set -u
# shellcheck source=../answers.sh
. "${ANSWERS:-$(dirname "$0")/../answers.sh}"
check=$1
[[ -f $check && -x $check ]] || { echo "no executable checker: $check"; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail=0

# A PATH with the tools the checker needs and, of the SHA-256 tools, only
# the one named.
tools() { # NAME (sha256sum, shasum, openssl or none)
    local dir=$work/path-$1 tool
    if [[ ! -d $dir ]]; then
        mkdir "$dir"
        for tool in sed cat wc uname id grep $1; do
            [[ $tool == none ]] && continue
            command -v "$tool" >/dev/null || { echo "check-table.sh needs $tool" >&2; exit 1; }
            ln -s "$(command -v "$tool")" "$dir/$tool"
        done
    fi
    echo "$dir"
}

# EXPECTED_STATUS STDIN TOOL ARGUMENT...: STDIN is '-' for none (/dev/null).
try() {
    local expected=$1 input=$2 tool=$3 out status want
    shift 3
    if [[ $input == - ]]; then
        out=$(PATH=$(tools "$tool") "$check" "$@" 2>"$work/err" </dev/null)
    else
        out=$(printf '%s' "$input" | PATH=$(tools "$tool") "$check" "$@" 2>"$work/err")
    fi
    status=$?
    case $expected in
    0) want='right' ;;
    1) want='not the answer' ;;
    2) want='' ;;
    esac
    if [[ $status != "$expected" || $out != "$want" ]] ||
        { [[ $expected == 2 ]] && ! grep -qE '^(usage|check): ' "$work/err"; }; then
        echo "check $(printf "'%s' " "$@")(input '$input', $tool): status $status, '$out'; expected $expected, '$want'"
        sed 's/^/    /' "$work/err"
        fail=1
    fi
}

value=$((quorrin_unlock_code))
hex=${quorrin_unlock_code#0x}
signed=$((value >= 2147483648 ? value - 4294967296 : value))
# Right answers, in every form and from every source the checker reads.
for tool in sha256sum shasum openssl; do
    try 0 - $tool tavrel "$tavrel_text"
    try 0 - $tool quorrin "$quorrin_text"
    try 0 - $tool quorrin "$quorrin_unlock_code"
done
for answer in "$value" "+$value" "$signed" "0X${hex^^}" "\$0x$hex" "0x000$hex" "00$value" \
    " $quorrin_unlock_code" "$quorrin_unlock_code"$'\r' $'\t'"$value"$'\n'; do
    try 0 - sha256sum quorrin "$answer"
done
for answer in "$tavrel_text " " $tavrel_text" "$tavrel_text"$'\r\n' $'\n'"$tavrel_text"$'\n\n'; do
    try 0 - sha256sum tavrel "$answer"
done
try 0 "$tavrel_text"$'\n' sha256sum tavrel
try 0 "$quorrin_text"$'\r\n' sha256sum quorrin
try 0 "\$0x$hex" sha256sum quorrin
try 1 "$tavrel_text" sha256sum tavrel ''

# Near misses: not the answer.
for answer in "${tavrel_text%?}" "x${tavrel_text#?}" "$quorrin_text" "$quorrin_unlock_code" \
    "${tavrel_text// /  }" ''; do
    try 1 - sha256sum tavrel "$answer"
done
for answer in "${quorrin_text%?}." "$tavrel_text" "$((value + 1))" "$((value - 1))" \
    "$(printf '0x%x' $(((value + 1) % 4294967296)))" "$(printf '0x%x' $((value ^ 0x80000000)))" \
    0 -1 +1 ''; do
    try 1 - sha256sum quorrin "$answer"
done
# Several lines, as a debugger's output piped in: status 2, and why.
try 2 "$quorrin_text"$'\nmore' sha256sum quorrin
grep -q 'the answer is one line, and this is 2 lines' "$work/err" || { echo "no word on the lines"; fail=1; }
try 2 - sha256sum tavrel "$tavrel_text"$'\n'"$tavrel_text"
try 1 '' sha256sum tavrel

# Bad use and malformed values: status 2, and a line saying why.
for args in "" "flag|$tavrel_text" "setup|x"; do
    IFS='|' read -ra fields <<<"$args"
    try 2 - sha256sum "${fields[@]}"
done
# An unquoted line, split by the shell into words: put it in quotes.
read -ra words <<<"$tavrel_text"
try 2 - sha256sum tavrel "${words[@]}"
grep -q "put the line in single quotes" "$work/err" || { echo "no word on quoting"; fail=1; }
try 2 - sha256sum quorrin 1 2
# Hex digits without 0x are refused, unless they are all decimal digits,
# which make a decimal number (not the value).
[[ $hex == *[a-f]* ]] && try 2 - sha256sum quorrin "$hex" || try 1 - sha256sum quorrin "$hex"
for answer in 0x '$0x' "0x1${hex}" 4294967296 0x100000000 99999999999999999999 \
    -2147483649 "1,260,195,966" "1 260" 0x12g '$12' ++12; do
    try 2 - sha256sum quorrin "$answer"
done
try 2 - none tavrel "$tavrel_text"
grep -q 'needs sha256sum, shasum or openssl' "$work/err" || { echo "no word on the missing SHA-256 tool"; fail=1; }
exit $fail
