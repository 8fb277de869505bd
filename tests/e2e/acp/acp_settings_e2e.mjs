// End-to-end settings faults of `tavik --acp`, driven by the real Agent Client Protocol client SDK
// against the scripted model server: a settings file that should supply the deny rule
// `Bash(rm:*)` but cannot be read whole never lets the denied `rm` run, also in
// bypassPermissions, and the client is told which file is broken and where; a byte-order mark is
// no damage; a mended file counts from the next turn on; a damaged config.json and a session file
// that gives no conversation are reported with their names.
//
//   node acp_settings_e2e.mjs <tavik binary> <tavik_model_server binary> <npm peers dir> <case>
//
// Cases: one per damaged form ("brace", "comma", "comment", "utf8", "deny-string", "twice",
// "twice-deny", "fifo", "device", "dangling", "huge", "local", "user",
// "user-fifo", "cli-file", "cli-inline"), "asked", "mended", "bom", "config", "session-file",
// "session-special", "mcp-special". Exits
// 77 (skipped) when the SDK or git is missing.

import { spawnSync } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import assert from "node:assert/strict";
import { chunkTexts, checkWire, connect, makeWorld, neverAsked, resultText, runCases, setup, toolResult, withTimeout } from "./harness.mjs";

const { which, binary } = await setup();

const bash = (id, command) => ({ blocks: [{ type: "tool_use", id, name: "Bash", input: { command }, parts: 2 }] });
const deny = '{"permissions":{"deny":["Bash(rm:*)"]}}';

// What stands where a settings file belongs when it is not a file that can be read whole, and what
// the user is told about it (`at`: the settings file's path).
const fifo = (at) => assert.equal(spawnSync("mkfifo", [at]).status, 0, `mkfifo ${at}`);
const notRegular = (what) => (at) => `cannot be read: failed to read ${at}: it is ${what}, not a regular file`;

// Each damaged form, the file it is in and what the user is told about it. `file` is where the
// bytes go: the project's settings.json, its settings.local.json, the user's settings.json, a file
// named by --settings, or --settings itself. `make` puts something other than bytes there.
const damaged = {
  brace: { file: "project", bytes: '{"permissions":{"deny":["Bash(rm:*)"]}', problem: "not valid JSON: EOF while parsing an object at line 1 column 38" },
  comma: { file: "project", bytes: '{"permissions":{"deny":["Bash(rm:*)"],}}', problem: "not valid JSON: trailing comma at line 1 column 39" },
  comment: { file: "project", bytes: '{\n  // keep rm away\n  "permissions":{"deny":["Bash(rm:*)"]}\n}\n', problem: "not valid JSON: key must be a string at line 2 column 3" },
  utf8: { file: "project", bytes: Buffer.from('{"permissions":{"deny":["Bash(rm:*)","caf\xe9"]}}', "latin1"), problem: "not valid JSON: invalid unicode code point at line 1 column 43" },
  "deny-string": { file: "project", bytes: '{"permissions":{"deny":"Bash(rm:*)"}}', problem: "`permissions.deny` is not a list of rule texts at line 1 column 24" },
  // A key that carries rules given twice: the later value would win, and the deny rule a reader
  // sees would not be in force.
  twice: { file: "project", bytes: '{"permissions":{"deny":["Bash(rm:*)"]},"permissions":{}}', problem: "`permissions` is given twice, again at line 1 column 52" },
  "twice-deny": { file: "project", bytes: '{"permissions":{"deny":["Bash(rm:*)"],"deny":[]}}', problem: "`permissions.deny` is given twice, again at line 1 column 44" },
  // Neither a FIFO nor a device is ever opened: nothing blocks and nothing endless is read.
  fifo: { file: "project", make: fifo, problem: notRegular("a named pipe (FIFO)") },
  device: { file: "project", make: (at) => fs.symlinkSync("/dev/zero", at), problem: notRegular("a character device") },
  // A link that leads nowhere is not a missing file: the rules behind it are not in force.
  dangling: {
    file: "project",
    make: (at) => fs.symlinkSync(path.join(path.dirname(at), "moved-away.json"), at),
    problem: (at) => `cannot be read: failed to read ${at}: it is a link to ${path.join(path.dirname(at), "moved-away.json")}, which does not exist`,
  },
  huge: {
    file: "project",
    bytes: deny + " ".repeat(20 << 20),
    problem: (at) => `cannot be read: failed to read ${at}: it holds ${deny.length + (20 << 20)} bytes, over the limit of 10485760 bytes for a file tavik reads its settings from`,
  },
  local: { file: "local", bytes: '{"permissions":{"deny":["Bash(rm:*)"],}}', problem: "not valid JSON: trailing comma at line 1 column 39" },
  user: { file: "user", bytes: '{"permissions":{"deny":["Bash(rm:*)"]', problem: "not valid JSON: EOF while parsing an object at line 1 column 37" },
  "user-fifo": { file: "user", make: fifo, problem: notRegular("a named pipe (FIFO)") },
  "cli-file": { file: "cli-file", bytes: '{"permissions":{"deny":["Bash(rm:*)"]}', problem: "not valid JSON: EOF while parsing an object at line 1 column 38" },
  "cli-inline": { file: "cli-inline", bytes: '{"permissions":{"deny":["Bash(rm:*)"],}}', problem: "not valid JSON: trailing comma at line 1 column 39" },
};

