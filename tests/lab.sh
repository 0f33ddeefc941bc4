#!/bin/bash
# The lab in headless Chromium, through the page's terminal: the learner's
# routes and the instructor's gdb routes run in it and do what the guides
# say; the stepping routes print there what they print on this machine.
#   lab.sh LAB_BUILD_DIR HANDOUT_TREE CASE
# LAB_BUILD_DIR is the lab's build (lab.tar.gz, as learners get it, and
# lab/, with the parts for a cold boot); a screenshot of each case's page
# lands there, lab-CASE.png.
#     file   the page from the disk, the lab from its saved state (unpacked by
#            the page's workers): every route, and a block's status and
#            output as they are (none among them)
#     http   the page from a web server on the loopback address, in a browser
#            that decodes base64 the older way, on a page where no worker
#            may run (the page unpacks the state itself)
#     cold   the lab booted from its kernel, not from the state
#     class  one class variant's handout, with that learner's answers
#     alone  the page without the lab's folder: the guide, and where the lab
#            would come from, and no control of the lab's
#     reproducible  the guest made again from the same downloads: the same
#            kernel, initramfs and package list, byte for byte
#     interactive  gdb on a terminal (script's), as a learner types to it
#     catchpoints  the guest's gdb catches a system call by its name (its
#            names from Debian's gdb), a fork, and reads the siginfo
#     interrupt  ^C at the page's terminal during gdb's stepi 100000 stops
#            the stepping with SIGINT, and gdb's prompt comes back
#     no-wasm  a browser without WebAssembly: the page says that it cannot run
#            the lab, and the guide stays
#     firefox  the page from the disk in Firefox (Debian's ESR), the state
#            unpacked by the page's workers
#     parts    every part of the page, its chunks put together, is its source
#            byte for byte; the archive holds a SHA256SUMS that holds
#     damaged  a part cut short, or one of its chunks changed: the page names
#            its file and says what to do
#     memory   the page's memory gate, with the device's memory forced: a
#            device of 1 GB is told so, one of 2 or 4 GB (a Chromebook, a
#            school laptop) may start the lab
#     ui       the page as a learner meets it (lab/test/ui.mjs): the terminal
#            at common screen sizes, the keyboard in and out, Ctrl+V, what
#            is typed beyond ASCII as UTF-8, the clock, the tools,
#            axe-core's WCAG 2.1 AA rules, a screen reader's view of the
#            revealed line, the pagers' keys, the rest at a quiet prompt,
#            the warm-up unseen, the work kept
#     ui-firefox  the same in Firefox
#     threads  a threaded program (tests/stub_subject.c, LAB_SUBJECT), brought
#            in by the page's "Load my work" as a tar, under gdb at the lab's
#            terminal: a breakpoint in its second thread, info threads,
#            thread apply all bt, stepi in one thread while another runs,
#            break LOC thread N
#     webkit   the page from the disk in WebKit, Safari's engine (Debian's
#            MiniBrowser through WebKitWebDriver, under Xvfb): focus,
#            axe-core, the pagers, window sizes, Ctrl+V, UTF-8 typed,
#            Escape then Tab, tavrel's line out of gdb and in the screen
#            reader's rows, the work kept across a reload, the state
#            unpacked by the workers
cases='file http cold class alone reproducible interactive catchpoints interrupt no-wasm firefox parts damaged memory ui ui-firefox webkit threads'
source "$(dirname "$0")/common.sh"
(($# == 3)) || fail "usage: lab.sh LAB_BUILD_DIR HANDOUT_TREE CASE"
build=$1 handout=$2 case=$3 shots=$1
drive=$root/lab/test/drive.mjs
export LAB_NPM=$build/npm # the lab's npm packages, as its build installed them
[[ -f $build/lab.tar.gz && -f $build/lab/parts.js ]] || fail "no lab in $build"
files_script=$(contract files_script)
[[ -f $handout/$files_script ]] || fail "the handout $handout has no $files_script"

# The lab's folder beside the handout's: as learners unpack it, or with a
# cold boot's parts too.
site=$work/site
mkdir -p "$site"
if [[ $case == cold ]]; then
    ln -s "$build/lab" "$site/lab"
else
    tar -xzf "$build/lab.tar.gz" -C "$site" || fail "cannot unpack $build/lab.tar.gz"
fi
cp -R "$handout" "$site/handout"

# The lab, open in Chromium, until the end of the test: its socket for the
# routes in $work/drive.sock, what it printed in $work/drive.log.
open_lab() { # URL [--cold] [--load TAR]
    node "$drive" "${@:2}" --screenshot "$shots/lab-$case.png" --socket "$work/drive.sock" "$1" \
        </dev/null >"$work/drive.log" 2>&1 &
    driver=$!
    trap 'kill $driver 2>/dev/null; wait $driver 2>/dev/null; chmod -R u+w "$work" 2>/dev/null; rm -rf "$work"' EXIT
    local i
    for ((i = 0; i < 600; i++)); do
        grep -q '^listening$' "$work/drive.log" && return 0
        kill -0 $driver 2>/dev/null || fail "the lab did not start: $(cat "$work/drive.log")"
        sleep 0.5
    done
    fail "the lab did not start in 300 s: $(cat "$work/drive.log")"
}
in_lab() { # ANSWERS GUIDE HANDOUT ROUTE... (solve/routes's arguments)
    "$root/solve/routes" --cell "gcc-release lab" --via "node $root/lab/test/send-route.mjs $work/drive.sock" "$@" ||
        fail "a route did not do in the lab what its guide says"
}
# Who unpacked the saved state: the page's workers, where they may run; the
# page itself where not (the emulator would keep what that took for the
# page's life).
unpacked_by() { # WHO [LOG]
    grep -qx "unpacked $1" "${2:-$work/drive.log}" ||
        fail "the state was not unpacked by the $1: $(grep '^unpacked' "${2:-$work/drive.log}")"
}
instructor_routes=(tavrel-gdb-call tavrel-gdb-return tavrel-gdb-jump quorrin-gdb-wrong-value quorrin-gdb-right-value)

# What a route printed, as it compares between the lab and this machine:
# addresses and process ids left out, the lines in order (the program's
# output and gdb's interleave differently), and the lines of this
# machine's gdb about its thread library, which the lab's has no use for.
comparable() { # FILE
    sed -E 's/0x[0-9a-f]+/ADDRESS/g; s/process [0-9]+/process PID/g' "$1" |
        grep -vE '^\[Thread debugging using libthread_db enabled\]$|^Using host libthread_db library ' | sort
}

case $case in
file)
    open_lab "file://$site/handout/learner.html"
    unpacked_by worker
    mkdir "$work/lab" "$work/here"
    in_lab --keep "$work/lab" "$root/answers.sh" "$root/docs/learner.md" "$site/handout"
    in_lab "$root/answers.sh" "$root/docs/instructor.md" "$site/handout" "${instructor_routes[@]}"
    # A block's status and output come back as they are, none among them.
    while IFS='|' read -r block want_status want_output; do
        got_output=$(printf '%s\n' "$block" | node "$root/lab/test/send-route.mjs" "$work/drive.sock")
        got_status=$?
        [[ $got_status == "$want_status" && $got_output == "$want_output" ]] ||
            fail "the block '$block' came back with status $got_status and '$got_output', not $want_status and '$want_output'"
    done <<'BLOCKS'
true|0|
exit 3|3|
echo x; exit 4|4|x
BLOCKS
    stepping=(tavrel-stop tavrel-stepi tavrel-next quorrin-breakpoint-again quorrin-finish)
    # Here as on a learner's machine: without the C library's debugging
    # symbols, which the lab has not either (libc6-dbg gives gdb more
    # places for a breakpoint, and more to say).
    mkdir "$work/home"
    echo "set debug-file-directory $work/home" >"$work/home/.gdbinit"
    HOME=$work/home "$root/solve/routes" --keep "$work/here" "$root/answers.sh" "$root/docs/learner.md" \
        "$site/handout" "${stepping[@]}" >"$work/here.log" || fail "the stepping routes fail here: $(cat "$work/here.log")"
    for route in "${stepping[@]}"; do
        diff <(comparable "$work/here/$route.out") <(comparable "$work/lab/$route.out") >"$work/diff" ||
            fail "$route prints in the lab other than here (< here, > the lab): $(cat "$work/diff")"
    done
    ;;
http)
    port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
    (cd "$site" && exec "$PYTHON3" -m http.server --bind 127.0.0.1 "$port") >"$work/server.log" 2>&1 &
    server=$!
    for ((i = 0; i < 100; i++)); do
        python3 -c "import urllib.request; urllib.request.urlopen('http://127.0.0.1:$port/')" 2>/dev/null && break
        sleep 0.1
    done
    open_lab "http://127.0.0.1:$port/handout/learner.html" --no-from-base64 --no-worker
    unpacked_by page
    in_lab "$root/answers.sh" "$root/docs/learner.md" "$site/handout" tavrel-stop quorrin-check-pipe
    kill $server
    ;;
