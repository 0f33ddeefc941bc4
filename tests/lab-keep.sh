#!/bin/bash
# lab-keep, which packs the learner's home folder at each prompt of the
# lab, on this machine: what it packs, GNU tar unpacks as what the folder
# held, and as GNU tar's own archive of it unpacks.
#   lab-keep.sh LAB_KEEP CASE
#     same    a home with folders, modes, times, empty and block-sized
#             files, links (relative, absolute, dangling, to a folder),
#             names of spaces, UTF-8, exactly 100 bytes and longer (split
#             at a slash), and the handout's own files, which it leaves out
#     odd     what a home rarely holds (a table): hard links, a pipe, a
#             device, a socket, a name of 200 bytes, a path past 255, a
#             link past 100: GNU tar lists and unpacks the archive as its
#             own of the home, and the page's reader reads its names
#     unfit   what the archive would not hold exactly (a table): status
#             3, the member and why said, and the handout's files listed
#             for GNU tar to leave out but one the learner changed
#     modes   every mode bit in a table (setuid, setgid, sticky, each
#             permission), on files and folders, as the home had them
#     handout with the handout's archive: its files as they came are left
#             out (also one touched, its bytes the same, over 16 KB), a
#             changed one (a patched program, same size, at its start or
#             past 16 KB; an edited guide) is packed
#     since   against the page's word of the last keeping it has: none,
#             every file whole and the keeping's start signalled; then a
#             table of what a learner does (edits, chmods, makes, deletes,
#             leaves alone): each file whole or a header alone (U, size
#             0), the gone ones unnamed; a keeping the page missed changes
#             nothing; a file changed at the keeping's start itself, to
#             the nanosecond, goes whole; its word of none sends all; a
#             keeping that fails or is unfit signals nothing
#     errors  no home, no list, an archive that cannot be written, a
#             handout's archive that is not one
cases='same odd unfit modes handout since errors'
source "$(dirname "$0")/common.sh"
(($# == 2)) || fail "usage: lab-keep.sh LAB_KEEP CASE"
keep=$1 case=$2
[[ -x $keep ]] || fail "no lab-keep at $keep"
home=$work/home
mkdir "$home"
printf '%s\n' ./bin/tavrel ./check ./SHA256SUMS >"$work/leave-out"

# Every member under DIR: path, type, mode, size, names, time, link and bytes.
listing() { # DIR
    (cd "$1" && find . -printf '%p %y %m %s %n %T@ %l\n' | sort && find . -type f -exec md5sum {} + | sort -k2)
}
# ARCHIVE's members as GNU tar lists them (type, mode, owner, size, time,
# name, link), in order.
listed() { # ARCHIVE
    tar --warning=no-unknown-keyword -tvf "$1" 2>&1
}
# ARCHIVE's members as the page reads them: GNU tar's letter for the type,
# and the name.
read_by_page() { # ARCHIVE
    node --input-type=module -e '
import { readFileSync } from "node:fs";
import { untar } from "'"$root"'/lab/page/ustar.mjs";
const read = untar(new Uint8Array(readFileSync(process.argv[1])));
if (!read.members) { console.log(JSON.stringify(read)); process.exit(1); }
const letters = { 0: "-", 1: "h", 2: "l", 3: "c", 4: "b", 5: "d", 6: "p" };
for (const m of read.members) console.log(`${letters[m.type] ?? m.type} ${m.name}`);' "$1"
}
unpacked() { # ARCHIVE DIR
    mkdir "$2" && tar -C "$2" -xf "$1" || fail "GNU tar did not unpack $1"
}

case $case in
same)
    mkdir -p "$home/bin" "$home/notes/deep" "$home/private"
    echo mine >"$home/bin/own.txt"
    echo program >"$home/bin/tavrel"
    echo checker >"$home/check"
    echo sums >"$home/SHA256SUMS"
    printf 'ls\ngdb bin/tavrel\n' >"$home/.bash_history"
    : >"$home/empty"
    head -c 512 /dev/urandom >"$home/notes/block"
    head -c 1000 /dev/urandom >"$home/notes/deep/odd"
    echo é >"$home/notes/café crème.txt"
    long=$(printf 'n%.0s' {1..100})
    echo exactly >"$home/notes/${long:0:92}" # ./notes/ and 92: 100 bytes
    mkdir -p "$home/notes/${long:0:60}/${long:0:60}"
    echo split >"$home/notes/${long:0:60}/${long:0:60}/${long:0:40}"
    chmod 0600 "$home/.bash_history"
    chmod 0755 "$home/bin/own.txt"
    chmod 0444 "$home/empty"
    chmod 0700 "$home/private"
    ln -s ../empty "$home/notes/relative"
    ln -s /etc/hostname "$home/notes/absolute"
    ln -s nowhere "$home/dangling"
    ln -s notes "$home/folder-link"
    find "$home" -exec touch -h -d @1798290000 {} +
    "$keep" "$home" "$work/leave-out" "$work/kept.tar" || fail "lab-keep: status $?"
    unpacked "$work/kept.tar" "$work/ours"
    tar -C "$home" -X "$work/leave-out" -cf "$work/gnu.tar" . || fail "GNU tar did not pack the home"
    unpacked "$work/gnu.tar" "$work/gnu"
    ours=$(listing "$work/ours")
    [[ $ours == "$(listing "$work/gnu")" ]] ||
        fail "lab-keep's archive unpacks otherwise than GNU tar's: $(diff <(echo "$ours") <(listing "$work/gnu"))"
    rm "$home/bin/tavrel" "$home/check" "$home/SHA256SUMS"
    touch -d @1798290000 "$home" "$home/bin"
    [[ $ours == "$(listing "$home")" ]] || fail "lab-keep's archive is not the home: $(diff <(echo "$ours") <(listing "$home"))"
    [[ $(tar -tf "$work/kept.tar" | head -3) == $'./\n'* ]] || fail "the archive does not begin with ./: $(tar -tf "$work/kept.tar" | head -3)"
    grep -q "^./notes/${long:0:60}/${long:0:60}/${long:0:40} f 644 6 1 1798290000" <<<"$ours" &&
        grep -q '^./notes/café crème.txt f 644 3 1 ' <<<"$ours" && grep -q '^./dangling l 777 7 1 1798290000.0000000000 nowhere$' <<<"$ours" ||
        fail "the members unpacked: $ours"
    ;;
odd)
    long=$(printf 'n%.0s' {1..200})
    # NAME<TAB>WHAT IS MADE IN THE HOME, beside a plain file and the
    # handout's check as it came
    while IFS=$'\t' read -r name make; do
        rm -rf "${home:?}" "$work/ours" "$work/gnu" && mkdir "$home" && echo plain >"$home/plain" && echo checker >"$home/check"
        if [[ $name == "a device" && $EUID != 0 ]]; then
            echo "$name: not tried (only root makes one)"
            continue
        fi
        eval "$make" || fail "$name: could not be made"
        "$keep" "$home" "$work/leave-out" "$work/kept.tar" 2>"$work/err" || fail "$name: lab-keep: status $?: $(cat "$work/err")"
        tar -C "$home" -X "$work/leave-out" -cf "$work/gnu.tar" . 2>/dev/null || fail "$name: GNU tar did not pack the home"
        [[ $(listed "$work/kept.tar") == "$(listed "$work/gnu.tar")" ]] ||
            fail "$name: GNU tar lists lab-keep's archive otherwise than its own: $(diff <(listed "$work/kept.tar") <(listed "$work/gnu.tar"))"
        unpacked "$work/kept.tar" "$work/ours"
        unpacked "$work/gnu.tar" "$work/gnu"
        [[ $(listing "$work/ours") == "$(listing "$work/gnu")" ]] ||
            fail "$name: lab-keep's archive unpacks otherwise than GNU tar's: $(diff <(listing "$work/ours") <(listing "$work/gnu"))"
        page=$(read_by_page "$work/kept.tar") || fail "$name: the page's reader did not read the archive: $page"
        [[ $page == "$(listed "$work/kept.tar" | awk '{ print substr($1, 1, 1), $6 }')" ]] ||
            fail "$name: the page reads the members as: $page; GNU tar as: $(listed "$work/kept.tar")"
    done <<EOF
