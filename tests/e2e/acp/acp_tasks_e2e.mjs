// The durable task list through the real binary, driven by the Agent Client Protocol client SDK
// against the scripted model server:
//   tools    TaskCreate x3, TaskUpdate (blockers, status, metadata removal, delete), TaskList and
//            TaskGet: the exact results the model receives and the exact bytes of the task files
//   contend  two `tavik --acp` processes create 100 tasks in one list at once, past a lock file
//            left by a writer killed with kill -9: ids 1..100, none twice; a reader looping over
//            the files meanwhile never meets one it cannot parse
//   panel    the interface in tmux: tasks the model creates show in the panel above the
//            composer; TodoWrite's list shows while the task tools are off, and a list whose
//            items are all completed clears
//   earlier  a list stored under the folder name of earlier versions (the id "release 1.2" kept
//            as "release-1-2") is listed and added to where it is
// Exits 77 (skipped) when the SDK or git is missing.

import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { spawn } from "node:child_process";
import { once } from "node:events";
import assert from "node:assert/strict";
import { connect, makeWorld, neverAsked, resultText, runCases, setup, startInterface, toolResult } from "./harness.mjs";

const { which } = await setup();

const call = (id, name, input) => ({ blocks: [{ type: "tool_use", id, name, input }] });
const listDir = (world) => path.join(world.config, "tasks", "shared");

async function caseTools() {
  const world = await makeWorld({
    responses: [
      call("c1", "TaskCreate", { subject: "Write the parser", description: "Parse the config", activeForm: "Writing the parser" }),
      call("c2", "TaskCreate", { subject: "Test the parser", description: "Cover the edge cases", metadata: { hint: "qa", drop: "me" } }),
      call("c3", "TaskCreate", { subject: "Ship", description: "Tag a release" }),
      call("u1", "TaskUpdate", { taskId: "2", addBlockedBy: ["1"], status: "in_progress", metadata: { drop: null, round: 2 } }),
      call("u2", "TaskUpdate", { taskId: "3", addBlockedBy: ["2"] }),
      call("u3", "TaskUpdate", { taskId: "1", status: "completed", owner: "main" }),
      call("l1", "TaskList", {}),
      call("g1", "TaskGet", { taskId: "2" }),
      call("d1", "TaskUpdate", { taskId: "3", status: "deleted" }),
      call("g2", "TaskGet", { taskId: "3" }),
      call("u4", "TaskUpdate", { taskId: "3", subject: "gone" }),
      { text: "Tracked." },
    ],
  });
  world.env.TAVIK_TASK_LIST_ID = "shared";
  try {
    const c = connect(world, { permission: neverAsked });
    await c.open();
    assert.equal((await c.prompt("track the work", 60000)).stopReason, "end_turn");
    const expected = {
      c1: '{"task":{"id":"1","subject":"Write the parser"}}',
      c2: '{"task":{"id":"2","subject":"Test the parser"}}',
      c3: '{"task":{"id":"3","subject":"Ship"}}',
      u1: '{"statusChange":{"from":"pending","to":"in_progress"},"success":true,"taskId":"2","updatedFields":["metadata","status","blockedBy"]}',
      u2: '{"statusChange":null,"success":true,"taskId":"3","updatedFields":["blockedBy"]}',
      u3: '{"statusChange":{"from":"pending","to":"completed"},"success":true,"taskId":"1","updatedFields":["owner","status"]}',
      l1:
        '{"tasks":[{"blockedBy":[],"id":"1","owner":"main","status":"completed","subject":"Write the parser"},' +
        '{"blockedBy":[],"id":"2","status":"in_progress","subject":"Test the parser"},' +
        '{"blockedBy":["2"],"id":"3","status":"pending","subject":"Ship"}]}',
      g1: '{"task":{"blockedBy":["1"],"blocks":["3"],"description":"Cover the edge cases","id":"2","status":"in_progress","subject":"Test the parser"}}',
      d1: '{"error":null,"statusChange":{"from":"pending","to":"deleted"},"success":true,"taskId":"3","updatedFields":["deleted"]}',
      g2: '{"task":null}',
      u4: '{"error":"Task not found","success":false,"taskId":"3","updatedFields":[]}',
    };
    for (const [id, text] of Object.entries(expected)) {
      const block = toolResult(world, id);
      assert.notEqual(block.is_error, true, `${id}: ${resultText(block)}`);
      assert.equal(resultText(block), text, id);
    }
    const dir = listDir(world);
    assert.deepEqual(fs.readdirSync(dir).sort(), [".highwatermark", ".list-id", "1.json", "2.json"]);
    assert.equal(fs.readFileSync(path.join(dir, ".highwatermark"), "utf8"), "3");
    assert.equal(
      fs.readFileSync(path.join(dir, "1.json"), "utf8"),
      '{\n  "id": "1",\n  "subject": "Write the parser",\n  "description": "Parse the config",\n' +
        '  "activeForm": "Writing the parser",\n  "owner": "main",\n  "status": "completed",\n  "blocks": [\n' +
        '    "2"\n  ],\n  "blockedBy": []\n}',
    );
    assert.equal(
      fs.readFileSync(path.join(dir, "2.json"), "utf8"),
      '{\n  "id": "2",\n  "subject": "Test the parser",\n  "description": "Cover the edge cases",\n' +
        '  "status": "in_progress",\n  "blocks": [],\n  "blockedBy": [\n    "1"\n  ],\n  "metadata": {\n' +
        '    "hint": "qa",\n    "round": 2\n  }\n}',
    );
    assert.equal(await c.close(), 0, c.child.stderrText);
  } finally {
    await world.cleanup();
  }
}

