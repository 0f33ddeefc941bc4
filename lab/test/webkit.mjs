// webkit: the lab in WebKit, Safari's engine, as Debian has it (WebKitGTK's
// MiniBrowser, driven by WebKitWebDriver's classic WebDriver over HTTP):
// the page from the disk starts the lab, and as a learner meets it there:
// focus in the terminal, axe-core's WCAG 2.1 A and AA rules, the pagers'
// keys, the terminal at window sizes, Ctrl+V, what is typed beyond ASCII
// as UTF-8, Escape then Tab out of the terminal, tavrel's line out of gdb
// and in the rows for assistive technology, the work kept across a
// reload, and a tab that starts the lab, or takes it over, after another
// kept work. One line per check, "ok NAME" or "FAILED NAME: why", and
// "revealed" once the line came out; before them "prompt SECONDS" and
// "unpacked WHO" (as drive.mjs prints them).
//
//   node webkit.mjs DRIVER_URL PAGE_URL LINE
//
// DRIVER_URL is WebKitWebDriver's (http://127.0.0.1:PORT); MINIBROWSER
// names the browser (default: Debian's, under /usr/lib/*/webkit2gtk-4.1/).
import fs from "node:fs";
import { contract, promptText } from "../make/contract.mjs";
import { require } from "../make/npm.mjs";
import { checks, wcag, accessibleRows, rowsWait } from "./checks.mjs";
import { webkitSession } from "./webdriver.mjs";

const [driver, url, line] = process.argv.slice(2);
if (!line) {
    console.error("usage: node webkit.mjs DRIVER_URL PAGE_URL LINE");
    process.exit(2);
}
const pause = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const { call, session, script } = await webkitSession(driver, "webkit");
const screen = () => script(`const b = self[arguments[0]] && self[arguments[0]].terminal && self[arguments[0]].terminal.buffer.active;
    if (!b) return ""; const lines = []; for (let i = 0; i < b.length; i++) lines.push(b.getLine(i).translateToString(true));
    return lines.join("\\n").replace(/\\n+$/, "");`, contract.globals.lab);
const until = async (what, test, seconds) => {
    const end = Date.now() + seconds * 1000;
    for (;;) {
        const got = await test();
        if (got) return got;
        if (Date.now() > end) throw new Error(`no ${what} in ${seconds} s; the page says: ${await script(
            "return (document.querySelector('.lab-status') || {}).textContent")}; the terminal shows:\n${await screen()}`);
        await pause(200);
    }
};
const type = async (text) => {
    const input = Object.values(await call("POST", `${session}/element`,
                                           { using: "css selector", value: ".lab-terminal textarea" }))[0];
    await call("POST", `${session}/element/${input}/value`, { text });
};
const keys = (...values) => call("POST", `${session}/actions`, { actions: [{ type: "key", id: "keyboard",
    actions: values.flatMap((value) => value.startsWith("down:") ? [{ type: "keyDown", value: value.slice(5) }]
        : value.startsWith("up:") ? [{ type: "keyUp", value: value.slice(3) }]
        : [{ type: "keyDown", value }, { type: "keyUp", value }]) }] });
// Until the page has kept the shell's last keeping (closing it asks before then).
const idle = () => until("the work kept", () => script("const lab = self[arguments[0]]; return !(lab && lab.busy && lab.busy());",
                                                           contract.globals.lab), 120);
const focus = () => script("document.querySelector('.lab-terminal textarea').focus();");
const prompted = async () => (await screen()).endsWith(promptText.trimEnd()) || (await screen()).endsWith(promptText);
// Types COMMAND and Enter, and returns what it printed.
const run = async (command) => {
    const before = (await screen()).length;
    await type(`${command}\uE007`);
    await pause(300);
    await until("prompt", prompted, 120);
    return (await screen()).slice(before);
};
const shows = (number) => until(`line ${number}`, async () => new RegExp(`^${number}$`, "m").test(await screen()), 20);
const axe = fs.readFileSync(require.resolve("axe-core/axe.min.js"), "utf8");
const violations = async () => {
    // axe-core's own source as the script (the page's policy refuses eval).
    if (!(await script("return !!self.axe"))) await script(`${axe}\n;return !!self.axe;`);
    const found = await call("POST", `${session}/execute/async`, { args: [wcag], script: `const done = arguments[arguments.length - 1];
        self.axe.run(document, { runOnly: { type: "tag", values: arguments[0] } })
            .then((r) => done(r.violations.map((v) => v.id + " (" + v.nodes.map((n) => n.target.join(" ")).join(", ") + ")").join("; ")),
                  (e) => done("axe-core failed: " + e));` });
    return found;
};
// The members of the work kept in the browser, by name, as its IndexedDB
// holds them (read in the current tab); and until NAME is among them.
const keptNames = () => call("POST", `${session}/execute/async`, { args: [], script: `const done = arguments[arguments.length - 1];
    const request = indexedDB.open("enciphered-lab");
    request.onerror = () => done([]);
    request.onsuccess = () => {
        const db = request.result;
        try {
            const get = db.transaction("work").objectStore("work").get(location.pathname);
            get.onsuccess = () => { db.close(); done(((get.result || {}).members || []).map((m) => m.name)); };
            get.onerror = () => { db.close(); done([]); };
        } catch (error) { db.close(); done([]); }
    };` });
