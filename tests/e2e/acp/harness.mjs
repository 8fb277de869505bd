// Shared pieces of the end-to-end tests that drive `tavik --acp` with the real Agent Client Protocol
// client SDK against the scripted model server (tests/support/model_server).
//
// A test file calls `setup()` once (it reads `<tavik binary> <tavik_model_server binary> <npm peers
// dir> <case>` from the command line, exits 77 when the SDK or git is missing, and loads the SDK),
// then builds worlds with `makeWorld`, spawns processes with `connect`, and ends with `runCases`.

import { spawn, spawnSync } from "node:child_process";
import { once } from "node:events";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import readline from "node:readline";
import { PassThrough, Readable, Writable } from "node:stream";
import { pathToFileURL } from "node:url";
import assert from "node:assert/strict";

// The SDK's client module and its zod schemas; set by `setup`.
export let acp;
export let schema;
let binary;
let modelServer;

// Reads the command line, skips (exit 77) when a peer is missing and loads the SDK. Returns the
// case name and the resolved paths.
export async function setup({ argv = process.argv.slice(2), needGit = true } = {}) {
  const [binaryArg, serverArg, peers, which] = argv;
  binary = path.resolve(binaryArg ?? "");
  modelServer = path.resolve(serverArg ?? "");
  const sdkDir = path.join(peers ?? "", "node_modules", "@agentclientprotocol", "sdk");
  if (!peers || !fs.existsSync(path.join(sdkDir, "package.json"))) {
    console.log(`SKIP: @agentclientprotocol/sdk is not installed in ${sdkDir}; run scripts/install-test-peers.sh`);
    process.exit(77);
  }
  if (needGit && spawnSync("git", ["--version"]).status !== 0) {
    console.log("SKIP: git is not installed");
    process.exit(77);
  }
  acp = await import(pathToFileURL(path.join(sdkDir, "dist/v1/stable/acp.js")).href);
  schema = await import(pathToFileURL(path.join(sdkDir, "dist/v1/schema/zod.gen.js")).href);
  return { which, binary, modelServer, peers };
}

// Runs `cases[which]` and exits: 0 when it passes, 1 when it throws, 2 for an unknown case.
export async function runCases(cases, which) {
  if (!cases[which]) {
    console.error(`unknown case ${which}; use one of ${Object.keys(cases).join(", ")}`);
    process.exit(2);
  }
  try {
    await cases[which]();
    console.log(`ok: ${which}`);
    process.exit(0);
  } catch (error) {
    console.error(error);
    process.exit(1);
  }
}

export function withTimeout(promise, ms, what) {
  let timer;
  const timeout = new Promise((_, reject) => (timer = setTimeout(() => reject(new Error(`timed out: ${what}`)), ms)));
  return Promise.race([promise, timeout]).finally(() => clearTimeout(timer));
}

// The JSON lines of a file another process is still appending to: a last line without its line
// break is being written and is left for the next look.
export function readJsonLines(file) {
  if (!fs.existsSync(file)) return [];
  const text = fs.readFileSync(file, "utf8");
  const lines = text.split("\n");
  lines.pop();
  return lines.filter(Boolean).map((l) => JSON.parse(l));
}

// A scripted model server on loopback; its port is the first line it prints.
export async function startModelServer(root, script) {
  const scriptPath = path.join(root, "script.json");
  const recordPath = path.join(root, "requests.jsonl");
  fs.writeFileSync(scriptPath, JSON.stringify(script));
  const child = spawn(modelServer, ["--script", scriptPath, "--record", recordPath, "--until-stdin-closes"], {
    stdio: ["pipe", "pipe", "inherit"],
  });
  const lines = readline.createInterface({ input: child.stdout });
  const [first] = await withTimeout(once(lines, "line"), 60000, "model server port");
  const port = Number(first.trim());
  assert.ok(port > 0, `model server printed ${first}`);
  return {
    port,
    requests: () => readJsonLines(recordPath),
    stop: async () => {
      child.stdin.end();
      const timer = setTimeout(() => child.kill("SIGKILL"), 20000);
      if (child.exitCode === null && child.signalCode === null) await once(child, "exit");
      clearTimeout(timer);
    },
  };
}