firefox)
    open_lab "file://$site/handout/learner.html" --firefox
    unpacked_by worker
    in_lab "$root/answers.sh" "$root/docs/learner.md" "$site/handout" tavrel-stop tavrel-stepi quorrin-check-pipe
    ;;
cold)
    open_lab "file://$site/handout/learner.html" --cold
    in_lab "$root/answers.sh" "$root/docs/learner.md" "$site/handout" tavrel-stepi quorrin-check-pipe
    ;;
class)
    key=${CLASS_FIXTURE?"CLASS_FIXTURE names no class build"}/out/answers.csv
    [[ -f $key ]] || fail "no class build in $CLASS_FIXTURE"
    learner=$(python3 -c 'import csv, sys; print(next(csv.DictReader(open(sys.argv[1], encoding="utf-8")))["learner"])' "$key")
    archive=$(python3 -c 'import csv, sys; print(next(csv.DictReader(open(sys.argv[1], encoding="utf-8")))["archive"])' "$key")
    rm -rf "$site/handout"
    mkdir "$site/handout"
    tar -xzf "$CLASS_FIXTURE/out/$archive" -C "$site/handout" --strip-components=1 || fail "cannot unpack $archive"
    [[ -f $site/handout/$files_script ]] || fail "the class handout $archive has no $files_script"
    open_lab "file://$site/handout/learner.html"
    in_lab --learner "$learner" "$key" "$root/docs/learner.md" "$site/handout"
    in_lab --learner "$learner" "$key" "$root/docs/instructor.md" "$site/handout" tavrel-gdb-call quorrin-gdb-right-value
    # And the learner's own checker, in the lab, takes each of their answers.
    while IFS= read -r -d '' field && IFS= read -r -d '' answer; do
        printf '%s\n' "./check ${field%_*} $(printf '%q' "$answer")" |
            node "$root/lab/test/send-route.mjs" "$work/drive.sock" >"$work/check.out" 2>&1
        [[ $(cat "$work/check.out") == right ]] || fail "./check ${field%_*} in the lab, for $field: $(cat "$work/check.out")"
    done < <(python3 -c 'import csv, sys
row = next(csv.DictReader(open(sys.argv[1], encoding="utf-8")))
for field in row:
    if field.endswith(("_line", "_unlock")):
        sys.stdout.write(field + "\0" + row[field] + "\0")' "$key")
    ;;
alone)
    rm -rf "$site/lab"
    node "$drive" --status "file://$site/handout/learner.html" >"$work/alone.out" 2>&1 ||
        fail "the page alone: $(cat "$work/alone.out")"
    grep -qx "hints open 0" "$work/alone.out" || fail "the page alone: $(cat "$work/alone.out")"
    grep -q "put the lab's folder, named lab, beside this handout's folder" "$work/alone.out" ||
        fail "the page without the lab says: $(cat "$work/alone.out")"
    # Its heading and where the lab comes from, and no control, which the
    # page's code, not there, would have made.
    grep -qx "the lab shows Lab terminal The lab runs this guide's tools in the browser, with nothing installed: put the lab's folder, named lab, beside this handout's folder, then reload this page." \
        "$work/alone.out" || fail "the page without the lab shows: $(grep '^the lab shows' "$work/alone.out")"
    ;;
