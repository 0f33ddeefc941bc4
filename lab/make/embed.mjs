// embed: the lab's folder, as the page loads it: every large part as
// style sheets of base64 chunks (a page opened from the disk may load
// scripts and style sheets, never fetch files), the emulator, the terminal
// and the page's own code.
//
//   node embed.mjs BUILD_DIR BIOS_DIR OUT_DIR MODES
//
// BUILD_DIR holds state.zst, kernel, initrd (from make-root and
// save-state), BIOS_DIR Debian's seabios files; OUT_DIR becomes the lab's
// folder. MODES is the handout's list as the page needs it: each file's
// mode, as JSON (python3 -m enciphered.handout --modes).
import fs from "node:fs";
import path from "node:path";
import crypto from "node:crypto";
import { fileURLToPath } from "node:url";
import { options } from "./machine.mjs";
import { contract } from "./contract.mjs";
import { bundle } from "./bundle.mjs";
import { require } from "./npm.mjs";

const [build, bios, out, modes] = process.argv.slice(2);
if (!modes) {
    console.error("usage: node embed.mjs BUILD_DIR BIOS_DIR OUT_DIR MODES");
    process.exit(2);
}
const here = path.dirname(path.dirname(fileURLToPath(import.meta.url)));
const CHUNK = 3 * 1024 * 1024; // bytes of a part in one style sheet
// Base64 characters in one custom property of a sheet: Chromium drops a
// value of 4 MB (it gives an empty one), and takes 1 MB.
const PIECE = 1024 * 1024;

fs.rmSync(out, { recursive: true, force: true });
fs.mkdirSync(out, { recursive: true });
const manifest = [];
function part(name, file) {
    const data = fs.readFileSync(file);
    const chunks = Math.max(1, Math.ceil(data.length / CHUNK));
    // Each chunk's digest: the page checks a chunk at a time (the browser
    // holds what it digested until it next collects), and names the file
    // that does not hold.
    const sha256 = [];
    for (let i = 0; i < chunks; i++) {
        const chunk = data.subarray(i * CHUNK, (i + 1) * CHUNK);
        sha256.push(crypto.createHash("sha256").update(chunk).digest("hex"));
        // A style sheet, not a script: Chromium keeps every script's text
        // for the page's life (its compilation cache holds it), and a
        // sheet's goes with the sheet. One rule: the part's name, the
        // chunk's index and the part's count of chunks, then the base64 in
        // pieces, one custom property each; the page reads them as the
        // rule's computed style.
        const base64 = chunk.toString("base64"), pieces = [];
        for (let at = 0; at < base64.length; at += PIECE)
            pieces.push(`--${contract.part}-${pieces.length}:"${base64.slice(at, at + PIECE)}"`);
        fs.writeFileSync(path.join(out, `${name}-${i}.css`),
            `.${contract.part}-${name}-${i}{--${contract.part}:"${name} ${i} ${chunks}";${pieces.join(";")}}\n`);
    }
    manifest.push({ name, chunks, chunk: CHUNK, piece: PIECE, bytes: data.length, sha256 });
}
const sources = {
    v86: require.resolve("v86/build/v86.wasm"),
    state: path.join(build, "state.zst"),
    kernel: path.join(build, "kernel"),
    initrd: path.join(build, "initrd"),
    bios: path.join(bios, "bios.bin"),
    vgabios: path.join(bios, "vgabios-stdvga.bin"),
};
for (const name of new Set([...contract.parts.warm, ...contract.parts.cold])) part(name, sources[name]);

const machine = Object.fromEntries(Object.entries(options));
fs.writeFileSync(path.join(out, "parts.js"),
    `self.${contract.globals.machine} = ${JSON.stringify(machine)};\nself.${contract.globals.manifest} = ${JSON.stringify(manifest)};\n`);
fs.copyFileSync(require.resolve("v86/build/libv86.js"), path.join(out, "v86.js"));
fs.copyFileSync(require.resolve("@xterm/xterm/lib/xterm.js"), path.join(out, "xterm.js"));
fs.copyFileSync(require.resolve("@xterm/xterm/css/xterm.css"), path.join(out, "xterm.css"));
fs.copyFileSync(require.resolve("@xterm/addon-fit/lib/addon-fit.js"), path.join(out, "fit.js"));
fs.copyFileSync(path.join(here, "page", "index.html"), path.join(out, "index.html"));
// The page's code, with the contract that it shares with the rest.
fs.writeFileSync(path.join(out, "lab.js"), bundle(path.join(here, "page", "lab.mjs"),
    `const CONTRACT = ${JSON.stringify({ ...contract, handout_modes: JSON.parse(fs.readFileSync(modes, "utf8")) })};\n`));