// PATH with every directory that holds `program` left out: the program is not installed for a
// child started with it, whatever this machine has.
export function pathWithout(program, pathList = process.env.PATH ?? "") {
  return pathList.split(":").filter((dir) => !(dir && fs.existsSync(path.join(dir, program)))).join(":");
}

// A trusted git working directory and a configuration directory whose provider is the scripted
// server; `script` may be a function of the working directory.
export async function makeWorld(script) {
  const root = fs.mkdtempSync(path.join(os.tmpdir(), "tavik-acp-turn-"));
  const home = path.join(root, "home");
  const config = path.join(root, "config");
  const work = path.join(root, "work");
  for (const d of [home, config, work]) fs.mkdirSync(d, { recursive: true });
  const git = (...args) => assert.equal(spawnSync("git", args, { cwd: work }).status, 0, `git ${args.join(" ")}`);
  git("init", "-q");
  const server = await startModelServer(root, typeof script === "function" ? script(work) : script);
  const env = { ...process.env, HOME: home, TAVIK_CONFIG_DIR: config, TAVIK_LOG_DIR: root, NO_COLOR: "1" };
  for (const key of ["RIRADIDUD_API_KEY", "DEEPSEEK_API_KEY", "OPENAI_API_KEY", "TAVIK_LOG", "TAVIK_MODEL"]) delete env[key];
  const children = [];
  const world = {
    root,
    work,
    config,
    env,
    server,
    children,
    cleanup: async () => {
      const gone = [];
      for (const c of children) {
        if (c.exitCode !== null || c.signalCode !== null) continue;
        gone.push(new Promise((resolve) => c.once("exit", resolve)));
        c.kill("SIGKILL");
      }
      for (const pane of world.panes ?? []) pane.stop();
      await Promise.race([Promise.all(gone), new Promise((resolve) => setTimeout(resolve, 5000))]);
      await world.server.stop();
      // A program stopped a moment ago (a pane's, say) may still be writing its last files.
      fs.rmSync(root, { recursive: true, force: true, maxRetries: 20, retryDelay: 100 });
    },
  };
  rewriteProvider(world);
  return world;
}

// config.json: the working directory trusted, the scripted server as the active provider.
export function rewriteProvider(world) {
  fs.writeFileSync(
    path.join(world.config, "config.json"),
    JSON.stringify(
      {
        projects: { [world.work]: { hasTrustDialogAccepted: true } },
        hasCompletedOnboarding: true,
        activeCustomProvider: "scripted",
        customProviders: [
          {
            name: "scripted",
            format: "riradidud",
            baseUrl: `http://127.0.0.1:${world.server.port}`,
            apiKey: "sk-scripted-test",
            model: "verado-test",
          },
        ],
      },
      null,
      2,
    ),
  );
}

// Adds a custom provider entry to the world's config.json, beside the scripted one.
export function addProvider(world, provider) {
  const file = path.join(world.config, "config.json");
  const config = JSON.parse(fs.readFileSync(file, "utf8"));
  config.customProviders.push(provider);
  fs.writeFileSync(file, JSON.stringify(config, null, 2));
}

