// What the model knows, end to end through `tavik --acp` with the real Agent Client Protocol client
// SDK and the scripted model server: instruction files and the memory section in the prompt,
// SaveMemory called by the model and read back by a new process, and a project skill with front
// matter and arguments run through the Skill tool from a "/name args" prompt.
//
//   node acp_memory_e2e.mjs <tavik binary> <tavik_model_server binary> <npm peers dir> <case>
//
// Cases: "instructions", "savememory", "skill", "conditional", "reposcope", "repoinclude" and others (see runCases). Exits 77 (skipped) when the SDK or git is missing.

import fs from "node:fs";
import path from "node:path";
import assert from "node:assert/strict";
import { allowOnce, assertToolOrder, checkWire, connect, findTranscripts, makeWorld, neverAsked, resultText, runCases, setup, toolResult } from "./harness.mjs";

const { which } = await setup();

function write(file, text) {
  fs.mkdirSync(path.dirname(file), { recursive: true });
  fs.writeFileSync(file, text);
}

// Every text the model was shown in one request: the system text and each text block.
function requestTexts(request) {
  const texts = [];
  if (typeof request.body.system === "string") texts.push(request.body.system);
  if (Array.isArray(request.body.system)) for (const b of request.body.system) texts.push(b.text ?? "");
  for (const message of request.body.messages) {
    if (typeof message.content === "string") texts.push(message.content);
    else for (const b of message.content) if (b.type === "text") texts.push(b.text);
  }
  return texts.join("\n\u0000\n");
}

// The instruction files of a nested project (user file, project file with an include, a rule,
// a conditional rule, the local file, a comment) and a memory index reach the first request
// byte for byte, in load order; a project include that leaves the project is not followed.
async function caseInstructions() {
  const world = await makeWorld({ responses: [{ text: "Noted." }] });
  try {
    write(path.join(world.config, "TAVIK.md"), "Always answer in English.\n");
    write(path.join(world.work, "TAVIK.md"), "Project rules. @docs/style.md @../secret.md\n<!-- private note -->\n");
    write(path.join(world.work, "docs", "style.md"), "Use tabs.\n");
    write(path.join(world.root, "secret.md"), "SECRET-OUTSIDE\n");
    write(path.join(world.work, ".tavik", "rules", "tests.md"), "Run the tests.\n");
    write(path.join(world.work, ".tavik", "rules", "rust.md"), "---\npaths: src/**/*.rs\n---\nRust only.\n");
    write(path.join(world.work, "TAVIK.local.md"), "Call me Sam.\n");
    write(path.join(world.config, "memory", "user", "MEMORY.md"), "- [Tabs](user-tabs.md) \u2014 prefers tabs\n");
    const c = connect(world, { permission: neverAsked });
    await c.open();
    assert.equal((await c.prompt("hello")).stopReason, "end_turn");
    const [first] = world.server.requests();
    const shown = requestTexts(first);
    const w = world.work;
    const expected =
      `Contents of ${world.config}/TAVIK.md (user's global instructions):\n\nAlways answer in English.\n\n` +
      `Contents of ${w}/docs/style.md (project instructions):\n\nUse tabs.\n\n` +
      `Contents of ${w}/TAVIK.md (project instructions):\n\nProject rules. @docs/style.md @../secret.md\n\n` +
      `Contents of ${w}/.tavik/rules/tests.md (project instructions):\n\nRun the tests.\n\n` +
      `Contents of ${w}/TAVIK.local.md (local/private instructions):\n\nCall me Sam.`;
    assert.ok(shown.includes(expected), `instructions section missing; the model saw:\n${shown}`);
    assert.ok(!shown.includes("SECRET-OUTSIDE"), "an include outside the project reached the model");
    assert.ok(!shown.includes("Rust only."), "a conditional rule is not loaded up front");
    assert.ok(!shown.includes("private note"), "HTML comments are stripped");
    assert.ok(shown.includes("# auto memory\n\nYou have a persistent, file-based memory system"), shown);
    assert.ok(
      shown.includes(
        `## MEMORY.md \u2014 user-scope\n\nPath: \`${world.config}/memory/user/\`\n\n- [Tabs](user-tabs.md) \u2014 prefers tabs`,
      ),
      shown,
    );
    assert.ok(shown.includes("When saving durable memory, prefer the SaveMemory tool"), "SaveMemory is offered");
    // SaveMemory is a deferred tool (listed for discovery, loaded through ToolSearch).
    assert.ok(shown.includes("\nSaveMemory"), "SaveMemory is listed among the turn's tools");
    assert.ok(first.body.tools.some((t) => t.name === "Skill"), "Skill is a tool of the turn");
    assert.equal(await c.close(), 0, c.child.stderrText);
    checkWire(c.child);
  } finally {
    await world.cleanup();
  }
}

