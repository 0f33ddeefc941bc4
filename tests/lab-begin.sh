#!/bin/bash
# lab-begin, the lab's start, on this machine: it unpacks the handout that
# the page writes (a ustar archive of regular files) and starts the
# warm-up. Each run has a terminal of its own (script), and a clock that is
# not a number, which lab-begin leaves alone: this machine's clock is never
# set.
#   lab-begin.sh LAB_BEGIN CASE
#     unpack   the files, with their bytes, modes and times, over what HOME
#              held (a link in a file's place is replaced, not followed),
#              and the terminal's size; an archive of no files
#     refused  an archive that is not one the page writes: nothing is
#              written, and it says why
#     full     a home with no room for the handout (a tmpfs of 64 KB, as
#              root): status 1, the file named with the reason
#     warm     the warm-up runs on its own, in a session of its own, at the
#              lowest priority, with no terminal
cases='unpack refused full warm'
source "$(dirname "$0")/common.sh"
(($# == 2)) || fail "usage: lab-begin.sh LAB_BEGIN CASE"
begin=$1 case=$2
[[ -x $begin ]] || fail "no lab-begin at $begin"
mkdir "$work/home"

# An archive as the page writes it: ustar, root's, regular files only.
# Each NAME=MODE:TEXT, or an entry of another TYPE (tarfile's) with NAME@TYPE.
archive() { # OUT ENTRY...
    python3 - "$@" <<'EOF'
import io, sys, tarfile
with tarfile.open(sys.argv[1], "w", format=tarfile.USTAR_FORMAT) as tar:
    for entry in sys.argv[2:]:
        if "@" in entry:
            name, kind = entry.split("@")
            info = tarfile.TarInfo(name)
            info.type = {"symlink": tarfile.SYMTYPE, "dir": tarfile.DIRTYPE}[kind]
            info.linkname = "/etc/passwd" if kind == "symlink" else ""
            tar.addfile(info)
            continue
        name, rest = entry.split("=", 1)
        mode, text = rest.split(":", 1)
        info = tarfile.TarInfo(name)
        info.mode, info.size, info.mtime = int(mode, 8), len(text), 1798290000
        tar.addfile(info, io.BytesIO(text.encode()))
EOF
}
# lab-begin on a terminal of its own, then that terminal's size.
run() { # ARCHIVE [WARM]
    script -qec "$(printf '%q ' "$begin" 100 30 x "$1" "$work/home" "${2:-/bin/true}")"'; echo "status $?"; stty size' \
        /dev/null </dev/null | tr -d '\r'
}

case $case in
unpack)
    archive "$work/handout.tar" 'SHA256SUMS=644:sums' 'bin/tavrel=755:a program' 'check=755:#!/bin/sh'
    mkdir "$work/home/bin"
    echo outside >"$work/outside"
    ln -s "$work/outside" "$work/home/bin/tavrel"
    out=$(run "$work/handout.tar")
    [[ $out == $'status 0\n30 100' ]] || fail "lab-begin did not end well on a terminal of 100x30: $out"
    listing=$(cd "$work/home" && find . -type f -printf '%p %m %T@ %s\n' | sort)
    [[ $listing == $'./SHA256SUMS 644 1798290000.0000000000 4\n./bin/tavrel 755 1798290000.0000000000 9\n./check 755 1798290000.0000000000 9' ]] ||
        fail "the files unpacked: $listing"
    [[ $(cat "$work/home/bin/tavrel") == "a program" && $(cat "$work/outside") == outside ]] ||
        fail "the link in bin/tavrel's place was followed: $(cat "$work/outside")"
    [[ ! -L $work/home/bin/tavrel ]] || fail "bin/tavrel is still a link"
    # The lab without a handout: an archive of its two closing blocks.
    head -c 1024 /dev/zero >"$work/none.tar"
    rm -rf "${work:?}/home" && mkdir "$work/home"
    out=$(run "$work/none.tar")
    [[ $out == $'status 0\n30 100' && -z $(ls -A "$work/home") ]] || fail "an archive of no files: $out; $(ls -A "$work/home")"
    ;;
refused)
    archive "$work/good.tar" 'SHA256SUMS=644:sums' 'bin/tavrel=755:a program'
    size=$(stat -c %s "$work/good.tar")
    # NAME<TAB>HOW THE ARCHIVE IS MADE<TAB>WHAT lab-begin SAYS
    while IFS=$'\t' read -r name make why; do
        rm -f "$work/bad.tar"
        eval "$make"
        rm -rf "${work:?}/home" && mkdir "$work/home"
        out=$(run "$work/bad.tar" 2>&1)
        [[ $out == *"is not the page's handout: $why"*"status 1"* ]] || fail "$name: not refused with '$why': $out"
        [[ -z $(ls -A "$work/home") ]] || fail "$name: files were written: $(cd "$work/home" && find .)"
    done <<EOF
