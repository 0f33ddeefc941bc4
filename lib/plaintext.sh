# shellcheck shell=bash
# find_text FILE TEXT PIECE: prints where TEXT stands in FILE and fails when
# it stands nowhere. In ASCII, any PIECE characters of it count; in UTF-16 or
# UTF-32 (either byte order), the whole of it or any 8 bytes of its encoded
# form. The search is the plaintext module's, which class builds run in-process.
find_text() {
    PYTHONPATH="$(dirname "${BASH_SOURCE[0]}")" python3 -B -m enciphered.plaintext "$@"
}