// Spawns `tavik --acp` (with `args` after it) and connects the SDK; `permission` answers
// session/request_permission.
export function connect(world, { permission, args = [] } = {}) {
  const spawnedAt = process.hrtime.bigint();
  const child = spawn(binary, ["--acp", ...args], { cwd: world.work, env: world.env, stdio: ["pipe", "pipe", "pipe"] });
  world.children.push(child);
  child.stderrText = "";
  child.stderr.setEncoding("utf8");
  child.stderr.on("data", (chunk) => (child.stderrText += chunk));
  child.on("exit", (code, signal) => {
    if (!child.closing) console.error(`tavik exited unexpectedly (code ${code}, signal ${signal}); stderr:\n${child.stderrText}`);
  });
  const updates = [];
  const permissionRequests = [];
  const listeners = [];
  const firstChunkAt = [];
  let answered;
  const permissionAnswered = new Promise((resolve) => (answered = resolve));
  const app = acp
    .client()
    .onNotification("session/update", (ctx) => {
      schema.zSessionNotification.parse(ctx.params);
      updates.push(ctx.params);
      for (const l of listeners) l(ctx.params);
    })
    .onRequest("session/request_permission", async (ctx) => {
      schema.zRequestPermissionRequest.parse(ctx.params);
      permissionRequests.push(ctx.params);
      const answer = await (permission ?? (() => ({ outcome: { outcome: "cancelled" } })))(ctx.params);
      if (answer.outcome.outcome !== "selected" || answer.outcome.optionId !== undefined) schema.zRequestPermissionResponse.parse(answer);
      answered();
      return answer;
    });
  // Every line tavik writes, kept to name the message the SDK refuses.
  child.rawLines = [];
  readline.createInterface({ input: child.stdout.pipe(new PassThrough()) }).on("line", (l) => {
    child.rawLines.push(l);
    if (firstChunkAt.length === 0 && l.includes('"sessionUpdate":"agent_message_chunk"')) firstChunkAt.push(process.hrtime.bigint());
  });
  const stream = acp.ndJsonStream(Writable.toWeb(child.stdin), Readable.toWeb(child.stdout));
  const connection = app.connect(stream);
  const agent = connection.agent;
  return {
    child,
    agent,
    updates,
    permissionRequests,
    spawnedAt,
    firstChunkAt,
    permissionAnswered,
    // Resolves with the first update the predicate accepts (already received or still to come).
    waitUpdate: (pred, ms, what) => {
      const seen = updates.find((u) => pred(u));
      if (seen) return Promise.resolve(seen);
      return withTimeout(
        new Promise((resolve) => listeners.push((u) => pred(u) && resolve(u))),
        ms,
        what,
      );
    },
    // initialize only; returns the checked reply.
    async initialize() {
      const init = await withTimeout(
        agent.request("initialize", {
          protocolVersion: acp.PROTOCOL_VERSION,
          clientCapabilities: { fs: { readTextFile: false, writeTextFile: false }, terminal: false },
          clientInfo: { name: "tavik-e2e", version: "1" },
        }),
        // Answered in well under a second normally; a machine starting many sanitized processes at
        // once can take far longer, and only a hang should fail here.
        60000,
        "initialize",
      );
      this.initializedAt = process.hrtime.bigint();
      schema.zInitializeResponse.parse(init);
      return init;
    },
    // initialize, then session/new in the world's working directory; returns the session id.
    async open() {
      await this.initialize();
      const created = await withTimeout(agent.request("session/new", { cwd: world.work, mcpServers: [] }), 60000, "session/new");
      schema.zNewSessionResponse.parse(created);
      this.sessionId = created.sessionId;
      return created.sessionId;
    },
    prompt(text, ms = 30000) {
      return withTimeout(
        agent.request("session/prompt", { sessionId: this.sessionId, prompt: [{ type: "text", text }] }),
        ms,
        `session/prompt "${text}"`,
      ).then((r) => {
        schema.zPromptResponse.parse(r);
        return r;
      });
    },
    async close() {
      child.closing = true;
      // End of input first, with its output still read until it exits: an update tavik writes
      // late (a title, a usage count) must not meet a reader already gone, which would end it
      // with a broken pipe instead of the end of input it was given.
      child.stdin.end();
      // A loaded two-core machine can take many seconds to end a sanitizer build.
      const timer = setTimeout(() => child.kill("SIGKILL"), 60000);
      if (child.exitCode === null && child.signalCode === null) await once(child, "exit");
      clearTimeout(timer);
      connection.close();
      assert.equal(child.signalCode, null, `tavik died of ${child.signalCode}; stderr:\n${child.stderrText}`);
      return child.exitCode;
    },
  };
}

// Checks every line tavik wrote against the SDK's schema.
export function checkWire(child) {
  for (const line of child.rawLines) {
    const message = JSON.parse(line);
    assert.equal(message.jsonrpc, "2.0", line);
    if (message.method === "session/update") {
      schema.zSessionNotification.parse(message.params);
    } else if (message.method === "session/request_permission") {
      schema.zRequestPermissionRequest.parse(message.params);
    } else {
      assert.ok(message.method === undefined, `unexpected request ${line}`);
      assert.ok("result" in message || "error" in message, line);
    }
  }
}

