// save-state: boots the lab's guest in v86 under Node, from the BIOS, the
// kernel and the initramfs, until its first process waits for the page,
// and saves the machine's state there: every learner's lab starts from it.
//
//   node save-state.mjs LAB_DIR BIOS_DIR STATE
//
// LAB_DIR holds kernel and initrd (from make-root); BIOS_DIR Debian's
// seabios files. The state is written raw; the caller compresses it.
import fs from "node:fs";
import path from "node:path";
import { options } from "./machine.mjs";
import { contract } from "./contract.mjs";
import { require, importModule } from "./npm.mjs";

const [labDir, biosDir, statePath] = process.argv.slice(2);
if (!statePath) {
    console.error("usage: node save-state.mjs LAB_DIR BIOS_DIR STATE");
    process.exit(2);
}
const { V86 } = await importModule("v86");
const read = (file) => { const b = fs.readFileSync(file); return b.buffer.slice(b.byteOffset, b.byteOffset + b.length); };
const wasm = fs.readFileSync(require.resolve("v86/build/v86.wasm"));

const emulator = new V86({
    ...options,
    wasm_fn: async (env) => (await WebAssembly.instantiate(wasm, env)).instance.exports,
    bios: { buffer: read(path.join(biosDir, "bios.bin")) },
    vga_bios: { buffer: read(path.join(biosDir, "vgabios-stdvga.bin")) },
    bzimage: { buffer: read(path.join(labDir, "kernel")) },
    initrd: { buffer: read(path.join(labDir, "initrd")) },
    autostart: true,
});

const started = Date.now();
let console_text = "";
const limit = setTimeout(() => {
    console.error(`save-state: no "${contract.sentinel}" within 600 s; the console said:\n${console_text.slice(-3000)}`);
    process.exit(1);
}, 600 * 1000);

emulator.add_listener("serial0-output-byte", async (byte) => {
    console_text += String.fromCharCode(byte);
    if (!console_text.endsWith(`${contract.sentinel}\r\n`) && !console_text.endsWith(`${contract.sentinel}\n`))
        return;
    clearTimeout(limit);
    // Let the kernel settle into its idle loop before the snapshot.
    await new Promise((resolve) => setTimeout(resolve, 1000));
    emulator.stop();
    const state = await emulator.save_state();
    fs.writeFileSync(statePath, new Uint8Array(state));
    console.log(`save-state: booted in ${((Date.now() - started) / 1000).toFixed(1)} s; state ${state.byteLength} bytes`);
    if (/lab: the page's share did not mount/.test(console_text)) {
        console.error("save-state: the guest could not mount the page's share; the console said:\n" + console_text.slice(-3000));
        process.exit(1);
    }
    emulator.destroy();
    process.exit(0);
});