a hard link	ln "\$home/plain" "\$home/again"
three names in two folders	mkdir "\$home/sub" && ln "\$home/plain" "\$home/sub/second" && ln "\$home/plain" "\$home/third"
a hard link to a handout's file left out	ln "\$home/check" "\$home/mine"
a handout's file left out, listed before its other names	for i in {1..20}; do ln "\$home/check" "\$home/mine-\$i"; done && for n in \$(ls -U "\$home"); do [[ \$n == check ]] && break; [[ \$n != mine-* ]] || rm "\$home/\$n"; done && ls "\$home"/mine-* >/dev/null
a pipe	mkfifo -m 0600 "\$home/pipe"
a device	mknod "\$home/null" c 1 3
a socket, left out	python3 -c 'import socket, sys; socket.socket(socket.AF_UNIX).bind(sys.argv[1])' "\$home/socket"
a name of 200 bytes	echo long >"\$home/$long"
a folder of a long name	mkdir "\$home/${long:0:150}" && echo in >"\$home/${long:0:150}/inside"
a path past 255 bytes	mkdir -p "\$home/${long:0:150}" && echo deep >"\$home/${long:0:150}/${long:0:110}"
a link past 100 bytes	ln -s "${long:0:101}" "\$home/far"
a hard link of a long name	ln "\$home/plain" "\$home/$long"
EOF
    # Against the page's word of a keeping since which nothing changed, a
    # file of two names is a header alone (U) under one name and a link
    # under the other.
    rm -rf "${home:?}" && mkdir "$home" && echo plain >"$home/plain" && ln "$home/plain" "$home/$long"
    sleep 0.05 # the packing's clock is the kernel's coarse one, a few ms behind
    "$keep" "$home" "$work/leave-out" "$work/first.tar" "" "$work/none" "$work/since" || fail "the first keeping: status $?"
    "$keep" "$home" "$work/leave-out" "$work/next.tar" "" "$work/since" "$work/told" || fail "the next keeping: status $?"
    got=$(tar --warning=no-unknown-keyword -tvf "$work/next.tar" 2>/dev/null | awk '$1 !~ /^d/ { print substr($1, 1, 1) $3 }' | sort | tr '\n' ' ')
    [[ $got == "?0 h0 " ]] || fail "a file of two names, unchanged: $got"
    ;;
