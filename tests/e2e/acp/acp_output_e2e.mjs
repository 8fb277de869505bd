// Commands that misbehave, end to end: a flood of output over the protocol and on the screen, a
// program killed in the middle of a command, and a model whose answer stalls. The real binary, the
// real client SDK, the scripted model server; the interface in tmux.
//
//   node acp_output_e2e.mjs <tavik binary> <tavik_model_server binary> <npm peers dir> <case>
//
// Cases: "flood" (50 MB of Bash output over ACP), "screen" (the same in the interface), "killed"
// (kill -9 of tavik mid-command leaves no process of the command's group), "stall" (an answer that
// stalls is retried with a notice to the client, and the retries stop in time), "stallscreen" (the
// notice in the interface).

import fs from "node:fs";
import assert from "node:assert/strict";
import {
  allowOnce,
  assertToolOrder,
  checkWire,
  connect,
  makeWorld,
  memoryKiB,
  resultText,
  runCases,
  setup,
  startInterface,
  toolResult,
  withTimeout,
} from "./harness.mjs";

const { which } = await setup();

const MB = 1000 * 1000;
const FLOOD = `yes ABCDEFGHIJKLMNOPQRSTUVWXYZ | head -c ${50 * MB}; echo; echo flood-finished`;

// The members of process group `pgid` that still run (a zombie has ended; it only waits for
// whoever reaps it).
function liveMembers(pgid) {
  const out = [];
  for (const entry of fs.readdirSync("/proc")) {
    if (!/^\d+$/.test(entry)) continue;
    let stat;
    try {
      stat = fs.readFileSync(`/proc/${entry}/stat`, "utf8");
    } catch {
      continue;
    }
    const fields = stat.slice(stat.lastIndexOf(")") + 2).split(" ");
    if (Number(fields[2]) === pgid && fields[0] !== "Z") out.push(`${entry} ${stat.slice(0, stat.lastIndexOf(")") + 1)}`);
  }
  return out;
}

async function caseFlood() {
  const world = await makeWorld({
    responses: [
      { blocks: [{ type: "tool_use", id: "toolu_flood", name: "Bash", input: { command: FLOOD, timeout: 600000 } }] },
      { text: "flood seen" },
    ],
  });
  try {
    const c = connect(world, { permission: allowOnce });
    await c.open();
    const idle = memoryKiB(c.child.pid, "VmRSS");
    const started = Date.now();
    assert.equal((await c.prompt("flood me", 300000)).stopReason, "end_turn");
    const took = Date.now() - started;
    const peak = memoryKiB(c.child.pid, "VmHWM");

    const updates = assertToolOrder(c.updates, "toolu_flood", "completed");
    assert.ok(updates.length < 1000, `${updates.length} updates for one call`);
    const wire = c.child.rawLines.filter((l) => l.includes('"toolu_flood"')).reduce((n, l) => n + l.length, 0);
    assert.ok(wire < 20 * MB, `${wire} bytes of notifications for one call`);
    // What the model reads keeps the end of the output.
    const text = resultText(toolResult(world, "toolu_flood"));
    assert.ok(text.includes("flood-finished"), text.slice(-300));
    // The sanitizers' own bookkeeping (freed memory held back for checking) rides on top of the
    // program's; before coalescing this flood took well over a gigabyte.
    const grown = (peak - idle) / 1024;
    console.log(`flood: ${updates.length} updates, ${wire} bytes, peak ${peak} KiB (idle ${idle} KiB), ${took} ms`);
    assert.ok(grown < 450, `grew by ${grown.toFixed(0)} MiB`);
    assert.equal(await c.close(), 0, c.child.stderrText);
    checkWire(c.child);
  } finally {
    await world.cleanup();
  }
}

async function caseScreen() {
  // The command notes when it ended, so the time the reply takes to show after it is reported
  // (a figure, not a check: it depends on the build and the machine's load).
  const command = `${FLOOD}; date +%s%3N > ended-at`;
  const world = await makeWorld({
    responses: [
      { blocks: [{ type: "tool_use", id: "toolu_flood", name: "Bash", input: { command, timeout: 600000 } }] },
      { text: "flood seen on screen" },
    ],
  });
  try {
    const pane = startInterface(world);
    await pane.waitFor(/Type to start a session|Type \/ for commands/, 60000);
    const idle = memoryKiB(pane.pid(), "VmRSS");
    await pane.submit("flood me");
    await pane.waitFor("Allow Bash?", 60000);
    pane.keys("Enter");
    await pane.waitFor("flood seen on screen", 300000);
    const lag = Date.now() - Number(fs.readFileSync(`${world.work}/ended-at`, "utf8"));
    const peak = memoryKiB(pane.pid(), "VmHWM");
    const grown = (peak - idle) / 1024;
    console.log(`screen: peak ${peak} KiB (idle ${idle} KiB), reply shown ${lag} ms after the command ended`);
    assert.ok(grown < 450, `grew by ${grown.toFixed(0)} MiB`);
    assert.ok(resultText(toolResult(world, "toolu_flood")).includes("flood-finished"));
  } finally {
    await world.cleanup();
  }
}

