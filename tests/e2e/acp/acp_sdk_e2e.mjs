// End-to-end tests of `tavik --acp` driven by the real Agent Client Protocol client SDK.
//
//   node acp_sdk_e2e.mjs <tavik binary> <npm peers dir> <case>
//
// Cases: "stdio" (the SDK over the child's standard input and output), "tcp" (the SDK over
// --acp-port 0, the port read from the child's standard error), "raw" (malformed and oversize
// frames written by hand, header framing, the refusals at start: no provider, an untrusted
// folder), "strangers" (a client of another user on the TCP port is cut off unread while the
// owner's is served; hosts that would expose the port are refused), "flood" (another user's 200
// re-opening connections never keep the owner's client out).
// Exits 77 (skipped) when the SDK is not installed.

import { spawn } from "node:child_process";
import { once } from "node:events";
import fs from "node:fs";
import net from "node:net";
import os from "node:os";
import path from "node:path";
import { Readable, Writable } from "node:stream";
import { pathToFileURL } from "node:url";
import assert from "node:assert/strict";
import { runCases, withTimeout } from "./harness.mjs";

const [binaryArg, peers, which] = process.argv.slice(2);
const binary = path.resolve(binaryArg ?? "");
const sdkDir = path.join(peers ?? "", "node_modules", "@agentclientprotocol", "sdk");
if (!peers || !fs.existsSync(path.join(sdkDir, "package.json"))) {
  console.log(`SKIP: @agentclientprotocol/sdk is not installed in ${sdkDir}; run scripts/install-test-peers.sh`);
  process.exit(77);
}
const acp = await import(pathToFileURL(path.join(sdkDir, "dist/v1/stable/acp.js")).href);
const schema = await import(pathToFileURL(path.join(sdkDir, "dist/v1/schema/zod.gen.js")).href);

const NO_PROVIDER =
  "no model credentials found \u2014 set RIRADIDUD_API_KEY, " +
  "DEEPSEEK_API_KEY, or OPENAI_API_KEY (with optional DEEPSEEK_BASE_URL / OPENAI_BASE_URL)";

// A trusted working directory and a configuration directory whose provider is never reached (no
// prompt of these cases gets as far as the model); `withProvider` false leaves it out.
function makeWorld({ withProvider = true } = {}) {
  const root = fs.mkdtempSync(path.join(os.tmpdir(), "tavik-acp-e2e-"));
  const home = path.join(root, "home");
  const config = path.join(root, "config");
  const work = path.join(root, "work");
  for (const d of [home, config, work]) fs.mkdirSync(d, { recursive: true });
  fs.writeFileSync(
    path.join(config, "config.json"),
    JSON.stringify(
      {
        projects: { [work]: { hasTrustDialogAccepted: true } },
        ...(withProvider && {
          activeCustomProvider: "unreached",
          customProviders: [
            { name: "unreached", format: "riradidud", baseUrl: "http://127.0.0.1:9", apiKey: "sk-unreached", model: "verado-test" },
          ],
        }),
      },
      null,
      2,
    ),
  );
  const env = { ...process.env, HOME: home, TAVIK_CONFIG_DIR: config, TAVIK_LOG_DIR: root, NO_COLOR: "1" };
  for (const key of ["RIRADIDUD_API_KEY", "DEEPSEEK_API_KEY", "OPENAI_API_KEY", "TAVIK_LOG"]) delete env[key];
  return { root, work, env, cleanup: () => fs.rmSync(root, { recursive: true, force: true }) };
}

function startTavik(world, args) {
  const child = spawn(binary, ["--acp", ...args], { cwd: world.work, env: world.env, stdio: ["pipe", "pipe", "pipe"] });
  child.stderrText = "";
  child.stderr.setEncoding("utf8");
  child.stderr.on("data", (chunk) => (child.stderrText += chunk));
  return child;
}

