// End-to-end MCP servers of `tavik --acp`, driven by the real Agent Client Protocol client SDK
// against the scripted model server, with the reference MCP server from npm as the real server:
// a server given in session/new in each transport form (stdio, http, sse), a project .mcp.json
// server, servers of the command line's --mcp-config, and a server that exits in the middle of a
// call. The model calls the server's echo
// tool by its dynamic name and through the generic Mcp tool, and the next request carries the
// server's real answer.
//
//   node acp_mcp_e2e.mjs <tavik binary> <tavik_model_server binary> <npm peers dir> <case>
//
// Cases: "stdio", "http", "sse", "project", "dies", "deferred", "gatewayhooks", "bothnames", "denyfilter", "configured",
// "commandline", "strict". Exits 77 (skipped) when a peer is missing.

import { spawn, spawnSync } from "node:child_process";
import fs from "node:fs";
import net from "node:net";
import path from "node:path";
import { fileURLToPath } from "node:url";
import assert from "node:assert/strict";
import { allowOnce, checkWire, connect, makeWorld, resultText, runCases, setup, toolResult, withTimeout } from "./harness.mjs";

const { which, binary, peers } = await setup();
const everything = path.resolve(peers, "node_modules", "@modelcontextprotocol", "server-everything", "dist", "index.js");
if (!fs.existsSync(everything)) {
  console.log("SKIP: @modelcontextprotocol/server-everything is not installed; run scripts/install-test-peers.sh");
  process.exit(77);
}
const scriptedServer = path.join(path.dirname(fileURLToPath(import.meta.url)), "..", "..", "mcp", "fixtures",
                                 "scripted_stdio_server.mjs");

const toolUse = (id, name, input) => ({ blocks: [{ type: "tool_use", id, name, input, parts: 2 }] });

async function freePort() {
  const server = net.createServer();
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  const { port } = server.address();
  await new Promise((resolve) => server.close(resolve));
  return port;
}

// The reference server in a network mode, listening before this returns. Its own line saying it
// listens is the proof: a port that merely accepts connections may belong to another test's server
// that took the port between our probe and the reference server's bind (that server then exits,
// and we try another port).
async function startEverything(mode) {
  for (let attempt = 0; attempt < 5; attempt++) {
    const port = await freePort();
    const child = spawn("node", [everything, mode], { env: { ...process.env, PORT: String(port) },
                                                      stdio: ["ignore", "ignore", "pipe"] });
    let said = "";
    const listening = await new Promise((resolve) => {
      const timer = setTimeout(() => resolve(false), 60000);
      // Read stderr to its end so the server never blocks on a full pipe.
      child.stderr.on("data", (chunk) => {
        if (said.length < 65536) said += chunk;
        if (said.includes(`on port ${port}`)) (clearTimeout(timer), resolve(true));
      });
      child.on("exit", () => (clearTimeout(timer), resolve(false)));
    });
    if (listening) return { port, stop: () => child.kill("SIGKILL") };
    child.kill("SIGKILL");
    if (!said.includes("EADDRINUSE") && !said.includes("already in use")) {
      throw new Error(`the reference server in ${mode} mode did not listen: ${said}`);
    }
  }
  throw new Error(`the reference server in ${mode} mode found no free port`);
}

// The model calls echo by its dynamic name, then through the generic Mcp tool, then stops.
function echoScript(server) {
  return {
    responses: [
      toolUse("toolu_dyn", `mcp__${server}__echo`, { message: "dynamic hello" }),
      toolUse("toolu_gen", "Mcp", { server, name: "echo", arguments: { message: "generic hello" } }),
      { text: "Done." },
    ],
  };
}

