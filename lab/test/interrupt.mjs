// interrupt: ^C at the lab's terminal while gdb steps (stepi N, each step
// a stop of the lab's gdb-stub): the stepping stops with SIGINT, gdb's
// prompt comes back, and gdb goes on, as on Linux. In headless Chromium.
//
//   node interrupt.mjs PAGE_URL
//
// One line per check, "ok NAME" or "FAILED NAME: why"; status 1 if any
// failed.
import { launch, screen, prompt, started } from "./browser.mjs";
import { checks } from "./checks.mjs";

const url = process.argv[2];
if (!url || process.argv.length !== 3) {
    console.error("usage: node interrupt.mjs PAGE_URL");
    process.exit(2);
}
const browser = await launch();
const page = (await browser.pages())[0] ?? await browser.newPage();
const check = checks();
const pause = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const type = async (text) => {
    await page.focus(".lab-terminal textarea");
    await page.keyboard.type(text);
};
// Until the terminal's text after BEFORE characters matches PATTERN; what
// it shows there, or null after SECONDS.
const shows = async (before, pattern, seconds) => {
    for (const until = Date.now() + seconds * 1000; Date.now() < until; await pause(100)) {
        const text = (await screen(page)).slice(before);
        if (pattern.test(text)) return text;
    }
    return null;
};
const gdbPrompt = /\(gdb\) $/;

await page.goto(url + (url.includes("?") ? "&" : "?") + "lab=state");
await started(page);

let at = (await screen(page)).length;
await check("gdb stops at main", async () => {
    await type("gdb -q bin/tavrel\n");
    if (!(await shows(at, gdbPrompt, 120))) return `no gdb prompt: ${(await screen(page)).slice(at)}`;
    at = (await screen(page)).length;
    await type("break main\n");
    if (!(await shows(at, gdbPrompt, 60))) return `no prompt after break: ${(await screen(page)).slice(at)}`;
    at = (await screen(page)).length;
    await type("run\n");
    return (await shows(at, /Breakpoint 1, [^\n]*main[^\n]*\n[^]*\(gdb\) $/, 120)) ? "" :
        `no stop at main: ${(await screen(page)).slice(at)}`;
});
await check("^C during stepi 100000 stops it with SIGINT, and gdb's prompt comes back", async () => {
    at = (await screen(page)).length;
    await type("stepi 100000\n");
    await pause(3000); // some hundreds of steps, far from the end
    const before = (await screen(page)).slice(at);
    if (gdbPrompt.test(before)) return `the stepping ended by itself: ${before}`;
    await page.keyboard.down("Control");
    await page.keyboard.press("KeyC");
    await page.keyboard.up("Control");
    const text = await shows(at, /Program received signal SIGINT, Interrupt\.\n[^]*\(gdb\) $/, 30);
    return text ? "" : `after ^C: ${(await screen(page)).slice(at)}`;
});
await check("gdb goes on after it: a stepi and a print", async () => {
    at = (await screen(page)).length;
    await type("stepi\n");
    if (!(await shows(at, /\n0x[0-9a-f]+ in [^\n]*\n\(gdb\) $/, 60))) return `stepi: ${(await screen(page)).slice(at)}`;
    at = (await screen(page)).length;
    await type("print 6 * 7\n");
    const text = await shows(at, /\$1 = 42\n\(gdb\) $/, 60);
    if (!text) return `print: ${(await screen(page)).slice(at)}`;
    return /not responding/.test(await screen(page)) ? "gdb took the stub for gone" : "";
});
await check("kill and quit: the shell's prompt", async () => {
    await type("kill\n");
    await pause(500);
    await type("y\n");
    at = (await screen(page)).length;
    await type("quit\n");
    await prompt(page, 60000);
    return "";
});
await browser.close();
process.exit(check.failed ? 1 : 0);