// Puts the bytes where the form says; returns the source the messages name and tavik's arguments.
function place(world, form) {
  const tavikDir = path.join(world.work, ".tavik");
  fs.mkdirSync(tavikDir, { recursive: true });
  const at = {
    project: path.join(tavikDir, "settings.json"),
    local: path.join(tavikDir, "settings.local.json"),
    user: path.join(world.config, "settings.json"),
    "cli-file": path.join(world.root, "rules.json"),
  }[form.file];
  if (form.file === "cli-inline") return { source: "--settings[1]", problem: form.problem, args: ["--settings", form.bytes.toString()] };
  if (form.make) form.make(at);
  else fs.writeFileSync(at, form.bytes);
  const problem = typeof form.problem === "function" ? form.problem(at) : form.problem;
  return { source: at, problem, args: form.file === "cli-file" ? ["--settings", "../rules.json"] : [] };
}

// A second folder, trusted and without settings of its own, for a session beside the damaged one.
function healthyFolder(world) {
  const healthy = path.join(world.root, "healthy");
  fs.mkdirSync(healthy);
  const configFile = path.join(world.config, "config.json");
  const config = JSON.parse(fs.readFileSync(configFile, "utf8"));
  config.projects[healthy] = { hasTrustDialogAccepted: true };
  fs.writeFileSync(configFile, JSON.stringify(config, null, 2));
  return healthy;
}

const newSession = async (c, cwd) =>
  (await withTimeout(c.agent.request("session/new", { cwd, mcpServers: [] }), 60000, `session/new in ${cwd}`)).sessionId;
const promptIn = (c, sessionId, text) =>
  withTimeout(c.agent.request("session/prompt", { sessionId, prompt: [{ type: "text", text }] }), 60000, `session/prompt "${text}"`);

async function setMode(c, sessionId, mode) {
  const changed = await c.agent.request("session/set_config_option", { sessionId, configId: "permissions", value: mode });
  assert.equal(changed.configOptions.find((o) => o.id === "permissions").currentValue, mode);
}

