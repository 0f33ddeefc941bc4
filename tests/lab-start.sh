#!/bin/bash
# The lab's start and its keeping of the learner's work, on this machine
# and without a browser: the guest's start (lab-start.sh) with lab-begin,
# the learner's shell (.bashrc's lab_keep at each prompt) with lab-keep,
# and in the page's place its own code (storage.mjs) merging each keeping
# into the work it holds and giving that back at the next start. It runs
# in a mount namespace of its own, whose /root, /run and /usr/local/lib
# are empty tmpfs, as root.
#   lab-start.sh LAB_TOOLS CASE   (LAB_TOOLS: where lab-begin and lab-keep are)
#     reload  a table of what a learner does in a lab, beside the handout;
#             then the page reloads: what the start says it put aside in
#             ~/changed/ (a handout's file changed, even beside a file
#             that only GNU tar packs), what the shell said (once), and
#             the home as the learner left it; then a reload again, the
#             work from keepings of headers alone
#     still   the guest's file times standing still (after a restore its
#             coarse clock may not tick for seconds): a file written then,
#             of the stamp's own time as its history is, kept at the next
#             prompt
#     saved   hard links of a file whose other name is outside the home, or
#             a handout's file that the keeping leaves out: the work as
#             "Save my work" saves it, as "Load my work" takes it, loads
#             back whole, no name left out and none a dangling link
cases='reload still saved'
if [[ ${1-} != --list && -z ${LAB_START_INSIDE-} ]]; then
    ((EUID == 0)) || { echo "the lab's start needs root, for a mount namespace"; exit 1; }
    LAB_START_INSIDE=1 exec unshare --mount --propagation private bash "$0" "$@"
