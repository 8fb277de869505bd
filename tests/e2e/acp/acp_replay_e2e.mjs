// End-to-end records of finished tool calls in `tavik --acp`, driven by the real Agent Client
// Protocol client SDK against the scripted model server: the note a user adds when approving a
// call reaches the model with the call's result, is kept in the transcript's result batch, and is
// shown to the model again when another process loads the session and continues it.
//
//   node acp_replay_e2e.mjs <tavik binary> <tavik_model_server binary> <npm peers dir> <case>
//
// Cases: "note" (the approval note through the live turn, the transcript and a reload), "image"
// (a Read of an image leaves a result that every later request of the session still pairs with
// its call, in the same process and after a reload).
// Exits 77 (skipped) when the SDK or git is missing.

import fs from "node:fs";
import path from "node:path";
import assert from "node:assert/strict";
import { assertToolOrder, checkWire, connect, findTranscripts, makeWorld, runCases, setup, withTimeout, splitReminders } from "./harness.mjs";

const { which } = await setup();

const NOTE_LINE = "User note after approving this tool call: only inside the repository";

async function caseNote() {
  const command = "echo noted > noted.txt; echo noted";
  const world = await makeWorld({
    responses: [
      { blocks: [{ type: "tool_use", id: "toolu_note", name: "Bash", input: { command } }] },
      { text: "Done." },
      { text: "Still done." },
    ],
  });
  try {
    // The client approves once and adds a note (with spaces around it) to the call's input.
    const first = connect(world, {
      permission: (req) => ({
        outcome: { outcome: "selected", optionId: req.options.find((o) => o.kind === "allow_once").optionId },
        updatedInput: { command, permissionExtraText: "  only inside the repository  " },
      }),
    });
    const sessionId = await first.open();
    assert.equal((await first.prompt("run it")).stopReason, "end_turn");
    assert.equal(first.permissionRequests.length, 1);
    assertToolOrder(first.updates, "toolu_note", "completed");
    assert.equal(fs.readFileSync(path.join(world.work, "noted.txt"), "utf8"), "noted\n");

    // The model reads the result with the note.
    const { conversation: followUp } = splitReminders(world.server.requests()[1].body.messages);
    const liveResult = followUp.at(-1).content.find((b) => b.type === "tool_result");
    assert.equal(liveResult.tool_use_id, "toolu_note");
    assert.match(JSON.stringify(liveResult.content), /only inside the repository/);
    assert.equal(await first.close(), 0, first.child.stderrText);
    checkWire(first.child);

    // The transcript's result batch keeps the note, trimmed, after a blank line.
    const files = findTranscripts(path.join(world.config, "projects")).filter((f) => path.basename(f) === `${sessionId}.jsonl`);
    assert.equal(files.length, 1);
    const entries = fs.readFileSync(files[0], "utf8").trimEnd().split("\n").map((l) => JSON.parse(l));
    const batch = entries.find((e) => e.type === "user" && Array.isArray(e.message.content) && e.message.content[0]?.type === "tool_result");
    assert.ok(batch, JSON.stringify(entries));
    // A note followed the batch, so the batch was written ahead of it under the attachment prefix.
    assert.match(batch.uuid, new RegExp(`^u-toolres-attach-${sessionId}-\\d+-\\d+$`));
    const stored = batch.message.content[0];
    const storedText = typeof stored.content === "string" ? stored.content : stored.content.map((p) => p.text).join("");
    assert.ok(storedText.endsWith(`\n\n${NOTE_LINE}`), storedText);
    assert.ok("toolu_note" in batch.toolUseResults);

    // Another process loads the session and continues it: the model sees the stored note.
    const second = connect(world);
    await second.initialize();
    await withTimeout(second.agent.request("session/load", { sessionId, cwd: world.work, mcpServers: [] }), 60000, "session/load");
    second.sessionId = sessionId;
    assert.equal((await second.prompt("anything else?")).stopReason, "end_turn");
    const replayed = world.server.requests()[2].body.messages;
    const replayedResult = replayed.flatMap((m) => (Array.isArray(m.content) ? m.content : [])).find((b) => b.type === "tool_result");
    assert.ok(replayedResult, JSON.stringify(replayed));
    assert.match(JSON.stringify(replayedResult.content), new RegExp(NOTE_LINE));
    assert.equal(await second.close(), 0, second.child.stderrText);
    checkWire(second.child);
  } finally {
    await world.cleanup();
  }
}