// The model saves a memory; the file and the index are on disk, and the next process shows the
// index to the model in its first request.
async function caseSaveMemory() {
  const save = {
    action: "upsert",
    scope: "user",
    type: "feedback",
    title: "No trailing summaries",
    description: "Keep answers short",
    content: "Do not summarise at the end.",
  };
  const world = await makeWorld({
    responses: [
      { blocks: [{ type: "tool_use", id: "toolu_save", name: "SaveMemory", input: save, parts: 3 }] },
      { text: "Saved." },
      { text: "I remember." },
    ],
  });
  try {
    // Every tool loaded up front, so the model can call SaveMemory without a tool search.
    world.env.TAVIK_ENABLE_TOOL_SEARCH = "0";
    const first = connect(world, { permission: neverAsked });
    await first.open();
    assert.equal((await first.prompt("remember that I dislike summaries")).stopReason, "end_turn");
    assertToolOrder(first.updates, "toolu_save", "completed");
    const result = JSON.parse(resultText(toolResult(world, "toolu_save")));
    const file = path.join(world.config, "memory", "user", "feedback-no-trailing-summaries.md");
    assert.equal(result.status, "created");
    assert.equal(result.memory_path, file);
    assert.equal(result.memoryNotification, `Memory updated in ${file} \u00b7 /memory to edit`);
    assert.equal(
      fs.readFileSync(file, "utf8"),
      "---\nname: 'No trailing summaries'\ndescription: 'Keep answers short'\ntype: feedback\nscope: user\n---\n\n" +
        "Do not summarise at the end.\n",
    );
    assert.equal(await first.close(), 0, first.child.stderrText);

    const second = connect(world, { permission: neverAsked });
    await second.open();
    assert.equal((await second.prompt("what do you know?")).stopReason, "end_turn");
    const later = world.server.requests().at(-1);
    assert.ok(
      requestTexts(later).includes(
        "- [No trailing summaries](feedback-no-trailing-summaries.md) \u2014 Keep answers short",
      ),
      "the saved memory reaches the next process's prompt",
    );
    assert.equal(await second.close(), 0, second.child.stderrText);
    checkWire(second.child);
  } finally {
    await world.cleanup();
  }
}

// A project skill with front matter and a named argument: the "/deploy prod" prompt reaches the
// model as typed, the model calls Skill, and the expanded prompt comes back as the tool result.
async function caseSkill() {
  const world = await makeWorld({
    responses: [
      { blocks: [{ type: "tool_use", id: "toolu_skill", name: "Skill", input: { skill: "deploy", args: "prod" }, parts: 2 }] },
      { text: "Deploying." },
    ],
  });
  try {
    const skillDir = path.join(world.work, ".tavik", "skills", "deploy");
    write(
      path.join(skillDir, "SKILL.md"),
      "---\nname: Deploy\ndescription: Ship the current branch\nallowed-tools: Bash(git:*)\narguments: env\n---\n" +
        "Deploy to $env using ${VERADO_SKILL_DIR}/run.sh.\n",
    );
    const c = connect(world, { permission: neverAsked });
    await c.open();
    assert.equal((await c.prompt("/deploy prod")).stopReason, "end_turn");
    const [first] = world.server.requests();
    const lastUser = first.body.messages.at(-1);
    const promptText = typeof lastUser.content === "string" ? lastUser.content : lastUser.content.map((b) => b.text ?? "").join("");
    assert.ok(promptText.includes("/deploy prod"), "the slash prompt reaches the model as typed");
    const skillUpdates = assertToolOrder(c.updates, "toolu_skill", "completed");
    assert.equal(skillUpdates.at(-1).update.title, "Loaded /deploy", "the finished call names the skill it loaded");
    // The model reads the expanded prompt itself as the tool result.
    assert.equal(
      resultText(toolResult(world, "toolu_skill")),
      `Base directory for this skill: ${skillDir}\n\nDeploy to prod using ${skillDir}/run.sh.\n`,
    );

    assert.equal(await c.close(), 0, c.child.stderrText);
    checkWire(c.child);
  } finally {
    await world.cleanup();
  }
}