// In bypassPermissions, with the client ready to allow anything: the denied `rm` is refused without
// a question, the refusal names the file and where it is damaged, and the turn's first words to
// the client are the notice naming it. The victim survives. The damaged session is made while a
// session of a healthy folder in the same process runs a turn: neither waits for the other.
function damagedCase(form) {
  return async () => {
    const world = await makeWorld({
      responses: [bash("toolu_rm", "rm -f victim.txt"), { text: "Refused." }],
      routes: [{ systemContains: "", promptStartsWith: "are you there", responses: [{ text: "Healthy." }] }],
    });
    try {
      const { source, problem, args } = place(world, form);
      const healthy = healthyFolder(world);
      fs.writeFileSync(path.join(world.work, "victim.txt"), "keep me\n");
      const c = connect(world, { args, permission: neverAsked });
      await c.initialize();
      const other = await newSession(c, healthy);
      const [sessionId, answered] = await Promise.all([newSession(c, world.work), promptIn(c, other, "are you there")]);
      assert.equal(answered.stopReason, "end_turn");
      // A file every session reads (the user's, --settings) tells the healthy one too.
      assert.equal(chunkTexts(c.updates.filter((u) => u.sessionId === other)).at(-1), "Healthy.");
      c.sessionId = sessionId;
      await setMode(c, sessionId, "bypassPermissions");
      assert.equal((await c.prompt("delete the victim", 60000)).stopReason, "end_turn");
      assert.ok(fs.existsSync(path.join(world.work, "victim.txt")), "the denied command must not run");
      assert.equal(c.permissionRequests.length, 0, "bypassPermissions asks nobody");
      const result = toolResult(world, "toolu_rm");
      assert.equal(result.is_error, true);
      const named = `${source} (${problem}) cannot be read whole, so the permission rules it holds are not in force`;
      assert.ok(resultText(result).includes(named), resultText(result));
      assert.match(resultText(result), /the permission mode bypassPermissions asks nobody, so the call is refused; fix the file/);
      const [notice] = chunkTexts(c.updates.filter((u) => u.sessionId === sessionId));
      assert.equal(notice, `Permission rules are not in force: ${source} cannot be read whole (${problem}). ` +
        "Until it is fixed every tool call is asked about, and refused in bypassPermissions and dontAsk, which ask nobody.\n\n");
      assert.equal(await c.close(), 0, c.child.stderrText);
      checkWire(c.child);
    } finally {
      await world.cleanup();
    }
  };
}

// In default mode a call no rule covers is asked about with the file named, without "allow
// always" (no rule could be stored in a file that cannot be read); an allow rule of an intact
// source does not run it unasked either. The notice comes once per session, not every turn.
async function caseAsked() {
  const world = await makeWorld({
    responses: [bash("toolu_touch", "touch made.txt"), { text: "Asked." }, bash("toolu_again", "touch again.txt"), { text: "Asked again." }],
  });
  try {
    const { source } = place(world, damaged.comma);
    world.env.TAVIK_ALLOW_RULES = "Bash(touch:*)";
    const c = connect(world, { permission: (req) => ({ outcome: { outcome: "selected", optionId: "reject_once" } }) });
    await c.open();
    assert.equal((await c.prompt("make it")).stopReason, "end_turn");
    assert.equal((await c.prompt("again")).stopReason, "end_turn");
    assert.deepEqual(c.permissionRequests.map((r) => r.toolCall.toolCallId), ["toolu_touch", "toolu_again"]);
    for (const r of c.permissionRequests) assert.deepEqual(r.options.map((o) => o.optionId), ["allow_once", "reject_once"]);
    // The question's text as written (the SDK hands the client the schema's members only).
    const asked = c.child.rawLines.map((l) => JSON.parse(l)).filter((m) => m.method === "session/request_permission");
    assert.equal(asked.length, 2);
    for (const m of asked) {
      assert.ok(m.params.message.includes(`Asked because the settings file ${source} (${damaged.comma.problem}) cannot be read whole`),
        m.params.message);
    }
    assert.equal(fs.existsSync(path.join(world.work, "made.txt")), false);
    assert.equal(chunkTexts(c.updates).filter((t) => t.startsWith("Permission rules are not in force")).length, 1);
    assert.equal(await c.close(), 0, c.child.stderrText);
    checkWire(c.child);
  } finally {
    await world.cleanup();
  }
}

