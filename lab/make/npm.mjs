// The lab's npm packages, where make-lab installs them: in the build's own
// folder (LAB_NPM), from package.json and its lock file, never in the
// source tree.
import path from "node:path";
import { createRequire } from "node:module";
import { pathToFileURL } from "node:url";

if (!process.env.LAB_NPM) {
    console.error("LAB_NPM names no folder of the lab's npm packages (make-lab installs them in BUILD_DIR/npm)");
    process.exit(2);
}
export const require = createRequire(path.join(path.resolve(process.env.LAB_NPM), "package.json"));
// A package that is an ECMAScript module only: imported, never required
// (Node 18, Debian 12's, cannot).
export const importModule = (name) => import(pathToFileURL(require.resolve(name)).href);