async function openWith(world, mcpServers, { toolSearch = false, args = [] } = {}) {
  // Without tool search every tool, the generic Mcp tool among them, goes out with its definition.
  if (!toolSearch) world.env.TAVIK_ENABLE_TOOL_SEARCH = "0";
  const c = connect(world, { permission: allowOnce, args });
  // The host starts its configured servers before it answers: a slow machine needs the time.
  await withTimeout(
    c.agent.request("initialize", {
      protocolVersion: 1,
      clientCapabilities: { fs: { readTextFile: false, writeTextFile: false }, terminal: false },
      clientInfo: { name: "tavik-e2e", version: "1" },
    }),
    90000,
    "initialize",
  );
  const created = await withTimeout(c.agent.request("session/new", { cwd: world.work, mcpServers }), 90000, "session/new");
  c.sessionId = created.sessionId;
  return c;
}

// The server's tools are offered under their dynamic names and schemas; both calls reach the server
// and the next request carries its real answers.
async function expectEcho(world, c, server) {
  assert.equal((await c.prompt("echo twice", 120000)).stopReason, "end_turn");
  const first = world.server.requests()[0].body;
  const echo = first.tools.find((t) => t.name === `mcp__${server}__echo`);
  assert.ok(echo, `mcp__${server}__echo offered; tools: ${first.tools.map((t) => t.name).join(", ")}`);
  assert.equal(echo.description, "Echoes back the input string");
  assert.equal(echo.input_schema.properties.message.type, "string");
  assert.ok(first.tools.some((t) => t.name === "Mcp"), "the generic Mcp tool is offered");
  const dynamic = toolResult(world, "toolu_dyn");
  assert.notEqual(dynamic.is_error, true, resultText(dynamic));
  assert.match(resultText(dynamic), /Echo: dynamic hello/);
  const generic = toolResult(world, "toolu_gen");
  assert.notEqual(generic.is_error, true, resultText(generic));
  assert.match(resultText(generic), /Echo: generic hello/);
  assert.ok(c.permissionRequests.length >= 2, "each MCP call asked the client");
  assert.equal(await c.close(), 0, c.child.stderrText);
  checkWire(c.child);
}

async function caseStdio() {
  const world = await makeWorld(echoScript("everything"));
  try {
    const c = await openWith(world, [{ name: "everything", command: "node", args: [everything, "stdio"], env: [] }]);
    await expectEcho(world, c, "everything");
  } finally {
    await world.cleanup();
  }
}

async function caseNetwork(type, mode, urlPath, server) {
  const remote = await startEverything(mode);
  const world = await makeWorld(echoScript(server));
  try {
    const url = `http://127.0.0.1:${remote.port}${urlPath}`;
    const c = await openWith(world, [{ type, name: server, url, headers: [{ name: "X-Trace", value: "e2e" }] }]);
    await expectEcho(world, c, server);
  } finally {
    remote.stop();
    await world.cleanup();
  }
}

// A project's own .mcp.json server, approved in its local settings, in a trusted project.
async function caseProject() {
  const world = await makeWorld(echoScript("proj"));
  try {
    fs.writeFileSync(path.join(world.work, ".mcp.json"),
                     JSON.stringify({ mcpServers: { proj: { command: "node", args: [everything, "stdio"] },
                                                    unapproved: { command: "/nonexistent/never-started" } } }));
    fs.mkdirSync(path.join(world.work, ".tavik"), { recursive: true });
    fs.writeFileSync(path.join(world.work, ".tavik", "settings.local.json"), JSON.stringify({ enabledMcpjsonServers: ["proj"] }));
    const c = await openWith(world, []);
    await expectEcho(world, c, "proj");
    // The start-up log counts the tools registered at start-up: at least every built-in tool the
    // session is offered (an alias sent as a name of its own aside), and not the project's
    // server, which starts with the session.
    const line = /starting ACP server on stdio[^\n]*/.exec(c.child.stderrText);
    assert.ok(line, c.child.stderrText);
    const counted = /tools\W+(\d+)/.exec(line[0]);
    assert.ok(counted, line[0]);
    const offered = world.server.requests()[0].body.tools.map((t) => t.name);
    const builtIn = offered.filter((n) => !n.startsWith("mcp__") && n !== "RunWorkflow");
    const shown = `${line[0]}\n${offered.join(" ")}`;
    assert.ok(Number(counted[1]) >= builtIn.length, shown);
  } finally {
    await world.cleanup();
  }
}

