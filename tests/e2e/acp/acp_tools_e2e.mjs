// The built-in tools through the real binary, driven by the Agent Client Protocol client SDK
// against the scripted model server:
//   deferred  a turn calls InvokeDeferredTool before discovery (refused), ToolSearch, then Sleep and
//             StructuredOutput through the gateway and Read of a PDF page range; the model receives
//             the exact JSON results
//   discovery a tool found through ToolSearch in one turn is called through the gateway in the
//             session's next turn without another search; another session of the process is refused
//   diff      an Edit's tool_call_update carries the diff of the change
//   filter    TAVIK_DENY_TOOLS removes tools from the request's tool list and from the catalogue,
//             and the start-up log reports the filter (only when one is set)
//   filternoindex with deferral off, a denied tool is refused through the gateway by name and alias
//   ask       AskUserQuestion reaches the client as a permission request; the client's answers
//             reach the model, and a client that allows without answers gets the tool's failure
//   cronkept  scheduled prompts fired before a turn stay in the conversation for the turns after
//   cronduring a scheduled prompt fired while a turn runs stays in the conversation after it
//   cronfull  the cron tools' own refusals come before a permission rule on them
// Exits 77 (skipped) when the SDK or git is missing.

import fs from "node:fs";
import path from "node:path";
import { spawnSync } from "node:child_process";
import assert from "node:assert/strict";
import { allowOnce, assertToolOrder, checkWire, connect, findTranscripts, makeWorld, neverAsked, resultText, runCases, setup, toolResult, withTimeout } from "./harness.mjs";

const { which } = await setup();

// A well-formed PDF of `pages` blank pages with a correct cross-reference table.
function makePdf(pages) {
  const objects = ["<< /Type /Catalog /Pages 2 0 R >>"];
  const kids = Array.from({ length: pages }, (_, i) => `${3 + i} 0 R`).join(" ");
  objects.push(`<< /Type /Pages /Kids [${kids}] /Count ${pages} >>`);
  for (let i = 0; i < pages; ++i) objects.push("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 144 144] >>");
  let out = "%PDF-1.4\n";
  const offsets = [];
  objects.forEach((o, i) => {
    offsets.push(out.length);
    out += `${i + 1} 0 obj\n${o}\nendobj\n`;
  });
  const xref = out.length;
  out += `xref\n0 ${objects.length + 1}\n0000000000 65535 f \n`;
  for (const off of offsets) out += `${String(off).padStart(10, "0")} 00000 n \n`;
  out += `trailer\n<< /Size ${objects.length + 1} /Root 1 0 R >>\nstartxref\n${xref}\n%%EOF\n`;
  return out;
}

// JSON text with object keys in ascending byte order, as the program writes generic values.
function sortedJson(value) {
  if (Array.isArray(value)) return `[${value.map(sortedJson).join(",")}]`;
  if (value && typeof value === "object") {
    const keys = Object.keys(value).sort((a, b) => (Buffer.from(a) < Buffer.from(b) ? -1 : Buffer.from(a) > Buffer.from(b) ? 1 : 0));
    return `{${keys.map((k) => `${JSON.stringify(k)}:${sortedJson(value[k])}`).join(",")}}`;
  }
  return JSON.stringify(value);
}

const SLEEP_DESCRIPTION =
  "Wait for a specified duration. The user can interrupt the sleep at any time.\n\n" +
  "Use this when the user tells you to sleep or rest, when you have nothing to do, or when you're waiting for something.\n\n" +
  "You can call this concurrently with other tools \u2014 it won't interfere with them.\n\n" +
  "Prefer this over `Bash(sleep ...)` \u2014 it doesn't hold a shell process.";
const SLEEP_SCHEMA = {
  type: "object",
  properties: { duration_ms: { type: "integer", minimum: 1, description: "How long to wait in milliseconds" } },
  required: ["duration_ms"],
  additionalProperties: false,
};

