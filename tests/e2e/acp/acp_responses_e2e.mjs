// A tool-using prompt turn of `tavik --acp` through the OpenAI Responses wire format over HTTP with
// Server-Sent Events, driven by the real Agent Client Protocol client SDK against the scripted
// model server.
//
//   node acp_responses_e2e.mjs <tavik binary> <tavik_model_server binary> <npm peers dir> <case>
//
// Cases: "http" (a config.json custom provider with "format": "openai-responses" and
// "useWebsocket": false), "refused" (the server refuses the key: the turn ends with the error
// and the process stays healthy) and "websocket" ("useWebsocket": true: the tool turn over the
// session's WebSocket, and the next prompt chained to the previous response) and "sessions" (two
// sessions of one connection each chain onto their own responses only), and "tls" (a worker's
// turn over a WebSocket with TLS beside the session's HTTP turns: one OpenSSL in the process) and
// "nossl" (a libssl that cannot be loaded ends the process with a message naming it).
// Exits 77 (skipped) when the SDK or git is missing.

import { spawn, spawnSync } from "node:child_process";
import { once } from "node:events";
import fs from "node:fs";
import path from "node:path";
import readline from "node:readline";
import assert from "node:assert/strict";
import {
  addProvider,
  allowOnce,
  assertToolOrder,
  checkWire,
  chunkTexts,
  connect,
  makeWorld,
  readJsonLines,
  resultText,
  runCases,
  setup,
  toolResult,
  withTimeout,
} from "./harness.mjs";

const { which, binary, modelServer } = await setup();

// The model thinks, announces a Bash call (its arguments in several deltas), then answers once it
// sees the result.
const toolTurn = {
  responses: [
    {
      blocks: [
        { type: "thinking", thinking: "Count with wc." },
        { type: "text", text: "Counting." },
        { type: "tool_use", id: "call_resp_1", name: "Bash", input: { command: "printf 'a\\nb\\nc\\n' | wc -l" }, parts: 4 },
      ],
      usage: { inputTokens: 120, outputTokens: 30, cacheReadInputTokens: 64 },
    },
    { text: "There are 3 lines.", textChunks: ["There are ", "3 lines."] },
  ],
};

function writeProvider(world, extra = {}) {
  fs.writeFileSync(
    path.join(world.config, "config.json"),
    JSON.stringify(
      {
        projects: { [world.work]: { hasTrustDialogAccepted: true } },
        activeCustomProvider: "responses",
        customProviders: [
          {
            name: "responses",
            format: "openai-responses",
            baseUrl: `http://127.0.0.1:${world.server.port}/v1`,
            apiKey: "$TAVIK_E2E_RESPONSES_KEY",
            model: "gpt-e2e",
            useWebsocket: false,
            options: { headers: { "X-Title": "tavik-e2e" } },
            ...extra,
          },
        ],
      },
      null,
      2,
    ),
  );
}

// The scripted model server with its WebSocket port (the second line it prints), which also
// relays plain HTTP; requests, WebSocket frames included, are recorded as JSON lines. With `tls`
// the WebSocket port speaks TLS, and the third line names the authority's PEM file.
async function startWebSocketServer(root, script, { tls = false } = {}) {
  const scriptPath = path.join(root, "ws-script.json");
  const recordPath = path.join(root, "ws-requests.jsonl");
  fs.writeFileSync(scriptPath, JSON.stringify(script));
  const mode = tls ? "--websocket-tls" : "--websocket";
  const child = spawn(modelServer, ["--script", scriptPath, "--record", recordPath, "--until-stdin-closes", mode], {
    stdio: ["pipe", "pipe", "inherit"],
  });
  const lines = readline.createInterface({ input: child.stdout });
  const printed = [];
  await withTimeout(
    new Promise((resolve) => lines.on("line", (l) => printed.push(l.trim()) === (tls ? 3 : 2) && resolve())),
    60000,
    "model server ports",
  );
  return {
    port: Number(printed[1]),
    caFile: printed[2],
    requests: () => readJsonLines(recordPath),
    stop: async () => {
      child.stdin.end();
      const timer = setTimeout(() => child.kill("SIGKILL"), 20000);
      if (child.exitCode === null && child.signalCode === null) await once(child, "exit");
      clearTimeout(timer);
    },
  };
}

