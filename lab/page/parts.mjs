// parts: the lab's large parts (the emulator, the saved state, ...) as
// the page loads them from the lab's folder: each chunk of a part a style
// sheet of one rule, which the page reads as a hidden element's computed
// style: its header ("NAME INDEX COUNT") and its base64 in pieces, one
// custom property each (a page opened from the disk may load scripts and
// style sheets, never fetch files). The emulator and the terminal come as
// scripts.

export const damaged = (file) => new Error(`${file} in the lab's folder is damaged or cut short. ` +
    "Download the lab again and unpack it in place of this one.");

// One piece's base64 into VIEW, which it must fill exactly.
export function decode(text, view) {
    if (view.setFromBase64) { // newer browsers decode natively
        const { read, written } = view.setFromBase64(text);
        return read === text.length && written === view.length;
    }
    const binary = atob(text);
    if (binary.length !== view.length) return false;
    for (let i = 0; i < binary.length; i++) view[i] = binary.charCodeAt(i);
    return true;
}

export class Parts {
    // HERE: the lab's folder, as a URL ending in "/"; PREFIX: the class
    // and property names' prefix that the parts' sheets use.
    constructor(here, prefix) {
        this.here = here;
        this.prefix = prefix;
        this.sheets = {}; // each sheet's element, from its load until it is read
    }

    // A part's bytes, each chunk held against its length and digest in
    // the manifest's ENTRY. A chunk is decoded and digested in a buffer of
    // its own, the same for every chunk: the browser holds what it
    // digested until it next collects, and that is then one chunk, not
    // the whole part. READ reads one chunk's sheet (chunk, below).
    async bytes(entry, read = (...args) => this.chunk(...args)) {
        const name = entry.name;
        const out = new Uint8Array(entry.bytes), scratch = new Uint8Array(Math.min(entry.chunk, entry.bytes));
        for (let i = 0, at = 0; i < entry.chunks; i++) {
            const file = `${name}-${i}.css`;
            const view = scratch.subarray(0, Math.min(entry.chunk, entry.bytes - at));
            if (!(await read(file, `${name} ${i} ${entry.chunks}`, entry.piece, view))) throw damaged(file);
            if (globalThis.crypto?.subtle) {
                const digest = new Uint8Array(await crypto.subtle.digest("SHA-256", view));
                const hex = Array.from(digest, (b) => b.toString(16).padStart(2, "0")).join("");
                if (hex !== entry.sha256[i]) throw damaged(file);
            }
            out.set(view, at);
            at += view.length;
        }
        return out;
    }

    // One chunk's sheet, which must say HEADER, into VIEW, which its pieces
    // (PIECE characters each, the last fewer) must fill exactly. The sheet
    // goes once read.
    async chunk(file, header, piece, view) {
        const probe = document.createElement("i");
        probe.hidden = true;
        probe.className = `${this.prefix}-${file.replace(/\.css$/, "")}`;
        document.body.appendChild(probe);
        const style = getComputedStyle(probe);
        const value = (name) => style.getPropertyValue(`--${this.prefix}${name}`).trim().replace(/^"|"$/g, "");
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
            this.sheets[file]?.remove();
            delete this.sheets[file];
        }
    }

    // Sheets load in parallel.
    sheet(file) {
        return new Promise((resolve, reject) => {
            const element = document.createElement("link");
            element.rel = "stylesheet";
            element.href = this.here + file;
            element.onload = () => { this.sheets[file] = element; resolve(); };
            element.onerror = () => reject(new Error(`${file} is missing from the lab's folder`));
            document.head.appendChild(element);
        });
    }

    // Scripts load in parallel and run in order.
    script(file) {
        return new Promise((resolve, reject) => {
            const element = document.createElement("script");
            element.async = false;
            element.src = this.here + file;
            element.onload = () => { element.remove(); resolve(); }; // its text is no longer needed
            element.onerror = () => reject(new Error(`${file} is missing from the lab's folder`));
            document.head.appendChild(element);
        });
    }
}