function toolSearchAnswer(matched, total) {
  const functions = matched.map((m) => `<function>${sortedJson({ description: m.description, name: m.name, parameters: m.schema })}</function>`);
  return {
    gateway_tool: "InvokeDeferredTool",
    invocation_hint:
      'Call InvokeDeferredTool with {"tool_name": <matched tool name>, "arguments": <object matching that tool\'s parameters schema>}.',
    matched_tools: matched.map((m) => m.name),
    result: [
      "Use the stable native gateway `InvokeDeferredTool` to call any matched deferred tool.",
      "Do not call matched tool names directly; they are schema references only.",
      "Gateway call shape:",
      'InvokeDeferredTool({"tool_name":"<matched tool name>","arguments":{...}})',
      "<functions>",
      ...functions,
      "</functions>",
    ].join("\n"),
    total_deferred_tools: total,
  };
}

const haveGatewayTools = (requests) => requests[0].body.tools.map((t) => t.name);

async function caseDeferred() {
  if (spawnSync("pdftoppm", ["-v"]).error) {
    console.log("SKIP: pdftoppm is not installed; run scripts/install-deps.sh (poppler-utils)");
    process.exit(77);
  }
  const pdf = (work) => path.join(work, "doc.pdf");
  const world = await makeWorld((work) => ({
    responses: [
      { blocks: [{ type: "tool_use", id: "t_early", name: "InvokeDeferredTool", input: { tool_name: "Sleep", arguments: { duration_ms: 5 } } }] },
      { blocks: [{ type: "tool_use", id: "t_search", name: "ToolSearch", input: { query: "select:Sleep" } }] },
      {
        blocks: [
          { type: "tool_use", id: "t_sleep", name: "InvokeDeferredTool", input: { tool_name: "Sleep", arguments: { duration_ms: 30 } }, parts: 2 },
          { type: "tool_use", id: "t_pdf", name: "Read", input: { file_path: pdf(work), pages: "2-3" } },
        ],
      },
      { blocks: [{ type: "tool_use", id: "t_find_output", name: "ToolSearch", input: { query: "select:StructuredOutput" } }] },
      { blocks: [{ type: "tool_use", id: "t_output", name: "InvokeDeferredTool", input: { tool_name: "StructuredOutput", arguments: { answer: 42, notes: ["a"] } } }] },
      { text: "All done." },
    ],
  }));
  fs.writeFileSync(pdf(world.work), makePdf(3), "latin1");
  try {
    const c = connect(world, { permission: neverAsked });
    await c.open();
    const result = await c.prompt("use the deferred tools", 60000);
    assert.equal(result.stopReason, "end_turn");
    for (const id of ["t_search", "t_sleep", "t_pdf", "t_output"]) assertToolOrder(c.updates, id, "completed");
    assertToolOrder(c.updates, "t_early", "failed");

    const requests = world.server.requests();
    const offered = haveGatewayTools(requests);
    assert.ok(offered.includes("ToolSearch") && offered.includes("InvokeDeferredTool"), offered.join(","));
    assert.ok(!offered.includes("Sleep") && !offered.includes("StructuredOutput"), `deferred tools are not offered: ${offered}`);

    const early = toolResult(world, "t_early");
    assert.equal(early.is_error, true);
    assert.match(
      resultText(early),
      /invalid input for tool `InvokeDeferredTool`: Deferred tool `Sleep` has not been discovered through ToolSearch; call ToolSearch first\./,
    );

    const search = JSON.parse(resultText(toolResult(world, "t_search")));
    const total = search.total_deferred_tools;
    assert.ok(total >= 2, `catalogue size ${total}`);
    assert.equal(
      resultText(toolResult(world, "t_search")),
      sortedJson(toolSearchAnswer([{ name: "Sleep", description: SLEEP_DESCRIPTION, schema: SLEEP_SCHEMA }], total)),
    );

    const slept = resultText(toolResult(world, "t_sleep"));
    assert.match(slept, /^\{"completed":true,"durationMs":\d+\}$/);
    assert.ok(JSON.parse(slept).durationMs >= 30, slept);
    // Sleep reported its start and end as progress of the gateway's call.
    const progress = JSON.stringify(c.updates.filter((u) => u.update.toolCallId === "t_sleep"));
    assert.match(progress, /sleeping 30ms/);

    const found = JSON.parse(resultText(toolResult(world, "t_find_output")));
    assert.deepEqual(found.matched_tools, ["StructuredOutput"]);
    assert.equal(resultText(toolResult(world, "t_output")), '{"accepted":true,"value":{"answer":42,"notes":["a"]}}');

    const pages = toolResult(world, "t_pdf");
    assert.notEqual(pages.is_error, true, JSON.stringify(pages));
    const size = fs.statSync(pdf(world.work)).size;
    assert.equal(pages.content[0].type, "text");
    assert.equal(pages.content[0].text, `PDF pages extracted: 2 page(s) from ${pdf(world.work)} (${size} bytes)`);
    const images = pages.content.filter((b) => b.type === "image");
    assert.equal(images.length, 2);
    for (const image of images) {
      assert.equal(image.source.media_type, "image/jpeg");
      assert.ok(image.source.data.startsWith("/9j/"), "a JPEG image");
    }
    assert.equal(await c.close(), 0, c.child.stderrText);
    checkWire(c.child);
  } finally {
    await world.cleanup();
  }
}

