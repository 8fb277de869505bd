// End-to-end session/list and session/load of `tavik --acp`: a session stored by one process is
// listed, loaded and continued by another, driven by the real Agent Client Protocol client SDK
// against the scripted model server.
//
//   node acp_session_e2e.mjs <tavik binary> <tavik_model_server binary> <npm peers dir> <case>
//
// Cases: "continue" (process 1 runs a turn; process 2 lists, loads and prompts, and the model sees
// the first turn), "errors" (the refusals of both methods). Exits 77 (skipped) when the SDK or git
// is missing.

import fs from "node:fs";
import { spawnSync } from "node:child_process";
import path from "node:path";
import assert from "node:assert/strict";
import { checkWire, chunkTexts, connect, findTranscripts, makeWorld, runCases, schema, setup, splitTailContext, startInterface, withTimeout } from "./harness.mjs";

const { which } = await setup();

const UTC = /^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$/;

const request = (c, method, params, what = method) => withTimeout(c.agent.request(method, params), 60000, what);

// Resolves with the JSON-RPC error of a request that must fail.
async function refusal(c, method, params) {
  try {
    const result = await request(c, method, params);
    assert.fail(`${method} ${JSON.stringify(params)} succeeded: ${JSON.stringify(result)}`);
  } catch (error) {
    if (error instanceof assert.AssertionError) throw error;
    return { code: error.code, message: error.message };
  }
}

function textOf(message) {
  return typeof message.content === "string"
    ? message.content
    : message.content.filter((b) => b.type === "text").map((b) => b.text).join("\n");
}

async function caseContinue() {
  const world = await makeWorld({
    responses: [{ text: "The answer is 42", textChunks: ["The answer", " is 42"] }, { text: "Still 42." }],
  });
  try {
    // Process 1: one turn, then gone.
    const startedAt = Date.now();
    const first = connect(world);
    const sessionId = await first.open();
    assert.equal((await first.prompt("what is the answer?")).stopReason, "end_turn");
    assert.equal(await first.close(), 0, first.child.stderrText);
    checkWire(first.child);

    // Process 2: lists the stored session, loads it and continues it.
    const second = connect(world);
    await second.initialize();
    const listed = await request(second, "session/list", { cwd: world.work });
    schema.zListSessionsResponse.parse(listed);
    assert.deepEqual(Object.keys(listed), ["sessions"], "no cursor");
    assert.equal(listed.sessions.length, 1, JSON.stringify(listed));
    const entry = listed.sessions[0];
    assert.equal(entry.sessionId, sessionId);
    assert.equal(entry.cwd, world.work);
    // The title model may or may not have answered before the first process went away.
    if ("title" in entry) assert.equal(entry.title, "Scripted session");
    assert.match(entry.updatedAt, UTC);
    const updated = Date.parse(entry.updatedAt);
    assert.ok(updated >= startedAt - 1000 && updated <= Date.now() + 1000, `updatedAt ${entry.updatedAt}`);
    // No params, {} and a cursor list the same (the child runs in the working directory).
    for (const params of [undefined, {}, { cursor: "next-page" }]) {
      assert.deepEqual(await request(second, "session/list", params), listed, JSON.stringify(params));
    }

    const updatesBefore = second.updates.length;
    const loaded = await request(second, "session/load", { sessionId, cwd: world.work, mcpServers: [] });
    schema.zLoadSessionResponse.parse(loaded);
    assert.deepEqual(loaded, { sessionId });
    assert.equal(second.updates.length, updatesBefore, "loading replays nothing");
    // A second load in the same process answers the same.
    assert.deepEqual(await request(second, "session/load", { sessionId, cwd: world.work, mcpServers: [] }), { sessionId });

    second.sessionId = sessionId;
    assert.equal((await second.prompt("and now?")).stopReason, "end_turn");
    assert.deepEqual(chunkTexts(second.updates), ["Still 42."]);

    // The model sees the first turn before the new prompt.
    const requests = world.server.requests();
    assert.equal(requests.length, 2);
    // The git status rides on each request's tail and is not part of the conversation itself.
    const { messages: before, context: firstContext } = splitTailContext(requests[0].body.messages);
    const { messages: after, context: secondContext } = splitTailContext(requests[1].body.messages);
    assert.ok(firstContext?.startsWith("gitStatus: ") && secondContext === firstContext, "each request carries the git status");
    assert.deepEqual(after.slice(0, before.length), before, "the first turn's messages are sent again unchanged");
    assert.deepEqual(after[before.length], { role: "assistant", content: [{ type: "text", text: "The answer is 42" }] });
    assert.equal(after.length, before.length + 2);
    assert.equal(after.at(-1).role, "user");
    assert.equal(textOf(after.at(-1)), "and now?");

    // Listed once now that it is open, with the open record's values.
    const relisted = await request(second, "session/list", { cwd: world.work });
    assert.deepEqual(relisted.sessions.map((s) => s.sessionId), [sessionId]);
    assert.equal(await second.close(), 0, second.child.stderrText);
    checkWire(second.child);

    // One transcript; the continuation chains onto the first turn's last entry.
    const files = findTranscripts(path.join(world.config, "projects"));
    assert.deepEqual(files.map((f) => path.basename(f)), [`${sessionId}.jsonl`]);
    const entries = fs.readFileSync(files[0], "utf8").trimEnd().split("\n").map((l) => JSON.parse(l));
    const answer = entries.find((e) => e.type === "assistant" && JSON.stringify(e).includes("The answer is 42"));
    const next = entries.find((e) => e.type === "user" && JSON.stringify(e).includes("and now?"));
    assert.ok(answer && next, "both turns are in the transcript");
    assert.equal(next.parentUuid, answer.uuid, "the new prompt follows the loaded conversation");
  } finally {
    await world.cleanup();
  }
}