fi
source "$(dirname "$0")/common.sh"
(($# == 2)) || fail "usage: lab-start.sh LAB_TOOLS CASE"
tools=$1 case=$2
[[ -x $tools/lab-begin && -x $tools/lab-keep ]] || fail "no lab-begin and lab-keep in $tools"
for place in /run /root /usr/local/lib; do
    mount -t tmpfs tmpfs "$place" || fail "no tmpfs on $place"
done
lib=/usr/local/lib/lab share=$work/share
mkdir -p "$lib" "$share/keep"
install "$tools/lab-begin" "$tools/lab-keep" "$lib/"
printf '#!/bin/sh\n' >"$lib/lab-warm" && chmod +x "$lib/lab-warm"
# The contract's names as make-root writes them, the page's share here.
python3 -c 'import json, shlex, sys
for name, value in json.load(open(sys.argv[1], encoding="utf-8")).items():
    if isinstance(value, str) and name != "about":
        print(f"LAB_{name.upper()}={shlex.quote(value)}")' "$root/lab/contract.json" >"$lib/contract.sh"
echo "LAB_SHARE=$share" >>"$lib/contract.sh"
# shellcheck source=/dev/null
. "$lib/contract.sh"
# The handout as the page writes it and lists it; its program over the
# 16 KB that lab-keep compares at a time.
mkdir -p "$work/handout/bin"
head -c 40000 /dev/urandom >"$work/handout/bin/tavrel"
echo checker >"$work/handout/check"
echo sums >"$work/handout/SHA256SUMS"
chmod 0755 "$work/handout/bin/tavrel" "$work/handout/check"
(cd "$work/handout" && tar --format=ustar --owner=0 --group=0 --mtime=@1798290000 -cf "$share/$LAB_HANDOUT" bin/tavrel check SHA256SUMS) ||
    fail "tar did not pack the handout"
printf '%s\n' ./bin/tavrel ./check ./SHA256SUMS >"$share/$LAB_HANDOUT_LIST"
kept=$share/$LAB_KEEP/$LAB_KEPT signal=$share/$LAB_KEEP/$LAB_KEPT_SIGNAL page=$work/page.tar

# The machine as its state starts it, a fresh /root and /run, and the
# start with the page's first line (a clock that is not a number: this
# machine's is never set) and the work that the page holds. What it says
# in $work/start.out.
boot() {
    find /root /run -mindepth 1 -delete
    cp -a "$root/lab/root/root/." /root/
    rm -f "$kept" "$signal"
    [[ -f $page ]] && cp "$page" "$kept"
    HOME=/root bash -c 'cd /root && . "$1"' - "$root/lab/root/etc/profile.d/lab-start.sh" <<<"80 24 x" \
        >"$work/start.out" 2>"$work/start.err"
    [[ $(head -1 "$work/start.out") == "$LAB_SENTINEL" ]] || fail "the start said: $(cat "$work/start.out" "$work/start.err")"
}
# The page takes a keeping once signalled, as storage.mjs merges it into
# the work that it holds, and gives back the keeping's start.
page_takes() {
    [[ -e $signal ]] || return 0
    node --input-type=module -e '
import { existsSync, readFileSync, writeFileSync } from "node:fs";
import { archive, members, merged } from "'"$root"'/lab/page/storage.mjs";
const [page, kept] = process.argv.slice(1);
const base = existsSync(page) ? members(new Uint8Array(readFileSync(page))) : null;
const delta = members(new Uint8Array(readFileSync(kept)));
const list = delta && merged(base, delta);
if (!list) { console.log(`the page cannot take ${kept}: ${delta ? "a file it lacks is called unchanged" : "not an archive"}`); process.exit(1); }
writeFileSync(page, archive(list));' "$page" "$kept" || return 1
    cp "$signal" /run/lab-since && rm "$signal"
}
# The learner's shell: its first prompt, what the learner DID, and three
# prompts more, a line written in the home before each. What it says in
# $work/shell.out.
session() { # DID
    export -f page_takes
    export root share signal kept page
    HOME=/root bash --norc -c 'cd /root && . /root/.bashrc || exit 1
prompt() { lab_keep && page_takes || exit 1; }
prompt
eval "$1" || { echo "could not be done: $1"; exit 1; }
for line in 1 2 3; do prompt; echo "$line" >>/root/diary; done
prompt' - "$1" >"$work/shell.out" 2>&1 || fail "the learner's shell: $(cat "$work/shell.out")"
}
# What the start put aside, from what it said.
put_aside() {
    sed -n 's/^lab: you changed \([^:]*\): the handout.s own is back.*/\1/p' "$work/start.out" | sort | tr '\n' ' '
}

case $case in
reload)
    long=$(printf 'n%.0s' {1..200})
    # NAME<TAB>WHAT THE LEARNER DOES<TAB>WHAT THE NEXT START PUTS ASIDE<TAB>
    # WHAT THE SHELL SAYS<TAB>WHAT IS SO AFTER IT   (- for nothing)
    while IFS=$'\t' read -r name did aside said after; do
        rm -f "$page"
        boot
        session "$did"
        got=$(grep '^lab: ' "$work/shell.out")
        if [[ $said == - ]]; then
            [[ -z $got ]] || fail "$name: the shell said: $got"
        else
            [[ $got == "lab: $said: your work is kept all the same, by GNU tar, a little slower at each prompt" ]] ||
                fail "$name: the shell said, at four keepings: $got"
        fi
        boot
        [[ $(put_aside) == "${aside#-}" ]] || fail "$name: the start put aside $(put_aside), not $aside: $(cat "$work/start.out")"
        [[ $(printf '%s\n' 1 2 3) == "$(cat /root/diary)" ]] || fail "$name: the diary came back as: $(cat /root/diary)"
        cmp -s /root/bin/tavrel "$work/handout/bin/tavrel" && [[ $(cat /root/check) == checker ]] ||
            fail "$name: the handout's own files are not back"
        eval "$after" || fail "$name: after the reload: $(cd /root && find . -printf '%p %y %u %n\n' | sort)"
    done <<EOF
as it came	true	-	-	[[ ! -e /root/changed ]]
touched	touch bin/tavrel check	-	-	[[ ! -e /root/changed ]]
edited guide, beside a pipe	echo mine >>check && mkfifo pipe	check 	-	[[ \$(cat /root/changed/check) == \$'checker\nmine' && -p /root/pipe ]]
edited guide, beside another owner's file	echo mine >>check && echo n >notes && chown 1000:1000 notes	check 	./notes: owned by 1000:1000, not by the packer, 0:0	[[ \$(cat /root/changed/check) == \$'checker\nmine' && \$(stat -c %u:%g /root/notes) == 1000:1000 ]]
patched program, beside a hard link and a long name	printf x | dd of=bin/tavrel bs=1 seek=30000 conv=notrunc status=none && echo n >notes && ln notes again && echo long >$long	bin/tavrel 	-	! cmp -s /root/changed/bin/tavrel /root/bin/tavrel && [[ /root/notes -ef /root/again && \$(cat /root/$long) == long ]]
EOF
    # The work of the last, at a reload again: nothing put aside, so
    # that the keepings send headers alone for what did not change.
    session true
    boot
    [[ -z $(put_aside) ]] || fail "a reload again put aside $(put_aside)"
    ! cmp -s /root/changed/bin/tavrel /root/bin/tavrel && [[ /root/notes -ef /root/again && $(cat "/root/$long") == long &&
        $(cat /root/diary) == $'1\n2\n3\n1\n2\n3' ]] ||
        fail "after a reload again: $(cd /root && find . -printf '%p %y %s %n\n' | sort)"
    ;;
still)
    # The guest's file times standing still after a restore (its coarse
    # clock not ticking for seconds): what the learner writes, its folder
    # and the history all have the stamp's own time; the next prompt keeps
    # it all the same.
    rm -f "$page"
    boot
    session true
    boot
    export -f page_takes
    export root share signal kept page
    HOME=/root bash --norc -c 'cd /root && . /root/.bashrc || exit 1
