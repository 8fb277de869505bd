// End-to-end session titles and stored client options of `tavik --acp`, driven by the real Agent
// Client Protocol client SDK against the scripted model server.
//
//   node acp_title_e2e.mjs <tavik binary> <tavik_model_server binary> <npm peers dir> <case>
//
// Cases: "title" (the first prompt names the session through the title model: the request's
// shape, the session_info_update, the metadata file, session/list in this process and the next;
// a titled session asks no more), "options" (fast_mode, sub_agents and update_auto_install set by
// a client are written to config.json and read back by the next process; a session option is
// not), "fastmode" (a provider whose endpoint takes no priority tier is not offered fast_mode:
// setting it changes nothing and its requests carry no service_tier). Exits 77 (skipped) when
// the SDK or git is missing.

import fs from "node:fs";
import path from "node:path";
import assert from "node:assert/strict";
import { checkWire, connect, makeWorld, runCases, schema, setup, withTimeout } from "./harness.mjs";

const { which } = await setup();

const UTC = /^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$/;
const TITLE = "Count lines in the repo";

const request = (c, method, params, what = method) => withTimeout(c.agent.request(method, params), 60000, what);

function filesEndingWith(dir, suffix) {
  if (!fs.existsSync(dir)) return [];
  return fs
    .readdirSync(dir, { withFileTypes: true, recursive: true })
    .filter((e) => e.isFile() && e.name.endsWith(suffix))
    .map((e) => path.join(e.parentPath ?? e.path, e.name));
}

const titleRequests = (world) => {
  const file = path.join(world.root, "requests.jsonl.titles");
  return fs.existsSync(file)
    ? fs.readFileSync(file, "utf8").trimEnd().split("\n").filter(Boolean).map((l) => JSON.parse(l))
    : [];
};

async function caseTitle() {
  const world = await makeWorld({
    responses: [{ text: "There are 12 lines." }, { text: "And 3 in tests." }],
    title: { text: `Here it is:\n\`\`\`json\n{"title": "${TITLE}"}\n\`\`\`` },
  });
  try {
    const first = connect(world);
    const sessionId = await first.open();
    const prompt = "  How many lines are in this repo?\n";
    assert.equal((await first.prompt(prompt)).stopReason, "end_turn");
    const info = await first.waitUpdate((u) => u.update.sessionUpdate === "session_info_update", 60000, "session_info_update");
    assert.equal(info.sessionId, sessionId);
    assert.equal(info.update.title, TITLE);
    assert.match(info.update.updatedAt, UTC);
    assert.equal("_meta" in info.update, false);

    // The title request: the small model (the provider's model when it names none), the
    // instructions as system text, the prompt trimmed as the one user message, nothing else.
    const titles = titleRequests(world);
    assert.equal(titles.length, 1, JSON.stringify(titles));
    const body = titles[0].body;
    assert.equal(titles[0].path, "/v1/messages");
    assert.equal(body.model, "verado-test");
    assert.ok(body.system.startsWith("Generate a concise, sentence-case title (3-7 words)"), body.system);
    assert.ok(body.system.endsWith('Bad (wrong case): {"title": "Fix Login Button On Mobile"}'), body.system);
    assert.equal(body.max_tokens, 4096);
    assert.equal(body.messages.length, 1);
    assert.equal(body.messages[0].role, "user");
    const content = body.messages[0].content;
    const sent = typeof content === "string" ? content : content.map((b) => b.text).join("");
    assert.equal(sent, "How many lines are in this repo?");
    for (const key of ["tools", "thinking", "temperature", "tool_choice"]) assert.equal(key in body, false, key);
    // The turn's own request is untouched by it.
    assert.equal(world.server.requests().length, 1);

    // Stored beside the transcript, listed at once.
    const metas = filesEndingWith(path.join(world.config, "projects"), `${sessionId}.meta.json`);
    assert.equal(metas.length, 1, JSON.stringify(metas));
    assert.equal(JSON.parse(fs.readFileSync(metas[0], "utf8")).title, TITLE);
    const listed = await request(first, "session/list", { cwd: world.work });
    schema.zListSessionsResponse.parse(listed);
    assert.equal(listed.sessions.find((s) => s.sessionId === sessionId)?.title, TITLE);

    // A titled session asks no more.
    assert.equal((await first.prompt("And in the tests folder?")).stopReason, "end_turn");
    assert.equal(titleRequests(world).length, 1);
    assert.equal(first.updates.filter((u) => u.update.sessionUpdate === "session_info_update").length, 1);
    assert.equal(await first.close(), 0, first.child.stderrText);
    checkWire(first.child);

    // The next process lists it with its title from the metadata file.
    const second = connect(world);
    await second.initialize();
    const again = await request(second, "session/list", { cwd: world.work });
    assert.equal(again.sessions.find((s) => s.sessionId === sessionId)?.title, TITLE);
    assert.equal(await second.close(), 0, second.child.stderrText);
  } finally {
    await world.cleanup();
  }
}

