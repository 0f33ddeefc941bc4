#!/bin/bash
# The handout as its archive holds it, unpacked into DIR, for the routes to
# run in: stage-handout.sh BUILD_DIR DIR
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
rm -rf "$2"
cmake --install "$1" --component handout --prefix "$2" >/dev/null
cmake -DTREE="$2" -P "$root/cmake/archive-tree.cmake"
