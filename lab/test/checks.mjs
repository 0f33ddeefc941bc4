// The lab's browser checks, in every engine: each check one line, "ok NAME"
// or "FAILED NAME: why", and the rules axe-core holds the page to.
export const wcag = ["wcag2a", "wcag2aa", "wcag21a", "wcag21aa"];

// check(NAME, TEST): TEST returns "" (or nothing) when it holds, else why
// not; check.failed tells whether any did not hold.
export function checks() {
    const check = async (name, test) => {
        try {
            const why = await test();
            if (why) throw new Error(why);
            console.log(`ok ${name}`);
        } catch (error) {
            check.failed = true;
            console.log(`FAILED ${name}: ${error.message}`);
        }
    };
    check.failed = false;
    return check;
}

// The terminal's rows for assistive technology, as the page gives them
// (none hidden from it): run in the page. They follow the terminal's
// screen a moment later, later still on a busy machine: a check waits for
// them up to rowsWait ms.
export function accessibleRows() {
    return [...document.querySelectorAll(".xterm-accessibility-tree > div")]
        .filter((row) => !row.closest("[aria-hidden=true]")).map((row) => row.textContent);
}
export const rowsWait = 5000;
