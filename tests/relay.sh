#!/bin/bash
# The relay on this machine, in seconds and without a browser: this
# machine's gdb through the lab's gdb-relay to the lab's own qemu-i386, with
# the guest's gdbinit, on the handout's programs.
#   relay.sh LAB_BUILD_DIR HANDOUT_TREE CASE
#     routes     the gdb routes of both guides, as the lab runs them
#     commands   gdb's command lines (a table): the relay finds the program
#                gdb was started with, whatever options come first, and
#                passes on a run whose packet spans several reads
#     unmapped   a breakpoint where the program maps nothing is refused, in
#                the words of gdb on Linux
#     interrupt  ^C at gdb's terminal stops a running program with SIGINT,
#                as on Linux, and the program goes on with it or without
#     watch      a watchpoint, as gdb keeps one where there are no hardware
#                watchpoints, stops where the value changes
#     preload    a program run with an LD_PRELOAD of its own sees it, as on
#                Linux
#     memory     what gdb reads of memory is what the program holds, after a
#                write of gdb's and after the program ran on, though the
#                relay answers a read that it has seen since the stop
#     stderr     the program's standard error is gdb's own, as on Linux, and
#                the relay's messages reach it
cases='routes commands unmapped interrupt watch preload memory stderr'
source "$(dirname "$0")/common.sh"
(($# == 3)) || fail "usage: relay.sh LAB_BUILD_DIR HANDOUT_TREE CASE"
build=$1 handout=$2 case=$3
host=$build/guest/host
[[ -x $host/qemu-i386 && -x $host/lib/gdb-relay ]] || fail "no guest's qemu-i386 or gdb-relay in $host"

# The guest's gdbinit, with the guest's paths here, and nothing else of
# this machine's: no C library debugging symbols (the lab has none).
mkdir "$work/home"
sed -e "s|exec /usr/local/lib/lab/gdb-relay|exec $host/lib/gdb-relay --qemu $host/qemu-i386|" \
    -e "s|/usr/local/lib/lab/|$host/lib/|g" "$root/lab/root/etc/gdb/gdbinit" >"$work/home/.gdbinit"
grep -q -- "--qemu $host/qemu-i386" "$work/home/.gdbinit" || fail "the guest's gdbinit no longer connects gdb-relay"
echo "set debug-file-directory $work/home" >>"$work/home/.gdbinit"
export HOME=$work/home ROUTE_TIMEOUT=60
cd "$work" || exit 1
ln -s "$handout/bin" bin

case $case in
routes)
    learner=(tavrel-stop tavrel-stepi tavrel-next quorrin-breakpoint-again quorrin-finish)
    instructor=(tavrel-gdb-call tavrel-gdb-return tavrel-gdb-jump quorrin-gdb-wrong-value quorrin-gdb-right-value)
    "$root/solve/routes" --cell "gcc-release lab" "$root/answers.sh" "$root/docs/learner.md" "$handout" "${learner[@]}" ||
        fail "a learner's gdb route failed through the relay"
    "$root/solve/routes" --cell "gcc-release lab" "$root/answers.sh" "$root/docs/instructor.md" "$handout" \
        "${instructor[@]}" || fail "an instructor's gdb route failed through the relay"
    ;;
commands)
    long=$(printf 'A%.0s' {1..2044})
    # NAME, then gdb's words after -batch -q, apart by ';' (LONG: an
    # argument of 2,044 characters, whose run packet spans two reads).
    while IFS='|' read -r name words; do
        IFS=';' read -ra args <<<"$words"
        args=("${args[@]//LONG/$long}")
        timeout 60 gdb -batch -q "${args[@]}" </dev/null >"$work/$name.out" 2>&1
        grep -q 'exited normally' "$work/$name.out" ||
            fail "$name: gdb ${words:0:100} did not run the program to its end: $(head -c 2000 "$work/$name.out")"
    done <<'TABLE'
