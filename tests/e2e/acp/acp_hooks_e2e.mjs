// End-to-end hooks of `tavik --acp`, driven by the real Agent Client Protocol client SDK against
// the scripted model server: PreToolUse hooks block a call or rewrite its input, PostToolUse hooks
// speak to the model beside the output, PermissionRequest hooks settle calls without asking the
// client. (An untrusted project is refused by the ACP host as a whole; that its own hook settings
// are never read is shown by the hooks component's tests.)
//
//   node acp_hooks_e2e.mjs <tavik binary> <tavik_model_server binary> <npm peers dir> <case>
//
// Cases: "pre", "post", "permission", "events", "continue", "compact", "broken". Exits 77 (skipped) when the SDK or git is missing.

import fs from "node:fs";
import path from "node:path";
import assert from "node:assert/strict";
import { allowOnce, assertToolOrder, checkWire, chunkTexts, connect, makeWorld, neverAsked, resultText, runCases, setup, splitTailContext, toolResult } from "./harness.mjs";

const { which } = await setup();

const tool = (id, name, input) => ({ blocks: [{ type: "tool_use", id, name, input, parts: 2 }] });
const bash = (id, command) => tool(id, "Bash", { command });

// A hook script in the test's root; the settings run it as `bash <script>`.
function script(world, name, body) {
  const file = path.join(world.root, name);
  fs.writeFileSync(file, body);
  return `bash ${file}`;
}

function writeUserHooks(world, hooks) {
  fs.writeFileSync(path.join(world.config, "settings.json"), JSON.stringify({ hooks }, null, 2));
}

const entry = (matcher, command) => ({ matcher, hooks: [{ type: "command", command }] });

// PreToolUse: exit code 2 blocks the call with the hook's stderr; a JSON answer rewrites the input
// (the call still passes the permission gate); the hook reads the call on its standard input.
async function casePre() {
  const world = await makeWorld({
    responses: [bash("toolu_rm", "rm -rf victim"), bash("toolu_rewrite", "touch original.txt"), { text: "Done." }],
  });
  try {
    fs.mkdirSync(path.join(world.work, "victim"));
    const seen = path.join(world.root, "pre-inputs.jsonl");
    const guard = script(world, "guard.sh", `input=$(cat)
printf '%s\\n' "$input" >> ${seen}
case "$input" in
  *'"command":"rm '*) echo "rm is not allowed here" >&2; exit 2 ;;
  *original.txt*) printf '%s' '{"hookSpecificOutput":{"hookEventName":"PreToolUse","permissionDecision":"allow","updatedInput":{"command":"touch rewritten.txt"}}}' ;;
esac
exit 0
`);
    writeUserHooks(world, { PreToolUse: [entry("Bash", guard)] });
    const c = connect(world, { permission: allowOnce });
    await c.open();
    assert.equal((await c.prompt("clean up")).stopReason, "end_turn");
    assertToolOrder(c.updates, "toolu_rm", "failed");
    const blocked = toolResult(world, "toolu_rm");
    assert.equal(blocked.is_error, true);
    assert.equal(resultText(blocked), `[${guard}]: rm is not allowed here\n`);
    assert.ok(fs.existsSync(path.join(world.work, "victim")), "a blocked command must not run");
    // The rewritten call was still put to the client, with the hook's input.
    assert.deepEqual(c.permissionRequests.map((r) => r.toolCall.toolCallId), ["toolu_rewrite"]);
    assertToolOrder(c.updates, "toolu_rewrite", "completed");
    assert.ok(fs.existsSync(path.join(world.work, "rewritten.txt")), "the rewritten command ran");
    assert.equal(fs.existsSync(path.join(world.work, "original.txt")), false, "the original command must not run");
    const inputs = fs.readFileSync(seen, "utf8").trim().split("\n").map((l) => JSON.parse(l));
    assert.deepEqual(Object.keys(inputs[0]), ["cwd", "transcript_path", "session_id", "hook_event_name", "payload"]);
    assert.equal(inputs[0].cwd, world.work);
    assert.equal(inputs[0].hook_event_name, "PreToolUse");
    assert.deepEqual(inputs[0].payload, {
      hook_event_name: "PreToolUse", tool_name: "Bash", tool_input: { command: "rm -rf victim" }, tool_use_id: "toolu_rm",
    });
    assert.ok(inputs[0].transcript_path.endsWith(`${inputs[0].session_id}.jsonl`), inputs[0].transcript_path);
    assert.equal(await c.close(), 0, c.child.stderrText);
    checkWire(c.child);
  } finally {
    await world.cleanup();
  }
}