// The active provider made one on OpenAI's own endpoint, the one kind fast mode applies to; the
// case runs no prompt, so nothing is sent there.
function useOpenAIEndpoint(world) {
  const file = path.join(world.config, "config.json");
  const config = JSON.parse(fs.readFileSync(file, "utf8"));
  Object.assign(config.customProviders[0], { format: "openai", baseUrl: "https://api.openai.com/v1" });
  fs.writeFileSync(file, JSON.stringify(config, null, 2));
}

async function caseOptions() {
  const world = await makeWorld({ responses: [] });
  const configPath = path.join(world.config, "config.json");
  const readConfig = () => JSON.parse(fs.readFileSync(configPath, "utf8"));
  const current = (options, id) => options.find((o) => o.id === id)?.currentValue;
  useOpenAIEndpoint(world);
  try {
    const first = connect(world);
    const sessionId = await first.open();
    const set = async (configId, value) => {
      const result = await request(first, "session/set_config_option", { sessionId, configId, value }, `${configId}=${value}`);
      schema.zSetSessionConfigOptionResponse.parse(result);
      return result.configOptions;
    };
    const before = fs.readFileSync(configPath, "utf8");
    await set("permissions", "acceptEdits");
    assert.equal(fs.readFileSync(configPath, "utf8"), before, "a session option never touches config.json");

    await set("fast_mode", "on");
    await set("sub_agents", "off");
    const options = await set("update_auto_install", "on");
    assert.equal(current(options, "fast_mode"), "on");
    const stored = readConfig();
    assert.equal(stored.serviceTier, "fast");
    assert.deepEqual(stored.features, { fastMode: true });
    assert.equal(stored.subAgentsEnabled, false);
    assert.equal(stored.updates.autoInstall, true);
    // The provider and trust entries survive the rewrites.
    assert.equal(stored.activeCustomProvider, "scripted");
    assert.equal(stored.projects[world.work].hasTrustDialogAccepted, true);
    assert.equal(await first.close(), 0, first.child.stderrText);
    checkWire(first.child);

    // The next process starts from the stored values.
    const second = connect(world);
    await second.initialize();
    const created = await request(second, "session/new", { cwd: world.work, mcpServers: [] });
    assert.equal(current(created.configOptions, "fast_mode"), "on");
    assert.equal(current(created.configOptions, "sub_agents"), "off");
    assert.equal(current(created.configOptions, "update_auto_install"), "on");
    assert.equal(current(created.configOptions, "permissions"), "default", "session options start afresh");
    await request(second, "session/set_config_option", { sessionId: created.sessionId, configId: "fast_mode", value: "off" });
    const after = readConfig();
    assert.equal("serviceTier" in after, false);
    assert.equal("features" in after, false);
    assert.equal(await second.close(), 0, second.child.stderrText);
  } finally {
    await world.cleanup();
  }
}

async function caseFastMode() {
  const world = await makeWorld({ responses: [{ text: "Done." }] });
  const configPath = path.join(world.config, "config.json");
  // An OpenAI-format provider on a loopback address, with fast mode stored as on.
  const config = JSON.parse(fs.readFileSync(configPath, "utf8"));
  Object.assign(config.customProviders[0], { format: "openai", baseUrl: `http://127.0.0.1:${world.server.port}/v1` });
  config.serviceTier = "fast";
  config.features = { fastMode: true };
  fs.writeFileSync(configPath, JSON.stringify(config, null, 2));
  try {
    const c = connect(world);
    await c.initialize();
    const created = await request(c, "session/new", { cwd: world.work, mcpServers: [] });
    const ids = created.configOptions.map((o) => o.id);
    assert.equal(ids.includes("fast_mode"), false, JSON.stringify(ids));
    for (const id of ["permissions", "sub_agents", "update_auto_install"]) assert.ok(ids.includes(id), id);

    const before = fs.readFileSync(configPath, "utf8");
    const result = await request(c, "session/set_config_option", {
      sessionId: created.sessionId,
      configId: "fast_mode",
      value: "off",
    });
    assert.equal(result.configOptions.some((o) => o.id === "fast_mode"), false);
    assert.equal(fs.readFileSync(configPath, "utf8"), before, "the stored choice stays for a provider that takes it");

    c.sessionId = created.sessionId;
    assert.equal((await c.prompt("Say done.")).stopReason, "end_turn");
    const turns = world.server.requests().filter((r) => r.path === "/v1/chat/completions");
    assert.ok(turns.length >= 1, JSON.stringify(world.server.requests().map((r) => r.path)));
    for (const turn of turns) {
      assert.equal("service_tier" in turn.body, false);
      assert.equal("serviceTier" in turn.body, false);
    }
    assert.equal(await c.close(), 0, c.child.stderrText);
    checkWire(c.child);
  } finally {
    await world.cleanup();
  }
}

await runCases({ title: caseTitle, options: caseOptions, fastmode: caseFastMode }, which);