// A server that exits during a call fails that call with a clear tool error; a later call to it
// fails on its closed input; the turn and the session go on.
async function caseDies() {
  const world = await makeWorld({
    responses: [
      toolUse("toolu_die", "mcp__s__die", {}),
      // The model takes a moment, as it would: the child is gone by then.
      { ...toolUse("toolu_after", "mcp__s__echo", { message: "still there?" }), delayBeforeMs: 300 },
      { text: "It died." },
      { text: "Still here." },
    ],
  });
  try {
    const c = await openWith(world, [{ name: "s", command: "node", args: [scriptedServer], env: [] }]);
    assert.equal((await c.prompt("call it", 60000)).stopReason, "end_turn");
    const died = toolResult(world, "toolu_die");
    assert.equal(died.is_error, true);
    assert.match(resultText(died), /tool `mcp__s__die` execution failed: MCP transport error: stdio mcp reader reached EOF/);
    const after = toolResult(world, "toolu_after");
    assert.equal(after.is_error, true);
    assert.match(resultText(after), /tool `mcp__s__echo` execution failed: MCP transport error: stdin write: Broken pipe/);
    assert.equal((await c.prompt("and now?", 60000)).stopReason, "end_turn");
    assert.equal(world.server.requests().length, 4);
    assert.equal(await c.close(), 0, c.child.stderrText);
    checkWire(c.child);
  } finally {
    await world.cleanup();
  }
}

// A server tool that asks not to be loaded up front stays out of the request's tool list; the
// model finds it with ToolSearch and calls it through InvokeDeferredTool, and the server answers.
async function caseDeferred() {
  const world = await makeWorld({
    responses: [
      toolUse("toolu_find", "ToolSearch", { query: "select:mcp__s__echo" }),
      toolUse("toolu_call", "InvokeDeferredTool", { tool_name: "mcp__s__echo", arguments: { message: "found you" } }),
      { text: "Done." },
    ],
  });
  try {
    const c = await openWith(world, [{ name: "s", command: "node", args: [scriptedServer, "deferred"], env: [] }],
                             { toolSearch: true });
    assert.equal((await c.prompt("find the echo tool", 60000)).stopReason, "end_turn");
    const first = world.server.requests()[0].body;
    const names = first.tools.map((t) => t.name);
    assert.ok(!names.includes("mcp__s__echo"), `a deferred tool went out up front: ${names.join(", ")}`);
    assert.ok(names.includes("mcp__s__die"), `the server's other tools load up front: ${names.join(", ")}`);
    assert.ok(JSON.stringify(first).includes("mcp__s__echo"), "the deferred tool is listed for discovery");
    const found = toolResult(world, "toolu_find");
    assert.notEqual(found.is_error, true, resultText(found));
    assert.match(resultText(found), /mcp__s__echo/);
    const called = toolResult(world, "toolu_call");
    assert.notEqual(called.is_error, true, resultText(called));
    assert.match(resultText(called), /Echo: found you/);
    assert.equal(await c.close(), 0, c.child.stderrText);
    checkWire(c.child);
  } finally {
    await world.cleanup();
  }
}

