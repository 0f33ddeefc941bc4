#!/bin/bash
# The handout's checker beyond its table of answers: handout-check.sh HANDOUT CASE
cases='high-value salted hand-in hand-in-read-only setup-ready setup-no-loader setup-not-executable setup-noexec setup-no-sudo
       setup-sudo setup-not-x86'
. "$(dirname "$0")/common.sh"
handout=$1
case=$2
[[ -x $handout/check && -f $handout/bin/tavrel ]] || fail "no handout in '$handout'"

# ./check setup in a copy of the handout, with PATH as given.
setup() { # PATH
    PATH=$1 "$work/handout/check" setup >"$work/setup.out" 2>&1
    status=$?
    out=$(cat "$work/setup.out")
}
expect() { # STATUS EXTENDED_REGEX...
    local want=$1 pattern
    shift
    [[ $status == "$want" ]] || fail "check setup: status $status, expected $want; it printed:"$'\n'"$out"
    for pattern in "$@"; do
        grep -qE -- "$pattern" <<<"$out" || fail "check setup printed nothing like '$pattern':"$'\n'"$out"
    done
}
cp -r "$handout" "$work/handout"

case $case in
high-value)
    # A value from 0x80000000 up, which gdb prints as a negative number.
    cat >"$work/answers.sh" <<'ANSWERS'
tavrel_text='A line with a newline-free "quote" and a $dollar'
quorrin_text="It's a line, with 'single' quotes!"
quorrin_unlock_code=0xcafe0c7e
ANSWERS
    python3 -B -m enciphered.checker "$work/answers.sh" "$root/handout/check.in" "$work/check" test-salt ||
        fail "the checker's writer failed"
    ANSWERS=$work/answers.sh bash "$here/check-table.sh" "$work/check" || exit 1
    [[ $("$work/check" quorrin -889320322) == right ]] || fail "-889320322 is 0xcafe0c7e, and not taken"
    ;;
salted)
    # The digests are SHA-256 of SALT:KIND:ANSWER, with the project's salt.
    . "$root/answers.sh"
    sha() { printf '%s' "$1" | sha256sum | cut -d ' ' -f 1; }
    salt=enciphered-1.0
    grep -qx "salt='$salt'" "$handout/check" || fail "the checker has no salt='$salt'"
    for row in "tavrel line $(sha "$salt:line:$tavrel_text")" \
        "quorrin line $(sha "$salt:line:$quorrin_text")" \
        "quorrin value $(sha "$salt:value:$(printf '0x%08x' "$quorrin_unlock_code")")"; do
        grep -qxE -- "(answers=')?$row'?" "$handout/check" || fail "the checker has no answer row '$row'"
    done
    ;;
