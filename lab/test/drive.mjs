// drive: opens the guide's page in headless Chromium (Debian's, through its
// DevTools protocol) or Firefox, starts the lab, and runs routes in it
// through the page's terminal, as a learner types them.
//
//   node drive.mjs [--cold] [--firefox] [--headed] [--no-from-base64] [--no-worker] [--measure] [--load TAR] [--screenshot PNG] [--socket PATH] PAGE_URL
//   node drive.mjs --status [--no-wasm] [--device-memory GB] [--measure] PAGE_URL
//
// It prints, one line each, "prompt SECONDS" (from opening the page to the
// shell's prompt) and "unpacked WHO" (who unpacked the saved state: worker,
// page, emulator, or none for a cold boot), and then listens on the Unix
// socket PATH: each connection sends a route's block and gets back a JSON
// line {status, output, seconds, inside}: the seconds from typing to the
// prompt, and the block's own seconds in the guest. With --load, the page's
// "Load my work" takes TAR (as a learner picks a file) after the first
// prompt, and the routes run after the lab's start with it.
// With --firefox it drives Firefox (FIREFOX names it; default firefox-esr or
// firefox on PATH) in place of Chromium; with --headed in a window on
// $DISPLAY (under xvfb-run, say), as on a desktop. --no-from-base64 and
// --no-worker take from the page what an older browser or a stricter page
// lacks: Uint8Array's base64, and workers. With --measure it prints after
// the prompt "idle PERCENT" (the browser's CPU over 10 s at the prompt, in
// percent of a core) and "memory MB" (the PSS of all its processes), after
// "warm SECONDS" (from the prompt until the guest has warmed up); with
// --status too, "memory MB" of the browser with the page and no lab. It then
// watches none of the page's requests, as the browser's DevTools would keep
// a copy of each file that the page loads, which a learner's browser does
// not. Without
// --socket it ends after the prompt. With --status it starts no
// lab: it prints what the page says where the lab would be, and how many
// hints are open, and fails on any error that the page throws; --no-wasm
// takes WebAssembly away from the browser; --device-memory makes the page
// see a device of that many GB (navigator.deviceMemory). CHROMIUM names the
// browser (default: chromium on PATH).
import net from "node:net";
import fs from "node:fs";
import { contract } from "../make/contract.mjs";
import { launch, names, screen as screenOf, prompt as promptOf, started, usage } from "./browser.mjs";

const args = process.argv.slice(2);
const flag = (name) => { const i = args.indexOf(name); if (i < 0) return null; const v = args[i + 1]; args.splice(i, 2); return v; };
const option = (name) => args.includes(name) && (args.splice(args.indexOf(name), 1), true);
const cold = option("--cold"), statusOnly = option("--status"), noWasm = option("--no-wasm"),
    firefox = option("--firefox"), oldBrowser = option("--no-from-base64"), noWorker = option("--no-worker"),
    measure = option("--measure"), headed = option("--headed");
const screenshot = flag("--screenshot"), socketPath = flag("--socket"), deviceMemory = flag("--device-memory"),
    load = flag("--load");
const url = args[0];
if (!url || args.length !== 1) {
    console.error("usage: node drive.mjs [--cold] [--screenshot PNG] [--socket PATH] PAGE_URL | --status [--no-wasm] PAGE_URL");
    process.exit(2);
}

const browser = await launch({ firefox, headed, network: !measure });
const quit = async (status) => { await browser.close().catch(() => {}); process.exit(status); };
// The browser's first tab, not one more beside it: the browser's memory is
// then what one tab with the guide costs, as a learner opens it.
const page = (await browser.pages())[0] ?? await browser.newPage();
const problems = [], errors = [];
page.on("pageerror", (error) => { errors.push(String(error)); problems.push(String(error)); });
page.on("error", (error) => { errors.push(`the page crashed: ${error}`); problems.push(`the page crashed: ${error}`); });
page.on("console", (message) => { if (message.type() === "error") problems.push(`console: ${message.text()}`); });
page.on("requestfailed", (request) => problems.push(`request failed: ${request.url()}`));
page.on("request", (request) => {
    if (!/^(file|data|blob):/.test(request.url()) && !request.url().startsWith(new URL(url).origin))
        problems.push(`a request elsewhere: ${request.url()}`);
});

if (statusOnly) {
    if (noWasm) await page.evaluateOnNewDocument(() => { delete globalThis.WebAssembly; }); // as a browser without it
    if (deviceMemory)
        await page.evaluateOnNewDocument((gb) => {
            Object.defineProperty(Navigator.prototype, "deviceMemory", { get: () => gb, configurable: true });
        }, Number(deviceMemory));
    await page.goto(url);
    await new Promise((resolve) => setTimeout(resolve, 1000));
    console.log(await page.evaluate(() => document.querySelector(".lab-status")?.textContent.replace(/\s+/g, " ")));
    console.log(`hints open ${await page.evaluate(() => [...document.querySelectorAll("details")].filter((d) => d.open).length)}`);
    // What the lab's part of the page shows, as a reader sees it.
    console.log(`the lab shows ${await page.evaluate(() => document.getElementById("lab")?.innerText.replace(/\s+/g, " ").trim())}`);
    // The browser with the guide alone, against which the lab's memory reads.
    // Settled first, as the lab's memory is taken after its warm-up.
    if (measure) {
        await new Promise((resolve) => setTimeout(resolve, 10000));
        console.log(`memory ${(await usage(browser, 2)).pss.toFixed(0)}`);
    }
    // Without the lab's folder its files fail to load; nothing may throw.
    if (errors.length) console.log(errors.join("\n"));
    await quit(errors.length ? 1 : 0);
}

