#!/bin/bash
# ./exercise handout and ./exercise lab as an instructor runs them, on a
# scratch copy of the tree: the archives land in dist/ with their digests
# printed, and the tree holds nothing new but build/ and dist/.
#   exercise.sh CASE [GUEST_CACHE]
#     handout  the handout and the kit, and nothing of the lab
#     lab      the lab; GUEST_CACHE, a lab build's downloads, spares the
#              scratch copy Debian's archive
#     interpreter
#              with another python3 first on PATH: seed, grade and the
#              handout run under the machine's own, and never that one
cases='handout lab interpreter'
. "$(dirname "$0")/common.sh"
case=$1 cache=${2-}
clone=$work/clone
mkdir "$clone"
# The tree's files as they stand (a git checkout or a release's source
# archive alike), without what a build made; what the command adds is what
# the copy holds after it and did not before.
tar -C "$root" --exclude=./build --exclude=./dist --exclude=./.git --exclude=node_modules -cf - . |
    tar -xf - -C "$clone" || fail "cannot copy the tree"
files() { (cd "$clone" && find . \( -path ./build -o -path ./dist \) -prune -o -print | sort); }
before=$(files)

case $case in
handout)
    (cd "$clone" && ./exercise handout) >"$work/out" 2>&1 || fail "./exercise handout: $(tail -20 "$work/out")"
    archives=(dist/enciphered-1.0-linux-i386-handout.tar.gz dist/enciphered-1.0-linux-i386-instructor.tar.gz)
    [[ ! -e $clone/build/handout/lab ]] || fail "./exercise handout built the lab"
    ;;
lab)
    if [[ -n $cache ]]; then
        mkdir -p "$clone/build/lab/lab/guest"
        cp -al "$cache" "$clone/build/lab/lab/guest/" 2>/dev/null || cp -a "$cache" "$clone/build/lab/lab/guest/" ||
            fail "cannot copy the guest's downloads"
    fi
    (cd "$clone" && ./exercise lab) >"$work/out" 2>&1 || fail "./exercise lab: $(tail -20 "$work/out")"
    archives=(dist/enciphered-1.0-lab.tar.gz)
    ;;
interpreter)
    [[ -x /usr/bin/python3 ]] || fail "no /usr/bin/python3 on this machine"
    mkdir "$work/path"
    printf '#!/bin/sh\necho "$0 $*" >>"%s"\nexit 3\n' "$work/ran" >"$work/path/python3"
    chmod +x "$work/path/python3"
    PATH=$work/path:$PATH "$clone/exercise" seed "$work/seed" >"$work/out" 2>&1 ||
        fail "./exercise seed: $(cat "$work/out")"
    [[ -s $work/seed ]] || fail "./exercise seed made no seed"
    status=0
    PATH=$work/path:$PATH "$clone/exercise" grade >"$work/out" 2>&1 || status=$?
    [[ $status == 2 ]] && grep -q '^usage: ./exercise grade ' "$work/out" ||
        fail "./exercise grade with no arguments: status $status, $(cat "$work/out")"
    (cd "$clone" && PATH=$work/path:$PATH ./exercise handout) >"$work/out" 2>&1 ||
        fail "./exercise handout: $(tail -20 "$work/out")"
    archives=(dist/enciphered-1.0-linux-i386-handout.tar.gz dist/enciphered-1.0-linux-i386-instructor.tar.gz)
    [[ ! -e $work/ran ]] || fail "the python3 on PATH ran: $(cat "$work/ran")"
    ;;
*) fail "unknown case $case" ;;
esac
for archive in "${archives[@]}"; do
    [[ -f $clone/$archive ]] || fail "no $archive; it printed: $(tail -20 "$work/out")"
    grep -qx "$archive  $(sha256sum "$clone/$archive" | cut -d ' ' -f 1)" "$work/out" ||
        fail "no digest of $archive printed: $(tail -20 "$work/out")"
done
left=$(comm -13 <(echo "$before") <(files))
[[ -z $left ]] || fail "./exercise $case left in the tree: $left"
