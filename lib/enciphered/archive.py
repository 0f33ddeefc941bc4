"""archive: a staged tree as a reproducible .tar.gz (fixed owners, times,
modes and order, a gzip header without name or time), with a SHA256SUMS of
every file in the tree beside them. The time is 2026-12-22 00:00:00 UTC, or
SOURCE_DATE_EPOCH when set. A handout (a tree with bin/) also gets the
lab's script of its files (LAB_FILES, as the lab's contract names it):
every other file of it, for the lab on the guide's page, which a page
opened from the disk can only load as a script. SHA256SUMS cannot list it,
since it holds SHA256SUMS.

    python3 -m enciphered.archive TREE               only the SHA256SUMS
    python3 -m enciphered.archive TREE TOP OUTPUT    and the archive, with TREE as TOP/
"""
import argparse
import base64
import hashlib
import json
import os
import shlex
import subprocess
import sys

DEFAULT_EPOCH = 1797897600

# The script's name, and the global that it sets, as the lab's contract
# (lab/contract.json) names them for the page and the guide's page.
with open(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "lab", "contract.json"),
          encoding="utf-8") as _contract:
    _names = json.load(_contract)
LAB_FILES = _names["files_script"]


def files_of(tree):
    return sorted(os.path.relpath(os.path.join(d, name), tree)
                  for d, _, names in os.walk(tree) for name in names)


def checksums(tree):
    """Writes TREE/SHA256SUMS: every file but itself and the lab's copy,
    sorted, for sha256sum -c; then a handout's LAB_FILES."""
    lines = []
    for name in files_of(tree):
        if name in ("SHA256SUMS", LAB_FILES):
            continue
        with open(os.path.join(tree, name), "rb") as f:
            lines.append(f"{hashlib.sha256(f.read()).hexdigest()}  {name}\n")
    with open(os.path.join(tree, "SHA256SUMS"), "w", encoding="utf-8") as f:
        f.writelines(lines)
    if os.path.isdir(os.path.join(tree, "bin")):
        lab_files(tree)


def lab_files(tree):
    """Writes TREE/LAB_FILES: the contract's global for the files, each
    file's path to its bytes in base64."""
    entries = []
    for name in files_of(tree):
        if name == LAB_FILES:
            continue
        with open(os.path.join(tree, name), "rb") as f:
            entries.append(f'  {json.dumps(name)}: "{base64.b64encode(f.read()).decode()}"')
    with open(os.path.join(tree, LAB_FILES), "w", encoding="utf-8") as f:
        f.write(LAB_FILES_HEAD + ",\n".join(entries) + LAB_FILES_TAIL)


LAB_FILES_HEAD, LAB_FILES_TAIL = f"self.{_names['globals']['files']} = {{\n", "\n};\n"


def read_lab_files(path):
    """A LAB_FILES, as lab_files writes it: each path to its bytes.
    ValueError for anything else."""
    with open(path, encoding="utf-8") as f:
        text = f.read()
    if not (text.startswith(LAB_FILES_HEAD) and text.endswith(LAB_FILES_TAIL)):
        raise ValueError(f"{path} is not a {LAB_FILES}")
    body = text[len(LAB_FILES_HEAD):-len(LAB_FILES_TAIL)]
    try:
        entries = json.loads("{" + body + "}")
        return {name: base64.b64decode(data, validate=True) for name, data in entries.items()}
    except (ValueError, TypeError, AttributeError) as e:
        raise ValueError(f"{path} is not a {LAB_FILES}: {e}")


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