async function caseErrors() {
  const world = await makeWorld({ responses: [{ text: "stored" }] });
  try {
    const first = connect(world);
    const sessionId = await first.open();
    assert.equal((await first.prompt("store me")).stopReason, "end_turn");
    assert.equal(await first.close(), 0, first.child.stderrText);

    const c = connect(world);
    // Before initialize.
    const early = { code: -32600, message: "Not initialized. Call initialize first." };
    assert.deepEqual(await refusal(c, "session/load", { sessionId, cwd: world.work, mcpServers: [] }), early);
    assert.deepEqual(await refusal(c, "session/list", {}), early);
    await c.initialize();

    const notFound = (id) => ({ code: -32602, message: `Session not found: ${id}` });
    assert.deepEqual(await refusal(c, "session/load", { sessionId: "sess-unknown", cwd: world.work, mcpServers: [] }), notFound("sess-unknown"));
    assert.deepEqual(await refusal(c, "session/load", { sessionId: "../escape", cwd: world.work, mcpServers: [] }), notFound("../escape"));
    // Ids have no length limit: one with no transcript is not found, one whose transcript's name is
    // too long for the file system cannot be read, and the answer says why.
    for (const longId of ["i".repeat(201), "i".repeat(247)]) {
      assert.deepEqual(await refusal(c, "session/load", { sessionId: longId, cwd: world.work, mcpServers: [] }), notFound(longId));
    }
    for (const longId of ["i".repeat(250), "i".repeat(300)]) {
      const unreadable = await refusal(c, "session/load", { sessionId: longId, cwd: world.work, mcpServers: [] });
      assert.equal(unreadable.code, -32603, JSON.stringify(unreadable));
      assert.ok(unreadable.message.startsWith(`failed to read transcript for session ${longId}: `), unreadable.message);
      assert.ok(unreadable.message.endsWith("File name too long (os error 36)"), unreadable.message);
    }
    // Stored under another working directory: not found from here.
    const elsewhere = path.join(world.root, "elsewhere");
    fs.mkdirSync(elsewhere);
    assert.deepEqual(await refusal(c, "session/load", { sessionId, cwd: elsewhere, mcpServers: [] }), notFound(sessionId));
    assert.deepEqual(await request(c, "session/list", { cwd: elsewhere }), { sessions: [] });

    const missing = await refusal(c, "session/load", { cwd: world.work });
    assert.equal(missing.code, -32602);
    assert.match(missing.message, /^session\/load params: missing field `sessionId`/);
    const blank = await refusal(c, "session/load", {
      sessionId,
      cwd: world.work,
      mcpServers: [{ name: " ", command: "x", args: [], env: [] }],
    });
    assert.deepEqual(blank, { code: -32602, message: "session/load mcpServers entries require non-blank name" });
    const badList = await refusal(c, "session/list", { cwd: 7 });
    assert.equal(badList.code, -32602);
    assert.match(badList.message, /^session\/list params: /);

    // None of that opened anything; the real load still works afterwards.
    assert.deepEqual(await request(c, "session/load", { sessionId, cwd: world.work, mcpServers: [] }), { sessionId });
    assert.equal(await c.close(), 0, c.child.stderrText);
    checkWire(c.child);
  } finally {
    await world.cleanup();
  }
}

