// save: a file that "Load my work" is given, held whole before it takes
// the place of the kept work: a tar archive (as "Save my work" writes it,
// or GNU tar; gzip'd too), every header's checksum, every member's data
// there, the two blocks of zeros that end it, and what it unpacks to
// within the room that the lab has. What would land outside the home
// folder (a name with .. or from the root, a link that leads out) is left
// out of what is kept, and named, with why; a hard link to a file left out
// is that file, whole, and one to a file that the archive lacks is left
// out too. A file of another kind (a zip) is named as what it is.

import { text, untar } from "./ustar.mjs";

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

// The kinds of file that a learner may take for a save, by their first bytes.
const KINDS = [
    [[0x1f, 0x8b], "a gzip file"],
    [[0x50, 0x4b, 0x03, 0x04], "a zip archive"],
    [[0x50, 0x4b, 0x05, 0x06], "a zip archive"],
    [[0x42, 0x5a, 0x68], "a bzip2 file"],
    [[0xfd, 0x37, 0x7a, 0x58, 0x5a, 0x00], "an xz file"],
    [[0x28, 0xb5, 0x2f, 0xfd], "a zstd file"],
    [[0x37, 0x7a, 0xbc, 0xaf, 0x27, 0x1c], "a 7-Zip archive"],
];
const kind = (bytes) => KINDS.find(([magic]) => magic.every((byte, i) => bytes[i] === byte))?.[1] || "";
const TAKES = 'the lab loads a .tar, as "Save my work" makes it, or a .tar.gz';

// A file that "Load my work" is given (BYTES, the file NAME), checked as
// checkSave does, a gzip'd one unpacked first (within twice LIMIT, its
// room, for the archive's headers).
export async function loadSave(bytes, name, limit) {
    if (kind(bytes) !== "a gzip file") return checkSave(bytes, name, limit);
    const refuse = (why) => ({ ok: false, why: `${name} ${why}` });
    if (typeof DecompressionStream !== "function")
        return refuse("is a gzip file, which this browser cannot unpack: unpack it (gunzip) and load the .tar");
    const pieces = [];
    let length = 0;
    try {
        const reader = new Blob([bytes]).stream().pipeThrough(new DecompressionStream("gzip")).getReader();
        for (let read; !(read = await reader.read()).done;) {
            length += read.value.length;
            if (length > 2 * limit) {
                reader.cancel().catch(() => {});
                return refuse(`unpacks to more than the lab has room for (${(limit / 1e6).toFixed(0)} MB)`);
            }
            pieces.push(read.value);
        }
    } catch {
        return refuse("is a gzip file that does not unpack: it is damaged or cut short");
    }
    const tar = new Uint8Array(length);
    let at = 0;
    for (const piece of pieces) {
        tar.set(piece, at);
        at += piece.length;
    }
    return checkSave(tar, name, limit);
}