// A browser without Uint8Array's base64 (Safari and Firefox before 2025):
// the page decodes with atob.
if (oldBrowser) await page.evaluateOnNewDocument(() => { delete Uint8Array.fromBase64; delete Uint8Array.prototype.setFromBase64; });
// A page where no worker may start (a strict content security policy).
if (noWorker) await page.evaluateOnNewDocument(() => { delete globalThis.Worker; });
const opened = Date.now();
await page.goto(url + (url.includes("?") ? "&" : "?") + (cold ? "lab=cold" : "lab=state"));
try {
    await started(page);
} catch (error) {
    console.error(`drive: the lab did not reach its prompt: ${error.message}`);
    console.error(`drive: the page's status: ${await page.evaluate(() => document.querySelector(".lab-status")?.textContent)}`);
    console.error(`drive: the terminal shows:\n${await screen()}`);
    if (problems.length) console.error(`drive: ${problems.join("\n")}`);
    await quit(1);
}
console.log(`prompt ${((Date.now() - opened) / 1000).toFixed(2)}`);
console.log(`unpacked ${await page.evaluate((names) => self[names.lab].unpacker, names)}`);
if (measure) {
    // The guest warms up after its first prompt (lab-warm); then it is at
    // rest, as a learner who reads finds it.
    const prompted = Date.now();
    await page.waitForFunction((names) => self[names.lab].warm?.(), { timeout: 120000, polling: 100 }, names)
        .catch(() => {});
    console.log(`warm ${((Date.now() - prompted) / 1000).toFixed(1)}`);
    await new Promise((resolve) => setTimeout(resolve, 3000)); // settled at the prompt
    const { cpu, pss } = await usage(browser, 10);
    console.log(`idle ${cpu.toFixed(1)}`);
    console.log(`memory ${pss.toFixed(0)}`);
}
if (load) {
    // The page starts the lab again with the work loaded; it asks first
    // where there is work kept in this browser.
    page.on("dialog", (dialog) => dialog.accept());
    const input = await page.$(".lab-load input");
    try {
        await Promise.all([page.waitForNavigation({ timeout: 120000 }), input.uploadFile(load)]);
        await started(page);
    } catch (error) {
        console.error(`drive: the lab did not start with ${load}: ${error.message}`);
        console.error(`drive: the page's status: ${await page.evaluate(() => document.querySelector(".lab-status")?.textContent)}`);
        await quit(1);
    }
    console.log("loaded");
}
if (problems.length) {
    console.error(`drive: ${problems.join("\n")}`);
    await quit(1);
}
if (!socketPath) {
    if (screenshot) await page.screenshot({ path: screenshot });
    await quit(0);
}



let count = 0;
async function route(block) {
    const n = ++count;
    const started = Date.now();
    const counter = () => page.evaluate((names) => self[names.lab].emulator.get_instruction_counter(), names);
    const before = await counter();
    const file = (suffix) => `${contract.routes}/${n}.${suffix}`;
    await page.evaluate(async (names, path, block) => {
        await self[names.lab].emulator.create_file(path, new TextEncoder().encode(block));
    }, names, file("sh"), block);
    await page.focus(".lab-terminal textarea");
    await page.keyboard.type(`${contract.runner} ${n}\n`);
    let status = null;
    while (status === null) {
        await new Promise((resolve) => setTimeout(resolve, 20));
        status = await page.evaluate(async (names, path) => {
            try { return new TextDecoder().decode(await self[names.lab].emulator.read_file(path)); }
            catch { return null; }
        }, names, file("status"));
        if (status !== null && !/\n$/.test(status)) status = null; // not written whole yet
    }
    // The emulator reads an empty file as none: a block that printed
    // nothing (its status, written last, is there).
    const [output, inside] = await page.evaluate(async (names, out, seconds) => {
        const read = (path) => self[names.lab].emulator.read_file(path).then((bytes) => new TextDecoder().decode(bytes), () => "");
        return [await read(out), await read(seconds)];
    }, names, file("out"), file("seconds"));
    await prompt(60000);
    // The guest's instructions from the typing to the prompt after it (the
    // counter holds 32 bits).
    const instructions = ((await counter()) - before + 2 ** 32) % 2 ** 32;
    return { status: Number(status.trim()), output, seconds: (Date.now() - started) / 1000,
             inside: Number(inside.trim()) / 1e6, instructions };
}

let queue = Promise.resolve();
const server = net.createServer({ allowHalfOpen: true }, (connection) => {
    let block = "";
    connection.on("data", (data) => { block += data; });
    connection.on("end", () => {
        queue = queue.then(async () => {
            const result = await route(block).catch((error) => ({ status: 125, output: `drive: ${error.message}\n`, seconds: 0 }));
            connection.end(JSON.stringify(result) + "\n");
            if (screenshot) await page.screenshot({ path: screenshot });
        });
    });
});
fs.rmSync(socketPath, { force: true });
server.listen(socketPath, () => console.log("listening"));
process.on("SIGTERM", () => quit(0));

function screen() { return screenOf(page); }
function prompt(timeout) { return promptOf(page, timeout); }
