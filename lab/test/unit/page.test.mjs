// The page's parts that need no browser, under Node's test runner: the
// ustar writer (read back by GNU tar), the zstd frame walk and unpacking
// (frames made by the zstd command, unpacked by the emulator's own zstd
// where V86_WASM names its module), the parts' checks, the terminal's
// keys, a learner's save held whole before it replaces the kept work, the
// kept work's members, a keeping of what changed merged into them; and,
// with the lab's npm packages where LAB_NPM names their folder, what the
// terminal sends as the emulator sends it, the kept work in IndexedDB
// across keepings and reloads (fake-indexeddb's), and the page's modules
// bundled as one classic script (by esbuild).
//
//   V86_WASM=.../v86.wasm LAB_NPM=.../npm node --test lab/test/unit/page.test.mjs
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import crypto from "node:crypto";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { test } from "node:test";
import vm from "node:vm";
import zlib from "node:zlib";
import { KeysAddon, typing } from "../../page/keys.mjs";
import { Rest } from "../../page/machine.mjs";
import { Parts, decode } from "../../page/parts.mjs";
import { checkSave, loadSave } from "../../page/save.mjs";
import { Keeping, archive, members, merged } from "../../page/storage.mjs";
import { ustar } from "../../page/ustar.mjs";
import { zstdFrame, zstdFrames } from "../../page/zstd.mjs";
import { contract } from "../../make/contract.mjs";

const work = fs.mkdtempSync(path.join(os.tmpdir(), "page-test-"));
process.on("exit", () => fs.rmSync(work, { recursive: true, force: true }));
const bytesOf = (text) => new TextEncoder().encode(text);

test("ustar: GNU tar reads each file back with its name, mode, size, owner and time", () => {
    const big = crypto.randomBytes(1300);
    const archive = ustar([["bin/tavrel", big], ["check", bytesOf("#!/bin/sh\n")], ["learner.md", bytesOf("")],
                           ["notes/a.txt", bytesOf("x")]],
                          { "bin/tavrel": 0o755, check: 0o755, "learner.md": 0o644 }, 1797897600);
    assert.equal(archive.length, 5632); // four headers, 3 + 1 + 0 + 1 blocks of data, two of zeros
    const file = path.join(work, "a.tar");
    fs.writeFileSync(file, archive);
    const listing = execFileSync("tar", ["--list", "--verbose", "--numeric-owner", "--full-time", "-f", file],
                                 { env: { ...process.env, TZ: "UTC" } }).toString().trim().split("\n")
        .map((line) => line.split(/\s+/).filter((_, i) => i !== 3).join(" "));
    assert.deepEqual(listing, [
        "-rwxr-xr-x 0/0 1300 00:00:00 bin/tavrel",
        "-rwxr-xr-x 0/0 10 00:00:00 check",
        "-rw-r--r-- 0/0 0 00:00:00 learner.md",
        "-rw-r--r-- 0/0 1 00:00:00 notes/a.txt",
    ]);
    assert.deepEqual(execFileSync("tar", ["-xOf", file, "bin/tavrel"]), big);
    assert.equal(execFileSync("tar", ["-xOf", file, "check"]).toString(), "#!/bin/sh\n");
});

test("ustar: a name that its field cannot hold whole, or with a space, is refused", () => {
    for (const name of ["a b", "", "x".repeat(100), "naïve", "tab\there"])
        assert.throws(() => ustar([[name, bytesOf("x")]], {}, 0), /has a name that the lab cannot take/, name);
    assert.equal(ustar([["x".repeat(99), bytesOf("")]], {}, 0).length, 512 + 1024);
});

// Frames as the zstd command writes them: with their sizes from a file,
// without from a pipe.
const frame = (data, fromPipe = false) => {
    const input = path.join(work, "in");
    fs.writeFileSync(input, data);
    return execFileSync("zstd", ["-q", "-c", ...(fromPipe ? [] : [input])], { maxBuffer: 64 << 20, ...(fromPipe ? { input: data } : {}) });
};

test("zstd: the frames of a state, each where it stands and where it unpacks", () => {
    const one = crypto.randomBytes(70000), two = Buffer.alloc(300000, 7), three = bytesOf("ab");
    const packed = Buffer.concat([frame(one), frame(two), frame(three)]);
    const frames = zstdFrames(new Uint8Array(packed));
    assert.deepEqual(frames.map(({ size, at }) => [size, at]), [[70000, 0], [300000, 70000], [2, 370000]]);
    assert.equal(frames[0].from, 0);
    assert.equal(frames[2].to, packed.length);
    assert.equal(frames[1].from, frames[0].to);
});

