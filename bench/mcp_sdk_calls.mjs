// The reference MCP client: N echo calls against the reference server over stdio, printing the
// mean microseconds per call (the benchmark of our own client reads it).
import path from "node:path";
import { pathToFileURL } from "node:url";

const [peers, count = "1000"] = process.argv.slice(2);
const sdk = (p) => pathToFileURL(path.join(peers, "node_modules", "@modelcontextprotocol", "sdk", "dist", "esm", p)).href;
const { Client } = await import(sdk("client/index.js"));
const { StdioClientTransport } = await import(sdk("client/stdio.js"));
const server = path.join(peers, "node_modules", "@modelcontextprotocol", "server-everything", "dist", "index.js");

const client = new Client({ name: "bench", version: "1" });
await client.connect(new StdioClientTransport({ command: "node", args: [server, "stdio"], stderr: "ignore" }));
for (let i = 0; i < 50; i++) await client.callTool({ name: "echo", arguments: { message: "ping" } });
const n = Number(count);
const start = process.hrtime.bigint();
for (let i = 0; i < n; i++) await client.callTool({ name: "echo", arguments: { message: "ping" } });
const micros = Number(process.hrtime.bigint() - start) / 1000 / n;
console.log(micros.toFixed(2));
await client.close();