async function caseDiscovery() {
  const sleep = (id) => ({ blocks: [{ type: "tool_use", id, name: "InvokeDeferredTool", input: { tool_name: "Sleep", arguments: { duration_ms: 5 } } }] });
  const world = await makeWorld({
    responses: [
      { blocks: [{ type: "tool_use", id: "t_search", name: "ToolSearch", input: { query: "select:Sleep" } }] },
      { text: "Found it." },
      sleep("t_later"),
      { text: "Slept." },
      sleep("t_other"),
      { text: "Refused." },
    ],
  });
  try {
    const c = connect(world, { permission: neverAsked });
    await c.open();
    assert.equal((await c.prompt("find the sleep tool", 60000)).stopReason, "end_turn");
    assert.deepEqual(JSON.parse(resultText(toolResult(world, "t_search"))).matched_tools, ["Sleep"]);

    assert.equal((await c.prompt("now sleep", 60000)).stopReason, "end_turn");
    assertToolOrder(c.updates, "t_later", "completed");
    assert.match(resultText(toolResult(world, "t_later")), /^\{"completed":true,"durationMs":\d+\}$/);

    const other = await c.agent.request("session/new", { cwd: world.work, mcpServers: [] });
    c.sessionId = other.sessionId;
    assert.equal((await c.prompt("sleep in another session", 60000)).stopReason, "end_turn");
    const refused = toolResult(world, "t_other");
    assert.equal(refused.is_error, true);
    assert.match(
      resultText(refused),
      /invalid input for tool `InvokeDeferredTool`: Deferred tool `Sleep` has not been discovered through ToolSearch; call ToolSearch first\./,
    );
    assert.equal(await c.close(), 0, c.child.stderrText);
  } finally {
    await world.cleanup();
  }
}

async function caseDiff() {
  const notes = (work) => path.join(work, "notes.txt");
  const world = await makeWorld((work) => ({
    responses: [
      { blocks: [{ type: "tool_use", id: "t_read", name: "Read", input: { file_path: notes(work) } }] },
      { blocks: [{ type: "tool_use", id: "t_edit", name: "Edit", input: { file_path: notes(work), old_string: "beta", new_string: "gamma" } }] },
      { text: "Edited." },
    ],
  }));
  fs.writeFileSync(notes(world.work), "alpha\nbeta\n");
  try {
    const c = connect(world, { permission: allowOnce });
    await c.open();
    assert.equal((await c.prompt("edit it")).stopReason, "end_turn");
    const updates = assertToolOrder(c.updates, "t_edit", "completed");
    const final = updates.at(-1).update;
    assert.deepEqual(final.content, [{ type: "diff", path: notes(world.work), oldText: "beta", newText: "gamma" }]);
    assert.deepEqual(final.locations, [{ path: notes(world.work) }]);
    assert.equal(fs.readFileSync(notes(world.work), "utf8"), "alpha\ngamma\n");
    assert.equal(await c.close(), 0, c.child.stderrText);
    checkWire(c.child);
    // Without TAVIK_ALLOW_TOOLS or TAVIK_DENY_TOOLS there is no default filter to report.
    assert.ok(!c.child.stderrText.includes("loaded default tool filter"), c.child.stderrText);
  } finally {
    await world.cleanup();
  }
}

