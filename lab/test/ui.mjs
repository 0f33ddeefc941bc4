// ui: the lab's page as a learner meets it, in headless Chromium or
// Firefox: the lab's controls the same on a guide's page of every age, the
// terminal fits its pane at every common screen size (a
// phone's upright and on its side, a window at 200 % zoom), with the lab's
// controls on the screen, and the guest hears of each size, the lab stays
// in sight of the guide, the keyboard gets in and out of the terminal,
// Ctrl+V pastes, what is typed beyond ASCII reaches the guest as UTF-8, the guest's
// clock is the browser's (after a rest at the prompt too), the guest warms
// up unseen, closing the page asks first while a program runs (its own
// prompt ending as the shell's too) or before the page has kept the
// shell's last keeping, and only then, the pagers answer their keys, the
// tools a learner reaches for
// are there, axe-core finds no WCAG 2.1 A
// or AA violation, in screen reader mode the accessibility tree holds what
// the terminal shows, a revealed line included, and the learner's work is
// kept across a reload, saved to a file and loaded again, and gone after
// "Start afresh"; a home near its room is said so, and its save loads back; a handout's file that the learner changed is kept aside
// at the next start, which says so; in a browser that keeps nothing, a loaded file's work
// lasts the tab's session, a reload included; a lab at rest stays at rest
// when its tab is hidden and shown again; a tab that starts the lab, or
// takes it over, after another tab kept work starts with that work, and
// its keeping keeps it; and a second tab of the page says the lab runs in
// the first, and takes it over, which stops the first.
//
//   node ui.mjs [--firefox] PAGE_URL LINE
//
// LINE is tavrel's line, which the terminal must show and the
// accessibility tree hold. One line per check, "ok NAME" or "FAILED NAME:
// why"; status 1 if any failed.
import fs from "node:fs";
import { execFileSync } from "node:child_process";
import { fileURLToPath } from "node:url";
import { require } from "../make/npm.mjs";
import { contract } from "../make/contract.mjs";
import { launch, names, screen, unwrapped, prompt, started } from "./browser.mjs";
import { checks, wcag, accessibleRows, rowsWait } from "./checks.mjs";

const firefox = process.argv[2] === "--firefox";
const [url, line] = process.argv.slice(firefox ? 3 : 2);
if (!url || !line) {
    console.error("usage: node ui.mjs [--firefox] PAGE_URL LINE");
    process.exit(2);
}
const axe = fs.readFileSync(require.resolve("axe-core/axe.min.js"), "utf8");
const browser = await launch({ firefox });
const page = await browser.newPage();

const check = checks();
const pause = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const violations = async () => {
    if (!(await page.evaluate(() => !!self.axe))) await page.evaluate(axe);
    const result = await page.evaluate((values) => self.axe.run(document, {
        runOnly: { type: "tag", values } }), wcag);
    return result.violations.map((v) => `${v.id} (${v.nodes.map((n) => n.target.join(" ")).join(", ")})`).join("; ");
};
// Types COMMAND into the terminal of TAB (the first tab unless another is
// named) and returns what the command printed.
const run = async (command, tab = page) => {
    const before = (await screen(tab)).length;
    await tab.focus(".lab-terminal textarea");
    await tab.keyboard.type(`${command}\n`);
    await pause(200);
    await prompt(tab, 120000);
    return (await screen(tab)).slice(before);
};

