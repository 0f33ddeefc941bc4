#!/bin/bash
# The handout on a learner's own machine: a bare Debian root as a minimal or
# container image has it, with apt and nothing else: no 32-bit C library, no
# gdb or binutils, no sudo, and no package lists until apt-get update. In
# it, the learner follows what ./check setup prints (as root, or as an
# ordinary user who may not use sudo) or the guide's own install line, to
# ready, and then every route of the guide does what the guide says.
#   learner-machine.sh CACHE_DIR HANDOUT CASE
# The roots are made once with mmdebstrap and kept in CACHE_DIR. The
# packages that the guide installs stand in a local repository in the root,
# in place of Debian's mirror, so that each run unpacks a fresh copy and
# runs it without a network, apt-get update included.
cases='debian12 debian13 debian12-user debian13-user qemu'
. "$(dirname "$0")/common.sh"
cache=$1 handout=$2 case=$3
case $case in
debian12* | qemu) suite=bookworm ;;
debian13*)        suite=trixie ;;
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
debian=$(setup_block debian) optional=$(setup_block debian-optional) qemu=$(setup_block qemu)
[[ -n $debian && -n $optional && -n $qemu ]] || fail "the guide has no setup blocks for debian, debian-optional and qemu"
# A line as root runs it: sudo left out.
as_root() { sed 's/\bsudo //g' <<<"$1"; }
# The packages that LINE installs; it must bring the package lists up to
# date first, as a fresh system needs.
packages_of() { # LINE
    local line
    line=$(as_root "$1")
    [[ $line =~ ^(apt-get\ update\ \&\&\ )?apt-get\ install\ ([a-z0-9 .+:-]+)$ ]] || fail "not an install line: $1"
    echo "${BASH_REMATCH[2]}"
}
[[ $(as_root "$debian") == 'apt-get update && '* && $(as_root "$qemu") == 'apt-get update && '* ]] ||
    fail "the guide's install lines do not bring the package lists up to date first"

# Each install that a run makes, its packages downloaded as apt-get would
# for that install alone, then moved into the root's local repository.
hook=
for install in "$debian" "$optional" "$qemu" 'apt-get install perl openssl'; do
    hook+="chroot \"\$1\" apt-get install --download-only -y -qq -o APT::Install-Recommends=true $(packages_of "$install"); "
done
hook+='mkdir -p "$1/opt/repo" && mv "$1"/var/cache/apt/archives/*.deb "$1/opt/repo/" && cd "$1/opt/repo" &&
for deb in *.deb; do
    dpkg-deb -f "$deb"
    printf "Filename: ./%s\nSize: %s\nSHA256: %s\n\n" "$deb" "$(stat -c %s "$deb")" "$(sha256sum "$deb" | cut -d " " -f 1)"