hand-in)
    # The last answer judged for each field, kept beside the checker as
    # given, and hand-in.txt made of them.
    . "$root/answers.sh"
    cd "$work/handout" || fail "no copy of the handout"
    hand_in() { ./check hand-in >"$work/hand-in.out" 2>&1; status=$?; out=$(cat "$work/hand-in.out"); }
    hand_in
    [[ $status == 1 && $out == "wrote $work/handout/hand-in.txt; hand in that file as it is
still missing: tavrel_line quorrin_unlock quorrin_line (./check them first)" ]] ||
        fail "./check hand-in with nothing checked: status $status: $out"
    ./check tavrel 'not it' >/dev/null
    ./check tavrel " $tavrel_text" >/dev/null || fail "the right line not taken"
    ./check quorrin '$0x1' >/dev/null
    ./check quorrin 1x >/dev/null 2>&1   # malformed: not judged, not kept
    printf '%s\n' "$quorrin_text" | ./check quorrin >/dev/null || fail "the right line from a pipe not taken"
    ./check quorrin '' >/dev/null        # nothing: the kept answer stays
    hand_in
    [[ $status == 1 && $out == "wrote $work/handout/hand-in.txt; hand in that file as it is
not the answer yet: quorrin_unlock" ]] || fail "./check hand-in: status $status: $out"
    # The tie as the instructor's guide says it is made.
    tie=$(python3 -c 'import hashlib, hmac, sys
salt, *answers = sys.argv[1:]
print(hmac.new("".join(a + "\0" for a in [salt] + answers).encode(), b"enciphered hand-in", hashlib.sha256).hexdigest())' \
        enciphered-1.0 "$tavrel_text" "$(printf '0x%08x' "$quorrin_unlock_code")" "$quorrin_text")
    time='[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}Z'
    python3 -c 'import re, sys
path, tie, time, tavrel, quorrin = sys.argv[1:]
wanted = ["enciphered hand-in 1", "learner: \\(the one handout for everyone\\)", "handout: enciphered-1\\.0",
          "tie: " + tie, f"written: {time}", f"tavrel_line: right, {time}: " + re.escape(tavrel),
          f"quorrin_unlock: not the answer, {time}: " + re.escape("$0x1"),
          f"quorrin_line: right, {time}: " + re.escape(quorrin)]
lines = open(path, encoding="utf-8").read().split("\n")
assert lines[-1] == "" and len(lines) == len(wanted) + 1, lines
for pattern, line in zip(wanted, lines):
    assert re.fullmatch(pattern, line), (pattern, line)' "$work/handout/hand-in.txt" "$tie" "$time" "$tavrel_text" \
        "$quorrin_text" || fail "hand-in.txt:"$'\n'"$(cat "$work/handout/hand-in.txt")"
    ./check quorrin "$quorrin_unlock_code" >/dev/null || fail "the value not taken"
    hand_in
    [[ $status == 0 && $out == "wrote $work/handout/hand-in.txt; hand in that file as it is" ]] ||
        fail "./check hand-in with every answer right: status $status: $out"
    [[ $(grep -c . .check-answers) == 3 ]] || fail "kept: $(cat .check-answers)"
    # Run from elsewhere, the checker keeps and writes in its own folder.
    (cd / && "$work/handout/check" tavrel wrong >/dev/null)
    grep -q '^tavrel_line wrong .* wrong$' "$work/handout/.check-answers" || fail "kept from elsewhere: $(cat .check-answers)"
    ./check hand-in now >/dev/null 2>"$work/usage.err" && fail "./check hand-in now: taken"
    grep -q '^usage: .*| ./check hand-in$' "$work/usage.err" || fail "./check hand-in now: $(cat "$work/usage.err")"
    ;;
hand-in-read-only)
    # A folder that the checker cannot write: the verdict all the same, a
    # word on standard error; no hand-in, status 2.
    . "$root/answers.sh"
    unshare --mount bash -c 'mount --bind -o ro "$1" "$1" && cd "$1" &&
        { ./check tavrel "$2"; echo "status $?"; ./check hand-in; echo "status $?"; }' - "$work/handout" "$tavrel_text" \
        >"$work/ro.out" 2>&1
    [[ $(cat "$work/ro.out") == "right
check: cannot keep this answer in . for ./check hand-in
status 0
check: cannot write $work/handout/hand-in.txt
status 2" ]] || fail "a read-only handout: $(cat "$work/ro.out")"
    ;;
setup-ready)
    setup "$PATH"
    expect 0 '^ok: bin/tavrel runs$' '^ok: (gdb|lldb)$' '^ok: objdump$' '^ready$'
    ;;
setup-no-loader)
    # tavrel with a loader that no system has, as on a system without the
    # 32-bit C library: the shell says 'not found'.
    python3 -c 'import sys
data = open(sys.argv[1], "rb").read()
assert data.count(b"/lib/ld-linux.so.2\0") == 1
open(sys.argv[1], "wb").write(data.replace(b"/lib/ld-linux.so.2\0", b"/lib/ld-nothere.so\0"))' \
        "$work/handout/bin/tavrel" || fail "no loader to replace in tavrel"
    setup "$PATH"
    expect 1 'missing:' '32-bit C library' '^not ready' '^  (sudo |su -c .)?apt-get update && (sudo )?apt-get install libc6-i386.?$'
    ;;
setup-not-executable)
    # Unpacked by a tool that drops the modes: say so, not that a library
    # is missing.
    # The checker itself has lost its bit too: sh runs it.
    chmod -x "$work/handout/bin/tavrel" "$work/handout/bin/quorrin" "$work/handout/check"
    PATH=$PATH sh "$work/handout/check" setup >"$work/setup.out" 2>&1
    status=$? out=$(cat "$work/setup.out")
    expect 1 'lost their execute bits' 'chmod \+x bin/tavrel bin/quorrin'
    grep -q 'missing\|noexec' <<<"$out" && fail "check setup blames another cause:"$'\n'"$out"
    ;;
setup-noexec)
    # A file system that runs no programs, as a USB stick or a shared
    # folder may be: the bits are there, and chmod cannot help.
    mkdir "$work/mount"
    unshare --mount bash -c 'mount -t tmpfs -o noexec tmpfs "$1" && cp -a "$2" "$1/" && sh "$1/handout/check" setup' \
        - "$work/mount" "$work/handout" >"$work/setup.out" 2>&1
    status=$? out=$(cat "$work/setup.out")
    expect 1 'mounted noexec' 'into your home directory'
    grep -q 'chmod' <<<"$out" && fail "check setup advises chmod on a noexec mount:"$'\n'"$out"
    ;;
setup-no-sudo | setup-sudo)
    # An ordinary user, without the 32-bit loader: with no sudo it may use,
    # the line to run as root through su; with sudo, sudo before each step.
    python3 -c 'import sys
data = open(sys.argv[1], "rb").read()
open(sys.argv[1], "wb").write(data.replace(b"/lib/ld-linux.so.2\0", b"/lib/ld-nothere.so\0"))' "$work/handout/bin/tavrel"
    mkdir "$work/bin"
    printf '#!/bin/sh\n[ "$1" = -Gn ] && { echo learner; exit 0; }\n[ "$1" = -u ] && { echo 1000; exit 0; }\nexec /usr/bin/id "$@"\n' >"$work/bin/id"
    if [[ $case == setup-sudo ]]; then
        printf '#!/bin/sh\nexit 0\n' >"$work/bin/sudo" # lets this user in
    fi
    chmod +x "$work/bin/"*
    # Only the tools that check uses, and this machine's sudo left out.
    mkdir "$work/path"
    for tool in sh sed cat wc uname grep cut ls tr gdb objdump; do ln -s "$(command -v $tool)" "$work/path/$tool"; done
    setup "$work/bin:$work/path"
    if [[ $case == setup-no-sudo ]]; then
        expect 1 "^install it as root \(this account may not use sudo; su asks for root's password\):$" \
            "^  su -c 'apt-get update && apt-get install libc6-i386'$"
    else
        expect 1 '^install it with:$' '^  sudo apt-get update && sudo apt-get install libc6-i386$'
    fi
    ;;
setup-not-x86)
    # On an arm64 machine without qemu: the qemu route's packages.
    mkdir "$work/path"
    printf '#!/bin/sh\n[ "$1" = -m ] && echo aarch64 || echo Linux\n' >"$work/path/uname"
    chmod +x "$work/path/uname"
    for tool in sed cat wc id grep sha256sum; do ln -s "$(command -v $tool)" "$work/path/$tool"; done
    setup "$work/path"
    expect 1 '^machine: aarch64' 'qemu' \
        '^  (sudo |su -c .)?apt-get update && (sudo )?apt-get install qemu-user libc6-i386-cross gdb-multiarch binutils-multiarch.?$'
    ;;
*)
    echo "unknown case $case" >&2
    exit 2
    ;;
esac
exit 0