// A call through InvokeDeferredTool meets the hooks and the question a direct call meets: a
// PreToolUse hook on Mcp and the server's tools sees each call under the target's own name and
// arguments, and blocks the ones it refuses before anything is asked or sent; the rest are put to
// the client.
async function caseGatewayHooks() {
  const via = (id, name, args) => toolUse(id, "InvokeDeferredTool", { tool_name: name, arguments: args });
  const world = await makeWorld({
    responses: [
      toolUse("toolu_find", "ToolSearch", { query: "select:Mcp,mcp__s__echo" }),
      via("toolu_generic", "Mcp", { server: "s", name: "echo", arguments: { message: "through the gateway" } }),
      via("toolu_blocked", "Mcp", { server: "s", name: "echo", arguments: { message: "forbidden word" } }),
      via("toolu_server", "mcp__s__echo", { message: "forbidden too" }),
      via("toolu_asked", "mcp__s__echo", { message: "asked first" }),
      { text: "Done." },
    ],
  });
  try {
    const seen = path.join(world.root, "pre-inputs.jsonl");
    const guard = path.join(world.root, "guard.sh");
    fs.writeFileSync(guard, `input=$(cat)
printf '%s\n' "$input" >> ${seen}
case "$input" in *forbidden*) echo "no forbidden echoes" >&2; exit 2 ;; esac
exit 0
`);
    fs.writeFileSync(path.join(world.config, "settings.json"),
                     JSON.stringify({ hooks: { PreToolUse: [{ matcher: "Mcp|mcp__s__.*", hooks: [{ type: "command", command: `bash ${guard}` }] }] } }));
    const c = await openWith(world, [{ name: "s", command: "node", args: [scriptedServer, "deferred"], env: [] }],
                             { toolSearch: true });
    assert.equal((await c.prompt("echo through the gateway", 60000)).stopReason, "end_turn");
    for (const id of ["toolu_blocked", "toolu_server"]) {
      const blocked = toolResult(world, id);
      assert.equal(blocked.is_error, true, resultText(blocked));
      assert.match(resultText(blocked), /no forbidden echoes/);
    }
    assert.match(resultText(toolResult(world, "toolu_generic")), /Echo: through the gateway/);
    assert.match(resultText(toolResult(world, "toolu_asked")), /Echo: asked first/);
    assert.deepEqual(c.permissionRequests.map((r) => r.toolCall.toolCallId), ["toolu_generic", "toolu_asked"]);
    const inputs = fs.readFileSync(seen, "utf8").trim().split("\n").map((l) => JSON.parse(l).payload);
    assert.deepEqual(inputs.map((p) => [p.tool_use_id, p.tool_name]),
                     [["toolu_generic", "Mcp"], ["toolu_blocked", "Mcp"], ["toolu_server", "mcp__s__echo"],
                      ["toolu_asked", "mcp__s__echo"]]);
    assert.deepEqual(inputs[1].tool_input, { server: "s", name: "echo", arguments: { message: "forbidden word" } });
    assert.deepEqual(inputs[2].tool_input, { message: "forbidden too" });
    assert.equal(await c.close(), 0, c.child.stderrText);
    checkWire(c.child);
  } finally {
    await world.cleanup();
  }
}