async function caseFilter() {
  const world = await makeWorld({
    responses: [{ blocks: [{ type: "tool_use", id: "t_search", name: "ToolSearch", input: { query: "select:Sleep,StructuredOutput" } }] }, { text: "ok" }],
  });
  world.env.TAVIK_DENY_TOOLS = " Bash , Grep,Sleep ";
  // Only the host's own target is let through at info: the filter line is the host's.
  world.env.TAVIK_LOG = "warn,tavik::acp=info";
  try {
    const c = connect(world, { permission: neverAsked });
    await c.open();
    assert.equal((await c.prompt("what can you do?")).stopReason, "end_turn");
    const offered = haveGatewayTools(world.server.requests());
    for (const denied of ["Bash", "Grep"]) assert.ok(!offered.includes(denied), `${denied} is offered: ${offered}`);
    for (const kept of ["Read", "Edit", "Write", "ToolSearch"]) assert.ok(offered.includes(kept), `${kept} is missing: ${offered}`);
    // A denied deferred tool is not in the catalogue either.
    const answer = JSON.parse(resultText(toolResult(world, "t_search")));
    assert.deepEqual(answer.matched_tools, ["StructuredOutput"]);
    assert.deepEqual(answer.missing_tools, ["Sleep"]);
    assert.equal(await c.close(), 0, c.child.stderrText);
    checkWire(c.child);
    // The start-up log reports the filter once, under the host's own target and text, on stderr only.
    const lines = c.child.stderrText.split("\n").filter((l) => l.includes("loaded default tool filter"));
    assert.equal(lines.length, 1, c.child.stderrText);
    assert.ok(lines[0].includes("tavik: loaded default tool filter") && !lines[0].includes("(tui)"), lines[0]);
    assert.ok(/allow\W+\*/.test(lines[0]) && /deny\W+Bash,Grep,Sleep/.test(lines[0]), lines[0]);
  } finally {
    await world.cleanup();
  }
}

// With deferral switched off there is no catalogue for the gateway to consult: a tool the session's
// filter denies is still refused through it, by its name and by its alias, while a deferred tool the
// filter passes goes through.
async function caseFilterNoIndex() {
  const gateway = (id, tool_name, args) => ({ type: "tool_use", id, name: "InvokeDeferredTool", input: { tool_name, arguments: args } });
  const world = await makeWorld({
    responses: [
      {
        blocks: [
          gateway("t_sleep", "Sleep", { duration_ms: 1 }),
          gateway("t_alias", "CronDeleteTool", { id: "nope" }),
          gateway("t_cron", "CronList", {}),
        ],
      },
      { text: "ok" },
    ],
  });
  world.env.TAVIK_DENY_TOOLS = "Sleep,CronDelete";
  world.env.TAVIK_ENABLE_TOOL_SEARCH = "0";
  try {
    const c = connect(world, { permission: neverAsked });
    await c.open();
    assert.equal((await c.prompt("sleep a moment")).stopReason, "end_turn");
    const offered = haveGatewayTools(world.server.requests());
    for (const gone of ["Sleep", "CronDelete", "ToolSearch"]) assert.ok(!offered.includes(gone), offered.join(","));
    assert.ok(offered.includes("InvokeDeferredTool") && offered.includes("CronList"), offered.join(","));
    for (const [id, name] of [["t_sleep", "Sleep"], ["t_alias", "CronDeleteTool"]]) {
      const refused = toolResult(world, id);
      assert.equal(refused.is_error, true, resultText(refused));
      assert.equal(resultText(refused), `tool \`${name}\` is not registered`);
    }
    const listed = toolResult(world, "t_cron");
    assert.ok(!listed.is_error, resultText(listed));
    assert.equal(await c.close(), 0, c.child.stderrText);
  } finally {
    await world.cleanup();
  }
}