// A loaded two-core machine can take many seconds to end a sanitizer build.
async function waitExit(child, ms = 60000) {
  if (child.exitCode !== null || child.signalCode !== null) return child.exitCode;
  const timer = setTimeout(() => child.kill("SIGKILL"), ms);
  const [code, signal] = await once(child, "exit");
  clearTimeout(timer);
  assert.equal(signal, null, `tavik died of ${signal}; stderr:\n${child.stderrText}`);
  return code;
}

// Drives one connection with the SDK: handshake, session, config change, a prompt to no session.
async function exerciseWithSdk(stream, world) {
  const updates = [];
  const app = acp.client().onNotification("session/update", (ctx) => {
    updates.push(ctx.params);
  });
  const connection = app.connect(stream);
  const agent = connection.agent;

  const init = await withTimeout(
    agent.request("initialize", {
      protocolVersion: acp.PROTOCOL_VERSION,
      clientCapabilities: { fs: { readTextFile: false, writeTextFile: false }, terminal: false },
      clientInfo: { name: "tavik-e2e", version: "1" },
    }),
    60000,
    "initialize",
  );
  schema.zInitializeResponse.parse(init);
  assert.equal(init.protocolVersion, 1);
  assert.deepEqual(init.agentInfo, { name: "tavik", title: "Tavik", version: "0.1.2" });
  assert.equal(init.agentCapabilities.loadSession, true);
  assert.deepEqual(init.authMethods, []);

  const created = await withTimeout(agent.request("session/new", { cwd: world.work, mcpServers: [] }), 60000, "session/new");
  const parsed = schema.zNewSessionResponse.parse(created);
  assert.match(parsed.sessionId, /^sess-[0-9a-f]+-[0-9a-f]+$/);
  // The schema reader skips options it cannot read: every one of ours must survive it. The
  // scripted provider's endpoint takes no priority tier, so fast_mode is not among them.
  assert.deepEqual(
    parsed.configOptions.map((o) => o.id),
    ["permissions", "model", "context_prune", "auto_compact", "update_auto_install", "sub_agents"],
  );
  assert.equal(parsed.configOptions.length, created.configOptions.length);
  // Only the commands a protocol session answers itself are offered; the interface's own would
  // reach the model as plain prompts.
  assert.deepEqual(created.slashCommands.map((c) => c.name), ["compact", "prune", "ultrawork", "ceo"]);

  const changed = await agent.request("session/set_config_option", {
    sessionId: parsed.sessionId,
    configId: "context_prune",
    value: "aggressive",
  });
  const changedParsed = schema.zSetSessionConfigOptionResponse.parse(changed);
  assert.equal(changedParsed.configOptions.find((o) => o.id === "context_prune").currentValue, "aggressive");

  // An unknown session is named.
  await assert.rejects(agent.request("session/prompt", { sessionId: "sess-none", prompt: [] }), (error) => {
    assert.equal(error.code, -32602);
    assert.equal(error.message, "Session not found: sess-none");
    return true;
  });
  await agent.notify("session/cancel", { sessionId: parsed.sessionId });
  for (const update of updates) schema.zSessionNotification.parse(update);
  connection.close();
}

async function caseStdio() {
  const world = makeWorld();
  try {
    const child = startTavik(world, []);
    const stream = acp.ndJsonStream(Writable.toWeb(child.stdin), Readable.toWeb(child.stdout));
    await exerciseWithSdk(stream, world);
    child.stdin.end();
    assert.equal(await waitExit(child), 0, child.stderrText);
  } finally {
    world.cleanup();
  }
}

async function caseTcp() {
  const world = makeWorld();
  try {
    const child = startTavik(world, ["--acp-port", "0"]);
    let stdout = "";
    child.stdout.setEncoding("utf8");
    child.stdout.on("data", (chunk) => (stdout += chunk));
    const address = await listeningAddress(child);
    assert.notEqual(address.port, 0);
    const socket = net.connect(address.port, address.host);
    await once(socket, "connect");
    const stream = acp.ndJsonStream(Writable.toWeb(socket), Readable.toWeb(socket));
    await exerciseWithSdk(stream, world);
    socket.end();
    assert.equal(await waitExit(child), 0, child.stderrText);
    assert.equal(stdout, "", "standard output stays empty with --acp-port");
    // One client only: the listener is gone.
    const second = net.connect(address.port, address.host);
    const [outcome] = await Promise.race([once(second, "error"), once(second, "connect").then(() => ["connected"])]);
    assert.notEqual(outcome, "connected");
  } finally {
    world.cleanup();
  }
}