test("zstd: what is not whole frames that say their size is refused, saying where", () => {
    const good = frame(crypto.randomBytes(50000));
    const cases = [
        [good.subarray(0, good.length - 10), "a frame cut short at byte 0"],
        [Buffer.concat([good, bytesOf("junk!!")]), `no frame's magic number at byte ${good.length}`],
        [Buffer.concat([good, good.subarray(0, 5)]), `no frame's magic number at byte ${good.length}`],
        [frame(crypto.randomBytes(5000), true), "a frame without its size at byte 0"],
    ];
    for (const [bytes, where] of cases)
        assert.throws(() => zstdFrames(new Uint8Array(bytes)), { message: `the saved state is not whole zstd frames: ${where}` });
});

test("zstd: the emulator's zstd unpacks each frame, a piece at a time", { skip: !process.env.V86_WASM && "no V86_WASM" }, async () => {
    const module = await WebAssembly.compile(fs.readFileSync(process.env.V86_WASM));
    const data = crypto.randomBytes(1 << 20);
    const next = zstdFrame(module, new Uint8Array(frame(data)));
    const out = new Uint8Array(data.length), piece = new Uint8Array(300000);
    let at = 0;
    for (let length; (length = next(piece));) {
        out.set(piece.subarray(0, length), at);
        at += length;
    }
    assert.equal(at, data.length);
    assert.deepEqual(Buffer.from(out), data);
});

test("parts: a piece of base64 fills its view exactly, or not at all", () => {
    const view = new Uint8Array(3);
    assert.equal(decode("YWJj", view), true);
    assert.deepEqual([...view], [97, 98, 99]);
    assert.equal(decode("YWI=", new Uint8Array(3)), false);
    assert.equal(decode("YWJjZA==", new Uint8Array(3)), false);
    assert.throws(() => decode("not base64!", new Uint8Array(8)));
});

