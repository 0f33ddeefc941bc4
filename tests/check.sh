#!/bin/bash
# The learners' checker against a table of answers, right and nearly right:
#   check.sh CHECK
set -u
. "${ANSWERS:-$(dirname "$0")/expected.sh}"
check=$1
[[ -f $check && -x $check ]] || { echo "no executable checker: $check"; exit 1; }
err=$(mktemp)
trap 'rm -f "$err"' EXIT

value=$((quorrin_unlock_code))
upper=$(printf '0X%X' $value)
# STATUS, then the arguments, one row per line, fields split by '|'.
rows=(
    "0|tavrel|$tavrel_text"
    "0|quorrin|$quorrin_text"
    "0|quorrin|$quorrin_unlock_code"
    "0|quorrin|$value"
    "0|quorrin|$upper"
    "0|quorrin|0x000${quorrin_unlock_code#0x}"
    "0|quorrin|00$value"
    "1|tavrel|$tavrel_text "
    "1|tavrel| $tavrel_text"
    "1|tavrel|${tavrel_text%?}"
    "1|tavrel|x${tavrel_text#?}"
    "1|tavrel|$quorrin_text"
    "1|tavrel|$quorrin_unlock_code"
    "1|quorrin|$quorrin_text "
    "1|quorrin|${quorrin_text%?}."
    "1|quorrin|$tavrel_text"
    "1|quorrin|$((value + 1))"
    "1|quorrin|$((value - 1))"
    "1|quorrin|$(printf '0x%x' $((value + 1)))"
    "1|quorrin|$(printf '0x%x' $((value - 1)))"
    "1|quorrin|0"
    "1|quorrin|-1"
    "1|quorrin|0x"
    "1|quorrin|$quorrin_unlock_code "
    "1|quorrin|"
    "2"
    "2|tavrel"
    "2|quorrin|$quorrin_unlock_code|extra"
    "2|flag|$tavrel_text"
    "2|quorrin|4294967296"
    "2|quorrin|0x100000000"
    "2|quorrin|99999999999999999999"
    "2|quorrin|-2147483649"
)
fail=0
for row in "${rows[@]}"; do
    IFS='|' read -ra fields <<<"$row"
    expected=${fields[0]}
    args=("${fields[@]:1}")
    [[ $row == *'|' ]] && args+=('')
    out=$("$check" "${args[@]}" 2>"$err")
    status=$?
    case $expected in
    0) want='right' ;;
    1) want='not the answer' ;;
    2) want='' ;;
    esac
    if [[ $status != "$expected" || $out != "$want" ]] ||
        { [[ $expected == 2 ]] && ! grep -q '^usage: ' "$err"; }; then
        echo "check $(printf "'%s' " "${args[@]}"): status $status, '$out'; expected $expected, '$want'"
        fail=1
    fi
done
exit $fail