plain|-ex;run;bin/tavrel
options-first|-nx;-iex;set confirm off;-ex;run;bin/tavrel
early-init|-eiex;set style enabled off;-ex;run;bin/tavrel
early-init-long|--early-init-eval-command;set style enabled off;-ex;run;bin/tavrel
directory|-d;/tmp;-ex;run;bin/tavrel
cd|-cd;bin;-ex;run;tavrel
args|-ex;run;--args;bin/tavrel;one;two
long-argument|-ex;run;--args;bin/tavrel;LONG
TABLE
    ;;
unmapped)
    # objdump's address of main, before the program is loaded and moved
    address=0x$(nm "$handout/bin/tavrel" | awk '$3 == "main" { sub(/^0+/, "", $1); print $1 }')
    timeout 60 gdb -batch -q -ex "break *$address" -ex run bin/tavrel </dev/null >"$work/unmapped.out" 2>&1
    for line in '^Cannot insert breakpoint 1\.$' "^Cannot access memory at address $address\$"; do
        grep -qE "$line" "$work/unmapped.out" || fail "break *$address before run printed no '$line': $(cat "$work/unmapped.out")"
    done
    ;;
interrupt)
    # A program that runs until it is stopped, and gdb at a terminal of
    # its own (tmux), whose ^C gdb turns into an interrupt.
    command -v tmux >/dev/null || fail "tmux not found (apt-get install tmux)"
    printf 'int main(void) { volatile unsigned n = 0; for (;;) n++; }\n' >"$work/spin.c"
    cc -m32 -o "$work/spin" "$work/spin.c" || fail "cannot build a 32-bit program"
    socket=$work/tmux
    trap 'tmux -S "$socket" kill-server 2>/dev/null; chmod -R u+w "$work" 2>/dev/null; rm -rf "$work"' EXIT
    tmux -S "$socket" new-session -d -x 160 -y 50 "HOME=$HOME gdb -q $work/spin; sleep 60"
    screen() { tmux -S "$socket" capture-pane -p -S -200; }
    # Waits until LINE (an extended regular expression) stands on more
    # lines of the screen than BEFORE.
    shows() { # LINE [BEFORE]
        local i
        for ((i = 0; i < 300; i++)); do
            (($(screen | grep -cE "$1") > ${2:-0})) && return 0
            sleep 0.1
        done
        fail "gdb's terminal never showed '$1' again:"$'\n'"$(screen)"
    }
    keys() { tmux -S "$socket" send-keys "$@"; }
    # Waits until the program has run for a second of CPU time, past gdb's
    # start of it (where ^C stops the command "run" itself).
    spinning() {
        local i pid
        for ((i = 0; i < 300; i++)); do
            pid=$(pgrep -f "qemu-i386 .*$work/spin\$" | head -1)
            [[ -n $pid ]] && (($(awk '{ print $14 }' "/proc/$pid/stat" 2>/dev/null || echo 0) > 100)) && return 0
            sleep 0.1
        done
        fail "the program never ran under qemu:"$'\n'"$(screen)"
    }
    shows '^\(gdb\) ?$'
    # Each step: a command typed, the key after it, and what the screen
    # then shows.
    while IFS='|' read -r typed key expected; do
        before=$(screen | grep -cE "$expected")
        [[ -z $typed ]] || keys -l "$typed"
        [[ $key != C-c ]] || spinning
        keys "$key"
        shows "$expected" "$before"
    done <<'STEPS'
run|Enter|^Starting program: .*/spin
|C-c|^Program received signal SIGINT, Interrupt\.$
continue|Enter|^Continuing\.$
|C-c|^Program received signal SIGINT, Interrupt\.$
print (char *)getenv("LD_PRELOAD")|Enter|^\$1 = 0x0$
signal SIGINT|Enter|^Program terminated with signal SIGINT, Interrupt\.$
STEPS
    ;;