test("parts: a part's chunks each held against the manifest's digest, the damaged one named", async () => {
    const data = crypto.randomBytes(2500), chunk = 1000;
    const entry = { name: "state", chunks: 3, chunk, piece: 1024, bytes: data.length,
                    sha256: [0, 1, 2].map((i) => crypto.createHash("sha256").update(data.subarray(i * chunk, (i + 1) * chunk)).digest("hex")) };
    const parts = new Parts("./", contract.part);
    const headers = [];
    const reader = (damage) => async (file, header, piece, view) => {
        headers.push(`${file} ${header} ${piece} ${view.length}`);
        const i = Number(file.match(/-(\d+)\.css$/)[1]);
        if (damage === "missing" && i === 1) return false;
        view.set(data.subarray(i * chunk, i * chunk + view.length));
        if (damage === "digest" && i === 2) view[0] ^= 1;
        return true;
    };
    assert.deepEqual(Buffer.from(await parts.bytes(entry, reader())), data);
    assert.deepEqual(headers, ["state-0.css state 0 3 1024 1000", "state-1.css state 1 3 1024 1000",
                               "state-2.css state 2 3 1024 500"]);
    await assert.rejects(parts.bytes(entry, reader("digest")), /^Error: state-2\.css in the lab's folder is damaged or cut short/);
    await assert.rejects(parts.bytes(entry, reader("missing")), /^Error: state-1\.css in the lab's folder is damaged or cut short/);
});

test("keys: Escape then Tab leaves the terminal; Escape alone reaches it; copy and paste stay the browser's", async () => {
    const sent = [];
    let handler;
    const terminal = { attachCustomKeyEventHandler: (h) => { handler = h; }, getSelection: () => "" };
    const keys = new KeysAddon((data) => sent.push(data));
    keys.activate(terminal);
    const key = (key, more = {}) => handler({ type: "keydown", key, code: more.code || "", ctrlKey: false, altKey: false,
                                              metaKey: false, shiftKey: false, ...more });
    assert.equal(key("Escape"), false);
    assert.equal(key("Tab"), false);
    assert.deepEqual(sent, []);
    // Shift on its way to Shift+Tab keeps the Escape's moment
    assert.equal(key("Escape"), false);
    assert.equal(key("Shift", { shiftKey: true }), false);
    assert.equal(key("Tab", { shiftKey: true }), false);
    assert.deepEqual(sent, []);
    assert.equal(key("Escape"), false);
    await new Promise((resolve) => setTimeout(resolve, 450));
    assert.deepEqual(sent, ["\x1b"]);
    assert.equal(key("Tab"), true); // no Escape before it: the terminal's Tab
    assert.equal(key("v", { ctrlKey: true, code: "KeyV" }), false);
    assert.equal(key("C", { ctrlKey: true, shiftKey: true, code: "KeyC" }), false);
    assert.equal(key("c", { ctrlKey: true, code: "KeyC" }), true); // the interrupt
    assert.equal(key("a"), true);
    keys.dispose();
});

test("keys: what the terminal sends reaches the guest's console as UTF-8, by the emulator's own sending", { skip: !process.env.LAB_NPM && "no LAB_NPM" }, async () => {
    const { importModule } = await import("../../make/npm.mjs");
    const { V86 } = await importModule("v86");
    const got = [];
    const emulator = Object.assign(Object.create(V86.prototype), { bus: { send: (line, byte) => got.push([line, byte]) } });
    const send = typing(emulator);
    // é, an en dash (a ^S as its low byte), 日, an emoji (two UTF-16 units), and Escape
    send("é–");
    send("日😀\x1b");
    assert.equal(got.map(([, byte]) => byte.toString(16).padStart(2, "0")).join(" "), "c3 a9 e2 80 93 e6 97 a5 f0 9f 98 80 1b");
    assert.deepEqual(got.map(([line]) => line), Array(13).fill("serial0-input"));
});

// A save as GNU tar packs a home folder (as "Save my work" and the lab's
// own packing do): ./NAME members, a long name, a history.
function save(extra = []) {
    const home = fs.mkdtempSync(path.join(work, "home-"));
    fs.writeFileSync(path.join(home, "notes.txt"), "mine\n");
    fs.writeFileSync(path.join(home, ".bash_history"), "ls\n");
    fs.mkdirSync(path.join(home, "d".repeat(60)));
    fs.writeFileSync(path.join(home, "d".repeat(60), "f".repeat(60)), crypto.randomBytes(30000));
    const out = path.join(work, `save-${path.basename(home)}.tar`);
    execFileSync("tar", ["-C", home, "-cf", out, ".", ...extra]);
    return new Uint8Array(fs.readFileSync(out));
}
const list = (bytes) => {
    const file = path.join(work, "listed.tar");
    fs.writeFileSync(file, bytes);
    return execFileSync("tar", ["-tf", file]).toString().trim().split("\n").sort();
};

test("save: a whole save is taken as it is, with what it unpacks to", () => {
    const bytes = save();
    const checked = checkSave(bytes, "lab-work.tar", 32e6);
    assert.equal(checked.ok, true, checked.why);
    assert.equal(checked.members, 5);
    assert.equal(checked.bytes, 30008);
    assert.deepEqual(checked.leftOut, []);
    assert.equal(checked.archive, bytes);
});

test("save: cut short, damaged or too large, refused by name, saying why", () => {
    const bytes = save();
    const damaged = bytes.slice();
    damaged[5] ^= 1; // a name's byte: the first header's checksum no longer holds
    const cases = [
        [bytes.subarray(0, 5000), /^lab-work\.tar is cut short: 5000 bytes, not whole blocks of a tar archive$/],
        [bytes.subarray(0, 20480), /^lab-work\.tar is cut short: .* ends past the file's end$|^lab-work\.tar is cut short: it ends/],
        // cut inside a file's data, at a block's end
        [ustar([["big.bin", new Uint8Array(5000)]], {}, 0).subarray(0, 1536), /^lab-work\.tar is cut short: big\.bin ends past the file's end$/],
        // one block of zeros at its end, not two (the page's own archive: no padding after them)
        [ustar([["a.txt", bytesOf("x")]], {}, 0).subarray(0, 1536), /^lab-work\.tar is cut short: it ends without the two blocks of zeros that end an archive, at byte 1024$/],
        [damaged, /^lab-work\.tar is damaged: the header at byte 0 does not hold its checksum$/],
        [new Uint8Array(2048).fill(65), /^lab-work\.tar is not a file that "Save my work" made: no tar header at byte 0$/],
    ];
    for (const [cut, why] of cases) {
        const checked = checkSave(cut, "lab-work.tar", 32e6);
        assert.equal(checked.ok, false, String(why));
        assert.match(checked.why, why);
    }
    assert.deepEqual(checkSave(bytes, "big.tar", 20000),
                     { ok: false, why: "big.tar holds 0.0 MB of files, and the lab has room for 0 MB" });
});

test("save: what would land outside the home folder, left out and named", () => {
    const outsideDir = fs.mkdtempSync(path.join(work, "outside-"));
    fs.writeFileSync(path.join(outsideDir, "escape.txt"), "x");
    const home = fs.mkdtempSync(path.join(work, "home-"));
    fs.writeFileSync(path.join(home, "kept.txt"), "k");
    fs.symlinkSync("/etc/passwd", path.join(home, "to-passwd"));
    fs.symlinkSync("kept.txt", path.join(home, "to-kept"));
    const out = path.join(work, "hostile.tar");
    execFileSync("tar", ["-C", home, "-cf", out, "."]);
    // ../ and absolute names, as only a hand-made archive holds them
    execFileSync("tar", ["-C", home, "-rf", out, "-P", "--transform=s|^|../|", "kept.txt"]);
    execFileSync("tar", ["-rf", out, "-P", path.join(outsideDir, "escape.txt")]);
    const checked = checkSave(new Uint8Array(fs.readFileSync(out)), "hostile.tar", 32e6);
    assert.equal(checked.ok, true, checked.why);
    assert.deepEqual(checked.leftOut, [
        ["./to-passwd", "a link out of the home folder"],
        ["../kept.txt", "a name that leads out of the home folder"],
        [path.join(outsideDir, "escape.txt"), "a name from the root, not the home folder"],
    ]);
    assert.deepEqual(list(checked.archive), ["./", "./kept.txt", "./to-kept"]);
});

test("save: a pax header's path and link target are the member's, left out and named where they lead out", () => {
    const home = fs.mkdtempSync(path.join(work, "home-"));
    for (const name of ["escaped.txt", "kept.txt", "global.txt"]) fs.writeFileSync(path.join(home, name), name);
    fs.symlinkSync("kept.txt", path.join(home, "to-kept"));
    const out = path.join(work, "pax.tar");
    const pax = (option, ...names) => execFileSync("tar", ["--format=pax", "-P", `--pax-option=${option}`, "-C", home, "-rf", out, ...names]);
    execFileSync("tar", ["--format=pax", "-C", home, "-cf", out, "./kept.txt"]);
    pax("path:=../escaped.txt", "./escaped.txt");
    pax("linkpath:=/etc/shadow", "./to-kept");
    pax(`path:=${"p".repeat(150)}.txt`, "./kept.txt"); // a long name, inside
    const checked = checkSave(new Uint8Array(fs.readFileSync(out)), "pax.tar", 32e6);
    assert.equal(checked.ok, true, checked.why);
    assert.deepEqual(checked.leftOut, [
        ["../escaped.txt", "a name that leads out of the home folder"],
        ["./to-kept", "a link out of the home folder"],
    ]);
    assert.deepEqual(list(checked.archive), ["./kept.txt", `${"p".repeat(150)}.txt`]);
    // A global header's path, every member's after it
    execFileSync("tar", ["--format=pax", "-P", "--pax-option=path=/etc/global.txt", "-C", home, "-cf", out, "./global.txt"]);
    assert.deepEqual(checkSave(new Uint8Array(fs.readFileSync(out)), "pax.tar", 32e6).leftOut,
                     [["/etc/global.txt", "a name from the root, not the home folder"]]);
});

test("save: a hard link unpacks whole, its file there before it, or is left out and named", () => {
    const outsideDir = fs.mkdtempSync(path.join(work, "outside-"));
    fs.writeFileSync(path.join(outsideDir, "theirs.txt"), "outside\n");
    const long = "l".repeat(120);
    // NAME, HOW GNU TAR PACKS IT (in a home of kept.txt, with a hard link
    // ./mine of the file it adds first), WHAT IS LEFT OUT, WHAT UNPACKS:
    // each file with its bytes and its count of names
    const cases = [
        ["both names in the home", (home, out) => {
            fs.linkSync(path.join(home, "kept.txt"), path.join(home, "mine"));
            execFileSync("tar", ["-C", home, "-cf", out, "./kept.txt", "./mine"]);
        }, [], { "kept.txt": ["kept\n", 2], mine: ["kept\n", 2] }],
        ["its other name from the root", (home, out) => {
            fs.linkSync(path.join(outsideDir, "theirs.txt"), path.join(home, "mine"));
            execFileSync("tar", ["-cf", out, "-P", path.join(outsideDir, "theirs.txt"), "-C", home, "./kept.txt", "./mine"]);
        }, [[path.join(outsideDir, "theirs.txt"), "a name from the root, not the home folder"]],
           { "kept.txt": ["kept\n", 1], mine: ["outside\n", 1] }],
        ["its other name out by .., itself of a long name", (home, out) => {
            fs.linkSync(path.join(home, "kept.txt"), path.join(home, long));
            execFileSync("tar", ["-C", home, "-cf", out, "-P", "--transform=s|^./kept|../kept|", "./kept.txt", `./${long}`]);
        }, [["../kept.txt", "a name that leads out of the home folder"]], { [long]: ["kept\n", 1] }],
        ["its file not in the save", (home, out) => {
            fs.linkSync(path.join(home, "kept.txt"), path.join(home, "mine"));
            execFileSync("tar", ["-C", home, "-cf", out, "./kept.txt", "./mine"]);
            execFileSync("tar", ["--delete", "-f", out, "./kept.txt"]);
        }, [["./mine", "a hard link to ./kept.txt, a file that hard.tar does not hold"]], {}],
    ];
    for (const [name, pack, leftOut, files] of cases) {
        const home = fs.mkdtempSync(path.join(work, "home-"));
        fs.writeFileSync(path.join(home, "kept.txt"), "kept\n");
        const out = path.join(work, "hard.tar");
        fs.rmSync(out, { force: true });
        pack(home, out);
        const checked = checkSave(new Uint8Array(fs.readFileSync(out)), "hard.tar", 32e6);
        assert.equal(checked.ok, true, `${name}: ${checked.why}`);
        assert.deepEqual(checked.leftOut, leftOut, name);
        const into = fs.mkdtempSync(path.join(work, "into-"));
        fs.writeFileSync(path.join(work, "checked.tar"), checked.archive);
        execFileSync("tar", ["-C", into, "-xf", path.join(work, "checked.tar")]);
        const got = Object.fromEntries(fs.readdirSync(into).map((file) => {
            const stat = fs.lstatSync(path.join(into, file));
            return [file, [stat.isFile() ? fs.readFileSync(path.join(into, file), "utf8") : "not a file", stat.nlink]];
        }));
        assert.deepEqual(got, files, name);
    }
});

test("save: a gzip'd save is taken unpacked; a zip or another packing named as what it is", async () => {
    const bytes = save();
    const gzipped = zlib.gzipSync(bytes);
    for (const name of ["lab-work.tar.gz", "lab-work.tar"]) { // a gzip'd save, or one renamed
        const checked = await loadSave(new Uint8Array(gzipped), name, 32e6);
        assert.equal(checked.ok, true, checked.why);
        assert.equal(checked.bytes, 30008);
        assert.deepEqual(Buffer.from(checked.archive), Buffer.from(bytes));
    }
    assert.equal((await loadSave(bytes, "lab-work.tar", 32e6)).archive, bytes);
    const dir = fs.mkdtempSync(path.join(work, "zip-"));
    fs.writeFileSync(path.join(dir, "notes.txt"), "mine\n");
    execFileSync("python3", ["-m", "zipfile", "-c", path.join(dir, "work.zip"), path.join(dir, "notes.txt")]);
    const takes = 'the lab loads a .tar, as "Save my work" makes it, or a .tar.gz';
    for (const [file, name, limit, why] of [
        [fs.readFileSync(path.join(dir, "work.zip")), "work.zip", 32e6, `work.zip is a zip archive, not a tar archive: ${takes}`],
        [execFileSync("zstd", ["-q", "-c"], { input: bytes }), "work.tar", 32e6, `work.tar is a zstd file, not a tar archive: ${takes}`],
        [zlib.gzipSync(zlib.gzipSync(bytes)), "twice.tar.gz", 32e6, `twice.tar.gz is a gzip file, not a tar archive: ${takes}`],
        [gzipped.subarray(0, 2000), "cut.tar.gz", 32e6, "cut.tar.gz is a gzip file that does not unpack: it is damaged or cut short"],
        [zlib.gzipSync(Buffer.alloc(300000)), "zeros.tar.gz", 100000, "zeros.tar.gz unpacks to more than the lab has room for (0 MB)"],
        [gzipped, "small.tar.gz", 29000, "small.tar.gz holds 0.0 MB of files, and the lab has room for 0 MB"],
    ])
        assert.deepEqual(await loadSave(new Uint8Array(file), name, limit), { ok: false, why }, name);
});

// A home packed by GNU tar (its own format: a long name in an L member),
// as the shell packs it where lab-keep cannot.
const home = () => {
    const dir = fs.mkdtempSync(path.join(work, "home-"));
    fs.mkdirSync(path.join(dir, "notes", "n".repeat(90)), { recursive: true });
    fs.writeFileSync(path.join(dir, "big"), crypto.randomBytes(50000));
    fs.writeFileSync(path.join(dir, "notes", "n".repeat(90), "long-named.txt"), "far down\n");
    fs.writeFileSync(path.join(dir, "empty"), "");
    fs.symlinkSync("big", path.join(dir, "link"));
    const file = path.join(work, `${path.basename(dir)}.tar`);
    execFileSync("tar", ["--format=gnu", "--sort=name", "-C", dir, "-cf", file, "."]);
    return { dir, file, bytes: new Uint8Array(fs.readFileSync(file)) };
};
const listing = (file) => execFileSync("tar", ["-tvf", file, "--full-time"]).toString();
// MEMBER's header as lab-keep writes one that did not change: typed U, of size 0.
const unchanged = (member) => {
    const whole = member.head.slice(), head = whole.subarray(whole.length - 512); // a long name's blocks stay
    head.set(bytesOf("00000000000\0"), 124);
    head[156] = "U".charCodeAt(0);
    head.set(bytesOf("        "), 148);
    head.set(bytesOf(`${head.reduce((sum, b) => sum + b, 0).toString(8).padStart(6, "0")}\0 `), 148);
    return { name: member.name, type: "U", head: whole, bytes: null, file: null };
};

test("storage: the work's members, and the archive made of them, as GNU tar packed it", () => {
    const { file, bytes } = home();
    const list = members(bytes);
    assert.deepEqual(list.map((m) => [m.name, m.type, m.bytes?.length ?? null]), [
        ["./", "5", null], ["./big", "0", 50000], ["./empty", "0", 0], ["./link", "2", null], ["./notes/", "5", null],
        [`./notes/${"n".repeat(90)}/`, "5", null], [`./notes/${"n".repeat(90)}/long-named.txt`, "0", 9]]);
    const again = path.join(work, "again.tar");
    fs.writeFileSync(again, archive(list));
    assert.equal(listing(again), listing(file));
    assert.deepEqual(execFileSync("tar", ["-xOf", again, "./big"]), execFileSync("tar", ["-xOf", file, "./big"]));
});

test("storage: a keeping's unchanged members are the kept work's; one that the kept work lacks asks for the whole", () => {
    const { dir, bytes } = home();
    const base = members(bytes);
    // The learner edited empty: it comes whole; the rest as headers alone.
    fs.writeFileSync(path.join(dir, "empty"), "now full\n");
    const edited = members(new Uint8Array(execFileSync("tar", ["--format=gnu", "-C", dir, "-cf", "-", "./empty"])))[0];
    const delta = base.map((m) => (m.type === "0" && m.name !== "./empty" ? unchanged(m) : m.name === "./empty" ? edited : m));
    const keeping = archive(delta);
    assert.ok(keeping.length < 20000, "the big file's bytes are not sent again");
    const list = merged(base, members(keeping));
    assert.equal(list[1], base[1], "the big file is the kept one");
    assert.equal(new TextDecoder().decode(list[2].bytes), "now full\n");
    const file = path.join(work, "merged.tar");
    fs.writeFileSync(file, archive(list));
    assert.equal(execFileSync("tar", ["-xOf", file, "./empty"]).toString(), "now full\n");
    assert.equal(execFileSync("tar", ["-xOf", file, `./notes/${"n".repeat(90)}/long-named.txt`]).toString(), "far down\n");
    // A member gone from the home is gone from the merge.
    assert.deepEqual(merged(base, members(archive(delta.filter((m) => m.name !== "./link")))).map((m) => m.name),
                     base.map((m) => m.name).filter((name) => name !== "./link"));
    // The kept work without the big file (lost, or never had): null.
    assert.equal(merged(base.filter((m) => m.name !== "./big"), members(keeping)), null);
    assert.equal(merged(null, members(keeping)), null);
    // A U member whose name is no file of the kept work's (a link there): null.
    assert.equal(merged(base, members(archive([unchanged(base.find((m) => m.name === "./link"))]))), null);
});

test("storage: what is not a whole archive is no members", () => {
    const { bytes } = home();
    const damaged = bytes.slice();
    damaged[600] ^= 1; // in the second header
    for (const [what, archived] of [["cut in a header", bytes.subarray(0, 700)], ["cut in a file", bytes.subarray(0, 2048)],
                                    ["damaged", damaged], ["not tar", bytesOf("x".repeat(2048))]])
        assert.equal(members(archived), null, what);
});

test("save: a keeping's member, without its bytes, is refused", () => {
    const { bytes } = home();
    const base = members(bytes);
    const checked = checkSave(archive(base.map((m) => (m.name === "./big" ? unchanged(m) : m))), "odd.tar", 1e9);
    assert.equal(checked.ok, false);
    assert.match(checked.why, /^odd\.tar is not a file that "Save my work" made: a member at byte \d+ is a keeping's, without its bytes$/);
});

test("machine: it rests where the shell says it waits at its prompt, or at gdb's, quiet for three seconds", () => {
    // An emulator of the console's bytes and the share's writes, and a
    // clock that the test moves.
    const made = () => {
        const listeners = {}, machine = { running: true, listeners };
        machine.add_listener = (event, listen) => { (listeners[event] ||= []).push(listen); };
        machine.stop = () => { machine.running = false; };
        machine.run = () => { machine.running = true; };
        return machine;
    };
    const clock = Date.now, seen = globalThis.document;
    let now = 1e12;
    Date.now = () => now;
    globalThis.document = { hidden: false };
    try {
        // NAME, WHAT THE GUEST DOES (a file written on the share, or what the
        // console shows), WHETHER THE MACHINE RESTS three seconds after
        const cases = [
            ["at the shell's prompt", [["share", "prompted"], ["console", "root@lab:~# "]], true],
            ["at a prompt of the learner's own", [["share", "prompted"], ["console", "lab $ "]], true],
            ["at the prompt, a line half typed", [["share", "prompted"], ["console", "root@lab:~# gdb bin/ta"]], true],
            ["a command that prints a prompt's end as it runs", [["share", "prompted"], ["share", "running"], ["console", "root@lab:~# "]], false],
            ["a command that prints nothing", [["share", "prompted"], ["console", "root@lab:~# sleep 60\r\n"], ["share", "running"]], false],
            ["gdb at its prompt", [["share", "running"], ["console", "Reading symbols...\r\n(gdb) "]], true],
            ["the start, no word from the shell yet", [["console", "root@lab:~# "]], false],
        ];
        for (const [name, did, rests] of cases) {
            const emulator = made();
            const rest = new Rest(emulator, ["(gdb) "], { running: "running", prompted: "prompted" });
            for (const [where, what] of did) {
                if (where === "share") for (const listen of emulator.listeners["9p-write-end"]) listen([what]);
                else for (const byte of new TextEncoder().encode(what))
                    for (const listen of emulator.listeners["serial0-output-byte"]) listen(byte);
            }
            now += 2000;
            rest.rest(() => true);
            assert.equal(rest.asleep, false, `${name}: at rest after two quiet seconds`);
            now += 1500;
            rest.rest(() => true);
            assert.equal(rest.asleep, rests, name);
            assert.equal(emulator.running, !rests, `${name}: the emulator ${emulator.running ? "runs" : "stopped"}`);
            if (!rests) continue;
            rest.wake();
            assert.equal(rest.asleep || !emulator.running, false, `${name}: a key wakes it`);
        }
    } finally {
        Date.now = clock;
        globalThis.document = seen;
    }
});

test("machine: a cold start's wait ends at the sentinel, whatever its length", async () => {
    const { waiting } = await import("../../page/machine.mjs");
    for (const sentinel of ["lab: ready", `${contract.sentinel}, a sentinel longer than forty characters`]) {
        const listeners = new Set();
        const emulator = { add_listener: (_, f) => listeners.add(f), remove_listener: (_, f) => listeners.delete(f) };
        const waited = waiting(emulator, sentinel);
        for (const c of `boot noise\r\n${sentinel}\r\n`) for (const f of [...listeners]) f(c.charCodeAt(0));
        const ended = await Promise.race([waited.then(() => true), new Promise((r) => setTimeout(() => r(false), 200))]);
        assert.ok(ended, `the wait for ${JSON.stringify(sentinel)} never ended`);
        assert.equal(listeners.size, 0, "the wait's listener stays on the console");
    }
});

// Modules as the page's are, in a folder of their own: an import under
// another name, and a name that two of them declare at their top.
const modules = (main) => {
    const dir = fs.mkdtempSync(path.join(work, "page-"));
    fs.writeFileSync(path.join(dir, "show.mjs"), 'const at = "shown";\nexport function show(what) { return `${at} ${what}`; }\n');
    fs.writeFileSync(path.join(dir, "count.mjs"), "const at = 2;\nexport const count = (n) => n * at;\n");
    fs.writeFileSync(path.join(dir, "main.mjs"), main);
    return path.join(dir, "main.mjs");
};

test("bundle: the page's modules run as one classic script, an import renamed, a name two modules share", { skip: !process.env.LAB_NPM && "no LAB_NPM" }, async () => {
    const { bundle } = await import("../../make/bundle.mjs");
    const code = bundle(modules('import { show as render } from "./show.mjs";\nimport { count } from "./count.mjs";\n' +
                                "self.out = `${render(CONTRACT.word)} ${count(21)}`;\n"),
                        'const CONTRACT = {"word":"here"};\n');
    const page = {};
    page.self = page;
    vm.runInNewContext(code, page, { filename: "lab.js" }); // a classic script: an import or export left in is a syntax error
    assert.equal(page.out, "shown here 42");
});

test("bundle: what a classic script of the page's own folder cannot be is refused", { skip: !process.env.LAB_NPM && "no LAB_NPM" }, async () => {
    const { bundle } = await import("../../make/bundle.mjs");
    fs.writeFileSync(path.join(work, "outside.mjs"), "export const far = 1;\n");
    for (const [main, why] of [
        ['import { nothing } from "./show.mjs";\nself.out = nothing;\n', /No matching export in ".*show\.mjs" for import "nothing"/],
        ["self.out = import.meta.url;\n", /the page's bundle: .*"import\.meta" is not available/s],
        ['import { far } from "../outside.mjs";\nself.out = far;\n', /the page's bundle takes .*outside\.mjs, from outside /],
    ])
        assert.throws(() => bundle(modules(main)), why, main);
});

// The kept work in IndexedDB, as fake-indexeddb (of the lab's npm packages)
// keeps it, in memory: each keeping as the guest sends it, and the work
// read back by a new Keeping, as after a reload.
const idb = { skip: !process.env.LAB_NPM && "no LAB_NPM" };
const fakeIndexedDB = async () => {
    const { require } = await import("../../make/npm.mjs");
    require("fake-indexeddb/auto");
};
// FILES ({name: text}) as GNU tar packs a home of them; SAME, the names that
// did not change since the last keeping, as headers alone.
const keeping = (files, same = []) => {
    const dir = fs.mkdtempSync(path.join(work, "home-"));
    for (const [name, data] of Object.entries(files)) fs.writeFileSync(path.join(dir, name), data);
    const packed = execFileSync("tar", ["--format=gnu", "--sort=name", "-C", dir, "-cf", "-", "."]);
    return archive(members(new Uint8Array(packed)).map((m) => (same.includes(m.name) ? unchanged(m) : m)));
};
// The work as a new Keeping of KEY reads it, unpacked by GNU tar: {name: text}.
const reloaded = async (key) => {
    const bytes = await new Keeping(key).load();
    const dir = fs.mkdtempSync(path.join(work, "reloaded-"));
    execFileSync("tar", ["-C", dir, "-xf", "-"], { input: bytes });
    return Object.fromEntries(fs.readdirSync(dir).sort().map((name) => [name, fs.readFileSync(path.join(dir, name), "utf8")]));
};
// ACTION with each transaction that writes the page's entry aborted once
// its requests have succeeded, as a browser without room aborts it.
const refusing = async (action) => {
    const put = IDBObjectStore.prototype.put;
    IDBObjectStore.prototype.put = function (...args) {
        const request = put.apply(this, args);
        if (this.name === "work") request.addEventListener("success", () => this.transaction.abort());
        return request;
    };
    try { return await action(); } finally { IDBObjectStore.prototype.put = put; }
};

test("storage: a file of a keeping that the browser refused is kept at the next, and there after a reload", idb, async () => {
    await fakeIndexedDB();
    const key = "/refused/index.html", kept = new Keeping(key);
    kept.hold(); // the tab holds the lab, as the page's does before its first keeping
    assert.equal(await kept.store(keeping({ "notes.txt": "mine\n" })), true);
    assert.equal(await refusing(() => kept.store(keeping({ "notes.txt": "mine\n", "new.txt": "between\n" }, ["./notes.txt"]))), false);
    // The next keeping sends new.txt as unchanged: its bytes are the page's to write now.
    assert.equal(await kept.store(keeping({ "notes.txt": "mine\n", "new.txt": "between\n" }, ["./notes.txt", "./new.txt"])), true);
    assert.deepEqual(await reloaded(key), { "new.txt": "between\n", "notes.txt": "mine\n" });
});

test("storage: a member after one with a long name keeps its own name, its edit and the long-named file", idb, async () => {
    await fakeIndexedDB();
    const key = "/long/index.html", kept = new Keeping(key), long = `${"l".repeat(120)}.txt`;
    kept.hold(); // the tab holds the lab, as the page's does before its first keeping
    assert.equal(await kept.store(keeping({ [long]: "far\n", "m.txt": "first\n" })), true);
    assert.equal(await kept.store(keeping({ [long]: "far\n", "m.txt": "edited\n" }, [`./${long}`])), true);
    assert.deepEqual(await reloaded(key), { [long]: "far\n", "m.txt": "edited\n" });
});

test("storage: a kept file whose record has gone is left out, and the files after it are there", idb, async () => {
    await fakeIndexedDB();
    const key = "/gone/index.html", kept = new Keeping(key);
    kept.hold(); // the tab holds the lab, as the page's does before its first keeping
    assert.equal(await kept.store(keeping({ "a.txt": "a\n", "b.txt": "b".repeat(1500), "c.txt": "c\n" })), true);
    // The browser deletes b.txt's record (some of the page's storage), not the entry.
    const record = kept.list.find((m) => m.name === "./b.txt").file;
    const db = await new Promise((resolve) => { indexedDB.open("enciphered-lab", 2).onsuccess = (event) => resolve(event.target.result); });
    await new Promise((resolve) => {
        const transaction = db.transaction(["files"], "readwrite");
        transaction.objectStore("files").delete(record);
        transaction.oncomplete = resolve;
    });
    db.close();
    assert.deepEqual(await reloaded(key), { "a.txt": "a\n", "c.txt": "c\n" });
});