async function caseAsk() {
  const questions = [
    {
      question: "Which library?",
      header: "Library",
      options: [
        { label: "Alpha", description: "the first" },
        { label: "Beta", description: "the second" },
      ],
    },
  ];
  const world = await makeWorld({
    responses: [
      { blocks: [{ type: "tool_use", id: "t_ask", name: "AskUserQuestion", input: { questions }, parts: 3 }] },
      // The model answers its own question this time: the client never sees those answers, and an
      // allow that adds none fails rather than passing them off as the user's.
      {
        blocks: [
          {
            type: "tool_use",
            id: "t_ask_again",
            name: "AskUserQuestion",
            input: { questions, answers: { "Which library?": "Alpha" }, annotations: { "Which library?": { notes: "mine" } } },
          },
        ],
      },
      { text: "Thanks." },
    ],
  });
  try {
    let asked = 0;
    const c = connect(world, {
      permission: (req) => {
        asked += 1;
        assert.equal(req.toolCall.toolCallId, asked === 1 ? "t_ask" : "t_ask_again");
        assert.deepEqual(
          req.options.map((o) => o.optionId),
          ["allow_once", "reject_once"],
        );
        const allow = { outcome: { outcome: "selected", optionId: "allow_once" } };
        // The first time the client collects an answer; the second time it cannot.
        return asked === 1 ? { ...allow, updatedInput: { questions, answers: { "Which library?": "Beta" } } } : allow;
      },
    });
    await c.open();
    assert.equal((await c.prompt("ask me")).stopReason, "end_turn");
    assert.equal(asked, 2);
    // The questions travel in the request's toolInput (the SDK's typed view leaves that key out).
    const wire = c.child.rawLines.map((l) => JSON.parse(l)).filter((m) => m.method === "session/request_permission");
    assert.equal(wire.length, 2);
    assert.deepEqual(wire[0].params.toolInput, { questions });
    assert.deepEqual(wire[1].params.toolInput, { questions });
    assert.equal(wire[0].params.toolName, "AskUserQuestion");
    assert.equal(wire[0].params.message, "Verado is asking for your input.");
    assert.equal(
      resultText(toolResult(world, "t_ask")),
      'User has answered your questions: "Which library?" = "Beta". You can now continue with the user\'s answers in mind.',
    );
    const failed = toolResult(world, "t_ask_again");
    assert.equal(failed.is_error, true);
    assert.match(resultText(failed), /AskUserQuestion requires answers from the permission broker/);
    assert.ok(!resultText(failed).includes("Alpha"), resultText(failed));
    assert.equal(await c.close(), 0, c.child.stderrText);
    checkWire(c.child);
  } finally {
    await world.cleanup();
  }
}

// The cron tools over ACP, found through ToolSearch: a durable task lands in the folder's task
// file, a session-only one in the host's own store, CronList shows both and CronDelete removes one.
async function caseCron() {
  const world = await makeWorld({
    responses: [
      { blocks: [{ type: "tool_use", id: "t_find", name: "ToolSearch", input: { query: "select:CronCreate,CronList,CronDelete" } }] },
      {
        blocks: [
          { type: "tool_use", id: "t_durable", name: "InvokeDeferredTool", input: { tool_name: "CronCreate", arguments: { cron: "0 9 * * 1-5", prompt: "check PRs", durable: true } } },
        ],
      },
      {
        blocks: [
          { type: "tool_use", id: "t_session", name: "InvokeDeferredTool", input: { tool_name: "CronCreate", arguments: { cron: "*/5 * * * *", prompt: "ping", recurring: false } } },
        ],
      },
      { blocks: [{ type: "tool_use", id: "t_list", name: "InvokeDeferredTool", input: { tool_name: "CronList", arguments: {} } }] },
      { text: "Scheduled." },
    ],
  });
  try {
    const c = connect(world, { permission: neverAsked });
    await c.open();
    assert.equal((await c.prompt("schedule things", 60000)).stopReason, "end_turn");
    const durable = JSON.parse(resultText(toolResult(world, "t_durable")));
    assert.equal(durable.humanSchedule, "Weekdays at 9:00 AM");
    const file = JSON.parse(fs.readFileSync(path.join(world.work, ".tavik", "scheduled_tasks.json"), "utf8"));
    assert.deepEqual(file.tasks.map((t) => [t.id, t.cron, t.prompt, t.recurring]), [[durable.id, "0 9 * * 1-5", "check PRs", true]]);
    const session = JSON.parse(resultText(toolResult(world, "t_session")));
    assert.equal(session.durable, false);
    const listed = JSON.parse(resultText(toolResult(world, "t_list")));
    assert.deepEqual(listed.jobs.map((j) => [j.id, j.durable, j.recurring]), [[durable.id, true, true], [session.id, false, false]]);
    assert.equal(await c.close(), 0, c.child.stderrText);
    checkWire(c.child);
  } finally {
    await world.cleanup();
  }
}

