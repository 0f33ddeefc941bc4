#!/bin/bash
# The handout on a learner's own machine: a bare Debian root that holds only
# apt, gdb, binutils and sudo, as a fresh 64-bit install has them, without
# the 32-bit C library. In it, ./check setup says what is missing, the
# learner's guide's install line installs it, and then every route of the
# guide does what the guide says.
#   learner-machine.sh CACHE_DIR HANDOUT CASE     CASE: debian12, debian13 or qemu
# The roots are made once with mmdebstrap, with the packages that the guide
# installs downloaded but not installed, and kept in CACHE_DIR; each run
# unpacks a fresh copy and runs it without a network.
cases='debian12 debian13 qemu'
. "$(dirname "$0")/common.sh"
cache=$1 handout=$2 case=$3
case $case in
debian12 | qemu) suite=bookworm ;;
debian13)        suite=trixie ;;
*) echo "unknown case $case" >&2; exit 2 ;;
esac
[[ -x $handout/check && -f $handout/bin/tavrel ]] || fail "no handout in '$handout'"
command -v mmdebstrap >/dev/null || fail "mmdebstrap not found (apt-get install mmdebstrap)"
command -v ip >/dev/null || fail "ip not found (apt-get install iproute2)"
guide=$root/docs/learner.md
# The guide's block after the line '<!-- setup NAME -->'.
setup_block() { # NAME
    awk -v want="<!-- setup $1 -->" '
        $0 == want { state = 1; next }
        state == 1 && /^```/ { state = 2; next }
        state == 2 && /^```/ { exit }
        state == 2 { print }' "$guide"
}
debian=$(setup_block debian) qemu=$(setup_block qemu)
[[ -n $debian && -n $qemu ]] || fail "the guide has no setup blocks for debian and qemu"

# Each install that a run makes, its packages downloaded into the root's
# cache as apt-get would for that install alone; a root per set of them.
hook=
for install in "$debian" "$qemu" 'apt-get install perl openssl'; do
    [[ $install =~ ^(sudo )?apt-get\ install\ ([a-z0-9 .+:-]+)$ ]] || fail "not an install line: $install"
    hook+="chroot \"\$1\" apt-get install --download-only -y -qq -o APT::Install-Recommends=true ${BASH_REMATCH[2]}; "
done
mkdir -p "$cache"
tarball=$cache/$suite-$(printf '%s' "$hook" | sha256sum | cut -c 1-12).tar
(
    flock 9
    if [[ ! -f $tarball ]]; then
        start=$SECONDS
        mmdebstrap --quiet --variant=apt --include=gdb,binutils,sudo --skip=cleanup/apt \
            --customize-hook="$hook" \
            "$suite" "$cache/$suite.part.tar" http://deb.debian.org/debian >"$cache/$suite.log" 2>&1 ||
            { cat "$cache/$suite.log"; rm -f "$cache/$suite.part.tar"; exit 1; }
        rm -f "$cache/$suite"-*.tar
        mv "$cache/$suite.part.tar" "$tarball"
        echo "made the $suite root in $((SECONDS - start)) s"
    fi
) 9>"$cache/$suite.lock" || fail "could not make the $suite root"

rmdir "$work" # the root is unpacked beside the cache instead
work=$(mktemp -d "$cache/run-$case.XXXXXX")
trap 'rm -rf "$work"' EXIT
start=$SECONDS
mkdir "$work/root"
tar -xf "$tarball" -C "$work/root" || fail "could not unpack $tarball"
mkdir -p "$work/root/home/learner" "$work/root/opt/suite/solve"
cp -r "$handout" "$work/root/home/learner/handout"
cp "$root/solve/routes" "$root/solve/static" "$root/lib/programs.tsv" "$work/root/opt/suite/solve/"
cp "$guide" "$root/answers.sh" "$here/check-table.sh" "$work/root/opt/suite/"
echo "unpacked a fresh $suite root in $((SECONDS - start)) s"


