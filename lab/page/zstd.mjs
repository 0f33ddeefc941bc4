// zstd: the lab's saved state, a few zstd frames, unpacked by the
// emulator's own zstd (its WebAssembly module's zstd_* exports), in
// workers where they run, else in the page.

export const ZSTD = 0xfd2fb528; // a zstd frame's magic number, little-endian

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
export function unpacked(module, packed) {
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
    let source = null; // the workers' code, a Blob URL, revoked once they are over
    const end = () => {
        for (const worker of workers) worker.terminate();
        if (source) URL.revokeObjectURL(source);
    };
    return new Promise((resolve, reject) => {
        let left = frames.length, over = false;
        const done = (result, by) => {
            if (over) return;
            over = true;
            end();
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
                end();
                reject(new Error(`the saved state does not unpack (${error.message || error})`));
                return;
            }
            done(state, "page");
        };
        try {
            const code = `const ZSTD = ${ZSTD}, zstdFrames = ${zstdFrames}, zstdFrame = ${zstdFrame};\n(${unpack})();`;
            source = URL.createObjectURL(new Blob([code], { type: "text/javascript" }));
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
export function unpack() {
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
export function zstdFrame(module, packed) {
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
export function zstdFrames(bytes) {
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