interactive)
    open_lab "file://$site/handout/learner.html"
    # Its input waits in the terminal while the program runs to the stop.
    printf '%s\n' "printf 'break secret\\nrun\\nstepi\\nfinish\\nquit\\n' | script -qec 'gdb -q bin/quorrin' /dev/null" |
        node "$root/lab/test/send-route.mjs" "$work/drive.sock" >"$work/terminal.out" 2>&1 ||
        fail "gdb on a terminal in the lab: $(cat "$work/terminal.out")"
    sed 's/\x1b\[[0-9;?]*[a-zA-Z]//g' "$work/terminal.out" >"$work/interactive.out" # gdb's colours
    for line in 'Breakpoint 1, 0x[0-9a-f]+ in secret \(\)' 'Run till exit from #0 +0x[0-9a-f]+ in secret \(\)' \
                'exited normally'; do
        grep -qE "$line" "$work/interactive.out" ||
            fail "gdb on a terminal in the lab printed no '$line': $(cat "$work/interactive.out")"
    done
    ;;
catchpoints)
    open_lab "file://$site/handout/learner.html"
    printf '%s\n' "gdb -q -batch -ex 'catch syscall write' -ex 'catch fork' -ex 'info breakpoints' -ex 'run >/dev/null' \\
        -ex 'print \$_siginfo.si_signo' -ex kill bin/quorrin 2>&1" |
        node "$root/lab/test/send-route.mjs" "$work/drive.sock" >"$work/catchpoints.out" 2>&1 ||
        fail "gdb's catchpoints in the lab: $(cat "$work/catchpoints.out")"
    for line in '^1 +catchpoint +keep y +syscall "write" *$' '^2 +catchpoint +keep y +fork *$' \
                '^Catchpoint 1 \(call to syscall write\), ' '^\$1 = 5$'; do
        grep -qE "$line" "$work/catchpoints.out" ||
            fail "gdb's catchpoints in the lab printed no '$line': $(cat "$work/catchpoints.out")"
    done
    if grep -q "not supported" "$work/catchpoints.out"; then
        fail "gdb's catchpoints in the lab: $(cat "$work/catchpoints.out")"
    fi
    ;;
