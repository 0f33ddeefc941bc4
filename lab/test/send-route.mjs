// send-route: one route's block, from standard input, to the lab that
// drive.mjs holds open on SOCKET; prints what the block printed there and
// ends with the block's status. With LAB_ROUTE_TIMES set, adds the block's
// own seconds in the guest to that file, one line each, and its guest
// instructions (typing to the prompt after it) beside them.
//
//   node send-route.mjs SOCKET <BLOCK
import fs from "node:fs";
import net from "node:net";

const socketPath = process.argv[2];
if (!socketPath || process.argv.length !== 3) {
    console.error("usage: node send-route.mjs SOCKET <BLOCK");
    process.exit(2);
}
let block = "";
process.stdin.on("data", (data) => { block += data; });
process.stdin.on("end", () => {
    const connection = net.createConnection(socketPath, () => connection.end(block));
    let answer = "";
    connection.on("data", (data) => { answer += data; });
    connection.on("error", (error) => { console.error(`send-route: ${error.message}`); process.exit(125); });
    connection.on("end", () => {
        const result = JSON.parse(answer);
        process.stdout.write(result.output);
        if (process.env.LAB_ROUTE_TIMES)
            fs.appendFileSync(process.env.LAB_ROUTE_TIMES, `${result.inside} ${result.instructions ?? 0}\n`);
        process.exitCode = result.status;
    });
});