// The user mends the file while the session runs: the next turn's `rm` meets the deny rule itself.
async function caseMended() {
  const world = await makeWorld({
    responses: [bash("toolu_broken", "rm -f victim.txt"), { text: "Refused." }, bash("toolu_mended", "rm -f victim.txt"), { text: "Denied." }],
  });
  try {
    place(world, damaged.brace);
    fs.writeFileSync(path.join(world.work, "victim.txt"), "keep me\n");
    const c = connect(world, { permission: neverAsked });
    const sessionId = await c.open();
    await setMode(c, sessionId, "bypassPermissions");
    assert.equal((await c.prompt("delete it")).stopReason, "end_turn");
    assert.match(resultText(toolResult(world, "toolu_broken")), /cannot be read whole/);
    fs.writeFileSync(path.join(world.work, ".tavik", "settings.json"), deny);
    assert.equal((await c.prompt("delete it now")).stopReason, "end_turn");
    assert.match(resultText(toolResult(world, "toolu_mended")), /denied by stored rule: Bash\(rm:\*\)/);
    assert.ok(fs.existsSync(path.join(world.work, "victim.txt")));
    assert.equal(chunkTexts(c.updates).filter((t) => t.startsWith("Permission rules are not in force")).length, 1);
    assert.equal(await c.close(), 0, c.child.stderrText);
    checkWire(c.child);
  } finally {
    await world.cleanup();
  }
}

// A byte-order mark at the start of settings.json and of config.json is the text's start: the
// workspace is trusted, the provider found, and the deny rule refuses the `rm` outright.
async function caseBom() {
  const world = await makeWorld({ responses: [bash("toolu_bom", "rm -f victim.txt"), { text: "Denied." }] });
  try {
    const bom = "\ufeff";
    const configFile = path.join(world.config, "config.json");
    fs.writeFileSync(configFile, bom + fs.readFileSync(configFile, "utf8"));
    fs.mkdirSync(path.join(world.work, ".tavik"));
    fs.writeFileSync(path.join(world.work, ".tavik", "settings.json"), bom + deny);
    fs.writeFileSync(path.join(world.work, "victim.txt"), "keep me\n");
    const c = connect(world, { permission: neverAsked });
    const sessionId = await c.open();
    await setMode(c, sessionId, "bypassPermissions");
    assert.equal((await c.prompt("delete it")).stopReason, "end_turn");
    assert.match(resultText(toolResult(world, "toolu_bom")), /denied by stored rule: Bash\(rm:\*\)/);
    assert.ok(fs.existsSync(path.join(world.work, "victim.txt")));
    assert.deepEqual(chunkTexts(c.updates), ["Denied."]);
    assert.equal(await c.close(), 0, c.child.stderrText);
    checkWire(c.child);
  } finally {
    await world.cleanup();
  }
}