# Runs the script on stdin in the root, as root, without a network.
in_root() {
    cat >"$work/root/opt/suite/step.sh"
    unshare --mount --pid --net --fork bash -c '
        ip link set lo up || exit 1
        mount --rbind /dev "$1/dev" && mount -t proc proc "$1/proc" || exit 1
        exec chroot "$1" /usr/bin/env -i HOME=/root TERM=dumb LANG=C.UTF-8 \
            PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
            DEBIAN_FRONTEND=noninteractive /bin/bash -c "cd /home/learner/handout && bash /opt/suite/step.sh"
    ' - "$work/root"
}

step() { echo "--- $*"; }
step "./check setup, before anything is installed"
in_root <<<'./check setup; echo "status $?"' >"$work/before" 2>&1
cat "$work/before"
grep -qx 'status 1' "$work/before" || fail "check setup did not say 'not ready' (status 1)"

case $case in
debian12 | debian13)
    grep -qE '^  (sudo )?apt-get install libc6-i386$' "$work/before" ||
        fail "check setup did not print the line that installs libc6-i386"
    step "the guide's install line: $debian"
    in_root <<<"yes | { $debian; }" >"$work/install" 2>&1 || { cat "$work/install"; fail "the guide's install line failed"; }
    step "./check setup, after it"
    in_root <<<'./check setup; echo "status $?"' 2>&1 | tee "$work/after"
    grep -qx 'status 0' "$work/after" && grep -qx ready "$work/after" || fail "check setup does not say ready"
    step "every route of the learner's guide"
    in_root <<<"bash /opt/suite/solve/routes --cell $case /opt/suite/answers.sh /opt/suite/learner.md ." 2>&1 |
        tee "$work/routes"
    ((PIPESTATUS[0] == 0)) || fail "a route of the learner's guide failed on $suite"
    routes=$(bash "$root/solve/routes" --list "$root/docs/instructor.md" | awk -F'\t' '$1 ~ /-gdb-/ && $2 !~ /only/ { print $1 }' | tr '\n' ' ')
    cp "$root/docs/instructor.md" "$work/root/opt/suite/"
    step "the gdb routes of the instructor's guide: $routes"
    in_root <<<"bash /opt/suite/solve/routes --cell $case /opt/suite/answers.sh /opt/suite/instructor.md . $routes" 2>&1 |
        tee "$work/routes"
    ((PIPESTATUS[0] == 0)) || fail "a gdb route of the instructor's guide failed on $suite"
    step "./check with each SHA-256 tool, and with none"
    in_root <<<"apt-get install -y -qq perl openssl >/dev/null && ANSWERS=/opt/suite/answers.sh bash /opt/suite/check-table.sh ./check && echo checked" \
        >"$work/check" 2>&1
    cat "$work/check"
    grep -qx checked "$work/check" || fail "the checker's table failed on $suite"
    ;;
qemu)
    step "the guide's qemu install line: $qemu"
    in_root <<<"yes | { $qemu; }" >"$work/install" 2>&1 || { cat "$work/install"; fail "the guide's qemu line failed"; }
    in_root <<<'[ ! -e /lib/ld-linux.so.2 ] && ! bin/tavrel 2>/dev/null && echo "no 32-bit loader"' >"$work/loader" 2>&1
    grep -qx 'no 32-bit loader' "$work/loader" || fail "the root has a 32-bit loader; the qemu route proves nothing"
    for guide_file in learner instructor; do
        routes=$(bash "$root/solve/routes" --list "$root/docs/$guide_file.md" |
            awk -F'\t' '$2 ~ /(^|; )only ([a-z0-9-]+ )*qemu( |$)/ { print $1 }' | tr '\n' ' ')
        [[ $guide_file == instructor ]] && cp "$root/docs/instructor.md" "$work/root/opt/suite/"
        [[ -n $routes ]] || fail "no qemu routes in $guide_file.md"
        step "the qemu routes of $guide_file.md: $routes"
        in_root <<<"bash /opt/suite/solve/routes --cell qemu /opt/suite/answers.sh /opt/suite/$guide_file.md . $routes" 2>&1 |
            tee "$work/routes"
        ((PIPESTATUS[0] == 0)) || fail "a qemu route of $guide_file.md failed"
    done
    ;;
esac
echo "$case: done in $((SECONDS - start)) s"