unfit)
    # The handout, its check edited in the home.
    mkdir -p "$work/handout/bin"
    echo program >"$work/handout/bin/tavrel"
    echo checker >"$work/handout/check"
    echo sums >"$work/handout/SHA256SUMS"
    (cd "$work/handout" && tar --format=ustar --mtime=@1798290000 -cf "$work/handout.tar" bin/tavrel check SHA256SUMS) ||
        fail "tar did not pack the handout"
    # NAME<TAB>WHAT IS MADE IN THE HOME<TAB>WHAT lab-keep SAYS
    while IFS=$'\t' read -r name make says; do
        rm -rf "${home:?}" && mkdir "$home" && tar -C "$home" -xf "$work/handout.tar" && echo edited >>"$home/check" &&
            echo plain >"$home/plain"
        if [[ $name == "another owner" && $EUID != 0 ]]; then
            echo "$name: not tried (only root gives a file away)"
            continue
        fi
        eval "$make" || fail "$name: could not be made"
        "$keep" "$home" "$work/leave-out" "$work/kept.tar" "$work/handout.tar" >"$work/out" 2>"$work/err"
        status=$?
        ((status == 3)) || fail "$name: status $status, not 3"
        [[ $(cat "$work/err") == "lab-keep: $says" ]] || fail "$name: lab-keep said: $(cat "$work/err")"
        [[ $(sort "$work/out" | tr '\n' ' ') == "./SHA256SUMS ./bin/tavrel " ]] ||
            fail "$name: listed for GNU tar to leave out: $(cat "$work/out")"
        # As the shell's fallback packs it: the changed check comes along
        # (./plain left out here, not to write 8 GiB).
        tar -C "$home" -X "$work/out" --exclude=./plain -cf "$work/gnu.tar" . || fail "$name: GNU tar did not pack the home"
        [[ $(tar -tf "$work/gnu.tar" | grep -c -e '^./check$' -e '^./bin/tavrel$' -e '^./SHA256SUMS$') == 1 &&
            $(tar -xOf "$work/gnu.tar" ./check) == $'checker\nedited' ]] || fail "$name: GNU tar packed: $(tar -tf "$work/gnu.tar")"
    done <<'EOF'