async function caseWebSocket() {
  const world = await makeWorld({ responses: [] });
  try {
    await world.server.stop();
    world.server = await startWebSocketServer(world.root, {
      responses: [...toolTurn.responses, { text: "Still 3.", responses: { responseId: "resp_third" } }],
    });
    world.env.TAVIK_E2E_RESPONSES_KEY = "sk-responses-ws";
    writeProvider(world, { useWebsocket: true });
    const c = connect(world, { permission: allowOnce });
    await c.open();
    const first = await c.prompt("count the lines");
    assert.equal(first.stopReason, "end_turn");
    assertToolOrder(c.updates, "call_resp_1", "completed");
    const second = await c.prompt("and now?");
    assert.equal(second.stopReason, "end_turn");
    assert.deepEqual(chunkTexts(c.updates).slice(-1), ["Still 3."]);

    const frames = world.server.requests();
    assert.equal(frames.length, 3, JSON.stringify(frames.map((f) => f.method)));
    for (const f of frames) {
      assert.equal(f.method, "WS");
      assert.equal(f.path, "/v1/responses");
      assert.equal(f.headers.authorization, "Bearer sk-responses-ws");
      assert.equal(f.body.type, "response.create");
    }
    // The first turn goes in full; the tool result and the next prompt each go as a delta naming
    // the response before.
    assert.equal(frames[0].body.previous_response_id, undefined);
    assert.equal(frames[1].body.previous_response_id, "resp_scripted_1");
    // After the tool result comes the session's first note: the skills on offer.
    assert.deepEqual(
      frames[1].body.input.map((i) => i.type ?? i.role),
      ["function_call_output", "user"],
    );
    assert.ok(JSON.stringify(frames[1].body.input[1]).includes("<system-reminder>\\nThe following skills are available"),
      JSON.stringify(frames[1].body.input[1]));
    assert.equal(frames[1].body.input[0].call_id, "call_resp_1");
    assert.equal(frames[2].body.previous_response_id, "resp_scripted_2");
    assert.ok(frames[2].body.input.every((i) => i.role === "user"), JSON.stringify(frames[2].body.input));
    assert.equal(await c.close(), 0, c.child.stderrText);
    checkWire(c.child);
  } finally {
    await world.cleanup();
  }
}

// Two sessions of one connection, each on its own WebSocket: each chains onto its own responses
// only, even when both began with the same prompt (a shared chain would let the first session's
// follow-up name the second session's response).
async function caseTwoSessions() {
  const world = await makeWorld({ responses: [] });
  try {
    await world.server.stop();
    world.server = await startWebSocketServer(world.root, {
      responses: [{ text: "A one." }, { text: "B one." }, { text: "A two." }, { text: "B two." }],
    });
    world.env.TAVIK_E2E_RESPONSES_KEY = "sk-responses-ws";
    writeProvider(world, { useWebsocket: true });
    const c = connect(world);
    await c.open();
    const a = c.sessionId;
    const created = await withTimeout(c.agent.request("session/new", { cwd: world.work, mcpServers: [] }), 60000, "second session");
    const b = created.sessionId;
    assert.notEqual(a, b);
    const prompt = async (sessionId, text) => {
      const r = await withTimeout(
        c.agent.request("session/prompt", { sessionId, prompt: [{ type: "text", text }] }),
        30000,
        `prompt "${text}"`,
      );
      assert.equal(r.stopReason, "end_turn");
    };
    await prompt(a, "hello");
    await prompt(b, "hello");
    await prompt(a, "go on");
    await prompt(b, "go on");
    const said = (id) => c.updates.filter((u) => u.sessionId === id && u.update.sessionUpdate === "agent_message_chunk");
    assert.deepEqual(said(a).map((u) => u.update.content.text), ["A one.", "A two."]);
    assert.deepEqual(said(b).map((u) => u.update.content.text), ["B one.", "B two."]);

    const frames = world.server.requests();
    assert.equal(frames.length, 4, JSON.stringify(frames.map((f) => f.method)));
    assert.deepEqual(
      frames.map((f) => f.body.previous_response_id),
      [undefined, undefined, "resp_scripted_1", "resp_scripted_2"],
    );
    // Each follow-up sends only its own new prompt.
    for (const f of frames.slice(2)) {
      assert.ok(JSON.stringify(f.body.input).includes("go on"), JSON.stringify(f.body.input));
      assert.ok(!JSON.stringify(f.body.input).includes("one."), JSON.stringify(f.body.input));
    }
    assert.equal(await c.close(), 0, c.child.stderrText);
    checkWire(c.child);
  } finally {
    await world.cleanup();
  }
}

