// embed: the lab's folder, as the page loads it: every large part as
// scripts of base64 chunks (a page opened from the disk may load scripts,
// never fetch files), the emulator, the terminal and the page's own code.
//
//   node embed.mjs BUILD_DIR BIOS_DIR OUT_DIR
//
// BUILD_DIR holds state.zst, kernel, initrd (from make-root and
// save-state), BIOS_DIR Debian's seabios files; OUT_DIR becomes the lab's
// folder.
import fs from "node:fs";
import path from "node:path";
import { createRequire } from "node:module";
import { fileURLToPath } from "node:url";
import { options } from "./machine.mjs";

const [build, bios, out] = process.argv.slice(2);
if (!out) {
    console.error("usage: node embed.mjs BUILD_DIR BIOS_DIR OUT_DIR");
    process.exit(2);
}
const require = createRequire(import.meta.url);
const here = path.dirname(fileURLToPath(import.meta.url));
const CHUNK = 3 * 1024 * 1024; // bytes of a part in one script

fs.rmSync(out, { recursive: true, force: true });
fs.mkdirSync(out, { recursive: true });
const manifest = [];
function part(name, file) {
    const data = fs.readFileSync(file);
    const chunks = Math.max(1, Math.ceil(data.length / CHUNK));
    for (let i = 0; i < chunks; i++) {
        const base64 = data.subarray(i * CHUNK, (i + 1) * CHUNK).toString("base64");
        fs.writeFileSync(path.join(out, `${name}-${i}.js`), `LAB_PART(${JSON.stringify(name)},${i},${chunks},"${base64}");\n`);
    }
    manifest.push({ name, chunks, bytes: data.length });
}
part("v86", require.resolve("v86/build/v86.wasm"));
part("state", path.join(build, "state.zst"));
part("kernel", path.join(build, "kernel"));
part("initrd", path.join(build, "initrd"));
part("bios", path.join(bios, "bios.bin"));
part("vgabios", path.join(bios, "vgabios-stdvga.bin"));

const machine = Object.fromEntries(Object.entries(options));
fs.writeFileSync(path.join(out, "parts.js"),
    `self.LAB_MACHINE = ${JSON.stringify(machine)};\nself.LAB_MANIFEST = ${JSON.stringify(manifest)};\n`);
fs.copyFileSync(require.resolve("v86/build/libv86.js"), path.join(out, "v86.js"));
fs.copyFileSync(require.resolve("@xterm/xterm/lib/xterm.js"), path.join(out, "xterm.js"));
fs.copyFileSync(require.resolve("@xterm/xterm/css/xterm.css"), path.join(out, "xterm.css"));
fs.copyFileSync(path.join(here, "page", "lab.js"), path.join(out, "lab.js"));