// The port from the child's "ACP listening" line.
function listeningAddress(child) {
  return withTimeout(
    new Promise((resolve, reject) => {
      const check = () => {
        const m = /tavik: ACP listening on tcp:\/\/(127\.0\.0\.1):(\d+)\n/.exec(child.stderrText);
        if (m) resolve({ host: m[1], port: Number(m[2]) });
      };
      child.stderr.on("data", check);
      child.on("exit", () => reject(new Error(`tavik exited early:\n${child.stderrText}`)));
      check();
    }),
    60000,
    "listening line",
  );
}

// A client running as another user (uid 65534): it connects, sends an initialize request and
// reports what came back before the connection ended.
async function strangerClient(address) {
  const code = `
    const net = require("node:net");
    const s = net.connect(${address.port}, ${JSON.stringify(address.host)});
    let bytes = 0;
    const report = (closed, error) => { console.log(JSON.stringify({ uid: process.getuid(), bytes, closed, error })); process.exit(0); };
    s.on("connect", () => s.write(JSON.stringify({ jsonrpc: "2.0", id: 1, method: "initialize", params: { protocolVersion: 1, clientCapabilities: {} } }) + "\\n"));
    s.on("data", (d) => (bytes += d.length));
    s.on("error", (e) => report(true, e.code));
    s.on("close", () => report(true, null));
    setTimeout(() => report(false, null), 30000);
  `;
  const child = spawn("setpriv", ["--reuid=65534", "--regid=65534", "--clear-groups", process.execPath, "-e", code], {
    cwd: "/",
    stdio: ["ignore", "pipe", "pipe"],
  });
  let out = "";
  let err = "";
  child.stdout.on("data", (d) => (out += d));
  child.stderr.on("data", (d) => (err += d));
  const [status] = await once(child, "exit");
  assert.equal(status, 0, `the stranger's client failed: ${err}`);
  return JSON.parse(out.trim());
}

async function caseStrangers() {
  if (process.getuid() !== 0) {
    console.log("SKIP: needs root, to run a client as another user (uid 65534)");
    process.exit(77);
  }
  const world = makeWorld();
  try {
    // Listening on an address others can reach is refused before anything starts, with the safe ways.
    for (const host of ["0.0.0.0", "::"]) {
      const child = startTavik(world, ["--acp-port", "0", "--acp-host", host]);
      child.stdin.end();
      assert.equal(await waitExit(child), 1, child.stderrText);
      assert.ok(child.stderrText.includes(`refusing to listen for ACP clients on ${host}: it is not a loopback address`), child.stderrText);
      assert.ok(child.stderrText.includes("through an SSH tunnel (ssh -N -L PORT:127.0.0.1:PORT <this host>)"), child.stderrText);
      assert.ok(child.stderrText.includes("a Unix-socket bridge to the loopback port"), child.stderrText);
      assert.ok(!child.stderrText.includes("ACP listening"), child.stderrText);
    }

    const child = startTavik(world, ["--acp-port", "0"]);
    const address = await listeningAddress(child);
    // Two strangers, one after the other: each is cut off without a byte, and neither uses up
    // the one connection the server takes.
    for (let i = 0; i < 2; i++) {
      const seen = await strangerClient(address);
      assert.deepEqual(seen, { uid: 65534, bytes: 0, closed: true, error: seen.error }, JSON.stringify(seen));
    }
    const socket = net.connect(address.port, address.host);
    await once(socket, "connect");
    const stream = acp.ndJsonStream(Writable.toWeb(socket), Readable.toWeb(socket));
    await exerciseWithSdk(stream, world);
    socket.end();
    assert.equal(await waitExit(child), 0, child.stderrText);
  } finally {
    world.cleanup();
  }
}

