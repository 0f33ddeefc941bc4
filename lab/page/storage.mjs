// storage: the learner's work (their home folder, as the guest's shell
// packs it at a prompt) in this browser's IndexedDB, one entry for this
// page. The guest sends only what changed since its last keeping: a file
// that did not change comes as a header alone, typed U, whose bytes this
// side has already. So each file's bytes are a record of their own, and the
// page's entry lists the members, each with its header and its bytes'
// record: a keeping writes what changed, not the whole home again. The work
// stays in memory too, and what was loaded from a file in the tab's
// session, for a browser that keeps nothing.

import { untar } from "./ustar.mjs";

const WORK = "work", FILES = "files";

// ARCHIVE's members (see untar), each with the record of its bytes, none
// yet; null where ARCHIVE is not a whole tar archive.
export function members(archive) {
    const read = untar(archive);
    return read.members ? read.members.map((m) => ({ name: m.name, type: m.type, head: m.head, bytes: m.bytes, file: null })) : null;
}

// A keeping MEMBERS against the work as kept, BASE: each U member is the
// base's member of its name; null where the base has none such (the page
// has lost what the guest thinks it has).
export function merged(base, delta) {
    const byName = new Map((base || []).map((member) => [member.name, member]));
    const out = [];
    for (const member of delta) {
        if (member.type !== "U") {
            out.push(member);
            continue;
        }
        const before = byName.get(member.name);
        if (!before || !before.bytes) return null;
        out.push(before);
    }
    return out;
}

// MEMBERS as one tar archive, as GNU tar reads it back.
export function archive(list) {
    const blocks = (n) => Math.ceil(n / 512) * 512;
    const out = new Uint8Array(list.reduce((n, m) => n + m.head.length + (m.bytes ? blocks(m.bytes.length) : 0), 1024));
    let at = 0;
    for (const member of list) {
        out.set(member.head, at);
        at += member.head.length;
        if (member.bytes) {
            out.set(member.bytes, at);
            at += blocks(member.bytes.length);
        }
    }
    return out;
}

export class Keeping {
    constructor(key) {
        this.key = key; // the page's own entry: its path
        this.opened = null;
        this.list = undefined; // the work as kept: its members; null for none
        // This tab runs the lab, and so is the only one that keeps: the work
        // as kept is what it holds. Until then another tab may keep, and
        // each reading is the browser's work as kept at that moment.
        this.holding = false;
        this.next = 0;         // the number of the next record of bytes
        this.closed = false;   // another tab took the lab over: this one keeps nothing more
        this.loaded = null;
        try { this.loaded = sessionStorage.getItem("lab-loaded"); } catch { /* none */ }
    }

    open() {
        return this.opened ||= new Promise((resolve) => {
            try {
                const request = indexedDB.open("enciphered-lab", 2);
                request.onupgradeneeded = () => {
                    for (const store of [WORK, FILES])
                        if (!request.result.objectStoreNames.contains(store)) request.result.createObjectStore(store);
                };
                request.onsuccess = () => resolve(request.result);
                request.onerror = () => resolve(null);
            } catch { resolve(null); }
        });
    }

    // USE(the stores by name) in one transaction over both stores: its
    // result, or null where the transaction failed (a write that the
    // browser has no room for fails there, after its requests' success).
    async act(mode, use) {
        const db = await this.open();
        if (!db) return null;
        return new Promise((resolve) => {
            try {
                const transaction = db.transaction([WORK, FILES], mode);
                const result = use({ work: transaction.objectStore(WORK), files: transaction.objectStore(FILES) });
                transaction.oncomplete = () => resolve(result.value ?? true);
                transaction.onabort = transaction.onerror = () => resolve(null);
            } catch { resolve(null); }
        });
    }

    async works() {
        return !!(await this.open());
    }

    // What the browser says of its keeping of the work: "kept" where it
    // granted persistent storage (kept until the learner deletes it);
    // "asked" where it asks its user to grant it (Firefox, which asks in a
    // normal window, never in a private one) and has no answer in WAIT ms:
    // kept until the browser's data is cleared or it runs short of room;
    // "unsaid" where it refused, or has no storage manager to ask (WebKit):
    // kept as that too, but in a private window only until it closes, and
    // Chromium answers a private window as a normal one, in the same
    // quota; "none" where it keeps nothing.
    async persistence(wait = 3000) {
        if (!(await this.works())) return "none";
        const storage = navigator.storage;
        if (!storage?.persist) return "unsaid";
        try {
            if (await storage.persisted()) return "kept";
            const granted = await Promise.race([storage.persist(),
                                                new Promise((resolve) => setTimeout(() => resolve("asked"), wait))]);
            return granted === "asked" ? "asked" : granted ? "kept" : "unsaid";
        } catch { return "unsaid"; }
    }

