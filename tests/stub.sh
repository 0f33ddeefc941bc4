#!/bin/bash
# The lab's gdb-stub on this machine: this machine's gdb through the stub,
# with the lab's own gdbinit, beside this machine's gdb alone, which must
# print the same (but for the lines that only a native gdb prints).
#   stub.sh GDB_STUB PROGRAMS_DIR SUBJECT CASE
#     sessions   a table of gdb sessions: stepping across calls and returns
#                and system calls, next, finish, until, advance, call and
#                return, watchpoints of each kind and size and four at once,
#                a read watchpoint as x86 keeps one (reads and writes, the
#                writes that change the value left out), regions longer
#                than x86's debug registers hold (kept in software),
#                a fork (with breakpoints set), repe cmpsb a round at a time,
#                loop and jmp to themselves, a step into a signal's handler,
#                signals, exit codes, arguments (and without a shell) and
#                the environment, the directory that a program starts in;
#                forks and vforks caught, followed to either side, kept
#                (detach-on-fork off); system calls caught by name, number
#                or all, a stepi from one's entry or a fork's stop; the
#                siginfo read and written; a condition (which the stub
#                tests) and an ignore count; threads: a breakpoint in a
#                second thread, info threads, thread N, thread apply all
#                bt, steps in one thread while another runs through the
#                same code, break LOC thread N, a stop in the first thread
#                after the second's end; a parent of two threads held
#                while gdb follows its fork's child
#     file-run   gdb started with no program: file, run; file, run again
#     path       gdb --args NAME, with NAME found on PATH
#     attach     gdb -p PID: the stack, info proc, detach: the program runs on;
#                the same with a program of two threads
#     interrupt  at a terminal (tmux): ^C stops the running program with
#                SIGINT, continue, ^C again, kill; a continue with a
#                watchpoint over a loop, ^C; stepi N, nexti N and next over
#                the loop, ^C; a continue, ^C twice; ^C as a continue
#                stops at a breakpoint, again and again; Ctrl-\ while the
#                program runs and at gdb's prompt; a run's arguments
#                without a shell, as typed; nothing left running
#     quit       gdb gone: a program that it ran goes with it, one that it
#                ran and detached from runs on
cases='sessions file-run path attach interrupt quit'
. "$(dirname "$0")/common.sh"
(($# == 4)) || fail "usage: stub.sh GDB_STUB PROGRAMS_DIR SUBJECT CASE"
stub=$1 bin=$2
tavrel=$bin/tavrel quorrin=$bin/quorrin
# The subject, a copy of this case's own: what runs of it is this case's.
cp "$3" "$work/subject" || fail "no subject $3"
subject=$work/subject
# The lab's gdbinit, with this build's stub.
sed "s|/usr/local/lib/lab/gdb-stub|$stub|" "$root/lab/root/etc/gdb/gdbinit" >"$work/gdbinit"
grep -qF "$stub" "$work/gdbinit" || fail "the lab's gdbinit starts no gdb-stub"
export TMPDIR=$work
# Whatever a case leaves running ends with it.
trap 'tmux -S "$work/tmux" kill-server 2>/dev/null; pkill -KILL -P $$ 2>/dev/null
      chmod -R u+w "$work" 2>/dev/null; rm -rf "$work"' EXIT

# What a native gdb alone prints (libthread_db's lines, a thread's end:
# gdb's remote target learns of that silently), what gdb says of a
# condition that the stub tests ("(target evals)"), the process ids, which
# differ from run to run, and the threads' names: libthread_db's (Thread
# 0x... (LWP N)) natively, the remote protocol's (Thread P.L) through the
# stub, which names a fork's child so too (so "info threads" has columns
# of other widths).
same_text() {
    sed -E '/libthread_db/d; s/process [0-9]+/process N/g; s/Thread 0x[0-9a-f]+ \(LWP [0-9]+\)/Thread N/g
            s/Thread [0-9]+\.[0-9]+/Thread N/g; /^\[Attaching after/s/to child process N/to child Thread N/
            s/ \(target evals\)$//; /^\[Thread N exited\]$/d; /^[* ] +(Id +Target Id|[0-9]+ +Thread N )/s/ +/ /g'
}
native() { timeout 120 gdb -nx -batch -iex 'set debuginfod enabled off' "$@" 2>&1 | same_text; }
stubbed() { timeout 120 gdb -nx -batch -iex 'set debuginfod enabled off' -ix "$work/gdbinit" "$@" 2>&1 | same_text; }
compare() { # NAME GDB_ARGS...
    local name=$1
    shift
    native "$@" >"$work/native.out"
    stubbed "$@" >"$work/stub.out"
    diff "$work/native.out" "$work/stub.out" >"$work/diff" ||
        fail "$name: gdb through the stub printed otherwise than gdb alone: $(cat "$work/diff")"
    [[ -s $work/native.out ]] || fail "$name: gdb printed nothing"
}

case $4 in
sessions)
    # name, program and gdb's arguments, | between them
    while IFS='|' read -r name program args; do
        [[ -z $name || $name == '#'* ]] && continue
        eval "words=($args)"
        # shellcheck disable=SC2154 # set by the eval
        compare "$name" "${words[@]}" "${!program}"
    done <<'TABLE'
stepi-across-calls|tavrel|-ex 'break voice' -ex run -ex 'stepi 3' -ex 'info registers eip esp ebp eflags cs' -ex next -ex bt -ex 'info sharedlibrary'
call-secret|tavrel|-ex 'break voice' -ex run -ex 'call (void)secret()' -ex continue
return-from-voice|tavrel|-ex 'break voice' -ex run -ex 'return' -ex continue
from-the-start|tavrel|-ex starti -ex 'stepi 3000' -ex 'info registers eip' -ex bt -ex kill
nexti-next|tavrel|-ex 'break main' -ex run -ex nexti -ex next -ex continue
finish|quorrin|-ex 'break decipher' -ex run -ex finish -ex continue
until-advance|quorrin|-ex 'break decipher' -ex run -ex until -ex until -ex 'advance puts' -ex bt -ex continue
breakpoint-again|quorrin|-ex 'break __x86.get_pc_thunk.bx' -ex run -ex continue -ex continue -ex 'info breakpoints'
wrong-value|quorrin|-ex 'break main' -ex run -ex 'print ((void)secret(1), 42)' -ex kill
watch-each-size|quorrin|-ex 'break decipher' -ex run -ex 'watch -l *(char*)($esp+4)' -ex 'watch -l *(short*)($esp+8)' -ex 'watch -l *(int*)($esp+12)' -ex 'watch -l *(long long*)($esp+16)' -ex continue -ex continue -ex continue -ex continue -ex 'info watchpoints' -ex kill
read-and-access|quorrin|-ex 'break decipher' -ex run -ex 'rwatch -l *(int*)($esp+8)' -ex 'awatch -l *(short*)($esp+12)' -ex continue -ex continue -ex continue -ex 'info watchpoints' -ex kill
watch-a-write|quorrin|-ex 'break decipher' -ex run -ex 'watch -l *(char*)($esp+4)' -ex continue -ex continue -ex kill
a-fork|subject|-ex 'run fork' -ex 'print $_exitcode'
signals|subject|-ex 'run signal' -ex continue -ex continue -ex 'print $_siginfo.si_signo'
step-into-a-handler|subject|-ex 'run signal' -ex stepi -ex 'x/i $pc' -ex stepi -ex 'queue-signal SIGUSR1' -ex stepi -ex 'bt 3' -ex continue -ex continue
exit-code|subject|-ex 'run exit' -ex 'print $_exitcode'
four-watchpoints|quorrin|-ex 'break decipher' -ex run -ex 'watch -l *(int*)($esp+4)' -ex 'watch -l *(int*)($esp+8)' -ex 'watch -l *(int*)($esp+12)' -ex 'watch -l *(int*)($esp+16)' -ex continue -ex continue -ex 'info watchpoints' -ex kill
a-fork-with-breakpoints|subject|-ex 'break puts' -ex 'run fork' -ex 'print $_exitcode'
in-place|subject|-ex 'break *lab_loop' -ex 'run in-place' -ex stepi -ex stepi -ex 'print $ecx' -ex stepi -ex 'print $ecx' -ex stepi -ex 'print $ecx' -ex stepi -ex 'print $ecx' -ex 'print $pc == &lab_jump' -ex stepi -ex 'print $pc == &lab_jump' -ex 'stepi 3' -ex 'print $pc == &lab_jump' -ex 'set var $pc = $pc + 2' -ex continue
repe-cmpsb|subject|-ex 'break *lab_compare' -ex 'run strings' -ex 'stepi 3' -ex 'print $ecx' -ex 'stepi 4' -ex 'print $ecx' -ex continue
fork-caught|subject|-ex 'catch fork' -ex 'run fork' -ex 'bt 1' -ex continue -ex 'print $_exitcode'
vfork-caught|subject|-ex 'catch vfork' -ex 'break printf' -ex 'run vfork' -ex 'bt 1' -ex continue -ex 'bt 1' -ex continue -ex 'print $_exitcode'
follow-child|subject|-ex 'set follow-fork-mode child' -ex 'break main' -ex 'run fork-exec' -ex continue -ex 'bt 1' -ex continue -ex 'print $_exitcode'
follow-vfork-child|subject|-ex 'set follow-fork-mode child' -ex 'catch vfork' -ex 'run vfork-exec' -ex continue -ex 'print $_exitcode'
detach-on-fork-off|subject|-ex 'set detach-on-fork off' -ex 'run fork-exec' -ex 'inferior 2' -ex 'bt 1' -ex continue -ex 'print $_exitcode'
syscall-by-name|subject|-ex 'catch syscall write' -ex 'run fork' -ex continue -ex continue -ex 'info breakpoints'
syscall-by-number|subject|-ex 'catch syscall 4 252' -ex 'run strings' -ex continue -ex continue -ex continue
stepi-out-of-a-system-call|subject|-ex 'catch vfork' -ex 'catch syscall write' -ex 'run vfork' -ex stepi -ex 'x/i $pc' -ex continue -ex stepi -ex 'x/i $pc' -ex stepi -ex 'x/i $pc' -ex continue
every-syscall|subject|-ex 'catch syscall' -ex 'run exit' -ex continue -ex continue -ex delete -ex continue
siginfo|subject|-ex 'run signal' -ex 'print $_siginfo.si_signo' -ex 'print $_siginfo.si_code' -ex 'set $_siginfo._sifields._kill.si_uid = 4321' -ex 'print $_siginfo._sifields._kill.si_uid' -ex 'print $_siginfo._sifields._kill.si_pid == (int)getpid()' -ex 'print $_siginfo._sifields._kill.si_uid' -ex continue -ex 'print $_siginfo.si_signo' -ex continue
threads|subject|-ex 'break lab_worker' -ex 'run threads' -ex 'info threads' -ex 'thread 1' -ex 'set print frame-arguments none' -ex 'thread apply all bt' -ex 'thread 2' -ex continue
thread-gone|subject|-ex 'break lab_worker' -ex 'run threads' -ex 'break exit' -ex continue -ex 'info threads' -ex kill
thread-beside|subject|-ex 'break lab_stepped' -ex 'run thread-beside' -ex 'stepi 300' -ex 'break lab_tally thread 2' -ex continue -ex 'info threads 1 2' -ex delete -ex continue
threads-of-a-parent-held|subject|-ex 'set detach-on-fork off' -ex 'set follow-fork-mode child' -ex 'run thread-fork' -ex 'info threads' -ex 'inferior 1' -ex 'info threads' -ex 'thread 1.2' -ex 'bt 1' -ex kill
environment|subject|-ex 'set environment LAB_TEST=one two' -ex 'set environment PAT=three' -ex 'unset environment HOME' -ex 'break main' -ex 'run exit' -ex 'print (char*)getenv("LAB_TEST")' -ex 'print (char*)getenv("PAT")' -ex 'print (char*)getenv("PATH") != 0' -ex 'print (char*)getenv("HOME")' -ex kill
condition-and-ignore|subject|-ex 'break lab_tick if *(int*)($esp+4) % 100 == 0' -ex 'ignore 1 3' -ex 'run count' -ex 'print *(int*)($esp+4)' -ex 'info breakpoints' -ex continue -ex 'print *(int*)($esp+4)' -ex 'condition 1 *(int*)($esp+4) == 998' -ex continue -ex 'print *(int*)($esp+4)' -ex 'condition 1' -ex continue -ex 'print *(int*)($esp+4)' -ex 'info breakpoints' -ex delete -ex continue
rwatch-the-message|quorrin|-ex 'break decipher' -ex run -ex 'rwatch -l **(int**)($esp+4)' -ex continue -ex continue -ex 'info watchpoints' -ex kill
a-long-buffer|quorrin|-ex 'break decipher' -ex run -ex 'watch -l *(char(*)[29])*(char**)($esp+4)' -ex 'rwatch -l *(char(*)[29])*(char**)($esp+4)' -ex 'awatch -l *(char(*)[29])*(char**)($esp+4)' -ex continue -ex 'info watchpoints' -ex kill
nine-bytes-and-ten|quorrin|-ex 'break decipher' -ex run -ex 'watch -l *(char(*)[9])(*(char**)($esp+4)+1)' -ex 'watch -l *(char(*)[10])(*(char**)($esp+4)+1)' -ex continue -ex 'delete 3' -ex continue -ex 'watch -l *(int*)($esp+8)' -ex continue -ex 'info watchpoints' -ex kill
set-cwd|subject|-ex 'set cwd /tmp' -ex 'run args' -ex 'set cwd ~' -ex 'run args' -ex 'set cwd ~root/..' -ex 'run args' -ex 'set cwd' -ex 'run args'
without-a-shell|subject|-ex 'set startup-with-shell off' -ex "set args args \"a b\" 'c d' e\\ f x'y'z" -ex run -ex 'set startup-with-shell on' -ex run
TABLE
    ;;
file-run)
    # gdb names no program to a remote target until "set remote exec-file":
    # the lab's gdbinit tells the stub which one gdb has.
    for gdb_args in "-ex 'file $tavrel' -ex 'break voice' -ex run -ex bt" \
                    "-ex 'file $tavrel' -ex run -ex 'file $quorrin' -ex run"; do
        eval "words=($gdb_args)"
        compare "$gdb_args" "${words[@]}"
    done
    ;;
path)
    mkdir "$work/path"
    cp "$subject" "$work/path/lab-subject"
    PATH=$work/path:$PATH compare "a program on PATH" -ex run -ex 'print $_exitcode' --args lab-subject exit
    ;;