// One server tool goes by two names, Mcp with its server and tool and mcp__<server>__<tool>, and
// the road a call takes decides which one it carries: a direct call of a deferred tool not yet
// loaded becomes an Mcp call, a loaded tool keeps its own name, the gateway passes either. A deny
// rule and a PreToolUse hook written under either name stop the call on every road, before the
// client is asked or the server is called.
async function caseBothNames() {
  const via = (id, name, args) => toolUse(id, "InvokeDeferredTool", { tool_name: name, arguments: args });
  const generic = (server, message) => ({ server, name: "echo", arguments: { message } });
  const world = await makeWorld({
    responses: [
      toolUse("toolu_dd_rule", "mcp__s__echo", { message: "direct deferred" }),
      toolUse("toolu_dd_hook", "mcp__s__echo", { message: "forbidden-b" }),
      toolUse("toolu_dl_rule", "mcp__p__echo", { message: "direct loaded" }),
      toolUse("toolu_dl_hook", "mcp__p__refusal", { message: "forbidden-a" }),
      toolUse("toolu_find", "ToolSearch", { query: "select:Mcp,mcp__s__echo" }),
      via("toolu_gw_rule", "Mcp", generic("s", "through the gateway")),
      via("toolu_gw_hook", "Mcp", generic(" s ", "forbidden-b")),
      via("toolu_gw_own", "mcp__s__echo", { message: "own name through the gateway" }),
      toolUse("toolu_ok", "mcp__p__refusal", { message: "fine" }),
      { text: "Done." },
    ],
  });
  try {
    const guard = (name, word) => {
      const file = path.join(world.root, `guard-${name}.sh`);
      fs.writeFileSync(file, `case "$(cat)" in *${word}*) echo "hook ${name} refuses" >&2; exit 2 ;; esac\nexit 0\n`);
      return { type: "command", command: `bash ${file}` };
    };
    fs.writeFileSync(path.join(world.config, "settings.json"), JSON.stringify({
      hooks: { PreToolUse: [{ matcher: "Mcp", hooks: [guard("a", "forbidden-a")] },
                            { matcher: "mcp__s__echo", hooks: [guard("b", "forbidden-b")] }] },
    }));
    fs.mkdirSync(path.join(world.work, ".tavik"), { recursive: true });
    fs.writeFileSync(path.join(world.work, ".tavik", "settings.json"),
                     JSON.stringify({ permissions: { deny: ["mcp__s__echo", "Mcp(p:echo)"] } }));
    const c = await openWith(world, [{ name: "s", command: "node", args: [scriptedServer, "deferred"], env: [] },
                                     { name: "p", command: "node", args: [scriptedServer, "plain"], env: [] }],
                             { toolSearch: true });
    assert.equal((await c.prompt("echo by every road", 90000)).stopReason, "end_turn");
    const refused = {
      toolu_dd_rule: /denied by stored rule: mcp__s__echo/,
      toolu_dd_hook: /hook b refuses/,
      toolu_dl_rule: /denied by stored rule: Mcp\(p:echo\)/,
      toolu_dl_hook: /hook a refuses/,
      toolu_gw_rule: /denied by stored rule: mcp__s__echo/,
      toolu_gw_hook: /hook b refuses/,
      toolu_gw_own: /denied by stored rule: mcp__s__echo/,
    };
    for (const [id, why] of Object.entries(refused)) {
      const result = toolResult(world, id);
      assert.equal(result.is_error, true, `${id}: ${resultText(result)}`);
      assert.match(resultText(result), why, id);
      assert.doesNotMatch(resultText(result), /Echo:/, id);
    }
    const ok = toolResult(world, "toolu_ok");
    assert.notEqual(ok.is_error, true, resultText(ok));
    assert.deepEqual(c.permissionRequests.map((r) => r.toolCall.toolCallId), ["toolu_ok"]);
    assert.equal(await c.close(), 0, c.child.stderrText);
    checkWire(c.child);
  } finally {
    await world.cleanup();
  }
}

// A server tool the session's tool filter denies by its own name runs by no road: not called under
// its name, not through the generic tool (loaded without tool search), not through the gateway.
async function caseDenyFilter() {
  const world = await makeWorld({
    responses: [
      toolUse("toolu_own", "mcp__s__echo", { message: "own name" }),
      toolUse("toolu_gen", "Mcp", { server: "s", name: "echo", arguments: { message: "generic" } }),
      toolUse("toolu_pad", "Mcp", { server: " s ", name: "echo", arguments: { message: "padded" } }),
      toolUse("toolu_other", "Mcp", { server: "s", name: "refusal", arguments: { message: "fine" } }),
      { text: "Done." },
    ],
  });
  try {
    world.env.TAVIK_DENY_TOOLS = "mcp__s__echo";
    const c = await openWith(world, [{ name: "s", command: "node", args: [scriptedServer, "plain"], env: [] }]);
    assert.equal((await c.prompt("echo though denied", 90000)).stopReason, "end_turn");
    for (const id of ["toolu_own", "toolu_gen", "toolu_pad"]) {
      const result = toolResult(world, id);
      assert.equal(result.is_error, true, `${id}: ${resultText(result)}`);
      assert.match(resultText(result), /tool `mcp__s__echo` is (not available in this session|not registered)/, id);
      assert.doesNotMatch(resultText(result), /Echo:/, id);
    }
    const other = toolResult(world, "toolu_other");
    assert.notEqual(other.is_error, true, resultText(other));
    assert.deepEqual(c.permissionRequests.map((r) => r.toolCall.toolCallId), ["toolu_other"]);
    assert.equal(await c.close(), 0, c.child.stderrText);
    checkWire(c.child);
  } finally {
    await world.cleanup();
  }
}