no-wasm)
    node "$drive" --status --no-wasm "file://$site/handout/learner.html" >"$work/no-wasm.out" 2>&1 ||
        fail "the page without WebAssembly: $(cat "$work/no-wasm.out")"
    grep -q "This browser cannot run the lab: it has no WebAssembly" "$work/no-wasm.out" &&
        grep -qx "hints open 0" "$work/no-wasm.out" || fail "the page without WebAssembly says: $(cat "$work/no-wasm.out")"
    ;;
reproducible)
    mkdir "$work/guest"
    cp -al "$build/guest/cache" "$work/guest/" 2>/dev/null || cp -a "$build/guest/cache" "$work/guest/" ||
        fail "cannot copy the guest's downloads"
    "$root/lab/make/make-root" "$build/tools" "$root/lab" "$work/guest" >"$work/make-root.log" 2>&1 ||
        fail "make-root failed: $(tail -5 "$work/make-root.log")"
    for file in kernel initrd packages; do
        cmp -s "$build/guest/$file" "$work/guest/$file" || fail "the guest's $file came out other bytes the second time"
    done
    ;;
parts)
    # The digests of the sources, as this machine's sha256sum has them.
    bios=/usr/share/seabios
    while read -r name source; do
        want=$(sha256sum "$source" | cut -d ' ' -f 1)
        got=$(node -e '
            const fs = require("fs"), path = require("path"), crypto = require("crypto");
            const [dir, name] = process.argv.slice(1);
            const chunks = {};
            // each chunk: a sheet of one rule, its header "NAME INDEX COUNT"
            // and its base64 in pieces, a custom property each
            const files = fs.readdirSync(dir).filter((f) => f.startsWith(name + "-") && /^\d+\.css$/.test(f.slice(name.length + 1)));
            for (const f of files) {
                const text = fs.readFileSync(path.join(dir, f), "utf8"), values = {};
                for (const [, key, value] of text.matchAll(new RegExp(`--${process.argv[3]}(-\\d+)?:"([^"]*)"`, "g"))) values[key ?? ""] = value;
                const [n, i, count] = (values[""] ?? "").split(" ");
                if (n !== name) continue;
                let data = "";
                for (let k = 0; `-${k}` in values; k++) data += values[`-${k}`];
                chunks[i] = { count: Number(count), data };
            }
            const count = chunks[0]?.count;
            if (!count || Object.keys(chunks).length !== count) { console.log(`chunks ${Object.keys(chunks).length} of ${count}`); process.exit(); }
            const bytes = Buffer.concat(Array.from({ length: count }, (_, i) => Buffer.from(chunks[i].data, "base64")));
            console.log(crypto.createHash("sha256").update(bytes).digest("hex"));
        ' "$build/lab" "$name" "$(contract part)")
        [[ $got == "$want" ]] || fail "the part $name does not put together to $source: $got, not $want"
    done <<PARTS
v86 $build/npm/node_modules/v86/build/v86.wasm
state $build/guest/state.zst
kernel $build/guest/kernel
initrd $build/guest/initrd
bios $bios/bios.bin
vgabios $bios/vgabios-stdvga.bin
PARTS
    (cd "$site/lab" && sha256sum --check --strict --quiet SHA256SUMS) || fail "the lab's archive: SHA256SUMS does not hold"
    [[ -f $site/lab/index.html ]] || fail "the lab's archive has no index.html"
    ;;
damaged)
    # How a part is damaged, and the file that the page must name: the last
    # chunk of the state cut short (its base64 short, its rule unclosed), and one
    # character of a chunk in the middle changed (still base64, but other
    # bytes: only its digest tells).
    last=$(cd "$site/lab" && ls state-*.css | sort -V | tail -1)
    cp -a "$site/lab" "$work/intact"
    while read -r how file; do
        rm -rf "$site/lab"
        cp -a "$work/intact" "$site/lab"
        case $how in
        cut) truncate -s $(($(wc -c <"$site/lab/$file") / 2)) "$site/lab/$file" ;;
        changed) python3 -c 'import sys
