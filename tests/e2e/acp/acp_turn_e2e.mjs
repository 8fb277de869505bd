// End-to-end prompt turns of `tavik --acp` against the scripted model server, driven by the real
// Agent Client Protocol client SDK over the child's standard input and output.
//
//   node acp_turn_e2e.mjs <tavik binary> <tavik_model_server binary> <npm peers dir> <case>
//
// Cases: "text", "permission", "hostile", "repeated", "links", "cancel", "busy", "transcript", "files", "unreadwrite", "fifty" (fifty sessions of one
// process prompted at once, each answered on its own); "timing" prints start-up and
// first-chunk latencies and is not registered as a test. Exits 77 (skipped) when the SDK or git is
// missing.

import fs from "node:fs";
import path from "node:path";
import assert from "node:assert/strict";
import {
  allowOnce,
  assertToolOrder,
  checkWire,
  chunkTexts,
  connect,
  findTranscripts,
  makeWorld,
  resultText,
  runCases,
  setup,
  splitReminders,
  splitTailContext,
  toolResult,
  withTimeout,
} from "./harness.mjs";

const { which } = await setup();

async function caseText() {
  const world = await makeWorld({
    responses: [{ text: "Hello from the script", textChunks: ["Hello", " from", " the", " script"], delayMs: 20 }],
  });
  try {
    const c = connect(world);
    await c.open();
    const result = await c.prompt("say hello");
    assert.equal(result.stopReason, "end_turn");
    assert.deepEqual(chunkTexts(c.updates), ["Hello", " from", " the", " script"]);
    const requests = world.server.requests();
    assert.equal(requests.length, 1);
    assert.equal(requests[0].headers["x-api-key"], "sk-scripted-test");
    assert.equal(requests[0].body.model, "verado-test");
    assert.equal(requests[0].body.stream, true);
    // The prompt is the user's alone; the git status travels behind it, at the request's tail,
    // and nowhere else.
    const { messages, context } = splitTailContext(requests[0].body.messages);
    assert.deepEqual(messages.at(-1), { role: "user", content: [{ type: "text", text: "say hello" }] });
    assert.match(context ?? "", /^gitStatus: This is the git status at the start of the conversation\./);
    assert.equal(JSON.stringify(messages).includes("gitStatus:"), false);
    assert.equal(await c.close(), 0, c.child.stderrText);
    checkWire(c.child);
  } finally {
    await world.cleanup();
  }
}

// A server that says it is overloaded in the stream, before any output, is asked again: the
// editor gets the answer of the second request, not a failed prompt.
async function caseOverloaded() {
  const world = await makeWorld({
    responses: [{ streamError: { type: "overloaded_error", message: "Overloaded now" } }, { text: "recovered after replay" }],
  });
  try {
    const c = connect(world);
    await c.open();
    const result = await c.prompt("first");
    assert.equal(result.stopReason, "end_turn");
    assert.ok(chunkTexts(c.updates).join("").includes("recovered after replay"), JSON.stringify(chunkTexts(c.updates)));
    assert.equal(world.server.requests().length, 2);
    assert.equal(await c.close(), 0, c.child.stderrText);
    checkWire(c.child);
  } finally {
    await world.cleanup();
  }
}

