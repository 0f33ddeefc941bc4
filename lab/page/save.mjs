// save: a file that "Load my work" is given, held whole before it takes
// the place of the kept work: a tar archive (as "Save my work" writes it,
// or GNU tar), every header's checksum, every member's data there, the
// two blocks of zeros that end it, and what it unpacks to within the room
// that the lab has. What would land outside the home folder (a name with
// .. or from the root, a link that leads out) is left out of what is
// kept, and named, with why.

export const text = (bytes, from, length) => {
    let out = "";
    for (let i = from; i < from + length && bytes[i]; i++) out += String.fromCharCode(bytes[i]);
    return out;
};
export const octal = (bytes, from, length) => {
    const digits = text(bytes, from, length).trim();
    return /^[0-7]+$/.test(digits) ? parseInt(digits, 8) : NaN;
};

// What NAME, in the home folder, leads out of it: a reason, or "".
function outside(name) {
    if (name.startsWith("/")) return "a name from the root, not the home folder";
    const parts = name.split("/").filter((part) => part && part !== ".");
    let depth = 0;
    for (const part of parts) {
        depth += part === ".." ? -1 : 1;
        if (depth < 0) return "a name that leads out of the home folder";
    }
    return "";
}

// A link's target, from the folder of its NAME: where it leads out.
function linkOutside(name, target) {
    if (target.startsWith("/")) return target.startsWith("/root/") || target === "/root" ? "" : "a link out of the home folder";
    const folder = name.split("/").slice(0, -1).join("/");
    return outside(folder ? `${folder}/${target}` : target) ? "a link out of the home folder" : "";
}

// BYTES, the file NAME: {ok, why} where it is refused, else {ok, members,
// bytes (what it unpacks to), leftOut: [[member, why]...], archive (BYTES
// without what was left out)}. LIMIT: the room, in bytes, for the files it
// holds.
export function checkSave(bytes, name, limit) {
    const refuse = (why) => ({ ok: false, why: `${name} ${why}` });
    if (bytes.length < 1024 || bytes.length % 512) return refuse(`is cut short: ${bytes.length} bytes, not whole blocks of a tar archive`);
    let at = 0, members = 0, total = 0;
    const leftOut = [];
    let longName = null; // GNU tar's long name, for the member after it
    let from = 0;        // where the member now read began, its long name's header included
    const kept = [];     // [from, to] of each member kept
    for (;;) {
        if (at + 512 > bytes.length) return refuse(`is cut short: it ends inside a header, at byte ${at}`);
        const header = bytes.subarray(at, at + 512);
        if (header.every((b) => b === 0)) {
            if (at + 1024 > bytes.length || !bytes.subarray(at + 512, at + 1024).every((b) => b === 0))
                return refuse(`is cut short: it ends without the two blocks of zeros that end an archive, at byte ${at}`);
            break;
        }
        const magic = text(header, 257, 5);
        if (magic !== "ustar") return refuse(`is not a file that "Save my work" made: no tar header at byte ${at}`);
        let sum = 0;
        for (let i = 0; i < 512; i++) sum += i >= 148 && i < 156 ? 32 : header[i];
        if (octal(header, 148, 8) !== sum) return refuse(`is damaged: the header at byte ${at} does not hold its checksum`);
        const size = octal(header, 124, 12), type = String.fromCharCode(header[156] || 48);
        if (Number.isNaN(size)) return refuse(`is damaged: the header at byte ${at} holds no size`);
        const data = Math.ceil(size / 512) * 512;
        if (at + 512 + data > bytes.length) return refuse(`is cut short: ${text(header, 0, 100)} ends past the file's end`);
        if (type === "U") return refuse(`is not a file that "Save my work" made: a member at byte ${at} is a keeping's, without its bytes`);
        if (type === "L") { // GNU tar's long name: the name of the next member
            if (longName === null) from = at;
            longName = text(bytes, at + 512, size);
            at += 512 + data;
            continue;
        }
        if (longName === null) from = at;
        const prefix = text(header, 345, 155);
        const member = longName ?? (prefix ? `${prefix}/${text(header, 0, 100)}` : text(header, 0, 100));
        longName = null;
        members++;
        const why = outside(member) || (type === "2" ? linkOutside(member, text(header, 157, 100)) : "");
        at += 512 + data;
        if (why) {
            leftOut.push([member, why]);
            continue;
        }
        if (type === "0" || type === "\0" || type === "7") total += size;
        kept.push([from, at]);
    }
    if (total > limit)
        return refuse(`holds ${(total / 1e6).toFixed(1)} MB of files, and the lab has room for ${(limit / 1e6).toFixed(0)} MB`);
    const archive = new Uint8Array(kept.reduce((n, [a, b]) => n + b - a, 1024));
    let to = 0;
    for (const [a, b] of kept) {
        archive.set(bytes.subarray(a, b), to);
        to += b - a;
    }
    return { ok: true, members, bytes: total, leftOut, archive: leftOut.length ? archive : bytes };
}
