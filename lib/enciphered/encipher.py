"""encipher: a line and a four-byte key in, the initialiser of a program's
enciphered_message out: the enciphered bytes with their zero terminator,
the length and the key with its zero byte, as a program's source holds
them and a class build writes them for one learner.

    python3 -m enciphered.encipher LINE KEY      KEY: eight hex digits

A line is enciphered as decipher deciphers it: byte i XOR key[i mod 4]."""
import argparse
import sys

HEADING = "// Made by a class build for one learner: enciphered bytes, length, key.\n"


def encipher(text, key):
    """TEXT's bytes XOR the four bytes of KEY, then the zero terminator."""
    return bytes(b ^ key[i % 4] for i, b in enumerate(text.encode())) + b"\0"


def initialiser(text, key, per_line=None, indent="        "):
    """The three fields' initialisers, a field a line; with PER_LINE, the
    bytes broken into lines of that many, as the programs' sources are."""
    data = encipher(text, key)
    hexes = [f"0x{b:02x}" for b in data]
    if per_line:
        rows = [", ".join(hexes[i:i + per_line]) for i in range(0, len(hexes), per_line)]
        bytes_field = "{" + (",\n" + indent + " ").join(rows) + "}"
    else:
        bytes_field = "{" + ", ".join(hexes) + "}"
    return (f"{indent}{bytes_field},\n"
            f"{indent}{len(text.encode())},\n"
            f"{indent}{{" + ", ".join(f"0x{b:02x}" for b in key) + ", 0x00},\n")


def record(text, key):
    """A class build's header for one learner's message."""
    return HEADING + initialiser(text, key)


def main(argv=None):
    parser = argparse.ArgumentParser(
        prog="encipher", description="Prints the initialiser of an enciphered_message for LINE and KEY.")
    parser.add_argument("line", help="the plain line, as the program prints it")
    parser.add_argument("key", help="the four key bytes as eight hex digits, key byte 0 first")
    args = parser.parse_args(argv)
    try:
        key = bytes.fromhex(args.key)
    except ValueError:
        key = b""
    if len(key) != 4:
        parser.error(f"the key is eight hex digits, not '{args.key}'")
    if not args.line or "\0" in args.line:
        parser.error("the line is one or more characters, with no NUL")
    sys.stdout.write(initialiser(args.line, key, per_line=10))
    return 0


if __name__ == "__main__":
    raise SystemExit(main())