// Another user (uid 65534) holding 200 connections to the port and opening each again the moment
// the server closes it. Ended through its standard input; says how many it opened and how many of
// them were refused outright (never taken into the queue).
function startFlood(address, connections = 200) {
  const code = `
    const net = require("node:net");
    let stopping = false, opened = 0, refused = 0, live = 0;
    const open = () => {
      const s = net.connect(${address.port}, ${JSON.stringify(address.host)});
      opened++; live++;
      s.on("error", (e) => { if (e.code === "ECONNREFUSED") refused++; });
      s.on("close", () => { live--; if (!stopping) setImmediate(open); else if (live === 0) done(); });
    };
    const done = () => { console.log(JSON.stringify({ uid: process.getuid(), opened, refused })); process.exit(0); };
    for (let i = 0; i < ${connections}; i++) open();
    process.stdin.on("data", () => {});
    process.stdin.on("end", () => { stopping = true; setTimeout(done, 2000); });
  `;
  const child = spawn("setpriv", ["--reuid=65534", "--regid=65534", "--clear-groups", process.execPath, "-e", code], {
    cwd: "/",
    stdio: ["pipe", "pipe", "pipe"],
  });
  let out = "";
  let err = "";
  child.stdout.on("data", (d) => (out += d));
  child.stderr.on("data", (d) => (err += d));
  const exited = once(child, "exit");
  return {
    async stop() {
      child.stdin.end();
      const [status] = await withTimeout(exited, 30000, "the flooding client's end");
      assert.equal(status, 0, `the flooding client failed: ${err}`);
      return JSON.parse(out.trim());
    },
  };
}

// The owner's client: connects, asks initialize and reports the milliseconds from the start of
// its connection to the answer.
async function ownerInitialize(address, onConnecting = () => {}) {
  const started = performance.now();
  const socket = net.connect(address.port, address.host);
  onConnecting();
  let text = "";
  socket.setEncoding("utf8");
  const answered = new Promise((resolve, reject) => {
    socket.on("data", (d) => {
      text += d;
      if (text.includes("\n")) resolve(performance.now());
    });
    socket.on("error", reject);
    socket.on("close", () => reject(new Error(`closed before the answer: ${JSON.stringify(text)}`)));
  });
  socket.on("connect", () =>
    socket.write(JSON.stringify({ jsonrpc: "2.0", id: 1, method: "initialize", params: { protocolVersion: 1, clientCapabilities: {} } }) + "\n"),
  );
  const at = await withTimeout(answered, 20000, "the owner's initialize answer under the flood");
  const reply = JSON.parse(text.split("\n")[0]);
  assert.equal(reply.id, 1, text);
  schema.zInitializeResponse.parse(reply.result);
  socket.end();
  return { socket, started, at };
}

