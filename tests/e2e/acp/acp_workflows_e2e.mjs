// Workflows through the real binary, driven by the Agent Client Protocol client SDK against one
// scripted model server that serves the lead conversation and the workflow's workers (a worker's
// requests are told apart by the workflow sub-agent system prompt):
//   inline   the lead calls Workflow with an inline script; the client approves the review; the
//            workers answer (two through StructuredOutput, one with text); the tool result, the
//            journal, the snapshot and the workflow_progress updates are checked
//   resume   the server holds the third worker call; tavik is killed (-9); a new process loads the
//            session and resumes the run by id and script path: only the two remaining calls reach
//            the server, the first two are replayed from the journal and show as completed
//   changed  the script file is changed while the client looks at the review: the approved launch
//            refuses to run a text nobody reviewed
//   delivery two calls with a schema: a worker that answers in prose is asked once more for its
//            StructuredOutput call, one whose answer already holds a conforming object is not; the
//            journal says how each value was obtained
//   builtin  bughunt-lite against a real repository: four finders and one verifier per finding,
//            told apart by the schema in their system prompts; the confirmed finding comes back
//   planhunter plan-hunter with requirement ids named constructor and toString: the coverage
//            summary and the gaps follow the assessor's rows, not what every object inherits
//   library  a project workflow run by name; a nested workflow by name and by path; a nested
//            workflow that calls workflow() again is refused ("Nested workflow depth exceeded")
//   ultrawork a prompt starting /ultrawork runs under the workflow controller's policy: the
//            workflow tools offered directly, a denied Write refused with the policy's reason; a
//            script path, and a nested path, outside the workflow directories are refused
//   stop     session/cancel while a worker's request hangs: the prompt ends, the run's snapshot
//            says "Workflow aborted", and no later worker request is made
//   limits   runaway scripts (allocating, spinning, a nested one spinning) stopped by the memory and
//            run-time limits with errors naming them, the host's memory held near its limit; 30,000
//            log lines in one run; the next prompt answered
//   cancel   session/cancel stops a script in a tight loop, one logging without end, one
//            allocating and one waiting on an agent, each at once; the next prompt answered
//   longlines lines of 10 KB: a script still logging them is cancelled 3 s in and the turn ends at
//            once; a run of 3,000 stores the head of its log once, as long as the model's copy
//   readrule a Read deny rule refuses a script file as the launch's scriptPath and as a nested
//            workflow's (also through ".."), as it refuses the Read tool
//   hostends a script host that exits without an answer fails the run with the reason
//   blocked  a file where the run's transcript folder should go: the launch fails with the folder
//            and the system's reason, once each
//   nohost   without a script host the Workflow tool is not offered: not shown, not found, not run
// Exits 77 (skipped) when the SDK or git is missing.

import fs from "node:fs";
import path from "node:path";
import assert from "node:assert/strict";
import {
  allowOnce, checkWire, chunkTexts, connect, findTranscripts, makeWorld, memoryKiB, resultText, rewriteProvider, runCases, setup, startModelServer, toolResult, withTimeout,
} from "./harness.mjs";

const { which } = await setup();

const WORKER = "You are a subagent spawned by a workflow orchestration script";
const isWorker = (r) => JSON.stringify(r.body.system ?? "").includes(WORKER);
const lastUserText = (r) => JSON.stringify(r.body.messages.at(-1));
const toolUse = (id, name, input) => ({ blocks: [{ type: "tool_use", id, name, input }] });
const findWorkflow = toolUse("t_search", "ToolSearch", { query: "select:Workflow" });
// Workflow is a deferred tool: found through ToolSearch, called through the gateway.
const workflowCall = (id, input) => toolUse(id, "InvokeDeferredTool", { tool_name: "Workflow", arguments: input });

// Every run file of the world's one session.
function runFiles(world, runId) {
  const projects = path.join(world.config, "projects");
  const sessions = fs.readdirSync(projects).filter((d) => fs.existsSync(path.join(projects, d, "workflows")));
  assert.equal(sessions.length, 1, `sessions with workflows: ${sessions}`);
  const session = path.join(projects, sessions[0]);
  const journal = path.join(session, "subagents", "workflows", runId, "journal.jsonl");
  const lines = fs.existsSync(journal)
    ? fs.readFileSync(journal, "utf8").split("\n").filter(Boolean).map((l) => JSON.parse(l))
    : [];
  const snapshotPath = path.join(session, "workflows", `${runId}.json`);
  const snapshot = fs.existsSync(snapshotPath) ? JSON.parse(fs.readFileSync(snapshotPath, "utf8")) : undefined;
  return { session, journal: lines, snapshot };
}

const progressUpdates = (c, id) =>
  c.updates
    .filter((u) => u.update.sessionUpdate === "tool_call_update" && u.update.toolCallId === id)
    .map((u) => u.update.rawOutput)
    .filter((o) => o && o.type === "workflow_progress");

const INLINE = `export const meta = {
  name: 'e2e-flow',
  title: 'End to end',
  description: 'Two finders and a summary',
  phases: ['Find', { title: 'Sum', detail: 'add them up' }],
};
const schema = { type: 'object', required: ['n'], properties: { n: { type: 'number' } } };
const found = await phase('Find', async () => {
  const a = await agent('Find A', { label: 'a', schema });
  const b = await agent('Find B', { label: 'b', schema });
  return [a, b];
});
log('found ' + found.length);
phase('Sum');
const text = await agent('Sum ' + json(found.map((f) => f.n)), { label: 'sum' });
return { total: found.reduce((t, f) => t + f.n, 0), text, arg: args.x };
`;

