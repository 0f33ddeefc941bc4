// The lab on the learner's guide page: a small i386 Linux in v86, started
// from its saved state, with the handout's files in root's home and a
// terminal on the machine's serial console. Every part comes from the lab's
// folder as a script or a style sheet (a page opened from the disk may load
// those, not fetch files); nothing comes from anywhere else.
"use strict";
(function () {
    const here = document.currentScript.src.replace(/[^/]*$/, "");
    const box = document.getElementById("lab");
    if (!box) return;
    const status = box.querySelector(".lab-status");
    const progress = box.querySelector("progress");
    const start = box.querySelector(".lab-start");
    const screen = box.querySelector(".lab-terminal");
    const reader = box.querySelector(".lab-reader input");
    const work = box.querySelector(".lab-work");
    const saveButton = box.querySelector(".lab-save"), loadInput = box.querySelector(".lab-load input");
    const afresh = box.querySelector(".lab-afresh");
    const kept = keeping();
    // The screen reader switch, as the learner left it.
    try { reader.checked = localStorage.getItem("lab-screen-reader") === "on"; } catch { /* no storage */ }
    reader.addEventListener("change", () => {
        try { localStorage.setItem("lab-screen-reader", reader.checked ? "on" : "off"); } catch { /* no storage */ }
    });
    const say = (text) => { status.textContent = text; };
    const params = new URLSearchParams(location.search);

    const names = CONTRACT.globals;
    const ZSTD = 0xfd2fb528; // a zstd frame's magic number, little-endian
    // Each chunk of a part is a style sheet of one rule, which the page
    // reads as a hidden element's computed style: its header ("NAME INDEX
    // COUNT") and its base64 in pieces, one custom property each.
    const sheets = {}; // each sheet's element, from its load until it is read
    const damaged = (file) => new Error(`${file} in the lab's folder is damaged or cut short. ` +
        "Download the lab again and unpack it in place of this one.");
    // A part's bytes, each chunk held against its length and digest in the
    // manifest. A chunk is decoded and digested in a buffer of its own, the
    // same for every chunk: the browser holds what it digested until it
    // next collects, and that is then one chunk, not the whole part.
    const bytes = async (entry) => {
        const name = entry.name;
        const out = new Uint8Array(entry.bytes), scratch = new Uint8Array(Math.min(entry.chunk, entry.bytes));
        for (let i = 0, at = 0; i < entry.chunks; i++) {
            const file = `${name}-${i}.css`;
            const view = scratch.subarray(0, Math.min(entry.chunk, entry.bytes - at));
            if (!(await chunk(file, `${name} ${i} ${entry.chunks}`, entry.piece, view))) throw damaged(file);
            if (self.crypto?.subtle) {
                const digest = new Uint8Array(await crypto.subtle.digest("SHA-256", view));
                const hex = Array.from(digest, (b) => b.toString(16).padStart(2, "0")).join("");
                if (hex !== entry.sha256[i]) throw damaged(file);
            }
            out.set(view, at);
            at += view.length;
        }
        return out;
    };
    // One chunk's sheet, which must say HEADER, into VIEW, which its pieces
    // (PIECE characters each, the last fewer) must fill exactly. The sheet
    // goes once read.
    const chunk = async (file, header, piece, view) => {
        const probe = document.createElement("i");
        probe.hidden = true;
        probe.className = `${CONTRACT.part}-${file.replace(/\.css$/, "")}`;
        document.body.appendChild(probe);
        const style = getComputedStyle(probe);
        const value = (name) => style.getPropertyValue(`--${CONTRACT.part}${name}`).trim().replace(/^"|"$/g, "");
        try {
            // A sheet may apply a moment after its load: WebKit gave two of
            // nine sheets empty, each read as it loaded.
            for (let tries = 0; !value("") && tries < 50; tries++) await new Promise((resolve) => setTimeout(resolve, 20));
            if (value("") !== header) return false;
            const each = piece / 4 * 3; // bytes in a whole piece
            for (let k = 0; k * each < view.length; k++)
                if (!decode(value(`-${k}`), view.subarray(k * each, (k + 1) * each))) return false;
            return !value(`-${Math.ceil(view.length / each)}`);
        } catch {
            return false; // not base64
        } finally {
            probe.remove();
            sheets[file]?.remove();
            delete sheets[file];
        }
    };
    // One piece's base64 into VIEW, which it must fill exactly.
    const decode = (text, view) => {
        if (view.setFromBase64) { // newer browsers decode natively
            const { read, written } = view.setFromBase64(text);
            return read === text.length && written === view.length;
        }
        const binary = atob(text);
        if (binary.length !== view.length) return false;
        for (let i = 0; i < binary.length; i++) view[i] = binary.charCodeAt(i);
        return true;
    };
    // Sheets load in parallel.
    const sheet = (file) => new Promise((resolve, reject) => {
        const element = document.createElement("link");
        element.rel = "stylesheet";
        element.href = here + file;
        element.onload = () => { sheets[file] = element; resolve(); };
        element.onerror = () => reject(new Error(`${file} is missing from the lab's folder`));
        document.head.appendChild(element);
    });
    // Scripts load in parallel and run in order.
    const script = (file) => new Promise((resolve, reject) => {
        const element = document.createElement("script");
        element.async = false;
        element.src = here + file;
        element.onload = () => { element.remove(); resolve(); }; // its text is no longer needed
        element.onerror = () => reject(new Error(`${file} is missing from the lab's folder`));
        document.head.appendChild(element);
    });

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
    saveButton.addEventListener("click", async () => {
        const bytes = await kept.load();
        if (!bytes) return;
        const link = document.createElement("a");
        const file = new Blob([bytes], { type: "application/x-tar" });
        link.href = URL.createObjectURL(file);
        link.download = "lab-work.tar";
        document.body.appendChild(link);
        link.click();
        link.remove();
        self[names.lab] && (self[names.lab].saved = file); // what was downloaded, for the lab's tests
    });
    loadInput.addEventListener("change", async () => {
        const file = loadInput.files[0];
        if (!file) return;
        const bytes = new Uint8Array(await file.arrayBuffer());
        // A tar archive, as "Save my work" writes it: "ustar" at 257.
        if (bytes.length < 512 || String.fromCharCode(...bytes.subarray(257, 262)) !== "ustar") {
            say(`${file.name} is not a file that "Save my work" made.`);
            return;
        }
        await kept.store(bytes, true);
        location.search = "?lab"; // the lab again, with this work
    });
    afresh.addEventListener("click", async () => {
        if (!confirm("Start afresh: the files you made in the lab and your shell's history are deleted.")) return;
        await kept.clear();
        location.search = "?lab";
    });
    start.addEventListener("click", () => { start.hidden = true; boot().catch(failed); });
    if (params.has("lab")) { start.hidden = true; boot().catch(failed); }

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
        const manifest = await script("parts.js").then(() => self[names.manifest]);
        const files = manifest.filter((part) => CONTRACT.parts[cold ? "cold" : "warm"].includes(part.name));
        const entry = (name) => files.find((part) => part.name === name);
        const total = files.reduce((n, part) => n + part.chunks, 3);
        let loaded = 0;
        progress.hidden = false;
        progress.max = total;
        const step = () => { progress.value = ++loaded; };
        say("Loading the lab…");
        const loading = [script("xterm.js"), script("fit.js"), script("v86.js")];
        for (const part of files)
            for (let i = 0; i < part.chunks; i++) loading.push(sheet(`${part.name}-${i}.css`));
        await Promise.all(loading.map((promise) => promise.then(step)));
        say("Starting the lab…");

        // The terminal fills its pane, in the page's own font size (which
        // follows the browser's zoom and text size).
        const terminal = new self.Terminal({ cols: 80, rows: 24, convertEol: false, scrollback: 5000,
                                             fontFamily: "ui-monospace, monospace", fontSize: fontSize(),
                                             screenReaderMode: reader.checked });
        const fit = new self.FitAddon.FitAddon();
        terminal.loadAddon(fit);
        screen.hidden = false;
        terminal.open(screen);
        fit.fit();
        const wasm = await bytes(entry("v86"));
        const module = await WebAssembly.compile(wasm);
        wasm.buffer.transfer?.(0); // compiled: its bytes go now, not at the next collection
        const options = Object.assign({}, self[names.machine], {
            wasm_fn: async (env) => sparing((await WebAssembly.instantiate(module, env)).exports),
            autostart: true,
        });
        const copies = [];
        let unpacker = "none"; // who unpacked the state, for the lab's tests
        if (cold) {
            for (const [name, key] of [["bios", "bios"], ["vgabios", "vga_bios"], ["kernel", "bzimage"], ["initrd", "initrd"]])
                options[key] = { buffer: (await bytes(entry(name))).buffer };
        } else {
            const [whole, by] = await unpacked(module, await bytes(entry("state")));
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
        const emulator = new self.V86(options);
        self[names.lab] = { emulator, terminal, opened, unpacker };

        // The console's bytes reach the terminal a batch at a time.
        let pending = [];
        emulator.add_listener("serial0-output-byte", (byte) => {
            if (!pending.length) setTimeout(() => { terminal.write(Uint8Array.from(pending)); pending = []; }, 0);
            pending.push(byte);
        });
        // A machine at a prompt that nobody types at costs nothing: after a
        // few quiet seconds there it stops, and the next key, paste or size
        // starts it again (its clock follows the browser's through the rest).
        let quiet = Date.now(), last = "", asleep = false;
        emulator.add_listener("serial0-output-byte", (byte) => {
            last = (last + String.fromCharCode(byte)).slice(-6);
            quiet = Date.now();
        });
        const wake = () => {
            quiet = Date.now();
            if (!asleep) return;
            asleep = false;
            emulator.run();
        };
        const send = (data) => { wake(); emulator.serial0_send(data); };
        self[names.lab].asleep = () => asleep;
        terminal.onData(send);
        keys(terminal, send);

        await new Promise((resolve) => emulator.add_listener("emulator-loaded", resolve));
        // The state is the guest's memory now: its bytes go at once.
        options.initial_state?.buffer.transfer?.(0);
        for (const copy of copies) copy.transfer?.(0);
        // The JIT held off until the shell's first prompt: compiling the
        // code that runs once on the way there costs more than it saves.
        // And each piece it compiles is one page of the guest's code, not
        // up to three: less code that never runs is compiled, which spares
        // the browser some 25 MB of compiled code and its bookkeeping, and
        // the routes ran no slower for it, most of them faster.
        const config = (index, value) => { try { emulator.v86.cpu.set_jit_config(index, value); } catch { /* another v86 */ } };
        const jit = (on) => config(0, on ? 0 : 1);
        config(1, 1); // the most pages in one compiled piece
        jit(false);
        let tail = "";
        const until = setTimeout(() => jit(true), 10000);
        const waitPrompt = (byte) => {
            tail = (tail + String.fromCharCode(byte)).slice(-2);
            if (tail !== "# ") return; // the end of the contract's prompt (\$) for root
            jit(true);
            clearTimeout(until);
            setTimeout(release, 0);
            emulator.remove_listener("serial0-output-byte", waitPrompt);
        };
        emulator.add_listener("serial0-output-byte", waitPrompt);
        if (cold) await waiting(emulator);
        // The learner's work as kept, and the handout, onto the share,
        // then the line that the guest waits for: the terminal's size and
        // the clock. The work comes back each time the shell has kept it.
        const saved = await kept.load();
        const keptFile = `${CONTRACT.keep}/${CONTRACT.kept}`;
        if (saved) await emulator.create_file(keptFile, saved);
        // The guest says when it has warmed up: until then it works at a
        // quiet prompt too (a minute at most). Who said so, for the tests.
        let warm = "";
        const warmed = setTimeout(() => { warm = "time"; }, 60000);
        self[names.lab].warm = () => warm;
        emulator.add_listener("9p-write-end", ([name]) => {
            if (name === CONTRACT.warm) { warm = "guest"; clearTimeout(warmed); }
            if (name !== CONTRACT.kept_signal) return;
            // A copy of its own: the emulator hands out its own buffer of
            // the file, which the guest writes again at the next keeping.
            emulator.read_file(keptFile)
                .then((bytes) => kept.store(bytes.slice())).then(() => { saveButton.disabled = false; })
                .catch(() => {});
        });
        // The handout as one tar archive, which the guest unpacks with one
        // program and few requests on the share (each is a round trip out
        // of the machine), before the learner's first prompt.
        const handout = self[names.files] || {};
        await emulator.create_file(CONTRACT.handout, archive(Object.entries(handout).map(
            ([file, data]) => [file, Uint8Array.from(atob(data), (c) => c.charCodeAt(0))])));
        // The handout's own files, which the keeping leaves out (they come
        // again from the handout), named as tar names them in the home
        // folder that it packs (./NAME).
        await emulator.create_file(CONTRACT.handout_list,
                                   new TextEncoder().encode(Object.keys(handout).map((file) => `./${file}\n`).join("")));
        emulator.serial0_send(`${terminal.cols} ${terminal.rows} ${Math.floor(Date.now() / 1000)}\n`);
        // Every later size, on the guest's second serial line.
        const line = `${CONTRACT.resize}-input`;
        terminal.onResize(({ cols, rows }) => {
            wake();
            for (const c of `${cols} ${rows}\n`) emulator.bus.send(line, c.charCodeAt(0));
        });
        // The shell's prompt (root's ends "# ") or gdb's, and quiet.
        setInterval(() => {
            if (asleep || !warm || document.hidden || Date.now() - quiet < 3000) return;
            if (!last.endsWith("# ") && !last.endsWith("(gdb) ")) return;
            asleep = true;
            emulator.stop();
            // What the emulator's compiling left behind goes now too, not
            // at a collection that a resting page may never make.
            release();
        }, 1000);
        new ResizeObserver(() => {
            const size = fontSize();
            if (terminal.options.fontSize !== size) terminal.options.fontSize = size;
            fit.fit();
        }).observe(screen);
        reader.addEventListener("change", () => { terminal.options.screenReaderMode = reader.checked; });
        // A tab out of sight costs nothing: the machine waits until it is
        // seen again.
        document.addEventListener("visibilitychange", () => {
            if (document.hidden) emulator.stop();
            else if (!asleep) emulator.run();
        });
        progress.hidden = true;
        say((Object.keys(handout).length
            ? "The lab runs. Your handout's files are in the home directory. "
            : "The lab runs, but without your handout's files: lab-files.js is missing beside this page. ") +
            (await kept.works()
                ? "Your files and your shell's history in the lab are kept in this browser, for the next time."
                : "This browser keeps nothing for this page: before you close it, use \"Save my work\", and next time \"Load my work\"."));
        terminal.focus();
        self[names.lab].started = performance.now();
    }

    // The emulator's code, but for one thing: restoring a state, it first
    // zeroes the whole of the guest's memory, which makes the browser hold
    // every page of it, though the state fills less than half and a new
    // machine's memory is zero already. Here it zeroes only the pages that
    // are not (reading a page that nothing wrote costs no memory).
    function sparing(exports) {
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

    // The saved state, unpacked. The emulator would unpack it in its own
    // memory, where the compressed state and zstd's window then take some
    // 30 MB that a page can never give back. Here the emulator's own zstd
    // unpacks it in workers, whose memory all goes when they end: one for
    // each of the state's zstd frames, side by side, each a few megabytes
    // at a time through one buffer that goes back and forth, into a buffer
    // of the page's own (a buffer that came from a worker stays held after
    // the page lets it go). Where no worker runs, this page unpacks it
    // itself. A state that is not zstd's goes to the emulator as it is.
    // It comes as [state, who unpacked it: worker, page or emulator].
    function unpacked(module, packed) {
        if (packed.length < 4 || new DataView(packed.buffer, packed.byteOffset).getUint32(0, true) !== ZSTD)
            return Promise.resolve([packed, "emulator"]);
        let frames;
        try {
            frames = zstdFrames(packed);
        } catch (error) {
            return Promise.reject(error);
        }
        const state = new Uint8Array(frames.reduce((sum, frame) => sum + frame.size, 0));
        const workers = [];
        return new Promise((resolve, reject) => {
            let left = frames.length, over = false;
            const done = (result, by) => {
                if (over) return;
                over = true;
                for (const worker of workers) worker.terminate();
                if (result === state) packed.buffer.transfer?.(0);
                resolve([result, by]);
            };
            const instead = (why) => {
                if (over) return;
                console.warn(`lab: the page unpacks the state without a worker (${why})`);
                try {
                    for (const frame of frames)
                        zstdFrame(module, packed.subarray(frame.from, frame.to))(state.subarray(frame.at, frame.at + frame.size));
                } catch (error) {
                    over = true;
                    for (const worker of workers) worker.terminate();
                    reject(new Error(`the saved state does not unpack (${error.message || error})`));
                    return;
                }
                done(state, "page");
            };
            try {
                const code = `const ZSTD = ${ZSTD}, zstdFrames = ${zstdFrames}, zstdFrame = ${zstdFrame};\n(${unpack})();`;
                const source = URL.createObjectURL(new Blob([code], { type: "text/javascript" }));
                for (const frame of frames) workers.push(new Worker(source));
            } catch (error) {
                instead(String(error));
                return;
            }
            workers.forEach((worker, i) => {
                let at = frames[i].at;
                worker.onmessage = ({ data }) => {
                    if (over) return;
                    if (typeof data === "string") return instead(data);
                    state.set(new Uint8Array(data.piece, 0, data.length), at);
                    at += data.length;
                    if (at < frames[i].at + frames[i].size) worker.postMessage(data.piece, [data.piece]);
                    else if (!--left) done(state, "worker");
                };
                worker.onerror = (event) => { event.preventDefault(); instead(event.message || "no worker"); };
                worker.postMessage({ module, packed: packed.slice(frames[i].from, frames[i].to) });
            });
        });
    }
    // The worker: its frame, a piece for each buffer that comes back.
    function unpack() {
        let next;
        onmessage = ({ data }) => {
            try {
                let piece = data;
                if (!next) {
                    next = zstdFrame(data.module, data.packed);
                    piece = new ArrayBuffer(4 << 20);
                }
                const length = next(new Uint8Array(piece));
                postMessage({ piece, length }, [piece]);
            } catch (error) {
                postMessage(String(error));
            }
        };
    }
    // One zstd frame, in an instance of the emulator of its own: a function
    // that fills the buffer it is given with the next of the frame's bytes
    // and says how many.
    function zstdFrame(module, packed) {
        const stub = () => { throw new Error("the unpacker called the machine"); };
        const env = {};
        for (const { module: from, name, kind } of WebAssembly.Module.imports(module))
            // the table as large as the emulator makes its own (libv86's 1924)
            (env[from] ||= {})[name] = kind === "table" ? new WebAssembly.Table({ element: "anyfunc", initial: 1924 }) : stub;
        const zstd = new WebAssembly.Instance(module, env).exports;
        const context = zstd.zstd_create_ctx(packed.length);
        new Uint8Array(zstd.memory.buffer).set(packed, zstd.zstd_get_src_ptr(context) >>> 0);
        let left = zstdFrames(packed)[0].size;
        return (piece) => {
            const length = Math.min(left, piece.length);
            if (!length) return 0;
            const from = zstd.zstd_read(context, length) >>> 0;
            piece.set(new Uint8Array(zstd.memory.buffer, from, length));
            zstd.zstd_read_free(from, length);
            left -= length;
            return length;
        };
    }
    // The zstd frames that make BYTES, each {from, to, size, at}: where it
    // stands in them, and how large and where it is unpacked. Bytes that
    // are not whole frames that say their size are refused, with where.
    function zstdFrames(bytes) {
        const refuse = (what, at) => { throw new Error(`the saved state is not whole zstd frames: ${what} at byte ${at}`); };
        const frames = [];
        const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.length);
        let at = 0;
        for (let from = 0; from < bytes.length;) {
            if (from + 6 > bytes.length || view.getUint32(from, true) !== ZSTD) refuse("no frame's magic number", from);
            const descriptor = bytes[from + 4], single = (descriptor >> 5) & 1;
            const sizeBytes = [single, 2, 4, 8][descriptor >> 6];
            if (!sizeBytes) refuse("a frame without its size", from);
            let end = from + 5 + (single ? 0 : 1) + [0, 1, 2, 4][descriptor & 3], size = 0;
            for (let i = sizeBytes - 1; i >= 0; i--) size = size * 256 + bytes[end + i];
            if (sizeBytes === 2) size += 256;
            end += sizeBytes;
            // Its blocks, each after a header of three bytes: the last
            // flagged, a repeated byte's block one byte long.
            for (let last = 0; !last;) {
                if (end + 3 > bytes.length) refuse("a frame cut short", from);
                const header = bytes[end] | (bytes[end + 1] << 8) | (bytes[end + 2] << 16);
                last = header & 1;
                end += 3 + (((header >> 1) & 3) === 1 ? 1 : header >>> 3);
            }
            if (descriptor & 4) end += 4; // its checksum
            if (end > bytes.length) refuse("a frame cut short", from);
            frames.push({ from, to: end, size, at });
            at += size;
            from = end;
        }
        return frames;
    }

    // FILES ([name, bytes] each) as a tar archive (ustar), every file root's
    // and of this moment, each with its mode in the handout's list.
    function archive(files) {
        const blocks = (n) => Math.ceil(n / 512) * 512;
        const out = new Uint8Array(files.reduce((n, [, bytes]) => n + 512 + blocks(bytes.length), 1024));
        const now = Math.floor(Date.now() / 1000);
        let at = 0;
        for (const [name, bytes] of files) {
            if (!/^[\x21-\x7e]{1,99}$/.test(name)) throw new Error(`the handout's file ${name} has a name that the lab cannot take`);
            const header = out.subarray(at, at + 512);
            const put = (text, from) => { for (let i = 0; i < text.length; i++) header[from + i] = text.charCodeAt(i); };
            const octal = (value, width) => value.toString(8).padStart(width - 1, "0");
            put(name, 0);
            put(octal(CONTRACT.handout_modes[name] ?? 0o644, 8), 100);
            put(octal(0, 8), 108);
            put(octal(0, 8), 116);
            put(octal(bytes.length, 12), 124);
            put(octal(now, 12), 136);
            put("0", 156);
            put("ustar\u000000", 257);
            put("        ", 148); // the checksum counts its own field as spaces
            put(`${octal(header.reduce((sum, byte) => sum + byte, 0), 7)}\u0000`, 148);
            out.set(bytes, at + 512);
            at += 512 + blocks(bytes.length);
        }
        return out; // two blocks of zeros end it
    }

    // What the page and the emulator let go (the restore's buffers, the
    // compiler's leavings) the browser frees only when it next collects:
    // a large buffer, made and dropped (never written, so it costs no
    // memory), makes it collect now.
    function release() {
        try { new ArrayBuffer(256 << 20); } catch { /* too little address space: it collects anyway */ }
    }

    // A cold boot: until the guest's first process waits for the page.
    function waiting(emulator) {
        return new Promise((resolve) => {
            let seen = "";
            const listen = (byte) => {
                seen = (seen + String.fromCharCode(byte)).slice(-40);
                if (seen.includes(CONTRACT.sentinel)) { emulator.remove_listener("serial0-output-byte", listen); resolve(); }
            };
            emulator.add_listener("serial0-output-byte", listen);
        });
    }

    // The learner's work (a tar of their home folder, as the guest's shell
    // writes it) in this browser's IndexedDB, one entry for this page.
    function keeping() {
        const key = location.pathname;
        let opened = null;
        const open = () => opened ||= new Promise((resolve) => {
            try {
                const request = indexedDB.open("enciphered-lab", 1);
                request.onupgradeneeded = () => request.result.createObjectStore("work");
                request.onsuccess = () => resolve(request.result);
                request.onerror = () => resolve(null);
            } catch { resolve(null); }
        });
        const act = async (mode, use) => {
            const db = await open();
            if (!db) return null;
            return new Promise((resolve) => {
                try {
                    const request = use(db.transaction("work", mode).objectStore("work"));
                    request.onsuccess = () => resolve(request.result ?? null);
                    request.onerror = () => resolve(null);
                } catch { resolve(null); }
            });
        };
        // The latest work stays in memory too, and what was loaded from a
        // file in the tab's session, for a browser that keeps nothing.
        let latest = null, loaded = null;
        try { loaded = sessionStorage.getItem("lab-loaded"); } catch { /* none */ }
        return {
            works: async () => !!(await open()),
            load: async () => {
                const bytes = latest || await act("readonly", (store) => store.get(key));
                if (bytes) return bytes;
                return loaded ? Uint8Array.from(atob(loaded), (c) => c.charCodeAt(0)) : null;
            },
            store: async (bytes, fromFile = false) => {
                latest = bytes;
                await act("readwrite", (store) => store.put(bytes, key));
                if (fromFile && !(await open()))
                    try {
                        let text = "";
                        for (let i = 0; i < bytes.length; i += 8192)
                            text += String.fromCharCode(...bytes.subarray(i, i + 8192));
                        sessionStorage.setItem("lab-loaded", btoa(text));
                    } catch { /* none */ }
            },
            clear: async () => {
                latest = null;
                await act("readwrite", (store) => store.delete(key));
                try { sessionStorage.removeItem("lab-loaded"); } catch { /* none */ }
            },
        };
    }

    function fontSize() {
        return Math.round(parseFloat(getComputedStyle(screen).fontSize) || 14);
    }

    // Ctrl+Shift+C copies the selection (Ctrl+C stays the terminal's
    // interrupt); Ctrl+V pastes, as everywhere else, and so does
    // Ctrl+Shift+V (the browser's paste, into the terminal). Escape, then
    // Tab (or Shift+Tab), leaves the terminal for the page; an Escape that
    // no Tab follows reaches the terminal, a moment later.
    function keys(terminal, send) {
        let escape = null;
        const flush = () => {
            if (escape === null) return;
            clearTimeout(escape);
            escape = null;
            send("\x1b");
        };
        terminal.attachCustomKeyEventHandler((event) => {
            if (event.type !== "keydown") return escape === null;
            const plain = !event.ctrlKey && !event.altKey && !event.metaKey;
            if (event.key === "Tab" && plain && escape !== null) {
                clearTimeout(escape);
                escape = null;
                return false; // the browser's own Tab moves the focus on
            }
            flush();
            if (event.key === "Escape" && plain && !event.shiftKey) {
                escape = setTimeout(flush, 400);
                return false;
            }
            if (event.ctrlKey && event.shiftKey && event.code === "KeyC") {
                const text = terminal.getSelection();
                if (text && navigator.clipboard) navigator.clipboard.writeText(text).catch(() => {});
                return false;
            }
            if (event.ctrlKey && !event.altKey && !event.metaKey && event.code === "KeyV")
                return false; // not ^V: the browser pastes
            return true;
        });
    }
})();