const keptAs = async (name) => {
    for (const end = Date.now() + 60000; Date.now() < end; await pause(250))
        if ((await keptNames()).includes(`./${name}`)) return true;
    return false;
};
let status = 0;
const check = checks();
try {
    const opened = Date.now();
    await call("POST", `${session}/url`, { url: url + (url.includes("?") ? "&" : "?") + "lab=state" });
    await until("prompt", prompted, 300);
    console.log(`prompt ${((Date.now() - opened) / 1000).toFixed(2)}`);
    console.log(`unpacked ${await script("return self[arguments[0]].unpacker", contract.globals.lab)}`);
    await check("focus in the terminal at the start", () => script(
        "return document.activeElement && document.activeElement.closest('.lab-terminal') ? '' : 'focus on ' + (document.activeElement || {}).tagName"));
    await check("axe-core with the lab running", violations);
    // WebKit has no storage manager to ask (a private window's answer is
    // the same): the page says no more than that it keeps the work, and
    // what a private window does.
    await check("what the page says of its keeping, as far as WebKit tells", async () => {
        const said = await script("return document.querySelector('.lab-status').textContent");
        return said.includes("Your files and shell history are kept in this browser, but a private window forgets them " +
                             "when it closes") ? "" : `the page says: ${said}`;
    });
    await check("more and less answer Space and q", async () => {
        for (const pager of ["more", "less"]) {
            const rows = await script("return self[arguments[0]].terminal.rows", contract.globals.lab);
            await type(`seq 1000 | ${pager}\uE007`);
            await shows(rows - 2);
            await keys(" ");
            await shows(2 * rows - 3);
            await keys("q");
            await until("prompt", prompted, 20);
        }
        return "";
    });
    // Window sizes within the test's display: the terminal fits its pane,
    // and the guest knows its size.
    for (const [width, height] of [[1366, 768], [1024, 768], [800, 900], [390, 844]]) {
        await check(`${width}x${height}`, async () => {
            await call("POST", `${session}/window/rect`, { width, height });
            await pause(800);
            const fit = await script(`const pane = document.querySelector(".lab-terminal"), t = self[arguments[0]].terminal;
                return { cols: t.cols, rows: t.rows, pane: pane.clientWidth, screen: pane.querySelector(".xterm-screen").getBoundingClientRect().width,
                         scroll: pane.scrollWidth, page: document.documentElement.scrollWidth, window: innerWidth };`, contract.globals.lab);
            if (fit.screen > fit.pane + 1 || fit.scroll > fit.pane + 1) return `the terminal is wider than its pane: ${JSON.stringify(fit)}`;
            if (fit.page > fit.window + 1) return `the page is wider than the window: ${JSON.stringify(fit)}`;
            const out = await run("stty size");
            return out.includes(`${fit.rows} ${fit.cols}`) ? "" : `stty size says ${out.trim()}, the terminal is ${fit.rows} ${fit.cols}`;
        });
    }
    await call("POST", `${session}/window/rect`, { width: 1400, height: 900 });
    await check("Ctrl+V sends no ^V", async () => {
        await focus();
        await keys("down:\uE009", "v", "up:\uE009", "\uE007");
        await until("prompt", prompted, 60);
        const out = await run("echo pasted-$((6 * 7))");
        return /^pasted-42$/m.test(out) && !/command not found/.test(out) ? "" : `it printed: ${out}`;
    });
    await check("what is typed beyond ASCII reaches the guest as UTF-8", async () => {
        const out = await run("printf '%s' 'é–' | od -An -tx1");
        return /^\s*c3 a9 e2 80 93\s*$/m.test(out) ? "" : `od says: ${out}`;
    });
    await check("Escape, then Tab, leaves the terminal", async () => {
        await focus();
        await keys("\uE00C", "\uE004");
        return script(`const a = document.activeElement;
            return a && a.closest(".lab-terminal") ? "the focus stayed in the terminal" : a === document.body ? "the focus went nowhere" : "";`);
    });
    await check("the screen reader hears the revealed line", async () => {
        const reader = Object.values(await call("POST", `${session}/element`,
                                                { using: "css selector", value: ".lab-reader input" }))[0];
        await call("POST", `${session}/element/${reader}/click`, {});
        await run("gdb -q -batch -ex 'break voice' -ex run -ex 'call (void)secret()' bin/tavrel");
        await until("line from tavrel's secret", async () => (await screen()).includes(line), 300);
        console.log("revealed");
        let rows = [];
        for (const end = Date.now() + rowsWait; Date.now() < end && !rows.some((text) => text.includes(line));) {
            await pause(250);
            rows = await script(`return (${accessibleRows})();`);
        }
        return rows.some((text) => text.includes(line)) ? "" : `the terminal's rows for assistive technology: ${rows.slice(-10).join(" | ")}`;
    });
    await check("a file and the history are there after a reload", async () => {
        await run("echo kept-note >notes.txt; echo hist-marker-$((40 + 2))");
        await pause(1500);
        await idle();
        await call("POST", `${session}/refresh`, {});
        await until("prompt", prompted, 300);
        const out = await run("cat notes.txt; history | grep -c 'hist-marker-[$]'");
        return /^kept-note$/m.test(out) && /^[1-9]$/m.test(out) ? "" : `after the reload: ${out}`;
    });
    // A second tab of the page, the lab in one of them: each reads the work
    // as the browser keeps it when it starts the lab or takes it over.
    const main = await call("GET", `${session}/window`);
    const tab = async (handle) => call("POST", `${session}/window`, { handle });
    const go = (where) => call("POST", `${session}/url`, { url: where });
    const labUrl = url + (url.includes("?") ? "&" : "?") + "lab=state";
    const click = async (selector) => {
        const element = Object.values(await call("POST", `${session}/element`, { using: "css selector", value: selector }))[0];
        await call("POST", `${session}/element/${element}/click`, {});
    };
    await check("a tab opened before the work was kept starts with it, and its keeping keeps it", async () => {
        const { handle: early } = await call("POST", `${session}/window/new`, { type: "tab" });
        await tab(early);
        await go(url);
        await pause(1000);
        await tab(main);
        await run("echo early-tab >work.txt");
        if (!(await keptAs("work.txt"))) return `work.txt was never kept: ${await keptNames()}`;
        await idle();
        await go("about:blank");
        await tab(early);
        await click(".lab-start");
        await until("prompt", prompted, 300);
        const out = await run("cat work.txt; echo later >later.txt");
        const later = await keptAs("later.txt");
        const held = await keptNames();
        await idle();
        await call("DELETE", `${session}/window`);
        await tab(main);
        await go(labUrl);
        await until("prompt", prompted, 300);
        if (!/^early-tab$/m.test(out)) return `the early tab's lab started without work.txt: ${out}`;
        if (!later) return `the early tab's keeping was never kept: ${held}`;
        return held.includes("./work.txt") ? "" : `after the early tab's keeping the browser keeps: ${held}`;
    });
    await check("a take-over starts with the work kept after its tab opened, and its keeping keeps it", async () => {
        const { handle: second } = await call("POST", `${session}/window/new`, { type: "tab" });
        await tab(second);
        await go(labUrl);
        const offered = await until("take-over", () => script("return !document.querySelector('.lab-take').hidden"), 30)
            .then(() => true, (error) => error.message);
        if (offered !== true) {
            await call("DELETE", `${session}/window`);
            await tab(main);
            return offered;
        }
        await tab(main);
        await run("echo after-open >taken.txt");
        const kept = await keptAs("taken.txt");
        await tab(second);
        await click(".lab-take");
        await until("prompt", prompted, 300);
        const out = await run("cat taken.txt; echo then >then.txt");
        const then = await keptAs("then.txt");
        const held = await keptNames();
        await idle();
        await call("DELETE", `${session}/window`);
        await tab(main);
        await call("POST", `${session}/refresh`, {});
        await until("prompt", prompted, 300);
        if (!kept) return "taken.txt was never kept";
        if (!/^after-open$/m.test(out)) return `the lab taken over started without taken.txt: ${out}`;
        if (!then) return `the keeping after the take-over was never kept: ${held}`;
        return held.includes("./taken.txt") ? "" : `after the keeping in the tab that took over the browser keeps: ${held}`;
    });
} catch (error) {
    console.error(`webkit: ${error.message}`);
    status = 1;
}
await call("DELETE", session).catch(() => {});
process.exit(status || check.failed ? 1 : 0);
