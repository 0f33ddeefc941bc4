// The names that the lab's sides share (contract.json), for the Node scripts.
import fs from "node:fs";
import { fileURLToPath } from "node:url";

export const contractPath = fileURLToPath(new URL("../contract.json", import.meta.url));
export const contract = JSON.parse(fs.readFileSync(contractPath, "utf8"));
// The shell's prompt in root's home, as bash draws the contract's PS1.
export const promptText = contract.prompt.replace(/\\u/g, "root").replace(/\\h/g, contract.hostname)
    .replace(/\\w/g, "~").replace(/\\\$/g, "#");