done >Packages &&
printf "Origin: learner-machine\nSuite: local\nSHA256:\n %s %s Packages\n" "$(sha256sum Packages | cut -d " " -f 1)" "$(stat -c %s Packages)" >Release &&
rm -f "$1/etc/apt/sources.list" "$1"/etc/apt/sources.list.d/* &&
echo "deb [trusted=yes] file:/opt/repo ./" >"$1/etc/apt/sources.list.d/local.list"'
mkdir -p "$cache"
tarball=$cache/$suite-$(printf '%s' "$hook" | sha256sum | cut -c 1-12).tar
(
    flock 9
    if [[ ! -f $tarball ]]; then
        start=$SECONDS
        # mmdebstrap's own clean-up then removes the package lists and
        # apt's cache, as on a fresh minimal system.
        mmdebstrap --quiet --variant=apt --customize-hook="$hook" \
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
[[ -z $(find "$work/root/var/lib/apt/lists" -mindepth 1 -maxdepth 1 ! -name lock ! -name partial ! -name auxfiles 2>/dev/null) ]] ||
    fail "the root has package lists"
[[ ! -e $work/root/usr/bin/sudo ]] || fail "the root has sudo"
mkdir -p "$work/root/opt/suite/solve"
cp "$root/solve/routes" "$root/solve/run-block" "$root/solve/static" "$root/lib/programs.tsv" "$root/lib/handout.tsv" \
    "$work/root/opt/suite/solve/"
cp "$guide" "$root/answers.sh" "$here/check-table.sh" "$work/root/opt/suite/"
echo "unpacked a fresh $suite root in $((SECONDS - start)) s"

# Runs the script on stdin in the root without a network, as root or, with
# USER, as that user.
in_root() { # [USER]
    cat >"$work/root/opt/suite/step.sh"
    unshare --mount --pid --net --fork bash -c '
        ip link set lo up || exit 1
        mount --rbind /dev "$1/dev" && mount -t proc proc "$1/proc" || exit 1
        home=/root; [[ -n $2 ]] && home=/home/$2
        exec chroot ${2:+--userspec=1000:1000} "$1" /usr/bin/env -i HOME=$home TERM=dumb LANG=C.UTF-8 \
            PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
            DEBIAN_FRONTEND=noninteractive /bin/bash -c "cd $home/handout 2>/dev/null || cd /; bash /opt/suite/step.sh"
    ' - "$work/root" "${1-}"
}
step() { echo "--- $*"; }

user=
if [[ $case == *-user ]]; then
    # An ordinary account, as an installer makes one, in no group that sudo
    # would let in; the minimal root has no useradd.
    user=learner
    echo 'learner:x:1000:1000:A learner:/home/learner:/bin/bash' >>"$work/root/etc/passwd"
    echo 'learner:x:1000:' >>"$work/root/etc/group"
    echo 'learner:!:20000:0:99999:7:::' >>"$work/root/etc/shadow"
    mkdir -p "$work/root/home/learner"
    cp -r "$handout" "$work/root/home/learner/handout"
    chown -R 1000:1000 "$work/root/home/learner"
else
    cp -r "$handout" "$work/root/root/handout"
fi
# What the learner runs, as the learner.
as_learner() { in_root $user; }

step "./check setup, before anything is installed${user:+, as $user}"
as_learner <<<'./check setup; echo "status $?"' >"$work/before" 2>&1
cat "$work/before"
grep -qx 'status 1' "$work/before" || fail "check setup did not say 'not ready' (status 1)"
# The line that ./check setup says to run, and who runs it.
printed=$(grep -A1 -E '^install (it|them) ' "$work/before" | tail -1 | sed 's/^  //')
[[ -n $printed ]] || fail "check setup printed no install line"

case $case in
debian12 | debian13 | debian12-user | debian13-user)
    if [[ -n $user ]]; then
        grep -q "^install them as root (this account may not use sudo; su asks for root's password):$" "$work/before" &&
            [[ $printed == "su -c 'apt-get update && apt-get install libc6-i386 gdb binutils'" ]] ||
            fail "check setup did not tell a user without sudo to install as root with su: '$printed'"
        # The learner types root's password; here root runs what su would.
        install=${printed#su -c \'} install=${install%\'}
        step "what ./check setup printed, as root: $install"
    else
        [[ $printed == 'apt-get update && apt-get install libc6-i386 gdb binutils' ]] ||
            fail "check setup printed: '$printed'"
        # As root, the guide's own line, without its sudo.
        install=$(as_root "$debian")
        step "the guide's install line, as root: $install"
    fi
    # apt-get asks before it installs; the learner says yes.
    in_root <<<"yes | { $install; }" >"$work/install" 2>&1 || { cat "$work/install"; fail "the install line failed"; }
    grep -E '^(Need to get|After this operation)' "$work/install"
    step "./check setup, after it"
    as_learner <<<'./check setup; echo "status $?"' 2>&1 | tee "$work/after"
    grep -qx 'status 0' "$work/after" && grep -qx ready "$work/after" || fail "check setup does not say ready"
    step "the guide's optional tools, as root: $(as_root "$optional")"
    in_root <<<"yes | { $(as_root "$optional"); }" >"$work/install" 2>&1 || { cat "$work/install"; fail "the optional line failed"; }
    grep -E '^(Need to get|After this operation)' "$work/install"
    step "every route of the learner's guide"
    as_learner <<<"bash /opt/suite/solve/routes --cell ${case%-user} /opt/suite/answers.sh /opt/suite/learner.md ." 2>&1 |
        tee "$work/routes"
    ((PIPESTATUS[0] == 0)) || fail "a route of the learner's guide failed on $suite"
    routes=$(bash "$root/solve/routes" --list "$root/docs/instructor.md" | awk -F'\t' '$1 ~ /-gdb-/ && $2 !~ /only/ { print $1 }' | tr '\n' ' ')
    cp "$root/docs/instructor.md" "$work/root/opt/suite/"
    step "the gdb routes of the instructor's guide: $routes"
    as_learner <<<"bash /opt/suite/solve/routes --cell ${case%-user} /opt/suite/answers.sh /opt/suite/instructor.md . $routes" 2>&1 |
        tee "$work/routes"
    ((PIPESTATUS[0] == 0)) || fail "a gdb route of the instructor's guide failed on $suite"
    step "./check with each SHA-256 tool, and with none"
    in_root <<<'apt-get install -y -qq perl openssl >/dev/null' >"$work/install" 2>&1 || { cat "$work/install"; fail "perl and openssl"; }
    as_learner <<<"ANSWERS=/opt/suite/answers.sh bash /opt/suite/check-table.sh ./check && echo checked" >"$work/check" 2>&1
    cat "$work/check"
    grep -qx checked "$work/check" || fail "the checker's table failed on $suite"
    ;;
qemu)
    step "the guide's qemu install line, as root: $(as_root "$qemu")"
    in_root <<<"yes | { $(as_root "$qemu"); }" >"$work/install" 2>&1 || { cat "$work/install"; fail "the guide's qemu line failed"; }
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