a time before 1970	touch -d 1969-07-20 "$home/plain"	./plain: a time before 1970 or past 2242, which a ustar header does not hold
a time past 2242	touch -d 2250-01-01 "$home/plain"	./plain: a time before 1970 or past 2242, which a ustar header does not hold
a file of 8 GiB	truncate -s 8G "$home/plain"	./plain: a file of 8 GiB or more, past a ustar header's size
another owner	chown 1000:1000 "$home/plain"	./plain: owned by 1000:1000, not by the packer, 0:0
EOF
    ;;
modes)
    # NAME<TAB>TYPE<TAB>MODE, as find's %m shows it
    while IFS=$'\t' read -r name type mode; do
        if [[ $type == f ]]; then echo x >"$home/$name"; else mkdir "$home/$name"; fi
        chmod "$mode" "$home/$name"
    done <<'TABLE'
setuid-program	f	4755
setgid-program	f	2755
setuid-and-setgid	f	6711
sticky-file	f	1644
read-only	f	400
no-bits	f	0
every-bit	f	7777
setgid-sticky-folder	d	3775
shared-folder	d	1777
private-folder	d	700
TABLE
    "$keep" "$home" "$work/leave-out" "$work/kept.tar" || fail "lab-keep: status $?"
    mkdir "$work/back"
    tar -C "$work/back" --same-permissions -xf "$work/kept.tar" || fail "GNU tar did not unpack the archive"
    got=$(cd "$work/back" && find . -mindepth 1 -printf '%P %y %m\n' | sort)
    [[ $got == "every-bit f 7777
no-bits f 0
private-folder d 700
read-only f 400
setgid-program f 2755
setgid-sticky-folder d 3775
setuid-and-setgid f 6711
setuid-program f 4755
shared-folder d 1777
sticky-file f 1644" ]] || fail "the modes that came back: $got"
    ;;
handout)
    # The handout as the page writes it (ustar, relative names, one time),
    # unpacked into the home as the start unpacks it.
    mkdir -p "$work/handout/bin"
    # over the 16 KB that a comparison reads at a time
    head -c 40000 /dev/urandom >"$work/handout/bin/tavrel"
    echo checker >"$work/handout/check"
    echo sums >"$work/handout/SHA256SUMS"
    (cd "$work/handout" && tar --format=ustar --mtime=@1798290000 -cf "$work/handout.tar" bin/tavrel check SHA256SUMS) ||
        fail "tar did not pack the handout"
    # NAME<TAB>WHAT THE LEARNER DID<TAB>PACKED OR LEFT OUT
    while IFS=$'	' read -r name did want; do
        rm -rf "${home:?}" && mkdir "$home" && tar -C "$home" -xf "$work/handout.tar" && echo mine >"$home/notes"
        eval "$did" || fail "$name: could not be done"
        "$keep" "$home" "$work/leave-out" "$work/kept.tar" "$work/handout.tar" || fail "$name: lab-keep: status $?"
        members=$(tar -tf "$work/kept.tar" | grep -v '/$' | sort | tr '\n' ' ')
        [[ $members == "$want" ]] || fail "$name: packed $members, not $want"
    done <<'TABLE'
as it came	true	./notes 
touched, the same bytes	touch "$home/bin/tavrel" "$home/check"	./notes 
patched within the start's second	printf '\220' | dd of="$home/bin/tavrel" bs=1 seek=100 conv=notrunc status=none && touch -d @1798290000.25 "$home/bin/tavrel"	./bin/tavrel ./notes 
patched, the same size	printf '\220' | dd of="$home/bin/tavrel" bs=1 seek=100 conv=notrunc status=none	./bin/tavrel ./notes 
patched past its first 16 KB	printf '\220' | dd of="$home/bin/tavrel" bs=1 seek=30000 conv=notrunc status=none	./bin/tavrel ./notes 
edited, longer	echo more >>"$home/check"	./check ./notes 
replaced by a link	rm "$home/check" && ln -s notes "$home/check"	./check ./notes 
deleted	rm "$home/SHA256SUMS"	./notes 
TABLE
    # Packed, a changed file holds the learner's bytes.
    rm -rf "${home:?}" && mkdir "$home" && tar -C "$home" -xf "$work/handout.tar" && echo edited >>"$home/check"
    "$keep" "$home" "$work/leave-out" "$work/kept.tar" "$work/handout.tar" || fail "lab-keep: status $?"
    [[ $(tar -xOf "$work/kept.tar" ./check) == $'checker\nedited' ]] || fail "the edited check packed as: $(tar -xOf "$work/kept.tar" ./check)"
    ;;
since)
    # Each member of ARCHIVE as NAME:TYPE:SIZE, files only, sorted.
    members() { tar --warning=no-unknown-keyword -tvf "$1" 2>/dev/null | awk '$1 !~ /^d/ { print $6 ":" substr($1, 1, 1) ":" $3 }' | sort | tr '\n' ' '; }
    # A keeping into ARCHIVE against the page's word SINCE; its signal in $work/told.
    keeping() { "$keep" "$home" "$work/leave-out" "$1" "" "$work/since" "$work/told"; }
    mkdir -p "$home/notes"
    echo one >"$home/one"; echo two >"$home/two"; echo three >"$home/notes/three"; echo big >"$home/big"
    sleep 0.05 # the packing's clock is the kernel's coarse one, a few ms behind
    keeping "$work/first.tar" 2>"$work/err" || fail "the first keeping: status $?: $(cat "$work/err")"
    [[ $(tar -tvf "$work/first.tar" | grep -c '^-') == 4 ]] || fail "the first keeping, without the page's word: $(tar -tvf "$work/first.tar")"
    grep -qE '^[0-9]{10}\.[0-9]{9}$' "$work/told" || fail "the signal says: $(cat "$work/told")"
    cp "$work/told" "$work/since" # the page has the first keeping
    sleep 0.05
    # NAME<TAB>WHAT THE LEARNER DID; then what the next keeping holds
    while IFS=$'\t' read -r name did; do
        eval "$did" || fail "$name: could not be done"
    done <<'TABLE'
