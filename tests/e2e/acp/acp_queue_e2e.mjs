// Input queued while a prompt turn runs, over `tavik --acp` with the real client SDK against the
// scripted model server. A client queues a message by sending session/prompt in the queued-input
// form (a marker block `<tavik-queued-user-input uuid="..." />`, optionally a model-text block)
// while the session's turn runs; a plain second prompt is still refused (acp_turn_e2e.mjs "busy").
//
// Cases: "taken" (the running turn takes the message between two model requests, records it
// under its uuid and tells the client with a user message chunk naming that uuid), "after" (a
// turn that makes no further request leaves it waiting; it runs as the next turn), "duplicate"
// (a uuid already queued is refused; the first copy still runs).

import fs from "node:fs";
import path from "node:path";
import assert from "node:assert/strict";
import { allowOnce, checkWire, connect, findTranscripts, makeWorld, runCases, setup, splitTailContext, withTimeout } from "./harness.mjs";

const { which } = await setup();

const queuedBlocks = (uuid, visible, modelText) => [
  { type: "text", text: visible },
  { type: "text", text: `<tavik-queued-user-input uuid="${uuid}" />` },
  ...(modelText ? [{ type: "text", text: `<tavik-queued-user-model-text>\n${modelText}` }] : []),
];

function sendQueued(c, blocks, ms = 30000) {
  return withTimeout(c.agent.request("session/prompt", { sessionId: c.sessionId, prompt: blocks }), ms, "queued prompt");
}

function transcriptEntries(world, sessionId) {
  const files = findTranscripts(path.join(world.config, "projects")).filter((f) => path.basename(f) === `${sessionId}.jsonl`);
  assert.equal(files.length, 1);
  return fs.readFileSync(files[0], "utf8").trimEnd().split("\n").map((l) => JSON.parse(l));
}

const texts = (message) =>
  typeof message.content === "string" ? [message.content] : message.content.filter((b) => b.type === "text").map((b) => b.text);

async function caseTaken() {
  const world = await makeWorld({
    responses: [
      { blocks: [{ type: "tool_use", id: "toolu_q", name: "Bash", input: { command: "sleep 2; echo slept" } }] },
      { text: "Slept, and I will check the logs." },
    ],
  });
  try {
    const c = connect(world, { permission: allowOnce });
    await c.open();
    const first = c.prompt("sleep please", 30000);
    await withTimeout(c.permissionAnswered, 60000, "the sleep running");
    const queued = sendQueued(c, queuedBlocks("q-e2e-1", "also check the logs", "model: also check the logs"));
    const [a, b] = await Promise.all([first, queued]);
    assert.equal(a.stopReason, "end_turn");
    assert.equal(b.stopReason, "end_turn", "the queued message is answered with the turn that took it");
    // The client hears that its message was taken, as a user message naming the queued uuid, and
    // only the visible text: neither the marker nor the model text.
    const taken = c.updates.filter((u) => u.update.sessionUpdate === "user_message_chunk");
    assert.deepEqual(
      taken.map((u) => [u.sessionId, u.update.messageId, u.update.content]),
      [[c.sessionId, "q-e2e-1", { type: "text", text: "also check the logs" }]],
    );
    assert.deepEqual(taken[0].update._meta.queuedUserMessage, { uuid: "q-e2e-1", imagePasteIds: null });
    // It arrives before the answer that follows it.
    const order = c.updates.map((u) => u.update.sessionUpdate);
    assert.ok(order.indexOf("user_message_chunk") < order.lastIndexOf("agent_message_chunk"), order.join(" "));

    const requests = world.server.requests();
    assert.equal(requests.length, 2, "the queued message rode along; no turn of its own");
    const flat = JSON.stringify(requests[1].body.messages);
    assert.ok(flat.includes("The user sent a new message while you were working:\\nmodel: also check the logs"), flat);
    assert.ok(!flat.includes("tavik-queued-user"), "no marker reaches the model");
    assert.ok(!flat.includes("\"also check the logs\""), "the model reads the model text, not the visible text");
    // The queued message comes after the tool result it waited for.
    const messages = requests[1].body.messages;
    const resultAt = messages.findIndex((m) => Array.isArray(m.content) && m.content.some((x) => x.type === "tool_result"));
    const queuedAt = messages.findIndex((m) => texts(m).some((t) => t.includes("model: also check the logs")));
    assert.ok(resultAt >= 0 && queuedAt > resultAt, JSON.stringify(messages));

    assert.equal(await c.close(), 0, c.child.stderrText);
    checkWire(c.child);

    const entries = transcriptEntries(world, c.sessionId);
    const recorded = entries.filter((e) => e.uuid === "q-e2e-1");
    assert.equal(recorded.length, 1, "recorded once, under its own uuid");
    const entry = recorded[0];
    assert.equal(entry.type, "user");
    assert.equal(entry.queuedCommand, true);
    assert.deepEqual(entry.message.content, [{ type: "text", text: "also check the logs" }]);
    assert.deepEqual(entry.modelContent, [{ type: "text", text: "model: also check the logs" }]);
    assert.equal(entry.imagePasteIds, undefined);
    // It joins the chain after the tool result it waited for (and after the turn's own notes).
    const ancestors = [];
    for (let e = entry; e && e.parentUuid; e = entries.find((x) => x.uuid === e.parentUuid)) ancestors.push(e.parentUuid);
    const resultEntry = entries.find((e) => JSON.stringify(e.message ?? {}).includes("\"tool_result\""));
    assert.ok(resultEntry && ancestors.includes(resultEntry.uuid), `ancestors: ${ancestors.join(" ")}`);
    const child = entries.find((e) => e.parentUuid === "q-e2e-1");
    assert.ok(child && child.type === "assistant", `next entry: ${JSON.stringify(child)}`);
  } finally {
    await world.cleanup();
  }
}