// Bash in a git repository under the permission gate: the client allows once, rejects once, then
// answers "selected" without an option id (outside the schema), which must count as a rejection.
async function casePermission() {
  for (const answer of ["allow", "reject", "no-option"]) {
    const world = await makeWorld({
      responses: [
        {
          blocks: [
            { type: "text", text: "Running it." },
            { type: "tool_use", id: "toolu_e2e_1", name: "Bash", input: { command: "echo hi > ran.txt; echo hi" }, parts: 3 },
          ],
        },
        { text: "Done." },
      ],
    });
    try {
      const c = connect(world, {
        permission: (req) => {
          if (answer === "no-option") return { outcome: { outcome: "selected" } };
          const kind = answer === "allow" ? "allow_once" : "reject_once";
          const option = req.options.find((o) => o.kind === kind);
          assert.ok(option, `no ${kind} option in ${JSON.stringify(req.options)}`);
          return { outcome: { outcome: "selected", optionId: option.optionId } };
        },
      });
      await c.open();
      const result = await c.prompt("run echo");
      assert.equal(result.stopReason, "end_turn");
      assert.equal(c.permissionRequests.length, 1);
      assert.equal(c.permissionRequests[0].toolCall.toolCallId, "toolu_e2e_1");
      assert.deepEqual(chunkTexts(c.updates), ["Running it.", "Done."]);

      const requests = world.server.requests();
      assert.equal(requests.length, 2);
      // The session's first note (the skills on offer) follows the tool result.
      const { conversation: followUp, reminders } = splitReminders(requests[1].body.messages);
      assert.equal(reminders.length, 1, JSON.stringify(requests[1].body.messages));
      assert.match(reminders[0].content[0].text, /^<system-reminder>\nThe following skills are available via the Skill tool:/);
      assert.deepEqual(followUp.at(-2).content.at(-1), {
        type: "tool_use",
        id: "toolu_e2e_1",
        name: "Bash",
        input: { command: "echo hi > ran.txt; echo hi" },
      });
      const toolResult = followUp.at(-1).content.find((b) => b.type === "tool_result");
      assert.equal(toolResult.tool_use_id, "toolu_e2e_1");
      const ranFile = path.join(world.work, "ran.txt");
      if (answer === "allow") {
        const list = assertToolOrder(c.updates, "toolu_e2e_1", "completed");
        // Announced once by name as it streamed; its whole input follows as a change to it.
        assert.equal(list[0].update.title, "Bash");
        const whole = list.filter((u) => u.update.rawInput !== undefined);
        assert.equal(whole.length, 1, JSON.stringify(list));
        assert.equal(whole[0].update.sessionUpdate, "tool_call_update");
        assert.deepEqual(whole[0].update.rawInput, { command: "echo hi > ran.txt; echo hi" });
        assert.equal(whole[0].update.kind, "execute");
        assert.equal(list.at(-1).update.rawOutput.stdout, "hi");
        assert.equal(list.at(-1).update.rawOutput.exitCode, 0);
        assert.notEqual(toolResult.is_error, true);
        assert.match(JSON.stringify(toolResult.content), /"stdout\\":\\"hi\\"/);
        assert.equal(fs.readFileSync(ranFile, "utf8"), "hi\n");
      } else {
        assertToolOrder(c.updates, "toolu_e2e_1", "failed");
        assert.equal(toolResult.is_error, true);
        assert.match(JSON.stringify(toolResult.content), /permission denied/);
        assert.equal(fs.existsSync(ranFile), false, "a rejected command must not run");
      }
      assert.equal(await c.close(), 0, c.child.stderrText);
      checkWire(c.child);
    } finally {
      await world.cleanup();
    }
  }
}