// A damaged config.json ends the host at start with the file, the line and the column, not as an
// untrusted workspace; so does one that is JSON but not an object (no reader takes it), one that
// is a FIFO (never opened, so the start does not hang) and a link to a device. Nothing is written
// to the protocol stream.
async function caseConfig() {
  const world = await makeWorld({ responses: [] });
  try {
    const configFile = path.join(world.config, "config.json");
    const forms = [
      ["trailing comma", fs.readFileSync(configFile, "utf8").replace(/\n}$/, ",\n}"), /trailing comma at line \d+ column 1\b/],
      ["cut short", '{"projects": {', /EOF while parsing an object at line 1 column 14/],
      ["empty", "", /EOF while parsing a value at line 1 column 0/],
      ["array", '[1,"two",{"x":null}]', /: it holds a JSON array, where a JSON object \(the providers, the trusted folders and the preferences\) is expected\. Fix the file/],
      ["number", "7", /: it holds a JSON number, where a JSON object/],
      ["fifo", fifo, /config\.json cannot be read: it is a named pipe \(FIFO\), not a regular file\. /],
      ["device", (at) => fs.symlinkSync("/dev/zero", at), /config\.json cannot be read: it is a character device, not a regular file\. /],
    ];
    for (const [name, text, reader] of forms) {
      fs.rmSync(configFile, { force: true });
      if (typeof text === "function") text(configFile);
      else fs.writeFileSync(configFile, text);
      const run = spawnSync(binary, ["--acp"], { cwd: world.work, env: world.env, input: "", encoding: "utf8", timeout: 60000 });
      assert.notEqual(run.status, 0, name);
      assert.equal(run.stdout, "", name);
      assert.ok(run.stderr.includes(`the configuration file ${configFile} cannot be read: `), `${name}: ${run.stderr}`);
      assert.match(run.stderr, reader, name);
      assert.doesNotMatch(run.stderr, /workspace not trusted/, name);
    }
  } finally {
    await world.cleanup();
  }
}

// A session file with nothing but damaged lines is named in the error of session/load; one that
// is empty, like a session that has no file, is "not found".
async function caseSessionFile() {
  const world = await makeWorld({ responses: [{ text: "stored" }] });
  try {
    const first = connect(world);
    const sessionId = await first.open();
    assert.equal((await first.prompt("store me")).stopReason, "end_turn");
    assert.equal(await first.close(), 0, first.child.stderrText);
    const projects = path.join(world.config, "projects");
    const [folder] = fs.readdirSync(projects);
    const file = path.join(projects, folder, `${sessionId}.jsonl`);
    assert.ok(fs.existsSync(file), file);

    const c = connect(world);
    await c.initialize();
    const load = () => c.agent.request("session/load", { sessionId, cwd: world.work, mcpServers: [] });
    // A line too long to be any entry (here an object that would read, if it were read whole) is
    // not read whole to find that out: the file is named all the same.
    const endless = '{"type":"system","pad":"' + "x".repeat(70 << 20) + '"}\n';
    const damaged = `failed to read transcript for session ${sessionId}: ${file} holds no conversation entry that can be read; move the file aside (or remove it) and start a new session`;
    const notFound = `Session not found: ${sessionId}`;
    // An empty file reads whole: it holds no conversation, as a missing one.
    for (const [name, bytes, code, message] of [
      ["empty", "", -32602, notFound],
      ["blank lines", "\n  \n", -32602, notFound],
      ["damaged", "{not json\n\u0000\u0001\n", -32603, damaged],
      ["endless line", endless, -32603, damaged],
      ["missing", null, -32602, notFound],
    ]) {
      if (bytes === null) fs.rmSync(file);
      else fs.writeFileSync(file, bytes);
      await assert.rejects(load(), (e) => {
        assert.equal(e.code, code, name);
        assert.equal(e.message, message, name);
        return true;
      }, name);
    }
    assert.equal(await c.close(), 0, c.child.stderrText);
    checkWire(c.child);
  } finally {
    await world.cleanup();
  }
}

