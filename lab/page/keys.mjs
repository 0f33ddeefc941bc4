// keys: the terminal's keys, as an addon of xterm.js's kind. Ctrl+Shift+C
// copies the selection (Ctrl+C stays the terminal's interrupt); Ctrl+V
// pastes, as everywhere else, and so does Ctrl+Shift+V (the browser's
// paste, into the terminal). Escape, then Tab (or Shift+Tab), leaves the
// terminal for the page; an Escape that no Tab follows reaches the
// terminal, a moment later, through SEND.
export class KeysAddon {
    constructor(send) {
        this.send = send;
        this.escape = null;
    }

    activate(terminal) {
        const flush = () => {
            if (this.escape === null) return;
            clearTimeout(this.escape);
            this.escape = null;
            this.send("\x1b");
        };
        terminal.attachCustomKeyEventHandler((event) => {
            if (event.type !== "keydown") return this.escape === null;
            // A modifier pressed on its way to Shift+Tab is no key of its own.
            if (["Shift", "Control", "Alt", "Meta"].includes(event.key)) return this.escape === null;
            const plain = !event.ctrlKey && !event.altKey && !event.metaKey;
            if (event.key === "Tab" && plain && this.escape !== null) {
                clearTimeout(this.escape);
                this.escape = null;
                return false; // the browser's own Tab moves the focus on
            }
            flush();
            if (event.key === "Escape" && plain && !event.shiftKey) {
                this.escape = setTimeout(flush, 400);
                return false;
            }
            if (event.ctrlKey && event.shiftKey && event.code === "KeyC") {
                const text = terminal.getSelection();
                if (text && navigator.clipboard) navigator.clipboard.writeText(text).catch(() => {});
                return false;
            }
            if (event.ctrlKey && !event.altKey && !event.metaKey && event.code === "KeyV")
                return false; // not ^V: the browser pastes
            return true;
        });
    }

    dispose() {
        clearTimeout(this.escape);
        this.escape = null;
    }
}

// What the terminal sends (keys typed, text pasted) to EMULATOR's console,
// as a terminal on Linux sends it: UTF-8. (The emulator's serial0_send
// sends each character's low byte: an en dash, U+2013, would reach the
// guest as ^S, which stops the console's output until ^Q.)
export function typing(emulator) {
    const encoder = new TextEncoder();
    return (text) => emulator.serial_send_bytes(0, encoder.encode(text));
}