attach)
    "$subject" sleep &
    pid=$!
    sleep 0.3
    stubbed -ex 'bt 2' -ex 'info proc' -ex detach -p "$pid" >"$work/attach.out"
    grep -q "^#0 .* in __kernel_vsyscall ()" "$work/attach.out" &&
        grep -qx "exe = '$subject'" "$work/attach.out" && grep -qF "[Inferior 1 (process N) detached]" "$work/attach.out" ||
        fail "gdb -p through the stub: $(cat "$work/attach.out")"
    sleep 0.3
    kill -0 "$pid" 2>/dev/null && [[ $(ps -o stat= -p "$pid") == S* ]] ||
        fail "the program that gdb detached from does not run on: $(ps -o stat=,cmd= -p "$pid")"
    kill "$pid"
    # One of two threads: each attached to, listed, its stack; both run on
    # after the detach.
    "$subject" thread-sleep &
    pid=$!
    sleep 0.3
    stubbed -ex 'info threads' -ex 'thread apply all bt 1' -ex detach -p "$pid" >"$work/attach.out"
    grep -qx '\* 1 Thread N "subject" 0x[0-9a-f]* in __kernel_vsyscall ()' "$work/attach.out" &&
        grep -qx ' 2 Thread N "subject" 0x[0-9a-f]* in __kernel_vsyscall ()' "$work/attach.out" &&
        grep -qx 'Thread 2 (Thread N "subject"):' "$work/attach.out" &&
        grep -qF "[Inferior 1 (process N) detached]" "$work/attach.out" ||
        fail "gdb -p through the stub, two threads: $(cat "$work/attach.out")"
    sleep 0.3
    [[ $(ps -o stat= -L -p "$pid" | tr -d ' \n') == SlSl ]] ||
        fail "the threads that gdb detached from do not run on: $(ps -o stat=,cmd= -L -p "$pid")"
    kill "$pid"
    ;;
