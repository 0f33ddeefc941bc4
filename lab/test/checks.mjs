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