// A session the server opened is marked in use for the other front ends while the connection
// lasts: its active lock file exists (and is locked) until the process ends.
async function caseLock() {
  const world = await makeWorld({ responses: [{ text: "first answer" }] });
  try {
    const c = connect(world);
    const sessionId = await c.open();
    assert.equal((await c.prompt("hello")).stopReason, "end_turn");
    const locks = () =>
      fs
        .readdirSync(path.join(world.config, "projects"), { recursive: true })
        .filter((f) => String(f).endsWith(`${sessionId}.active.lock`));
    assert.equal(locks().length, 1, "the open session's lock file is there");
    assert.equal(await c.close(), 0, c.child.stderrText);
    assert.equal(locks().length, 0, "closing the connection releases the lock and removes its file");
  } finally {
    await world.cleanup();
  }
}

const stillActive = (id) => ({ code: -32603, message: `Cannot resume session ${id}: it is still active in another Tavik instance.` });
const load = (c, sessionId, world) => request(c, "session/load", { sessionId, cwd: world.work, mcpServers: [] });

// The stored transcript of a session as one chain: no entry is the parent of two others, so a
// reload keeps every turn.
function assertOneChain(world, sessionId, prompts) {
  const files = findTranscripts(path.join(world.config, "projects")).filter((f) => path.basename(f) === `${sessionId}.jsonl`);
  assert.equal(files.length, 1);
  const entries = fs.readFileSync(files[0], "utf8").trimEnd().split("\n").map((l) => JSON.parse(l)).filter((e) => e.uuid);
  const children = new Map();
  for (const e of entries) if (e.parentUuid) children.set(e.parentUuid, (children.get(e.parentUuid) ?? 0) + 1);
  for (const [parent, count] of children) assert.equal(count, 1, `entry ${parent} has ${count} children: the chain forked`);
  for (const p of prompts) assert.ok(entries.some((e) => e.type === "user" && JSON.stringify(e).includes(p)), `${p} is stored`);
}