interrupt)
    command -v tmux >/dev/null || fail "no tmux (apt-get install tmux)"
    socket=$work/tmux
    screen() { tmux -S "$socket" capture-pane -p -S - -t stub; } # with what scrolled off
    until_seen() { # PATTERN: the screen shows it, in ten seconds at most
        local i
        for ((i = 0; i < 100; i++)); do
            screen | grep -qE -- "$1" && return 0
            sleep 0.1
        done
        fail "the terminal never showed '$1': $(screen)"
    }
    stops() { # N: the screen shows N stops at SIGINT in all, in ten seconds at most
        local i
        for ((i = 0; i < 100; i++)); do
            [[ $(screen | grep -c 'Program received signal SIGINT') == "$1" ]] && return 0
            sleep 0.1
        done
        fail "not $1 stop(s) at ^C: $(screen)"
    }
    tmux -S "$socket" new-session -d -s stub -x 120 -y 40 \
        "gdb -nx -iex 'set debuginfod enabled off' -ix '$work/gdbinit' --args '$subject' sleep; sleep 30"
    until_seen '^\(gdb\)'
    tmux -S "$socket" send-keys -t stub run Enter
    until_seen '^Starting program'
    sleep 1
    tmux -S "$socket" send-keys -t stub C-c
    until_seen 'Program received signal SIGINT, Interrupt'
    tmux -S "$socket" send-keys -t stub continue Enter
    until_seen '^Continuing'
    sleep 1
    tmux -S "$socket" send-keys -t stub C-c
    stops 2
    tmux -S "$socket" send-keys -t stub kill Enter y Enter
    until_seen 'killed\]'
    # A continue with a watchpoint (steps, each held against it) over a
    # loop that never touches it.
    tmux -S "$socket" send-keys -t stub 'start spin' Enter
    until_seen '^Temporary breakpoint 1, '
    tmux -S "$socket" send-keys -t stub 'watch -l *(int *)&lab_still' Enter continue Enter
    until_seen '^Continuing'
    sleep 1
    tmux -S "$socket" send-keys -t stub C-c
    stops 3
    # ^C between the steps of a stepi N, a nexti N and a next over the
    # loop stops the stepping, as on Linux.
    tmux -S "$socket" send-keys -t stub 'delete 2' Enter
    n=3
    for command in 'stepi 100000' 'nexti 100000' next; do
        tmux -S "$socket" send-keys -t stub "$command" Enter
        sleep 1
        tmux -S "$socket" send-keys -t stub C-c
        stops $((++n))
    done
    # Two ^C 20 ms apart during a continue: a stop, then gdb's Quit; and
    # gdb still steps.
    tmux -S "$socket" send-keys -t stub continue Enter
    sleep 1
    tmux -S "$socket" send-keys -t stub C-c
    sleep 0.02
    tmux -S "$socket" send-keys -t stub C-c
    stops $((++n))
    until_seen '^\(gdb\) Quit'
    tmux -S "$socket" send-keys -t stub stepi Enter 'print 6 * 7' Enter
    until_seen '^\$[0-9]+ = 42'
    screen | grep -q 'not responding' && fail "gdb took the stub for gone: $(screen)"
    tmux -S "$socket" send-keys -t stub kill Enter y Enter
    until_seen 'killed\]'
    # ^C just as a continue stops at a breakpoint (one that gdb passes
    # over again and again, for its ignore count) is not lost: every
    # continue ends at SIGINT, as on Linux, where it waits in the kernel.
    tmux -S "$socket" send-keys -t stub 'break lab_beat' Enter 'run ticks' Enter
    until_seen '^Breakpoint [0-9]+, 0x[0-9a-f]+ in lab_beat'
    tmux -S "$socket" send-keys -t stub 'ignore $bpnum 100000000' Enter
    for ((try = 0; try < 40; try++)); do
        tmux -S "$socket" send-keys -t stub continue Enter
        sleep "0.$((RANDOM % 3 + 1))"
        tmux -S "$socket" send-keys -t stub C-c
        stops $((++n))
    done
    tmux -S "$socket" send-keys -t stub 'delete $bpnum' Enter kill Enter y Enter
    # Ctrl-\ while the program runs: SIGQUIT, as the terminal sends it to
    # the program on Linux; at gdb's prompt it is gdb's, which ignores it;
    # and the next continue gives the program the signal, which ends it.
    seen() { # N PATTERN: the screen shows N lines of PATTERN, in ten seconds at most
        local i
        for ((i = 0; i < 100; i++)); do
            [[ $(screen | grep -cE -- "$2") == "$1" ]] && return 0
            sleep 0.1
        done
        fail "not $1 line(s) of '$2': $(screen)"
    }
    tmux -S "$socket" send-keys -t stub 'run sleep' Enter
    seen 2 '^Starting program: .* sleep$'
    sleep 1
    tmux -S "$socket" send-keys -t stub 'C-\'
    seen 1 'Program received signal SIGQUIT, Quit'
    tmux -S "$socket" send-keys -t stub 'C-\'
    sleep 0.5
    tmux -S "$socket" send-keys -t stub 'signal 0' Enter
    until_seen '^Continuing with no signal'
    sleep 1
    seen 1 'Program received signal SIGQUIT, Quit'
    tmux -S "$socket" send-keys -t stub 'C-\'
    seen 2 'Program received signal SIGQUIT, Quit'
    tmux -S "$socket" send-keys -t stub continue Enter
    until_seen '^Program terminated with signal SIGQUIT, Quit'
    # Without a shell, the arguments of a run as typed at the terminal,
    # split at white space alone, quotes kept, as on Linux.
    tmux -S "$socket" send-keys -t stub 'set startup-with-shell off' Enter "run args \"a b\" 'c d'" Enter
    until_seen 'exited normally\]'
    [[ $(screen | grep -E '^\[[^ ]*\]$' | tr '\n' ' ') == "[\"a] [b\"] ['c] [d'] " ]] ||
        fail "a run's arguments without a shell, not as on Linux: $(screen)"
    gdb_pid=$(pgrep -P "$(tmux -S "$socket" display -p -t stub '#{pane_pid}')" -x gdb)
    tmux -S "$socket" send-keys -t stub quit Enter
    sleep 0.5
    # (before the terminal goes, whose hang-up would end it)
    pgrep -f -- "--quit-relay $gdb_pid\$" && fail "gdb's Ctrl-\\ relay outlived it"
    tmux -S "$socket" kill-server 2>/dev/null
    pgrep -f "$subject (sleep|spin|ticks)" && fail "a program still runs after kill and quit"
    ;;
quit)
    # gdb ends while its program is stopped, or while it runs: the program
    # ends with it.
    stubbed -ex 'break main' -ex 'run sleep' --args "$subject" >"$work/quit.out"
    (timeout 3 gdb -nx -batch -ix "$work/gdbinit" -ex 'run sleep' --args "$subject" >/dev/null 2>&1)
    sleep 0.5
    pgrep -xf "$subject sleep" && fail "a program that gdb ran still runs after gdb: $(cat "$work/quit.out")"
    # One that gdb ran and then detached from runs on after gdb (with
    # gdb's output, a file, not a pipe that it would hold open).
    timeout 120 gdb -nx -batch -ix "$work/gdbinit" -ex 'break main' -ex 'run sleep' -ex detach \
        --args "$subject" >"$work/detach.out" 2>&1
    sleep 0.5
    pid=$(pgrep -xf "$subject sleep") ||
        fail "a program that gdb detached from ended with gdb: $(cat "$work/detach.out")"
    kill "$pid"
    ;;
*) fail "no case $4" ;;
esac
exit 0