// Scheduled prompts that fired before the turn (a missed one-shot's notice, a due hourly task)
// stay in the conversation: the next turn's request still holds them, and so does the transcript.
async function caseCronKept() {
  const world = await makeWorld({ responses: [{ text: "ok1" }, { text: "ok2" }] });
  try {
    const dir = path.join(world.work, ".tavik");
    fs.mkdirSync(dir, { recursive: true });
    const file = path.join(dir, "scheduled_tasks.json");
    const longAgo = Date.now() - 4 * 3600 * 1000;
    fs.writeFileSync(file, JSON.stringify({
      tasks: [
        { id: "aaaa1111", cron: "0 0 1 1 *", prompt: "new year thing", createdAt: 1748736000000, recurring: false },
        { id: "bbbb2222", cron: "0 * * * *", prompt: "hourly thing", createdAt: longAgo, lastFiredAt: longAgo, recurring: true },
      ],
    }));
    const c = connect(world, { permission: neverAsked });
    await c.open();
    // The scheduler has queued both once the missed task is gone and the hourly one is stamped.
    const deadline = Date.now() + 20000;
    for (;;) {
      const tasks = JSON.parse(fs.readFileSync(file, "utf8")).tasks;
      if (tasks.length === 1 && tasks[0].lastFiredAt !== longAgo) break;
      assert.ok(Date.now() < deadline, fs.readFileSync(file, "utf8"));
      await new Promise((r) => setTimeout(r, 100));
    }
    assert.equal((await c.prompt("hello", 60000)).stopReason, "end_turn");
    assert.equal((await c.prompt("again", 60000)).stopReason, "end_turn");
    const requests = world.server.requests();
    assert.equal(requests.length, 2);
    for (const request of requests) {
      const flat = JSON.stringify(request.body.messages);
      assert.ok(flat.includes("The following scheduled one-shot tasks were missed"), flat);
      assert.ok(flat.includes("new year thing") && flat.includes("hourly thing"), flat);
    }
    const [transcript] = findTranscripts(path.join(world.config, "projects"));
    const rows = fs.readFileSync(transcript, "utf8");
    assert.ok(rows.includes("The following scheduled one-shot tasks were missed") && rows.includes("hourly thing"), rows);
    assert.equal(await c.close(), 0, c.child.stderrText);
    checkWire(c.child);
  } finally {
    await world.cleanup();
  }
}