// BYTES, the file NAME: {ok, why} where it is refused, else {ok, members,
// bytes (what it unpacks to), leftOut: [[member, why]...], archive (BYTES
// without what was left out)}. LIMIT: the room, in bytes, for the files it
// holds.
export function checkSave(bytes, name, limit) {
    const refuse = (why) => ({ ok: false, why: `${name} ${why}` });
    const read = untar(bytes);
    if (read.fault) {
        const other = kind(bytes);
        if (other) return refuse(`is ${other}, not a tar archive: ${TAKES}`);
        const at = read.at;
        return refuse({
            blocks: `is cut short: ${bytes.length} bytes, not whole blocks of a tar archive`,
            header: `is cut short: it ends inside a header, at byte ${at}`,
            end: `is cut short: it ends without the two blocks of zeros that end an archive, at byte ${at}`,
            magic: `is not a file that "Save my work" made: no tar header at byte ${at}`,
            checksum: `is damaged: the header at byte ${at} does not hold its checksum`,
            size: `is damaged: the header at byte ${at} holds no size`,
            data: `is cut short: ${read.name} ends past the file's end`,
        }[read.fault]);
    }
    let total = 0, changed = false;
    const leftOut = [], kept = [];
    // Each member by its name as a hard link names it: whether it is kept,
    // and a regular file's bytes (a hard link's, once it is made whole).
    const byName = new Map();
    for (const member of read.members) {
        const own = member.head.length - 512; // its own header, after a long name's
        if (member.type === "U")
            return refuse(`is not a file that "Save my work" made: a member at byte ${member.from + own} is a keeping's, without its bytes`);
        const why = outside(member.name) ||
            (member.type === "2" ? linkOutside(member.name, member.link) : "");
        if (why) {
            leftOut.push([member.name, why]);
            byName.set(linkName(member.name), { kept: false, bytes: member.bytes });
            continue;
        }
        if (member.type === "1") {
            // A hard link unpacks only where its file is there before it:
            // one to a file left out (a name from the root, say) is that
            // file itself, whole; one to a file that the save lacks is
            // left out, named.
            const target = byName.get(linkName(member.link));
            if (!target || (!target.kept && !target.bytes)) {
                leftOut.push([member.name, `a hard link to ${member.link}, a file that ${name} does not hold`]);
                continue;
            }
            if (!target.kept) {
                const whole = wholeFile(member.head, target.bytes);
                byName.set(linkName(member.name), { kept: true, bytes: target.bytes });
                total += target.bytes.length;
                kept.push(whole);
                changed = true;
                continue;
            }
            byName.set(linkName(member.name), { kept: true, bytes: target.bytes });
        } else {
            byName.set(linkName(member.name), { kept: true, bytes: member.bytes });
        }
        if (member.bytes) total += member.size;
        kept.push(bytes.subarray(member.from, member.end));
    }
    if (total > limit)
        return refuse(`holds ${(total / 1e6).toFixed(1)} MB of files, and the lab has room for ${(limit / 1e6).toFixed(0)} MB`);
    if (!leftOut.length && !changed) return { ok: true, members: read.members.length, bytes: total, leftOut, archive: bytes };
    const archive = new Uint8Array(kept.reduce((n, piece) => n + piece.length, 1024));
    let to = 0;
    for (const piece of kept) {
        archive.set(piece, to);
        to += piece.length;
    }
    return { ok: true, members: read.members.length, bytes: total, leftOut, archive };
}

// A member's NAME as GNU tar matches a hard link's target with it.
function linkName(name) {
    return (name.startsWith("/") ? "/" : "") + name.split("/").filter((part) => part && part !== ".").join("/");
}

// A hard link's header blocks (HEAD) as those of a regular file of BYTES,
// its data after them: its own header typed 0, of their size, without a
// target (nor a long one, GNU tar's K member, which goes).
function wholeFile(head, bytes) {
    const blocks = [];
    for (let at = 0; at < head.length - 512;) {
        const size = parseInt(text(head, at + 124, 12).trim() || "0", 8);
        const end = at + 512 + Math.ceil(size / 512) * 512;
        if (head[at + 156] !== 0x4b) blocks.push(head.subarray(at, end));
        at = end;
    }
    const own = head.slice(head.length - 512);
    own[156] = 0x30;
    own.fill(0, 157, 257);
    const put = (value, from, width) => {
        const digits = value.toString(8).padStart(width - 1, "0");
        for (let i = 0; i < width - 1; i++) own[from + i] = digits.charCodeAt(i);
        own[from + width - 1] = 0;
    };
    put(bytes.length, 124, 12);
    own.fill(32, 148, 156); // the checksum counts its own field as spaces
    put(own.reduce((sum, byte) => sum + byte, 0), 148, 7);
    own[155] = 32;
    const padded = Math.ceil(bytes.length / 512) * 512;
    const out = new Uint8Array(blocks.reduce((n, block) => n + block.length, 512 + padded));
    let at = 0;
    for (const block of blocks) {
        out.set(block, at);
        at += block.length;
    }
    out.set(own, at);
    out.set(bytes, at + 512);
    return out;
}
