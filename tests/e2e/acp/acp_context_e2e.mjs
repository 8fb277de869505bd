// Context handling of long sessions, end to end: `tavik --acp` driven by the real client SDK
// against the scripted model server.
//
//   node acp_context_e2e.mjs <tavik binary> <tavik_model_server binary> <npm peers dir> <case>
//
// Cases: "prune" (the client's context_prune option reaches the pruning of the next request, with
// the host wiring its handlers in the order it really does), "guard" (a small TAVIK_CONTEXT_WINDOW:
// history that cannot fit is trimmed before the request goes out, and the turn completes).

import assert from "node:assert/strict";

import { allowOnce, connect, makeWorld, resultText, runCases, setup } from "./harness.mjs";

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

// A 70000-token window leaves the hard guard a target of 8000 tokens: the 200 KB first prompt
// (about 50000 tokens) cannot go out again with the second one.
async function caseGuard() {
  const world = await makeWorld({ responses: [{ text: "Read it." }, { text: "Still here." }] });
  world.env.TAVIK_CONTEXT_WINDOW = "70000";
  try {
    const c = connect(world);
    await c.open();
    const big = "huge-paste ".repeat(20000);
    assert.equal((await c.prompt(big)).stopReason, "end_turn");
    assert.equal((await c.prompt("and now?")).stopReason, "end_turn");
    const requests = world.server.requests();
    assert.equal(requests.length, 2);
    const second = JSON.stringify(requests[1].body.messages);
    assert.ok(!second.includes("huge-paste"), "the old paste went out again");
    assert.deepEqual(requests[1].body.messages.at(-1).content.at(-1), { type: "text", text: "and now?" });
    assert.equal(await c.close(), 0, c.child.stderrText);
  } finally {
    await world.cleanup();
  }
}

await runCases({ prune: casePrune, guard: caseGuard }, which);
