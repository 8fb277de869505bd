// A tool-using prompt turn of `tavik --acp` through the Chat Completions wire format, driven by the
// real Agent Client Protocol client SDK against the scripted model server.
//
//   node acp_chat_e2e.mjs <tavik binary> <tavik_model_server binary> <npm peers dir> <case>
//
// Cases: "config" (a config.json custom provider with "format": "openai" and headers of its own)
// and "env" (OPENAI_API_KEY and OPENAI_BASE_URL, no provider configured). Exits 77 (skipped) when
// the SDK or git is missing.

import fs from "node:fs";
import path from "node:path";
import assert from "node:assert/strict";
import { allowOnce, assertToolOrder, checkWire, chunkTexts, connect, makeWorld, runCases, setup } from "./harness.mjs";

const { which } = await setup();

// The model announces a Bash call (its arguments in several fragments), then answers once it sees
// the result.
const toolTurn = {
  responses: [
    {
      blocks: [
        { type: "text", text: "Counting." },
        { type: "tool_use", id: "call_chat_1", name: "Bash", input: { command: "printf 'a\\nb\\n' | wc -l" }, parts: 4 },
      ],
    },
    { text: "There are 2 lines.", textChunks: ["There are ", "2 lines."] },
  ],
};

function writeConfig(world, extra) {
  fs.writeFileSync(
    path.join(world.config, "config.json"),
    JSON.stringify({ projects: { [world.work]: { hasTrustDialogAccepted: true } }, ...extra }, null, 2),
  );
}

// Runs the turn and checks what reached the client and the wire; returns the recorded requests.
async function runToolTurn(world) {
  const c = connect(world, { permission: allowOnce });
  await c.open();
  const result = await c.prompt("count the lines");
  assert.equal(result.stopReason, "end_turn");
  assert.deepEqual(chunkTexts(c.updates), ["Counting.", "There are ", "2 lines."]);
  assert.equal(c.permissionRequests.length, 1);
  const list = assertToolOrder(c.updates, "call_chat_1", "completed");
  assert.equal(list.at(-1).update.rawOutput.stdout.trim(), "2");

  const requests = world.server.requests();
  assert.equal(requests.length, 2);
  for (const r of requests) {
    assert.match(r.path, /\/chat\/completions$/);
    assert.equal(r.body.stream, true);
    assert.ok(Array.isArray(r.body.tools) && r.body.tools.some((t) => t.type === "function" && t.function.name === "Bash"));
  }
  assert.deepEqual(requests[0].body.messages.at(-1).role, "user");
  // The follow-up carries the call as the model made it and its result as a tool message.
  const followUp = requests[1].body.messages;
  const call = followUp.findLast((m) => m.role === "assistant");
  assert.equal(call.tool_calls.length, 1);
  assert.equal(call.tool_calls[0].id, "call_chat_1");
  assert.equal(call.tool_calls[0].function.name, "Bash");
  assert.deepEqual(JSON.parse(call.tool_calls[0].function.arguments), { command: "printf 'a\\nb\\n' | wc -l" });
  const toolMessage = followUp.find((m) => m.role === "tool");
  assert.equal(toolMessage.tool_call_id, "call_chat_1");
  assert.match(JSON.stringify(toolMessage.content), /2/);

  assert.equal(await c.close(), 0, c.child.stderrText);
  checkWire(c.child);
  return requests;
}

async function caseConfig() {
  const world = await makeWorld(toolTurn);
  try {
    world.env.TAVIK_E2E_CHAT_KEY = "sk-chat-config";
    writeConfig(world, {
      activeCustomProvider: "compat",
      customProviders: [
        {
          name: "compat",
          format: "openai",
          baseUrl: `http://127.0.0.1:${world.server.port}/v1`,
          apiKey: "$TAVIK_E2E_CHAT_KEY",
          model: "compat-model",
          options: { headers: { "X-Title": "tavik-e2e", Authorization: "Bearer must-not-be-sent" } },
        },
      ],
    });
    const requests = await runToolTurn(world);
    for (const r of requests) {
      assert.equal(r.headers.authorization, "Bearer sk-chat-config");
      assert.equal(r.headers["x-title"], "tavik-e2e");
      assert.equal(r.body.model, "compat-model");
    }
  } finally {
    await world.cleanup();
  }
}

async function caseEnv() {
  const world = await makeWorld(toolTurn);
  try {
    writeConfig(world, {});
    world.env.OPENAI_API_KEY = "sk-chat-env";
    world.env.OPENAI_BASE_URL = `http://127.0.0.1:${world.server.port}/v1`;
    world.env.TAVIK_MODEL = "env-model";
    const requests = await runToolTurn(world);
    for (const r of requests) {
      assert.equal(r.headers.authorization, "Bearer sk-chat-env");
      assert.equal(r.body.model, "env-model");
    }
  } finally {
    await world.cleanup();
  }
}

await runCases({ config: caseConfig, env: caseEnv }, which);