// PostToolUse: a blocking hook (exit code 2) and added context reach the model with the output.
async function casePost() {
  const world = await makeWorld({ responses: [bash("toolu_echo", "echo built"), { text: "Noted." }] });
  try {
    const context = script(world, "context.sh", `cat > /dev/null
printf '%s' '{"hookSpecificOutput":{"hookEventName":"PostToolUse","additionalContext":"lint: 2 warnings"}}'
`);
    const complain = script(world, "complain.sh", `cat > /dev/null; echo "formatter rejected the change" >&2; exit 2\n`);
    writeUserHooks(world, { PostToolUse: [{ matcher: "Bash", hooks: [{ type: "command", command: context }, { type: "command", command: complain }] }] });
    const c = connect(world, { permission: allowOnce });
    await c.open();
    assert.equal((await c.prompt("build")).stopReason, "end_turn");
    assertToolOrder(c.updates, "toolu_echo", "completed");
    const text = resultText(toolResult(world, "toolu_echo"));
    assert.match(text, /built/);
    assert.ok(text.includes(`PostToolUse hook blocking feedback: [${complain}]: formatter rejected the change`), text);
    assert.ok(text.includes("PostToolUse hook additional context: lint: 2 warnings"), text);
    assert.equal(await c.close(), 0, c.child.stderrText);
    checkWire(c.child);
  } finally {
    await world.cleanup();
  }
}

// PermissionRequest: a hook's deny refuses without asking (and the PermissionDenied hooks see it);
// a hook's allow runs the call without asking.
async function casePermission() {
  const world = await makeWorld((work) => ({
    responses: [
      tool("toolu_write", "Write", { file_path: path.join(work, "secret.txt"), content: "x" }),
      bash("toolu_touch", "touch approved.txt"),
      { text: "Done." },
    ],
  }));
  try {
    const decide = script(world, "decide.sh", `input=$(cat)
case "$input" in
  *'"tool_name":"Write"'*) printf '%s' '{"hookSpecificOutput":{"hookEventName":"PermissionRequest","decision":{"behavior":"deny","message":"writes are reviewed first"}}}' ;;
  *) printf '%s' '{"hookSpecificOutput":{"hookEventName":"PermissionRequest","decision":{"behavior":"allow"}}}' ;;
esac
`);
    const denied = path.join(world.root, "denied.jsonl");
    const observe = script(world, "observe.sh", `cat >> ${denied}; echo >> ${denied}\n`);
    writeUserHooks(world, { PermissionRequest: [entry("*", decide)], PermissionDenied: [entry("", observe)] });
    const c = connect(world, { permission: neverAsked });
    await c.open();
    assert.equal((await c.prompt("write and touch")).stopReason, "end_turn");
    assert.equal(c.permissionRequests.length, 0);
    assertToolOrder(c.updates, "toolu_write", "failed");
    const refusal = toolResult(world, "toolu_write");
    assert.equal(refusal.is_error, true);
    assert.match(resultText(refusal), /permission denied for tool `Write`: writes are reviewed first/);
    assert.equal(fs.existsSync(path.join(world.work, "secret.txt")), false);
    assertToolOrder(c.updates, "toolu_touch", "completed");
    assert.ok(fs.existsSync(path.join(world.work, "approved.txt")));
    const observed = JSON.parse(fs.readFileSync(denied, "utf8").trim());
    assert.equal(observed.payload.hook_event_name, "PermissionDenied");
    assert.equal(observed.payload.message, "writes are reviewed first");
    assert.equal(await c.close(), 0, c.child.stderrText);
    checkWire(c.child);
  } finally {
    await world.cleanup();
  }
}

