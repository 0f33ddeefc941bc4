"""plaintext: where a text stands in a file, whole or in pieces, in the
encodings a learner's tools show: ASCII (UTF-8), any PIECE bytes of it; and
UTF-16 and UTF-32 in either byte order, the whole of it or any 8 bytes of
its encoded form.

    python3 -m enciphered.plaintext FILE TEXT PIECE
                        prints where, status 0; status 1: nowhere
"""
import argparse
import sys

ENCODINGS = [("ASCII", "utf-8", 1), ("UTF-16LE", "utf-16-le", 2), ("UTF-16BE", "utf-16-be", 2),
             ("UTF-32LE", "utf-32-le", 4), ("UTF-32BE", "utf-32-be", 4)]


def find(data, text, piece):
    """'in ENCODING: hh hh ...' for the first piece of TEXT found in DATA,
    or None."""
    for name, codec, unit in ENCODINGS:
        encoded = text.encode(codec)
        length = piece if unit == 1 else 8
        pieces = [encoded] + [encoded[i:i + length] for i in range(0, len(encoded) - length + 1, unit)]
        for part in pieces:
            if part and part in data:
                return f"in {name}: " + " ".join(f"{b:02x}" for b in part)
    return None


def main(argv=None):
    parser = argparse.ArgumentParser(prog="plaintext", description="Where a text stands in a file.")
    parser.add_argument("file")
    parser.add_argument("text")
    parser.add_argument("piece", type=int, help="how many ASCII characters of TEXT count as found")
    args = parser.parse_args(argv)
    try:
        with open(args.file, "rb") as f:
            where = find(f.read(), args.text, args.piece)
    except OSError as e:
        print(f"plaintext: {args.file}: {e.strerror}", file=sys.stderr)
        return 2
    if where:
        print(where)
    return 0 if where else 1


if __name__ == "__main__":
    raise SystemExit(main())
