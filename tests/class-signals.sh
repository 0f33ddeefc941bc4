#!/bin/bash
# Class builds: stopped by a signal, or failing, at chosen steps.
#   class-signals.sh CANONICAL_BIN_DIR CASE
cases='signals failure'
. "$(dirname "$0")/class-common.sh"

case $case in
signals)
    printf '%s\n' 'Ada Lovelace' 'Grace Hopper' 'Alan Turing' >"$work/class"
    build "$work/fresh" "$work/seed" "$work/class"
    # STEP|DETAIL|SIGNAL|STATUS|what stderr says was published. The steps:
    # a worker configured, a variant built, every variant staged (the
    # signal waits for the publishing to end), the key moved in.
    rows=(
        "configured|0|TERM|143|published: nothing$"
        "variant|1|HUP|129|published: nothing$"
        "variant|0|INT|130|published: nothing$"
    )
    # While the files move in, each signal waits until they are all there.
    for step in staged published-key; do
        for signal in INT:130 TERM:143 HUP:129; do
            rows+=("$step||${signal%:*}|${signal#*:}|published: the whole new key of 3 learners")
        done
    done
    for row in "${rows[@]}"; do
        IFS='|' read -r step detail signal status published <<<"$row"
        rm -rf "$work/out"
        hook "$step" "$detail" "kill -$signal \$PPID"
        class "$work/class" "$work/seed" "$work/out" >"$io/stdout" 2>"$io/stderr"
        got=$?
        unset CLASS_BUILD_HOOK
        [[ $got == "$status" ]] || fail "$signal at $step: status $got, expected $status: $(cat "$io/stderr")"
        [[ $(wc -l <"$io/stderr") == 1 ]] && grep -qE "stopped by SIG$signal; $published" "$io/stderr" ||
            fail "$signal at $step said: $(cat "$io/stderr")"
        nothing_left "$work/out"
        if [[ $published == *nothing* ]]; then
            [[ ! -e $work/out ]] || fail "$signal at $step left $(ls -A "$work/out")"
        else
            same_class "$work/out" "$work/fresh"
        fi
    done
    # TERM while cmake configures the build tree: cmake ends before the
    # build removes what it made, and writes nothing after. A cmake of the
    # test's own says when it runs, and writes into its build tree for a
    # while, as cmake does.
    mkdir "$work/slow"
    cat >"$work/slow/cmake" <<EOF
