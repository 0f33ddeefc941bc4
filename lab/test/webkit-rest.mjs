// webkit-rest: what the lab costs in WebKit at a resting prompt, with the
// terminal focused and not: the share of a core that WebKit's processes
// use over SECONDS each, once the machine rests (its emulator stopped).
//
//   node webkit-rest.mjs DRIVER_URL PAGE_URL [SECONDS]
//
// DRIVER_URL is WebKitWebDriver's; MINIBROWSER names the browser (default:
// Debian's). Prints "focused N" and "unfocused N" (percent of one core).
import fs from "node:fs";
import { contract } from "../make/contract.mjs";
import { webkitSession } from "./webdriver.mjs";

const [driver, url, seconds = "20"] = process.argv.slice(2);
if (!url) {
    console.error("usage: node webkit-rest.mjs DRIVER_URL PAGE_URL [SECONDS]");
    process.exit(2);
}
const pause = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const { call, session, script } = await webkitSession(driver, "webkit-rest");
const lab = contract.globals.lab;
const until = async (what, test, limit) => {
    for (const end = Date.now() + limit * 1000; !(await test());) {
        if (Date.now() > end) throw new Error(`no ${what} in ${limit} s`);
        await pause(500);
    }
};
// Each WebKit process's CPU time (clock ticks), by its id: those that
// descend from this program's parent, which started the driver too (other
// browsers on the machine are not this lab's).
const ticks = () => {
    const stats = new Map();
    for (const pid of fs.readdirSync("/proc").filter((name) => /^\d+$/.test(name)))
        try {
            const stat = fs.readFileSync(`/proc/${pid}/stat`, "utf8");
            stats.set(Number(pid), { name: stat.slice(stat.indexOf("(") + 1, stat.lastIndexOf(")")),
                                     fields: stat.slice(stat.lastIndexOf(") ") + 2).split(" ") });
        } catch { /* gone */ }
    const ours = (pid) => {
        for (let at = pid, hops = 0; at > 1 && hops < 64; hops++) {
            if (at === process.ppid) return true;
            at = Number(stats.get(at)?.fields[1] ?? 0);
        }
        return false;
    };
    const all = new Map();
    for (const [pid, { name, fields }] of stats)
        if (/WebKit|MiniBrowser/.test(name) && ours(pid)) all.set(pid, Number(fields[11]) + Number(fields[12]));
    return all;
};
const measure = async () => {
    const before = ticks();
    await pause(Number(seconds) * 1000);
    let used = 0;
    for (const [pid, now] of ticks()) if (before.has(pid)) used += now - before.get(pid);
    return (used / 100 / Number(seconds) * 100).toFixed(1); // ticks of 1/100 s
};
try {
    await call("POST", `${session}/url`, { url: url + (url.includes("?") ? "&" : "?") + "lab=state" });
    await until("lab", () => script(`return !!(self[arguments[0]] && self[arguments[0]].started)`, lab), 300);
    await script("document.querySelector('.lab-terminal textarea').focus();");
    await until("rest", () => script(`return self[arguments[0]].asleep()`, lab), 120);
    console.log(`focused ${await measure()}`);
    await script("document.activeElement.blur();");
    console.log(`unfocused ${await measure()}`);
} finally {
    await call("DELETE", session).catch(() => {});
}