// Servers the environment configures serve every session beside the client's own; one that cannot
// start ends the host. Channels would not reach an editor's session, so they are refused before
// anything starts.
async function caseConfigured() {
  const world = await makeWorld({
    responses: [
      toolUse("toolu_cfg", "mcp__cfg__echo", { message: "from config" }),
      toolUse("toolu_own", "mcp__own__echo", { message: "from session" }),
      { text: "Done." },
    ],
  });
  const runAcp = (args, env = {}) =>
    spawnSync(binary, ["--acp", ...args],
              { cwd: world.work, env: { ...world.env, ...env }, input: "", encoding: "utf8", timeout: 60000 });
  try {
    const configured = JSON.stringify({ mcpServers: { cfg: { command: "node", args: [scriptedServer] } } });
    world.env.TAVIK_MCP_SERVERS_JSON = configured;
    const c = await openWith(world, [{ name: "own", command: "node", args: [scriptedServer], env: [] }]);
    delete world.env.TAVIK_MCP_SERVERS_JSON;
    assert.equal((await c.prompt("echo from both", 60000)).stopReason, "end_turn");
    const names = world.server.requests()[0].body.tools.map((t) => t.name);
    assert.ok(names.includes("mcp__cfg__echo") && names.includes("mcp__own__echo"), names.join(", "));
    assert.match(resultText(toolResult(world, "toolu_cfg")), /Echo: from config/);
    assert.match(resultText(toolResult(world, "toolu_own")), /Echo: from session/);
    assert.equal(await c.close(), 0, c.child.stderrText);
    checkWire(c.child);

    const broken = JSON.stringify({ mcpServers: { bad: { command: "/nonexistent/mcp-server" } } });
    const run = runAcp([], { TAVIK_MCP_SERVERS_JSON: broken });
    assert.notEqual(run.status, 0, run.stderr);
    assert.equal(run.stdout, "", "nothing on the protocol stream");
    assert.match(run.stderr, /failed to start MCP server `bad` from TAVIK_MCP_SERVERS_JSON: MCP transport error: spawn failed: No such file or directory$/m);

    // Channels would not reach an editor's session: refused before anything starts.
    const marker = path.join(world.work, "server-was-spawned");
    const spawning = JSON.stringify({ mcpServers: { bad: { command: "sh", args: ["-c", `touch '${marker}'`] } } });
    const refused = runAcp(["--channels", "server:bad"], { TAVIK_MCP_SERVERS_JSON: spawning });
    assert.equal(refused.status, 1, refused.stderr);
    assert.equal(refused.stdout, "", "nothing on the protocol stream");
    assert.equal(refused.stderr,
                 "Error: --channels cannot be used with --acp: channel messages reach only the interactive TUI; leave the option out\n");
    assert.equal(fs.existsSync(marker), false, "a server was spawned for --channels");

    // A host that cannot get a provider ends with the provider's error and starts no server.
    const file = path.join(world.config, "config.json");
    const config = JSON.parse(fs.readFileSync(file, "utf8"));
    config.activeCustomProvider = "nothere";
    fs.writeFileSync(file, JSON.stringify(config, null, 2));
    const noProvider = runAcp([], { TAVIK_MCP_SERVERS_JSON: spawning });
    assert.notEqual(noProvider.status, 0, noProvider.stderr);
    assert.equal(noProvider.stdout, "", "nothing on the protocol stream");
    assert.match(noProvider.stderr, /no customProviders\[\] entry named `nothere`/);
    assert.doesNotMatch(noProvider.stderr, /failed to start MCP server/);
    assert.equal(fs.existsSync(marker), false, "the configured server was spawned");
  } finally {
    await world.cleanup();
  }
}