#!/bin/bash
while ((\$#)) && [[ \$1 != -B ]]; do shift; done
touch '$work/configuring'
for ((i = 0; i < 5000; i++)); do mkdir -p "\$2/CMakeFiles"; done # about 5 s
EOF
    chmod +x "$work/slow/cmake"
    rm -rf "$work/out" "$work/configuring"
    PATH=$work/slow:$PATH "$root/exercise" class "$work/class" "$work/seed" "$work/out" >"$io/stdout" 2>"$io/stderr" &
    pid=$!
    for ((i = 0; i < 300; i++)); do [[ -e $work/configuring ]] && break; sleep 0.05; done
    kill -TERM $pid
    wait $pid
    got=$?
    [[ $got == 143 && $(cat "$io/stderr") == 'class: stopped by SIGTERM; published: nothing' ]] ||
        fail "TERM while cmake configures: status $got: $(cat "$io/stderr")"
    sleep 6 # as long as the cmake would have gone on
    [[ ! -e $work/out ]] || fail "TERM while cmake configures left: $(find "$work/out")"
    nothing_left "$work/out"
    # Into a directory with an earlier key: the signal leaves it as it was.
    rm -rf "$work/out"
    build "$work/out" "$work/seed" <(head -2 "$work/class")
    before=$(state "$work/out")
    hook variant 2 'kill -TERM $PPID' # the one learner not in the key
    class "$work/class" "$work/seed" "$work/out" >"$io/stdout" 2>"$io/stderr"
    got=$?
    unset CLASS_BUILD_HOOK
    [[ $got == 143 ]] && grep -q 'published: the earlier key, as it was (2 learners)' "$io/stderr" ||
        fail "TERM with an earlier key: status $got: $(cat "$io/stderr")"
    [[ $(state "$work/out") == "$before" ]] || fail "TERM changed the earlier key's directory"
    nothing_left "$work/out"
    # Ctrl-C in a terminal reaches the whole process group; one line, 130.
    rm -rf "$work/out"
    hook variant 1 'kill -INT -- -$(ps -o pgid= $PPID | tr -d " ")'
    setsid --wait bash -c 'exec "$0" class "$@"' "$root/exercise" "$work/class" "$work/seed" "$work/out" \
        >"$io/stdout" 2>"$io/stderr"
    got=$?
    unset CLASS_BUILD_HOOK
    [[ $got == 130 && $(wc -l <"$io/stderr") == 1 ]] || fail "Ctrl-C: status $got, stderr: $(cat "$io/stderr")"
    nothing_left "$work/out"
    # KILL, which no process can catch, while a worker packs a handout: its
    # packing ends with it. A tar of the test's own holds it until then.
    mkdir "$work/fake"
    cat >"$work/fake/tar" <<EOF
#!/bin/sh
if [ -e '$work/hold' ]; then touch '$work/held'; sleep 60; fi
exec '$(command -v tar)' "\$@"
EOF
    chmod +x "$work/fake/tar"
    rm -rf "$work/out"
    hook configured 0 "touch '$work/hold'; while [ ! -e '$work/held' ]; do sleep 0.1; done; kill -KILL \$PPID"
    PATH=$work/fake:$PATH taskset -c 0,1 "$root/exercise" class "$work/class" "$work/seed" "$work/out" \
        >"$io/stdout" 2>"$io/stderr"
    got=$?
    unset CLASS_BUILD_HOOK
    rm -f "$work/hold"
    [[ $got == 137 ]] || fail "KILL while a worker packs: status $got: $(cat "$io/stderr")"
    nothing_left "$work/out"
    # KILL after a variant, and after the key moved in: the next run clears
    # what is left and builds.
    for step in variant published-key; do
        rm -rf "$work/out"
        hook "$step" "$([[ $step == variant ]] && echo 1)" 'kill -KILL $PPID'
        class "$work/class" "$work/seed" "$work/out" >"$io/stdout" 2>"$io/stderr"
        got=$?
        unset CLASS_BUILD_HOOK
        [[ $got == 137 ]] || fail "KILL at $step: status $got"
        nothing_left "$work/out"
        [[ -n $(find "$work/out" -maxdepth 1 -name '.class.*' -type d) ]] || fail "KILL at $step left no staging to clear"
        if [[ $step == published-key ]]; then
            [[ -f $work/out/answers.csv ]] || fail "KILL after the key moved in, and no key"
        fi
        build "$work/out" "$work/seed" "$work/class"
        [[ -z $(find "$work/out" -maxdepth 1 -name '.class.*') ]] || fail "the run after KILL at $step left the staging"
        same_class "$work/out" "$work/fresh"
    done
    ;;
failure)
    # A variant that fails: nothing published, nothing left, the failure's
    # log shown.
    printf '%s\n' 'Ada Lovelace' 'Grace Hopper' 'Alan Turing' >"$work/class"
    hook variant 1 'exit 1'
    class "$work/class" "$work/seed" "$work/out" >"$io/stdout" 2>"$io/stderr"
    status=$?
    [[ $status == 1 ]] || fail "a failed variant: status $status"
    grep -q 'the class build failed; published: nothing$' "$io/stderr" || fail "it said: $(cat "$io/stderr")"
    [[ ! -e $work/out ]] || fail "a failed build left $(ls -A "$work/out")"
    nothing_left "$work/out"
    build "$work/out" "$work/seed" <(head -1 "$work/class")
    before=$(state "$work/out")
    class "$work/class" "$work/seed" "$work/out" >"$io/stdout" 2>"$io/stderr"
    status=$?
    [[ $status == 1 && $(state "$work/out") == "$before" ]] || fail "a failed variant changed an earlier key's directory"
    grep -q 'published: the earlier key, as it was (1 learner)$' "$io/stderr" || fail "it said: $(cat "$io/stderr")"
    unset CLASS_BUILD_HOOK
    # Two builds into one directory at once: the second one stops.
    rm -rf "$work/out"
    hook configured 0 "env -u CLASS_BUILD_HOOK '$root/exercise' class '$work/class' '$work/seed' '$work/out' >'$work/second.out' 2>'$work/second.err'; echo \$? >'$work/second.status'"
    build "$work/out" "$work/seed" "$work/class"
    unset CLASS_BUILD_HOOK
    [[ $(cat "$work/second.status") == 2 ]] && grep -q 'another class build is writing' "$work/second.err" ||
        fail "the second build: status $(cat "$work/second.status"): $(cat "$work/second.err")"
    [[ $(rows "$work/out/answers.csv" | wc -l) == 3 ]] || fail "the first build's key lost rows"
    # A full disk: status 1, one clear line, nothing left.
    mkdir "$work/small"
    unshare --mount bash -c 'mount -t tmpfs -o size=128k tmpfs "$1" && "$2" class "$3" "$4" "$1/out"
        echo "status $?"; echo "left: $(ls -A "$1")"' - "$work/small" "$root/exercise" "$work/class" "$work/seed" \
        >"$io/stdout" 2>"$io/stderr"
    grep -qx 'status 1' "$io/stdout" && grep -qx 'left: ' "$io/stdout" || fail "a full disk: $(cat "$io/stdout" "$io/stderr")"
    [[ $(wc -l <"$io/stderr") == 1 ]] && grep -q 'no space left' "$io/stderr" || fail "a full disk said: $(cat "$io/stderr")"
    ;;
*)
    echo "unknown case $case" >&2
    exit 2
    ;;
esac
exit 0
