// The lab on the learner's guide page: a small i386 Linux in v86, started
// from its saved state, with the handout's files in root's home and a
// terminal on the machine's serial console. Every part comes from the lab's
// folder as a script or a style sheet (a page opened from the disk may load
// those, not fetch files); nothing comes from anywhere else. This is the
// page's glue: its controls, the start, and the share between page and
// guest; each other job is a module of its own beside it.
import { controls } from "./controls.mjs";
import { HandIn } from "./handin.mjs";
import { KeysAddon, typing } from "./keys.mjs";
import { Rest, holdJit, sparing, waiting } from "./machine.mjs";
import { Parts } from "./parts.mjs";
import { loadSave } from "./save.mjs";
import { Keeping } from "./storage.mjs";
import { OneTab } from "./tabs.mjs";
import { ustar } from "./ustar.mjs";
import { unpacked } from "./zstd.mjs";

const here = document.currentScript.src.replace(/[^/]*$/, "");
const box = document.getElementById("lab");
if (box) page(box);

function page(box) {
    const status = box.querySelector(".lab-status");
    const { start, take, progress, reader, screen, work, save: saveButton, handIn: handInButton, load: loadInput,
            afresh } = controls(box);
    const kept = new Keeping(location.pathname);
    const tab = new OneTab(`enciphered-lab:${location.pathname}`);
    tab.onLost = () => {
        kept.closed = true;
        self[names.lab]?.rest?.halt();
        say("Another tab of this browser took the lab over: this tab's lab is stopped, and your work is kept " +
            "there. Reload this page to take it back.");
    };
    const parts = new Parts(here, CONTRACT.part);
    const names = CONTRACT.globals;
    // The end of root's prompt: bash's \$ is # for root.
    const promptEnd = CONTRACT.prompt.endsWith("\\$ ") ? "# " : CONTRACT.prompt.slice(-2);
    // The screen reader switch, as the learner left it.
    try { reader.checked = localStorage.getItem("lab-screen-reader") === "on"; } catch { /* no storage */ }
    reader.addEventListener("change", () => {
        try { localStorage.setItem("lab-screen-reader", reader.checked ? "on" : "off"); } catch { /* no storage */ }
    });
    const say = (text) => { status.textContent = text; };
    // A line for the status after the reload that comes next.
    const note = (text) => { try { sessionStorage.setItem("lab-loaded-note", text); } catch { /* no storage */ } };
    const params = new URLSearchParams(location.search);

    if (typeof WebAssembly !== "object") {
        say("This browser cannot run the lab: it has no WebAssembly. Use a current Chromium, Firefox or Safari.");
        return;
    }
    if (navigator.deviceMemory && navigator.deviceMemory < 2) {
        say("This device has too little memory for the lab (it needs about 1 GB free). The guide works without it.");
        return;
    }
    say("The lab is ready to start: a small Linux runs in this page, with gdb, objdump and strace, and your handout's files in its home directory.");
    start.hidden = false;
    work.hidden = false;
    kept.load().then((bytes) => { saveButton.disabled = !bytes; });
    // "Load my work" takes back at least what the home has room for (the
    // guest's root, which holds it, has some 46 MB free): a home near that
    // is said at each keeping, and a save past what a load takes asks first.
    const room = CONTRACT.save_room;
    const held = () => (kept.list || []).reduce((n, member) => n + (member.bytes?.length || 0), 0);
    const roomLeft = () => {
        const now = held();
        if (now <= 0.9 * room) return "";
        return now > room
            ? ` Your files take ${(now / 1e6).toFixed(1)} MB, more than the ${(room / 1e6).toFixed(0)} MB that "Load my ` +
              "work\" takes back: delete some before you save your work."
            : ` Your files take ${(now / 1e6).toFixed(1)} MB, near the home folder's room (df -h ~ says what is left).`;
    };
    saveButton.addEventListener("click", async () => {
        const bytes = await kept.load();
        if (!bytes) return;
        if (held() > room && !confirm(`Your files take ${(held() / 1e6).toFixed(1)} MB, more than the ` +
                                      `${(room / 1e6).toFixed(0)} MB that "Load my work" takes back: a save of them ` +
                                      "could not be loaded. Save them anyway?")) return;
        const link = document.createElement("a");
        const file = new Blob([bytes], { type: "application/x-tar" });
        link.href = URL.createObjectURL(file);
        link.download = "lab-work.tar";
        document.body.appendChild(link);
        link.click();
        link.remove();
        self[names.lab] && (self[names.lab].saved = file); // what was downloaded, for the lab's tests
        say(`Your work is saved as lab-work.tar (${Math.max(1, Math.round(bytes.length / 1024))} KB): see your ` +
            "browser's downloads. \"Load my work\" brings it back, in any browser.");
    });
    loadInput.addEventListener("change", async () => {
        const file = loadInput.files[0];
        if (!file) return;
        loadInput.value = ""; // the same file may come again
        // Held whole before anything is replaced.
        const checked = await loadSave(new Uint8Array(await file.arrayBuffer()), file.name, CONTRACT.save_room);
        if (!checked.ok) {
            say(`${checked.why}. Nothing was loaded: the work kept in this browser stays as it was.`);
            return;
        }
        if (await kept.load()) {
            const saved = new Date(file.lastModified).toLocaleString();
            if (!confirm(`Load my work from ${file.name} (saved ${saved})? Its files and shell history take the place ` +
                         "of the work kept in this browser now, which is then gone: save it first if you need it.")) {
                say(`Nothing was loaded from ${file.name}: the work kept in this browser stays as it was.`);
                return;
            }
        }
        const left = checked.leftOut.map(([member, why]) => `${member} (${why})`);
        say(`Loading your work from ${file.name}…`);
        note(`Your work was loaded from ${file.name}. ` + (left.length ? `Left out: ${left.join("; ")}. ` : ""));
        if ((await kept.store(checked.archive, true)) === false && (await kept.works())) {
            say(`The work in ${file.name} could not be kept in this browser (it may be out of room): nothing was ` +
                "loaded, and the work kept in this browser stays as it was.");
            return;
        }
        location.search = "?lab"; // the lab again, with this work
    });
    afresh.addEventListener("click", async () => {
        if (!confirm("Start afresh: the files you made in the lab and your shell's history are deleted.")) return;
        await kept.clear();
        note("Started afresh: the files you made in the lab and your shell's history are deleted. ");
        location.search = "?lab";
    });
    // One tab at a time runs the lab: a second one says so, and may take
    // it over.
    const begin = async () => {
        if (!(await tab.take())) {
            say("The lab is open in another tab of this browser, which keeps your work there: it runs in one tab " +
                "at a time. Take it over here, and that tab's lab stops.");
            take.hidden = false;
            return;
        }
        kept.hold();
        boot().catch(failed);
    };
    take.addEventListener("click", async () => {
        take.hidden = true;
        await tab.take(true);
        kept.hold();
        boot().catch(failed);
    });
    let ready = () => "none", typeIn = () => {};
    const handIn = new HandIn({ button: handInButton, say, storage: kept, ready: () => ready(), type: (text) => typeIn(text) });
    start.addEventListener("click", () => { start.hidden = true; begin(); });
    if (params.has("lab")) { start.hidden = true; begin(); }

    function failed(error) {
        progress.hidden = true;
        const memory = error instanceof RangeError || /memory/i.test(String(error));
        say(memory ? "The lab could not get the memory it needs (about 1 GB). Close other tabs and reload the page."
                   : `The lab did not start: ${error.message || error}`);
        self[names.error] = String(error);
    }

    async function boot() {
        const opened = performance.now();
        const cold = params.get("lab") === "cold";
        const files = await load(cold);
        say("Starting the lab…");
        const { terminal, fit } = open();
        const wasm = await parts.bytes(files.v86);
        const module = await WebAssembly.compile(wasm);
        wasm.buffer.transfer?.(0); // compiled: its bytes go now, not at the next collection
        const { options, copies, unpacker } = await machine(module, files, cold);
        const emulator = new self.V86(options);
        self[names.lab] = { emulator, terminal, opened, unpacker, storage: kept, handIn };

        // The console's bytes reach the terminal a batch at a time.
        let pending = [];
        emulator.add_listener("serial0-output-byte", (byte) => {
            if (!pending.length) setTimeout(() => { terminal.write(Uint8Array.from(pending)); pending = []; }, 0);
            pending.push(byte);
        });
        const rest = new Rest(emulator, ["(gdb) "], { running: CONTRACT.running, prompted: CONTRACT.prompted });
        const typed = typing(emulator);
        const send = (data) => { if (!rest.halted) { rest.wake(); typed(data); } };
        self[names.lab].asleep = () => rest.asleep;
        self[names.lab].rest = rest;
        terminal.onData(send);
        typeIn = send;
        terminal.loadAddon(new KeysAddon(send));

        await new Promise((resolve) => emulator.add_listener("emulator-loaded", resolve));
        // The state is the guest's memory now: its bytes go at once.
        options.initial_state?.buffer.transfer?.(0);
        for (const copy of copies) copy.transfer?.(0);
        holdJit(emulator, promptEnd);
        if (cold) await waiting(emulator, CONTRACT.sentinel);
        // The guest's second serial line: each size of the terminal after
        // the first, and the page's word of the work it has kept.
        const line = `${CONTRACT.resize}-input`;
        const second = (text) => { for (const c of text) emulator.bus.send(line, c.charCodeAt(0)); };
        // The size again at the shell's first prompt: the start sets the
        // size of the first line, after any that came on the second line
        // before it (the page's status, changing then, may size the terminal
        // anew).
        const { warm, busy } = await share(emulator, second, () => second(`${terminal.cols} ${terminal.rows}\n`));
        self[names.lab].busy = busy; // for the lab's tests, which close the page once its work is kept
        // Hand in types at the shell's prompt only: no command runs (the
        // guest's word), and nothing typed there since.
        ready = () => (rest.halted ? "none" : !busy() && rest.last.endsWith(promptEnd) ? "prompt" : "busy");
        const handout = self[names.files] || {};
        emulator.serial0_send(`${terminal.cols} ${terminal.rows} ${Math.floor(Date.now() / 1000)}\n`);
        terminal.onResize(({ cols, rows }) => {
            rest.wake();
            second(`${cols} ${rows}\n`);
        });
        // The shell's prompt, as it says, or gdb's, and quiet.
        rest.watch(() => warm());
        // The shell keeps the work at its prompt: closing the page while a
        // program runs (an editor with a file just written, gdb), or before
        // the page has the work that the shell kept, the browser asks first.
        addEventListener("beforeunload", (event) => {
            if (!busy()) return;
            event.preventDefault();
            event.returnValue = "";
        });
        new ResizeObserver(() => {
            const size = fontSize();
            if (terminal.options.fontSize !== size) terminal.options.fontSize = size;
            fit.fit();
        }).observe(screen);
        reader.addEventListener("change", () => { terminal.options.screenReaderMode = reader.checked; });
        progress.hidden = true;
        let noted = "";
        try {
            noted = sessionStorage.getItem("lab-loaded-note") || "";
            sessionStorage.removeItem("lab-loaded-note");
        } catch { /* no storage */ }
        const keeping = await kept.persistence();
        // Short, for the pane below a phone's guide.
        say(noted + (Object.keys(handout).length
            ? "The lab runs, with your handout's files in its home folder. "
            : `The lab runs, but without your handout's files: ${CONTRACT.files_script} is missing beside this page. `) + {
            kept: "Your files and shell history are kept in this browser.",
            asked: "Your files and shell history are kept in this browser (if it asks to store data here, allow it, " +
                "and it keeps them for good).",
            unsaid: "Your files and shell history are kept in this browser, but a private window forgets them when it " +
                "closes: there, use \"Save my work\" before you close the page.",
            none: "This browser keeps nothing for this page: use \"Save my work\" before you close it, and \"Load my " +
                "work\" next time.",
        }[keeping]);
        // A keeping, said in the status region (which a screen reader reads
        // out at each change) only where it changes what the learner was
        // told: the first, the first that the browser refused, the first
        // kept after that; not again after every command.
        let told = "";
        self[names.lab].kept = (stored, at) => {
            // Near the home's room or past what a load takes back is news too.
            const room = roomLeft();
            const now = (stored || keeping === "none" ? "kept" : "refused") + (room ? ` ${room.includes("more than") ? "over" : "near"}` : "");
            if (now === told) return;
            const time = at.toLocaleTimeString(), again = told.startsWith("refused") ? " again" : "";
            told = now;
            say(now.startsWith("refused")
                ? `Your work could not be kept in this browser at ${time} (it may be out of room): use \"Save my ` +
                  "work\" now, and delete files you no longer need."
                : (keeping === "kept" || keeping === "asked" ? `Your work was kept in this browser${again} at ${time}.`
                : keeping === "unsaid" ? `Your work was kept in this browser${again} at ${time} (in a private window, save it before you close the page).`
                : `Your work is in this tab at ${time}, and in no storage: save it before you close the page.`) + room);
        };
        terminal.focus();
        self[names.lab].started = performance.now();
    }

    // The parts that this start needs, loaded with the emulator and the
    // terminal, the progress bar a step for each; their manifest entries
    // by name.
    async function load(cold) {
        const manifest = await parts.script("parts.js").then(() => self[names.manifest]);
        const files = manifest.filter((part) => CONTRACT.parts[cold ? "cold" : "warm"].includes(part.name));
        const total = files.reduce((n, part) => n + part.chunks, 3);
        let loaded = 0;
        progress.hidden = false;
        progress.max = total;
        const step = () => { progress.value = ++loaded; };
        say("Loading the lab…");
        const loading = [parts.script("xterm.js"), parts.script("fit.js"), parts.script("v86.js")];
        for (const part of files)
            for (let i = 0; i < part.chunks; i++) loading.push(parts.sheet(`${part.name}-${i}.css`));
        await Promise.all(loading.map((promise) => promise.then(step)));
        return Object.fromEntries(files.map((part) => [part.name, part]));
    }

    // The terminal fills its pane, in the page's own font size (which
    // follows the browser's zoom and text size).
    function open() {
        const terminal = new self.Terminal({ cols: 80, rows: 24, convertEol: false, scrollback: 5000,
                                             fontFamily: "ui-monospace, monospace", fontSize: fontSize(),
                                             screenReaderMode: reader.checked });
        const fit = new self.FitAddon.FitAddon();
        terminal.loadAddon(fit);
        screen.hidden = false;
        terminal.open(screen);
        // Its input says the way out (Escape, then Tab), as the keys' line does.
        if (document.getElementById("lab-keys")) terminal.textarea?.setAttribute("aria-describedby", "lab-keys");
        // The input's caret blinks while the terminal has the focus, unseen;
        // on a layer of its own each blink repaints that alone, not the page
        // (WebKit spent some 5 % of a core at a resting prompt on it).
        if (terminal.textarea) terminal.textarea.style.willChange = "transform";
        fit.fit();
        return { terminal, fit };
    }

    // The emulator's options: from the saved state, or for a cold boot the
    // firmware, kernel and initrd; the state's copies to free once it is
    // restored; who unpacked the state, for the lab's tests.
    async function machine(module, files, cold) {
        const options = Object.assign({}, self[names.machine], {
            wasm_fn: async (env) => sparing((await WebAssembly.instantiate(module, env)).exports),
            autostart: true,
        });
        const copies = [];
        let unpacker = "none";
        if (cold) {
            for (const [name, key] of [["bios", "bios"], ["vgabios", "vga_bios"], ["kernel", "bzimage"], ["initrd", "initrd"]])
                options[key] = { buffer: (await parts.bytes(files[name])).buffer };
        } else {
            const [whole, by] = await unpacked(module, await parts.bytes(files.state));
            unpacker = by;
            const state = whole.buffer;
            // The emulator copies each of the state's parts out of it, and
            // the guest's memory from there into the machine: that first
            // copy goes at once too, once the machine has it, not at the
            // browser's next collection (which Firefox may not make for long).
            state.slice = function (...range) {
                const copy = ArrayBuffer.prototype.slice.apply(this, range);
                if (copy.byteLength >= 16 << 20) copies.push(copy);
                return copy;
            };
            options.initial_state = { buffer: state };
        }
        return { options, copies, unpacker };
    }

    // The share between page and guest: the learner's work as kept, and
    // the handout, before the line that the guest waits for. The work comes
    // back each time the shell has kept it. Returns who said the guest has
    // warmed up (warm: "guest", "time" after a minute, "" until then), and
    // whether work may be lost now (busy): the shell runs a command or
    // keeps the work (from the command's start, as the shell says, or from
    // the keeping's first bytes, to its prompt), or the page has yet to
    // keep what the shell sent.
    async function share(emulator, second, sized) {
        const saved = await kept.load();
        const keptFile = `${CONTRACT.keep}/${CONTRACT.kept}`, signalFile = `${CONTRACT.keep}/${CONTRACT.kept_signal}`;
        if (saved) await emulator.create_file(keptFile, saved);
        let warm = "";
        const warmed = setTimeout(() => { warm = "time"; }, 60000);
        self[names.lab].warm = () => warm;
        // Each keeping in its turn: the guest's word of its start, read
        // before its archive (which a later keeping may have written over
        // since: that one is at least as new), the archive merged with the
        // work as kept, and the page's word back on the second serial line
        // (SECOND), for the next keeping to send whole what changed since (or,
        // where the page lacks a file that the guest calls unchanged, all).
        let turn = Promise.resolve(), running = false, turns = 0, first = true;
        emulator.add_listener("9p-write-end", ([name]) => {
            if (name === CONTRACT.warm) { warm = "guest"; clearTimeout(warmed); }
            if (name === CONTRACT.running || name === CONTRACT.kept) running = true;
            if (name === CONTRACT.prompted) {
                running = false;
                if (first) sized();
                first = false;
            }
            if (name !== CONTRACT.kept_signal) return;
            turns++;
            turn = turn.then(async () => {
                const began = new TextDecoder().decode(await emulator.read_file(signalFile)).trim();
                // The store copies what it keeps of the emulator's own buffer
                // of the file, which the guest writes again at the next keeping.
                const stored = await kept.store(await emulator.read_file(keptFile));
                if (stored === undefined) return; // another tab has the lab
                second(`kept ${stored === "again" ? "" : began}\n`);
                if (stored === "again") return;
                saveButton.disabled = false;
                self[names.lab].kept?.(stored, new Date());
            }).catch(() => {}).finally(() => { turns--; });
        });
        // The handout as one tar archive, which the guest unpacks with one
        // program and few requests on the share (each is a round trip out
        // of the machine), before the learner's first prompt; each file
        // with its mode in the handout's list. Its files' time is a second
        // before the clock that the start sets: a file written since has a
        // later one, even while the guest's file times stand still (its
        // coarse clock may not tick for seconds after a restore), so that
        // lab-keep never takes a patched file for the handout's own.
        const handout = self[names.files] || {};
        await emulator.create_file(CONTRACT.handout, ustar(Object.entries(handout).map(
            ([file, data]) => [file, Uint8Array.from(atob(data), (c) => c.charCodeAt(0))]),
            CONTRACT.handout_modes, Math.floor(Date.now() / 1000) - 1));
        // The handout's own files, which the keeping leaves out (they come
        // again from the handout), named as tar names them in the home
        // folder that it packs (./NAME).
        await emulator.create_file(CONTRACT.handout_list,
                                   new TextEncoder().encode(Object.keys(handout).map((file) => `./${file}\n`).join("")));
        return { warm: () => warm, busy: () => running || turns > 0 };
    }

    function fontSize() {
        return Math.round(parseFloat(getComputedStyle(screen).fontSize) || 14);
    }
}
