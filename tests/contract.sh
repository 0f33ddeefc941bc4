#!/bin/bash
# The lab's contract (lab/contract.json) is the one home of the names that
# the lab's sides share.
#   contract.sh CASE
#     written  no side writes one of its names of its own: each name that
#              is not a plain word stands in no file of lib/, lab/, handout/
#              or tests/ but the contract, outside the table below
#     follow   in a copy of the tree, the names renamed in the contract
#              alone: the handout's packing writes the lab's script of the
#              handout's files under its new name, with its new global, and
#              reads it back; the guide's page, as the build makes it, loads
#              it by that name; and the page's code (lab.js, as embed.mjs
#              bundles it) holds none of the old names
cases='written follow'
source "$(dirname "$0")/common.sh"
(($# == 1)) || fail "usage: contract.sh CASE"

case $1 in
written)
    # Where a name may stand, and why: FILE (a path under the tree) and the
    # name, each line.
    python3 - "$root" <<'PY' || fail "a side writes the contract's names of its own"
import json, os, re, sys
root = sys.argv[1]
ALLOWED = {
    # the runner is the guest's file of that name
    ("lab/root/usr/local/bin/lab-route", "lab-route"),
    # the handout's list names each file of the handout (tools.lib holds
    # its row to the contract's name); tools.table_files has the list as
    # it stands, and programs.package a handout's listing, as literals
    ("lib/handout.tsv", "lab-files.js"),
    ("tests/table-files.tsv", "lab-files.js"),
    ("tests/package.sh", "lab-files.js"),
    # lab-begin and lab-keep take the handout's archive by its path: the
    # tests' own file
    ("tests/lab-begin.sh", "handout.tar"),
    ("tests/lab-keep.sh", "handout.tar"),
}
with open(os.path.join(root, "lab", "contract.json"), encoding="utf-8") as f:
    contract = json.load(f)
# Every name but the prose, the parts (whose names are embed.mjs's own
# keys too) and plain words, which stand everywhere in their own sense.
names = {}
for key, value in contract.items():
    if key in ("about", "parts"):
        continue
    for name in (value.values() if isinstance(value, dict) else [value]):
        if not re.fullmatch(r"[a-z]+", str(name)):
            names[str(name)] = key
files = []
for top in ("lib", "lab", "handout", "tests"):
    for folder, dirs, found in os.walk(os.path.join(root, top)):
        dirs[:] = [d for d in dirs if d not in ("node_modules", "__pycache__")]
        files += [os.path.relpath(os.path.join(folder, name), root) for name in found]
faults = []
for name, key in sorted(names.items()):
    # A global as a script names it (self.NAME, or a string); any other name
    # as a word of its own, not part of a longer one.
    if key == "globals":
        pattern = re.compile(r"(?:\bself\.|[\"'`])" + re.escape(name) + r"\b")
    else:
        pattern = re.compile(r"(?<![\w-])" + re.escape(name) + r"(?![\w]|\.[A-Za-z])")
    for file in sorted(files):
        if file in ("lab/contract.json", "tests/contract.sh") or (file, name) in ALLOWED:
            continue
        try:
            with open(os.path.join(root, file), encoding="utf-8") as f:
                lines = f.read().splitlines()
        except (UnicodeDecodeError, OSError):
            continue
        for number, line in enumerate(lines, 1):
            if pattern.search(line):
                faults.append(f"{file}:{number} writes the contract's {key} {name!r}: {line.strip()[:120]}")
print("\n".join(faults))
sys.exit(1 if faults else 0)
PY
    ;;
follow)
    [[ -n ${LAB_NPM-} && -d $LAB_NPM/node_modules/esbuild ]] || fail "LAB_NPM names no folder with the lab's npm packages"
    tree=$work/tree
    mkdir "$tree"
    tar -C "$root" --exclude=./build --exclude=./dist --exclude=./.git -cf - . | tar -C "$tree" -xf - ||
        fail "cannot copy the source tree"
    # Every name that the check above looks for, renamed.
    python3 - "$tree/lab/contract.json" >"$work/old-names" <<'PY' || fail "cannot rename the contract's names"
