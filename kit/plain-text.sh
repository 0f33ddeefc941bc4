# find_text FILE TEXT PIECE: prints where TEXT stands in FILE and fails when
# it stands nowhere. In ASCII, any PIECE characters of it count; in UTF-16 or
# UTF-32 (either byte order), the whole of it or any 8 bytes of its encoded
# form. Bytes as " hh" each, so that a match starts on a byte.
find_text() {
    local file encoded encoding unit length patterns found i
    file=$(od -An -v -tx1 <"$1" | tr -d '\n')
    for encoding in ASCII:1 UTF-16LE:2 UTF-16BE:2 UTF-32LE:4 UTF-32BE:4; do
        unit=${encoding#*:} encoding=${encoding%:*}
        encoded=$(printf %s "$2" | iconv -f UTF-8 -t "$encoding" | od -An -v -tx1 | tr -d '\n')
        length=$((unit == 1 ? $3 : 8))
        patterns=$encoded
        for ((i = 0; i + length * 3 <= ${#encoded}; i += unit * 3)); do
            patterns+="|${encoded:i:length*3}"
        done
        found=$(grep -oE -- "$patterns" <<<"$file" | head -1)
        if [[ -n $found ]]; then
            echo "in $encoding:$found"
            return 0
        fi
    done
    return 1
}