    // The work as kept: from the page's entry (its members and their
    // records; an entry of an earlier lab is the whole archive), or what
    // was loaded in this tab's session. Read again each time until this tab
    // holds the lab (see hold), then once, for as long as it holds it.
    async read() {
        if (this.holding && !this.closed && this.list !== undefined) return this.list;
        const entry = await this.act("readonly", ({ work, files }) => {
            const result = {};
            const request = work.get(this.key);
            request.onsuccess = () => {
                const value = request.result;
                if (!value || value instanceof Uint8Array || ArrayBuffer.isView(value)) {
                    result.value = { whole: value || null };
                    return;
                }
                result.value = { index: value, bytes: new Map() };
                for (const member of value.members)
                    if (member.file !== null) {
                        const read = files.get(member.file);
                        read.onsuccess = () => result.value.bytes.set(member.file, read.result);
                    }
            };
            return result;
        });
        if (entry?.index) {
            this.next = entry.index.next;
            // A file whose record has gone (a browser that deleted some of the
            // page's storage) is left out; the rest stays.
            this.list = entry.index.members.map((m) => ({ ...m, bytes: m.file === null ? null : entry.bytes.get(m.file) ?? null }))
                .filter((m) => m.file === null || m.bytes);
        } else if (entry?.whole) {
            this.list = members(new Uint8Array(entry.whole));
        } else if (this.loaded) {
            this.list = members(Uint8Array.from(atob(this.loaded), (c) => c.charCodeAt(0)));
        } else {
            this.list = null;
        }
        return this.list;
    }

    // This tab runs the lab from now on (it took the lab's lock): the next
    // reading is the browser's work as kept now, which another tab may have
    // kept since this page's first reading, and this tab's own keepings are
    // all that change it after.
    hold() {
        this.holding = true;
        this.list = undefined;
    }

    // The work as one archive, as the guest unpacks it and "Save my work"
    // downloads it; null for none.
    async load() {
        const list = await this.read();
        return list ? archive(list) : null;
    }

    // A keeping, BYTES as the guest packed it (or, FROMFILE, a saved file
    // loaded, which takes the place of the kept work): true where the
    // browser's storage took it, false where it did not (the work stays in
    // memory), "again" where a member that did not change is one the page
    // does not have (the guest is then to send the whole home), undefined
    // where another tab has the lab.
    async store(bytes, fromFile = false) {
        if (this.closed) return undefined;
        const delta = members(bytes);
        if (!delta) return fromFile ? false : "again";
        const list = fromFile ? delta.filter((m) => m.type !== "U") : merged(await this.read(), delta);
        if (!list) return "again";
        this.list = list;
        const stored = await this.write(list);
        if (fromFile && !(await this.open()))
            try {
                let text = "";
                for (let i = 0; i < bytes.length; i += 8192)
                    text += String.fromCharCode(...bytes.subarray(i, i + 8192));
                sessionStorage.setItem("lab-loaded", btoa(text));
            } catch { /* none */ }
        return stored;
    }

    // LIST into the page's entry: a record for each file's bytes that has
    // none yet, the entry, and the records no member names any more gone,
    // in one transaction; false where it failed (the records it would have
    // made are made at the next keeping).
    async write(list) {
        const made = [];
        const done = await this.act("readwrite", ({ work, files }) => {
            const named = new Set();
            for (const member of list) {
                if (member.bytes && member.file === null) {
                    member.file = `${this.key}\n${this.next++}`;
                    made.push(member);
                    files.put(member.bytes, member.file);
                }
                if (member.file !== null) named.add(member.file);
            }
            work.put({ next: this.next, members: list.map(({ name, type, head, file }) => ({ name, type, head, file })) },
                     this.key);
            const keys = files.getAllKeys(IDBKeyRange.bound(`${this.key}\n`, `${this.key}\n\uffff`));
            keys.onsuccess = () => { for (const key of keys.result) if (!named.has(key)) files.delete(key); };
            return {};
        });
        if (done === null) for (const member of made) member.file = null;
        return done !== null;
    }

    async clear() {
        this.list = null;
        await this.act("readwrite", ({ work, files }) => {
            work.delete(this.key);
            files.delete(IDBKeyRange.bound(`${this.key}\n`, `${this.key}\n\uffff`));
            return {};
        });
        try { sessionStorage.removeItem("lab-loaded"); } catch { /* none */ }
    }
}
