# What the test scripts share, sourced first: here (tests/), root (the
# source tree), work (a temporary directory that every exit removes) and
# fail, which says why and ends the test.
set -u
here=$(cd "$(dirname "${BASH_SOURCE[1]}")" && pwd)
root=$(dirname "$here")
work=$(mktemp -d)
trap 'chmod -R u+w "$work" 2>/dev/null; rm -rf "$work"' EXIT
fail() { echo "$*"; exit 1; }
# The project's Python package, for the tools and the scripts that read keys.
export PYTHONPATH=$root/lib${PYTHONPATH:+:$PYTHONPATH}
