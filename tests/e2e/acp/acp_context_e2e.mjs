// Context handling of long sessions, end to end: `tavik --acp` driven by the real client SDK
// against the scripted model server.
//
//   node acp_context_e2e.mjs <tavik binary> <tavik_model_server binary> <npm peers dir> <case>
//
// Cases: "prune" (the client's context_prune option reaches the pruning of the next request, with
// the host wiring its handlers in the order it really does), "guard" (a small TAVIK_CONTEXT_WINDOW:
// a paste the window cannot carry with the next prompt is summarised before that request goes out,
// and the turn completes), "small16k", "small32k", "small40k" (ten large prompts against those windows, a
// name given in the first: a summary is asked for before any prompt is left out, and the name
// reaches the last request), "reads16k", "reads30k", "reads32k" (ten short prompts and five 29 kB
// reads: the first prompt goes out until a summary is made, one summary request per compaction;
// 16k may say instead that the window is too small),
// "compact" (the provider reports a usage near the window: before the next request the old
// history is summarised by the model, the request carries the summary in place of it, and a new
// process that loads the session replays the compacted form), "manual" (a "/compact" prompt with
// instructions is answered without the model; the next prompt compacts first, the summary
// request carrying the instructions), "manual_chat" (the same through a Chat Completions
// provider, whose session-title requests go ahead of each turn through the session's client),
// "sweep" and "sweep_chat" (a "/prune sweep" prompt clears the earlier tool results from the next
// turn's request, through either provider), "cut" (the model refuses the summary request: the history
// is cut without a model and the turn goes on), "long" (200 turns, each with a large tool
// output, against a 32000-token window: every turn completes and no request outgrows the window,
// nor the first one of a new process that loads the session), "remote" (a provider of the
// Responses format: the same session is compacted by the service's compaction endpoint, and the
// next request carries the summary it returned), "remote_fallback" (the endpoint refuses: the
// model summarises instead, and the turn goes on), "images" (a model that generates images: the
// picture is written to the session's images folder, the client hears of the file, and the
// model's next request names the file instead of carrying the picture), "images_turn" (two
// answers of one turn each generate an image at the same place in the answer: every image
// announced in the turn is closed with each later answer that lacks it).

import assert from "node:assert/strict";

import fs from "node:fs";
import path from "node:path";

import { allowOnce, connect, makeWorld, readJsonLines, resultText, runCases, setup, splitTailContext, withTimeout } from "./harness.mjs";

const { which } = await setup();

const CLEARED = "[Old tool result content cleared]";

// One Bash call in the first turn; with one protected turn and no grace age, its result is old
// enough to be pruned from the requests of the later turns.
async function casePrune() {
  const world = await makeWorld({
    responses: [
      { blocks: [{ type: "tool_use", id: "toolu_old", name: "Bash", input: { command: "echo prune-me-later" } }] },
      { text: "Ran it." },
      { text: "Second." },
      { text: "Third." },
    ],
  });
  world.env.TAVIK_PRUNE_PROTECTED_TURNS = "1";
  world.env.TAVIK_PRUNE_MAX_AGE_TURNS = "0";
  try {
    const c = connect(world, { permission: allowOnce });
    const sessionId = await c.open();
    assert.equal((await c.prompt("run it")).stopReason, "end_turn");
    assert.equal((await c.prompt("second")).stopReason, "end_turn");

    const sent = (i) =>
      world.server
        .requests()
        [i].body.messages.flatMap((m) => (Array.isArray(m.content) ? m.content : []))
        .find((b) => b.type === "tool_result" && b.tool_use_id === "toolu_old");
    // The default level prunes the old result.
    assert.equal(resultText(sent(2)), CLEARED);

    const changed = await c.agent.request("session/set_config_option", {
      sessionId,
      configId: "context_prune",
      value: "off",
    });
    assert.equal(changed.configOptions.find((o) => o.id === "context_prune").currentValue, "off");
    assert.equal((await c.prompt("third")).stopReason, "end_turn");
    // Off: the next request carries the result as the tool gave it.
    assert.match(resultText(sent(3)), /prune-me-later/);
    assert.equal(await c.close(), 0, c.child.stderrText);
  } finally {
    await world.cleanup();
  }
}