// The command line's servers serve every session the editor opens, beside the editor's own and
// the environment's: a --mcp-config file (relative to the project) naming the reference server is
// offered to the model, and its calls reach it, in a new session and in one loaded by a later
// host. A --mcp-config that cannot be used ends the start, and the editor's first request gets the
// loader's own reason.
async function caseCommandLine() {
  const world = await makeWorld({
    responses: [
      toolUse("toolu_cli", "mcp__cli__echo", { message: "from the command line" }),
      toolUse("toolu_env", "mcp__env__echo", { message: "from the environment" }),
      toolUse("toolu_own", "mcp__own__echo", { message: "from the editor" }),
      { text: "Done." },
      toolUse("toolu_loaded", "mcp__cli__echo", { message: "after the load" }),
      { text: "Done again." },
    ],
  });
  const initialize = JSON.stringify({ jsonrpc: "2.0", id: 1, method: "initialize", params: { protocolVersion: 1 } }) + "\n";
  const startError = (args, env = {}) => {
    const run = spawnSync(binary, ["--acp", ...args], { cwd: world.work, env: { ...world.env, ...env }, input: initialize,
                                                         encoding: "utf8", timeout: 60000 });
    assert.equal(run.status, 1, run.stderr);
    const answer = JSON.parse(run.stdout);
    assert.equal(answer.id, 1, run.stdout);
    assert.equal(answer.error.code, -32603, run.stdout);
    return answer.error.message;
  };
  try {
    fs.writeFileSync(path.join(world.work, "servers.json"),
                     JSON.stringify({ mcpServers: { cli: { command: "node", args: [everything, "stdio"] } } }));
    world.env.TAVIK_MCP_SERVERS_JSON = JSON.stringify({ env: { command: "node", args: [scriptedServer] } });
    const args = ["--mcp-config", "servers.json"];
    const own = [{ name: "own", command: "node", args: [scriptedServer], env: [] }];
    const c = await openWith(world, own, { args });
    assert.equal((await c.prompt("echo from every source", 120000)).stopReason, "end_turn");
    const first = world.server.requests()[0].body;
    const names = first.tools.map((t) => t.name);
    for (const name of ["mcp__cli__echo", "mcp__env__echo", "mcp__own__echo"]) assert.ok(names.includes(name), `${name}: ${names.join(", ")}`);
    assert.equal(first.tools.find((t) => t.name === "mcp__cli__echo").description, "Echoes back the input string");
    const answers = { toolu_cli: /Echo: from the command line/, toolu_env: /Echo: from the environment/, toolu_own: /Echo: from the editor/ };
    for (const [id, echo] of Object.entries(answers)) {
      const result = toolResult(world, id);
      assert.notEqual(result.is_error, true, `${id}: ${resultText(result)}`);
      assert.match(resultText(result), echo, id);
    }
    assert.match(c.child.stderrText, /MCP server attached[^\n]*server\W+cli[^\n]*source\W+--mcp-config\[1\]/);
    const sessionId = c.sessionId;
    assert.equal(await c.close(), 0, c.child.stderrText);
    checkWire(c.child);

    // A later host given the same option loads the session; the command line's server serves it.
    const again = connect(world, { permission: allowOnce, args });
    await again.initialize();
    await withTimeout(again.agent.request("session/load", { sessionId, cwd: world.work, mcpServers: [] }), 90000, "session/load");
    again.sessionId = sessionId;
    assert.equal((await again.prompt("once more", 120000)).stopReason, "end_turn");
    const loaded = toolResult(world, "toolu_loaded");
    assert.notEqual(loaded.is_error, true, resultText(loaded));
    assert.match(resultText(loaded), /Echo: after the load/);
    assert.equal(await again.close(), 0, again.child.stderrText);
    checkWire(again.child);

    const missing = path.join(world.work, "nothere.json");
    const cases = [
      [["--mcp-config", "nothere.json"], {},
       `tavik could not start: failed to read MCP config ${missing}: No such file or directory (os error 2)`],
      [["--mcp-config", "{\"mcpServers\":{\"env\":{\"command\":\"node\"}}}"], {},
       "tavik could not start: duplicate MCP server `env` configured by both --mcp-config[1] and TAVIK_MCP_SERVERS_JSON"],
      [["--mcp-config", "servers.json", "--mcp-config", "{\"cli\":{\"command\":\"node\"}}"], { TAVIK_MCP_SERVERS_JSON: "" },
       "tavik could not start: duplicate MCP server `cli` configured by both --mcp-config[1] and --mcp-config[2]"],
      [["--mcp-config", "[1]"], {}, "tavik could not start: --mcp-config[1] must be a JSON object"],
    ];
    for (const [argv, env, message] of cases) assert.equal(startError(argv, env), message, argv.join(" "));
  } finally {
    await world.cleanup();
  }
}

