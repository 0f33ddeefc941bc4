# shellcheck shell=bash disable=SC2034 # the family scripts read what it sets
# What the class build's test scripts share, sourced after their cases:
# class-*.sh CANONICAL_BIN_DIR CASE, each with a throwaway seed.
. "$(dirname "${BASH_SOURCE[0]}")/common.sh"
canonical=$1
case=$2
export TMPDIR=$work/tmp # whatever a build leaves in TMPDIR shows here
io=$work/io            # what a command printed, left out of state()
mkdir "$TMPDIR" "$io"
class() { "$root/exercise" class "$@"; }
header='learner,learner_id,archive,archive_sha256,tavrel_line,quorrin_unlock,quorrin_line'

# A printable seed, so that a leak of it can be searched for.
seed() { head -c 24 /dev/urandom | od -An -v -tx1 | tr -d ' \n' >"$1"; chmod 600 "$1"; }
seed "$work/seed"
seed "$work/other-seed"
printf '%s\n' 'Ada Lovelace' '  Émile Zola	' '' 'r/d 2' >"$work/roster"

# The answer key's fields split by $sep (not a white-space character, so
# that read keeps empty fields), as the project's tools read the key: header
# row left out, the guard against spreadsheet formulas taken off.
sep=$'\x1f'
rows() { # ANSWERS_CSV
    python3 -B -c 'import sys
from enciphered.key import HEADER, read_key
for row in read_key(sys.argv[1]):
    print("\x1f".join(row[field] for field in HEADER))' "$1"
}

# An answers file for the test scripts, from one row of an answer key.
answers() { # TAVREL_LINE UNLOCK QUORRIN_LINE
    printf "tavrel_text='%s'\nquorrin_text='%s'\nquorrin_unlock_code=%s\n" "$1" "$3" "$2"
}

build() { # OUT_DIR [SEED [ROSTER [OPTION...]]]
    local out=$1 seed=${2:-$work/seed} roster=${3:-$work/roster}
    shift $(($# < 3 ? $# : 3))
    class "$@" "$roster" "$seed" "$out" >"$out.log" 2>&1 || { cat "$out.log"; fail "class build failed"; }
}

# The class build of the default roster that the cases which only read one
# share: made once by the fixture case into CLASS_FIXTURE, with a throwaway
# seed of its own; without CLASS_FIXTURE, a case builds its own.
shared_build() { # OUT_DIR
    if [[ -z ${CLASS_FIXTURE-} ]]; then
        build "$1"
        return
    fi
    [[ -f $CLASS_FIXTURE/out/answers.csv ]] || fail "no class build in $CLASS_FIXTURE"
    cp -a "$CLASS_FIXTURE/out" "$1" && cp "$CLASS_FIXTURE/out.log" "$1.log" &&
        cp "$CLASS_FIXTURE/seed" "$work/seed" || fail "cannot copy the shared class build"
}

# Every file under DIR with its size, mode and time, and every directory
# with its mode, to tell what changed.
state() { snapshot "$1" | grep -v '^\./io'; }

# The same learners, answers and archives, byte for byte (rosters of other
# forms carry other columns of their own into the key).
same_class() { # DIR DIR
    [[ $(rows "$1/answers.csv") == "$(rows "$2/answers.csv")" ]] || fail "the keys in $1 and $2 differ"
    [[ $(ls "$1/handouts") == "$(ls "$2/handouts")" ]] || fail "$1 and $2 hold other handouts"
    local archive
    for archive in "$1"/handouts/*.tar.gz; do
        cmp -s "$archive" "$2/handouts/${archive##*/}" || fail "${archive##*/} differs"
    done
}

# No build left behind: no process working in a staging directory, no
# staging, nothing in TMPDIR. Waits up to ten seconds for processes that a
# killed build's children are still ending.
nothing_left() { # OUT_DIR
    local i
    for ((i = 0; i < 100; i++)); do
        pgrep -f -- "$1/.class." >/dev/null || break
        sleep 0.1
    done
    pgrep -af -- "$1/.class." && fail "processes of a stopped build still run"
    [[ -z $(ls -A "$TMPDIR") ]] || fail "left in TMPDIR: $(ls -A "$TMPDIR")"
}

# A hook that does ACTION when the class build reaches STEP (and DETAIL).
hook() { # STEP DETAIL ACTION
    cat >"$work/hook" <<EOF
#!/bin/bash
[[ \$1 == '$1' && \${2-} == '$2' ]] || exit 0
$3
EOF
    chmod +x "$work/hook"
    export CLASS_BUILD_HOOK=$work/hook
}

