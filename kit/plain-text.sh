# find_text FILE TEXT: prints where TEXT stands in FILE, in ASCII, UTF-16 or
# UTF-32 (either byte order), whole or as an 8-byte piece of its encoded
# form, and fails when it stands nowhere. Bytes as " hh" each, so that a
# match starts on a byte.
find_text() {
    local file encoded encoding unit patterns found i
    file=$(od -An -v -tx1 <"$1" | tr -d '\n')
    for encoding in ASCII:1 UTF-16LE:2 UTF-16BE:2 UTF-32LE:4 UTF-32BE:4; do
        unit=${encoding#*:} encoding=${encoding%:*}
        encoded=$(printf %s "$2" | iconv -f UTF-8 -t "$encoding" | od -An -v -tx1 | tr -d '\n')
        patterns=$encoded
        if ((unit > 1)); then
            for ((i = 0; i + 8 * 3 <= ${#encoded}; i += unit * 3)); do
                patterns+="|${encoded:i:8*3}"
            done
        fi
        found=$(grep -oE -- "$patterns" <<<"$file" | head -1)
        if [[ -n $found ]]; then
            echo "in $encoding:$found"
            return 0
        fi
    done
    return 1
}