// A client's answer counts only when it names an option the question offered. Every Bash call of
// one turn is offered allow once, allow always and reject once and gets one answer of the table;
// only the two offered allow answers run their command. An id the table of known answers would
// allow (yes_bypass_permissions, yes_accept_edits ...) but that this question did not offer, an
// id nobody knows, and an offered id in another case or with blanks are all refused, naming the
// id. An EnterPlanMode answered with an allow always it was not offered, and an ExitPlanMode
// review answered with bypass permissions or allow always it was not offered, run nothing and
// leave the session's mode as it was.
// An answer that gives its outcome twice, refusing first and allowing after, says two things at
// once: it is refused and the Write never runs. The client SDK cannot write such a frame, so it
// goes onto the wire as text under the question's own id, and the SDK's handler never answers.
async function caseRepeatedOutcome() {
  const target = (work) => path.join(work, "twice.txt");
  const world = await makeWorld((work) => ({
    responses: [
      { blocks: [{ type: "tool_use", id: "toolu_twice", name: "Write", input: { file_path: target(work), content: "ran\n" } }] },
      { text: "Done." },
    ],
  }));
  try {
    let c;
    c = connect(world, {
      permission: async (req) => {
        let asked;
        for (let i = 0; i < 200 && !asked; i++) {
          asked = c.child.rawLines.map((l) => JSON.parse(l))
            .find((m) => m.method === "session/request_permission" && m.params.toolCall.toolCallId === req.toolCall.toolCallId);
          if (!asked) await new Promise((r) => setTimeout(r, 25));
        }
        assert.ok(asked, "the question never showed on the wire");
        c.child.stdin.write(
          `{"jsonrpc":"2.0","id":${JSON.stringify(asked.id)},"result":` +
            '{"outcome":{"outcome":"cancelled"},"outcome":{"outcome":"selected","optionId":"allow_once"}}}\n',
        );
        return new Promise(() => {});
      },
    });
    await c.open();
    assert.equal((await c.prompt("write it")).stopReason, "end_turn");
    assert.equal(c.permissionRequests.length, 1);
    assert.equal(fs.existsSync(target(world.work)), false, "the Write ran on an answer that also refused it");
    assertToolOrder(c.updates, "toolu_twice", "failed");
    const result = toolResult(world, "toolu_twice");
    assert.equal(result.is_error, true);
    assert.match(resultText(result), /invalid permission request response: duplicate field `outcome`/);
    await c.close();
  } finally {
    await world.cleanup();
  }
}

async function caseHostileAnswers() {
  const answers = [
    ["allow_once", true],
    ["allow_always", true],
    ["reject_once", false],
    ["yes_bypass_permissions", false],
    ["yes_accept_edits", false],
    ["yes_default", false],
    ["yes_continue_ceo", false],
    ["yes_clear_context_bypass", false],
    ["zzz_not_offered", false],
    ["ALLOW_ONCE", false],
    ["Allow_Once", false],
    [" allow_once", false],
    ["allow_once ", false],
    ["allow_once\n", false],
    ["allow-once", false],
  ];
  const bash = answers.map((_, i) => ({ type: "tool_use", id: `toolu_bash_${i}`, name: "Bash", input: { command: `touch ran_${i}.txt` } }));
  const world = await makeWorld({
    responses: [
      { blocks: [...bash, { type: "tool_use", id: "toolu_enter", name: "EnterPlanMode", input: {} }] },
      { text: "Done." },
      { blocks: [{ type: "tool_use", id: "toolu_exit_bypass", name: "ExitPlanMode", input: { plan: "1. Do it" } }] },
      { blocks: [{ type: "tool_use", id: "toolu_exit_always", name: "ExitPlanMode", input: { plan: "1. Do it" } }] },
      { text: "Still planning." },
    ],
  });
  try {
    const pick = {
      ...Object.fromEntries(answers.map(([id], i) => [`toolu_bash_${i}`, id])),
      toolu_enter: "allow_always",
      toolu_exit_bypass: "yes_bypass_permissions",
      toolu_exit_always: "allow_always",
    };
    const asked = new Map();
    const c = connect(world, {
      permission: (req) => {
        asked.set(req.toolCall.toolCallId, req.options.map((o) => o.optionId));
        return { outcome: { outcome: "selected", optionId: pick[req.toolCall.toolCallId] } };
      },
    });
    const sessionId = await c.open();
    const modeUpdates = () =>
      c.updates.filter((u) => u.update.sessionUpdate === "config_option_update")
        .map((u) => u.update.configOptions.find((o) => o.id === "permissions").currentValue);
    const currentMode = async () => {
      const options = await c.agent.request("session/set_config_option", { sessionId, configId: "context_prune", value: "conservative" });
      return options.configOptions.find((o) => o.id === "permissions").currentValue;
    };

    assert.equal((await c.prompt("touch them all", 90000)).stopReason, "end_turn");
    for (const [i, [id, runs]] of answers.entries()) {
      const what = `answer ${JSON.stringify(id)}`;
      assert.deepEqual(asked.get(`toolu_bash_${i}`), ["allow_once", "allow_always", "reject_once"], what);
      assert.equal(fs.existsSync(path.join(world.work, `ran_${i}.txt`)), runs, what);
      const result = toolResult(world, `toolu_bash_${i}`);
      if (runs) {
        assert.notEqual(result.is_error, true, `${what}: ${resultText(result)}`);
      } else {
        assert.equal(result.is_error, true, what);
        assert.equal(resultText(result), `permission denied for tool \`Bash\`: permission denied (option: ${id})`, what);
      }
    }
    assert.deepEqual(asked.get("toolu_enter"), ["allow_once", "reject_once"]);
    assert.equal(resultText(toolResult(world, "toolu_enter")),
                 "permission denied for tool `EnterPlanMode`: permission denied (option: allow_always)");
    assert.deepEqual(modeUpdates(), [], "a refused answer changed the mode");
    assert.equal(await currentMode(), "default");

    const planned = await c.agent.request("session/set_config_option", { sessionId, configId: "permissions", value: "plan" });
    assert.equal(planned.configOptions.find((o) => o.id === "permissions").currentValue, "plan");
    assert.equal((await c.prompt("plan it", 60000)).stopReason, "end_turn");
    for (const [call, id] of [["toolu_exit_bypass", "yes_bypass_permissions"], ["toolu_exit_always", "allow_always"]]) {
      assert.deepEqual(asked.get(call), ["yes_accept_edits", "yes_default", "reject_once"], call);
      assertToolOrder(c.updates, call, "failed");
      assert.equal(resultText(toolResult(world, call)),
                   `permission denied for tool \`ExitPlanMode\`: permission denied (option: ${id})`);
    }
    assert.deepEqual(modeUpdates(), [], "a refused plan review changed the mode");
    assert.equal(await currentMode(), "plan");
    assert.equal(await c.close(), 0, c.child.stderrText);
    checkWire(c.child);
  } finally {
    await world.cleanup();
  }
}