export const chunkTexts = (updates) =>
  updates.filter((u) => u.update.sessionUpdate === "agent_message_chunk").map((u) => u.update.content.text);
export const toolUpdates = (updates, id) =>
  updates.filter((u) => ["tool_call", "tool_call_update"].includes(u.update.sessionUpdate) && u.update.toolCallId === id);

// The statuses of one tool call never go back: pending, then in_progress, then one final status.
// The call is announced once; what is learnt of it later (its whole input when it runs) comes as
// changes to it.
export function assertToolOrder(updates, id, final) {
  const list = toolUpdates(updates, id);
  assert.ok(list.length >= 2, `tool call ${id} updates: ${JSON.stringify(list)}`);
  assert.equal(list[0].update.sessionUpdate, "tool_call");
  assert.equal(list[0].update.status, "pending");
  assert.equal(list.filter((u) => u.update.sessionUpdate === "tool_call").length, 1, JSON.stringify(list));
  const rank = { pending: 0, in_progress: 1, completed: 2, failed: 2 };
  const statuses = list.map((u) => u.update.status).filter((s) => s !== undefined);
  let previous = -1;
  for (const u of list) {
    if (u.update.status === undefined) continue;
    assert.ok(rank[u.update.status] >= previous, statuses.join(" "));
    previous = rank[u.update.status];
  }
  assert.equal(statuses.at(-1), final, statuses.join(" "));
  assert.equal(statuses.filter((s) => s === final).length, 1, statuses.join(" "));
  assert.equal(list.at(-1).update.status, final, "the final status comes last");
  return list;
}

// Answers a permission request with its allow_once option.
export const allowOnce = (req) => ({
  outcome: { outcome: "selected", optionId: req.options.find((o) => o.kind === "allow_once").optionId },
});

// Every *.jsonl file under `dir`.
export function findTranscripts(dir) {
  const out = [];
  if (!fs.existsSync(dir)) return out;
  for (const entry of fs.readdirSync(dir, { withFileTypes: true, recursive: true })) {
    if (entry.isFile() && entry.name.endsWith(".jsonl")) out.push(path.join(entry.parentPath ?? entry.path, entry.name));
  }
  return out;
}

const CONTEXT_OPEN = "<system-reminder>\n<runtime_context>\n";
const CONTEXT_CLOSE = "\n</runtime_context>\n</system-reminder>";

// A request's messages without the workspace context (git status) that a provider carrying
// context per request renders onto the conversation's tail: the last text block of the last
// user message, or that whole message when the block is all it holds. `context` is the text the
// block carried (undefined when the tail holds none).
export function splitTailContext(messages) {
  const last = messages.at(-1);
  const block = Array.isArray(last?.content) ? last.content.at(-1) : undefined;
  if (last?.role !== "user" || block?.type !== "text" || !block.text.startsWith(CONTEXT_OPEN) ||
      !block.text.endsWith(CONTEXT_CLOSE) || block.text.length < CONTEXT_OPEN.length + CONTEXT_CLOSE.length) {
    return { messages, context: undefined };
  }
  const context = block.text.slice(CONTEXT_OPEN.length, block.text.length - CONTEXT_CLOSE.length);
  const rest = last.content.slice(0, -1);
  const head = messages.slice(0, -1);
  return { messages: rest.length ? [...head, { ...last, content: rest }] : head, context };
}

// A request's messages split into the conversation and the system-reminder notes the engine
// appends after a batch of tool results (each a user message of one text block). The tail's
// workspace context is taken off first and returned as `context`.
export function splitReminders(messages) {
  const { messages: body, context } = splitTailContext(messages);
  const isReminder = (m) =>
    m.role === "user" && Array.isArray(m.content) && m.content.length === 1 && m.content[0].type === "text" &&
    m.content[0].text.startsWith("<system-reminder>\n") && m.content[0].text.endsWith("\n</system-reminder>");
  let end = body.length;
  while (end > 0 && isReminder(body[end - 1])) end--;
  return { conversation: body.slice(0, end), reminders: body.slice(end), context };
}