// Under a flood of another user's connections the owner is still taken in and answered at once:
// the connections the stranger re-opens as fast as they are closed never fill the queue the
// owner waits in, also when the server is held up for a moment (stopped, as on a busy machine)
// and the stranger's connections pile up meanwhile.
async function caseFlood() {
  if (process.getuid() !== 0) {
    console.log("SKIP: needs root, to run the flooding client as another user (uid 65534)");
    process.exit(77);
  }
  const rounds = [
    { name: "served under the flood", holdMs: 0 },
    // Longer than the owner's first retry of its connection: a queue that dropped it makes it
    // wait for the next one, seconds later.
    { name: "served after a pause of the server", holdMs: 1500 },
  ];
  // A measuring run sets TAVIK_E2E_FLOOD_RUNS to repeat each round.
  const runs = Number(process.env.TAVIK_E2E_FLOOD_RUNS ?? 1);
  const figures = [];
  for (const round of rounds.flatMap((r) => Array(runs).fill(r))) {
    const world = makeWorld();
    try {
      const child = startTavik(world, ["--acp-port", "0"]);
      const address = await listeningAddress(child);
      const flood = startFlood(address);
      // Let the flood reach its pace: the server closing, the stranger opening again.
      await new Promise((r) => setTimeout(r, 1500));
      let ms;
      if (round.holdMs === 0) {
        const { started, at } = await ownerInitialize(address);
        ms = at - started;
      } else {
        // Stopped, the server takes nothing: the stranger's connections pile up in its queue
        // before the owner's comes.
        child.kill("SIGSTOP");
        await new Promise((r) => setTimeout(r, 400));
        let resumed = 0;
        const pending = ownerInitialize(address, () => {
          setTimeout(() => {
            resumed = performance.now();
            child.kill("SIGCONT");
          }, round.holdMs);
        });
        const { at } = await pending;
        ms = at - resumed;
      }
      const seen = await flood.stop();
      assert.equal(seen.uid, 65534);
      assert.ok(seen.opened > 200, `the stranger's connections were re-opened: ${JSON.stringify(seen)}`);
      figures.push(`${round.name}: ${ms.toFixed(0)} ms (stranger opened ${seen.opened}, refused ${seen.refused})`);
      assert.ok(ms < 1000, `${round.name}: the owner waited ${ms.toFixed(0)} ms for initialize`);
      assert.equal(await waitExit(child), 0, child.stderrText);
      // Strangers are logged, but not one line each: the log stays small under the flood. The log
      // goes to the log file, or to standard error when the file cannot be used.
      const logPath = path.join(world.root, "tavik.log");
      const log = (fs.existsSync(logPath) ? fs.readFileSync(logPath, "utf8") : "") + child.stderrText;
      assert.match(log, /closed an ACP connection that is not from this user/, log.slice(0, 2000));
      const lines = log.split("\n").filter((l) => l.includes("not from this user")).length;
      assert.ok(lines < 50, `${lines} log lines for the stranger's connections`);
    } finally {
      world.cleanup();
    }
  }
  console.log(figures.join("\n"));
}