a link after a file	archive "\$work/bad.tar" 'SHA256SUMS=644:sums' 'bin/tavrel@symlink'	an entry that is not a regular file
a folder	archive "\$work/bad.tar" 'bin@dir' 'bin/tavrel=755:a program'	an entry that is not a regular file
a name out of the home	archive "\$work/bad.tar" 'SHA256SUMS=644:sums' '../escape=644:out'	a name that is not a plain relative one
a name from the root	archive "\$work/bad.tar" '/tmp/escape=644:out'	a name that is not a plain relative one
a name through dot	archive "\$work/bad.tar" 'bin/./tavrel=644:out'	a name that is not a plain relative one
a name in ustar's prefix field	archive "\$work/bad.tar" "notes/$(printf 'p%.0s' {1..100})/todo.txt=644:x"	a name that is not a plain relative one
a file cut short	head -c 1540 "\$work/good.tar" >"\$work/bad.tar"	a file cut short
no closing blocks	head -c 2048 "\$work/good.tar" >"\$work/bad.tar"	it ends without its closing blocks
a header's checksum	cp "\$work/good.tar" "\$work/bad.tar"; printf x | dd of="\$work/bad.tar" bs=1 seek=5 conv=notrunc status=none	a header that is not ustar's
not an archive	head -c $size /dev/urandom >"\$work/bad.tar"	a header that is not ustar's
EOF
    out=$(run "$work/missing.tar" 2>&1)
    [[ $out == *"missing.tar: No such file or directory"*"status 1"* ]] || fail "no archive: $out"
    ;;
full)
    ((EUID == 0)) || fail "a full home needs root, for a tmpfs of its own"
    python3 -c 'import io, sys, tarfile
with tarfile.open(sys.argv[1], "w", format=tarfile.USTAR_FORMAT) as tar:
    for name, size in (("SHA256SUMS", 4), ("bin/tavrel", 200000)):
        info = tarfile.TarInfo(name)
        info.mode, info.size = 0o755, size
        tar.addfile(info, io.BytesIO(b"x" * size))' "$work/handout.tar"
    # on a terminal, as run gives it one; the paths hold no white space
    out=$(unshare --mount bash -c 'mount -t tmpfs -o size=64k tmpfs "$1" &&
        exec script -qec "$2 100 30 x $3 $1 /bin/true; echo status \$?" /dev/null' \
        - "$work/home" "$begin" "$work/handout.tar" 2>&1 </dev/null | tr -d '\r')
    [[ $out == *"lab-begin: $work/home/bin/tavrel: No space left on device"*"status 1" ]] ||
        fail "a full home: $out"
    ;;
warm)
    archive "$work/handout.tar" 'SHA256SUMS=644:sums'
    # What the warm-up finds itself in: its priority, whether it leads its
    # session, a terminal, its input. It waits for lab-begin to have ended
    # first (a minute at most).
    cat >"$work/warm" <<EOF
#!/bin/sh
for i in \$(seq 600); do [ -e "$work/ended" ] && break; sleep 0.1; done
{ [ -e "$work/ended" ] || echo "lab-begin waited for it"; awk -v pid=\$\$ '{ print \$19; if (\$6 == pid) print "leader" }' /proc/\$\$/stat; tty; readlink /proc/\$\$/fd/0; } >"$work/warm.part" 2>&1
mv "$work/warm.part" "$work/warm.out"
EOF
    chmod +x "$work/warm"
    out=$(run "$work/handout.tar" "$work/warm")
    touch "$work/ended"
    [[ $out == $'status 0\n30 100' ]] || fail "lab-begin with a warm-up: $out"
    # At the lowest priority on a loaded machine the warm-up may wait long
    # for its turn (over two minutes once, in a whole run of the suite):
    # five minutes, not a guess at the load.
    for _ in {1..3000}; do [[ -s $work/warm.out ]] && break; sleep 0.1; done
    [[ $(tr -s ' \n' ' ' <"$work/warm.out") == '19 leader not a tty /dev/null ' ]] ||
        fail "the warm-up ran so: $(cat "$work/warm.out" 2>&1)"
    ;;
*) fail "no case $case" ;;
esac
