// The lab's tests' browser: headless Chromium (Debian's, through its
// DevTools protocol; CHROMIUM names it) or Firefox (FIREFOX; through
// WebDriver BiDi), and what the tests read of the page's terminal.
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { require } from "../make/npm.mjs";
import { contract, promptText } from "../make/contract.mjs";

const puppeteer = require("puppeteer-core");
export const names = contract.globals;
const promptPattern = new RegExp(promptText.replace(/[.*+?^${}()|[\]\\]/g, "\\$&").replace(/ $/, "") + " *$");

// HEADED: a window on $DISPLAY (an X server such as Xvfb), as on a desktop.
// NETWORK false: the page's requests are not watched, and so the browser's
// DevTools keep no copy of what it loads (Chromium's would hold the lab's
// parts, which a learner's browser lets go). PRIVATELY: Firefox's every
// window a private one.
export async function launch({ firefox = false, headed = false, network = true, privately = false } = {}) {
    const chromium = process.env.CHROMIUM || "chromium";
    const args = ["--headless=new", "--disable-gpu", "--disable-quic", "--no-first-run",
        "--disable-background-networking", "--disable-component-update", "--disable-sync"];
    if (process.getuid?.() === 0) args.push("--no-sandbox"); // Chromium will not start as root without it
    const profile = firefox ? null : fs.mkdtempSync(path.join(os.tmpdir(), "lab-chromium."));
    const browser = await puppeteer.launch(firefox ? {
        browser: "firefox", executablePath: process.env.FIREFOX || which("FIREFOX", "firefox-esr", "firefox"),
        headless: !headed, defaultViewport: { width: 1400, height: 900 }, protocolTimeout: 600000, networkEnabled: network,
        extraPrefsFirefox: privately ? { "browser.privatebrowsing.autostart": true } : {},
    } : {
        executablePath: chromium.includes("/") ? chromium : which("CHROMIUM", chromium),
        args: headed ? args.filter((arg) => !arg.startsWith("--headless")) : args, headless: !headed, defaultViewport: { width: 1400, height: 900 },
        userDataDir: profile, protocolTimeout: 600000, networkEnabled: network,
    }).catch((error) => { forget(profile); throw error; });
    if (profile) {
        // Puppeteer removes only a profile it made itself: this one goes when
        // the browser has gone, or when this process ends without closing it.
        const gone = () => forget(profile);
        browser.process().once("exit", gone);
        process.once("exit", gone);
    }
    return browser;
}

// A Chromium profile, and the folder of the socket that Chromium links from
// it, which a browser that was killed leaves behind.
function forget(profile) {
    if (!profile) return;
    try {
        const socket = path.dirname(fs.readlinkSync(path.join(profile, "SingletonSocket")));
        if (/^org\.chromium\.Chromium\.\w+$/.test(path.basename(socket))) fs.rmSync(socket, { recursive: true, force: true });
    } catch { /* no socket */ }
    fs.rmSync(profile, { recursive: true, force: true });
}

// The terminal's text, as xterm.js holds it.
export async function screen(page) {
    return page.evaluate((names) => {
        const buffer = self[names.lab]?.terminal?.buffer.active;
        if (!buffer) return "";
        const lines = [];
        for (let i = 0; i < buffer.length; i++) lines.push(buffer.getLine(i).translateToString(true));
        return lines.join("\n").replace(/\n+$/, "");
    }, names);
}

// The terminal's text with the lines that its width wrapped joined again:
// a wrapped row is whole to its last column, spaces included (which the
// trimmed rows of screen() would drop at the wrap).
export async function unwrapped(page) {
    return page.evaluate((names) => {
        const buffer = self[names.lab]?.terminal?.buffer.active;
        if (!buffer) return "";
        let text = "";
        for (let i = 0; i < buffer.length; i++) {
            const row = buffer.getLine(i), next = buffer.getLine(i + 1);
            text += (i && !row.isWrapped ? "\n" : "") + row.translateToString(!next?.isWrapped);
        }
        return text.replace(/\n+$/, "");
    }, names);
}

// Until the shell's prompt ends the terminal's text.
export async function prompt(page, timeout) {
    const until = Date.now() + timeout;
    while (!promptPattern.test(await screen(page))) {
        if (Date.now() > until) throw new Error("no prompt");
        await new Promise((resolve) => setTimeout(resolve, 20));
    }
}

// Until the lab has started (or said why not), then its prompt.
export async function started(page, timeout = 300000) {
    await page.waitForFunction((names) => self[names.lab]?.started || self[names.error],
                               { timeout, polling: 100 }, names);
    const error = await page.evaluate((names) => self[names.error], names);
    if (error) throw new Error(error);
    await prompt(page, timeout);
}

// What the browser's processes cost, all of them: the CPU they use over
// SECONDS (percent of one core) and their memory at the end (PSS, MB).
// Linux only, from /proc.
export async function usage(browser, seconds) {
    const pids = () => {
        const all = [browser.process().pid];
        for (let i = 0; i < all.length; i++) {
            try {
                for (const task of fs.readdirSync(`/proc/${all[i]}/task`)) {
                    const children = fs.readFileSync(`/proc/${all[i]}/task/${task}/children`, "utf8").trim();
                    if (children) all.push(...children.split(/\s+/).map(Number));
                }
            } catch { /* gone */ }
        }
        return all;
    };
    const sum = (read) => pids().reduce((n, pid) => { try { return n + read(pid); } catch { return n; } }, 0);
    const ticks = () => sum((pid) => {
        const fields = fs.readFileSync(`/proc/${pid}/stat`, "utf8").split(") ")[1].split(" ");
        return Number(fields[11]) + Number(fields[12]);
    });
    const before = ticks();
    await new Promise((resolve) => setTimeout(resolve, seconds * 1000));
    const cpu = (ticks() - before) / 100 / seconds * 100; // clock ticks of 1/100 s
    const pss = sum((pid) => Number(/^Pss:\s+(\d+)/m.exec(fs.readFileSync(`/proc/${pid}/smaps_rollup`, "utf8"))[1]));
    return { cpu, pss: pss / 1024 };
}

function which(setting, ...names) {
    for (const name of names)
        for (const dir of (process.env.PATH || "").split(":"))
            if (dir && fs.existsSync(`${dir}/${name}`)) return `${dir}/${name}`;
    console.error(`no ${names.join(" or ")} on PATH; set ${setting} to the browser's path`);
    process.exit(2);
}