async function caseHttp() {
  const world = await makeWorld(toolTurn);
  try {
    world.env.TAVIK_E2E_RESPONSES_KEY = "sk-responses-e2e";
    writeProvider(world);
    const c = connect(world, { permission: allowOnce });
    await c.open();
    const result = await c.prompt("count the lines");
    assert.equal(result.stopReason, "end_turn");
    assert.deepEqual(chunkTexts(c.updates), ["Counting.", "There are ", "3 lines."]);
    assert.ok(
      c.updates.some((u) => u.update.sessionUpdate === "agent_thought_chunk" && u.update.content.text === "Count with wc."),
      "the reasoning summary reaches the client as a thought",
    );
    assert.equal(c.permissionRequests.length, 1);
    const list = assertToolOrder(c.updates, "call_resp_1", "completed");
    assert.equal(list.at(-1).update.rawOutput.stdout.trim(), "3");

    const requests = world.server.requests();
    assert.equal(requests.length, 2);
    for (const r of requests) {
      assert.equal(r.path, "/v1/responses");
      assert.equal(r.headers.authorization, "Bearer sk-responses-e2e");
      assert.equal(r.headers["x-title"], "tavik-e2e");
      assert.equal(r.headers.accept, "text/event-stream");
      assert.equal(r.body.model, "gpt-e2e");
      assert.equal(r.body.stream, true);
      assert.equal(r.body.store, true);
      assert.equal(typeof r.body.instructions, "string");
      // Over HTTP every turn carries the whole conversation and names no earlier response.
      assert.equal(r.body.previous_response_id, undefined);
      assert.ok(r.body.tools.some((t) => t.type === "function" && t.name === "Bash" && t.parameters));
    }
    // The follow-up replays the call as the model made it, then its output.
    const input = requests[1].body.input;
    const callAt = input.findIndex((i) => i.type === "function_call");
    assert.ok(callAt > 0, JSON.stringify(input));
    const call = input[callAt];
    assert.equal(call.call_id, "call_resp_1");
    assert.equal(call.name, "Bash");
    assert.deepEqual(JSON.parse(call.arguments), { command: "printf 'a\\nb\\nc\\n' | wc -l" });
    const output = input.find((i) => i.type === "function_call_output");
    assert.equal(output.call_id, "call_resp_1");
    assert.match(output.output, /3/);
    assert.ok(input.indexOf(output) > callAt);
    assert.deepEqual(input[callAt - 1].content, [{ text: "Counting.", type: "output_text" }]);

    assert.equal(await c.close(), 0, c.child.stderrText);
    checkWire(c.child);
  } finally {
    await world.cleanup();
  }
}

async function caseRefused() {
  const world = await makeWorld({
    responses: [{ status: 401, message: "Incorrect API key provided" }, { text: "back again" }],
  });
  try {
    world.env.TAVIK_E2E_RESPONSES_KEY = "sk-wrong";
    writeProvider(world);
    const c = connect(world);
    await c.open();
    // An unauthorized key is not retried: one request, and the turn fails with the server's reason.
    await assert.rejects(c.prompt("hi"), (error) => /Incorrect API key provided/.test(String(error?.message)));
    assert.equal(world.server.requests().length, 1);
    // The session still works for the next prompt.
    const again = await c.prompt("hi again");
    assert.equal(again.stopReason, "end_turn");
    assert.deepEqual(chunkTexts(c.updates).slice(-1), ["back again"]);
    assert.equal(await c.close(), 0, c.child.stderrText);
    checkWire(c.child);
  } finally {
    await world.cleanup();
  }
}

// The files of the shared libraries a live process maps.
function mappedFiles(pid) {
  const files = new Set();
  for (const line of fs.readFileSync(`/proc/${pid}/maps`, "utf8").split("\n")) {
    const at = line.indexOf("/");
    if (at >= 0) files.add(line.slice(at));
  }
  return [...files];
}

