// storage: the learner's work (a tar of their home folder, as the guest's
// shell writes it) in this browser's IndexedDB, one entry for this page.
// The latest work stays in memory too, and what was loaded from a file in
// the tab's session, for a browser that keeps nothing.
export class Keeping {
    constructor(key) {
        this.key = key; // the page's own entry: its path
        this.opened = null;
        this.latest = null;
        this.loaded = null;
        this.closed = false; // another tab took the lab over: this one keeps nothing more
        try { this.loaded = sessionStorage.getItem("lab-loaded"); } catch { /* none */ }
    }

    open() {
        return this.opened ||= new Promise((resolve) => {
            try {
                const request = indexedDB.open("enciphered-lab", 1);
                request.onupgradeneeded = () => request.result.createObjectStore("work");
                request.onsuccess = () => resolve(request.result);
                request.onerror = () => resolve(null);
            } catch { resolve(null); }
        });
    }

    async act(mode, use) {
        const db = await this.open();
        if (!db) return null;
        // Done once the transaction is: a write that the browser has no
        // room for fails there (QuotaExceededError), after its request's
        // success.
        return new Promise((resolve) => {
            try {
                const transaction = db.transaction("work", mode);
                const request = use(transaction.objectStore("work"));
                transaction.oncomplete = () => resolve(request.result ?? (mode === "readwrite" ? true : null));
                transaction.onabort = transaction.onerror = () => resolve(null);
            } catch { resolve(null); }
        });
    }

    async works() {
        return !!(await this.open());
    }

    // Whether the browser keeps the work until the learner deletes it:
    // "kept" where it granted persistent storage, "for-now" where it keeps
    // it until it needs the room or the window closes (a private window),
    // "none" where it keeps nothing. Asked once; a browser that would ask
    // its user (Firefox) and has no answer in WAIT ms counts as "for-now".
    async persistence(wait = 3000) {
        if (!(await this.works())) return "none";
        const storage = navigator.storage;
        if (!storage?.persist) return "for-now";
        try {
            if (await storage.persisted()) return "kept";
            const granted = await Promise.race([storage.persist(),
                                                new Promise((resolve) => setTimeout(() => resolve(false), wait))]);
            return granted ? "kept" : "for-now";
        } catch { return "for-now"; }
    }

    async load() {
        const bytes = this.latest || await this.act("readonly", (store) => store.get(this.key));
        if (bytes) return bytes;
        return this.loaded ? Uint8Array.from(atob(this.loaded), (c) => c.charCodeAt(0)) : null;
    }

    // Whether the browser's storage took BYTES (which stay in memory
    // either way); undefined where another tab has the lab.
    async store(bytes, fromFile = false) {
        if (this.closed) return undefined;
        this.latest = bytes;
        const stored = (await this.act("readwrite", (store) => store.put(bytes, this.key))) !== null;
        if (fromFile && !(await this.open()))
            try {
                let text = "";
                for (let i = 0; i < bytes.length; i += 8192)
                    text += String.fromCharCode(...bytes.subarray(i, i + 8192));
                sessionStorage.setItem("lab-loaded", btoa(text));
            } catch { /* none */ }
        return stored;
    }

    async clear() {
        this.latest = null;
        await this.act("readwrite", (store) => store.delete(this.key));
        try { sessionStorage.removeItem("lab-loaded"); } catch { /* none */ }
    }
}