// Writes raw bytes and collects the replies as text.
async function caseRaw() {
  const world = makeWorld();
  try {
    // Line framing: garbage, batches and unknown versions get errors; the process lives on.
    let child = startTavik(world, []);
    let out = "";
    child.stdout.setEncoding("utf8");
    child.stdout.on("data", (chunk) => (out += chunk));
    child.stdin.write("\n  {oops\n[]\n" + '{"id":1,"method":"initialize"}\n' + '{"jsonrpc":"1.0","id":2,"method":"x"}\n');
    child.stdin.write(
      JSON.stringify({ jsonrpc: "2.0", id: 3, method: "initialize", params: { protocolVersion: 1, clientCapabilities: {} } }) + "\n",
    );
    child.stdin.end();
    assert.equal(await waitExit(child), 0, child.stderrText);
    const lines = out.trimEnd().split("\n").map((l) => JSON.parse(l));
    assert.equal(lines.length, 5, out);
    assert.equal(lines[0].error.code, -32700);
    assert.equal(lines[0].id, null);
    assert.deepEqual(lines[1], { jsonrpc: "2.0", id: null, error: { code: -32600, message: "Invalid JSON-RPC 2.0 message" } });
    assert.deepEqual(lines[2].error, { code: -32700, message: "Parse error: missing field `jsonrpc`" });
    assert.deepEqual(lines[3].error, { code: -32700, message: 'Parse error: expected jsonrpc version "2.0", got "1.0"' });
    assert.equal(lines[4].id, 3);
    schema.zInitializeResponse.parse(lines[4].result);

    // A byte-order mark and stray bytes before the first message, then a member of the wrong
    // type: each bad line gets its own error and the message after them is served. A response
    // that does not read gets the parse error with a null id (its own id is the agent's, not the
    // client's).
    child = startTavik(world, []);
    out = "";
    child.stdout.setEncoding("utf8");
    child.stdout.on("data", (chunk) => (out += chunk));
    child.stdin.write("\uFEFFstray bytes\n" + '{"jsonrpc":"2.0","id":4,"method":1}\n');
    child.stdin.write('{"jsonrpc":"2.0","id":5,"error":{"code":"x","message":"y"}}\n');
    child.stdin.write(
      JSON.stringify({ jsonrpc: "2.0", id: 5, method: "initialize", params: { protocolVersion: 1, clientCapabilities: {} } }) + "\n",
    );
    child.stdin.end();
    assert.equal(await waitExit(child), 0, child.stderrText);
    const strayLines = out.trimEnd().split("\n").map((l) => JSON.parse(l));
    assert.equal(strayLines.length, 4, out);
    assert.equal(strayLines[0].error.code, -32700);
    assert.equal(strayLines[0].id, null);
    assert.deepEqual(strayLines[1], {
      jsonrpc: "2.0",
      id: null,
      error: { code: -32700, message: "Parse error: invalid type: integer `1`, expected a string" },
    });
    assert.deepEqual(strayLines[2], {
      jsonrpc: "2.0",
      id: null,
      error: { code: -32700, message: 'Parse error: invalid type: string "x", expected i32' },
    });
    assert.equal(strayLines[3].id, 5);
    schema.zInitializeResponse.parse(strayLines[3].result);

    // Header framing, an absurd declared length, then a good message: replies in header framing.
    child = startTavik(world, []);
    const chunks = [];
    child.stdout.on("data", (chunk) => chunks.push(chunk));
    const body = JSON.stringify({ jsonrpc: "2.0", id: 7, method: "nope" });
    child.stdin.write("Content-Length: 99999999999999\r\n\r\n");
    await new Promise((r) => setTimeout(r, 200));
    child.stdin.end();
    assert.equal(await waitExit(child), 0, child.stderrText);
    let text = Buffer.concat(chunks).toString("utf8");
    let m = /^Content-Length: (\d+)\r\n\r\n/.exec(text);
    assert.ok(m, text);
    const reply = JSON.parse(text.slice(m[0].length));
    assert.equal(reply.error.code, -32600);
    assert.match(reply.error.message, /^Message too large: 99999999999999 bytes exceeds the limit/);

    child = startTavik(world, []);
    const chunks2 = [];
    child.stdout.on("data", (chunk) => chunks2.push(chunk));
    child.stdin.write(`Content-Length: ${Buffer.byteLength(body)}\r\n\r\n${body}`);
    child.stdin.end();
    assert.equal(await waitExit(child), 0, child.stderrText);
    text = Buffer.concat(chunks2).toString("utf8");
    const expected = JSON.stringify({ jsonrpc: "2.0", id: 7, error: { code: -32601, message: "Method not found: nope" } });
    assert.equal(text, `Content-Length: ${Buffer.byteLength(expected)}\r\n\r\n${expected}`);

    // Without a provider no prompt could run: the host ends at once with the sentence that names
    // the fix, before it reads a message.
    const bare = makeWorld({ withProvider: false });
    try {
      child = startTavik(bare, []);
      let written = "";
      child.stdout.on("data", (chunk) => (written += chunk));
      assert.equal(await waitExit(child), 1, child.stderrText);
      assert.ok(child.stderrText.includes(NO_PROVIDER), child.stderrText);
      assert.equal(written, "");
    } finally {
      bare.cleanup();
    }

    // An untrusted directory is refused before anything is read.
    const untrusted = { ...world, work: world.root };
    child = startTavik(untrusted, []);
    child.stdin.end();
    assert.equal(await waitExit(child), 1);
    assert.match(child.stderrText, /workspace not trusted: .*\. Run `tavik` in that directory first to accept the trust dialog\./);
  } finally {
    world.cleanup();
  }
}

await runCases({ stdio: caseStdio, tcp: caseTcp, raw: caseRaw, strangers: caseStrangers, flood: caseFlood }, which);
