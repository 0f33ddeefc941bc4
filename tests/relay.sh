#!/bin/bash
# The relay on this machine, in seconds and without a browser: this
# machine's gdb through the lab's gdb-relay to the lab's own qemu-i386, with
# the guest's gdbinit, on the handout's programs.
#   relay.sh LAB_BUILD_DIR HANDOUT_TREE SLEEPER CASE
#     routes     the gdb routes of both guides, as the lab runs them
#     commands   gdb's command lines (a table): the relay finds the program
#                gdb was started with, whatever options come first, and
#                passes on a run whose packet spans several reads
#     interrupt  ^C while the program runs stops it with SIGINT, as natively
# SLEEPER is a 32-bit program that waits, for the ^C.
cases='routes commands interrupt'
source "$(dirname "$0")/common.sh"
(($# == 4)) || fail "usage: relay.sh LAB_BUILD_DIR HANDOUT_TREE SLEEPER CASE"
build=$1 handout=$2 sleeper=$3 case=$4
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
interrupt)
    gdb -batch -q -ex run -ex 'info program' "$sleeper" </dev/null >"$work/interrupt.out" 2>&1 &
    gdb=$!
    # until the program runs under qemu
    for ((i = 0; i < 200; i++)); do
        pgrep -f "qemu-i386 -g .* $sleeper" >/dev/null && break
        sleep 0.1
    done
    sleep 0.5
    kill -INT "$gdb"
    for ((i = 0; i < 200; i++)); do
        kill -0 "$gdb" 2>/dev/null || break
        sleep 0.1
    done
    kill -0 "$gdb" 2>/dev/null && { kill -KILL "$gdb"; fail "^C did not stop the program: $(cat "$work/interrupt.out")"; }
    grep -q 'Program received signal SIGINT' "$work/interrupt.out" ||
        fail "^C under gdb did not stop the program with SIGINT: $(cat "$work/interrupt.out")"
    ;;
*) fail "unknown case $case" ;;
esac