// A lock file as a writer leaves it when kill -9 ends it mid-change: its owner recorded, the
// process gone, the file a few seconds old.
async function plantKilledWritersLock(dir) {
  const victim = spawn("sleep", ["60"]);
  await once(victim, "spawn");
  const pid = victim.pid;
  victim.kill("SIGKILL");
  await once(victim, "exit");
  fs.mkdirSync(dir, { recursive: true });
  const lock = path.join(dir, ".lock");
  fs.writeFileSync(lock, `pid=${pid}\nhost=${os.hostname()}\n`);
  const old = new Date(Date.now() - 5000);
  fs.utimesSync(lock, old, old);
  return lock;
}

async function caseContend() {
  const batches = 10;
  const perBatch = 10;
  const responses = [];
  for (let b = 0; b < batches; ++b) {
    responses.push({
      blocks: Array.from({ length: perBatch }, (_, i) => ({
        type: "tool_use",
        id: `t${b}_${i}`,
        name: "TaskCreate",
        input: { subject: `task ${b}.${i}`, description: "x".repeat(3000) },
      })),
    });
  }
  // Both processes take from one queue; once it is empty every request gets the closing text.
  const world = await makeWorld({ responses, fallback: { text: "All created." } });
  world.env.TAVIK_TASK_LIST_ID = "shared";
  const dir = listDir(world);
  const lock = await plantKilledWritersLock(dir);

  let reads = 0;
  let reading = true;
  const problems = [];
  const reader = (async () => {
    while (reading) {
      for (const name of fs.readdirSync(dir)) {
        if (!name.endsWith(".json")) continue;
        let text;
        try {
          text = fs.readFileSync(path.join(dir, name), "utf8");
        } catch (error) {
          if (error.code !== "ENOENT") problems.push(`${name}: ${error.message}`);
          continue;
        }
        try {
          JSON.parse(text);
          reads++;
        } catch (error) {
          problems.push(`${name}: ${error.message}: ${JSON.stringify(text.slice(0, 80))}`);
        }
      }
      await new Promise((resolve) => setImmediate(resolve));
    }
  })();

  try {
    const a = connect(world, { permission: neverAsked });
    const b = connect(world, { permission: neverAsked });
    await Promise.all([a.open(), b.open()]);
    const turns = await Promise.all([a.prompt("make tasks", 180000), b.prompt("make tasks", 180000)]);
    for (const t of turns) assert.equal(t.stopReason, "end_turn");
    reading = false;
    await reader;

    const failed = [];
    for (let bt = 0; bt < batches; ++bt) {
      for (let i = 0; i < perBatch; ++i) {
        const block = toolResult(world, `t${bt}_${i}`);
        if (block.is_error) failed.push(resultText(block));
      }
    }
    assert.deepEqual(failed, []);
    const ids = fs
      .readdirSync(dir)
      .filter((n) => n.endsWith(".json"))
      .map((n) => JSON.parse(fs.readFileSync(path.join(dir, n), "utf8")).id)
      .map(Number)
      .sort((x, y) => x - y);
    assert.deepEqual(ids, Array.from({ length: 100 }, (_, i) => i + 1));
    assert.ok(!fs.existsSync(lock), "the killed writer's lock is gone");
    assert.deepEqual(problems, []);
    assert.ok(reads > 100, `the reader read ${reads} files`);
    // Both processes took part.
    const ran = (c) => new Set(c.updates.map((u) => u.update.toolCallId).filter((id) => id?.startsWith("t"))).size;
    assert.equal(ran(a) + ran(b), 100);
    assert.ok(ran(a) > 0 && ran(b) > 0, `calls run: ${ran(a)} and ${ran(b)}`);
    assert.equal(await a.close(), 0, a.child.stderrText);
    assert.equal(await b.close(), 0, b.child.stderrText);
  } finally {
    reading = false;
    await reader;
    await world.cleanup();
  }
}

