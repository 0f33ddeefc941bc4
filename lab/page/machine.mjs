// machine: the emulated machine's care: its memory spared at a restore,
// its rest at a quiet prompt, its JIT held off on the way to the first
// prompt, and what the page lets go freed at once.

// The emulator's code, but for one thing: restoring a state, it first
// zeroes the whole of the guest's memory, which makes the browser hold
// every page of it, though the state fills less than half and a new
// machine's memory is zero already. Here it zeroes only the pages that
// are not (reading a page that nothing wrote costs no memory).
export function sparing(exports) {
    const zero = exports.zero_memory, zeroed = exports.is_memory_zeroed;
    if (typeof zero !== "function" || typeof zeroed !== "function") return exports;
    return Object.assign({}, exports, {
        zero_memory(address, length) {
            for (let at = address, end = address + length; at < end; at += 4096) {
                const span = Math.min(4096, end - at);
                if (!zeroed(at, span)) zero(at, span);
            }
        },
    });
}

// What the page and the emulator let go (the restore's buffers, the
// compiler's leavings) the browser frees only when it next collects: a
// large buffer, made and dropped (never written, so it costs no memory),
// makes it collect now.
export function release() {
    try { new ArrayBuffer(256 << 20); } catch { /* too little address space: it collects anyway */ }
}

// A cold boot: until the guest's first process waits for the page, which
// it says with SENTINEL on the console.
export function waiting(emulator, sentinel) {
    return new Promise((resolve) => {
        let seen = "";
        const listen = (byte) => {
            seen = (seen + String.fromCharCode(byte)).slice(-sentinel.length);
            if (seen.includes(sentinel)) { emulator.remove_listener("serial0-output-byte", listen); resolve(); }
        };
        emulator.add_listener("serial0-output-byte", listen);
    });
}

// The JIT held off until the shell's first prompt (one that ends with
// PROMPT_END), ten seconds at most: compiling the code that runs once on
// the way there costs more than it saves. And each piece it compiles is
// one page of the guest's code, not up to three: less code that never runs
// is compiled, which spares the browser some 25 MB of compiled code and its
// bookkeeping, and the routes ran no slower for it, most of them faster.
export function holdJit(emulator, promptEnd) {
    const config = (index, value) => { try { emulator.v86.cpu.set_jit_config(index, value); } catch { /* another v86 */ } };
    const jit = (on) => config(0, on ? 0 : 1);
    config(1, 1); // the most pages in one compiled piece
    jit(false);
    let tail = "";
    const until = setTimeout(() => jit(true), 10000);
    const waitPrompt = (byte) => {
        tail = (tail + String.fromCharCode(byte)).slice(-promptEnd.length);
        if (tail !== promptEnd) return;
        jit(true);
        clearTimeout(until);
        setTimeout(release, 0);
        emulator.remove_listener("serial0-output-byte", waitPrompt);
    };
    emulator.add_listener("serial0-output-byte", waitPrompt);
}

// A machine at a prompt that nobody types at costs nothing: after a few
// quiet seconds at the shell's prompt it stops, and wake (the next key,
// paste or size) starts it again; its clock follows the browser's through
// the rest. The shell says itself when it waits at its prompt and when a
// command starts (it writes the files that WORDS name, prompted and running,
// on the share), whatever its prompt looks like and whatever a command
// prints; a program that says nothing, gdb, waits at one of PROMPTS, the
// screen's last characters, while the shell runs it. A tab out of sight
// costs nothing either: the machine waits until it is seen again, and
// wakes then only if it was not at rest.
export class Rest {
    constructor(emulator, prompts, words) {
        this.emulator = emulator;
        this.prompts = prompts;
        this.quiet = Date.now();
        this.last = "";
        this.prompted = false; // the shell's word: at its prompt, no command running
        this.asleep = false;
        this.halted = false; // stopped for good: another tab took the lab over
        emulator.add_listener("serial0-output-byte", (byte) => {
            this.last = (this.last + String.fromCharCode(byte)).slice(-6);
            this.quiet = Date.now();
        });
        emulator.add_listener("9p-write-end", ([name]) => {
            if (name === words.running) this.prompted = false;
            if (name === words.prompted) this.prompted = true;
        });
    }

    halt() {
        this.halted = true;
        this.emulator.stop();
    }

    wake() {
        this.quiet = Date.now();
        if (!this.asleep || this.halted) return;
        this.asleep = false;
        this.emulator.run();
    }

    // Whether the machine waits for the learner: the shell at its prompt,
    // or gdb at its own.
    waiting() {
        return this.prompted || this.prompts.some((prompt) => this.last.endsWith(prompt));
    }

    // The machine stopped where it waits for the learner, quiet for three
    // seconds, once the guest has warmed up (READY says so).
    rest(ready) {
        if (this.asleep || this.halted || !ready() || document.hidden || Date.now() - this.quiet < 3000) return;
        if (!this.waiting()) return;
        this.asleep = true;
        this.emulator.stop();
        // What the emulator's compiling left behind goes now too, not
        // at a collection that a resting page may never make.
        release();
    }

    // Every second.
    watch(ready) {
        setInterval(() => this.rest(ready), 1000);
        document.addEventListener("visibilitychange", () => {
            if (document.hidden) this.emulator.stop();
            else if (!this.asleep && !this.halted) this.emulator.run();
        });
    }
}