// The lab's controls as the page puts them, on a guide's page of today and
// on ones of before (which carried the controls of their day in their own
// markup, in place of today's placeholder): the same controls on each.
const ages = {
    "the first": `<button class="lab-start" type="button" hidden>Start the lab</button>
<progress hidden aria-label="Loading the lab"></progress>
<div class="lab-terminal" hidden></div>
<p class="lab-keys">Copy: select, then Ctrl+Shift+C. Paste: Ctrl+V or Ctrl+Shift+V. To leave the terminal
with the keyboard: Escape, then Tab.</p>
<p class="lab-reader"><label><input type="checkbox"> Screen reader mode (the terminal's output is read out)</label></p>`,
    "the one before the placeholder": `<button class="lab-start" type="button" hidden>Start the lab</button>
<button class="lab-take" type="button" hidden>Take the lab over in this tab</button>
<progress hidden aria-label="Loading the lab"></progress>
<p class="lab-reader"><label><input type="checkbox"> Screen reader mode (the terminal's output is read out)</label></p>
<div class="lab-terminal" hidden></div>
<p class="lab-keys" id="lab-keys">Copy: select, then Ctrl+Shift+C. Paste: Ctrl+V or Ctrl+Shift+V. To leave the terminal
with the keyboard: Escape, then Tab.</p>
<div class="lab-work" hidden>
<button class="lab-save" type="button" disabled>Save my work</button>
<button class="lab-handin" type="button">Hand in</button>
<label class="lab-load">Load my work <input type="file" accept=".tar,.tar.gz,.tgz,application/x-tar"></label>
<button class="lab-afresh" type="button">Start afresh</button>
</div>`,
};
const controlsOf = (tab) => tab.evaluate(() => {
    const after = [...document.querySelectorAll("#lab .lab-status ~ *")];
    return after.length ? after.map((element) => element.outerHTML).join("\n").replace(/\s+/g, " ") : "none";
});
await page.goto(url);
await check("the lab's controls, the same on a guide's page of every age", async () => {
    const today = await controlsOf(page);
    if (!today.includes('class="lab-start"') || today.includes("lab-controls")) return `today's page shows: ${today}`;
    const file = fileURLToPath(url.replace(/[?#].*$/, "")), markup = fs.readFileSync(file, "utf8");
    if (!markup.includes('<div class="lab-controls"></div>')) return "today's page has no placeholder for the controls";
    const faults = [];
    for (const [age, controls] of Object.entries(ages)) {
        const before = file.replace(/\.html$/, "-before.html");
        fs.writeFileSync(before, markup.replace('<div class="lab-controls"></div>', controls));
        await page.goto(`file://${before}`);
        const then = await controlsOf(page);
        fs.rmSync(before);
        if (then !== today) faults.push(`the page of ${age} shows ${then}`);
    }
    await page.goto(url);
    return faults.join("; ") + (faults.length ? `, where today's shows ${today}` : "");
});
await check("axe-core before the start", violations);
// The browser's clock ten days ahead of this machine's, and of the saved
// state's: the guest's must follow the browser's.
const ahead = 10 * 86400;
await page.evaluateOnNewDocument((ahead) => {
    const real = Date.now.bind(Date);
    Date.now = () => real() + ahead * 1000;
}, ahead);
await page.goto(url + (url.includes("?") ? "&" : "?") + "lab=state");
await started(page);

await check("focus in the terminal at the start",
    () => page.evaluate(() => document.activeElement?.closest(".lab-terminal") ? "" : `focus on ${document.activeElement?.tagName}`));
await check("axe-core with the lab running", violations);
await check("the guest's clock is the browser's", async () => {
    const out = await run("date +%s");
    const guest = Number((out.match(/^\d{9,}$/m) || [])[0]);
    return Math.abs(guest - (Date.now() / 1000 + ahead)) < 120 ? "" : `the guest says ${guest}: ${out}`;
});
await check("the lab warms up once after its start, unseen: the terminal shows nothing of it", async () => {
    const before = await screen(page);
    await page.waitForFunction((names) => self[names.lab].warm(), { timeout: 70000, polling: 200 }, names).catch(() => {});
    const warm = await page.evaluate((names) => self[names.lab].warm(), names);
    if (warm !== "guest") return `the guest never said it had warmed up (${warm || "nothing yet"})`;
    // Nothing of what the warm-up's programs print (the checks before this
    // one run none of them), however soon it ended.
    const after = await screen(page);
    const seen = after.match(/^.*(Breakpoint 1|ELF Header|Disassembly of section|SHA256SUMS|: OK$).*$/m);
    return seen ? `the terminal shows: ${seen[0]}` : after === before ? "" : `the terminal showed more: ${after.slice(before.length)}`;
});
await check("quiet at the prompt, the machine rests; a key wakes it, its clock the browser's", async () => {
    await run("true");
    const rested = await page.waitForFunction((names) => self[names.lab].asleep(), { timeout: 20000, polling: 200 }, names)
        .then(() => true, () => false);
    if (!rested) return "the machine never rested";
    await pause(6000);
    const out = await run("date +%s");
    const guest = Number((out.match(/^\d{9,}$/m) || [])[0]);
    return Math.abs(guest - (Date.now() / 1000 + ahead)) < 3 ? "" : `after its rest the guest says ${guest}: ${out}`;
});
await check("a minute at rest, and no kernel message on the console", async () => {
    const before = (await screen(page)).length;
    await run("true");
    await pause(65000);
    const out = (await screen(page)).slice(before) + (await run("echo back"));
    // A kernel message on a console begins with its time: "[   37.647409] ".
    const noise = out.match(/^.*\[ *\d+\.\d{6}\].*$/m) || out.match(/^.*(BUG:|soft lockup|rcu_sched|hung_task).*$/m);
    return noise ? `the console shows: ${noise[0]}` : /^back$/m.test(out) ? "" : `after the rest: ${out}`;
});
await check("closing the page while a program runs asks first", async () => {
    await page.focus(".lab-terminal textarea");
    await page.keyboard.type("vi unkept.txt\n");
    await pause(1500);
    await page.keyboard.type("iwritten in vi");
    // Escape alone, as a learner presses it: vi takes an Escape that a
    // key follows at once for the start of another key's sequence.
    await page.keyboard.press("Escape");
    await pause(1000);
    await page.keyboard.type(":w\n");
    await pause(1000);
    let asked = "";
    const ask = (dialog) => { asked = dialog.type(); dialog.dismiss(); };
    page.on("dialog", ask);
    await page.evaluate(() => { setTimeout(() => location.reload(), 0); });
    for (let i = 0; i < 50 && !asked; i++) await pause(100);
    page.off("dialog", ask);
    await page.focus(".lab-terminal textarea");
    await page.keyboard.type(":q\n");
    await prompt(page, 60000);
    const out = await run("cat unkept.txt; rm unkept.txt");
    if (asked !== "beforeunload") return `closing the page during vi: ${asked ? `a ${asked} dialog` : "nothing asked"}`;
    return /^written in vi$/m.test(out) ? "" : `after vi: ${out}`;
});
const statusOf = (tab) => tab.evaluate(() => document.querySelector(".lab-status").textContent);
// (Once the page has kept the shell's last keeping: it asks before then.)
const restart = async (navigate) => {
    await page.waitForFunction((names) => !self[names.lab]?.busy?.(), { timeout: 120000, polling: 200 }, names).catch(() => {});
    await Promise.all([page.waitForNavigation(), navigate()]);
    await started(page);
};
// The members of the work kept in TAB's browser, by name, as its
// IndexedDB holds them; and until NAME is among them.
const keptNames = (tab) => tab.evaluate(() => new Promise((resolve) => {
    const request = indexedDB.open("enciphered-lab");
    request.onerror = () => resolve([]);
    request.onsuccess = () => {
        const db = request.result;
        try {
            const get = db.transaction("work").objectStore("work").get(location.pathname);
            get.onsuccess = () => { db.close(); resolve((get.result?.members || []).map((m) => m.name)); };
            get.onerror = () => { db.close(); resolve([]); };
        } catch { db.close(); resolve([]); }
    };
}));
const keptAs = async (tab, name) => {
    for (const until = Date.now() + 60000; Date.now() < until; await pause(250))
        if ((await keptNames(tab)).includes(`./${name}`)) return true;
    return false;
};
// Until TAB reloads, asked first or not: the dialog's kind ("" for none),
// answered as ANSWER ("accept" or "dismiss").
// (Firefox's driver tells of a navigation that the answer then stops: the
// page is gone where a mark that it was given before has gone.)
const reloading = async (tab, answer) => {
    let asked = "";
    const ask = (dialog) => { asked = dialog.type(); dialog[answer](); };
    tab.on("dialog", ask);
    await tab.evaluate(() => { self.labStays = true; setTimeout(() => location.reload(), 0); });
    await pause(3000);
    const gone = await tab.evaluate(() => !self.labStays).catch(() => true);
    tab.off("dialog", ask);
    return { asked, gone };
};
await check("closing the page while a program's own prompt ends in '# ' asks first", async () => {
    await page.focus(".lab-terminal textarea");
    await page.keyboard.type("printf 'Enter a number # '; sleep 60\n");
    for (let i = 0; i < 100 && !(await screen(page)).endsWith("Enter a number #"); i++) await pause(100);
    await pause(500);
    const { asked, gone } = await reloading(page, "dismiss");
    await page.focus(".lab-terminal textarea");
    await page.keyboard.down("Control");
    await page.keyboard.press("KeyC");
    await page.keyboard.up("Control");
    await prompt(page, 60000);
    if (gone) return "the page reloaded";
    return asked === "beforeunload" ? "" : `closing the page during the program: ${asked ? `a ${asked} dialog` : "nothing asked"}`;
});
await check("closing the page before it has kept the shell's last keeping asks first; once kept, it asks nothing", async () => {
    // The page's keeping made slow (as a slow disk's), so that it is
    // under way when the prompt comes.
    await page.evaluate((names) => {
        const storage = self[names.lab].storage, store = storage.store;
        storage.store = async function (...args) {
            await new Promise((resolve) => setTimeout(resolve, 5000));
            return store.apply(this, args);
        };
    }, names);
    await run("head -c 20M /dev/urandom >big.bin");
    const early = await reloading(page, "dismiss");
    const kept = await keptAs(page, "big.bin");
    await pause(500);
    const late = await reloading(page, "dismiss");
    if (!late.gone) await reloading(page, "accept");
    await started(page);
    const out = await run("stat -c %s big.bin; rm big.bin");
    if (early.gone) return "the page reloaded while its keeping was under way";
    if (early.asked !== "beforeunload") return `closing the page during the keeping: ${early.asked ? `a ${early.asked} dialog` : "nothing asked"}`;
    if (!kept) return `the keeping never ended: ${await statusOf(page)}`;
    if (late.asked) return `closing the page with the work kept: a ${late.asked} dialog`;
    return /^20971520$/m.test(out) ? "" : `after the reload: ${out}`;
});
await check("vi, less, ps, top and xxd", async () => {
    const out = await run("command -v vi less ps top xxd | wc -l");
    return /^5$/m.test(out) ? "" : `only these: ${out}`;
});

// A pager's keys: Space for the next page, q to leave.
for (const pager of ["more", "less"]) {
    await check(`${pager} answers Space and q`, async () => {
        await page.focus(".lab-terminal textarea");
        await page.keyboard.type(`seq 1000 | ${pager}\n`);
        const rows = await page.evaluate((names) => self[names.lab].terminal.rows, names);
        // A minute for each page: the guest is slower on a loaded machine.
        const shows = async (number) => {
            for (let i = 0; i < 600; i++) {
                if (new RegExp(`^${number}$`, "m").test(await screen(page))) return true;
                await pause(100);
            }
            return false;
        };
        if (!(await shows(rows - 2))) return `no first page: ${(await screen(page)).slice(-300)}`;
        await page.keyboard.press(" ");
        if (!(await shows(2 * rows - 3))) return `Space showed no next page: ${(await screen(page)).slice(-300)}`;
        await page.keyboard.press("KeyQ");
        const left = await prompt(page, 60000).then(() => true, () => false);
        return left ? "" : `q left no prompt: ${(await screen(page)).slice(-300)}`;
    });
}

// Screen sizes: the terminal fills its pane and no wider, the guest knows
// its size, and the terminal is in sight with the guide scrolled half way;
// a phone's, upright and on its side, down to 320 px wide; and windows at
// 200 % zoom (half their size in the page's pixels, each of them two).
const sizes = [[1920, 1080], [1366, 768], [1280, 800], [1200, 800], [1024, 768], [768, 1024], [390, 844],
               [360, 640], [640, 360], [320, 568], [568, 320], [1366, 768, 2], [1280, 720, 2]];
for (const [screenWidth, screenHeight, zoom = 1] of sizes) {
    const width = Math.round(screenWidth / zoom), height = Math.round(screenHeight / zoom);
    await check(`${screenWidth}x${screenHeight}${zoom === 1 ? "" : ` at ${zoom * 100} %`}`, async () => {
        await page.setViewport({ width, height, deviceScaleFactor: zoom });
        await pause(600);
        const fit = await page.evaluate((names) => {
            const pane = document.querySelector(".lab-terminal"), screen = pane.querySelector(".xterm-screen");
            const t = self[names.lab].terminal;
            return { cols: t.cols, rows: t.rows, pane: pane.clientWidth, screen: screen.getBoundingClientRect().width,
                     scroll: pane.scrollWidth, page: document.documentElement.scrollWidth };
        }, names);
        if (fit.screen > fit.pane + 1 || fit.scroll > fit.pane + 1) return `the terminal is wider than its pane: ${JSON.stringify(fit)}`;
        if (fit.page > width + 1) return `the page is wider than the window: ${JSON.stringify(fit)}`;
        if (fit.cols < 30 || fit.rows < 5) return `a terminal of ${fit.cols}x${fit.rows}`;
        // the terminal would not fit one more column
        const out = await run("stty size");
        if (!out.includes(`${fit.rows} ${fit.cols}`)) return `stty size says ${out.trim()}, the terminal is ${fit.rows} ${fit.cols}`;
        const seen = await page.evaluate(() => {
            window.scrollTo(0, document.documentElement.scrollHeight / 2);
            const r = document.querySelector(".lab-terminal").getBoundingClientRect();
            return r.bottom > 0 && r.top < innerHeight && r.right > 0 && r.left < innerWidth;
        });
        if (!seen) return "the terminal is out of sight with the guide scrolled half way";
        // The lab's controls and the terminal's last row on the screen
        // with it, at the top of the page and half way down.
        for (const where of [0, 0.5]) {
            const off = await page.evaluate((where) => {
                window.scrollTo(0, document.documentElement.scrollHeight * where);
                const out = [];
                for (const name of [".lab-terminal .xterm-rows > :last-child", ".lab-save", ".lab-load", ".lab-afresh",
                                    ".lab-reader input"]) {
                    const r = document.querySelector(name).getBoundingClientRect();
                    if (r.top < -1 || r.bottom > innerHeight + 1 || r.left < -1 || r.right > innerWidth + 1)
                        out.push(`${name} at ${Math.round(r.top)}-${Math.round(r.bottom)} of ${innerHeight}`);
                }
                return out.join(", ");
            }, where);
            if (off) return `off the screen, scrolled ${where * 100} %: ${off}`;
        }
        return "";
    });
}
await page.setViewport({ width: 1400, height: 900 });
await pause(600);

await check("Ctrl+V pastes, and sends no ^V", async () => {
    await page.focus(".lab-terminal textarea");
    await page.keyboard.down("Control");
    await page.keyboard.press("KeyV");
    await page.keyboard.up("Control");
    await page.keyboard.press("Enter");
    await prompt(page, 60000);
    const out = await run("echo pasted-$((6 * 7))");
    return /^pasted-42$/m.test(out) && !/command not found/.test(out) ? "" : `it printed: ${out}`;
});
await check("what is typed beyond ASCII reaches the guest as UTF-8; an en dash freezes nothing", async () => {
    const out = await run("printf '%s' 'é–' | od -An -tx1");
    return /^\s*c3 a9 e2 80 93\s*$/m.test(out) ? "" : `od says: ${out}`;
});
await check("Escape, then Tab, leaves the terminal", async () => {
    await page.focus(".lab-terminal textarea");
    await page.keyboard.press("Escape");
    await page.keyboard.press("Tab");
    return page.evaluate(() => document.activeElement?.closest(".lab-terminal") ? "the focus stayed in the terminal"
        : document.activeElement === document.body ? "the focus went nowhere" : "");
});
await check("the screen reader switch before the terminal; Shift+Tab from it reaches the switch; its input names the way out", async () => {
    await page.focus(".lab-terminal textarea");
    await page.keyboard.press("Escape");
    await page.keyboard.down("Shift");
    await page.keyboard.press("Tab");
    await page.keyboard.up("Shift");
    const at = await page.evaluate(() => document.activeElement?.closest(".lab-reader") ? "the switch" : document.activeElement?.outerHTML.slice(0, 80));
    const described = await page.evaluate(() => {
        const id = document.querySelector(".lab-terminal textarea").getAttribute("aria-describedby");
        return id ? document.getElementById(id)?.textContent.replace(/\s+/g, " ") : "";
    });
    if (at !== "the switch") return `Shift+Tab from the terminal reached ${at}`;
    return /Escape, then Tab/.test(described) ? "" : `the terminal's input is described as: ${described || "nothing"}`;
});
await check("Tab alone stays in the terminal (bash completes)", async () => {
    await page.focus(".lab-terminal textarea");
    await page.keyboard.type("ech");
    await page.keyboard.press("Tab");
    const inside = await page.evaluate(() => !!document.activeElement?.closest(".lab-terminal"));
    let completed = false; // the machine may wake from its rest first
    for (let waited = 0; !completed && waited < 5000; waited += 100) {
        await pause(100);
        completed = /ech[o] $/.test(await screen(page));
    }
    await page.keyboard.down("Control");
    await page.keyboard.press("KeyU"); // the line, emptied
    await page.keyboard.up("Control");
    return !inside ? "Tab left the terminal" : completed ? "" : "bash did not complete the word";
});
await check("the screen reader hears the revealed line", async () => {
    await page.click(".lab-reader input");
    const out = await run(`gdb -q -batch -ex 'break voice' -ex run -ex 'call (void)secret()' bin/tavrel`);
    if (!(await screen(page)).includes(line)) return `the terminal does not show the line: ${out}`;
    let texts = [];
    for (const until = Date.now() + rowsWait; Date.now() < until && !texts.some((text) => text.includes(line));) {
        await pause(250);
        texts = [];
        if (firefox) {
            texts.push(...await page.evaluate(accessibleRows));
        } else { // the browser's own accessibility tree
            const tree = await page.accessibility.snapshot({ interestingOnly: false });
            const walk = (node) => { if (node.name) texts.push(node.name); (node.children || []).forEach(walk); };
            walk(tree);
        }
    }
    return texts.some((text) => text.includes(line)) ? ""
        : `the accessibility tree does not hold the line; it holds: ${texts.slice(-30).join(" | ").slice(-1500)}`;
});

// The learner's work, kept across a reload; saved to a file and loaded
// again; and gone after "Start afresh".
// The file that "Save my work" downloaded, as text.
const savedFile = (tab) => tab.evaluate(async (names) => {
    const file = self[names.lab]?.saved;
    return file ? new TextDecoder("latin1").decode(await file.arrayBuffer()) : "";
}, names);
await check("a file and the history are there after a reload", async () => {
    // And a file written after its command's prompt, which adds no line of
    // history: the next prompt keeps it, an empty line's too.
    await run("echo kept-note >notes.txt; echo hist-marker-$((40 + 2)); (sleep 2; echo late-note >late.txt) &");
    await pause(3000);
    await run("");
    await pause(1500);
    await restart(() => page.reload());
    const out = await run("cat notes.txt late.txt; history | grep -c 'hist-marker-[$]'");
    return /^kept-note$/m.test(out) && /^late-note$/m.test(out) && /^[1-9]$/m.test(out) ? "" : `after the reload: ${out}`;
});
await check("a handout's file changed in the lab: kept aside at the next start, said so, the handout's own back", async () => {
    const patched = await run("printf 'my-note\\n' >>learner.md; printf '\\220' | dd of=bin/tavrel bs=1 seek=100 conv=notrunc status=none; " +
                              "od -An -tx1 -j100 -N1 bin/tavrel");
    if (!/^ 90$/m.test(patched)) return `the patch did not take: ${patched}`;
    // Where a changed file was lost, on the way: the guest's keeping, or
    // the page's; else the start put it aside but said nothing.
    const keptNames = () => page.evaluate((names) => (self[names.lab].storage.list || [])
        .filter((m) => m.bytes).map((m) => m.name), names);
    for (let waited = 0; waited < 15000; waited += 250) {
        const kept = await keptNames();
        if (kept.includes("./learner.md") && kept.includes("./bin/tavrel")) break;
        await pause(250);
    }
    const kept = await keptNames();
    for (const name of ["./learner.md", "./bin/tavrel"])
        if (!kept.includes(name)) return `the page kept no ${name} before the reload: it kept ${kept.join(" ")}`;
    await pause(1500);
    await restart(() => page.reload());
    const said = await unwrapped(page);
    const out = await run("sha256sum -c --quiet SHA256SUMS && echo handout-whole; tail -1 changed/learner.md; " +
                          "cmp bin/tavrel changed/bin/tavrel | grep -c differ");
    if (!/^handout-whole$/m.test(out) || !/^my-note$/m.test(out) || !/^1$/m.test(out)) return `after the start: ${out}`;
    for (const name of ["learner.md", "bin/tavrel"])
        if (!said.includes(`lab: you changed ${name}: the handout's own is back in its place, and yours is kept as ~/changed/${name}`))
            return `${name} was kept aside, unsaid: the start said ${said.slice(-600)}`;
    return "";
});
await check("a page that lost what the guest thinks it kept asks for the whole home, and keeps it", async () => {
    await run("echo before-loss >lost.txt");
    await pause(1500);
    // As if the page's copy of the kept work were gone: the next keeping's
    // unchanged members are none of its own.
    await page.evaluate((names) => { self[names.lab].storage.list = []; }, names);
    await run("echo after-loss >also.txt");
    await pause(1500);
    await run("true"); // the whole home, asked for
    await pause(1500);
    await restart(() => page.reload());
    const out = await run("cat lost.txt also.txt notes.txt");
    return /^before-loss$/m.test(out) && /^after-loss$/m.test(out) && /^kept-note$/m.test(out) ? "" : `after the reload: ${out}`;
});
await check("Save my work", async () => {
    // A keeping is not said again at every command (a screen reader reads
    // the status region out at each change); a save is said.
    await run("echo said-note >said.txt");
    await pause(1500);
    const before = await statusOf(page);
    if (!/^Your work was kept in this browser at /.test(before)) return `after keepings the status says: ${before}`;
    await run("echo said-again >>said.txt");
    await pause(1500);
    const keptSaid = await statusOf(page);
    if (keptSaid !== before) return `after a keeping the status says: ${keptSaid}, where it said: ${before}`;
    await page.click(".lab-save");
    await pause(300);
    const savedSaid = await statusOf(page);
    if (!/^Your work is saved as lab-work\.tar \(\d+ KB\)/.test(savedSaid)) return `after a save the status says: ${savedSaid}`;
    const saved = await savedFile(page);
    // The handout's own files stay out: they come from the handout.
    return saved.includes("notes.txt") && saved.includes("kept-note") && !saved.includes("./bin/tavrel\0")
        ? "" : `the file saved holds: ${saved.slice(0, 200).replace(/[^\x20-\x7e]/g, ".")}`;
});
await check("Hand in: at the prompt only; ./check hand-in runs in the terminal and its hand-in.txt is downloaded", async () => {
    const handedIn = () => page.evaluate(async (names) => {
        const file = self[names.lab].handIn.file;
        return file ? file.text() : "";
    }, names);
    // While a program runs, it says so and types nothing.
    await page.focus(".lab-terminal textarea");
    await page.keyboard.type("sleep 4\n");
    await pause(500);
    await page.click(".lab-handin");
    const busy = await statusOf(page);
    await prompt(page, 60000);
    if (!/^Hand in runs \.\/check hand-in at the shell's prompt/.test(busy) || (await handedIn()))
        return `while a program ran, Hand in said: ${busy}`;
    const before = (await screen(page)).length;
    await page.click(".lab-handin");
    await page.waitForFunction((names) => self[names.lab].handIn.file, { timeout: 60000, polling: 200 }, names)
        .catch(() => {});
    const text = await handedIn(), shown = (await screen(page)).slice(before), said = await statusOf(page);
    if (!/^enciphered hand-in 1$/m.test(text)) return `the download holds: ${text.slice(0, 300)}; the terminal shows: ${shown}`;
    if (!shown.includes("check hand-in") || !shown.includes("hand-in.txt")) return `the terminal shows: ${shown}`;
    return /^Your hand-in is saved as hand-in\.txt/.test(said) ? "" : `the status says: ${said}`;
});
await check("Start afresh", async () => {
    page.once("dialog", (dialog) => dialog.accept());
    await restart(() => page.click(".lab-afresh"));
    const out = await run("ls notes.txt 2>&1; history | grep -c 'hist-marker-[$]'");
    return /No such file/.test(out) && /^0$/m.test(out) ? "" : `after starting afresh: ${out}`;
});
await check("Load my work", async () => {
    const dir = fs.mkdtempSync("/tmp/lab-work.");
    fs.writeFileSync(`${dir}/loaded.txt`, "from-a-file\n");
    const tar = `${dir}/work.tar`;
    execFileSync("tar", ["-C", dir, "-cf", tar, "./loaded.txt"]);
    const input = await page.$(".lab-load input");
    page.once("dialog", (dialog) => dialog.accept()); // it replaces what the shell kept since the start afresh
    await restart(() => input.uploadFile(tar));
    fs.rmSync(dir, { recursive: true });
    const out = await run("cat loaded.txt");
    return /^from-a-file$/m.test(out) ? "" : `after loading: ${out}`;
});
// A save over kept work: asked first, and nothing lost when the answer is no.
const upload = async (file) => {
    const input = await page.$(".lab-load input");
    await input.uploadFile(file);
    await pause(1500);
    return page.evaluate(() => document.querySelector(".lab-status").textContent);
};
await check("Load my work over kept work asks first; no keeps the kept work", async () => {
    const dir = fs.mkdtempSync("/tmp/lab-work.");
    fs.writeFileSync(`${dir}/other.txt`, "other\n");
    execFileSync("tar", ["-C", dir, "-cf", `${dir}/other.tar`, "./other.txt"]);
    let asked = "";
    page.once("dialog", (dialog) => { asked = dialog.message(); dialog.dismiss(); });
    const said = await upload(`${dir}/other.tar`);
    fs.rmSync(dir, { recursive: true });
    const out = await run("cat loaded.txt; ls other.txt 2>&1");
    if (!/^Load my work from other\.tar \(saved .*\)\? .*take the place of the work kept in this browser/.test(asked))
        return `asked: ${asked || "nothing"}`;
    if (!said.includes("Nothing was loaded from other.tar")) return `the page says: ${said}`;
    return /^from-a-file$/m.test(out) && /No such file/.test(out) ? "" : `after saying no: ${out}`;
});
await check("a cut save, a zip and a hostile gzip'd one: refused, or what leaves the home named; the kept work stays", async () => {
    const dir = fs.mkdtempSync("/tmp/lab-work.");
    fs.writeFileSync(`${dir}/big.bin`, Buffer.alloc(30000, 7));
    execFileSync("tar", ["-C", dir, "-cf", `${dir}/whole.tar`, "./big.bin"]);
    fs.writeFileSync(`${dir}/lab-work.tar`, fs.readFileSync(`${dir}/whole.tar`).subarray(0, 5000));
    execFileSync("python3", ["-m", "zipfile", "-c", `${dir}/work.zip`, `${dir}/big.bin`]);
    let asked = false;
    const ask = (dialog) => { asked = true; dialog.dismiss(); };
    page.on("dialog", ask);
    const said = await upload(`${dir}/lab-work.tar`);
    const zipSaid = await upload(`${dir}/work.zip`);
    page.off("dialog", ask);
    const stayed = await run("cat loaded.txt");
    // ../ (a pax header's path too) and a link out: taken, those left out
    // and named
    fs.writeFileSync(`${dir}/mine.txt`, "mine\n");
    fs.symlinkSync("/etc/passwd", `${dir}/to-passwd`);
    execFileSync("tar", ["--format=pax", "-C", dir, "-cf", `${dir}/hostile.tar`, "./mine.txt", "./to-passwd"]);
    execFileSync("tar", ["--format=pax", "-C", dir, "-rf", `${dir}/hostile.tar`, "-P", "--transform=s|^|../|", "mine.txt"]);
    execFileSync("tar", ["--format=pax", "-C", dir, "-rf", `${dir}/hostile.tar`, "--pax-option=path:=../escaped.txt", "./mine.txt"]);
    execFileSync("gzip", [`${dir}/hostile.tar`]);
    page.once("dialog", (dialog) => dialog.accept());
    await restart(() => page.$(".lab-load input").then((input) => input.uploadFile(`${dir}/hostile.tar.gz`)));
    fs.rmSync(dir, { recursive: true });
    const note = await page.evaluate(() => document.querySelector(".lab-status").textContent);
    // the lab just started, warming up: until the command's own end
    let out = "";
    for (let i = 0; i < 20 && !/^hostile-done$/m.test(out); i++)
        out += await run(i ? "" : "cat mine.txt; ls to-passwd loaded.txt 2>&1; echo hostile-done");
    if (asked) return "a cut save was asked about, not refused";
    if (!said.includes("lab-work.tar is cut short") || !said.includes("Nothing was loaded")) return `for a cut save the page says: ${said}`;
    if (!zipSaid.includes('work.zip is a zip archive, not a tar archive: the lab loads a .tar, as "Save my work" makes it, or a .tar.gz. Nothing was loaded'))
        return `for a zip the page says: ${zipSaid}`;
    if (!/^from-a-file$/m.test(stayed)) return `after a cut save: ${stayed}`;
    if (!note.includes("Your work was loaded from hostile.tar.gz. Left out: ./to-passwd (a link out of the home folder); " +
                       "../mine.txt (a name that leads out of the home folder); ../escaped.txt (a name that leads out of the home folder)."))
        return `for a hostile save the page says: ${note}`;
    return /^mine$/m.test(out) && /'to-passwd': No such file/.test(out) ? "" : `after the hostile save: ${out}`;
});
await check("a home near its room: said at the keeping; its save loads back; the home holds no more than a load takes", async () => {
    // 43 MB, of the 46 MB or so that the home has room for; a load takes 47
    // (contract.json's save_room).
    await run("head -c 43000000 /dev/zero >fill.bin");
    if (!(await keptAs(page, "fill.bin"))) return "fill.bin was never kept";
    await pause(500);
    const said = await statusOf(page);
    const free = Number(((await run("df -B1 --output=avail ~ | tail -1")).match(/^\d+$/m) || [])[0]);
    const files = await page.evaluate((names) => self[names.lab].storage.list.reduce((n, m) => n + (m.bytes?.length || 0), 0), names);
    await page.click(".lab-save");
    await pause(300);
    const saved = await page.evaluate((names) => new Promise((resolve) => {
        const reader = new FileReader();
        reader.onload = () => resolve(reader.result.replace(/^[^,]*,/, ""));
        reader.readAsDataURL(self[names.lab].saved);
    }), names);
    const dir = fs.mkdtempSync("/tmp/lab-work.");
    fs.writeFileSync(`${dir}/lab-work.tar`, Buffer.from(saved, "base64"));
    page.once("dialog", (dialog) => dialog.accept());
    await restart(() => page.$(".lab-load input").then((input) => input.uploadFile(`${dir}/lab-work.tar`)));
    fs.rmSync(dir, { recursive: true });
    const loaded = await statusOf(page);
    const out = await run("stat -c %s fill.bin; rm fill.bin");
    await pause(1500);
    if (!/Your files take 43\.\d MB, near the home folder's room \(df -h ~ says what is left\)\.$/.test(said))
        return `near the room the page says: ${said}`;
    if (!(free > 0) || files + free > contract.save_room) return `the home holds ${files} bytes of files and has ${free} bytes free: more than a load takes`;
    if (!loaded.includes("Your work was loaded from lab-work.tar")) return `loading the save, the page says: ${loaded}`;
    return /^43000000$/m.test(out) ? "" : `after loading the save: ${out}`;
});
await check("a browser that keeps nothing: said so, Save my work saves, Load my work lasts the session", async () => {
    // A context of its own: its storage and its lab apart from the first tab's.
    const context = await browser.createBrowserContext();
    const other = await context.newPage();
    await other.evaluateOnNewDocument(() => { Object.defineProperty(window, "indexedDB", { get: () => undefined }); });
    await other.goto(url + (url.includes("?") ? "&" : "?") + "lab=state");
    await started(other);
    const said = await other.evaluate(() => document.querySelector(".lab-status").textContent);
    if (!said.includes("This browser keeps nothing for this page")) return `the page says: ${said}`;
    await other.focus(".lab-terminal textarea");
    await other.keyboard.type("echo unkept-note >unkept.txt\n");
    await pause(1500);
    await other.click(".lab-save");
    await pause(300);
    const saved = await savedFile(other);
    // Load my work there: the loaded work is the tab's for its session,
    // a reload after the load included.
    const dir = fs.mkdtempSync("/tmp/lab-work.");
    fs.writeFileSync(`${dir}/loaded.txt`, "from-a-file\n");
    execFileSync("tar", ["-C", dir, "-cf", `${dir}/work.tar`, "./loaded.txt"]);
    const input = await other.$(".lab-load input");
    other.once("dialog", (dialog) => dialog.accept()); // it replaces the work the tab holds
    await Promise.all([other.waitForNavigation(), input.uploadFile(`${dir}/work.tar`)]);
    fs.rmSync(dir, { recursive: true });
    await started(other);
    await Promise.all([other.waitForNavigation(), other.reload()]);
    await started(other);
    const loaded = await run("cat loaded.txt", other);
    await other.close();
    await context.close();
    if (!saved.includes("unkept.txt")) return "Save my work saved nothing";
    return /^from-a-file$/m.test(loaded) ? "" : `Load my work, then a reload: ${loaded}`;
});
await check("what the browser promises to keep, said as it is known: a window that may be private, one that asks, a granted one; a keeping the browser refuses, said once, and the next kept", async () => {
    const unsaid = "Your files and shell history are kept in this browser, but a private window forgets them when it closes";
    const asked = "Your files and shell history are kept in this browser (if it asks to store data here, allow it";
    // NAME, THE BROWSER'S ANSWER MADE AS NAMED (none: its own), WHAT THE
    // PAGE SAYS AT THE START. Each a context of its own: Chromium's is as
    // its private window, which answers as a normal one does (refused, in
    // the same quota); Firefox's is a normal window's, where it asks.
    const kinds = [
        ["its own window", () => {}, firefox ? asked : unsaid],
        ["refused", () => { navigator.storage.persist = async () => false; }, unsaid],
        ["no storage manager (WebKit's)", () => { Object.defineProperty(Navigator.prototype, "storage", { get: () => undefined }); }, unsaid],
        ["asking its user", () => { navigator.storage.persist = () => new Promise(() => {}); }, asked],
        ["granted", () => { navigator.storage.persisted = async () => true; }, "Your files and shell history are kept in this browser."],
        ["full", () => {
            navigator.storage.persisted = async () => true;
            const put = IDBObjectStore.prototype.put;
            self.roomy = () => { IDBObjectStore.prototype.put = put; };
            IDBObjectStore.prototype.put = function (...args) {
                const request = put.apply(this, args);
                this.transaction.abort(); // as a browser out of room aborts it
                return request;
            };
        }, "Your files and shell history are kept in this browser."]];
    const said = {};
    for (const [kind, setup, says] of kinds) {
        const context = await browser.createBrowserContext();
        const tab = await context.newPage();
        await tab.evaluateOnNewDocument(setup);
        await tab.goto(url + (url.includes("?") ? "&" : "?") + "lab=state");
        await started(tab);
        said[kind] = await statusOf(tab);
        if (!said[kind].includes(says)) {
            await context.close();
            return `${kind}: the page says: ${said[kind]}`;
        }
        if (kind === "full") {
            await run("echo unkept >unkept.txt", tab);
            await pause(1500);
            said.full = await statusOf(tab);
            // refused again: not said again; kept at last: said
            await run("echo unkept >>unkept.txt", tab);
            await pause(1500);
            said.again = await statusOf(tab);
            await tab.evaluate(() => self.roomy());
            await run("echo kept >>unkept.txt", tab);
            await pause(1500);
            said.roomy = await statusOf(tab);
        }
        await tab.close();
        await context.close();
    }
    // Firefox's private window, a browser of its own: refused at once.
    if (firefox) {
        const privately = await launch({ firefox, privately: true });
        const tab = await privately.newPage();
        await tab.goto(url + (url.includes("?") ? "&" : "?") + "lab=state");
        await started(tab);
        said.private = await statusOf(tab);
        await privately.close();
        if (!said.private.includes(unsaid)) return `Firefox's private window: the page says: ${said.private}`;
    }
    if (!/^Your work could not be kept in this browser at .* \(it may be out of room\): use "Save my work" now/.test(said.full))
        return `where the browser refuses to keep it the page says: ${said.full}`;
    if (said.again !== said.full) return `refused again, the page says: ${said.again}`;
    return /^Your work was kept in this browser again at .+\.$/.test(said.roomy) ? "" : `kept after that, the page says: ${said.roomy}`;
});
await check("a lab at rest stays at rest when its tab is hidden and shown again", async () => {
    await run("true");
    const rested = await page.waitForFunction((names) => self[names.lab].asleep(), { timeout: 20000, polling: 200 }, names)
        .then(() => true, () => false);
    if (!rested) return "the machine never rested";
    const counter = () => page.evaluate((names) => self[names.lab].emulator.get_instruction_counter(), names);
    // The page as a hidden tab, then as a seen one again.
    const visibility = (state) => page.evaluate((state) => {
        Object.defineProperty(document, "hidden", { configurable: true, get: () => state === "hidden" });
        Object.defineProperty(document, "visibilityState", { configurable: true, get: () => state });
        document.dispatchEvent(new Event("visibilitychange"));
    }, state);
    await visibility("hidden");
    await pause(500);
    await visibility("visible");
    const before = await counter();
    await pause(2000);
    const ran = ((await counter()) - before + 2 ** 32) % 2 ** 32;
    const asleep = await page.evaluate((names) => self[names.lab].asleep(), names);
    return asleep && ran === 0 ? "" : `after the tab was shown again: ${asleep ? "at rest" : "awake"}, ${ran} instructions in 2 s`;
});
const labUrl = url + (url.includes("?") ? "&" : "?") + "lab=state";
// Whatever a tab asks on its way out, accepted: these checks close tabs.
const leave = async (tab, away) => {
    const accept = (dialog) => dialog.accept();
    tab.on("dialog", accept);
    await away();
    tab.off("dialog", accept);
};
await check("a tab opened before the work was kept starts with it, and its keeping keeps it", async () => {
    // The guide open, the lab not started, while the first tab's lab runs
    // and keeps a file; then that tab closes, and this one starts the lab.
    const early = await browser.newPage();
    await early.goto(url);
    await pause(1000);
    await page.bringToFront();
    await run("echo early-tab >work.txt");
    if (!(await keptAs(page, "work.txt"))) return `work.txt was never kept: ${await keptNames(page)}`;
    await leave(page, () => page.goto("about:blank"));
    await early.bringToFront();
    // Once the browser has let the lab's tab go.
    await early.waitForFunction(async () => !(await navigator.locks.query()).held.length, { timeout: 30000, polling: 200 });
    await early.click(".lab-start");
    const why = await started(early).then(() => "", async (error) => `${error.message}: ${await statusOf(early)}`);
    if (why) {
        await leave(early, () => early.close());
        await restart(() => page.goto(labUrl));
        return `the early tab's lab did not start: ${why}`;
    }
    const out = await run("cat work.txt; echo later >later.txt", early);
    const later = await keptAs(early, "later.txt");
    const held = await keptNames(early);
    await leave(early, () => early.close());
    await page.bringToFront();
    await restart(() => page.goto(labUrl));
    if (!/^early-tab$/m.test(out)) return `the early tab's lab started without work.txt: ${out}`;
    if (!later) return `the early tab's keeping was never kept: ${held}`;
    return held.includes("./work.txt") ? "" : `after the early tab's keeping the browser keeps: ${held}`;
});
await check("a take-over starts with the work kept after its tab opened, and its keeping keeps it", async () => {
    const second = await browser.newPage();
    await second.goto(labUrl);
    const offered = await second.waitForFunction(() => !document.querySelector(".lab-take").hidden, { timeout: 30000, polling: 200 })
        .then(() => true, () => false);
    if (!offered) {
        const said = await statusOf(second);
        await second.close();
        return `the second tab offers no take-over: ${said}`;
    }
    await page.bringToFront();
    await run("echo after-open >taken.txt");
    const kept = await keptAs(page, "taken.txt");
    await second.bringToFront();
    await second.click(".lab-take");
    await started(second);
    const out = await run("cat taken.txt; echo then >then.txt", second);
    const then = await keptAs(second, "then.txt");
    const held = await keptNames(second);
    await leave(second, () => second.close());
    await page.bringToFront();
    // Once the browser has let the closed tab's lab go: a reload before
    // then finds the lab still held, and offers a take-over.
    await page.waitForFunction(async () => !(await navigator.locks.query()).held.length, { timeout: 30000, polling: 200 })
        .catch(() => {});
    await leave(page, () => restart(() => page.reload()));
    if (!kept) return "taken.txt was never kept";
    if (!/^after-open$/m.test(out)) return `the lab taken over started without taken.txt: ${out}`;
    if (!then) return `the keeping after the take-over was never kept: ${held}`;
    return held.includes("./taken.txt") ? "" : `after the keeping in the tab that took over the browser keeps: ${held}`;
});
await check("two tabs: the second says so and takes the lab over; the first stops and keeps nothing more", async () => {
    const second = await browser.newPage();
    await second.goto(url + (url.includes("?") ? "&" : "?") + "lab=state");
    await pause(2000);
    const said = await second.evaluate(() => document.querySelector(".lab-status").textContent);
    const offered = await second.evaluate(() => !document.querySelector(".lab-take").hidden);
    if (!said.includes("The lab is open in another tab of this browser") || !offered)
        return `the second tab says: ${said}${offered ? "" : " (and offers no take-over)"}`;
    await second.click(".lab-take");
    await started(second);
    await pause(500);
    const first = await page.evaluate(() => document.querySelector(".lab-status").textContent);
    const halted = await page.evaluate((names) => self[names.lab].rest.halted, names);
    const out = await run("echo second-tab", second);
    await second.close();
    if (!first.includes("Another tab of this browser took the lab over") || !halted) return `the first tab says: ${first}`;
    return /^second-tab$/m.test(out) ? "" : `the second tab's lab: ${out}`;
});
await browser.close();
process.exit(check.failed ? 1 : 0);