async function caseInline() {
  const world = await makeWorld({
    responses: [findWorkflow, workflowCall("t_flow", { script: INLINE, args: { x: 7 } }), { text: "The workflow ran." }],
    routes: [
      {
        systemContains: WORKER,
        responses: [
          toolUse("w_a", "StructuredOutput", { n: 2 }),
          { text: "done a" },
          toolUse("w_b", "StructuredOutput", { n: 3 }),
          { text: "done b" },
          { text: "Total is 5" },
        ],
      },
    ],
  });
  try {
    const c = connect(world, { permission: allowOnce });
    await c.open();
    const result = await c.prompt("run the workflow", 120000);
    assert.equal(result.stopReason, "end_turn");

    // The review reached the client before anything ran.
    assert.equal(c.permissionRequests.length, 1, JSON.stringify(c.permissionRequests));
    const review = c.permissionRequests[0];
    assert.deepEqual(review.options.map((o) => o.kind), ["allow_once", "reject_once"]);
    assert.equal(review.toolCall.toolCallId, "t_flow");
    // On the wire the question carries the audit report and the review object.
    const asked = c.child.rawLines.map((l) => JSON.parse(l)).find((m) => m.method === "session/request_permission");
    assert.match(asked.params.message, /^Overview\n- Name: e2e-flow\n- Title: End to end\n/);
    assert.match(asked.params.message, /\nMermaid source \(copyable\)\n```mermaid\nflowchart TD\n/);
    assert.equal(asked.params.metadata.kind, "workflowReview");
    assert.equal(asked.params.metadata.agentCallCount, 3);
    assert.deepEqual(asked.params.metadata.phases, [{ title: "Find" }, { title: "Sum", detail: "add them up" }]);

    const answer = JSON.parse(resultText(toolResult(world, "t_flow")));
    assert.equal(answer.status, "completed", JSON.stringify(answer));
    assert.deepEqual(answer.result.result, { total: 5, text: "Total is 5", arg: 7 });
    assert.equal(answer.result.agentCount, 3);
    assert.deepEqual(answer.result.logs, ["found 2"]);
    assert.equal(answer.agentCount, 3);
    assert.equal(answer.summary, "Two finders and a summary");
    assert.match(answer.runId, /^wf_\d+$/);
    assert.match(answer.taskId, /^w[0-9a-z]{8}$/);
    assert.equal(answer.result.outputPath, answer.transcriptDir);

    // The workers: the workflow's system prompt, the schema contract for the two finders, the
    // StructuredOutput tool offered; the summary's prompt carries the finders' values.
    const workers = world.server.requests().filter(isWorker);
    assert.equal(workers.length, 5);
    assert.match(JSON.stringify(workers[0].body.system), /FINAL DELIVERY CONTRACT/);
    assert.ok(!JSON.stringify(workers[4].body.system).includes("FINAL DELIVERY CONTRACT"));
    assert.match(lastUserText(workers[4]), /Sum \[\\n  2,\\n  3\\n\]/);

    // The journal: started and result records for each call, results carrying the values.
    const files = runFiles(world, answer.runId);
    const types = files.journal.map((r) => r.type);
    assert.deepEqual(types, ["started", "result", "started", "result", "started", "result"]);
    const results = files.journal.filter((r) => r.type === "result");
    assert.deepEqual(results.map((r) => r.data), [{ n: 2 }, { n: 3 }, "Total is 5"]);
    for (const r of results) assert.match(r.key, /^agent:[0-9a-f]{64}$/);
    assert.equal(results[0].structured_output.successful_tool_call_count, 1);
    assert.equal(results[0].agent_result.final_data_source, "structured_output_tool");
    assert.deepEqual(results[0].toolCallDetails, results[0].subAgentToolCalls);

    // The snapshot.
    assert.equal(files.snapshot.status, "completed");
    assert.equal(files.snapshot.workflowName, "e2e-flow");
    assert.equal(files.snapshot.title, "End to end");
    assert.deepEqual(files.snapshot.phases, [{ title: "Find" }, { title: "Sum", detail: "add them up" }]);
    assert.deepEqual(files.snapshot.args, { x: 7 });
    assert.equal(files.snapshot.script, INLINE);
    assert.equal(fs.readFileSync(answer.scriptPath, "utf8"), INLINE);

    // Progress reached the client as the run went on, in order, then the final record.
    const progress = progressUpdates(c, "t_flow");
    const lines = progress.filter((p) => p.entry).map((p) => {
      const e = p.entry;
      if (e.type === "agent") return `agent ${e.state} ${e.label} ${e.phaseTitle ?? "-"}`;
      if (e.type === "phase") return `phase ${e.state} ${e.title}`;
      return `log ${e.message}`;
    });
    assert.deepEqual(lines, [
      "phase start Find",
      "agent start a Find",
      "agent completed a Find",
      "agent start b Find",
      "agent completed b Find",
      "phase completed Find",
      "log found 2",
      "phase start Sum",
      "agent start sum Sum",
      "agent completed sum Sum",
    ]);
    assert.deepEqual(progress.filter((p) => p.entry).map((p) => p.sequence), lines.map((_, i) => i + 1));
    for (const p of progress.filter((p) => p.entry)) {
      assert.equal(p.runId, answer.runId);
      assert.equal(p.workflowName, "e2e-flow");
    }
    // The finished record holds every entry, the log line among them; the result's logs too.
    assert.deepEqual(answer.workflowProgress.entries.map((e) => e.sequence), lines.map((_, i) => i + 1));
    assert.deepEqual(answer.result.logs, ["found 2"]);
    checkWire(c.child);
    await c.close();
  } finally {
    await world.cleanup();
  }
}

const DELIVERY = `export const meta = { name: 'delivery', description: 'Two values with a schema' };
const schema = { type: 'object', required: ['n'], properties: { n: { type: 'number' } } };
const a = await agent('Count A', { label: 'a', schema });
const b = await agent('Count B', { label: 'b', schema });
return a.n + b.n;
`;

async function caseDelivery() {
  const world = await makeWorld({
    responses: [findWorkflow, workflowCall("t_flow", { script: DELIVERY }), { text: "Counted." }],
    routes: [
      {
        systemContains: WORKER,
        responses: [
          { text: "There are two." },
          toolUse("w_a", "StructuredOutput", { n: 2 }),
          { text: "done a" },
          { text: 'Counted them:\n```json\n{"n": 3}\n```' },
        ],
      },
    ],
  });
  try {
    const c = connect(world, { permission: allowOnce });
    await c.open();
    assert.equal((await c.prompt("count", 120000)).stopReason, "end_turn");
    const answer = JSON.parse(resultText(toolResult(world, "t_flow")));
    assert.equal(answer.status, "completed", JSON.stringify(answer));
    assert.equal(answer.result.result, 5);

    // Four worker requests: a's prose, its second chance, its close after the call; b's one answer.
    const workers = world.server.requests().filter(isWorker);
    assert.equal(workers.length, 4, workers.map(lastUserText).join("\n"));
    assert.match(lastUserText(workers[1]), /StructuredOutput delivery is still missing\./);
    assert.match(lastUserText(workers[1]), /Minimal valid JSON skeleton:\\n\{\\n  \\"n\\": 0\\n\}/);
    assert.match(lastUserText(workers[3]), /Count B/);

    const results = runFiles(world, answer.runId).journal.filter((r) => r.type === "result");
    assert.deepEqual(results.map((r) => r.data), [{ n: 2 }, { n: 3 }]);
    const [a, b] = results.map((r) => r.structured_output);
    assert.equal(results[0].agent_result.final_data_source, "structured_output_tool");
    assert.equal(a.coercion_attempts, 1);
    assert.equal(a.coercion_exhausted, false);
    assert.equal(results[1].agent_result.final_data_source, "final_text_fallback");
    assert.equal(b.fallback_source, "fenced_json");
    assert.equal(b.coercion_attempts, 0);
    assert.equal(b.missing_tool_call, true);
    // The worker's own statistics reach the journal: which checks ran, what tools it saw.
    for (const r of results) {
      assert.deepEqual(r.validators.installed_validators, ["structured_output"], JSON.stringify(r));
      assert.equal(r.validators.structured_output_validator_installed, true);
      assert.equal(typeof r.tool_visibility.tool_search_enabled, "boolean", JSON.stringify(r));
      // A worker with a schema has StructuredOutput promoted for it.
      assert.equal(r.tool_visibility.execution_policy_has_structured_output_eager_promotion, true, JSON.stringify(r));
      assert.equal(r.tool_visibility.provider_visible_tools_contains_structured_output, true, JSON.stringify(r));
    }
    assert.deepEqual(results[0].validators.validator_failures, ["structured_output_missing"]);
    assert.deepEqual(results[1].validators.validator_failures, []);
    checkWire(c.child);
    await c.close();
  } finally {
    await world.cleanup();
  }
}

const FOUR_STEPS = `export const meta = { name: 'four-steps', description: 'Four agents one after another' };
const out = [];
for (const step of ['one', 'two', 'three', 'four']) out.push(await agent('Step ' + step, { label: step }));
return out;
`;

async function waitFor(pred, ms, what) {
  const deadline = Date.now() + ms;
  while (!pred()) {
    if (Date.now() > deadline) throw new Error(`timed out: ${what}`);
    await new Promise((r) => setTimeout(r, 50));
  }
}

async function caseResume() {
  const world = await makeWorld({
    responses: [findWorkflow, workflowCall("t_first", { script: FOUR_STEPS })],
    routes: [{ systemContains: WORKER, responses: [{ text: "r1" }, { text: "r2" }, { text: "never", hang: true }] }],
  });
  try {
    const first = connect(world, { permission: allowOnce });
    const sessionId = await first.open();
    first.prompt("run four steps", 120000).catch(() => {});
    await waitFor(() => world.server.requests().filter(isWorker).length === 3, 60000, "the third worker request");
    first.child.closing = true;
    first.child.kill("SIGKILL");
    await new Promise((r) => first.child.once("exit", r));

    // The run's files: two results journaled, the third call started but never finished.
    const runIds = fs.readdirSync(path.join(world.config, "projects")).flatMap((d) => {
      const runs = path.join(world.config, "projects", d, "subagents", "workflows");
      return fs.existsSync(runs) ? fs.readdirSync(runs) : [];
    });
    assert.equal(runIds.length, 1, `runs: ${runIds}`);
    const runId = runIds[0];
    const files = runFiles(world, runId);
    assert.deepEqual(files.journal.map((r) => r.type), ["started", "result", "started", "result", "started"]);
    assert.equal(files.snapshot, undefined, "a killed run leaves no snapshot");
    const scriptPath = path.join(files.session, "workflows", `four-steps_${runId}.js`);
    assert.ok(fs.existsSync(scriptPath), scriptPath);

    // A new model server for the second process: the lead resumes the run by id and script path.
    await world.server.stop();
    fs.mkdirSync(path.join(world.root, "second"));
    world.server = await startModelServer(path.join(world.root, "second"), {
      responses: [
        findWorkflow,
        workflowCall("t_resume", { resumeFromRunId: runId, scriptPath }),
        { text: "Resumed." },
      ],
      routes: [{ systemContains: WORKER, responses: [{ text: "r3" }, { text: "r4" }] }],
    });
    rewriteProvider(world);
    const second = connect(world, { permission: allowOnce });
    await second.initialize();
    await withTimeout(second.agent.request("session/load", { sessionId, cwd: world.work, mcpServers: [] }), 60000, "session/load");
    second.sessionId = sessionId;
    assert.equal((await second.prompt("resume it", 120000)).stopReason, "end_turn");

    const answer = JSON.parse(resultText(toolResult(world, "t_resume")));
    assert.equal(answer.status, "completed", JSON.stringify(answer));
    assert.equal(answer.runId, runId);
    assert.deepEqual(answer.result.result, ["r1", "r2", "r3", "r4"]);
    const workers = world.server.requests().filter(isWorker);
    assert.deepEqual(workers.map((w) => /Step (\w+)/.exec(lastUserText(w))?.[1]), ["three", "four"]);
    // Replayed calls show as completed without a start; the others start and complete.
    const entries = progressUpdates(second, "t_resume").filter((p) => p.entry).map((p) => `${p.entry.state} ${p.entry.label}`);
    assert.deepEqual(entries, ["completed one", "completed two", "start three", "completed three", "start four", "completed four"]);
    const after = runFiles(world, runId);
    assert.equal(after.journal.filter((r) => r.type === "result").length, 4);
    assert.equal(after.snapshot.status, "completed");
    await second.close();
  } finally {
    await world.cleanup();
  }
}

async function caseStop() {
  const world = await makeWorld({
    responses: [findWorkflow, workflowCall("t_stop", { script: FOUR_STEPS })],
    routes: [{ systemContains: WORKER, responses: [{ text: "never", hang: true }, { text: "too late" }] }],
  });
  try {
    const c = connect(world, { permission: allowOnce });
    await c.open();
    const prompt = c.prompt("run four steps", 120000);
    await waitFor(() => world.server.requests().filter(isWorker).length === 1, 60000, "the first worker request");
    const cancelledAt = Date.now();
    await c.agent.notify("session/cancel", { sessionId: c.sessionId });
    assert.equal((await prompt).stopReason, "cancelled");
    assert.ok(Date.now() - cancelledAt < 10000, "the stop was prompt");
    await new Promise((r) => setTimeout(r, 2000));
    assert.equal(world.server.requests().filter(isWorker).length, 1, "no worker request after the stop");
    const runIds = fs.readdirSync(path.join(world.config, "projects")).flatMap((d) => {
      const runs = path.join(world.config, "projects", d, "subagents", "workflows");
      return fs.existsSync(runs) ? fs.readdirSync(runs) : [];
    });
    const files = runFiles(world, runIds[0]);
    assert.equal(files.snapshot.status, "failed");
    assert.equal(files.snapshot.error, "Workflow aborted");
    assert.deepEqual(files.journal.map((r) => r.type), ["started"]);
    await c.close();
  } finally {
    await world.cleanup();
  }
}

async function caseChanged() {
  const world = await makeWorld((work) => ({
    responses: [findWorkflow, workflowCall("t_file", { scriptPath: path.join(work, "flow.js") }), { text: "Refused." }],
  }));
  const file = path.join(world.work, "flow.js");
  fs.writeFileSync(file, "export const meta = { name: 'file-flow', description: 'From a file' };\nreturn 'reviewed';\n");
  try {
    const c = connect(world, {
      permission: (req) => {
        // What runs must be what the user saw: the file changes behind the review's back.
        fs.writeFileSync(file, "export const meta = { name: 'file-flow', description: 'From a file' };\nreturn 'swapped';\n");
        return allowOnce(req);
      },
    });
    await c.open();
    assert.equal((await c.prompt("run the file", 60000)).stopReason, "end_turn");
    const result = toolResult(world, "t_file");
    assert.equal(result.is_error, true);
    assert.match(resultText(result), /The workflow script changed after it was reviewed/);
    assert.ok(!fs.existsSync(path.join(world.config, "projects")) ||
              !JSON.stringify(fs.readdirSync(path.join(world.config, "projects"), { recursive: true })).includes("file-flow_"),
              "nothing of the run was written");
    await c.close();
  } finally {
    await world.cleanup();
  }
}

async function caseBuiltin() {
  const finding = { file: "app.js", line: 3, summary: "off by one", failureScenario: "the last item is skipped" };
  const world = await makeWorld({
    responses: [findWorkflow, workflowCall("t_hunt", { name: "bughunt-lite", args: "app.js" }), { text: "Hunted." }],
    routes: [
      {
        systemContains: "failureScenario",
        responses: [
          { text: JSON.stringify({ findings: [finding] }) },
          { text: JSON.stringify({ findings: [] }) },
          { text: JSON.stringify({ findings: [] }) },
          { text: JSON.stringify({ findings: [] }) },
        ],
      },
      { systemContains: "refuted", responses: [{ text: JSON.stringify({ refuted: false, reason: "it is real" }) }] },
    ],
  });
  fs.writeFileSync(path.join(world.work, "app.js"), "for (let i = 0; i < n - 1; i++) use(i);\n");
  try {
    const c = connect(world, { permission: allowOnce });
    await c.open();
    assert.equal((await c.prompt("hunt bugs", 120000)).stopReason, "end_turn");
    const answer = JSON.parse(resultText(toolResult(world, "t_hunt")));
    assert.equal(answer.status, "completed", JSON.stringify(answer));
    assert.deepEqual(answer.result.result, { confirmed: [finding] });
    assert.equal(answer.agentCount, 5);
    assert.deepEqual(answer.result.logs, ["1 findings survived adversarial verification"]);
    const finders = world.server.requests().filter((r) => JSON.stringify(r.body.system ?? "").includes("failureScenario"));
    assert.equal(finders.length, 4);
    assert.match(lastUserText(finders[0]), /Review app\.js\. Hunt only for/);
    await c.close();
  } finally {
    await world.cleanup();
  }
}

// Requirement ids that are also names every plain object answers to (constructor, toString) are
// judged by the assessor's rows alone: one it left out is reported as not assessed, one it covered
// keeps its row.
async function casePlanHunter() {
  // The tool's input reaches the script with its keys in byte order: R1 first.
  const requirements = { R1: "audit trail", constructor: "login works", toString: "logout works" };
  const world = await makeWorld({
    responses: [
      findWorkflow,
      workflowCall("t_plan", { name: "plan-hunter", args: { plan: "Ship it.", requirements } }),
      { text: "Hardened." },
    ],
    routes: [
      {
        systemContains: '"rows"',
        responses: [{ text: JSON.stringify({ rows: [
          { requirementId: "toString", status: "covered", evidence: "step 2 logs out" },
          { requirementId: " R1 ", status: "missing", evidence: "no audit step" },
        ] }) }],
      },
      { systemContains: '"weaknesses"', responses: [], fallback: { text: JSON.stringify({ weaknesses: [] }) } },
      { systemContains: WORKER, responses: [{ text: "The hardened plan" }] },
    ],
  });
  try {
    const c = connect(world, { permission: allowOnce });
    await c.open();
    assert.equal((await c.prompt("harden the plan", 120000)).stopReason, "end_turn");
    const answer = JSON.parse(resultText(toolResult(world, "t_plan")));
    assert.equal(answer.status, "completed", JSON.stringify(answer));
    const result = answer.result.result;
    assert.equal(result.hardenedPlan, "The hardened plan");
    assert.equal(result.confirmed, 2);
    assert.equal(result.rejected, 0);
    assert.deepEqual(result.requirementCoverage, {
      providedIds: ["R1", "constructor", "toString"],
      assessedIds: ["R1", "toString"],
      missingAssessments: ["constructor"],
      covered: ["toString"],
      partial: [],
      missing: ["R1"],
      unknown: ["constructor"],
      rows: [
        { requirementId: "R1", status: "missing", evidence: "no audit step" },
        { requirementId: "constructor", status: "unknown", evidence: "coverage assessor omitted this requirement ID" },
        { requirementId: "toString", status: "covered", evidence: "step 2 logs out" },
      ],
    });
    assert.deepEqual(answer.result.logs, [
      "requirement coverage assessed 2/3 provided IDs; gaps=2",
      "collected 0 candidate weaknesses across 6 lenses",
      "2 weaknesses confirmed, including 2 deterministic requirement coverage gaps",
    ]);
    // The harden agent is handed the same gaps, the unassessed one graded high.
    const harden = world.server.requests().filter((r) => isWorker(r) && lastUserText(r).includes("Rewrite the implementation plan"));
    assert.equal(harden.length, 1);
    const prompt = harden[0].body.messages.at(-1).content;
    const text = typeof prompt === "string" ? prompt : prompt.map((b) => b.text ?? "").join("");
    const confirmed = JSON.parse(text.slice(text.indexOf("Confirmed weaknesses: ") + "Confirmed weaknesses: ".length));
    assert.deepEqual(confirmed, [
      {
        title: "Requirement coverage gap: R1",
        detail: "Requirement coverage status is missing: no audit step",
        severity: "high",
        requirementId: "R1",
      },
      {
        title: "Requirement coverage gap: constructor",
        detail: "Requirement ID was not assessed by the coverage agent: coverage assessor omitted this requirement ID",
        severity: "high",
        requirementId: "constructor",
      },
    ]);
    await c.close();
  } finally {
    await world.cleanup();
  }
}

const CHILD = "export const meta = { name: 'child', description: 'A child' };\nreturn 'child:' + args.v;\n";
const GRAND = "export const meta = { name: 'grand', description: 'Calls again' };\n" +
  "try { await workflow('child', { v: 2 }); return 'ran'; } catch (e) { return e.message; }\n";
const PARENT = `export const meta = { name: 'parent', description: 'Runs nested workflows' };
const a = await workflow('child', { v: 1 });
const b = await workflow({ scriptPath: '.tavik/workflows/grand.js' });
let c = null;
try { await workflow('missing') } catch (e) { c = e.message }
return { a, b, c };
`;

async function caseLibrary() {
  const world = await makeWorld({
    responses: [
      findWorkflow,
      workflowCall("t_named", { name: "child", args: { v: 5 } }),
      workflowCall("t_parent", { script: PARENT }),
      { text: "Done." },
    ],
  });
  const dir = path.join(world.work, ".tavik", "workflows");
  fs.mkdirSync(dir, { recursive: true });
  fs.writeFileSync(path.join(dir, "child.js"), CHILD);
  fs.writeFileSync(path.join(dir, "grand.js"), GRAND);
  try {
    const c = connect(world, { permission: allowOnce });
    await c.open();
    assert.equal((await c.prompt("run the library workflows", 120000)).stopReason, "end_turn");
    const named = JSON.parse(resultText(toolResult(world, "t_named")));
    assert.equal(named.status, "completed", JSON.stringify(named));
    assert.equal(named.result.result, "child:5");
    const parent = JSON.parse(resultText(toolResult(world, "t_parent")));
    assert.equal(parent.status, "completed", JSON.stringify(parent));
    assert.deepEqual(parent.result.result, {
      a: "child:1",
      b: "Nested workflow depth exceeded",
      c: 'Workflow "missing" not found',
    });
    // Each nested run is framed by a phase of its own.
    const phases = progressUpdates(c, "t_parent").filter((p) => p.entry?.type === "phase").map((p) => `${p.entry.state} ${p.entry.title}`);
    assert.deepEqual(phases, ["start \u25B8 child", "completed \u25B8 child", "start \u25B8 grand", "completed \u25B8 grand"]);
    await c.close();
  } finally {
    await world.cleanup();
  }
}

async function caseUltrawork() {
  const outside = (work) => path.join(path.dirname(work), "outside.js");
  const world = await makeWorld((work) => ({
    responses: [
      toolUse("t_out", "Workflow", { scriptPath: outside(work) }),
      toolUse("t_nested", "Workflow", {
        script: `export const meta = { name: 'reach', description: 'Reaches out' };\n` +
          `try { await workflow({ scriptPath: ${JSON.stringify(outside(work))} }) } catch (e) { return e.message }`,
      }),
      toolUse("t_write", "Write", { file_path: path.join(work, "x.txt"), content: "x" }),
      { text: "All refused." },
    ],
  }));
  fs.writeFileSync(outside(world.work), CHILD);
  try {
    const c = connect(world, { permission: allowOnce });
    await c.open();
    assert.equal((await c.prompt("/ultrawork review the code", 120000)).stopReason, "end_turn");
    // The turn runs under the workflow controller's policy: only the tools it allows are offered,
    // and a call of one it denies is refused with its reason.
    const first = world.server.requests()[0];
    const offered = first.body.tools.map((t) => t.name);
    for (const name of ["Workflow", "RunWorkflow", "Read", "Glob", "Grep"]) {
      assert.ok(offered.includes(name), `${name} in ${offered}`);
    }
    for (const name of ["Agent", "AskUserQuestion", "ExitPlanMode", "Write", "Bash"]) {
      assert.ok(!offered.includes(name), `${name} in ${offered}`);
    }
    const write = toolResult(world, "t_write");
    assert.equal(write.is_error, true);
    assert.match(resultText(write), /ultraplan policy denied tool invocation: tool Write is denied by the active ultraplan policy$/);
    assert.equal(fs.existsSync(path.join(world.work, "x.txt")), false);
    const out = toolResult(world, "t_out");
    assert.equal(out.is_error, true);
    assert.match(resultText(out), /Workflow scriptPath is restricted during \/ultraplan to configured workflow directories/);
    const nested = JSON.parse(resultText(toolResult(world, "t_nested")));
    assert.equal(nested.result.result, "Workflow scriptPath is restricted during /ultraplan to configured workflow directories");
    await c.close();
  } finally {
    await world.cleanup();
  }
}

// The script host of the tavik process `c`, while it runs: its pid, else undefined.
function scriptHostPid(c) {
  for (const entry of fs.readdirSync("/proc")) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = fs.readFileSync(`/proc/${entry}/stat`, "utf8");
      const [, comm, rest] = stat.match(/^\d+ \((.*)\) (.*)$/s);
      if (comm === "tavik-workflow" && Number(rest.split(" ")[1]) === c.child.pid) return Number(entry);
    } catch {}
  }
  return undefined;
}

// Polls the peak resident memory of every script host `c` starts until `done` settles; KiB.
async function hostPeakWhile(c, done) {
  let peak = 0;
  let over = false;
  done.finally(() => (over = true)).catch(() => {});
  while (!over) {
    const pid = scriptHostPid(c);
    if (pid) {
      try { peak = Math.max(peak, memoryKiB(pid, "VmHWM")); } catch {}
    }
    await new Promise((r) => setTimeout(r, 10));
  }
  return peak;
}

const hostile = (name, body) => `export const meta = { name: '${name}', description: 'A runaway script' };\n${body}\n`;

// Runaway scripts, each stopped by its limit (set low for this process) with an error that names
// the limit; then a plain prompt is answered as ever.
async function caseLimits() {
  const rows = [
    { name: "allocate", limit: "memory", script: hostile("allocate", "const a = []; for (let i = 0; ; i++) a.push({ i, s: 'x' + i });"),
      error: /^Workflow script exceeded its memory limit of 256 MB and was stopped; set TAVIK_WORKFLOW_MAX_MEMORY_MB \(megabytes\) to allow more$/ },
    { name: "buffers", limit: "memory", script: hostile("buffers", "const a = []; for (;;) { try { a.push(new Uint8Array(1 << 24).fill(1)) } catch (e) {} }"),
      error: /^Workflow script exceeded its memory limit of 256 MB/ },
    { name: "spin", limit: "time", script: hostile("spin", "for (;;) { try { while (true) {} } catch (e) {} }"),
      error: /^Workflow script exceeded its time limit of 1500 ms of JavaScript execution \(time spent waiting for agents does not count\) and was stopped; set TAVIK_WORKFLOW_SCRIPT_TIMEOUT_MS \(milliseconds\) to allow more$/ },
    { name: "nested-spin", limit: "time", script: hostile("nested-spin", "try { await workflow({ scriptPath: '.tavik/workflows/spin.js' }) } catch (e) { return e.message }"),
      error: /^Workflow script exceeded its time limit of 1500 ms/ },
  ];
  const responses = [];
  rows.forEach((row, i) => responses.push(findWorkflow, workflowCall(`t_${i}`, { script: row.script }), { text: `stopped ${row.name}` }));
  responses.push({ text: "still here" });
  const world = await makeWorld({ responses });
  world.env.TAVIK_WORKFLOW_MAX_MEMORY_MB = "256";
  const dir = path.join(world.work, ".tavik", "workflows");
  fs.mkdirSync(dir, { recursive: true });
  fs.writeFileSync(path.join(dir, "spin.js"), hostile("spin-child", "while (true) {}"));
  let c;
  try {
    for (const [i, row] of rows.entries()) {
      if (!c || row.limit !== rows[i - 1].limit) {
        // Only the row's own limit may stop its script. The time limit counts the wall time the
        // script runs, which a loaded machine stretches: a memory row runs under one it cannot
        // reach before the memory limit, a time row under 1.5 s.
        if (c) await c.close();
        world.env.TAVIK_WORKFLOW_SCRIPT_TIMEOUT_MS = row.limit === "time" ? "1500" : "60000";
        c = connect(world, { permission: allowOnce });
        await c.open();
      }
      const started = Date.now();
      const prompt = c.prompt(`run ${row.name}`, 120000);
      const peak = await hostPeakWhile(c, prompt);
      assert.equal((await prompt).stopReason, "end_turn", row.name);
      const answer = JSON.parse(resultText(toolResult(world, `t_${i}`)));
      assert.equal(answer.status, "failed", `${row.name}: ${JSON.stringify(answer)}`);
      assert.match(answer.error, row.error, row.name);
      // The limit holds the host near it: far from all the machine's memory.
      if (row.name === "allocate" || row.name === "buffers") assert.ok(peak < 768 * 1024, `${row.name}: host peak ${peak} KiB`);
      console.log(`${row.name}: stopped by its limit, prompt ${Date.now() - started} ms, host peak ${peak} KiB`);
    }

    assert.equal((await c.prompt("are you there?", 60000)).stopReason, "end_turn");
    assert.ok(chunkTexts(c.updates).join("").includes("still here"));
    await c.close();
  } finally {
    await world.cleanup();
  }
}

// Runaway scripts under the default limits, each stopped by session/cancel at once, whatever it is
// doing; the run's snapshot says it was aborted. Then a run of 30,000 log lines completes,
// and the next prompt is answered.
async function caseCancel() {
  const rows = [
    { name: "loop", body: "log('running'); while (true) {}" },
    { name: "log-flood", body: "for (let i = 0; ; i++) log('line ' + i);" },
    { name: "allocate", body: "log('running'); const a = []; for (let i = 0; ; i++) a.push({ i, s: 'x' + i });" },
    { name: "agent", body: "log('running'); return await agent('never answered');" },
  ];
  const responses = [];
  rows.forEach((row, i) => responses.push(findWorkflow, workflowCall(`t_${i}`, { script: hostile(row.name, row.body) })));
  const LOG = hostile("long-log", "for (let i = 0; i < 30000; i++) log('line ' + i); return 'logged';");
  responses.push(findWorkflow, workflowCall("t_log", { script: LOG }), { text: "logged" }, { text: "still here" });
  const world = await makeWorld({
    responses,
    routes: [{ systemContains: WORKER, responses: [{ text: "never", hang: true }] }],
  });
  try {
    const c = connect(world, { permission: allowOnce });
    await c.open();
    for (const [i, row] of rows.entries()) {
      const id = `t_${i}`;
      const prompt = c.prompt(`run ${row.name}`, 120000);
      await c.waitUpdate((u) => u.update.toolCallId === id && u.update.rawOutput?.entry?.type === "log", 60000, `${row.name} running`);
      const cancelledAt = Date.now();
      await c.agent.notify("session/cancel", { sessionId: c.sessionId });
      assert.equal((await prompt).stopReason, "cancelled", row.name);
      const took = Date.now() - cancelledAt;
      console.log(`${row.name}: cancel to turn end ${took} ms`);
      // A second is the aim; a loaded two-core machine with a sanitizer build gets more room.
      assert.ok(took < 10000, `${row.name}: the stop took ${took} ms`);
      await waitFor(() => scriptHostPid(c) === undefined, 10000, `${row.name}: the script host ends`);
    }
    const snapshots = fs.readdirSync(path.join(world.config, "projects")).flatMap((d) => {
      const dir = path.join(world.config, "projects", d, "workflows");
      return fs.existsSync(dir) ? fs.readdirSync(dir).filter((f) => f.endsWith(".json")).map((f) => JSON.parse(fs.readFileSync(path.join(dir, f), "utf8"))) : [];
    });
    assert.deepEqual(snapshots.map((s) => [s.status, s.error]), rows.map(() => ["failed", "Workflow aborted"]));

    const started = Date.now();
    assert.equal((await c.prompt("log a lot", 120000)).stopReason, "end_turn");
    // The answer is the call's last progress record: it keeps the head of the log, as much as the
    // model is shown, and counts the lines past it.
    const records = c.updates
      .filter((u) => u.update.sessionUpdate === "tool_call_update" && u.update.toolCallId === "t_log")
      .map((u) => u.update.rawOutput)
      .filter(Boolean);
    const logged = records.at(-1);
    assert.equal(logged.status, "completed", JSON.stringify(logged).slice(0, 500));
    const kept = logged.result.logs;
    const note = kept.at(-1).match(/^\[(\d+) more log lines \(\d+ bytes\) not kept\]$/);
    assert.ok(note, kept.at(-1));
    assert.equal(kept.length - 1 + Number(note[1]), 30000);
    assert.deepEqual(kept.slice(0, -1), Array.from({ length: kept.length - 1 }, (_, i) => `line ${i}`));
    assert.ok(JSON.stringify(kept).length <= 110000, "kept as much as the model is shown");
    // The watchers got the lines at a pace they can take (all of them when tavik is the slower
    // side), the newest one last.
    const shown = records.filter((r) => r.type === "workflow_progress").map((r) => r.entry.message);
    assert.equal(shown.at(-1), "line 29999");
    console.log(`long-log: ${shown.length} of 30000 lines shown live`);
    console.log(`long-log: 30000 lines in ${Date.now() - started} ms`);

    assert.equal((await c.prompt("are you there?", 60000)).stopReason, "end_turn");
    assert.ok(chunkTexts(c.updates).join("").includes("still here"));
    await c.close();
  } finally {
    await world.cleanup();
  }
}

// Scripts logging lines of 10 KB. One still logging 3 s in (a little work between its lines) is
// cancelled then, and the turn ends within about a second. One logging 3,000 of them runs to its
// end: its stored result row holds the head of the log, no longer than the model's copy, in its
// logs and in its progress record, counts the lines past it, and the model sees the script's value.
async function caseLongLines() {
  const line = (tag) => `'${tag}' + String(i).padStart(6, '0') + 'x'.repeat(10000)`;
  const SLOW = hostile("long-slow", `let s = 0; for (let i = 0; i < 3000; i++) { for (let j = 0; j < 3e6; j++) s = (s + j) % 7919; log(${line("C")}); } return s;`);
  const WHOLE = hostile("long-whole", `for (let i = 0; i < 3000; i++) log(${line("W")}); return 'logged W';`);
  const world = await makeWorld({
    responses: [findWorkflow, workflowCall("t_cancel", { script: SLOW }), findWorkflow, workflowCall("t_whole", { script: WHOLE }), { text: "logged" }],
  });
  try {
    const c = connect(world, { permission: allowOnce });
    await c.open();
    const prompt = c.prompt("log long lines slowly", 120000);
    await c.waitUpdate((u) => u.update.toolCallId === "t_cancel" && u.update.rawOutput?.entry?.type === "log", 60000, "the first line");
    await new Promise((r) => setTimeout(r, 3000));
    const cancelledAt = Date.now();
    await c.agent.notify("session/cancel", { sessionId: c.sessionId });
    assert.equal((await prompt).stopReason, "cancelled");
    const took = Date.now() - cancelledAt;
    console.log(`long lines: cancel to turn end ${took} ms`);
    // About a second, with room for a sanitizer build on a loaded machine.
    assert.ok(took < 2500, `the stop took ${took} ms`);
    await waitFor(() => scriptHostPid(c) === undefined, 10000, "the script host ends");

    const started = Date.now();
    assert.equal((await c.prompt("log them all", 120000)).stopReason, "end_turn");
    console.log(`long lines: 3000 lines in ${Date.now() - started} ms, tavik peak ${memoryKiB(c.child.pid, "VmHWM")} KiB`);
    const rows = findTranscripts(world.config).flatMap((f) =>
      fs.readFileSync(f, "utf8").split("\n").filter((l) => l.includes('"toolUseResults"') && l.includes('"t_whole"')));
    assert.equal(rows.length, 1, "one stored result row");
    const stored = JSON.parse(rows[0]).toolUseResults.t_whole;
    assert.equal(stored.status, "completed");
    assert.equal(stored.result.result, "logged W");
    const kept = stored.result.logs;
    const note = kept.at(-1).match(/^\[(\d+) more log lines \((\d+) bytes\) not kept\]$/);
    assert.ok(note, kept.at(-1));
    assert.equal(kept.length - 1 + Number(note[1]), 3000);
    assert.equal(Number(note[2]), Number(note[1]) * 10007);
    assert.ok(kept.slice(0, -1).every((l, i) => l === `W${String(i).padStart(6, "0")}${"x".repeat(10000)}`), "the first lines, whole, in order");
    // The progress record holds every update the run kept, its kept log lines among them, in order.
    const entries = stored.workflowProgress.entries;
    assert.deepEqual(entries.filter((e) => e.entry.type === "log").map((e) => e.entry.message), kept.slice(0, -1));
    assert.deepEqual(entries.map((e) => e.sequence), entries.map((_, i) => i + 1));
    // A line shown live but past the kept head has no place in that record: its sequence is 0.
    const lineNumber = (r) => Number(r.entry.message.slice(1, 7));
    const live = c.updates
      .filter((u) => u.update.toolCallId === "t_whole" && u.update.rawOutput?.entry?.type === "log")
      .map((u) => u.update.rawOutput);
    assert.ok(live.some((r) => lineNumber(r) >= kept.length - 1), "a line past the kept head went out live");
    assert.ok(live.every((r) => (lineNumber(r) < kept.length - 1) === (r.sequence === lineNumber(r) + 1)), "live sequences");
    assert.ok(live.every((r) => lineNumber(r) < kept.length - 1 || r.sequence === 0), "lines not kept carry 0");
    assert.ok(rows[0].length < 250000, `the stored row is ${rows[0].length} bytes`);
    assert.ok(resultText(toolResult(world, "t_whole")).includes('"result":"logged W"'), "the model sees the value");
    await c.close();
  } finally {
    await world.cleanup();
  }
}

// A script file under a folder a Read deny rule covers is not read: not as the launch's
// scriptPath (not even for the review the client would see), and not as a nested workflow's;
// the Read tool is refused by the same rule. A script or snapshot that is not there is named once.
async function caseReadRule() {
  const SECRET = "export const meta = { name: 'secret', description: 'Kept out' };\nreturn 'the secret ran';\n";
  const NESTED = `export const meta = { name: 'reach', description: 'Reaches in' };
const out = [];
for (const scriptPath of ['secret/flow.js', 'open/../secret/flow.js', 'nope.js']) {
  try { out.push(await workflow({ scriptPath })) } catch (e) { out.push(e.message) }
}
out.push(await workflow({ scriptPath: 'open/flow.js' }));
return out;
`;
  const world = await makeWorld((work) => ({
    responses: [
      findWorkflow,
      workflowCall("t_path", { scriptPath: path.join(work, "secret", "flow.js") }),
      workflowCall("t_nested", { script: NESTED }),
      workflowCall("t_missing", { scriptPath: "nope.js" }),
      workflowCall("t_snapshot", { resumeFromRunId: "wf_none" }),
      toolUse("t_read", "Read", { file_path: path.join(work, "secret", "flow.js") }),
      { text: "All refused." },
    ],
  }));
  world.env.TAVIK_DENY_RULES = `Read(${path.join(world.work, "secret")}/**)`;
  for (const d of ["secret", "open"]) fs.mkdirSync(path.join(world.work, d));
  fs.writeFileSync(path.join(world.work, "secret", "flow.js"), SECRET);
  fs.writeFileSync(path.join(world.work, "open", "flow.js"), SECRET.replace("secret", "open").replace("the secret ran", "open ran"));
  try {
    const c = connect(world, { permission: allowOnce });
    await c.open();
    assert.equal((await c.prompt("try the secret workflow", 120000)).stopReason, "end_turn");
    const rule = `Read(${path.join(world.work, "secret")}/**)`;
    const direct = toolResult(world, "t_path");
    assert.equal(direct.is_error, true);
    assert.equal(resultText(direct).includes(`Failed to read workflow at ${path.join(world.work, "secret", "flow.js")}: denied by stored rule: ${rule}`), true, resultText(direct));
    const nested = JSON.parse(resultText(toolResult(world, "t_nested")));
    assert.equal(nested.status, "completed", JSON.stringify(nested));
    assert.deepEqual(nested.result.result, [
      `Failed to read nested workflow at ${path.join(world.work, "secret", "flow.js")}: denied by stored rule: ${rule}`,
      `Failed to read nested workflow at ${world.work}/open/../secret/flow.js: denied by stored rule: ${rule}`,
      `Failed to read nested workflow at ${path.join(world.work, "nope.js")}: No such file or directory (os error 2)`,
      "open ran",
    ]);
    // A file that is not there is named once, then the system's reason.
    const missing = resultText(toolResult(world, "t_missing"));
    assert.ok(missing.endsWith(`Failed to read workflow at ${path.join(world.work, "nope.js")}: No such file or directory (os error 2)`), missing);
    assert.equal(missing.split("nope.js").length, 2, missing);
    assert.match(resultText(toolResult(world, "t_snapshot")),
      /(^|: )Failed to read workflow snapshot \/\S+\/workflows\/wf_none\.json: No such file or directory \(os error 2\)$/);
    const read = toolResult(world, "t_read");
    assert.equal(read.is_error, true);
    assert.ok(resultText(read).includes(rule), resultText(read));
    // Nothing of the secret file reached the client or the model.
    assert.ok(!c.child.rawLines.some((l) => l.includes("the secret ran")));
    assert.ok(!JSON.stringify(world.server.requests()).includes("the secret ran"));
    await c.close();
  } finally {
    await world.cleanup();
  }
}

// A script host that ends without an answer (here: it takes the script and exits) fails the run
// with the reason, and the session goes on.
async function caseHostEnds() {
  const world = await makeWorld({
    responses: [
      findWorkflow,
      workflowCall("t_flow", { script: "export const meta = { name: 'ends', description: 'A host that ends' };\nreturn 1;\n" }),
      { text: "The run failed." },
      { text: "still here" },
    ],
  });
  const host = path.join(world.root, "ending-host.sh");
  fs.writeFileSync(host, "#!/bin/sh\nread line\nexit 3\n", { mode: 0o755 });
  world.env.TAVIK_WORKFLOW_HOST = host;
  try {
    const c = connect(world, { permission: allowOnce });
    await c.open();
    assert.equal((await c.prompt("run a workflow", 60000)).stopReason, "end_turn");
    const answer = JSON.parse(resultText(toolResult(world, "t_flow")));
    assert.equal(answer.status, "failed", JSON.stringify(answer));
    assert.equal(answer.error, "Workflow runtime task failed: the script host ended");
    assert.equal((await c.prompt("are you there?", 60000)).stopReason, "end_turn");
    assert.ok(chunkTexts(c.updates).join("").includes("still here"));
    await c.close();
  } finally {
    await world.cleanup();
  }
}

async function caseBlocked() {
  const world = await makeWorld({
    responses: [
      findWorkflow,
      workflowCall("t_flow", { script: "export const meta = { name: 'blocked', description: 'No folder' };\nreturn 1;\n" }),
      { text: "The launch failed." },
    ],
  });
  try {
    const c = connect(world, { permission: allowOnce });
    const session = await c.open();
    const sessionDir = path.join(world.config, "projects", session);
    fs.mkdirSync(sessionDir, { recursive: true });
    fs.writeFileSync(path.join(sessionDir, "subagents"), "not a folder\n");
    assert.equal((await c.prompt("run a workflow", 60000)).stopReason, "end_turn");
    const text = resultText(toolResult(world, "t_flow"));
    const dir = path.join(sessionDir, "subagents", "workflows");
    const escaped = dir.replace(/[.*+?^${}()|[\]\\]/g, "\\$&");
    assert.match(text, new RegExp(`Failed to create workflow transcript dir ${escaped}/wf_\\d+: Not a directory \\(os error 20\\)$`));
    assert.equal(text.split(dir).length, 2, text);
    await c.close();
  } finally {
    await world.cleanup();
  }
}

// A workflow's agent works without the tools no agent can run: Workflow (and RunWorkflow) is not
// in its request, and reaching for it through the gateway, by either name, is refused before it
// runs, as a tool its filter denies; a deferred tool the agent is given still goes through.
const TRY_NESTING = "export const meta = { name: 'nest', description: 'an agent reaching for Workflow' };\nreturn await agent('Try nesting', { label: 'n' });\n";
async function caseWorkerGateway() {
  const nested = { script: "export const meta = { name: 'inner', description: 'x' };\nreturn 1;\n" };
  const world = await makeWorld({
    responses: [findWorkflow, workflowCall("t_flow", { script: TRY_NESTING }), { text: "The workflow ran." }],
    routes: [
      {
        systemContains: WORKER,
        responses: [
          {
            blocks: [
              { type: "tool_use", id: "w_flow", name: "InvokeDeferredTool", input: { tool_name: "Workflow", arguments: nested } },
              { type: "tool_use", id: "w_alias", name: "InvokeDeferredTool", input: { tool_name: "RunWorkflow", arguments: nested } },
              { type: "tool_use", id: "w_sleep", name: "InvokeDeferredTool", input: { tool_name: "Sleep", arguments: { duration_ms: 1 } } },
            ],
          },
          { text: "nested nothing" },
        ],
      },
    ],
  });
  try {
    const c = connect(world, { permission: allowOnce });
    await c.open();
    assert.equal((await c.prompt("run the workflow", 120000)).stopReason, "end_turn");
    const answer = JSON.parse(resultText(toolResult(world, "t_flow")));
    assert.equal(answer.status, "completed", JSON.stringify(answer));
    assert.equal(answer.result.result, "nested nothing");
    const workers = world.server.requests().filter(isWorker);
    assert.equal(workers.length, 2);
    const offered = (workers[0].body.tools ?? []).map((t) => t.name);
    for (const name of ["Workflow", "RunWorkflow"]) assert.ok(!offered.includes(name), `${name} offered: ${offered}`);
    assert.ok(offered.includes("Sleep"), `Sleep missing: ${offered}`);
    for (const [id, name] of [["w_flow", "Workflow"], ["w_alias", "RunWorkflow"]]) {
      const refused = toolResult(world, id);
      assert.equal(refused.is_error, true, resultText(refused));
      assert.equal(resultText(refused), `tool \`${name}\` is not registered`);
    }
    const slept = toolResult(world, "w_sleep");
    assert.ok(!slept.is_error, resultText(slept));
    // Only the lead's own launch was put to the client; nothing of a nested run was.
    assert.equal(c.permissionRequests.length, 1, JSON.stringify(c.permissionRequests));
    await c.close();
  } finally {
    await world.cleanup();
  }
}

// A tavik whose workflow script host cannot be found does not offer the Workflow tool: the model
// is not told of it, a search for it finds nothing, and a call of it runs nothing and asks nothing.
async function caseNoHost() {
  const world = await makeWorld({
    responses: [
      findWorkflow,
      workflowCall("t_flow", { script: "export const meta = { name: 'x', description: 'y' };\nreturn 1;\n" }),
      { text: "No workflows here." },
    ],
  });
  world.env.TAVIK_WORKFLOW_HOST = path.join(world.root, "missing", "tavik-workflow");
  try {
    const c = connect(world, { permission: allowOnce });
    await c.open();
    assert.equal((await c.prompt("run a workflow", 60000)).stopReason, "end_turn");
    assert.equal(c.permissionRequests.length, 0, JSON.stringify(c.permissionRequests));
    const first = world.server.requests()[0].body;
    assert.ok(!(first.tools ?? []).some((t) => t.name === "Workflow" || t.name === "RunWorkflow"));
    assert.ok(!JSON.stringify(first.system ?? "").match(/\bWorkflow\b/), JSON.stringify(first.system).slice(0, 400));
    const search = JSON.parse(resultText(toolResult(world, "t_search")));
    assert.deepEqual(search.matched_tools, [], JSON.stringify(search));
    assert.deepEqual(search.missing_tools, ["Workflow"], JSON.stringify(search));
    const call = toolResult(world, "t_flow");
    assert.equal(call.is_error, true, resultText(call));
    assert.ok(!resultText(call).includes("script host"), resultText(call));
    await c.close();
  } finally {
    await world.cleanup();
  }
}

await runCases({ delivery: caseDelivery, builtin: caseBuiltin, planhunter: casePlanHunter, library: caseLibrary, ultrawork: caseUltrawork, limits: caseLimits, cancel: caseCancel, readrule: caseReadRule, longlines: caseLongLines, inline: caseInline, resume: caseResume, changed: caseChanged, stop: caseStop, hostends: caseHostEnds, blocked: caseBlocked, nohost: caseNoHost, workergateway: caseWorkerGateway }, which);
