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
        return new Promise((resolve) => {
            try {
                const request = use(db.transaction("work", mode).objectStore("work"));
                request.onsuccess = () => resolve(request.result ?? null);
                request.onerror = () => resolve(null);
            } catch { resolve(null); }
        });
    }

    async works() {
        return !!(await this.open());
    }

    async load() {
        const bytes = this.latest || await this.act("readonly", (store) => store.get(this.key));
        if (bytes) return bytes;
        return this.loaded ? Uint8Array.from(atob(this.loaded), (c) => c.charCodeAt(0)) : null;
    }

    async store(bytes, fromFile = false) {
        if (this.closed) return;
        this.latest = bytes;
        await this.act("readwrite", (store) => store.put(bytes, this.key));
        if (fromFile && !(await this.open()))
            try {
                let text = "";
                for (let i = 0; i < bytes.length; i += 8192)
                    text += String.fromCharCode(...bytes.subarray(i, i + 8192));
                sessionStorage.setItem("lab-loaded", btoa(text));
            } catch { /* none */ }
    }

    async clear() {
        this.latest = null;
        await this.act("readwrite", (store) => store.delete(this.key));
        try { sessionStorage.removeItem("lab-loaded"); } catch { /* none */ }
    }
}