async function type(pane, text) {
  pane.keys("-l", text);
  // Let the text show before Enter, so the Enter is not read as part of a paste.
  await pane.waitFor(text, 45000);
  await new Promise((resolve) => setTimeout(resolve, 250));
  pane.keys("Enter");
}

async function casePanel() {
  const todo = (id, todos) => call(id, "InvokeDeferredTool", { tool_name: "TodoWrite", arguments: { todos } });
  const world = await makeWorld({
    responses: [
      call("c1", "TaskCreate", { subject: "Write the parser", description: "d" }),
      call("c2", "TaskCreate", { subject: "Test the parser", description: "d" }),
      call("u1", "TaskUpdate", { taskId: "2", addBlockedBy: ["1"] }),
      call("u2", "TaskUpdate", { taskId: "1", status: "in_progress" }),
      { text: "Tasks are tracked." },
    ],
  });
  try {
    const pane = startInterface(world);
    await pane.waitFor(/Type to start a session|Type \/ for commands/, 60000);
    await type(pane, "track it");
    await pane.waitFor("Tasks are tracked.", 60000);
    const screen = await pane.waitFor("2 tasks (0 done, 1 in progress, 1 open)", 45000);
    assert.match(screen, /■ Write the parser/);
    assert.match(screen, /□ Test the parser › blocked by #1/);
    pane.stop();
  } finally {
    await world.cleanup();
  }

  const todos = await makeWorld({
    responses: [
      call("s1", "ToolSearch", { query: "select:TodoWrite" }),
      todo("t1", [
        { content: "Run tests", status: "in_progress", activeForm: "Running tests" },
        { content: "Fix lint", status: "pending", activeForm: "Fixing lint" },
      ]),
      { text: "Listed." },
      call("s2", "ToolSearch", { query: "select:TodoWrite" }),
      todo("t2", [
        { content: "Run tests", status: "completed", activeForm: "Running tests" },
        { content: "Fix lint", status: "completed", activeForm: "Fixing lint" },
      ]),
      { text: "All done." },
    ],
  });
  try {
    const pane = startInterface(todos, [], { TAVIK_NON_INTERACTIVE: "1" });
    await pane.waitFor(/Type to start a session|Type \/ for commands/, 60000);
    await type(pane, "plan it");
    await pane.waitFor("Listed.", 60000);
    let screen = await pane.waitFor("2 tasks (0 done, 1 in progress, 1 open)", 45000);
    assert.match(screen, /■ Run tests/);
    assert.match(screen, /□ Fix lint/);
    assert.equal(resultText(toolResult(todos, "t1")),
      '{"newTodos":[{"activeForm":"Running tests","content":"Run tests","status":"in_progress"},' +
      '{"activeForm":"Fixing lint","content":"Fix lint","status":"pending"}],"oldTodos":[]}');
    await type(pane, "finish it");
    await pane.waitFor("All done.", 60000);
    // An all-completed list is not kept: the panel is gone.
    const end = Date.now() + 45000;
    for (;;) {
      screen = pane.screen();
      if (!screen.includes(" tasks (")) break;
      if (Date.now() > end) assert.fail(`the finished list stayed on screen:\n${screen}`);
      await new Promise((resolve) => setTimeout(resolve, 200));
    }
    pane.stop();
  } finally {
    await todos.cleanup();
  }
}

// Sub-agents that make tasks, take them on and end: what a worker made and left in progress is
// handed back when it ends, marked completed when its run completed, put back to pending when it
// failed. A task the lead made stays as it is, the lead's own and one a worker took on alike:
// taking a task on changes its status alone and never its metadata.
async function caseRelease() {
  const WORKER = "Agent threads always have their cwd reset between bash calls";
  const world = await makeWorld({
    responses: [
      call("c1", "TaskCreate", { subject: "Ship", description: "Tag a release" }),
      call("c2", "TaskCreate", { subject: "Review", description: "Review the parser" }),
      call("mine", "TaskUpdate", { taskId: "1", status: "in_progress" }),
      call("a1", "Agent", { prompt: "Make a task for the parser and do it.", description: "parser" }),
      call("a2", "Agent", { prompt: "Make a task for the linter and do it.", description: "linter" }),
      { text: "Delegated." },
    ],
    routes: [
      {
        systemContains: WORKER,
        responses: [
          call("w1c", "TaskCreate", { subject: "Parse", description: "Parse the config" }),
          call("w1", "TaskUpdate", { taskId: "3", status: "in_progress" }),
          call("w1r", "TaskUpdate", { taskId: "2", status: "in_progress" }),
          { text: "Parsed." },
          call("w2c", "TaskCreate", { subject: "Lint", description: "Lint the parser" }),
          call("w2", "TaskUpdate", { taskId: "4", status: "in_progress" }),
          { status: 400, message: "the worker's request was refused" },
        ],
      },
    ],
  });
  world.env.TAVIK_TASK_LIST_ID = "shared";
  const task = (id) => JSON.parse(fs.readFileSync(path.join(listDir(world), `${id}.json`), "utf8"));
  try {
    const c = connect(world, { permission: neverAsked });
    await c.open();
    assert.equal((await c.prompt("delegate the work", 120000)).stopReason, "end_turn");
    for (const id of ["w1c", "w1", "w1r", "w2c", "w2"]) {
      assert.notEqual(toolResult(world, id).is_error, true, resultText(toolResult(world, id)));
    }
    assert.equal(resultText(toolResult(world, "w1r")),
      '{"statusChange":{"from":"pending","to":"in_progress"},"success":true,"taskId":"2","updatedFields":["status"]}');
    assert.equal(JSON.parse(resultText(toolResult(world, "a1"))).status, "completed");
    assert.equal(JSON.parse(resultText(toolResult(world, "a2"))).status, "failed");
    assert.equal(task("3").status, "completed", "the completed worker's task");
    assert.equal(task("4").status, "pending", "the failed worker's task goes back to the list");
    assert.equal(task("1").status, "in_progress", "the lead's own task");
    assert.equal(task("2").status, "in_progress", "the lead's task a worker took on");
    // Each worker's task names it, so the hand-back finds exactly its own.
    assert.match(task("3").metadata.agent_id, /^agent-/);
    assert.notEqual(task("3").metadata.agent_id, task("4").metadata.agent_id);
    assert.equal(task("1").metadata, undefined);
    assert.equal(task("2").metadata, undefined);
    assert.equal(await c.close(), 0, c.child.stderrText);
  } finally {
    await world.cleanup();
  }
}

async function caseEarlier() {
  const world = await makeWorld({
    responses: [
      call("l1", "TaskList", {}),
      call("c1", "TaskCreate", { subject: "Tag it", description: "Tag the release" }),
      { text: "Listed." },
    ],
  });
  world.env.TAVIK_TASK_LIST_ID = "release 1.2";
  const earlier = path.join(world.config, "tasks", "release-1-2");
  fs.mkdirSync(earlier, { recursive: true });
  // As an earlier version wrote it: no mark of the current naming in the folder.
  fs.writeFileSync(
    path.join(earlier, "1.json"),
    '{\n  "id": "1",\n  "subject": "Write the notes",\n  "description": "Release notes",\n  "status": "pending",\n' +
      '  "blocks": [],\n  "blockedBy": []\n}',
  );
  try {
    const c = connect(world, { permission: neverAsked });
    await c.open();
    assert.equal((await c.prompt("what is left?", 60000)).stopReason, "end_turn");
    assert.equal(
      resultText(toolResult(world, "l1")),
      '{"tasks":[{"blockedBy":[],"id":"1","status":"pending","subject":"Write the notes"}]}',
    );
    assert.equal(resultText(toolResult(world, "c1")), '{"task":{"id":"2","subject":"Tag it"}}');
    assert.equal(JSON.parse(fs.readFileSync(path.join(earlier, "2.json"), "utf8")).subject, "Tag it");
    assert.deepEqual(fs.readdirSync(path.join(world.config, "tasks")), ["release-1-2"], "no second folder for the list");
    assert.equal(await c.close(), 0, c.child.stderrText);
  } finally {
    await world.cleanup();
  }
}

await runCases({ tools: caseTools, contend: caseContend, panel: casePanel, release: caseRelease, earlier: caseEarlier }, which);
