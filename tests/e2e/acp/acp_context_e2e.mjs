// Context handling of long sessions, end to end: `tavik --acp` driven by the real client SDK
// against the scripted model server.
//
//   node acp_context_e2e.mjs <tavik binary> <tavik_model_server binary> <npm peers dir> <case>
//
// Cases: "prune" (the client's context_prune option reaches the pruning of the next request, with
// the host wiring its handlers in the order it really does).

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

await runCases({ prune: casePrune }, which);
