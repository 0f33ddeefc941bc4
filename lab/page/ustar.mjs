// ustar: files as a tar archive (POSIX ustar) that the guest's start
// unpacks: every file root's and of one moment, each with its mode; and
// the one reader of tar archives on the page (GNU tar's long names and pax
// headers included), for the kept work and for a save that is loaded.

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

export const text = (bytes, from, length) => {
    let out = "";
    for (let i = from; i < from + length && bytes[i]; i++) out += String.fromCharCode(bytes[i]);
    return out;
};
const octal = (bytes, from, length) => {
    const digits = text(bytes, from, length).trim();
    return /^[0-7]+$/.test(digits) ? parseInt(digits, 8) : NaN;
};
const PREFIX_TYPES = "LKxg"; // GNU tar's long names and pax headers: part of the next member's header

// A pax header's records ("LENGTH KEY=VALUE\n" each) into RECORDS, by key;
// what does not parse as records ends them.
function pax(bytes, records) {
    for (let at = 0; at < bytes.length;) {
        const space = bytes.indexOf(32, at);
        const length = space > at ? Number(text(bytes, at, space - at)) : NaN;
        if (!Number.isInteger(length) || length <= space - at + 1 || at + length > bytes.length) return;
        const record = text(bytes, space + 1, length - (space - at) - 2);
        const equals = record.indexOf("=");
        if (equals > 0) records[record.slice(0, equals)] = record.slice(equals + 1);
        at += length;
    }
}

// ARCHIVE's members, in order: {members: [{name, type, size, link (a
// link's target), head (its header blocks, a long name's and a pax
// header's included), bytes (a regular file's, a copy) or null, from and
// end (where it stands, its header blocks included)}]}, a name and a
// link's target as GNU tar takes them: a pax header's path and linkpath
// (a global header's for every member after it), else GNU tar's long
// ones, else the header's own; or, where ARCHIVE is not a whole tar
// archive, {fault, at, name}: "blocks" (not whole blocks), "header" (it
// ends inside a header), "end" (without the two blocks of zeros that end
// it), "magic" (no tar header), "checksum", "size" (a header without
// one), "data" (a member ending past the archive's end).
export function untar(archive) {
    const fault = (kind, at, name = "") => ({ fault: kind, at, name });
    if (archive.length < 1024 || archive.length % 512) return fault("blocks", archive.length);
    const members = [];
    let at = 0, from = 0, longName = null, longLink = null, local = Object.create(null);
    const global = Object.create(null);
    for (;;) {
        if (at + 512 > archive.length) return fault("header", at);
        const header = archive.subarray(at, at + 512);
        if (header.every((b) => b === 0)) {
            if (at + 1024 > archive.length || !archive.subarray(at + 512, at + 1024).every((b) => b === 0))
                return fault("end", at);
            return { members };
        }
        if (text(header, 257, 5) !== "ustar") return fault("magic", at);
        let sum = 0;
        for (let i = 0; i < 512; i++) sum += i >= 148 && i < 156 ? 32 : header[i];
        if (octal(header, 148, 8) !== sum) return fault("checksum", at);
        const size = octal(header, 124, 12);
        if (Number.isNaN(size)) return fault("size", at);
        const type = String.fromCharCode(header[156] || 48);
        const end = at + 512 + Math.ceil(size / 512) * 512;
        if (end > archive.length) return fault("data", at, text(header, 0, 100));
        if (PREFIX_TYPES.includes(type)) {
            const data = archive.subarray(at + 512, at + 512 + size);
            if (type === "L") longName = text(data, 0, size);
            else if (type === "K") longLink = text(data, 0, size);
            else pax(data, type === "g" ? global : local);
            at = end;
            continue;
        }
        const records = { ...global, ...local };
        const prefix = text(header, 345, 155);
        const name = records.path || longName || (prefix ? `${prefix}/${text(header, 0, 100)}` : text(header, 0, 100));
        const link = records.linkpath || longLink || text(header, 157, 100);
        const regular = "0\u00007".includes(type);
        members.push({ name, type, size, link, head: archive.slice(from, at + 512), from, end,
                       bytes: regular ? archive.slice(at + 512, at + 512 + size) : null });
        longName = longLink = null;
        local = Object.create(null);
        at = from = end;
    }
}