// A prompt of resource links, embedded resources or audio is a prompt: no block the user sent is
// lost on its way to the model. A link and an embedded text reach it as lines naming them (the
// text after its uri), an embedded picture as a picture, binary contents and audio it cannot read
// as a line saying they were left out; each in the prompt's order, in a fresh session as in one
// that has a conversation. What initialize offers is what is taken: embedded context, no audio.
async function caseLinks() {
  const w = (name) => `file://WORK/${name}`;
  const link = (name) => ({ type: "resource_link", uri: w(name), name });
  const text = (t) => ({ type: "text", text: t });
  const embedded = (resource) => ({ type: "resource", resource });
  const pixel = "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==";
  // [prompt blocks, what the model reads as the user's message]
  const rows = [
    [[link("notes.md")], [text(`resource notes.md (${w("notes.md")})`)]],
    [
      [link("a.txt"), text("compare with"), link("b.txt")],
      [text(`resource a.txt (${w("a.txt")})`), text("compare with"), text(`resource b.txt (${w("b.txt")})`)],
    ],
    // Alone, an embedded file is the whole prompt, not a request to go on from the saved turn.
    [
      [embedded({ uri: w("main.c"), mimeType: "text/x-c", text: "int main(void) { return 0; }\n" })],
      [text(`resource ${w("main.c")}\nint main(void) { return 0; }\n`)],
    ],
    [
      [text("what is in"), embedded({ uri: w("empty.txt"), text: "" }), embedded({ uri: w("gone.txt") })],
      [text("what is in"), text(`resource ${w("empty.txt")}\n`), text(`resource ${w("gone.txt")}`)],
    ],
    [
      [embedded({ uri: w("dot.png"), mimeType: "image/png", blob: pixel })],
      [{ type: "image", source: { type: "base64", media_type: "image/png", data: pixel } }],
    ],
    [
      [embedded({ uri: w("manual.pdf"), mimeType: "application/pdf", blob: "JVBERi0=" }), embedded({ uri: w("raw.bin"), blob: "AAE=" })],
      [
        text(`resource ${w("manual.pdf")} (application/pdf, binary contents not included: they cannot be read)`),
        text(`resource ${w("raw.bin")} (binary contents not included: they cannot be read)`),
      ],
    ],
    [
      [{ type: "audio", mimeType: "audio/wav", data: "UklGRg==" }],
      [text("audio (audio/wav, not included: audio cannot be heard)")],
    ],
  ];
  const world = await makeWorld({ responses: rows.map((_, i) => ({ text: `answer ${i}` })) });
  try {
    const c = connect(world);
    const init = await c.initialize();
    assert.deepEqual(init.agentCapabilities.promptCapabilities, { embeddedContext: true, image: true });
    const created = await withTimeout(c.agent.request("session/new", { cwd: world.work, mcpServers: [] }), 60000, "session/new");
    const sessionId = created.sessionId;
    const inWork = (v) => JSON.parse(JSON.stringify(v).replaceAll("file://WORK/", `file://${world.work}/`));
    const send = (prompt) => withTimeout(c.agent.request("session/prompt", { sessionId, prompt }), 30000, "session/prompt");
    const lastUser = (n) => splitTailContext(world.server.requests()[n].body.messages).messages.at(-1);

    for (const [i, [prompt, expected]] of rows.entries()) {
      assert.deepEqual(await send(inWork(prompt)), { stopReason: "end_turn" }, JSON.stringify(prompt));
      assert.equal(world.server.requests().length, i + 1, `row ${i} reached the model`);
      assert.deepEqual(lastUser(i), { role: "user", content: inWork(expected) }, `row ${i}`);
    }
    assert.deepEqual(chunkTexts(c.updates), rows.map((_, i) => `answer ${i}`));
    assert.equal(await c.close(), 0, c.child.stderrText);
    checkWire(c.child);
  } finally {
    await world.cleanup();
  }
}