// One OpenSSL in a prompting process: the session's turns go to a Messages provider over HTTP
// (libcurl, which brings the system's libssl and libcrypto), a worker's turn to a Responses
// provider over a WebSocket with TLS (tavik's own TLS, and its digests, through the same
// libraries), and the process maps one libssl and one libcrypto, the system's shared ones. The
// program carries no OpenSSL code of its own, hands OpenSSL's names to no library, and loads
// none of it at start.
async function caseOneOpenSsl() {
  const world = await makeWorld({
    responses: [
      { blocks: [{ type: "tool_use", id: "t_secure", name: "Agent",
                   input: { description: "secure", prompt: "Say hello.", provider: "secure" } }] },
      { text: "Done." },
      { text: "Still here." },
    ],
  });
  const secureRoot = path.join(world.root, "secure");
  fs.mkdirSync(secureRoot);
  const secure = await startWebSocketServer(secureRoot, { responses: [{ text: "Hello over TLS." }] }, { tls: true });
  try {
    addProvider(world, {
      name: "secure",
      format: "openai-responses",
      baseUrl: `https://127.0.0.1:${secure.port}/v1`,
      apiKey: "sk-secure",
      model: "gpt-secure",
      useWebsocket: true,
    });
    // The throw-away authority, trusted the way OpenSSL's default paths are overridden.
    world.env.SSL_CERT_FILE = secure.caFile;
    const c = connect(world, { permission: allowOnce });
    await c.open();
    assert.equal((await c.prompt("ask the secure provider", 60000)).stopReason, "end_turn");
    assert.equal((await c.prompt("and again")).stopReason, "end_turn");
    const frames = secure.requests().filter((r) => r.method === "WS");
    assert.ok(frames.length >= 1, "the worker's turn did not reach the WebSocket over TLS");
    assert.equal(frames[0].headers.authorization, "Bearer sk-secure");
    assert.match(resultText(toolResult(world, "t_secure")), /Hello over TLS\./);

    const files = mappedFiles(c.child.pid);
    const named = (re) => files.filter((f) => re.test(path.basename(f)));
    const crypto = named(/^libcrypto\.so/);
    const ssl = named(/^libssl\.so/);
    assert.equal(named(/^libcurl\.so/).length, 1, files.join("\n"));
    assert.equal(crypto.length, 1, `libcrypto mapped: ${crypto.join(", ")}`);
    assert.equal(ssl.length, 1, `libssl mapped: ${ssl.join(", ")}`);
    for (const f of [...crypto, ...ssl]) assert.match(f, /^\/(usr\/)?lib\//, `${f} is not the system's`);
    assert.equal(await c.close(), 0, c.child.stderrText);
    checkWire(c.child);

    // The program itself: no OpenSSL code (OpenSSL's archives always bring their initialiser and
    // their internal ossl_ functions), no OpenSSL name in its dynamic symbol table, and no OpenSSL
    // or libcurl among the libraries loaded at start.
    const nm = (args) => {
      const r = spawnSync("nm", [...args, "--defined-only", binary], { encoding: "utf8", maxBuffer: 1 << 30 });
      assert.equal(r.status, 0, `nm ${args.join(" ")}: ${r.error ?? r.stderr}`);
      return r.stdout.split("\n").map((l) => l.split(" ").at(-1));
    };
    // The optimised build ships without its symbol table, so only a build that keeps one (the
    // one the checks run on) can be searched for OpenSSL's own functions; the dynamic table and
    // the start-up libraries below are checked on every build.
    const sections = spawnSync("readelf", ["-S", "-W", binary], { encoding: "utf8", maxBuffer: 1 << 26 });
    assert.equal(sections.status, 0, sections.stderr);
    if (/\s\.symtab\s/.test(sections.stdout)) {
      const symbols = nm([]);
      assert.ok(symbols.includes("main"), "the program's symbol table does not name main");
      assert.deepEqual(symbols.filter((s) => s === "OPENSSL_init_crypto" || s.startsWith("ossl_")).slice(0, 5), []);
    }
    const openSslName = /^(SSL|SSL_CTX|TLS|EVP|BIO|X509|ERR|CRYPTO|OPENSSL)_/;
    assert.deepEqual(nm(["-D"]).filter((s) => openSslName.test(s)), []);
    const start = spawnSync("ldd", [binary], { encoding: "utf8" });
    assert.equal(start.status, 0, start.stderr);
    assert.doesNotMatch(start.stdout, /lib(ssl|crypto|curl)\.so/, start.stdout);
  } finally {
    await secure.stop();
    await world.cleanup();
  }
}

// A system whose libssl cannot be loaded: the first digest ends the process with a message naming
// the library and the package, rather than going on with a digest that was never computed.
async function caseNoOpenSsl() {
  const world = await makeWorld({ responses: [{ text: "never" }] });
  try {
    const fake = path.join(world.root, "fake-libs");
    fs.mkdirSync(fake);
    fs.writeFileSync(path.join(fake, "libssl.so.3"), "");
    world.env.LD_LIBRARY_PATH = fake;
    world.env.TAVIK_CACHE_TRACE = "1";  // a digest of each request before it goes out
    const c = connect(world);
    c.child.closing = true;
    await c.open();
    await assert.rejects(c.prompt("hi", 60000));
    if (c.child.exitCode === null && c.child.signalCode === null) await withTimeout(once(c.child, "exit"), 60000, "exit");
    assert.ok(
      c.child.stderrText.includes(
        `tavik: cannot load libssl.so.3: ${fake}/libssl.so.3: file too short; install OpenSSL 3 (Debian and Ubuntu: apt-get install libssl3)`,
      ),
      c.child.stderrText,
    );
    assert.equal(world.server.requests().length, 0);
  } finally {
    await world.cleanup();
  }
}

await runCases(
  {
    http: caseHttp,
    refused: caseRefused,
    websocket: caseWebSocket,
    sessions: caseTwoSessions,
    tls: caseOneOpenSsl,
    nossl: caseNoOpenSsl,
  },
  which,
);