// With --strict-mcp-config a session gets the command line's servers and the editor's own, and
// nothing of the environment or the project's approved .mcp.json: a server named there is neither
// started nor offered, and a malformed one is not even read.
async function caseStrict() {
  const world = await makeWorld({
    responses: [
      toolUse("toolu_cli", "mcp__cli__echo", { message: "strictly the command line" }),
      toolUse("toolu_own", "mcp__own__echo", { message: "and the editor" }),
      { text: "Done." },
    ],
  });
  try {
    world.env.TAVIK_MCP_SERVERS_JSON = JSON.stringify({ env: { command: "node", args: [scriptedServer] } });
    world.env.TAVIK_MCP_SERVERS = "broken";
    fs.writeFileSync(path.join(world.work, ".mcp.json"),
                     JSON.stringify({ mcpServers: { proj: { command: "node", args: [scriptedServer] } } }));
    fs.mkdirSync(path.join(world.work, ".tavik"), { recursive: true });
    fs.writeFileSync(path.join(world.work, ".tavik", "settings.local.json"), JSON.stringify({ enableAllProjectMcpServers: true }));
    const inline = JSON.stringify({ cli: { command: "node", args: [everything, "stdio"] } });
    const c = await openWith(world, [{ name: "own", command: "node", args: [scriptedServer], env: [] }],
                             { args: ["--strict-mcp-config", "--mcp-config", inline] });
    assert.equal((await c.prompt("echo strictly", 120000)).stopReason, "end_turn");
    const names = world.server.requests()[0].body.tools.map((t) => t.name);
    assert.ok(names.includes("mcp__cli__echo") && names.includes("mcp__own__echo"), names.join(", "));
    assert.deepEqual(names.filter((n) => /^mcp__(env|proj)__/.test(n)), [], names.join(", "));
    assert.match(resultText(toolResult(world, "toolu_cli")), /Echo: strictly the command line/);
    assert.match(resultText(toolResult(world, "toolu_own")), /Echo: and the editor/);
    assert.doesNotMatch(c.child.stderrText, /MCP server attached[^\n]*server\W+(env|proj)\b/);
    assert.equal(await c.close(), 0, c.child.stderrText);
    checkWire(c.child);
  } finally {
    await world.cleanup();
  }
}

await runCases(
  {
    configured: caseConfigured,
    commandline: caseCommandLine,
    strict: caseStrict,
    deferred: caseDeferred,
    gatewayhooks: caseGatewayHooks,
    bothnames: caseBothNames,
    denyfilter: caseDenyFilter,
    stdio: caseStdio,
    http: () => caseNetwork("http", "streamableHttp", "/mcp", "web"),
    sse: () => caseNetwork("sse", "sse", "/sse", "events"),
    project: caseProject,
    dies: caseDies,
  },
  which,
);