// A skill with a `paths` pattern is not offered until a file tool touches a matching file; after
// the Read of src/lib.rs the same turn's Skill call finds it.
async function caseConditional() {
  const world = await makeWorld((work) => ({
    responses: [
      { blocks: [{ type: "tool_use", id: "toolu_early", name: "Skill", input: { skill: "rust" }, parts: 1 }] },
      { blocks: [{ type: "tool_use", id: "toolu_read", name: "Read", input: { file_path: `${work}/src/lib.rs` }, parts: 1 }] },
      { blocks: [{ type: "tool_use", id: "toolu_late", name: "Skill", input: { skill: "rust" }, parts: 1 }] },
      { text: "Done." },
    ],
  }));
  try {
    write(path.join(world.work, "src", "lib.rs"), "pub fn f() {}\n");
    write(
      path.join(world.work, ".tavik", "skills", "rust", "SKILL.md"),
      "---\ndescription: Rust conventions\npaths: src/**/*.rs\n---\nUse rustfmt.\n",
    );
    const c = connect(world, { permission: neverAsked });
    await c.open();
    assert.equal((await c.prompt("fix the rust code")).stopReason, "end_turn");
    assert.match(resultText(toolResult(world, "toolu_early")), /unknown skill: rust/);
    assert.equal(
      resultText(toolResult(world, "toolu_late")),
      `Base directory for this skill: ${path.join(world.work, ".tavik", "skills", "rust")}\n\nUse rustfmt.\n`,
    );
    assert.equal(await c.close(), 0, c.child.stderrText);
    checkWire(c.child);
  } finally {
    await world.cleanup();
  }
}

// The text blocks of a request's messages (not its system text), in order.
function messageTexts(request) {
  const texts = [];
  for (const message of request.body.messages) {
    if (typeof message.content === "string") texts.push(message.content);
    else for (const b of message.content) if (b.type === "text") texts.push(b.text);
  }
  return texts;
}

const reminder = (text) => `<system-reminder>\n${text}\n</system-reminder>`;