// A 70000-token window leaves the hard guard a target of about 26000 tokens: the 200 KB first
// prompt (about 50000 tokens) cannot go out again with the second one. The older history is
// condensed, the user's words quoted only as far as a quarter of the target allows.
async function caseGuard() {
  const world = await makeWorld({ responses: [{ text: "Read it." }, { text: "Still here." }], summary: { text: SUMMARY_ANSWER } });
  world.env.TAVIK_CONTEXT_WINDOW = "70000";
  try {
    const c = connect(world);
    await c.open();
    const big = "huge-paste ".repeat(20000);
    assert.equal((await c.prompt(big)).stopReason, "end_turn");
    // A paste of its own that, with the first one, the window cannot carry.
    const next = "and now? " + "second paste ".repeat(800);
    assert.equal((await c.prompt(next)).stopReason, "end_turn");
    // The paste is summarised before anything is cut: a summary request, then the turn's own.
    const requests = world.server.requests();
    assert.equal(requests.length, 3);
    assert.match(JSON.stringify(requests[1].body.system), /tasked with summarizing/);
    const second = JSON.stringify(requests[2].body.messages);
    assert.ok(second.length - next.length < 70000, `the old paste went out again: ${second.length} bytes`);
    assert.match(second, /The user counted to five\./);
    assert.deepEqual(splitTailContext(requests[2].body.messages).messages.at(-1).content.at(-1), { type: "text", text: next });
    assert.equal(await c.close(), 0, c.child.stderrText);
  } finally {
    await world.cleanup();
  }
}

const SUMMARY_ANSWER = "<analysis>\nscratch notes\n</analysis>\n\n<summary>\nThe user counted to five.\n</summary>";
const texts = (request) => JSON.stringify(request.body.messages);
// The text the last user message ends with, the workspace context on the request's tail left out.
const lastUserText = (request) => {
  const last = splitTailContext(request.body.messages).messages.at(-1);
  return typeof last.content === "string" ? last.content : last.content.filter((b) => b.type === "text").at(-1).text;
};

// A 200000-token window: its compaction threshold is 160000. The first answer is long; the fifth
// reports 170000 input tokens, so the sixth prompt compacts first: the first two messages are
// summarised, the last eight kept.
async function caseCompact() {
  const world = await makeWorld({
    responses: [
      { text: "long-answer ".repeat(4000) },
      { text: "two" },
      { text: "three" },
      { text: "four" },
      { text: "five", usage: { inputTokens: 170000 } },
      { text: SUMMARY_ANSWER },
      { text: "after compaction" },
      { text: "after reload" },
    ],
  });
  world.env.TAVIK_CONTEXT_WINDOW = "200000";
  try {
    const c = connect(world);
    const sessionId = await c.open();
    for (const p of ["count one", "count two", "count three", "count four", "count five"]) {
      assert.equal((await c.prompt(p)).stopReason, "end_turn");
    }
    assert.equal((await c.prompt("count six")).stopReason, "end_turn");
    const requests = world.server.requests();
    assert.equal(requests.length, 7);

    const summary = requests[5].body;
    assert.equal(summary.system, "You are a helpful AI assistant tasked with summarizing conversations.");
    assert.equal(summary.messages.length, 1);
    assert.equal(summary.tools, undefined);
    const asked = lastUserText(requests[5]);
    assert.ok(asked.startsWith("CRITICAL: Respond with TEXT ONLY."), asked.slice(0, 80));
    assert.match(asked, /--- CONVERSATION TO SUMMARISE ---\n\n\[User\]: count one\n\n\[Assistant\]: long-answer/);
    assert.ok(!asked.includes("count two"), "the kept tail was summarised too");

    const next = requests[6];
    assert.ok(!texts(next).includes("long-answer"), "the summarised history went out again");
    assert.match(texts(next), /<system-generated-history-summary>/);
    assert.match(texts(next), /Summary:\\nThe user counted to five\./);
    assert.ok(!texts(next).includes("scratch notes"), "the model's analysis reached the conversation");
    for (const kept of ["count two", "count five", "five"]) assert.ok(texts(next).includes(kept), kept);
    assert.equal(lastUserText(next), "count six");
    assert.equal(await c.close(), 0, c.child.stderrText);

    // A new process replays the compacted conversation, not the history before it.
    const again = connect(world);
    await again.initialize();
    await withTimeout(again.agent.request("session/load", { sessionId, cwd: world.work, mcpServers: [] }), 60000, "session/load");
    again.sessionId = sessionId;
    assert.equal((await again.prompt("count seven")).stopReason, "end_turn");
    const reloaded = world.server.requests()[7];
    assert.ok(!texts(reloaded).includes("long-answer"), "the reload replayed the history before the compaction");
    assert.match(texts(reloaded), /The user counted to five\./);
    for (const kept of ["count six", "after compaction"]) assert.ok(texts(reloaded).includes(kept), kept);
    assert.equal(lastUserText(reloaded), "count seven");
    assert.equal(await again.close(), 0, again.child.stderrText);
  } finally {
    await world.cleanup();
  }
}

