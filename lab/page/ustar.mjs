// ustar: files as a tar archive (POSIX ustar) that the guest's start
// unpacks: every file root's and of one moment, each with its mode.

// FILES ([name, bytes] each) as one archive, MODES each name's mode (0644
// for a name it lacks), NOW the files' time in seconds. A name must be one
// that the ustar name field holds whole, printable and without spaces.
export function ustar(files, modes, now) {
    const blocks = (n) => Math.ceil(n / 512) * 512;
    const out = new Uint8Array(files.reduce((n, [, bytes]) => n + 512 + blocks(bytes.length), 1024));
    let at = 0;
    for (const [name, bytes] of files) {
        if (!/^[\x21-\x7e]{1,99}$/.test(name)) throw new Error(`the handout's file ${name} has a name that the lab cannot take`);
        const header = out.subarray(at, at + 512);
        const put = (text, from) => { for (let i = 0; i < text.length; i++) header[from + i] = text.charCodeAt(i); };
        const octal = (value, width) => value.toString(8).padStart(width - 1, "0");
        put(name, 0);
        put(octal(modes[name] ?? 0o644, 8), 100);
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