async function caseAfter() {
  const world = await makeWorld({
    responses: [
      { text: "A slow answer", textChunks: ["A", " slow", " answer"], delayMs: 700 },
      { text: "Second answer" },
    ],
  });
  try {
    const c = connect(world);
    await c.open();
    const first = c.prompt("answer slowly", 30000);
    await c.waitUpdate((u) => u.update.sessionUpdate === "agent_message_chunk", 60000, "the first answer streaming");
    let firstDone = false;
    first.then(() => (firstDone = true));
    const queued = await sendQueued(c, queuedBlocks("q-e2e-2", "one more thing", "model: one more thing"));
    assert.ok(firstDone, "the queued prompt is answered after the turn it waited for");
    assert.equal((await first).stopReason, "end_turn");
    assert.equal(queued.stopReason, "end_turn");

    const requests = world.server.requests();
    assert.equal(requests.length, 2, "the queued message ran as a turn of its own");
    assert.equal(JSON.stringify(requests[0].body.messages).includes("one more thing"), false);
    assert.deepEqual(splitTailContext(requests[1].body.messages).messages.at(-1), { role: "user", content: [{ type: "text", text: "model: one more thing" }] });

    assert.equal(await c.close(), 0, c.child.stderrText);
    checkWire(c.child);
    const entries = transcriptEntries(world, c.sessionId);
    const entry = entries.find((e) => e.uuid === "q-e2e-2");
    assert.ok(entry, "the prompt is stored under its queued uuid");
    assert.ok(!JSON.stringify(entry).includes("tavik-queued-user"), JSON.stringify(entry));
  } finally {
    await world.cleanup();
  }
}

async function caseDuplicate() {
  const world = await makeWorld({
    responses: [{ text: "A slow answer", textChunks: ["A", " slow", " answer"], delayMs: 700 }, { text: "Second answer" }],
  });
  try {
    const c = connect(world);
    await c.open();
    const first = c.prompt("answer slowly", 30000);
    await c.waitUpdate((u) => u.update.sessionUpdate === "agent_message_chunk", 60000, "the first answer streaming");
    const queued = sendQueued(c, queuedBlocks("q-dup", "once only"));
    await assert.rejects(sendQueued(c, queuedBlocks("q-dup", "once only")), (error) => {
      assert.equal(error.code, -32602, String(error.message));
      assert.match(error.message, /q-dup/);
      return true;
    });
    assert.equal((await first).stopReason, "end_turn");
    assert.equal((await queued).stopReason, "end_turn");
    const requests = world.server.requests();
    assert.equal(requests.length, 2);
    assert.equal(JSON.stringify(requests[1].body.messages).split("once only").length - 1, 1, "sent to the model once");
    assert.equal(await c.close(), 0, c.child.stderrText);
    checkWire(c.child);
  } finally {
    await world.cleanup();
  }
}

await runCases({ taken: caseTaken, after: caseAfter, duplicate: caseDuplicate }, which);