// The same session as "compact", but the model refuses the summary request: the conversation is
// cut without a model (the user's texts, a note and the last eight messages), and the turn goes on.
async function caseCut() {
  const world = await makeWorld({
    responses: [
      { text: "long-answer ".repeat(4000) },
      { text: "two" },
      { text: "three" },
      { text: "four" },
      { text: "five", usage: { inputTokens: 170000 } },
      { status: 400, message: "summaries are not offered here" },
      { text: "after the cut" },
    ],
  });
  world.env.TAVIK_CONTEXT_WINDOW = "200000";
  try {
    const c = connect(world);
    await c.open();
    for (const p of ["count one", "count two", "count three", "count four", "count five"]) {
      assert.equal((await c.prompt(p)).stopReason, "end_turn");
    }
    assert.equal((await c.prompt("count six")).stopReason, "end_turn");
    const requests = world.server.requests();
    assert.equal(requests.length, 7, "the refused summary was asked again");
    assert.equal(requests[5].body.system, "You are a helpful AI assistant tasked with summarizing conversations.");

    const next = requests[6];
    assert.match(texts(next), /\[CONTEXT COMPACTION: 2 earlier messages were compacted to stay within the context window\./);
    assert.ok(texts(next).length < texts(requests[4]).length, "the cut request is not smaller");
    for (const kept of ["count one", "count two", "count five", "five"]) assert.ok(texts(next).includes(kept), kept);
    assert.equal(lastUserText(next), "count six");
    assert.equal(await c.close(), 0, c.child.stderrText);
  } finally {
    await world.cleanup();
  }
}

// `chat`: a provider of the Chat Completions format, which has no session of its own to fork, so
// the session-title request goes through the session's own client ahead of every turn; its answer
// holds no title, so every prompt asks again. The /compact still belongs to the next turn.
async function runManual(chat) {
  const world = await makeWorld({
    responses: [
      { text: "long-answer ".repeat(4000) },
      { text: "two" },
      { text: "three" },
      { text: "four" },
      { text: "five" },
      { text: SUMMARY_ANSWER },
      { text: "after compaction" },
    ],
    ...(chat ? { title: { text: "no title in this" } } : {}),
  });
  if (chat) useChatProvider(world);
  try {
    const c = connect(world);
    await c.open();
    for (const p of ["count one", "count two", "count three", "count four", "count five"]) {
      assert.equal((await c.prompt(p)).stopReason, "end_turn");
    }
    const before = c.updates.length;
    assert.equal((await c.prompt("/compact: keep the numbers ")).stopReason, "end_turn");
    assert.equal(world.server.requests().length, 5, "the command reached the model");
    const reply = c.updates
      .slice(before)
      .filter((u) => u.update.sessionUpdate === "agent_message_chunk")
      .map((u) => u.update.content.text)
      .join("");
    assert.ok(reply.startsWith("Manual compact triggered. Old messages will be compacted on the next model request."), reply);
    assert.match(reply, /\n\nCompact instructions:\nkeep the numbers\n\nBefore compact:\nContext window: /);

    assert.equal((await c.prompt("count six")).stopReason, "end_turn");
    const requests = world.server.requests();
    assert.equal(requests.length, 7);
    assert.match(lastUserText(requests[5]), /\n\nAdditional Instructions:\nkeep the numbers\n\nREMINDER: /);
    assert.ok(!texts(requests[6]).includes("long-answer"), "the summarised history went out again");
    assert.match(texts(requests[6]), /The user counted to five\./);
    assert.equal(lastUserText(requests[6]), "count six");
    if (chat) {
      const titles = readJsonLines(path.join(world.root, "requests.jsonl.titles"));
      assert.equal(titles.length, 6, "a title request beside each prompt sent to the model");
    }
    assert.equal(await c.close(), 0, c.child.stderrText);
  } finally {
    await world.cleanup();
  }
}

// `chat` as in runManual: the title requests go through the session's client ahead of each turn.
// A "/prune sweep" prompt is answered without the model; the next prompt's request carries the
// earlier Bash result cleared (the level alone would keep a result this recent), and only that
// request: the one after it carries the result again.
async function runSweep(chat) {
  const world = await makeWorld({
    responses: [
      { blocks: [{ type: "tool_use", id: "toolu_sweep", name: "Bash", input: { command: "echo hi" } }] },
      { text: "Ran it." },
      { text: "Again." },
      { text: "Once more." },
    ],
    ...(chat ? { title: { text: "no title in this" } } : {}),
  });
  if (chat) useChatProvider(world);
  const result = (i) => {
    for (const m of world.server.requests()[i].body.messages) {
      if (m.role === "tool" && m.tool_call_id === "toolu_sweep") return typeof m.content === "string" ? m.content : JSON.stringify(m.content);
      const block = Array.isArray(m.content) && m.content.find((b) => b.type === "tool_result" && b.tool_use_id === "toolu_sweep");
      if (block) return resultText(block);
    }
    assert.fail(`request ${i} carries no result of the Bash call`);
  };
  try {
    const c = connect(world, { permission: allowOnce });
    await c.open();
    assert.equal((await c.prompt("hello")).stopReason, "end_turn");
    assert.match(result(1), /hi/);
    const before = c.updates.length;
    assert.equal((await c.prompt("/prune sweep")).stopReason, "end_turn");
    assert.equal(world.server.requests().length, 2, "the command reached the model");
    const reply = c.updates
      .slice(before)
      .filter((u) => u.update.sessionUpdate === "agent_message_chunk")
      .map((u) => u.update.content.text)
      .join("");
    assert.equal(reply, "Sweep queued (count: all). Tool results will be cleared on the next model request.");

    assert.equal((await c.prompt("again")).stopReason, "end_turn");
    assert.equal(result(2), CLEARED);
    assert.equal((await c.prompt("once more")).stopReason, "end_turn");
    assert.match(result(3), /hi/);
    if (chat) {
      const titles = readJsonLines(path.join(world.root, "requests.jsonl.titles"));
      assert.ok(titles.length >= 3, `${titles.length} title requests: none went ahead of the swept turn`);
    }
    assert.equal(await c.close(), 0, c.child.stderrText);
  } finally {
    await world.cleanup();
  }
}

function useChatProvider(world) {
  fs.writeFileSync(
    path.join(world.config, "config.json"),
    JSON.stringify({
      projects: { [world.work]: { hasTrustDialogAccepted: true } },
      hasCompletedOnboarding: true,
      activeCustomProvider: "chat",
      customProviders: [
        {
          name: "chat",
          format: "openai",
          baseUrl: `http://127.0.0.1:${world.server.port}/v1`,
          apiKey: "sk-chat-compact",
          model: "gpt-e2e",
        },
      ],
    }),
  );
}

async function caseLong() {
  const turns = Number(process.env.TAVIK_E2E_LONG_TURNS ?? 200);
  const responses = [];
  for (let i = 0; i < turns; i++) {
    responses.push({
      blocks: [{ type: "tool_use", id: `toolu_${i}`, name: "Bash", input: { command: "head -c 24000 /dev/zero | tr '\\0' x" } }],
    });
    responses.push({ text: `done ${i}` });
  }
  responses.push({ text: "after reload" });
  // The history is summarised whenever the program decides to; those requests are answered apart.
  const world = await makeWorld({ responses, summary: { text: SUMMARY_ANSWER } });
  world.env.TAVIK_CONTEXT_WINDOW = "32000";
  const turnRequests = () => world.server.requests().filter((r) => !JSON.stringify(r.body.system ?? "").includes("tasked with summarizing"));
  try {
    const c = connect(world, { permission: allowOnce });
    const sessionId = await c.open();
    for (let i = 0; i < turns; i++) {
      assert.equal((await c.prompt(`turn ${i}: print it`, 60000)).stopReason, "end_turn", `turn ${i}`);
    }
    const requests = world.server.requests();
    assert.equal(turnRequests().length, 2 * turns);
    // About four bytes of JSON per token: a request of 128000 bytes would fill the window.
    const largest = Math.max(...requests.map((r) => JSON.stringify(r.body).length));
    assert.ok(largest < 32000 * 4, `a request of ${largest} bytes went out`);
    const last = JSON.stringify(turnRequests().at(-1).body.messages);
    assert.ok(last.includes(`toolu_${turns - 1}`), last.slice(-1500));
    assert.equal(await c.close(), 0, c.child.stderrText);

    // A new process loads the whole long transcript; its first request fits the window as well.
    const again = connect(world);
    await again.initialize();
    await withTimeout(again.agent.request("session/load", { sessionId, cwd: world.work, mcpServers: [] }), 60000, "session/load");
    again.sessionId = sessionId;
    assert.equal((await again.prompt("after the reload", 60000)).stopReason, "end_turn");
    const reloaded = turnRequests().at(-1);
    assert.equal(turnRequests().length, 2 * turns + 1);
    assert.ok(JSON.stringify(reloaded.body).length < 32000 * 4, `a request of ${JSON.stringify(reloaded.body).length} bytes went out`);
    assert.equal(lastUserText(reloaded), "after the reload");
    assert.equal(await again.close(), 0, again.child.stderrText);
  } finally {
    await world.cleanup();
  }
}

// A 40000-token window, as local models have, and a Read of a 13 kB file in every turn: the
// history soon outgrows what the window leaves it. Every request of every turn still carries the
// prompt it answers and, after the call, the result it is about; the summary requests the program
// makes on the way are answered apart.
async function caseWindow() {
  const turns = 6;
  const fileOf = (work, i) => path.join(work, `notes-${i}.txt`);
  const world = await makeWorld((work) => {
    const responses = [];
    for (let i = 0; i < turns; i++) {
      fs.writeFileSync(fileOf(work, i), `marker-of-file-${i}\n` + `line of file ${i} with some words in it\n`.repeat(360));
      responses.push({ blocks: [{ type: "tool_use", id: `toolu_read_${i}`, name: "Read", input: { file_path: fileOf(work, i) } }] });
      responses.push({ text: `read ${i}` });
    }
    return { responses, summary: { text: SUMMARY_ANSWER } };
  });
  world.env.TAVIK_CONTEXT_WINDOW = "40000";
  try {
    const c = connect(world, { permission: allowOnce });
    await c.open();
    const isSummary = (r) => JSON.stringify(r.body.system ?? "").includes("tasked with summarizing");
    for (let i = 0; i < turns; i++) {
      const prompt = `turn ${i}: read notes-${i}.txt please`;
      const before = world.server.requests().length;
      assert.equal((await c.prompt(prompt, 60000)).stopReason, "end_turn", `turn ${i}`);
      const own = world.server.requests().slice(before).filter((r) => !isSummary(r));
      assert.equal(own.length, 2, `turn ${i} made ${own.length} requests`);
      for (const [k, request] of own.entries()) {
        const sent = JSON.stringify(request.body.messages);
        assert.ok(sent.includes(prompt), `request ${k} of turn ${i} lost its prompt: ${sent.slice(0, 600)}`);
        assert.ok(JSON.stringify(request.body).length < 40000 * 4, `turn ${i}: a request outgrew the window`);
      }
      const results = own[1].body.messages.flatMap((m) => (Array.isArray(m.content) ? m.content : []));
      const result = results.find((b) => b.type === "tool_result" && b.tool_use_id === `toolu_read_${i}`);
      assert.ok(result, `turn ${i}: the newest tool result was not sent`);
      assert.match(resultText(result), new RegExp(`marker-of-file-${i}`));
      assert.ok(
        own[1].body.messages.some((m) => m.role === "assistant" && Array.isArray(m.content) &&
          m.content.some((b) => b.type === "tool_use" && b.id === `toolu_read_${i}`)),
        `turn ${i}: the call of the newest result was not sent`,
      );
    }
    assert.equal(await c.close(), 0, c.child.stderrText);
  } finally {
    await world.cleanup();
  }
}

// Ten turns against a small window, the user's name given in the first prompt only, each prompt
// large enough that the conversation outgrows the window: before any request goes out without
// an earlier prompt, the model is asked for a summary, and the name still reaches the last
// request (through that summary).
async function runSmallWindow(window) {
  const NAME = "Quillon Ravensworth";
  const turns = 10;
  // The system text and the tools take about 12000 tokens of any window: a 16k window's prompts
  // are small, a larger window's large enough to pass its threshold (60 % of what those leave).
  const repeats = window <= 16384 ? 45 : window <= 32768 ? 220 : 300;
  const promptOf = (i) =>
    `turn-${i}-marker: ${i === 0 ? `My name is ${NAME}. ` : ""}` + `notes about the parser, part ${i}; `.repeat(repeats);
  const responses = [];
  for (let i = 0; i < turns; i++) responses.push({ text: `noted ${i}` });
  responses[turns - 1] = { text: `Your name is ${NAME}.` };
  const world = await makeWorld({
    responses,
    summary: { text: `<analysis>\nnotes\n</analysis>\n\n<summary>\nThe user's name is ${NAME}.\n</summary>` },
  });
  world.env.TAVIK_CONTEXT_WINDOW = String(window);
  const isSummary = (r) => JSON.stringify(r.body.system ?? "").includes("tasked with summarizing");
  try {
    const c = connect(world);
    await c.open();
    for (let i = 0; i < turns; i++) {
      const prompt = i === turns - 1 ? `${promptOf(i)}\nWhat is my name?` : promptOf(i);
      assert.equal((await c.prompt(prompt, 120000)).stopReason, "end_turn", `turn ${i}`);
    }
    const requests = world.server.requests();
    const own = requests.filter((r) => !isSummary(r));
    assert.equal(own.length, turns, `${own.length} requests of the turns`);
    let summariesSoFar = 0;
    let turn = 0;
    for (const r of requests) {
      if (isSummary(r)) {
        summariesSoFar += 1;
        continue;
      }
      const sent = JSON.stringify(r.body.messages);
      const lost = [...Array(turn).keys()].filter((j) => !sent.includes(`turn-${j}-marker:`));
      if (lost.length > 0) {
        assert.ok(summariesSoFar > 0, `turn ${turn}: prompts ${lost} were cut before any summary was asked for`);
        assert.ok(sent.includes(`The user's name is ${NAME}.`), `turn ${turn}: the history went without its summary`);
      }
      assert.ok(sent.includes(`turn-${turn}-marker:`), `turn ${turn}: its own prompt is missing`);
      turn += 1;
    }
    assert.ok(summariesSoFar > 0, "the conversation outgrew the window without a summary");
    assert.ok(JSON.stringify(own.at(-1).body.messages).includes(NAME), "the name did not reach the last request");
    assert.equal(await c.close(), 0, c.child.stderrText);
  } finally {
    await world.cleanup();
  }
}

// What a user of a local model sees: ten short prompts, five of them reading a 29 kB file (Read
// returns about 17 kB of each), against a small window that the system prompt and the tools
// already fill by a third. The first prompt goes out with every request until the window really
// fills; then one summary request is made per compaction, the summary carries the conversation on
// (its continuation note once, not twice), and the name given in the first prompt reaches the last
// request. A 16k window either works the same way or ends the turn saying the window is too small,
// never cutting the history silently.
async function runReads(window) {
  const NAME = "Quillon Ravensworth";
  const FIRST = `My name is ${NAME}. turn-0-marker: let us look at some files.`;
  const READS = { 1: "a.txt", 3: "b.txt", 5: "c.txt", 7: "d.txt", 8: "e.txt" };
  const prompts = [FIRST];
  for (let i = 1; i < 10; i++) prompts.push(READS[i] ? `read ${READS[i]}, turn-${i}-marker` : `short prompt turn-${i}-marker`);
  prompts[9] = "What is my name? turn-9-marker";
  // 200 lines of 145 bytes: 29 kB.
  const file = (tag) =>
    Array.from({ length: 200 }, (_, i) => `${tag} line ${String(i).padStart(4, "0")} `.padEnd(144, "of the notes file ") + "\n").join("");
  const world = await makeWorld((work) => {
    const responses = [];
    for (let i = 0; i < 10; i++) {
      if (READS[i]) {
        fs.writeFileSync(path.join(work, READS[i]), file(READS[i]));
        responses.push({ blocks: [{ type: "tool_use", id: `toolu_${i}`, name: "Read", input: { file_path: path.join(work, READS[i]) } }] });
      }
      responses.push({ text: i === 9 ? `Your name is ${NAME}.` : `noted ${i}` });
    }
    return { responses, summary: { text: `<analysis>\nnotes\n</analysis>\n\n<summary>\nThe user's name is ${NAME}.\n</summary>` } };
  });
  world.env.TAVIK_CONTEXT_WINDOW = String(window);
  const isSummary = (r) => JSON.stringify(r.body.system ?? "").includes("tasked with summarizing");
  const verbatim = (r, text) =>
    r.body.messages.some((m) => Array.isArray(m.content) && m.content.some((b) => b.type === "text" && b.text === text));
  try {
    const c = connect(world, { permission: allowOnce });
    await c.open();
    const tooSmall = /cannot hold the system prompt and tools|no longer fits the model's context window/;
    for (let i = 0; i < prompts.length; i++) {
      const result = await c.prompt(prompts[i], 120000).catch((e) => ({ error: e }));
      const said = result.error ? `${result.error.message ?? ""} ${JSON.stringify(result.error.data ?? "")}` : "";
      if (window < 20000 && tooSmall.test(said)) {
        console.log(`turn ${i}: the ${window}-token window says it is too small: ${said}`);
        return;
      }
      assert.equal(result.stopReason, "end_turn", `turn ${i}: ${JSON.stringify(result.error ?? result)}`);
    }
    const requests = world.server.requests();
    const own = requests.filter((r) => !isSummary(r));
    assert.equal(own.length, 15, `${own.length} requests of the turns`);
    let summaries = 0;
    let previousWasSummary = false;
    for (const [k, r] of requests.entries()) {
      if (isSummary(r)) {
        assert.ok(!previousWasSummary, `request ${k}: a second summary request for the same compaction`);
        summaries += 1;
        previousWasSummary = true;
        continue;
      }
      previousWasSummary = false;
      const sent = JSON.stringify(r.body.messages);
      // Past 21 messages a turn sends its older exchanges condensed, the user's words quoted.
      if (summaries === 0) {
        assert.ok(sent.includes(FIRST), `request ${k}: the first prompt went out cut before any summary was made`);
        if (r.body.messages.length < 21) assert.ok(verbatim(r, FIRST), `request ${k}: the first prompt was condensed`);
      } else {
        assert.ok(sent.includes(`The user's name is ${NAME}.`), `request ${k}: the history went without its summary`);
      }
      const notes = sent.split("This session is being continued from a previous conversation").length - 1;
      assert.ok(notes <= 1, `request ${k}: ${notes} continuation notes`);
    }
    assert.ok(summaries >= 1, "the window filled without a summary");
    assert.ok(JSON.stringify(own.at(-1).body.messages).includes(NAME), "the name did not reach the last request");
    assert.equal(await c.close(), 0, c.child.stderrText);
    // Each compaction that changed the conversation left a boundary in the session's file.
    const stored = [];
    const walk = (dir) => {
      for (const e of fs.readdirSync(dir, { withFileTypes: true })) {
        const p = path.join(dir, e.name);
        if (e.isDirectory()) walk(p);
        else if (e.name.endsWith(".jsonl")) stored.push(...fs.readFileSync(p, "utf8").split("\n").filter(Boolean));
      }
    };
    walk(world.config);
    const boundaries = stored.filter((l) => l.includes('"content":"Conversation compacted"'));
    assert.equal(boundaries.length, summaries, "one summary request per compaction");
  } finally {
    await world.cleanup();
  }
}

function useResponsesProvider(world, model = "gpt-e2e") {
  fs.writeFileSync(
    path.join(world.config, "config.json"),
    JSON.stringify({
      projects: { [world.work]: { hasTrustDialogAccepted: true } },
      activeCustomProvider: "responses",
      customProviders: [
        {
          name: "responses",
          format: "openai-responses",
          baseUrl: `http://127.0.0.1:${world.server.port}/v1`,
          apiKey: "sk-responses-compact",
          model,
          useWebsocket: false,
        },
      ],
    }),
  );
}

const inputText = (request) => JSON.stringify(request.body.input);

// Five turns (the first answer long, the fifth reporting 170000 input tokens against a 200000
// window), then the sixth prompt, which compacts first; `compaction` answers the compaction.
async function runRemote(compaction, summariser) {
  const responses = [
    { text: "long-answer ".repeat(4000) },
    { text: "two" },
    { text: "three" },
    { text: "four" },
    { text: "five", usage: { inputTokens: 170000 } },
    compaction,
    ...summariser,
    { text: "after compaction" },
  ];
  const world = await makeWorld({ responses });
  useResponsesProvider(world);
  world.env.TAVIK_CONTEXT_WINDOW = "200000";
  const c = connect(world);
  await c.open();
  for (const p of ["count one", "count two", "count three", "count four", "count five", "count six"]) {
    assert.equal((await c.prompt(p)).stopReason, "end_turn", p);
  }
  assert.equal(await c.close(), 0, c.child.stderrText);
  return world;
}

async function caseRemote() {
  const world = await runRemote({ text: SUMMARY_ANSWER }, []);
  try {
    const requests = world.server.requests();
    assert.deepEqual(
      requests.map((r) => r.path),
      ["/v1/responses", "/v1/responses", "/v1/responses", "/v1/responses", "/v1/responses", "/v1/responses/compact", "/v1/responses"],
    );
    const compaction = requests[5];
    assert.equal(compaction.headers.authorization, "Bearer sk-responses-compact");
    assert.equal(compaction.body.model, "gpt-e2e");
    assert.deepEqual(compaction.body.tools, []);
    assert.ok(compaction.body.instructions.startsWith("CRITICAL: Respond with TEXT ONLY."));
    // The old history and the kept tail go to the service; the held prompt does not.
    assert.match(inputText(compaction), /count one/);
    assert.match(inputText(compaction), /long-answer/);
    assert.match(inputText(compaction), /count five/);
    assert.ok(!inputText(compaction).includes("count six"), "the new prompt was compacted");

    const next = requests[6];
    assert.ok(!inputText(next).includes("long-answer"), "the compacted history went out again");
    assert.match(inputText(next), /<system-generated-history-summary>/);
    assert.match(inputText(next), /Summary:\\nThe user counted to five\./);
    assert.ok(!inputText(next).includes("scratch notes"), "the analysis reached the conversation");
    for (const kept of ["count two", "count five", "count six"]) assert.ok(inputText(next).includes(kept), kept);
  } finally {
    await world.cleanup();
  }
}

async function caseRemoteFallback() {
  const world = await runRemote({ status: 400, message: "compaction is not offered here" }, [{ text: SUMMARY_ANSWER }]);
  try {
    const requests = world.server.requests();
    assert.deepEqual(
      requests.slice(5).map((r) => r.path),
      ["/v1/responses/compact", "/v1/responses", "/v1/responses"],
    );
    // The summary is asked of the same Responses endpoint (the ChatGPT backend has no Chat Completions).
    assert.equal(requests[6].body.instructions, "You are a helpful AI assistant tasked with summarizing conversations.");
    const next = requests[7];
    assert.ok(!inputText(next).includes("long-answer"), "the summarised history went out again");
    assert.match(inputText(next), /The user counted to five\./);
  } finally {
    await world.cleanup();
  }
}

async function caseImages() {
  const picture = Buffer.from("not really a png").toString("base64");
  const world = await makeWorld({
    responses: [
      {
        blocks: [
          { type: "text", text: "Here it is." },
          { type: "image", id: "ig_e2e/1", data: picture, revisedPrompt: "a red square" },
        ],
      },
      { text: "Saved it." },
    ],
  });
  useResponsesProvider(world, "gpt-5.4");
  world.env.TAVIK_LOG = "warn,tavik::acp=info";
  try {
    const c = connect(world);
    const sessionId = await c.open();
    assert.equal((await c.prompt("draw a red square")).stopReason, "end_turn");
    const file = path.join(world.config, "generated_images", sessionId, "ig_e2e_1.png");
    assert.equal(fs.readFileSync(file, "utf8"), "not really a png");

    const requests = world.server.requests();
    assert.equal(requests.length, 2);
    assert.ok(requests[0].body.tools.some((t) => t.type === "image_generation"), JSON.stringify(requests[0].body.tools));
    assert.match(requests[0].body.instructions, /Generated images are saved to /);
    const followUp = inputText(requests[1]);
    assert.ok(followUp.includes(`- ig_e2e/1: ${file}`), followUp.slice(-600));
    assert.ok(!followUp.includes(picture), "the picture went back to the model inline");

    const done = c.updates
      .map((u) => u.update)
      .find((u) => u.sessionUpdate === "tool_call_update" && u.title === "Image generated");
    assert.ok(done, "no completion of the image generation was published");
    assert.equal(done.toolCallId, "ig_e2e/1");
    assert.equal(done.status, "completed");
    assert.deepEqual(done.locations, [{ path: file }]);
    assert.deepEqual(done.rawOutput, { status: "completed", revised_prompt: "a red square" });
    assert.equal(await c.close(), 0, c.child.stderrText);
    // The start-up log names the model and where its images go.
    const enabled = c.child.stderrText.split("\n").filter((l) => l.includes("enabling image_generation built-in tool"));
    assert.equal(enabled.length, 1, c.child.stderrText);
    assert.ok(/model\W+gpt-5\.4/.test(enabled[0]), enabled[0]);
    assert.ok(enabled[0].includes(path.join(world.config, "generated_images")), enabled[0]);
  } finally {
    await world.cleanup();
  }
}

async function caseImagesInOneTurn() {
  const picture = Buffer.from("not really a png").toString("base64");
  const world = await makeWorld({
    responses: [
      { blocks: [{ type: "text", text: "One." }, { type: "image", id: "ig_one", data: picture }] },
      { blocks: [{ type: "text", text: "Two." }, { type: "image", id: "ig_two", data: picture }] },
    ],
  });
  useResponsesProvider(world, "gpt-5.4");
  try {
    const c = connect(world);
    await c.open();
    assert.equal((await c.prompt("draw two squares")).stopReason, "end_turn");
    assert.equal(world.server.requests().length, 2);
    const closed = c.updates
      .map((u) => u.update)
      .filter((u) => u.sessionUpdate === "tool_call_update" && u.status === "completed")
      .map((u) => `${u.title}: ${u.toolCallId}`);
    assert.deepEqual(closed, [
      "Image generated: ig_one",
      "Image generated: ig_two",
      "Image generation completed: ig_one",
    ]);
    assert.equal(await c.close(), 0, c.child.stderrText);
  } finally {
    await world.cleanup();
  }
}

await runCases(
  {
    images: caseImages,
    images_turn: caseImagesInOneTurn,
    prune: casePrune,
    guard: caseGuard,
    compact: caseCompact,
    manual: () => runManual(false),
    manual_chat: () => runManual(true),
    sweep: () => runSweep(false),
    sweep_chat: () => runSweep(true),
    cut: caseCut,
    long: caseLong,
    window: caseWindow,
    small16k: () => runSmallWindow(16384),
    small32k: () => runSmallWindow(32768),
    small40k: () => runSmallWindow(40960),
    reads16k: () => runReads(16384),
    reads30k: () => runReads(30000),
    reads32k: () => runReads(32768),
    remote: caseRemote,
    remote_fallback: caseRemoteFallback,
  },
  which,
);