lab_keep
echo still >still.txt && echo "echo still >still.txt" >>"$HISTFILE" &&
    touch -r /run/lab-kept still.txt "$HISTFILE" /root || exit 1
lab_keep && page_takes' >"$work/shell.out" 2>&1 || fail "the learner's shell: $(cat "$work/shell.out")"
    [[ $(tar -xOf "$page" ./still.txt 2>/dev/null) == still ]] ||
        fail "a file of the stamp's own time was not kept: the page holds $(tar -tf "$page" | tr '\n' ' ')"
    ;;
saved)
    # The home a folder of a file system with names outside it, as the
    # guest's root is: a hard link is made there, not across mounts.
    fs=/mnt
    umount /root && mount -t tmpfs tmpfs "$fs" && mkdir "$fs/root" && mount --bind "$fs/root" /root ||
        fail "no home in a file system of its own"
    rm -f "$page"
    boot
    echo theirs >"$fs/theirs"
    # The handout's check named again, so that the keeping meets it
    # before its other name (a folder lists its newest name first).
    session "ln $fs/theirs $fs/root/mine && ln check mycheck && mv check was && mv was check && echo n >notes && ln notes again"
    # "Save my work" downloads the page's archive of the work; "Load my
    # work" takes it as save.mjs checks it.
    node --input-type=module -e '
import { readFileSync, writeFileSync } from "node:fs";
import { checkSave } from "'"$root"'/lab/page/save.mjs";
const checked = checkSave(new Uint8Array(readFileSync(process.argv[1])), "lab-work.tar", 47e6);
if (!checked.ok || checked.leftOut.length) { console.log(checked.why || JSON.stringify(checked.leftOut)); process.exit(1); }
writeFileSync(process.argv[1], checked.archive);' "$page" >"$work/load.out" 2>&1 ||
        fail "\"Load my work\" did not take the save whole: $(cat "$work/load.out"): it holds $(tar -tvf "$page" | tr '\n' ' ')"
    boot
    [[ -f /root/mine && ! -L /root/mine && $(cat /root/mine) == theirs && -f /root/mycheck && $(cat /root/mycheck) == checker &&
        /root/notes -ef /root/again && $(cat /root/again) == n && -z $(find /root -xtype l) ]] ||
        fail "the loaded work: $(cd /root && find . -printf '%p %y %s %n\n' | sort)"
    ;;
*) fail "no case $case" ;;
esac