path = sys.argv[1]
text = bytearray(open(path, "rb").read())
at = len(text) // 2
text[at] = ord("A") if text[at] != ord("A") else ord("B")
open(path, "wb").write(text)' "$site/lab/$file" ;;
        esac
        node "$drive" "file://$site/handout/learner.html" >"$work/damaged.out" 2>&1 &&
            fail "the page started a lab whose $file is $how"
        grep -q "The lab did not start: $file in the lab's folder is damaged or cut short. Download the lab again" \
            "$work/damaged.out" || fail "the page does not name $file ($how): $(head -c 2000 "$work/damaged.out")"
    done <<DAMAGED
cut $last
changed state-3.css
DAMAGED
    ;;
interrupt)
    node "$root/lab/test/interrupt.mjs" "file://$site/handout/learner.html" >"$work/interrupt.out" 2>&1
    status=$?
    cat "$work/interrupt.out"
    ((status == 0)) || fail "^C at the terminal while gdb steps: $(grep -v '^ok ' "$work/interrupt.out")"
    ;;
ui | ui-firefox)
    # shellcheck source=../answers.sh
    . "$root/answers.sh"
    engine=()
    [[ $case == ui-firefox ]] && engine=(--firefox)
    node "$root/lab/test/ui.mjs" "${engine[@]}" "file://$site/handout/learner.html" "$tavrel_text" >"$work/ui.out" 2>&1
    status=$?
    cat "$work/ui.out"
    ((status == 0)) || fail "the page as a learner meets it: $(grep -v '^ok ' "$work/ui.out")"
    ;;
webkit)
    for tool in Xvfb WebKitWebDriver; do
        command -v $tool >/dev/null || fail "no $tool (apt-get install xvfb webkit2gtk-driver)"
    done
    # A display and a port of the test's own.
    Xvfb -displayfd 3 -screen 0 1400x900x24 3>"$work/display" >/dev/null 2>&1 &
    xvfb=$!
    for ((i = 0; i < 100; i++)); do [[ -s $work/display ]] && break; sleep 0.1; done
    [[ -s $work/display ]] || fail "Xvfb did not start"
    DISPLAY=:$(cat "$work/display")
    export DISPLAY
    port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
    WebKitWebDriver --port="$port" >"$work/webdriver.log" 2>&1 &
    webdriver=$!
    trap 'kill $webdriver $xvfb 2>/dev/null; wait 2>/dev/null; rm -rf "$work"' EXIT
    for ((i = 0; i < 100; i++)); do
        python3 -c "import urllib.request; urllib.request.urlopen('http://127.0.0.1:$port/status')" 2>/dev/null && break
        sleep 0.1
    done
    # shellcheck source=../answers.sh
    . "$root/answers.sh"
    node "$root/lab/test/webkit.mjs" "http://127.0.0.1:$port" "file://$site/handout/learner.html" "$tavrel_text" \
        >"$work/webkit.out" 2>&1 || fail "the lab in WebKit: $(cat "$work/webkit.out") $(tail -5 "$work/webdriver.log")"
    grep -q '^revealed$' "$work/webkit.out" || fail "the lab in WebKit: $(cat "$work/webkit.out")"
    unpacked_by worker "$work/webkit.out"
    cat "$work/webkit.out"
    ;;