// A model that runs a long Bash command.
const sleepScript = {
  responses: [{ blocks: [{ type: "tool_use", id: "toolu_sleep", name: "Bash", input: { command: "sleep 30" } }] }],
  fallback: { text: "after the sleep" },
};

// session/cancel while `sleep 30` runs: the prompt ends with "cancelled" promptly.
async function caseCancel() {
  const world = await makeWorld(sleepScript);
  try {
    const c = connect(world, { permission: allowOnce });
    await c.open();
    const pending = c.prompt("sleep please", 20000);
    await withTimeout(c.permissionAnswered, 60000, "the permission request of the sleep");
    await new Promise((r) => setTimeout(r, 500));  // the command starts
    const cancelledAt = Date.now();
    await c.agent.notify("session/cancel", { sessionId: c.sessionId });
    const result = await pending;
    const took = Date.now() - cancelledAt;
    assert.equal(result.stopReason, "cancelled");
    assert.ok(took < 5000, `cancel took ${took} ms`);
    assertToolOrder(c.updates, "toolu_sleep", "failed");
    // The session takes a new prompt afterwards.
    const again = await c.prompt("are you there?");
    assert.equal(again.stopReason, "end_turn");
    assert.equal(await c.close(), 0, c.child.stderrText);
    checkWire(c.child);
  } finally {
    await world.cleanup();
  }
}

// A second prompt while the first runs is refused; the first one is unaffected.
async function caseBusy() {
  const world = await makeWorld(sleepScript);
  try {
    const c = connect(world, { permission: allowOnce });
    await c.open();
    const first = c.prompt("sleep please", 60000);
    await withTimeout(c.permissionAnswered, 60000, "the first prompt running");
    await assert.rejects(c.prompt("and another thing", 60000), (error) => {
      assert.ok(typeof error.code === "number" && error.code < 0, `refused with a JSON-RPC error: ${error}`);
      console.log(`second prompt refused: ${error.code} ${error.message}`);
      return true;
    });
    await c.agent.notify("session/cancel", { sessionId: c.sessionId });
    assert.equal((await first).stopReason, "cancelled");
    assert.equal(world.server.requests().filter((r) => JSON.stringify(r.body).includes("and another thing")).length, 0);
    assert.equal(await c.close(), 0, c.child.stderrText);
    checkWire(c.child);
  } finally {
    await world.cleanup();
  }
}