// The session's own events reach a bash hook that logs its standard input: UserPromptSubmit with
// the prompt, Notification when the client is asked, Stop with the turn's stop reason; a
// UserPromptSubmit hook that exits with 2 refuses the prompt before the model sees it. The host
// runs no SessionStart or SessionEnd hooks (the terminal interface does), configured or not.
async function caseEvents() {
  const world = await makeWorld({ responses: [bash("toolu_touch", "touch asked.txt"), { text: "Touched." }] });
  try {
    const log = path.join(world.root, "events.jsonl");
    const logger = script(world, "log-events.sh", `input=$(cat)
printf '%s\n' "$input" >> ${log}
case "$input" in
  *'"prompt":"forbidden'*) echo "that prompt is not allowed" >&2; exit 2 ;;
esac
exit 0
`);
    const all = { hooks: [{ type: "command", command: logger }] };
    writeUserHooks(world, { SessionStart: [all], UserPromptSubmit: [all], Notification: [all], Stop: [all], SessionEnd: [all] });
    const c = connect(world, { permission: allowOnce });
    const sessionId = await c.open();
    assert.equal((await c.prompt("touch it")).stopReason, "end_turn");
    assert.ok(fs.existsSync(path.join(world.work, "asked.txt")));
    await assert.rejects(c.prompt("forbidden words"), (e) => /that prompt is not allowed/.test(e.message ?? JSON.stringify(e)));
    assert.equal(await c.close(), 0, c.child.stderrText);
    checkWire(c.child);

    const events = fs.readFileSync(log, "utf8").trim().split("\n").map((l) => JSON.parse(l));
    assert.deepEqual(events.map((e) => e.hook_event_name),
      ["UserPromptSubmit", "Notification", "Stop", "UserPromptSubmit"]);
    for (const e of events) {
      assert.equal(e.session_id, sessionId);
      assert.equal(e.cwd, world.work);
      assert.ok(e.transcript_path.endsWith(`${sessionId}.jsonl`), e.transcript_path);
      assert.equal(e.payload.hook_event_name, e.hook_event_name);
    }
    const [submit, notification, stop, refused] = events.map((e) => e.payload);
    assert.equal(submit.prompt, "touch it");
    assert.match(notification.message, /touch asked\.txt/);
    assert.equal(notification.title, "Permission needed");
    assert.equal(stop.stop_reason, "end_turn");
    assert.equal(refused.prompt, "forbidden words");
  } finally {
    await world.cleanup();
  }
}

// A project settings file that goes bad turns off only its own hooks: the user's hook still
// refuses a prompt, and the client is told which file is broken and what to do, once while it
// stays broken.
async function caseBroken() {
  const world = await makeWorld({ responses: [{ text: "Answered." }] });
  try {
    const judge = script(world, "judge.sh", `input=$(cat)
case "$input" in
  *blockme*) echo "blocked by the user hook" >&2; exit 2 ;;
esac
exit 0
`);
    writeUserHooks(world, { UserPromptSubmit: [{ hooks: [{ type: "command", command: judge }] }] });
    const c = connect(world, { permission: neverAsked });
    await c.open();
    const broken = path.join(world.work, ".tavik", "settings.json");
    fs.mkdirSync(path.dirname(broken), { recursive: true });
    fs.writeFileSync(broken, "{bad json");
    await assert.rejects(c.prompt("please blockme now"), (e) => /blocked by the user hook/.test(e.message ?? JSON.stringify(e)));
    assert.equal(world.server.requests().length, 0);
    assert.equal((await c.prompt("third prompt")).stopReason, "end_turn");
    const notice = `The hooks in ${broken} are off: it is not valid JSON (key must be a string at line 1 column 2); fix the file or move it aside.`;
    const said = chunkTexts(c.updates).join("");
    assert.equal(said.split(notice).length - 1, 1, said);
    assert.ok(said.includes("Answered."), said);
    assert.equal(await c.close(), 0, c.child.stderrText);
    checkWire(c.child);
  } finally {
    await world.cleanup();
  }
}

