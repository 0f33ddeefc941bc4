#!/bin/bash
# reap, which every test runs under: what a test started ends with it, however
# the test ends.
#   reap.sh REAP CASE
#     status    the command's status comes back (0, 1, 77 for a skip, 128 + a
#               signal's number)
#     exit      a test that ends, leaving a daemon (its own session, its
#               parent gone), one that cleared its environment and a tmux
#               server behind: all are gone when reap returns
#     timeout   a real ctest run whose test times out (ctest kills it, no trap
#               runs): its daemon, and one that cleared its environment, end
#     killed    reap itself killed (KILL, as the out-of-memory killer sends
#               it, and nothing walks its tree): the daemon still ends
#     signal    TERM sent to reap goes on to the test, whose trap runs; its
#               daemon ends after it
cases='status exit timeout killed signal'
. "$(dirname "$0")/common.sh"
(($# == 2)) || fail "usage: reap.sh REAP CASE"
reap=$1
# A mark no other process on the machine carries.
mark="reap-test-$$-$RANDOM"

# Whether a process whose command line holds TEXT lives (zombies do not).
alive() {
    local pid
    for pid in $(pgrep -f -- "$1"); do
        [[ $(awk '{print $3}' "/proc/$pid/stat" 2>/dev/null) != Z ]] && return 0
    done
    return 1
}
# Waits up to 10 s for no process to hold TEXT; fails naming WHAT otherwise.
gone() { # TEXT WHAT
    local i
    for ((i = 0; i < 100; i++)); do
        alive "$1" || return 0
        sleep 0.1
    done
    pkill -KILL -f -- "$1"
    fail "$2 outlived its test"
}
# Waits up to 5 s for a process that holds TEXT.
started() { # TEXT
    local i
    for ((i = 0; i < 50; i++)); do
        alive "$1" && return 0
        sleep 0.1
    done
    fail "$1 did not start"
}
# A daemon as tmux's server makes itself: a session of its own, its parent
# gone, sleeping under the name NAME.
daemon_line() { # NAME
    printf '(setsid bash -c '\''exec -a %s sleep 600'\'' </dev/null >/dev/null 2>&1 &)' "$1"
}

case $2 in
status)
    while IFS=$'\t' read -r command want; do
        "$reap" bash -c "$command"
        got=$?
        [[ $got == "$want" ]] || fail "reap bash -c '$command' gave status $got, not $want"
    done <<'EOF'
true	0
exit 1	1
exit 77	77
kill -TERM $$	143
EOF
    "$reap" /nonexistent/command 2>"$work/err"
    got=$?
    { [[ $got == 127 ]] && grep -q 'No such file' "$work/err"; } || fail "a missing command gave status $got: $(cat "$work/err")"
    ;;
exit)
    command -v tmux >/dev/null || fail "no tmux (apt-get install tmux)"
    "$reap" bash -c "$(daemon_line "$mark-daemon"); (env -i bash -c 'exec -a $mark-bare sleep 600' &)
        tmux -L $mark new-session -d 'exec -a $mark-pane sleep 600'; exit 0" || fail "the test itself failed"
    # Gone before reap is: the next test may need what they held.
    for what in daemon bare pane; do
        ! alive "$mark-$what" || { pkill -KILL -f -- "$mark"; fail "the $what outlived reap"; }
    done
    ;;
timeout)
    mkdir "$work/project"
    cat >"$work/project/CMakeLists.txt" <<EOF
cmake_minimum_required(VERSION 3.25)
project(reaped NONE)
enable_testing()
add_test(NAME hangs COMMAND "$reap" bash -c "$(daemon_line "$mark-daemon"); (env -i bash -c 'exec -a $mark-bare sleep 600' &); trap 'echo trapped' EXIT; sleep 600")
set_tests_properties(hangs PROPERTIES TIMEOUT 3)
EOF
    cmake -S "$work/project" -B "$work/build" >"$work/cmake.log" 2>&1 || fail "cmake: $(cat "$work/cmake.log")"
    (cd "$work/build" && ctest --output-on-failure) >"$work/ctest.log" 2>&1
    grep -q 'Timeout' "$work/ctest.log" || fail "the test did not time out: $(cat "$work/ctest.log")"
    gone "$mark-daemon" "a daemon"
    gone "$mark-bare" "a process without the test's environment"
    ;;
killed)
    "$reap" bash -c "$(daemon_line "$mark-daemon"); sleep 600" &
    pid=$!
    started "$mark-daemon"
    kill -KILL "$pid"
    wait "$pid" 2>/dev/null
    gone "$mark-daemon" "a daemon"
    ;;
signal)
    "$reap" bash -c "$(daemon_line "$mark-daemon"); trap 'echo trapped >$work/trap; exit 143' TERM; sleep 600 & wait" &
    pid=$!
    started "$mark-daemon"
    kill -TERM "$pid"
    wait "$pid"
    got=$?
    [[ $got == 143 ]] || fail "reap gave status $got after TERM, not 143"
    [[ -s $work/trap ]] || fail "the test's trap did not run"
    gone "$mark-daemon" "a daemon"
    ;;
*) fail "no case $2" ;;
esac
exit 0