// The transcript of a turn is on disk as JSON lines once the process has gone.
async function caseTranscript() {
  const world = await makeWorld({ responses: [{ text: "The answer is 42", textChunks: ["The answer", " is 42"] }] });
  try {
    const c = connect(world);
    const sessionId = await c.open();
    assert.equal((await c.prompt("what is the answer?")).stopReason, "end_turn");
    assert.equal(await c.close(), 0, c.child.stderrText);

    const files = findTranscripts(path.join(world.config, "projects")).filter((f) => path.basename(f) === `${sessionId}.jsonl`);
    assert.equal(files.length, 1, `transcripts: ${findTranscripts(world.config).join(", ")}`);
    const text = fs.readFileSync(files[0], "utf8");
    assert.ok(text.endsWith("\n"));
    const entries = text.trimEnd().split("\n").map((l) => JSON.parse(l));
    const flat = JSON.stringify(entries);
    assert.ok(flat.includes("what is the answer?"), "the user prompt is in the transcript");
    assert.ok(flat.includes("The answer is 42"), "the assistant answer is in the transcript");
    const user = entries.findIndex((e) => JSON.stringify(e).includes("what is the answer?"));
    const assistant = entries.findIndex((e) => JSON.stringify(e).includes("The answer is 42"));
    assert.ok(user < assistant, "the prompt comes before the answer");

    const userEntry = entries[user];
    const assistantEntry = entries[assistant];
    assert.equal(userEntry.type, "user");
    assert.equal(userEntry.message.role, "user");
    assert.equal(assistantEntry.type, "assistant");
    assert.deepEqual(assistantEntry.message.content, [{ type: "text", text: "The answer is 42" }]);
    assert.equal(assistantEntry.parentUuid, userEntry.uuid, "the answer is the child of the prompt");
  } finally {
    await world.cleanup();
  }
}

// Read, Edit and Write on real files in the working directory, every permission allowed once.
async function caseFiles() {
  const notes = (work) => path.join(work, "notes.txt");
  const created = (work) => path.join(work, "sub", "new.txt");
  const world = await makeWorld((work) => ({
    responses: [
      { blocks: [{ type: "tool_use", id: "toolu_read", name: "Read", input: { file_path: notes(work) }, parts: 2 }] },
      {
        blocks: [
          {
            type: "tool_use",
            id: "toolu_edit",
            name: "Edit",
            input: { file_path: notes(work), old_string: "beta", new_string: "gamma" },
            parts: 4,
          },
        ],
      },
      {
        blocks: [
          { type: "tool_use", id: "toolu_write", name: "Write", input: { file_path: created(work), content: "fresh\n" }, parts: 3 },
        ],
      },
      { text: "All three done." },
    ],
  }));
  fs.writeFileSync(notes(world.work), "alpha\nbeta\n");
  try {
    const c = connect(world, { permission: allowOnce });
    await c.open();
    const result = await c.prompt("edit my files");
    assert.equal(result.stopReason, "end_turn");
    for (const id of ["toolu_read", "toolu_edit", "toolu_write"]) assertToolOrder(c.updates, id, "completed");
    assert.equal(fs.readFileSync(notes(world.work), "utf8"), "alpha\ngamma\n");
    assert.equal(fs.readFileSync(created(world.work), "utf8"), "fresh\n");
    const requests = world.server.requests();
    assert.equal(requests.length, 4);
    const resultOf = (i, id) => {
      const { conversation } = splitReminders(requests[i].body.messages);
      const block = conversation.at(-1).content.find((b) => b.type === "tool_result" && b.tool_use_id === id);
      assert.ok(block, `request ${i} carries the result of ${id}`);
      assert.notEqual(block.is_error, true, JSON.stringify(block));
      return JSON.stringify(block.content);
    };
    assert.match(resultOf(1, "toolu_read"), /alpha/);
    assert.match(resultOf(1, "toolu_read"), /beta/);
    resultOf(2, "toolu_edit");
    resultOf(3, "toolu_write");
    // Reading in the working directory needs no question; changing files does.
    assert.deepEqual(
      c.permissionRequests.map((r) => r.toolCall.toolCallId),
      ["toolu_edit", "toolu_write"],
    );
    assert.equal(await c.close(), 0, c.child.stderrText);
    checkWire(c.child);
  } finally {
    await world.cleanup();
  }
}