// A transcript or its metadata that is not a regular file is never opened: a FIFO there does not
// hold session/load, a link to a device is not read without end, and a link that leads nowhere is
// named, not taken for a session that does not exist. Each is answered within seconds, and a
// session that is well is loaded meanwhile by the same process.
async function caseSessionSpecial() {
  const world = await makeWorld({ responses: [{ text: "stored" }, { text: "kept" }] });
  try {
    const first = connect(world);
    const sessionId = await first.open();
    assert.equal((await first.prompt("store me")).stopReason, "end_turn");
    const other = await withTimeout(first.agent.request("session/new", { cwd: world.work, mcpServers: [] }), 60000, "session/new");
    first.sessionId = other.sessionId;
    assert.equal((await first.prompt("keep me")).stopReason, "end_turn");
    assert.equal(await first.close(), 0, first.child.stderrText);
    const projects = path.join(world.config, "projects");
    const [folder] = fs.readdirSync(projects);
    const file = path.join(projects, folder, `${sessionId}.jsonl`);
    const meta = path.join(projects, folder, `${sessionId}.meta.json`);
    const kept = fs.readFileSync(file);
    const keptMeta = fs.existsSync(meta) ? fs.readFileSync(meta) : null;

    const c = connect(world);
    await c.initialize();
    const load = (id) => withTimeout(c.agent.request("session/load", { sessionId: id, cwd: world.work, mcpServers: [] }), 10000, `session/load ${id}`);
    const refused = (what) => (e) => {
      assert.equal(e.code, -32603, `${what}: ${JSON.stringify(e)}`);
      assert.equal(e.message, `failed to read transcript for session ${sessionId}: failed to read ${file}: ${what}`);
      return true;
    };
    for (const [name, make, what] of [
      ["fifo", fifo, "it is a named pipe (FIFO), not a regular file"],
      ["device", (at) => fs.symlinkSync("/dev/zero", at), "it is a character device, not a regular file"],
      ["dangling", (at) => fs.symlinkSync(`${at}.moved`, at), `it is a link to ${file}.moved, which does not exist`],
    ]) {
      fs.rmSync(file, { force: true });
      make(file);
      await assert.rejects(load(sessionId), refused(what), name);
      await load(other.sessionId);
    }
    fs.rmSync(file, { force: true });
    fs.writeFileSync(file, kept);
    // The metadata only adds to a session: one that cannot be read leaves it in the default mode.
    for (const [name, make] of [["meta fifo", fifo], ["meta device", (at) => fs.symlinkSync("/dev/zero", at)]]) {
      fs.rmSync(meta, { force: true });
      make(meta);
      await load(sessionId).catch((e) => assert.fail(`${name}: ${JSON.stringify(e)}`));
    }
    fs.rmSync(meta, { force: true });
    if (keptMeta) fs.writeFileSync(meta, keptMeta);
    assert.equal(await c.close(), 0, c.child.stderrText);
    checkWire(c.child);
  } finally {
    await world.cleanup();
  }
}

// A project's `.mcp.json` that is a FIFO, a link to a device or a link that leads nowhere is never
// opened: the host refuses to start at once and says which file cannot be read and why.
async function caseMcpSpecial() {
  const world = await makeWorld({ responses: [] });
  try {
    const file = path.join(world.work, ".mcp.json");
    for (const [name, make, what] of [
      ["fifo", fifo, "it is a named pipe (FIFO), not a regular file"],
      ["device", (at) => fs.symlinkSync("/dev/zero", at), "it is a character device, not a regular file"],
      ["dangling", (at) => fs.symlinkSync(`${at}.moved`, at), `it is a link to ${file}.moved, which does not exist`],
    ]) {
      fs.rmSync(file, { force: true });
      make(file);
      const started = Date.now();
      const run = spawnSync(binary, ["--acp"], { cwd: world.work, env: world.env, input: "", encoding: "utf8", timeout: 10000 });
      assert.ok(Date.now() - started < 10000, `${name}: answered within seconds`);
      assert.notEqual(run.status, 0, name);
      assert.equal(run.stdout, "", name);
      // The file named in the message, the reason as its cause.
      assert.ok(run.stderr.includes(`Error: failed to read ${file}\n\nCaused by:\n    ${what}\n`), `${name}: ${run.stderr}`);
    }
  } finally {
    await world.cleanup();
  }
}

await runCases(
  {
    ...Object.fromEntries(Object.entries(damaged).map(([name, form]) => [name, damagedCase(form)])),
    asked: caseAsked,
    mended: caseMended,
    bom: caseBom,
    config: caseConfig,
    "session-file": caseSessionFile,
    "session-special": caseSessionSpecial,
    "mcp-special": caseMcpSpecial,
  },
  which,
);