// Two `tavik --acp` processes on one session id: the second is refused while the first holds the
// session (loading it would let both append and fork the chain), and loads it once the first is gone.
async function caseTwoServers() {
  const world = await makeWorld({ responses: [{ text: "first" }, { text: "second" }] });
  try {
    const first = connect(world);
    const sessionId = await first.open();
    assert.equal((await first.prompt("turn one")).stopReason, "end_turn");

    const second = connect(world);
    await second.initialize();
    assert.deepEqual(await refusal(second, "session/load", { sessionId, cwd: world.work, mcpServers: [] }), stillActive(sessionId));
    // Refused twice alike: the refusal left nothing open or held behind.
    assert.deepEqual(await refusal(second, "session/load", { sessionId, cwd: world.work, mcpServers: [] }), stillActive(sessionId));
    second.sessionId = sessionId;
    const prompted = await refusal(second, "session/prompt", { sessionId, prompt: [{ type: "text", text: "sneak in" }] });
    assert.notEqual(prompted.code, undefined, "a refused session cannot be prompted either");
    // The holder goes on undisturbed.
    assert.equal(await first.close(), 0, first.child.stderrText);

    assert.deepEqual(await load(second, sessionId, world), { sessionId });
    assert.equal((await second.prompt("turn two")).stopReason, "end_turn");
    assert.equal(await second.close(), 0, second.child.stderrText);
    checkWire(second.child);
    assertOneChain(world, sessionId, ["turn one", "turn two"]);
    assert.ok(!world.server.requests().some((r) => JSON.stringify(r.body).includes("sneak in")), "the refused prompt never reached the model");
  } finally {
    await world.cleanup();
  }
}

// The interactive interface beside an ACP server: whichever holds the session first keeps it.
async function caseBesideInterface() {
  const world = await makeWorld({ responses: [{ text: "from the editor" }] });
  try {
    const c = connect(world);
    const sessionId = await c.open();
    assert.equal((await c.prompt("hello from acp")).stopReason, "end_turn");

    // The server holds it: the interface refuses to resume it.
    const refusedPane = startInterface(world, ["--resume", sessionId]);
    await refusedPane.waitFor("EXIT=");
    assert.match(refusedPane.screen(), new RegExp(`session ${sessionId} is still active`));
    refusedPane.stop();
    assert.equal(await c.close(), 0, c.child.stderrText);

    // The interface holds it: a server refuses to load it, and loads it once the interface is gone.
    const pane = startInterface(world, ["--resume", sessionId]);
    await pane.waitFor("from the editor");
    const other = connect(world);
    await other.initialize();
    assert.deepEqual(await refusal(other, "session/load", { sessionId, cwd: world.work, mcpServers: [] }), stillActive(sessionId));
    pane.stop();
    const end = Date.now() + 20000;
    for (;;) {
      try {
        assert.deepEqual(await load(other, sessionId, world), { sessionId });
        break;
      } catch (error) {
        if (Date.now() > end) throw error;
        await new Promise((r) => setTimeout(r, 200));
      }
    }
    assert.equal(await other.close(), 0, other.child.stderrText);
    checkWire(other.child);
  } finally {
    await world.cleanup();
  }
}

