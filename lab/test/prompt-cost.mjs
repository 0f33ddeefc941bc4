// prompt-cost: what the keeping of the learner's work costs at a prompt,
// in headless Chromium: the seconds from Enter to the next prompt for a
// command that adds a line of history (the shell keeps the work then),
// with an empty home and with a file of SIZE MB in it, each the median of
// ROUNDS; and the seconds to the prompt after a reload with that file
// kept. Prints a line per figure: "empty S", "large S", "reload S".
//
//   node prompt-cost.mjs PAGE_URL [SIZE_MB [ROUNDS]]
import { launch, names, screen, prompt, started } from "./browser.mjs";

const [url, size = "20", rounds = "7"] = process.argv.slice(2);
if (!url) {
    console.error("usage: node prompt-cost.mjs PAGE_URL [SIZE_MB [ROUNDS]]");
    process.exit(2);
}
const browser = await launch({ network: false });
const page = await browser.newPage();
const pause = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const run = async (command) => {
    await page.focus(".lab-terminal textarea");
    await page.keyboard.type(command);
    const began = performance.now();
    await page.keyboard.press("Enter");
    await pause(20);
    await prompt(page, 120000);
    return (performance.now() - began) / 1000;
};
const median = (values) => values.sort((a, b) => a - b)[Math.floor(values.length / 2)];
const rounded = async (name) => {
    const times = [];
    for (let i = 0; i < Number(rounds); i++) {
        times.push(await run(`echo ${name}-${i}`));
        await pause(300);
    }
    return median(times);
};
await page.goto(`${url}?lab=state`);
await started(page);
// After the guest's warm-up, which runs gdb once at its start.
await page.waitForFunction((names) => self[names.lab].warm?.(), { timeout: 120000, polling: 500 }, names);
await run("true");
console.log(`empty ${(await rounded("empty")).toFixed(2)}`);
await run(`head -c ${size}M /dev/urandom >large.bin`);
await pause(1000);
console.log(`large ${(await rounded("large")).toFixed(2)}`);
const before = performance.now();
await Promise.all([page.waitForNavigation(), page.reload()]);
await started(page);
console.log(`reload ${((performance.now() - before) / 1000).toFixed(2)}`);
await run("ls -l large.bin | awk '{ print $5 }'");
const shown = await screen(page);
if (!shown.includes(String(Number(size) * 1024 * 1024))) console.error(`prompt-cost: large.bin was not kept: ${shown.slice(-300)}`);
await browser.close();