// The tool_result block the model received for `id` in any recorded request.
export function toolResult(world, id) {
  for (const request of world.server.requests()) {
    for (const message of request.body.messages) {
      if (!Array.isArray(message.content)) continue;
      const found = message.content.find((b) => b.type === "tool_result" && b.tool_use_id === id);
      if (found) return found;
    }
  }
  assert.fail(`no tool_result for ${id}`);
}

// A tool_result block's text, whichever form its content takes.
export const resultText = (block) =>
  typeof block.content === "string" ? block.content : block.content.map((b) => b.text ?? "").join("\n");

// A permission handler for turns that must not ask the client anything.
export const neverAsked = (req) => assert.fail(`unexpected permission request ${JSON.stringify(req)}`);

// A process's figure from /proc/<pid>/status in KiB ("VmRSS", "VmHWM" for the peak).
export function memoryKiB(pid, key) {
  const line = fs.readFileSync(`/proc/${pid}/status`, "utf8").split("\n").find((l) => l.startsWith(`${key}:`));
  return Number(line.split(/\s+/)[1]);
}

// The interactive interface of the same world in a tmux pane of its own server (skips with 77 when
// tmux is missing): `screen()` reads the pane, `waitFor(text)` polls it, `stop()` ends the server.
export function startInterface(world, args = [], env = {}) {
  if (spawnSync("tmux", ["-V"]).status !== 0) {
    console.log("SKIP: tmux is not installed");
    process.exit(77);
  }
  const socket = `tavik-acp-e2e-${process.pid}-${world.children.length}-${Date.now()}`;
  const quote = (s) => `'${String(s).replaceAll("'", "'\\''")}'`;
  const vars = [
    ...["HOME", "TAVIK_CONFIG_DIR", "TAVIK_LOG_DIR", "NO_COLOR"].map((k) => `${k}=${quote(world.env[k])}`),
    ...Object.entries(env).map(([k, v]) => `${k}=${quote(v)}`),
  ].join(" ");
  const pidFile = path.join(world.root, `${socket}.pid`);
  const inner = `echo $$ > ${quote(pidFile)}; exec env -u RIRADIDUD_API_KEY -u DEEPSEEK_API_KEY -u OPENAI_API_KEY -u TAVIK_LOG ${vars} ${quote(binary)} ${args.map(quote).join(" ")}`;
  const command = `cd ${quote(world.work)} && sh -c ${quote(inner)}; echo EXIT=$?; sleep 600`;
  const tmux = (...a) => spawnSync("timeout", ["10", "tmux", "-L", socket, ...a], { encoding: "utf8" });
  tmux("-f", "/dev/null", "new-session", "-d", "-s", "main", "-x", "120", "-y", "40", command);
  const pane = {
    screen: () => tmux("capture-pane", "-p", "-J", "-t", "main").stdout ?? "",
    keys: (...keys) => tmux("send-keys", "-t", "main", ...keys),
    async waitFor(text, ms = 30000) {
      const end = Date.now() + ms;
      for (;;) {
        const screen = pane.screen();
        if (typeof text === "string" ? screen.includes(text) : text.test(screen)) return screen;
        if (Date.now() > end) assert.fail(`the interface never showed ${text}; screen:\n${screen}`);
        await new Promise((r) => setTimeout(r, 100));
      }
    },
    // Types `text` and presses Enter. An Enter that lands in the same read as the text is taken for
    // a pasted line break, as a fast paste would be: let the text show first, as a person's Enter
    // would come.
    async submit(text, ms = 30000) {
      pane.keys("-l", text);
      await pane.waitFor(text, ms);
      await new Promise((r) => setTimeout(r, 250));
      pane.keys("Enter");
    },
    stop: () => tmux("kill-server"),
    // The program's process id (it replaced the pane's shell).
    pid: () => Number(fs.readFileSync(pidFile, "utf8").trim()),
  };
  world.panes = [...(world.panes ?? []), pane];
  return pane;
}
