"""archive: a staged tree as a reproducible .tar.gz (fixed owners, times,
modes and order, a gzip header without name or time), with a SHA256SUMS of
every file in the tree beside them. The time is 2026-12-22 00:00:00 UTC, or
SOURCE_DATE_EPOCH when set.

    python3 -m enciphered.archive TREE               only the SHA256SUMS
    python3 -m enciphered.archive TREE TOP OUTPUT    and the archive, with TREE as TOP/
"""
import argparse
import hashlib
import os
import shlex
import subprocess
import sys

DEFAULT_EPOCH = 1797897600


def checksums(tree):
    """Writes TREE/SHA256SUMS: every file but itself, sorted, for sha256sum -c."""
    files = sorted(os.path.relpath(os.path.join(d, name), tree)
                   for d, _, names in os.walk(tree) for name in names)
    lines = []
    for name in files:
        if name == "SHA256SUMS":
            continue
        with open(os.path.join(tree, name), "rb") as f:
            lines.append(f"{hashlib.sha256(f.read()).hexdigest()}  {name}\n")
    with open(os.path.join(tree, "SHA256SUMS"), "w", encoding="utf-8") as f:
        f.writelines(lines)


def pack(tree, top, output, run=None):
    """RUN, if given, runs the packing's command (an argv) and says whether
    it succeeded, as the class build runs its commands."""
    epoch = int(os.environ.get("SOURCE_DATE_EPOCH", DEFAULT_EPOCH))
    parent, name = os.path.split(os.path.abspath(tree))
    tar = ["tar", "--create", "--format=gnu", "--sort=name", "--owner=0", "--group=0", "--numeric-owner",
           f"--mtime=@{epoch}", "--mode=u+rwX,go+rX,go-w", f"--transform=s|^{name}|{top}|",
           f"--directory={parent}", name]
    command = ["bash", "-c", f"set -o pipefail; {shlex.join(tar)} | gzip -9 --no-name >{shlex.quote(output)}"]
    ok = run(command) if run else subprocess.run(command).returncode == 0
    if not ok:
        raise OSError(f"could not archive {output}")


def main(argv=None):
    parser = argparse.ArgumentParser(prog="archive", description="Packs a staged tree reproducibly.")
    parser.add_argument("tree")
    parser.add_argument("top", nargs="?", help="the name of the archive's top directory")
    parser.add_argument("output", nargs="?", help="the .tar.gz to write")
    args = parser.parse_args(argv)
    if not os.path.isdir(args.tree):
        parser.error(f"no such directory: {args.tree}")
    if (args.top is None) != (args.output is None):
        parser.error("TOP and OUTPUT go together")
    checksums(args.tree)
    if args.output:
        try:
            pack(args.tree, args.top, args.output)
        except OSError as e:
            print(f"archive: {e}", file=sys.stderr)
            return 1
    return 0


if __name__ == "__main__":
    raise SystemExit(main())