memory)
    while IFS='|' read -r gb says; do
        node "$drive" --status --device-memory "$gb" "file://$site/handout/learner.html" >"$work/memory.out" 2>&1 ||
            fail "the page on a device of $gb GB: $(cat "$work/memory.out")"
        grep -q "$says" "$work/memory.out" || fail "the page on a device of $gb GB says: $(cat "$work/memory.out")"
    done <<'TABLE'
0.5|This device has too little memory for the lab
1|This device has too little memory for the lab
2|The lab is ready to start
4|The lab is ready to start
8|The lab is ready to start
TABLE
    ;;
threads)
    [[ -x ${LAB_SUBJECT:-} ]] || fail "LAB_SUBJECT names no program"
    mkdir "$work/work"
    cp "$LAB_SUBJECT" "$work/work/thr"
    tar -C "$work/work" -cf "$work/work.tar" ./thr
    open_lab "file://$site/handout/learner.html" --load "$work/work.tar"
    grep -qx loaded "$work/drive.log" || fail "the lab did not load the tar: $(cat "$work/drive.log")"
    printf '%s\n' 'cd "$HOME"' "gdb -batch -ex 'break lab_worker' -ex 'run threads' -ex 'info threads' -ex 'thread apply all bt 1' -ex continue ./thr" \
        "gdb -batch -ex 'break lab_stepped' -ex 'run thread-beside' -ex 'stepi 40' -ex 'break lab_tally thread 2' -ex continue -ex delete -ex continue ./thr" |
        node "$root/lab/test/send-route.mjs" "$work/drive.sock" >"$work/threads.out" 2>&1 ||
        fail "gdb on a threaded program in the lab: $(cat "$work/threads.out")"
    cp "$work/threads.out" "$shots/lab-threads.out"
    # As gdb prints them through the lab's stub (PROCESS.THREAD for a
    # thread's id), in this order.
    at=0
    while IFS= read -r line; do
        found=$(tail -n +$((at + 1)) "$work/threads.out" | grep -nE -m1 -- "$line") ||
            fail "gdb in the lab printed no '$line' (after line $at): $(cat "$work/threads.out")"
        at=$((at + ${found%%:*}))
    done <<'LINES'
^\[New Thread [0-9]+\.[0-9]+\]$
^Thread 2 "lab-worker" hit Breakpoint 1, 0x[0-9a-f]+ in lab_worker \(\)$
^  1 +Thread [0-9]+\.[0-9]+ "thr" +0x[0-9a-f]+ in __kernel_vsyscall \(\)$
^\* 2 +Thread [0-9]+\.[0-9]+ "lab-worker" 0x[0-9a-f]+ in lab_worker \(\)$
^Thread 2 \(Thread [0-9]+\.[0-9]+ "lab-worker"\):$
^Thread 1 \(Thread [0-9]+\.[0-9]+ "thr"\):$
^worker 45$
exited normally
^Thread 3 "thr" hit Breakpoint 1, 0x[0-9a-f]+ in lab_stepped \(\)$
^0x[0-9a-f]+ in lab_tally \(\)$
^Thread 2 "thr" hit Breakpoint 2, 0x[0-9a-f]+ in lab_tally \(\)$
^stepped 499500$
exited normally
LINES
    if grep -q SIGTRAP "$work/threads.out"; then
        fail "a thread stopped with SIGTRAP in the lab: $(cat "$work/threads.out")"
    fi
    ;;
*) fail "unknown case $case" ;;
esac
