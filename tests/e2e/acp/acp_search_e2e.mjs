// Glob and Grep in an ACP turn: the real binary, the real client SDK and the scripted model
// server. The model calls Glob and Grep in each output mode (with -i, context keys, a head limit
// and an offset) over a git working tree with an ignore file; the results it receives are
// compared byte for byte.
//
// Usage: node acp_search_e2e.mjs <tavik binary> <tavik_model_server binary> <npm peers dir> <case>
// Cases: "search".

import fs from "node:fs";
import path from "node:path";
import assert from "node:assert/strict";
import {
  setup, runCases, makeWorld, connect, checkWire, assertToolOrder, toolResult, resultText, neverAsked,
} from "./harness.mjs";

const { which } = await setup();


async function caseSearch() {
  const world = await makeWorld({
    responses: [
      {
        blocks: [
          { type: "tool_use", id: "toolu_glob", name: "Glob", input: { pattern: "**/*.js" } },
          { type: "tool_use", id: "toolu_files", name: "Grep", input: { pattern: "error", "-i": true } },
          {
            type: "tool_use",
            id: "toolu_content",
            name: "Grep",
            input: { pattern: "error", output_mode: "content", path: "src" },
          },
          {
            type: "tool_use",
            id: "toolu_count",
            name: "Grep",
            input: { pattern: "ERROR", output_mode: "count", "-i": true, head_limit: 1, offset: 1 },
          },
          {
            type: "tool_use",
            id: "toolu_lines",
            name: "Grep",
            input: { pattern: "^\\w+ again$", output_mode: "content", "-n": false },
          },
        ],
      },
      { text: "Found them." },
    ],
  });
  const files = {
    ".gitignore": "build/\n",
    "src/app.js": "const Error = 1;\nfunction handle() {\n  throw new Error('bad');\n}\n",
    "src/util.ts": "export const error = 'x';\n",
    "lib/deep/x.js": "// nothing\n",
    "build/out.js": "error\n",
    "notes.md": "ERROR in notes\r\nerror again\r\n",
  };
  const when = new Date("2024-01-02T03:04:05Z");
  for (const [name, text] of Object.entries(files)) {
    const p = path.join(world.work, name);
    fs.mkdirSync(path.dirname(p), { recursive: true });
    fs.writeFileSync(p, text);
    fs.utimesSync(p, when, when);
  }
  fs.utimesSync(path.join(world.work, "src/app.js"), new Date("2024-05-01Z"), new Date("2024-05-01Z"));
  try {
    const c = connect(world, { permission: neverAsked });
    await c.open();
    const result = await c.prompt("find the errors");
    assert.equal(result.stopReason, "end_turn");
    for (const id of ["toolu_glob", "toolu_files", "toolu_content", "toolu_count", "toolu_lines"]) {
      assertToolOrder(c.updates, id, "completed");
    }
    const text = (id) => {
      const block = toolResult(world, id);
      assert.notEqual(block.is_error, true, JSON.stringify(block));
      return resultText(block);
    };

    const glob = JSON.parse(text("toolu_glob"));
    assert.equal(typeof glob.durationMs, "number");
    assert.equal(
      text("toolu_glob").replace(/"durationMs":\d+/, '"durationMs":0'),
      '{"durationMs":0,"filenames":["src/app.js","lib/deep/x.js"],"numFiles":2,"truncated":false}',
    );
    assert.equal(
      text("toolu_files"),
      '{"appliedLimit":null,"appliedOffset":null,"filenames":["notes.md","src/app.js","src/util.ts"],' +
        '"mode":"files_with_matches","numFiles":3}',
    );
    assert.equal(
      text("toolu_content"),
      '{"appliedLimit":null,"appliedOffset":null,"content":"src/util.ts:1:export const error = \'x\';",' +
        '"filenames":["src/util.ts"],"mode":"content","numFiles":1,"numLines":1}',
    );
    assert.equal(
      text("toolu_count"),
      '{"appliedLimit":1,"appliedOffset":1,"content":"src/app.js:2","filenames":["notes.md","src/app.js","src/util.ts"],' +
        '"mode":"count","numFiles":3,"numMatches":5}',
    );
    assert.equal(
      text("toolu_lines"),
      '{"appliedLimit":null,"appliedOffset":null,"content":"notes.md:error again","filenames":["notes.md"],' +
        '"mode":"content","numFiles":1,"numLines":1}',
    );
    // The tools the model was offered include both searches.
    const offered = world.server.requests()[0].body.tools.map((t) => t.name);
    assert.ok(offered.includes("Glob") && offered.includes("Grep"), offered.join(", "));
    assert.equal(await c.close(), 0, c.child.stderrText);
    checkWire(c.child);
  } finally {
    await world.cleanup();
  }
}

await runCases({ search: caseSearch }, which);
