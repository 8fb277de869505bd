// A client that floods `tavik --acp` with requests and never reads a byte of the answers: the
// server reads only a little ahead of what it has answered, so its memory stays put, and once it
// has waited the write-stall limit for the client it drops the connection, saying why in the log
// (never on standard output).
//
// Case: "nonreading". Exits 77 (skipped) when Node.js or the SDK is missing.

import { spawn } from "node:child_process";
import { once } from "node:events";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import assert from "node:assert/strict";
import { runCases, setup, withTimeout } from "./harness.mjs";

// Registered without a model server: the arguments are the binary, the peers folder and the case.
const [binaryArg, peersArg, whichArg] = process.argv.slice(2);
const { which, binary } = await setup({ argv: [binaryArg, "", peersArg, whichArg], needGit: false });

const rssKiB = (pid) => {
  const status = fs.readFileSync(`/proc/${pid}/status`, "utf8");
  return Number(/VmRSS:\s+(\d+)/.exec(status)[1]);
};
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

async function caseNonReading() {
  const root = fs.mkdtempSync(path.join(os.tmpdir(), "tavik-acp-flood-"));
  try {
    const work = path.join(root, "work");
    fs.mkdirSync(work);
    const env = { ...process.env, HOME: path.join(root, "home"), TAVIK_CONFIG_DIR: path.join(root, "config"), TAVIK_LOG_DIR: root };
    env.TAVIK_ACP_WRITE_STALL_MS = "4000";
    // Under the address sanitizer freed memory is held back for a while; keep that small so the
    // figure shows what the server keeps, not what it recently let go.
    env.ASAN_OPTIONS = [process.env.ASAN_OPTIONS, "quarantine_size_mb=4"].filter(Boolean).join(":");
    fs.mkdirSync(env.TAVIK_CONFIG_DIR, { recursive: true });
    fs.writeFileSync(
      path.join(env.TAVIK_CONFIG_DIR, "config.json"),
      // A provider the host needs to start; no request here reaches it.
      JSON.stringify({
        projects: { [work]: { hasTrustDialogAccepted: true } },
        activeCustomProvider: "unreached",
        customProviders: [
          { name: "unreached", format: "riradidud", baseUrl: "http://127.0.0.1:9", apiKey: "sk-unreached", model: "verado-test" },
        ],
      }),
    );
    const child = spawn(binary, ["--acp"], { cwd: work, env, stdio: ["pipe", "pipe", "pipe"] });
    let stderr = "";
    child.stderr.on("data", (d) => (stderr += d));
    child.stdout.pause();  // never read: the pipe fills and the server's writes stall
    child.stdin.on("error", () => {});  // the server goes away with our writes pending

    await sleep(500);
    // About 28 MB of requests, each answered with an error the client never reads. A load run sets
    // TAVIK_E2E_FLOOD_REQUESTS to send more.
    const count = Number(process.env.TAVIK_E2E_FLOOD_REQUESTS ?? 600000);
    const batch = [];
    for (let i = 1; i <= count; ++i) batch.push(`{"jsonrpc":"2.0","id":${i},"method":"no/such/method"}\n`);
    child.stdin.write(batch.join(""));
    // The server has answered what fits into the pipe and stalled on the rest by now.
    await sleep(1000);
    const before = rssKiB(child.pid);
    let peak = before;
    const exited = once(child, "exit");
    for (let t = 0; t < 25 && child.exitCode === null && child.signalCode === null; ++t) {
      try {
        peak = Math.max(peak, rssKiB(child.pid));
      } catch {
        break;  // gone
      }
      await sleep(100);
    }
    const [code, signal] = await withTimeout(exited, 30000, "the server dropping the client that never reads");
    assert.equal(signal, null, `killed by ${signal}; stderr:\n${stderr}`);
    assert.notEqual(code, 0, "a dropped connection is a failure");
    const grown = (peak - before) / 1024;
    console.log(`rss before ${before} KiB, peak ${peak} KiB, grown ${grown.toFixed(1)} MiB`);
    assert.ok(grown < 24, `memory grew by ${grown.toFixed(1)} MiB while the client did not read`);

    // The log goes to the log file, or to standard error when the file cannot be used.
    const logPath = path.join(root, "tavik.log");
    const log = (fs.existsSync(logPath) ? fs.readFileSync(logPath, "utf8") : "") + stderr;
    assert.match(log, /client stopped reading; closing the connection/, log);
    // What did reach standard output is protocol only.
    child.stdout.resume();
    let out = "";
    child.stdout.setEncoding("utf8");
    child.stdout.on("data", (d) => (out += d));
    await sleep(200);
    for (const line of out.split("\n").slice(0, -1)) assert.equal(JSON.parse(line).jsonrpc, "2.0", line);
  } finally {
    fs.rmSync(root, { recursive: true, force: true });
  }
}

await runCases({ nonreading: caseNonReading }, which);