// Between the requests of a prompt the model is told which skills it can use: the first note of a
// session lists every skill under the "are available" header; a skill that turns up later (a
// path-scoped one after a Read) is announced alone as "just registered"; nothing is announced
// twice, and the first request of a prompt carries no note.
async function caseReminders() {
  const world = await makeWorld((work) => ({
    responses: [
      { blocks: [{ type: "tool_use", id: "toolu_glob", name: "Glob", input: { pattern: "*.md" }, parts: 1 }] },
      { blocks: [{ type: "tool_use", id: "toolu_read", name: "Read", input: { file_path: `${work}/src/lib.rs` }, parts: 1 }] },
      { text: "Done." },
      { blocks: [{ type: "tool_use", id: "toolu_again", name: "Glob", input: { pattern: "*.rs" }, parts: 1 }] },
      { text: "Still done." },
    ],
  }));
  try {
    write(path.join(world.work, "src", "lib.rs"), "pub fn f() {}\n");
    write(path.join(world.work, ".tavik", "skills", "deploy", "SKILL.md"), "---\ndescription:   Ship the current branch  \n---\nShip it.\n");
    write(path.join(world.work, ".tavik", "skills", "rust", "SKILL.md"), "---\ndescription: Rust conventions\npaths: src/**/*.rs\n---\nUse rustfmt.\n");
    const c = connect(world, { permission: neverAsked });
    await c.open();
    assert.equal((await c.prompt("look around")).stopReason, "end_turn");
    const [r0, r1, r2] = world.server.requests();
    assert.ok(!messageTexts(r0).some((t) => t.includes("<system-reminder>\nThe following skills")), "no note before the first request");

    const listings = (request) => messageTexts(request).filter((t) => t.includes("via the Skill tool"));
    const [first] = listings(r1);
    assert.ok(first, `the first note is missing: ${JSON.stringify(messageTexts(r1))}`);
    assert.ok(first.startsWith("<system-reminder>\nThe following skills are available via the Skill tool:\n\n- "), first);
    assert.ok(first.includes("\n- deploy: Ship the current branch\n") || first.endsWith("\n- deploy: Ship the current branch\n</system-reminder>"), first);
    assert.ok(!first.includes("- rust"), "a path-scoped skill is not announced before its path is touched");
    const names = [...first.matchAll(/^- ([^:\n]+)/gm)].map((m) => m[1]);
    assert.deepEqual(names, [...names].sort(), "skills are listed by name");

    const later = listings(r2);
    assert.equal(later.length, 2, "the earlier note stays in the conversation and one new note is added");
    assert.equal(later[1], reminder("The following skills were just registered and are now available via the Skill tool:\n\n- rust: Rust conventions"));

    // A second prompt announces nothing new.
    assert.equal((await c.prompt("once more")).stopReason, "end_turn");
    const r4 = world.server.requests().at(-1);
    assert.equal(listings(r4).length, 2, JSON.stringify(listings(r4)));

    // The notes are kept in the transcript as meta entries, so a replay sees what the model saw.
    assert.equal(await c.close(), 0, c.child.stderrText);
    checkWire(c.child);
    const transcript = findTranscripts(path.join(world.config, "projects"))[0];
    const entries = fs.readFileSync(transcript, "utf8").trim().split("\n").map((l) => JSON.parse(l));
    const attached = entries.filter((e) => e.uuid?.startsWith("u-attach-"));
    assert.equal(attached.length, 2, JSON.stringify(attached));
    assert.equal(attached[0].isMeta, true);
    assert.ok(Array.isArray(attached[0].message.content), JSON.stringify(attached[0]));
    assert.equal(attached[0].iteration, 1);
    assert.equal(attached[1].iteration, 2);
  } finally {
    await world.cleanup();
  }
}

// Plan mode set from the editor: the model is reminded of it between requests (the full
// instructions first, nothing for the next four requests), and once the editor leaves plan mode
// the next prompt's second request says that planning is over.
async function casePlanMode() {
  const world = await makeWorld((work) => {
    const read = (id) => ({ blocks: [{ type: "tool_use", id, name: "Read", input: { file_path: `${work}/notes.md` }, parts: 1 }] });
    return { responses: [read("toolu_1"), read("toolu_2"), { text: "Planned." }, read("toolu_3"), { text: "Doing it." }] };
  });
  try {
    write(path.join(world.work, "notes.md"), "notes\n");
    const c = connect(world, { permission: neverAsked });
    const sessionId = await c.open();
    const setMode = async (value) => {
      const changed = await c.agent.request("session/set_config_option", { sessionId, configId: "permissions", value });
      assert.equal(changed.configOptions.find((o) => o.id === "permissions").currentValue, value);
    };
    await setMode("plan");
    assert.equal((await c.prompt("plan the change")).stopReason, "end_turn");
    const planNotes = (request) => messageTexts(request).filter((t) => t.includes("Plan mode is active."));
    const [r0, r1, r2] = world.server.requests();
    assert.equal(planNotes(r0).length, 0, "no note before the first request");
    assert.equal(planNotes(r1).length, 1, JSON.stringify(messageTexts(r1)));
    assert.ok(planNotes(r1)[0].startsWith("<system-reminder>\nPlan mode is active. The user indicated"), planNotes(r1)[0]);
    assert.ok(planNotes(r1)[0].includes("### Phase 4: Call ExitPlanMode"));
    assert.equal(planNotes(r2).length, 1, "the next request only repeats what the conversation holds");

    await setMode("default");
    assert.equal((await c.prompt("go ahead")).stopReason, "end_turn");
    const last = world.server.requests().at(-1);
    const exits = messageTexts(last).filter((t) => t.includes("## Exited Plan Mode"));
    assert.deepEqual(exits, [reminder("## Exited Plan Mode\n\nYou have exited plan mode. You can now make edits, run tools, and take actions.")]);
    assert.equal(await c.close(), 0, c.child.stderrText);
    checkWire(c.child);
  } finally {
    await world.cleanup();
  }
}