// A 1x1 PNG.
const PNG_BASE64 =
  "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==";

// Every tool_use of a request's messages is answered by a tool_result in the next message, and no
// message is sent empty.
function assertPaired(messages, what) {
  messages.forEach((m, i) => {
    assert.ok(!(typeof m.content === "string" && m.content === ""), `${what}: message ${i} is sent empty: ${JSON.stringify(messages)}`);
    if (m.role !== "assistant" || !Array.isArray(m.content)) return;
    for (const use of m.content.filter((b) => b.type === "tool_use")) {
      const next = messages[i + 1];
      const result = Array.isArray(next?.content) && next.content.find((b) => b.type === "tool_result" && b.tool_use_id === use.id);
      assert.ok(result, `${what}: ${use.id} has no tool_result: ${JSON.stringify(messages)}`);
      const content = result.content;
      assert.ok(content !== undefined && content !== "" && !(Array.isArray(content) && content.length === 0), `${what}: empty result ${JSON.stringify(result)}`);
    }
  });
}

async function caseImage() {
  const world = await makeWorld((work) => ({
    responses: [
      { blocks: [{ type: "tool_use", id: "toolu_img", name: "Read", input: { file_path: path.join(work, "dot.png") } }] },
      { text: "A dot." },
      { text: "Still a dot." },
      { text: "A dot, again." },
    ],
  }));
  try {
    fs.writeFileSync(path.join(world.work, "dot.png"), Buffer.from(PNG_BASE64, "base64"));
    const first = connect(world, { permission: (req) => ({ outcome: { outcome: "selected", optionId: req.options.find((o) => o.kind === "allow_once").optionId } }) });
    const sessionId = await first.open();
    assert.equal((await first.prompt("look at dot.png")).stopReason, "end_turn");
    assertToolOrder(first.updates, "toolu_img", "completed");
    // The model was given the picture with the call's result.
    const live = world.server.requests()[1].body.messages;
    assert.match(JSON.stringify(live), /"type":"image"/);
    assertPaired(live, "the turn's own follow-up");

    // The next turn of the same session still pairs the call with a result that is not empty.
    assert.equal((await first.prompt("and now?")).stopReason, "end_turn");
    assertPaired(world.server.requests()[2].body.messages, "the next turn");
    assert.equal(await first.close(), 0, first.child.stderrText);
    checkWire(first.child);

    // The stored result is not empty.
    const files = findTranscripts(path.join(world.config, "projects")).filter((f) => path.basename(f) === `${sessionId}.jsonl`);
    const entries = fs.readFileSync(files[0], "utf8").trimEnd().split("\n").map((l) => JSON.parse(l));
    const batch = entries.find((e) => e.type === "user" && Array.isArray(e.message.content) && e.message.content[0]?.type === "tool_result");
    assert.ok(batch, JSON.stringify(entries));
    const stored = batch.message.content[0].content;
    assert.ok(typeof stored === "string" ? stored !== "" : stored.length > 0, JSON.stringify(batch));

    // So does a continued session in another process.
    const second = connect(world);
    await second.initialize();
    await withTimeout(second.agent.request("session/load", { sessionId, cwd: world.work, mcpServers: [] }), 60000, "session/load");
    second.sessionId = sessionId;
    assert.equal((await second.prompt("once more")).stopReason, "end_turn");
    assertPaired(world.server.requests()[3].body.messages, "the continued session");
    assert.equal(await second.close(), 0, second.child.stderrText);
    checkWire(second.child);
  } finally {
    await world.cleanup();
  }
}

await runCases({ note: caseNote, image: caseImage }, which);
