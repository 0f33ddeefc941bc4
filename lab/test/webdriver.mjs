// webdriver: a session of WebKit's MiniBrowser (Debian's, or MINIBROWSER)
// through WebKitWebDriver's classic WebDriver at DRIVER (its URL): call
// (METHOD, PATH, BODY) for the driver, session (the session's own path)
// and script (SOURCE, ...ARGS), run in the page. NAME says who failed.
import fs from "node:fs";
import path from "node:path";

export async function webkitSession(driver, name) {
    const binary = process.env.MINIBROWSER || fs.readdirSync("/usr/lib")
        .map((d) => path.join("/usr/lib", d, "webkit2gtk-4.1", "MiniBrowser")).find((file) => fs.existsSync(file));
    if (!binary) {
        console.error(`${name}: no MiniBrowser (apt-get install webkit2gtk-driver); MINIBROWSER names one`);
        process.exit(2);
    }
    const call = async (method, where, body) => {
        const response = await fetch(`${driver}${where}`, { method, headers: { "content-type": "application/json" },
                                                            body: body && JSON.stringify(body) });
        const answer = await response.json();
        if (!response.ok) throw new Error(`${method} ${where}: ${JSON.stringify(answer.value).slice(0, 500)}`);
        return answer.value;
    };
    const { sessionId } = await call("POST", "/session", { capabilities: { alwaysMatch: {
        "webkitgtk:browserOptions": { binary, args: ["--automation"] } } } });
    const session = `/session/${sessionId}`;
    const script = (source, ...args) => call("POST", `${session}/execute/sync`, { script: source, args });
    return { call, session, script };
}
