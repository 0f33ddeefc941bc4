// webkit: the lab in WebKit, Safari's engine, as Debian has it (WebKitGTK's
// MiniBrowser, driven by WebKitWebDriver's classic WebDriver over HTTP):
// the page from the disk starts the lab, and tavrel's line comes out of
// gdb typed into the page's terminal.
//
//   node webkit.mjs DRIVER_URL PAGE_URL LINE
//
// DRIVER_URL is WebKitWebDriver's (http://127.0.0.1:PORT); MINIBROWSER
// names the browser (default: Debian's, under /usr/lib/*/webkit2gtk-4.1/).
import fs from "node:fs";
import path from "node:path";
import { contract, promptText } from "../make/contract.mjs";

const [driver, url, line] = process.argv.slice(2);
if (!line) {
    console.error("usage: node webkit.mjs DRIVER_URL PAGE_URL LINE");
    process.exit(2);
}
const binary = process.env.MINIBROWSER || fs.readdirSync("/usr/lib").map((d) => path.join("/usr/lib", d, "webkit2gtk-4.1", "MiniBrowser"))
    .find((file) => fs.existsSync(file));
if (!binary) {
    console.error("webkit: no MiniBrowser (apt-get install webkit2gtk-driver); MINIBROWSER names one");
    process.exit(2);
}
const call = async (method, where, body) => {
    const response = await fetch(`${driver}${where}`, { method, headers: { "content-type": "application/json" },
                                                        body: body && JSON.stringify(body) });
    const answer = await response.json();
    if (!response.ok) throw new Error(`${method} ${where}: ${JSON.stringify(answer.value).slice(0, 500)}`);
    return answer.value;
};
const pause = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const { sessionId } = await call("POST", "/session", { capabilities: { alwaysMatch: {
    "webkitgtk:browserOptions": { binary, args: ["--automation"] } } } });
const session = `/session/${sessionId}`;
const script = (source, ...args) => call("POST", `${session}/execute/sync`, { script: source, args });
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
let status = 0;
try {
    const opened = Date.now();
    await call("POST", `${session}/url`, { url: url + (url.includes("?") ? "&" : "?") + "lab=state" });
    await until("prompt", async () => (await screen()).endsWith(promptText.trimEnd()) || (await screen()).endsWith(promptText), 300);
    console.log(`prompt ${((Date.now() - opened) / 1000).toFixed(2)}`);
    // a reference to the element, under WebDriver's key for one
    const input = Object.values(await call("POST", `${session}/element`,
                                           { using: "css selector", value: ".lab-terminal textarea" }))[0];
    await call("POST", `${session}/element/${input}/value`,
               { text: "gdb -q -batch -ex 'break voice' -ex run -ex 'call (void)secret()' bin/tavrel\uE007" });
    await until("line from tavrel's secret", async () => (await screen()).includes(line), 300);
    console.log("revealed");
} catch (error) {
    console.error(`webkit: ${error.message}`);
    status = 1;
}
await call("DELETE", session).catch(() => {});
process.exit(status);