// A scheduled prompt that fires while a turn runs (here while the model's first answer is held
// back) reaches the model after the turn's tool result, and stays in the conversation: the next
// turn's request holds it again, and so does the transcript on disk.
async function caseCronDuring() {
  const world = await makeWorld({
    responses: [
      { delayBeforeMs: 4000, blocks: [{ type: "tool_use", id: "t_glob", name: "Glob", input: { pattern: "*.none" } }] },
      { text: "ok1" },
      { text: "ok2" },
      { text: "ok3" },
    ],
  });
  try {
    const dir = path.join(world.work, ".tavik");
    fs.mkdirSync(dir, { recursive: true });
    const file = path.join(dir, "scheduled_tasks.json");
    // A task that is not due makes the process own the folder's tasks from the start.
    const later = { id: "dddd4444", cron: "0 0 1 6 *", prompt: "in june", createdAt: Date.now(), recurring: true };
    fs.writeFileSync(file, JSON.stringify({ tasks: [later] }));
    const c = connect(world, { permission: neverAsked });
    await c.open();
    const first = c.prompt("hello", 60000);
    // Once the turn's first request is out, an hourly task that is overdue is added; the
    // scheduler reloads the file and fires it before the model answers.
    const deadline = Date.now() + 20000;
    while (world.server.requests().length < 1) {
      assert.ok(Date.now() < deadline, "the first request never came");
      await new Promise((r) => setTimeout(r, 50));
    }
    const longAgo = Date.now() - 4 * 3600 * 1000;
    fs.writeFileSync(`${file}.tmp`, JSON.stringify({
      tasks: [later, { id: "cccc3333", cron: "0 * * * *", prompt: "hourly during turn", createdAt: longAgo, lastFiredAt: longAgo, recurring: true }],
    }));
    fs.renameSync(`${file}.tmp`, file);
    assert.equal((await first).stopReason, "end_turn");
    // It fired while the turn ran: the file was stamped before the turn ended.
    assert.notEqual(JSON.parse(fs.readFileSync(file, "utf8")).tasks[1].lastFiredAt, longAgo);
    assert.equal((await c.prompt("again", 60000)).stopReason, "end_turn");
    const requests = world.server.requests();
    assert.equal(requests.length, 3);
    assert.ok(!JSON.stringify(requests[0].body.messages).includes("hourly during turn"));
    // Once in each later request: kept, and not taken twice.
    for (const request of requests.slice(1)) {
      const flat = JSON.stringify(request.body.messages);
      assert.equal(flat.split("hourly during turn").length - 1, 1, flat);
    }
    const [transcript] = findTranscripts(path.join(world.config, "projects"));
    const rows = fs.readFileSync(transcript, "utf8");
    assert.ok(rows.includes("hourly during turn"), rows);
    assert.equal(await c.close(), 0, c.child.stderrText);
    checkWire(c.child);
    // Another process that loads the session hands it to the model as well.
    const again = connect(world, { permission: neverAsked });
    await again.initialize();
    await withTimeout(again.agent.request("session/load", { sessionId: c.sessionId, cwd: world.work, mcpServers: [] }), 60000, "session/load");
    again.sessionId = c.sessionId;
    assert.equal((await again.prompt("after a restart", 60000)).stopReason, "end_turn");
    const reloaded = JSON.stringify(world.server.requests()[3].body.messages);
    assert.equal(reloaded.split("hourly during turn").length - 1, 1, reloaded);
    assert.equal(await again.close(), 0, again.child.stderrText);
    checkWire(again.child);
  } finally {
    await world.cleanup();
  }
}

// With 50 tasks stored, CronCreate is refused by its own check, before a permission rule on it
// is applied (an ask rule would otherwise ask about a call that is then refused anyway); an
// unknown id for CronDelete likewise.
async function caseCronFull() {
  const world = await makeWorld({
    responses: [
      { blocks: [{ type: "tool_use", id: "t_find", name: "ToolSearch", input: { query: "select:CronCreate,CronDelete" } }] },
      {
        blocks: [
          { type: "tool_use", id: "t_full", name: "InvokeDeferredTool", input: { tool_name: "CronCreate", arguments: { cron: "0 9 * * *", prompt: "more", durable: true } } },
        ],
      },
      { blocks: [{ type: "tool_use", id: "t_gone", name: "InvokeDeferredTool", input: { tool_name: "CronDelete", arguments: { id: "nothere1" } } }] },
      { text: "Full." },
    ],
  });
  try {
    const dir = path.join(world.work, ".tavik");
    fs.mkdirSync(dir, { recursive: true });
    const tasks = Array.from({ length: 50 }, (_, i) => ({ id: `f${String(i).padStart(7, "0")}`, cron: "0 9 * * *", prompt: "p", createdAt: Date.now(), recurring: true }));
    fs.writeFileSync(path.join(dir, "scheduled_tasks.json"), JSON.stringify({ tasks }));
    fs.writeFileSync(path.join(dir, "settings.json"), JSON.stringify({ permissions: { deny: ["CronCreate", "CronDelete"] } }));
    const c = connect(world, { permission: neverAsked });
    await c.open();
    assert.equal((await c.prompt("schedule more", 60000)).stopReason, "end_turn");
    const full = resultText(toolResult(world, "t_full"));
    assert.ok(full.includes("Too many scheduled jobs (max 50). Cancel one first."), full);
    const gone = resultText(toolResult(world, "t_gone"));
    assert.ok(gone.includes("No scheduled job with id 'nothere1'"), gone);
    assert.equal(await c.close(), 0, c.child.stderrText);
    checkWire(c.child);
  } finally {
    await world.cleanup();
  }
}

await runCases({ deferred: caseDeferred, discovery: caseDiscovery, diff: caseDiff, filter: caseFilter, filternoindex: caseFilterNoIndex, ask: caseAsk, cron: caseCron, cronkept: caseCronKept, cronduring: caseCronDuring, cronfull: caseCronFull }, which);
