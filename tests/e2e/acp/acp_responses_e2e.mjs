// A tool-using prompt turn of `tavik --acp` through the OpenAI Responses wire format over HTTP with
// Server-Sent Events, driven by the real Agent Client Protocol client SDK against the scripted
// model server.
//
//   node acp_responses_e2e.mjs <tavik binary> <tavik_model_server binary> <npm peers dir> <case>
//
// Cases: "http" (a config.json custom provider with "format": "openai-responses" and
// "useWebsocket": false) and "refused" (the server refuses the key: the turn ends with the error
// and the process stays healthy). Exits 77 (skipped) when the SDK or git is missing.

import fs from "node:fs";
import path from "node:path";
import assert from "node:assert/strict";
import { allowOnce, assertToolOrder, checkWire, chunkTexts, connect, makeWorld, runCases, setup } from "./harness.mjs";

const { which } = await setup();

// The model thinks, announces a Bash call (its arguments in several deltas), then answers once it
// sees the result.
const toolTurn = {
  responses: [
    {
      blocks: [
        { type: "thinking", thinking: "Count with wc." },
        { type: "text", text: "Counting." },
        { type: "tool_use", id: "call_resp_1", name: "Bash", input: { command: "printf 'a\\nb\\nc\\n' | wc -l" }, parts: 4 },
      ],
      usage: { inputTokens: 120, outputTokens: 30, cacheReadInputTokens: 64 },
    },
    { text: "There are 3 lines.", textChunks: ["There are ", "3 lines."] },
  ],
};

function writeProvider(world, extra = {}) {
  fs.writeFileSync(
    path.join(world.config, "config.json"),
    JSON.stringify(
      {
        projects: { [world.work]: { hasTrustDialogAccepted: true } },
        activeCustomProvider: "responses",
        customProviders: [
          {
            name: "responses",
            format: "openai-responses",
            baseUrl: `http://127.0.0.1:${world.server.port}/v1`,
            apiKey: "$TAVIK_E2E_RESPONSES_KEY",
            model: "gpt-e2e",
            useWebsocket: false,
            options: { headers: { "X-Title": "tavik-e2e" } },
            ...extra,
          },
        ],
      },
      null,
      2,
    ),
  );
}

async function caseHttp() {
  const world = await makeWorld(toolTurn);
  try {
    world.env.TAVIK_E2E_RESPONSES_KEY = "sk-responses-e2e";
    writeProvider(world);
    const c = connect(world, { permission: allowOnce });
    await c.open();
    const result = await c.prompt("count the lines");
    assert.equal(result.stopReason, "end_turn");
    assert.deepEqual(chunkTexts(c.updates), ["Counting.", "There are ", "3 lines."]);
    assert.ok(
      c.updates.some((u) => u.update.sessionUpdate === "agent_thought_chunk" && u.update.content.text === "Count with wc."),
      "the reasoning summary reaches the client as a thought",
    );
    assert.equal(c.permissionRequests.length, 1);
    const list = assertToolOrder(c.updates, "call_resp_1", "completed");
    assert.equal(list.at(-1).update.rawOutput.stdout.trim(), "3");

    const requests = world.server.requests();
    assert.equal(requests.length, 2);
    for (const r of requests) {
      assert.equal(r.path, "/v1/responses");
      assert.equal(r.headers.authorization, "Bearer sk-responses-e2e");
      assert.equal(r.headers["x-title"], "tavik-e2e");
      assert.equal(r.headers.accept, "text/event-stream");
      assert.equal(r.body.model, "gpt-e2e");
      assert.equal(r.body.stream, true);
      assert.equal(r.body.store, true);
      assert.equal(typeof r.body.instructions, "string");
      // Over HTTP every turn carries the whole conversation and names no earlier response.
      assert.equal(r.body.previous_response_id, undefined);
      assert.ok(r.body.tools.some((t) => t.type === "function" && t.name === "Bash" && t.parameters));
    }
    // The follow-up replays the call as the model made it, then its output.
    const input = requests[1].body.input;
    const callAt = input.findIndex((i) => i.type === "function_call");
    assert.ok(callAt > 0, JSON.stringify(input));
    const call = input[callAt];
    assert.equal(call.call_id, "call_resp_1");
    assert.equal(call.name, "Bash");
    assert.deepEqual(JSON.parse(call.arguments), { command: "printf 'a\\nb\\nc\\n' | wc -l" });
    const output = input.find((i) => i.type === "function_call_output");
    assert.equal(output.call_id, "call_resp_1");
    assert.match(output.output, /3/);
    assert.ok(input.indexOf(output) > callAt);
    assert.deepEqual(input[callAt - 1].content, [{ text: "Counting.", type: "output_text" }]);

    assert.equal(await c.close(), 0, c.child.stderrText);
    checkWire(c.child);
  } finally {
    await world.cleanup();
  }
}

async function caseRefused() {
  const world = await makeWorld({
    responses: [{ status: 401, message: "Incorrect API key provided" }, { text: "back again" }],
  });
  try {
    world.env.TAVIK_E2E_RESPONSES_KEY = "sk-wrong";
    writeProvider(world);
    const c = connect(world);
    await c.open();
    // An unauthorized key is not retried: one request, and the turn fails with the server's reason.
    await assert.rejects(c.prompt("hi"), (error) => /Incorrect API key provided/.test(String(error?.message)));
    assert.equal(world.server.requests().length, 1);
    // The session still works for the next prompt.
    const again = await c.prompt("hi again");
    assert.equal(again.stopReason, "end_turn");
    assert.deepEqual(chunkTexts(c.updates).slice(-1), ["back again"]);
    assert.equal(await c.close(), 0, c.child.stderrText);
    checkWire(c.child);
  } finally {
    await world.cleanup();
  }
}

await runCases({ http: caseHttp, refused: caseRefused }, which);