watch)
    printf 'int main(void) { volatile unsigned n = 0; for (;;) n++; }\n' >"$work/spin.c"
    cc -m32 -g -o "$work/spin" "$work/spin.c" || fail "cannot build a 32-bit program"
    timeout 120 gdb -batch -q -ex 'break main' -ex run -ex 'watch n' -ex continue -ex continue -ex kill "$work/spin" \
        </dev/null >"$work/watch.out" 2>&1
    for line in '^Watchpoint 2: n$' '^Old value = 0$' '^New value = 1$'; do
        grep -qE "$line" "$work/watch.out" || fail "watch printed no '$line': $(cat "$work/watch.out")"
    done
    ;;
preload)
    printf '%s\n' '#include <stdio.h>' '#include <stdlib.h>' \
        '__attribute__((constructor)) static void own(void) { printf("own preload: %s\n", getenv("LD_PRELOAD")); }' \
        >"$work/own.c"
    cc -m32 -shared -fPIC -o "$work/own.so" "$work/own.c" || fail "cannot build a 32-bit library"
    LD_PRELOAD=$work/own.so timeout 60 gdb -batch -q -ex run bin/tavrel </dev/null >"$work/preload.out" 2>/dev/null
    grep -qx "own preload: $work/own.so" "$work/preload.out" && grep -q 'exited normally' "$work/preload.out" ||
        fail "a program's own LD_PRELOAD under gdb: $(cat "$work/preload.out")"
    ;;
memory)
    printf '%s\n' 'volatile int n = 1;' 'void here(void) {}' 'int main(void) { here(); n = 2; here(); return n; }' \
        >"$work/memory.c"
    cc -m32 -g -o "$work/memory" "$work/memory.c" || fail "cannot build a 32-bit program"
    # Each print reads n again; x/2xw reads an overlapping span.
    timeout 60 gdb -batch -q -ex 'break here' -ex run -ex 'print n' -ex 'print n' -ex 'set var n = 5' \
        -ex 'print n' -ex 'x/2xw &n' -ex continue -ex 'print n' -ex 'x/2xw &n' -ex 'set var n = 7' -ex continue \
        "$work/memory" </dev/null >"$work/memory.out" 2>&1
    got=$(grep -oE '^\$[0-9]+ = .*|^0x[0-9a-f]+ <n>:\s+0x[0-9a-f]+|exited with code [0-9]+' "$work/memory.out" |
        sed -E 's/^0x[0-9a-f]+ <n>:\s+/n: /')
    expected=$'$1 = 1\n$2 = 1\n$3 = 5\nn: 0x00000005\n$4 = 2\nn: 0x00000002\nexited with code 07'
    [[ $got == "$expected" ]] || fail "gdb read other values than the program held:"$'\n'"$got"$'\n'"$(cat "$work/memory.out")"
    ;;
stderr)
    printf '%s\n' '#include <stdio.h>' '#include <unistd.h>' \
        'int main(void) { char at[256] = ""; readlink("/proc/self/fd/2", at, sizeof at - 1);' \
        '    fprintf(stderr, "standard error: %s\n", at); return 0; }' >"$work/stderr.c"
    cc -m32 -o "$work/stderr" "$work/stderr.c" || fail "cannot build a 32-bit program"
    timeout 60 gdb -batch -q -ex run "$work/stderr" </dev/null >"$work/stderr.out" 2>"$work/stderr.err"
    grep -qx "standard error: $work/stderr.err" "$work/stderr.err" ||
        fail "the program's standard error is not gdb's: $(cat "$work/stderr.out" "$work/stderr.err")"
    # qemu missing: the relay's message, on gdb's standard error.
    sed -i "s|--qemu $host/qemu-i386|--qemu $work/no-qemu|" "$HOME/.gdbinit"
    timeout 60 gdb -batch -q -ex run bin/tavrel </dev/null >"$work/no-qemu.out" 2>"$work/no-qemu.err"
    grep -qx "gdb-relay: $work/no-qemu: No such file or directory" "$work/no-qemu.err" ||
        fail "the relay's message did not reach gdb's standard error: $(cat "$work/no-qemu.out" "$work/no-qemu.err")"
    ;;
*) fail "unknown case $case" ;;
esac