edited	echo more >>"$home/one"
its mode changed	chmod 600 "$home/two"
made	echo new >"$home/notes/new"
deleted	rm "$home/notes/three"
TABLE
    sleep 0.05
    keeping "$work/next.tar" || fail "the next keeping: status $?"
    got=$(members "$work/next.tar")
    # GNU tar lists a U member's type as ?; its size is 0, its bytes none.
    [[ $got == "./big:?:0 ./notes/new:-:4 ./one:-:9 ./two:-:4 " ]] || fail "the next keeping holds: $got"
    python3 -c 'import sys, tarfile
types = {m.name: m.type for m in tarfile.open(sys.argv[1])}
sys.exit(0 if types["./big"] == b"U" and types["./one"] == b"0" else 1)' "$work/next.tar" || fail "./big is not typed U, or ./one is"
    # The page has not taken the next keeping (it missed it, or has not
    # read it yet): what changed since the first still goes whole.
    keeping "$work/missed.tar" || fail "the keeping after a missed one: status $?"
    [[ $(members "$work/missed.tar") == "$got" ]] || fail "after a keeping the page missed: $(members "$work/missed.tar")"
    # Once it has: every file a header alone.
    cp "$work/told" "$work/since"
    keeping "$work/again.tar" || fail "the keeping again: status $?"
    [[ $(members "$work/again.tar") == "./big:?:0 ./notes/new:?:0 ./one:?:0 ./two:?:0 " ]] || fail "the keeping again holds: $(members "$work/again.tar")"
    # The keeping's start is the boundary, to the nanosecond: a file
    # changed at SINCE itself changed after the keeping began (the page
    # may lack it), one a nanosecond before it did not.
    # NAME<TAB>./one's times<TAB>SINCE: which time (stat's %Y or %Z), and nanoseconds after it<TAB>./one's type
    while IFS=$'\t' read -r name times which after want; do
        eval "$times" || fail "$name: could not be done"
        at=$(stat -c "%.9$which" "$home/one")
        nanoseconds=$((10#${at#*.} + after))
        printf '%d.%09d\n' $((${at%.*} + nanoseconds / 1000000000)) $((nanoseconds % 1000000000)) >"$work/since"
        keeping "$work/edge.tar" || fail "$name: status $?"
        [[ $(members "$work/edge.tar") == "./big:?:0 ./notes/new:?:0 ./one:$want ./two:?:0 " ]] ||
            fail "$name: against $(cat "$work/since"): $(members "$work/edge.tar")"
    done <<'TABLE'
changed at the start	touch -d @1798290000 "$home/one"	Z	0	-:9
changed a nanosecond before it	true	Z	1	?:0
modified at the start	touch -d @1898290000.5 "$home/one"	Y	0	-:9
modified a nanosecond before it	true	Y	1	?:0
TABLE
    # The page's word that it has nothing: every file whole.
    : >"$work/since"
    keeping "$work/asked.tar" || fail "the keeping asked for whole: status $?"
    [[ $(members "$work/asked.tar") == "./big:-:4 ./notes/new:-:4 ./one:-:9 ./two:-:4 " ]] || fail "the whole home asked for: $(members "$work/asked.tar")"
    # A keeping that fails or is unfit signals nothing.
    cp "$work/told" "$work/since"
    before=$(cat "$work/told")
    rm "$work/told"
    touch -d 1969-07-20 "$home/old" # unfit: GNU tar packs it
    keeping "$work/unfit.tar" >/dev/null 2>&1
    status=$?
    ((status == 3)) || fail "a time before 1970: status $status, not 3"
    rm "$home/old"
    "$keep" "$home" "$work/leave-out" "$work/no/kept.tar" "" "$work/since" "$work/told" 2>/dev/null && fail "a keeping into no folder succeeded"
    [[ ! -e $work/told ]] || fail "a failed keeping signalled $(cat "$work/told") (the last good one: $before)"
    ;;
errors)
    "$keep" "$work/none" "$work/leave-out" "$work/kept.tar" 2>"$work/err"
    [[ $? == 1 && $(cat "$work/err") == "lab-keep: $work/none: No such file or directory" ]] || fail "no home: $(cat "$work/err")"
    "$keep" "$home" "$work/no-list" "$work/kept.tar" 2>"$work/err"
    [[ $? == 1 && $(cat "$work/err") == "lab-keep: $work/no-list: No such file or directory" ]] || fail "no list: $(cat "$work/err")"
    "$keep" "$home" "$work/leave-out" "$work/no/kept.tar" 2>"$work/err"
    [[ $? == 1 && $(cat "$work/err") == "lab-keep: $work/no/kept.tar: No such file or directory" ]] || fail "no folder for the archive: $(cat "$work/err")"
    "$keep" "$home" 2>"$work/err"
    [[ $? == 2 && $(cat "$work/err") == "usage: lab-keep HOME LEAVE_OUT ARCHIVE [HANDOUT [SINCE SIGNAL]]" ]] || fail "bad use: $(cat "$work/err")"
    echo "not a tar" >"$work/not.tar"
    "$keep" "$home" "$work/leave-out" "$work/kept.tar" "$work/not.tar" 2>"$work/err"
    [[ $? == 1 && $(cat "$work/err") == "lab-keep: $work/not.tar: not the handout's archive" ]] || fail "a handout that is none: $(cat "$work/err")"
    ;;
*) fail "no case $case" ;;
esac