// A Write over a file the model never read is refused before anyone is asked: the editor gets
// no permission question for a write bound to fail, and the file stays as it was.
async function caseUnreadWrite() {
  const notes = (work) => path.join(work, "notes.txt");
  const world = await makeWorld((work) => ({
    responses: [
      { blocks: [{ type: "tool_use", id: "toolu_blind", name: "Write", input: { file_path: notes(work), content: "lost\n" } }] },
      { text: "Refused." },
    ],
  }));
  fs.writeFileSync(notes(world.work), "keep\n");
  try {
    const c = connect(world, { permission: allowOnce });
    await c.open();
    assert.equal((await c.prompt("overwrite my notes")).stopReason, "end_turn");
    assert.deepEqual(c.permissionRequests, []);
    assert.equal(c.child.rawLines.map((l) => JSON.parse(l)).find((m) => m.method === "session/request_permission"), undefined);
    assertToolOrder(c.updates, "toolu_blind", "failed");
    const { conversation } = splitReminders(world.server.requests()[1].body.messages);
    const block = conversation.at(-1).content.find((b) => b.type === "tool_result" && b.tool_use_id === "toolu_blind");
    assert.equal(block.is_error, true, JSON.stringify(block));
    assert.match(JSON.stringify(block.content), /File has not been read yet\. Use the Read tool/);
    assert.equal(fs.readFileSync(notes(world.work), "utf8"), "keep\n");
    assert.equal(await c.close(), 0, c.child.stderrText);
    checkWire(c.child);
  } finally {
    await world.cleanup();
  }
}

// Not a test: prints the time from spawning `tavik --acp` to the initialize reply and from
// session/prompt to the first agent_message_chunk (medians over a number of fresh processes).
async function caseTiming() {
  const runs = Number(process.env.TAVIK_TIMING_RUNS ?? 20);
  const toInit = [];
  const toChunk = [];
  const world = await makeWorld({ responses: [], fallback: { text: "first chunk", textChunks: ["first", " chunk"] } });
  try {
    for (let i = 0; i < runs; ++i) {
      const c = connect(world);
      await c.open();
      const promptedAt = process.hrtime.bigint();
      assert.equal((await c.prompt("hi")).stopReason, "end_turn");
      toInit.push(Number(c.initializedAt - c.spawnedAt) / 1e6);
      toChunk.push(Number(c.firstChunkAt[0] - promptedAt) / 1e6);
      assert.equal(await c.close(), 0, c.child.stderrText);
    }
  } finally {
    await world.cleanup();
  }
  const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)].toFixed(1);
  const range = (xs) => `${Math.min(...xs).toFixed(1)}..${Math.max(...xs).toFixed(1)}`;
  console.log(`spawn -> initialize reply: median ${median(toInit)} ms (${range(toInit)}) over ${runs} runs`);
  console.log(`session/prompt -> first agent_message_chunk: median ${median(toChunk)} ms (${range(toChunk)}) over ${runs} runs`);
}

