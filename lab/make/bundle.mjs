// bundle: the page's modules as one classic script (a page opened from the
// disk runs no module script), by esbuild: each module once, after those it
// imports, in one function's scope, its names renamed where two modules
// share one. HEAD comes first, outside that function, in the script's own
// scope (the contract, which the page's code names as a global).
import path from "node:path";
import { require } from "./npm.mjs";

// MAIN's bundle, a string; it throws where esbuild refused a module or
// warned of one (an import.meta, which a classic script has not), or where
// the bundle takes in a file from outside MAIN's folder (the page takes
// its packages as scripts of their own, and fetches nothing).
export function bundle(main, head = "") {
    const esbuild = require("esbuild");
    const folder = path.dirname(path.resolve(main));
    const result = esbuild.buildSync({
        entryPoints: [main], bundle: true, format: "iife", platform: "browser", write: false, metafile: true,
        charset: "utf8", legalComments: "none", logLevel: "silent",
        banner: { js: `"use strict";\n${head}` },
    });
    const said = result.warnings.map((warning) => esbuild.formatMessagesSync([warning], { kind: "warning" }).join(""));
    if (said.length) throw new Error(`the page's bundle: ${said.join("\n")}`);
    for (const input of Object.keys(result.metafile.inputs)) {
        const file = path.resolve(input);
        if (path.dirname(file) !== folder) throw new Error(`the page's bundle takes ${input}, from outside ${folder}`);
    }
    return result.outputFiles[0].text;
}
