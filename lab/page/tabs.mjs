// tabs: the lab runs in one tab of a browser at a time, so that no tab's
// kept work is written over by another's. The Web Locks API holds the
// page's lock for as long as its lab runs; another tab of the same page
// finds it held, says so, and may take it over, which stops the first.
export class OneTab {
    constructor(name) {
        this.name = name;
        this.onLost = null; // called in the tab whose lab another took over
    }

    // Whether this tab now holds the lab: false where another tab does (and
    // STEAL is false); with STEAL, it takes the lab from that tab.
    take(steal = false) {
        if (!navigator.locks) return Promise.resolve(true); // a browser without locks: as before
        return new Promise((resolve) => {
            navigator.locks.request(this.name, steal ? { steal: true } : { ifAvailable: true }, (lock) => {
                resolve(!!lock);
                // held until another tab steals it, for the page's life
                return lock ? new Promise(() => {}) : undefined;
            }).catch((error) => {
                if (error?.name === "AbortError") this.onLost?.();
                else resolve(true);
            });
        });
    }
}