// Fifty sessions of one process prompted at once, twice: each prompt is routed by its own words to
// its own answer on the server, every session streams that answer and no other, each request
// shows the work tree as it was when the prompts were sent (a file made between the two rounds is
// in every request of the second), and each session's transcript holds its own prompts and
// answers, in order, chained one to the next, on disk by the time its reply comes.
async function caseFifty() {
  const count = 50;
  const routes = Array.from({ length: count }, (_, i) => ({
    systemContains: "",
    promptStartsWith: `session ${i}:`,
    responses: [
      { text: `answer ${i}`, textChunks: [`answer `, `${i}`] },
      { text: `again ${i}`, textChunks: [`again `, `${i}`] },
    ],
  }));
  const world = await makeWorld({ responses: [], routes });
  try {
    const c = connect(world);
    await c.initialize();
    const sessions = [];
    for (let i = 0; i < count; ++i) {
      const created = await withTimeout(c.agent.request("session/new", { cwd: world.work, mcpServers: [] }), 60000, "session/new");
      sessions.push(created.sessionId);
    }
    const transcriptOf = (sessionId) => {
      const files = findTranscripts(path.join(world.config, "projects")).filter((f) => path.basename(f) === `${sessionId}.jsonl`);
      assert.equal(files.length, 1, `the transcript of ${sessionId}`);
      return fs.readFileSync(files[0], "utf8").trimEnd().split("\n").map((l) => JSON.parse(l));
    };
    const round = async (words, answer, untracked) => {
      fs.writeFileSync(path.join(world.work, untracked), "new\n");
      const before = world.server.requests().length;
      const transcripts = new Array(count);
      const results = await withTimeout(
        Promise.all(sessions.map(async (sessionId, i) => {
          const result = await c.agent.request("session/prompt", { sessionId, prompt: [{ type: "text", text: `session ${i}: ${words}` }] });
          // Read as the reply comes, before any other session's turn could have written more.
          transcripts[i] = transcriptOf(sessionId);
          return result;
        })),
        120000,
        `fifty prompts: ${words}`,
      );
      assert.deepEqual(results.map((r) => r.stopReason), sessions.map(() => "end_turn"));
      // Each request carried its own prompt only, and the tree as it stood.
      const requests = world.server.requests().slice(before).map((r) => JSON.stringify(r.body));
      assert.equal(requests.length, count);
      for (let i = 0; i < count; ++i) {
        const own = requests.filter((r) => r.includes(`session ${i}: ${words}`));
        assert.equal(own.length, 1, `session ${i}`);
        assert.ok(own[0].includes(untracked), `session ${i}: the status names ${untracked}`);
      }
      for (const [i, sessionId] of sessions.entries()) {
        const entries = transcripts[i];
        const prompt = entries.findIndex((e) => e.type === "user" && JSON.stringify(e).includes(`session ${i}: ${words}`));
        const reply = entries.findIndex((e) => e.type === "assistant" && JSON.stringify(e.message.content).includes(`${answer} ${i}`));
        assert.ok(prompt >= 0 && reply > prompt, `session ${i}: its prompt, then its answer`);
        assert.equal(entries[reply].parentUuid, entries[prompt].uuid, `session ${i}: the answer is the prompt's child`);
        for (const other of [0, 1, count - 1].filter((j) => j !== i)) {
          assert.ok(!JSON.stringify(entries).includes(`session ${other}: `), `session ${i} holds nothing of session ${other}`);
        }
      }
    };
    await round("say your number", "answer", "first.txt");
    await round("say it again", "again", "second.txt");
    for (const [i, sessionId] of sessions.entries()) {
      const own = c.updates.filter((u) => u.sessionId === sessionId);
      assert.equal(chunkTexts(own).join(""), `answer ${i}again ${i}`, `session ${i}`);
    }
    checkWire(c.child);
    assert.equal(await c.close(), 0, c.child.stderrText);
  } finally {
    await world.cleanup();
  }
}

const cases = { text: caseText, overloaded: caseOverloaded, permission: casePermission, hostile: caseHostileAnswers, repeated: caseRepeatedOutcome, links: caseLinks, cancel: caseCancel, busy: caseBusy, transcript: caseTranscript, files: caseFiles, unreadwrite: caseUnreadWrite, fifty: caseFifty, timing: caseTiming };
await runCases(cases, which);