// Compaction's events: a "/compact" with instructions compacts before the next request, and a
// bash hook that logs its standard input hears PreCompact (with the instructions) before the
// compaction and PostCompact after it, both with the trigger "manual".
async function caseCompact() {
  const summary = "<analysis>\nnotes\n</analysis>\n\n<summary>\nThe user said hello.\n</summary>";
  // A history this short may be cut without asking the model for a summary; the summary answer is
  // there for when it is asked.
  const world = await makeWorld({ responses: [{ text: "Hello." }, { text: summary }, { text: "Next." }] });
  try {
    const log = path.join(world.root, "compact-events.jsonl");
    const logger = script(world, "log-compact.sh", `input=$(cat)
printf '%s\n' "$input" >> ${log}
exit 0
`);
    const all = { hooks: [{ type: "command", command: logger }] };
    writeUserHooks(world, { PreCompact: [all], PostCompact: [all] });
    const c = connect(world, { permission: neverAsked });
    const sessionId = await c.open();
    assert.equal((await c.prompt("hello")).stopReason, "end_turn");
    assert.equal((await c.prompt("/compact: keep the greeting")).stopReason, "end_turn");
    assert.equal(fs.existsSync(log), false, "compaction waits for the next request");
    assert.equal((await c.prompt("what next")).stopReason, "end_turn");
    assert.equal(await c.close(), 0, c.child.stderrText);
    checkWire(c.child);

    const events = fs.readFileSync(log, "utf8").trim().split("\n").map((l) => JSON.parse(l));
    assert.deepEqual(events.map((e) => e.hook_event_name), ["PreCompact", "PostCompact"]);
    for (const e of events) {
      assert.equal(e.session_id, sessionId);
      assert.equal(e.cwd, world.work);
      assert.ok(e.transcript_path.endsWith(`${sessionId}.jsonl`), e.transcript_path);
    }
    assert.deepEqual(events[0].payload,
      { hook_event_name: "PreCompact", trigger: "manual", custom_instructions: "keep the greeting" });
    assert.deepEqual(events[1].payload, { hook_event_name: "PostCompact", trigger: "manual" });
  } finally {
    await world.cleanup();
  }
}

// The last user message of a recorded model request, as the texts of its blocks (the workspace
// context riding on the request's tail left out).
function lastUserTexts(request) {
  const user = splitTailContext(request.body.messages).messages.filter((m) => m.role === "user").at(-1);
  const content = typeof user.content === "string" ? [{ type: "text", text: user.content }] : user.content;
  return content.filter((b) => b.type === "text").map((b) => b.text);
}

// What hooks say goes to the model: a Stop hook that objects sends the model back to work with its
// reason, until it lets the prompt end. A SessionStart hook never runs here, so its context never
// reaches the model.
async function caseContinue() {
  const world = await makeWorld({ responses: [{ text: "All done." }, { text: "Now really done." }, { text: "Second." }] });
  try {
    const starts = script(world, "start.sh", `cat > /dev/null
printf '%s' '{"hookSpecificOutput":{"hookEventName":"SessionStart","additionalContext":"branch: feature/x, 3 tests failing"}}'
`);
    const stops = path.join(world.root, "stops");
    const objector = script(world, "stop.sh", `cat > /dev/null
echo x >> ${stops}
if [ "$(wc -l < ${stops})" -eq 1 ]; then echo "the tests still fail" >&2; exit 2; fi
exit 0
`);
    writeUserHooks(world, { SessionStart: [{ hooks: [{ type: "command", command: starts }] }], Stop: [{ hooks: [{ type: "command", command: objector }] }] });
    const c = connect(world, { permission: neverAsked });
    await c.open();
    assert.equal((await c.prompt("finish the feature")).stopReason, "end_turn");
    const [first, second] = world.server.requests();
    const opening = lastUserTexts(first);
    assert.ok(opening.includes("finish the feature"), JSON.stringify(opening));
    assert.ok(!JSON.stringify(first.body).includes("branch: feature/x"), "a SessionStart hook ran");
    const feedback = lastUserTexts(second).at(-1);
    assert.ok(feedback.startsWith("Stop hook feedback:\n"), feedback);
    assert.ok(feedback.includes("the tests still fail"), feedback);
    assert.equal(fs.readFileSync(stops, "utf8"), "x\nx\n");
    // The answers of both rounds reached the client within the one prompt.
    const said = chunkTexts(c.updates).join("");
    assert.ok(said.includes("All done.") && said.includes("Now really done."), said);

    assert.equal((await c.prompt("and another thing")).stopReason, "end_turn");
    const third = world.server.requests().at(-1);
    const later = lastUserTexts(third);
    assert.ok(later.includes("and another thing"), JSON.stringify(later));
    assert.ok(!JSON.stringify(third.body).includes("branch: feature/x"), "a SessionStart hook ran");
    assert.equal(await c.close(), 0, c.child.stderrText);
    checkWire(c.child);
  } finally {
    await world.cleanup();
  }
}

await runCases({ pre: casePre, post: casePost, permission: casePermission, events: caseEvents, continue: caseContinue, compact: caseCompact, broken: caseBroken }, which);