// A long stored session (a turn of this process, then 150 more turns with a call each written
// into its transcript) loaded by another process: its first prompt sends the older history
// condensed (the user's latest words, the count of the older calls, the assistant's last words
// before the cut) and the last twenty messages as they were stored, then the new prompt.
async function caseLarge() {
  const world = await makeWorld({ responses: [{ text: "first answer" }, { text: "loaded fine" }] });
  try {
    const first = connect(world);
    const sessionId = await first.open();
    assert.equal((await first.prompt("the first prompt")).stopReason, "end_turn");
    assert.equal(await first.close(), 0, first.child.stderrText);

    const [file] = findTranscripts(path.join(world.config, "projects")).filter((f) => path.basename(f) === `${sessionId}.jsonl`);
    const stored = fs.readFileSync(file, "utf8").trimEnd().split("\n").map((l) => JSON.parse(l));
    const userShape = stored.find((e) => e.type === "user" && e.message);
    const assistantShape = stored.findLast((e) => e.type === "assistant" && e.message);
    let parent = stored.findLast((e) => e.uuid).uuid;
    let at = Date.parse(assistantShape.timestamp);
    const lines = [];
    const add = (shape, content) => {
      const uuid = `e2e-large-${lines.length}`;
      at += 1000;
      lines.push(JSON.stringify({ ...shape, uuid, parentUuid: parent, timestamp: new Date(at).toISOString(),
        message: { ...shape.message, content } }));
      parent = uuid;
    };
    const turns = 150;
    for (let i = 0; i < turns; i++) {
      add(userShape, `prompt number ${i} `.repeat(10));
      add(assistantShape, [{ type: "tool_use", id: `toolu_${i}`, name: "Bash", input: { command: `echo ${i}` } }]);
      add(userShape, [{ type: "tool_result", tool_use_id: `toolu_${i}`, content: `output ${i}`, is_error: i % 10 === 0 }]);
      add(assistantShape, [{ type: "text", text: `answer number ${i}` }]);
    }
    fs.appendFileSync(file, lines.join("\n") + "\n");

    const second = connect(world);
    await second.initialize();
    assert.deepEqual(await load(second, sessionId, world), { sessionId });
    second.sessionId = sessionId;
    assert.equal((await second.prompt("and after all that?")).stopReason, "end_turn");
    assert.deepEqual(chunkTexts(second.updates), ["loaded fine"]);
    assert.equal(await second.close(), 0, second.child.stderrText);
    checkWire(second.child);

    const requests = world.server.requests();
    assert.equal(requests.length, 2);
    const { messages } = splitTailContext(requests[1].body.messages);
    // The last twenty stored messages (the last five turns) as they were written, then the prompt.
    assert.equal(textOf(messages.at(-1)), "and after all that?");
    const tail = messages.slice(-21, -1);
    assert.deepEqual(tail.slice(0, 4).map((m) => m.role), ["user", "assistant", "user", "assistant"]);
    assert.equal(textOf(tail[0]).trim(), `prompt number ${turns - 5} `.repeat(10).trim());
    assert.deepEqual(tail[1].content, [{ type: "tool_use", id: `toolu_${turns - 5}`, name: "Bash", input: { command: `echo ${turns - 5}` } }]);
    assert.equal(tail[2].content[0].tool_use_id, `toolu_${turns - 5}`);
    assert.equal(textOf(tail.at(-1)), `answer number ${turns - 1}`);
    // Before them, the older messages condensed.
    const head = messages.slice(0, -21).map(textOf).join("\n");
    const stretch = head.match(/\[CONTEXT COMPACTION: (\d+) earlier messages were compacted/);
    assert.ok(stretch, head.slice(0, 2000));
    assert.equal(Number(stretch[1]), (turns - 5) * 4 + 2, "the first turn and all but five of the written ones");
    assert.match(head, new RegExp(`EXECUTION HISTORY COMPACTION: ${turns - 5} older tool calls were summarized\\. ` +
      `Tool calls by name: Bash=${turns - 5}\\. Results: ${turns - 5 - 15} succeeded, 15 errored\\.`));
    assert.match(head, new RegExp(`Here is the summary from the previous work:\n\nanswer number ${turns - 6}$`));
    assert.ok(head.includes(`prompt number ${turns - 6}`) && head.includes("the first prompt"), "the user's words are quoted");
    // Three messages stand for the older ones (after the workspace's own notes, if any).
    const condensed = messages.slice(-24, -21).map(textOf);
    assert.ok(condensed[0].startsWith("the first prompt\n\n---\n\nprompt number 0 "), condensed[0].slice(0, 200));
    assert.ok(condensed[1].startsWith("[EXECUTION HISTORY COMPACTION: ") && condensed[2].startsWith("[CONTEXT COMPACTION: "));
    assert.ok(messages.slice(0, -24).every((m) => textOf(m).startsWith("<system-reminder>")));
  } finally {
    await world.cleanup();
  }
}

// A project without scheduled tasks is left as it was: a turn over ACP and one in the interface
// (both in a trusted git project, where the scheduler would own durable tasks) create nothing that
// git would show.
async function caseClean() {
  const world = await makeWorld({ responses: [{ text: "from the editor" }, { text: "from the terminal" }] });
  try {
    const status = () => spawnSync("git", ["status", "--porcelain", "--untracked-files=all"], { cwd: world.work, encoding: "utf8" }).stdout;
    const c = connect(world);
    await c.open();
    assert.equal((await c.prompt("hello from acp")).stopReason, "end_turn");
    // The scheduler's first probe comes at once: give it its chance before looking.
    await new Promise((r) => setTimeout(r, 1500));
    assert.equal(status(), "", "after a turn over ACP");
    assert.equal(await c.close(), 0, c.child.stderrText);

    const pane = startInterface(world, ["hello from the terminal"]);
    await pane.waitFor("from the terminal");
    await new Promise((r) => setTimeout(r, 1500));
    assert.equal(status(), "", "after a turn in the interface");
    pane.stop();
  } finally {
    await world.cleanup();
  }
}

// A prompt with no content blocks asks the agent to go on from the saved conversation. With
// nothing saved to go on from it fails with that reason and the model is not asked; the session
// then takes its next prompt. A loaded session whose conversation ends with a user message nobody
// answered (the process went away before the reply) gets that message answered, and the empty
// prompt itself is not written as a prompt.
async function caseResume() {
  const world = await makeWorld({ responses: [{ text: "first answer" }, { text: "went on" }] });
  try {
    const first = connect(world);
    const sessionId = await first.open();
    assert.deepEqual(await refusal(first, "session/prompt", { sessionId, prompt: [] }), {
      code: -32603,
      message: "prompt executor failed: prompt executor failed: resume-only prompt requires a saved user message to continue",
    });
    assert.equal(world.server.requests().length, 0, "nothing to go on from, yet the model was asked");
    first.sessionId = sessionId;
    assert.equal((await first.prompt("the first prompt")).stopReason, "end_turn");
    assert.equal(await first.close(), 0, first.child.stderrText);

    // The process went away after writing a user message, before any reply.
    const [file] = findTranscripts(path.join(world.config, "projects")).filter((f) => path.basename(f) === `${sessionId}.jsonl`);
    const stored = fs.readFileSync(file, "utf8").trimEnd().split("\n").map((l) => JSON.parse(l));
    const userShape = stored.find((e) => e.type === "user" && e.message);
    const last = stored.findLast((e) => e.uuid);
    const unanswered = "now the second part, please";
    fs.appendFileSync(file, JSON.stringify({ ...userShape, uuid: "e2e-unanswered", parentUuid: last.uuid,
      timestamp: new Date(Date.parse(last.timestamp) + 1000).toISOString(), message: { ...userShape.message, content: unanswered } }) + "\n");

    const second = connect(world);
    await second.initialize();
    assert.deepEqual(await load(second, sessionId, world), { sessionId });
    const resumed = await request(second, "session/prompt", { sessionId, prompt: [] });
    assert.deepEqual(resumed, { stopReason: "end_turn" });
    assert.deepEqual(chunkTexts(second.updates), ["went on"]);
    assert.equal(await second.close(), 0, second.child.stderrText);
    checkWire(second.child);

    const requests = world.server.requests();
    assert.equal(requests.length, 2);
    const { messages } = splitTailContext(requests[1].body.messages);
    assert.equal(messages.at(-1).role, "user");
    assert.equal(textOf(messages.at(-1)), unanswered, "the model answers the saved message");
    const entries = fs.readFileSync(file, "utf8").trimEnd().split("\n").map((l) => JSON.parse(l));
    const answer = entries.find((e) => e.type === "assistant" && JSON.stringify(e).includes("went on"));
    assert.ok(answer, "the answer is in the transcript");
    assert.equal(answer.parentUuid, "e2e-unanswered", "the answer hangs under the saved message");
    assert.equal(entries.filter((e) => e.type === "user" && e.message).length, 2, "the empty prompt wrote no prompt entry");
  } finally {
    await world.cleanup();
  }
}

await runCases({ resume: caseResume, clean: caseClean, large: caseLarge, continue: caseContinue, errors: caseErrors, lock: caseLock, twoservers: caseTwoServers, beside: caseBesideInterface }, which);