// A command's whole process group dies with tavik, however tavik ends: here by kill -9 while a
// pipeline and a sleeping shell run. Three rounds: the probe saw shells survive one run in three.
async function caseKilled() {
  const command = "echo pgid=$(cut -d' ' -f5 /proc/$$/stat); sleep 301 | cat; sleep 302";
  const world = await makeWorld({
    fallback: { blocks: [{ type: "tool_use", id: "toolu_sleepy", name: "Bash", input: { command } }] },
    responses: [],
  });
  try {
    for (let round = 0; round < 3; round++) {
      const c = connect(world, { permission: allowOnce });
      await c.open();
      const prompt = c.prompt("run it", 120000).catch(() => {});
      const progress = await c.waitUpdate(
        (u) => u.update.sessionUpdate === "tool_call_update" && JSON.stringify(u.update.content ?? []).includes("pgid="),
        60000,
        "the command's first line",
      );
      const pgid = Number(/pgid=(\d+)/.exec(JSON.stringify(progress.update.content))[1]);
      assert.ok(pgid > 1);
      const end = Date.now() + 60000;
      while (liveMembers(pgid).length < 3 && Date.now() < end) await new Promise((r) => setTimeout(r, 50));
      assert.ok(liveMembers(pgid).length >= 3, `the pipeline runs: ${liveMembers(pgid).join("; ")}`);
      c.child.closing = true;
      c.child.kill("SIGKILL");
      await prompt;
      while (liveMembers(pgid).length > 0 && Date.now() < end + 5000) await new Promise((r) => setTimeout(r, 50));
      assert.deepEqual(liveMembers(pgid), [], `round ${round}: the command's group outlived tavik`);
    }
  } finally {
    await world.cleanup();
  }
}

// An answer that opens and then sends nothing: the idle deadline (1.5 s here) fails it, the request
// goes out again and the client is told so; and the retries stop within two deadlines of the first
// attempt instead of trying three full deadlines.
async function caseStall() {
  const stall = { rawBody: ": opened\n\n", hang: true };
  const world = await makeWorld({ responses: [stall, { text: "recovered" }, stall, stall, stall, stall] });
  try {
    // Long enough that a loaded machine never takes the answer that follows for a stall too.
    world.env.TAVIK_STREAM_IDLE_TIMEOUT_MS = "3000";
    const c = connect(world);
    await c.open();
    const thoughts = () =>
      c.updates.filter((u) => u.update.sessionUpdate === "agent_thought_chunk").map((u) => u.update.content.text);

    assert.equal((await c.prompt("first", 60000)).stopReason, "end_turn");
    assert.equal(thoughts().length, 1, JSON.stringify(thoughts()));
    assert.match(thoughts()[0], /^The model's answer broke off before any output \(.*3000 ms.*\); retrying, 1 of 2…$/);
    assert.equal(world.server.requests().length, 2);

    const started = Date.now();
    let failure;
    try {
      await withTimeout(c.agent.request("session/prompt", { sessionId: c.sessionId, prompt: [{ type: "text", text: "second" }] }), 60000, "second prompt");
    } catch (error) {
      failure = error;
    }
    const took = Date.now() - started;
    assert.ok(failure, "a turn whose every attempt stalls fails");
    assert.equal(failure.code, -32603);
    assert.match(failure.message, /^prompt executor failed: prompt executor failed: model stream error: .*3000 ms/);
    assert.equal(thoughts().length, 2, JSON.stringify(thoughts()));
    assert.equal(world.server.requests().length, 4, "one retry: the second attempt ended outside the window");
    assert.ok(took < 25000, `the stalled turn took ${took} ms`);
    assert.equal(await c.close(), 0, c.child.stderrText);
    checkWire(c.child);
  } finally {
    await world.cleanup();
  }
}

// The same stall in the interface: the notice stands on the screen while the request goes again.
async function caseStallScreen() {
  // The answer that follows starts a second late (well inside the idle limit), so the notice
  // stands long enough to be seen on a loaded machine.
  const world = await makeWorld({
    responses: [{ rawBody: ": opened\n\n", hang: true }, { text: "recovered on screen", delayBeforeMs: 1000 }],
  });
  try {
    const pane = startInterface(world, [], { TAVIK_STREAM_IDLE_TIMEOUT_MS: "3000" });
    await pane.waitFor(/Type to start a session|Type \/ for commands/, 60000);
    await pane.submit("hello");
    await pane.waitFor("retrying, 1 of 2", 30000);
    await pane.waitFor("recovered on screen", 30000);
  } finally {
    await world.cleanup();
  }
}

await runCases({ flood: caseFlood, screen: caseScreen, killed: caseKilled, stall: caseStall, stallscreen: caseStallScreen }, which);
