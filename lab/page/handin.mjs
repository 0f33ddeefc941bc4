// handin: the lab's "Hand in". The handout's own ./check hand-in runs in
// the guest's shell, typed there as the learner would type it (and only at
// the shell's prompt, where nothing else runs), and the hand-in.txt that it
// writes in the home is downloaded once the shell has kept it: the page
// has the home's files from each keeping, so nothing else crosses over.

const NAME = "./hand-in.txt";

// What "Hand in" needs of the page: BUTTON; SAY, the status; STORAGE, the
// kept work (its list of members); READY(), whether the lab runs and its
// shell is at its prompt; TYPE(text), to the terminal; WAIT, in ms, for the
// keeping that brings the file.
export class HandIn {
    constructor({ button, say, storage, ready, type, wait = 30000 }) {
        Object.assign(this, { button, say, storage, ready, type, wait });
        this.file = null; // what was downloaded last, for the lab's tests
        button.addEventListener("click", () => this.handIn());
    }

    kept() {
        return (this.storage.list || []).find((member) => member.name === NAME && member.bytes) || null;
    }

    async handIn() {
        const state = this.ready();
        if (state !== "prompt") {
            this.say(state === "busy"
                ? "Hand in runs ./check hand-in at the shell's prompt: end what runs in the terminal first (quit gdb, " +
                  "or press Ctrl+C) and clear what you typed there, then press Hand in again."
                : "Hand in works once the lab runs: start the lab first.");
            return;
        }
        this.button.disabled = true;
        const before = this.kept();
        this.say("Handing in: ./check hand-in runs in the terminal…");
        this.type("~/check hand-in\r");
        try {
            // A keeping that sends the file whole brings a new member of it.
            let member = null;
            for (const end = Date.now() + this.wait; Date.now() < end;) {
                const now = this.kept();
                if (now && now !== before) { member = now; break; }
                await new Promise((resolve) => setTimeout(resolve, 200));
            }
            if (!member) {
                this.say("Hand in: ./check wrote no hand-in.txt that the lab could take (see the terminal). Nothing " +
                         "was downloaded.");
                return;
            }
            this.file = new Blob([member.bytes], { type: "text/plain" });
            download(this.file, "hand-in.txt");
            this.say("Your hand-in is saved as hand-in.txt: see your browser's downloads, and hand it in where your " +
                     "instructor asks. The terminal shows what it holds, and any answer still missing or not right.");
        } finally {
            this.button.disabled = false;
        }
    }
}

export function download(file, name) {
    const link = document.createElement("a");
    link.href = URL.createObjectURL(file);
    link.download = name;
    document.body.appendChild(link);
    link.click();
    link.remove();
    setTimeout(() => URL.revokeObjectURL(link.href), 60000);
}