import json, sys
path = sys.argv[1]
with open(path, encoding="utf-8") as f:
    contract = json.load(f)
renamed = {"sentinel": "lab: the page may go on", "share": "/mnt/other-share", "handout": "given.tar",
           "handout_list": "given-files", "files_script": "renamed-files.js", "kept": "work.tar", "part": "renamed-part",
           "save_room": 41000000}
for key, name in renamed.items():
    print(contract[key])
    contract[key] = name
for key, name in {"manifest": "RENAMED_MANIFEST", "machine": "RENAMED_MACHINE", "files": "RENAMED_FILES",
                  "error": "renamedError"}.items():
    print(contract["globals"][key])
    contract["globals"][key] = name
with open(path, "w", encoding="utf-8") as f:
    json.dump(contract, f, indent=4)
PY
    # The handout's packing.
    mkdir -p "$work/handout/bin"
    printf 'a program\n' >"$work/handout/bin/prog"
    printf 'the guide\n' >"$work/handout/learner.md"
    PYTHONPATH=$tree/lib python3 -B -m enciphered.archive "$work/handout" || fail "the packing failed"
    [[ -f $work/handout/renamed-files.js && ! -e $work/handout/lab-files.js ]] ||
        fail "the packing wrote $(ls "$work/handout"), not renamed-files.js"
    [[ $(head -1 "$work/handout/renamed-files.js") == 'self.RENAMED_FILES = {' ]] ||
        fail "renamed-files.js begins: $(head -1 "$work/handout/renamed-files.js")"
    grep -q renamed-files.js "$work/handout/SHA256SUMS" && fail "SHA256SUMS lists renamed-files.js"
    got=$(PYTHONPATH=$tree/lib python3 -B -c 'import sys
from enciphered import archive
print(" ".join(sorted(archive.read_lab_files(sys.argv[1]))))' "$work/handout/renamed-files.js") ||
        fail "the packing does not read back what it wrote: $got"
    [[ $got == "SHA256SUMS bin/prog learner.md" ]] || fail "renamed-files.js holds $got"
    # The guide's page, as the build makes it.
    cmake -S "$tree" -B "$work/build" -DBUILD_TESTING=OFF -DBUILD_LAB=OFF >"$work/build.log" 2>&1 &&
        cmake --build "$work/build" --target guide >>"$work/build.log" 2>&1 ||
        fail "the guide's build failed: $(tail -20 "$work/build.log")"
    page=$work/build/handout/guide/learner.html
    grep -qxF '<script src="renamed-files.js"></script>' "$page" ||
        fail "the guide's page loads: $(grep '<script' "$page")"
    # The page's code, as embed.mjs bundles it: the contract in its head,
    # and none of the old names in the rest.
    node --input-type=module - "$tree/lab" "$work/lab.js" <<'JS' || fail "cannot bundle the page's code"
import fs from "node:fs";
const [lab, out] = process.argv.slice(2);
const { bundle } = await import(`${lab}/make/bundle.mjs`);
const contract = JSON.parse(fs.readFileSync(`${lab}/contract.json`, "utf8"));
const head = `const CONTRACT = ${JSON.stringify(contract)};\n`;
const code = bundle(`${lab}/page/lab.mjs`, head);
fs.writeFileSync(out, code.slice(code.indexOf(head) + head.length));
JS
    while IFS= read -r name; do
        grep -nF -- "$name" "$work/lab.js" && fail "the page's code writes the contract's old name '$name'"
    done <"$work/old-names"
    grep -q 'CONTRACT\.files_script' "$work/lab.js" || fail "the page's code does not name the script of the handout's files"
    ;;
*) fail "unknown case $1" ;;
esac