// The model switches the mode itself: EnterPlanMode asks the editor (allow or reject only), and
// once allowed the session is in plan mode: the next request carries the plan instructions and a
// Write is refused without a question. ExitPlanMode puts the plan to the editor with the review
// answers; approved, the session leaves plan mode and the next request says so, with the plan.
async function casePlanTools() {
  const world = await makeWorld((work) => ({
    responses: [
      { blocks: [{ type: "tool_use", id: "toolu_enter", name: "EnterPlanMode", input: {}, parts: 1 }] },
      { blocks: [{ type: "tool_use", id: "toolu_write", name: "Write", input: { file_path: `${work}/early.txt`, content: "too soon\n" }, parts: 1 }] },
      { blocks: [{ type: "tool_use", id: "toolu_exit", name: "ExitPlanMode", input: { plan: "  1. Write notes.md\n2. Check it  " }, parts: 1 }] },
      { text: "Implementing." },
    ],
  }));
  try {
    const asked = [];
    const c = connect(world, {
      permission: (req) => {
        asked.push(req);
        const pick = req.toolCall.toolCallId === "toolu_enter" ? "allow_once" : "yes_default";
        return { outcome: { outcome: "selected", optionId: pick } };
      },
    });
    const sessionId = await c.open();
    assert.equal((await c.prompt("think first, then build")).stopReason, "end_turn");

    assert.deepEqual(asked.map((r) => r.toolCall.toolCallId), ["toolu_enter", "toolu_exit"], "the Write was never asked about");
    assert.deepEqual(asked[0].options.map((o) => [o.optionId, o.kind]), [["allow_once", "allow_once"], ["reject_once", "reject_once"]]);
    // Clearing the context is a choice of the terminal's: an editor is not offered it.
    assert.deepEqual(asked[1].options.map((o) => [o.optionId, o.kind]), [["yes_accept_edits", "allow_once"], ["yes_default", "allow_once"], ["reject_once", "reject_once"]]);
    assertToolOrder(c.updates, "toolu_enter", "completed");
    assertToolOrder(c.updates, "toolu_write", "failed");
    assertToolOrder(c.updates, "toolu_exit", "completed");

    const entered = JSON.parse(resultText(toolResult(world, "toolu_enter")));
    assert.equal(entered.enteredPlanMode, true);
    assert.equal(entered.mode, "plan");
    assert.ok(entered.message.startsWith("Entered plan mode. You should now focus on exploring the codebase"), entered.message);
    const refused = toolResult(world, "toolu_write");
    assert.equal(refused.is_error, true);
    assert.match(resultText(refused), /plan mode is on, so Write can't change files until the plan is approved/);
    assert.equal(fs.existsSync(path.join(world.work, "early.txt")), false);
    const exited = JSON.parse(resultText(toolResult(world, "toolu_exit")));
    assert.deepEqual(exited, {
      clearContext: false,
      exitedPlanMode: true,
      message: "Exited plan mode. You may now implement the plan.",
      mode: "default",
      plan: "1. Write notes.md\n2. Check it",
    });

    const [r0, r1, , r3] = world.server.requests();
    const planNotes = (request) => messageTexts(request).filter((t) => t.includes("Plan mode is active."));
    assert.equal(planNotes(r0).length, 0, "no plan note before the model asked for plan mode");
    assert.equal(planNotes(r1).length, 1, JSON.stringify(messageTexts(r1)));
    const exits = messageTexts(r3).filter((t) => t.includes("## Exited Plan Mode"));
    assert.deepEqual(exits, [
      reminder("## Exited Plan Mode\n\nYou have exited plan mode. You can now make edits, run tools, and take actions.\n\n## Approved Plan\n\n1. Write notes.md\n2. Check it"),
    ]);
    // Each mode the tools set reaches the editor as soon as the call has ended, with the whole
    // option list, and the next configuration answer agrees.
    const at = (pred) => c.updates.findIndex(pred);
    const modeUpdates = c.updates.filter((u) => u.update.sessionUpdate === "config_option_update");
    assert.deepEqual(
      modeUpdates.map((u) => u.update.configOptions.find((o) => o.id === "permissions").currentValue),
      ["plan", "default"],
    );
    // The whole list: the six options a provider without fast mode is offered.
    for (const u of modeUpdates) assert.equal(u.update.configOptions.length, 6, JSON.stringify(u.update));
    const done = (id) => at((u) => u.update.toolCallId === id && u.update.status === "completed");
    assert.ok(done("toolu_enter") < at((u) => u === modeUpdates[0]), "plan is announced after EnterPlanMode ends");
    assert.ok(at((u) => u === modeUpdates[0]) < at((u) => u.update.toolCallId === "toolu_write"), "and before the next call");
    assert.ok(done("toolu_exit") < at((u) => u === modeUpdates[1]), "default is announced after ExitPlanMode ends");
    const options = await c.agent.request("session/set_config_option", { sessionId, configId: "context_prune", value: "conservative" });
    assert.equal(options.configOptions.find((o) => o.id === "permissions").currentValue, "default");
    assert.equal(await c.close(), 0, c.child.stderrText);
    checkWire(c.child);
  } finally {
    await world.cleanup();
  }
}

// The instruction files the prompt showed count as read: the model edits TAVIK.md without a Read
// first. A file the prompt showed altered (its HTML comment stripped) still needs a real read.
async function caseEditShown() {
  const world = await makeWorld((work) => ({
    responses: [
      { blocks: [{ type: "tool_use", id: "toolu_edit", name: "Edit", input: { file_path: `${work}/TAVIK.md`, old_string: "tabs", new_string: "spaces" }, parts: 1 }] },
      { blocks: [{ type: "tool_use", id: "toolu_local", name: "Edit", input: { file_path: `${work}/TAVIK.local.md`, old_string: "Sam", new_string: "Max" }, parts: 1 }] },
      { text: "Done." },
    ],
  }));
  try {
    write(path.join(world.work, "TAVIK.md"), "Use tabs.\n");
    write(path.join(world.work, "TAVIK.local.md"), "Call me Sam.<!-- private note -->\n");
    const c = connect(world, { permission: allowOnce });
    await c.open();
    assert.equal((await c.prompt("switch to spaces")).stopReason, "end_turn");
    const edited = toolResult(world, "toolu_edit");
    assert.notEqual(edited.is_error, true, resultText(edited));
    assert.equal(fs.readFileSync(path.join(world.work, "TAVIK.md"), "utf8"), "Use spaces.\n");
    const local = toolResult(world, "toolu_local");
    assert.equal(local.is_error, true, resultText(local));
    assert.equal(fs.readFileSync(path.join(world.work, "TAVIK.local.md"), "utf8"), "Call me Sam.<!-- private note -->\n");
    assert.equal(await c.close(), 0, c.child.stderrText);
    checkWire(c.child);
  } finally {
    await world.cleanup();
  }
}

// A session opened in a sub-folder of a repository: its repository memory is the root's, shown
// beside the git status, and counts as read, so the model may edit the index it was shown.
// Working in a subdirectory of a repository: its TAVIK.md includes a file the repository holds
// above it, which reaches the model; an include that leaves the repository does not.
async function caseRepoInclude() {
  const world = await makeWorld({ responses: [{ text: "Noted." }] });
  try {
    const top = world.work;
    write(path.join(top, "shared.md"), "Shared across the repo.\n");
    write(path.join(world.root, "secret.md"), "SECRET-OUTSIDE\n");
    write(path.join(top, "pkg", "TAVIK.md"), "Package rules. @../shared.md @../../secret.md\n");
    world.work = path.join(top, "pkg");
    const c = connect(world, { permission: neverAsked });
    await c.open();
    assert.equal((await c.prompt("hello")).stopReason, "end_turn");
    const shown = requestTexts(world.server.requests()[0]);
    const expected =
      `Contents of ${top}/pkg/../shared.md (project instructions):\n\nShared across the repo.\n\n` +
      `Contents of ${top}/pkg/TAVIK.md (project instructions):\n\nPackage rules. @../shared.md @../../secret.md`;
    assert.ok(shown.includes(expected), `instructions section missing; the model saw:\n${shown}`);
    assert.ok(!shown.includes("SECRET-OUTSIDE"), "an include outside the repository reached the model");
    assert.equal(await c.close(), 0, c.child.stderrText);
    checkWire(c.child);
  } finally {
    await world.cleanup();
  }
}

async function caseRepoScope() {
  const scope = (work) => {
    const key = fs.realpathSync(work).replace(/[^A-Za-z0-9]/g, "-");
    return path.join(path.dirname(work), "config", "projects", key, "memory");
  };
  const world = await makeWorld((work) => ({
    responses: [
      {
        blocks: [
          {
            type: "tool_use",
            id: "toolu_index",
            name: "Edit",
            input: { file_path: path.join(scope(work), "MEMORY.md"), old_string: "monorepo", new_string: "workspace" },
            parts: 1,
          },
        ],
      },
      { text: "Done." },
    ],
  }));
  try {
    const memory = scope(world.work);
    write(path.join(memory, "MEMORY.md"), "- [Layout](repo-layout.md) \u2014 monorepo layout\n");
    world.work = path.join(world.work, "pkg");
    fs.mkdirSync(world.work);
    // A file in a memory directory is changed without a permission question.
    const c = connect(world, { permission: neverAsked });
    await c.open();
    assert.equal((await c.prompt("rename the layout")).stopReason, "end_turn");
    const shown = requestTexts(world.server.requests()[0]);
    assert.ok(
      shown.includes(`## MEMORY.md \u2014 repo-scope\n\nPath: \`${memory}/\`\n\n- [Layout](repo-layout.md) \u2014 monorepo layout`),
      `the repository's memory is missing; the model saw:\n${shown}`,
    );
    assert.ok(shown.includes("\n\nCurrent branch: "), "the git status reaches the model");
    const edited = toolResult(world, "toolu_index");
    assert.notEqual(edited.is_error, true, resultText(edited));
    assert.equal(fs.readFileSync(path.join(memory, "MEMORY.md"), "utf8"), "- [Layout](repo-layout.md) \u2014 workspace layout\n");
    // The client hears that memory changed.
    assert.ok(JSON.stringify(c.updates).includes("Memory updated in "), JSON.stringify(c.updates).slice(-2000));
    assert.equal(await c.close(), 0, c.child.stderrText);
    checkWire(c.child);
  } finally {
    await world.cleanup();
  }
}

await runCases(
  {
    reposcope: caseRepoScope,
    repoinclude: caseRepoInclude,
    editshown: caseEditShown,
    instructions: caseInstructions,
    savememory: caseSaveMemory,
    skill: caseSkill,
    conditional: caseConditional,
    reminders: caseReminders,
    planmode: casePlanMode,
    plantools: casePlanTools,
  },
  which,
);
