// Sub-agents through the real binary, driven by the Agent Client Protocol client SDK against one
// scripted model server that serves the main conversation and the workers (a worker's requests
// are told apart by the notes every worker system prompt carries):
//   foreground  the worker's requests carry its own system prompt and tool set; the main
//               conversation's next request carries the worker's completed result
//   background  "async_launched" at once; the next prompt's request carries the
//               <task-notification> block of the finished worker, byte for byte, and only once
//   refused     a prompt carrying the notification fails: the next prompt carries it again
//   worktree    isolation in a real git repository: a clean run leaves no worktree or branch, a
//               run with changes keeps both, two runs at once get two worktrees
//   confined    an isolated worker writing outside its worktree is asked, and with a client that
//               rejects, nothing lands there; a command inside the worktree runs unasked
//   permission  a worker's command that needs the user's approval reaches the client as
//               session/request_permission and the answer reaches the worker
//   cancel      session/cancel during a foreground worker's request ends the prompt and stops
//               the worker: no further model request is made
//   capsule     an Agent call asking for context hands the worker the conversation's recent turns
//               and mentioned files as a context capsule, its first message
//   capsuleown  a context the conversation's reader refuses ({}) gets the Agent tool's own capsule,
//               whole, with the call's trimmed description as the parent task
//   routing     agents.json routes an agent type to a model profile and a model word to a model;
//               a provider the session cannot serve is refused in the tool result
//   escalation  coordinator mode: the conversation keeps to the coordinator's tools and prompt,
//               its Agent call runs a background worker, the worker's EscalateQuestion reaches
//               the next prompt as a <question-escalation> block (once), ResolveEscalation
//               answers it and the worker's next request holds the answer
//   rules       the project's stored deny rules refuse a worker's calls, asking nobody
//   pwsh        with `pwsh` installed a worker is offered PowerShell and its call runs it, and the
//               conversation names it among its deferred tools; without it (foreground) neither
//               offers it, and neither offers Mcp without an MCP server
//   commit      coordinator.useWorktree: an implementation worker commits in its own worktree and
//               names the commit in its report; its run completes
//   report      coordinator mode: a worker that ends without its report file is asked once more
//               and writes it; the notification names the file, the coordinator's Read opens it
//               and no other file
//   plugin      --plugin-dir (relative to where the server starts) brings the plugin's agent
//               types: the Agent tool lists them, a call runs one with its own prompt, a project
//               type of the same name wins; a directory that is not there is named in the log
//   ceo         "/ceo" switches coordinator mode without a model turn and says so, the next
//               prompt has the coordinator's prompt and tools, "/ceo off" gives the session's own
//               back, "/ceo <task>" switches on and sends the task alone; the stored mode follows,
//               and another process that loads the session is put back in the mode and says so
// Exits 77 (skipped) when the SDK or git is missing.

import { createHash } from "node:crypto";
import fs from "node:fs";
import path from "node:path";
import { spawnSync } from "node:child_process";
import assert from "node:assert/strict";
import { allowOnce, checkWire, chunkTexts, connect, makeWorld, neverAsked, pathWithout, resultText, runCases, setup, toolResult, withTimeout } from "./harness.mjs";

const { which } = await setup();

const WORKER = "Agent threads always have their cwd reset between bash calls";
const isWorker = (r) => JSON.stringify(r.body.system ?? "").includes(WORKER);
const toolNames = (r) => (r.body.tools ?? []).map((t) => t.name);
const agentCall = (id, input) => ({ blocks: [{ type: "tool_use", id, name: "Agent", input }] });
// Every text the request carries: its system text and its messages' text blocks.
const requestText = (r) => {
  const texts = (v) => (typeof v === "string" ? [v] : (v ?? []).map((b) => b.text ?? ""));
  return [...texts(r.body.system), ...(r.body.messages ?? []).flatMap((m) => texts(m.content))].join("\n");
};
// The tools the main conversation is told are deferred: the lines of names after the paragraph
// that introduces them.
const deferredNames = (r) => {
  const text = requestText(r);
  const at = text.indexOf("Deferred tools listed below");
  if (at < 0) return [];
  const lines = text.slice(at).split("\n").slice(1);
  const end = lines.findIndex((l) => !/^[A-Za-z]+$/.test(l));
  return end < 0 ? lines : lines.slice(0, end);
};

function git(dir, ...args) {
  const r = spawnSync("git", args, { cwd: dir, encoding: "utf8" });
  assert.equal(r.status, 0, `git ${args.join(" ")}: ${r.stderr}`);
  return r.stdout.trim();
}

// Writes `text` to `dir`/`name`, making `dir` first.
function write(dir, name, text) {
  fs.mkdirSync(dir, { recursive: true });
  fs.writeFileSync(path.join(dir, name), text);
}

function commitAll(work) {
  fs.writeFileSync(path.join(work, "README.md"), "hello\n");
  git(work, "-c", "user.email=t@t", "-c", "user.name=t", "add", "README.md");
  git(work, "-c", "user.email=t@t", "-c", "user.name=t", "commit", "-qm", "init");
}

// Polls `done` every 50 ms until it holds; fails naming `what` after `ms`.
async function waitUntil(what, done, ms = 60000) {
  const deadline = Date.now() + ms;
  while (!done() && Date.now() < deadline) await new Promise((r) => setTimeout(r, 50));
  assert.ok(done(), `timed out waiting for ${what}`);
}

// Whether the log the client reads from the program's standard error says the worker `id` has
// finished (its task holds its result by then).
const finished = (c, id) => c.child.stderrText.split("\n").some((l) => l.includes("sub-agent finished") && l.includes(id));

async function caseForeground() {
  const world = await makeWorld({
    responses: [
      agentCall("t_agent", { description: "survey", prompt: "List the files.", subagent_type: "general-purpose" }),
      { text: "The worker is done." },
    ],
    routes: [{ systemContains: WORKER, responses: [{ text: "Found README and src.", textChunks: ["Found ", "README", " and src."] }] }],
  });
  // No PowerShell on this machine, as far as the program can tell, and no MCP server.
  world.env.PATH = pathWithout("pwsh");
  try {
    const c = connect(world, { permission: neverAsked });
    await c.open();
    const result = await c.prompt("survey the project", 60000);
    assert.equal(result.stopReason, "end_turn");
    const requests = world.server.requests();
    const workers = requests.filter(isWorker);
    const main = requests.filter((r) => !isWorker(r));
    assert.equal(workers.length, 1, `worker requests: ${workers.length}`);
    assert.equal(main.length, 2);
    // The worker: its own system prompt (the type's prompt with the worker notes), its own first
    // message, and the session's tools but those that can only fail in a worker (no spawner, no
    // person to answer, no team, no workflow launcher, skill registry or run state, nothing
    // deferred to search), plan mode's
    // (nobody would see their questions), the escalation a foreground worker's waiting caller
    // could not answer, the web search this provider cannot run, PowerShell without its program
    // and Mcp, whose calls a worker has no client for.
    const system = JSON.stringify(workers[0].body.system);
    assert.ok(!JSON.stringify(main[0].body.system).includes(WORKER));
    assert.notEqual(system, JSON.stringify(main[0].body.system));
    assert.equal(workers[0].body.messages.at(-1).role, "user");
    assert.ok(JSON.stringify(workers[0].body.messages).includes("List the files."));
    const offered = toolNames(workers[0]);
    assert.ok(offered.includes("Read") && offered.includes("Bash"), offered.join(","));
    for (const name of ["Agent", "AskUserQuestion", "ResolveEscalation", "SendMessage", "TeamCreate", "TeamDelete",
                        "EnterPlanMode", "ExitPlanMode", "EscalateQuestion", "Workflow", "RunWorkflow",
                        "Skill", "PlanLedger", "ToolSearch", "WebSearch", "PowerShell", "Mcp"]) {
      assert.ok(!offered.includes(name), name);
    }
    // The main conversation follows the same rule: neither is named among its deferred tools.
    const deferred = deferredNames(main[0]);
    assert.ok(deferred.includes("Sleep"), deferred.join(","));
    assert.ok(!deferred.includes("PowerShell") && !deferred.includes("Mcp"), deferred.join(","));
    assert.ok(toolNames(main[0]).includes("Agent"), "the main conversation is offered the Agent tool");
    // The conversation itself has no coordinator to put a question to: EscalateQuestion could
    // only fail there and is not offered, neither whole nor among the deferred tools. It answers
    // its background workers' questions, so ResolveEscalation stays.
    assert.ok(!toolNames(main[0]).includes("EscalateQuestion"), toolNames(main[0]).join(","));
    assert.ok(!deferred.includes("EscalateQuestion"), deferred.join(","));
    assert.ok(toolNames(main[0]).includes("ResolveEscalation"), toolNames(main[0]).join(","));
    // The main conversation's next request carries the completed result.
    const answer = JSON.parse(resultText(toolResult(world, "t_agent")));
    assert.equal(answer.status, "completed");
    assert.equal(answer.final_text, "Found README and src.");
    assert.equal(answer.agent_type, "general-purpose");
    assert.equal(answer.agentType, "general-purpose");
    assert.match(answer.agent_id, /^agent-[0-9a-f]+$/);
    assert.equal(answer.agentId, answer.agent_id);
    assert.equal(answer.total_tokens, 15);
    assert.equal(answer.tool_call_count, 0);
    assert.deepEqual(answer.sub_agent_tool_calls, []);
    assert.equal(answer.worktree_path, null);
    assert.ok(main[1].body.messages.some((m) => JSON.stringify(m).includes("Found README and src.")));
    checkWire(c.child);
    await c.close();
  } finally {
    await world.cleanup();
  }
}

// With `pwsh` installed the worker is offered PowerShell and its call runs that program; the main
// conversation names it among its deferred tools. Mcp stays out of both (no MCP server, and a
// worker has no client for one).
async function casePwsh() {
  const world = await makeWorld({
    responses: [agentCall("t_ps", { description: "date", prompt: "Tell the date." }), { text: "Dated." }],
    routes: [{
      systemContains: WORKER,
      responses: [
        { blocks: [{ type: "tool_use", id: "w_ps", name: "PowerShell", input: { command: "Get-Date" } }] },
        { text: "It is today." },
      ],
    }],
  });
  const bin = path.join(world.root, "bin");
  write(bin, "pwsh", '#!/bin/sh\n[ "$1 $2 $3" = "-NoProfile -NonInteractive -Command" ] || exit 9\nprintf \'pwsh ran: %s\\n\' "$4"\n');
  fs.chmodSync(path.join(bin, "pwsh"), 0o755);
  world.env.PATH = `${bin}:${pathWithout("pwsh")}`;
  try {
    const c = connect(world, { permission: neverAsked });
    await c.open();
    assert.equal((await c.prompt("what day is it", 60000)).stopReason, "end_turn");
    const requests = world.server.requests();
    const workers = requests.filter(isWorker);
    const main = requests.filter((r) => !isWorker(r));
    assert.equal(workers.length, 2, `worker requests: ${workers.length}`);
    assert.ok(toolNames(workers[0]).includes("PowerShell"), toolNames(workers[0]).join(","));
    assert.ok(!toolNames(workers[0]).includes("Mcp"), toolNames(workers[0]).join(","));
    const result = workers[1].body.messages.flatMap((m) => (Array.isArray(m.content) ? m.content : []))
      .find((b) => b.type === "tool_result" && b.tool_use_id === "w_ps");
    assert.ok(result, "the PowerShell call's result reaches the worker");
    assert.notEqual(result.is_error, true, JSON.stringify(result));
    assert.match(JSON.stringify(result.content), /pwsh ran: Get-Date/, JSON.stringify(result));
    const deferred = deferredNames(main[0]);
    assert.ok(deferred.includes("PowerShell"), deferred.join(","));
    assert.ok(!deferred.includes("Mcp"), deferred.join(","));
    checkWire(c.child);
    await c.close();
  } finally {
    await world.cleanup();
  }
}

async function caseBackground() {
  const world = await makeWorld({
    responses: [
      agentCall("t_bg", { description: "deep scan", prompt: "Scan everything.", run_in_background: true }),
      { text: "Launched." },
      { text: "Noted the result." },
      { text: "Nothing new." },
    ],
    routes: [{ systemContains: WORKER, responses: [{ text: "Scan <done> & clean.", delayBeforeMs: 300 }] }],
  });
  try {
    const c = connect(world, { permission: neverAsked });
    await c.open();
    assert.equal((await c.prompt("start a scan", 60000)).stopReason, "end_turn");
    const launched = JSON.parse(resultText(toolResult(world, "t_bg")));
    assert.deepEqual(Object.keys(launched).sort(), [
      "agentId", "agentType", "agent_id", "agent_type", "description", "status", "taskId", "task_id", "toolCallCount", "tool_call_count",
    ]);
    assert.equal(launched.status, "async_launched");
    assert.equal(launched.tool_call_count, 0);
    assert.equal(launched.description, "deep scan");
    const id = launched.agent_id;
    assert.equal(launched.task_id, id);
    // The worker's end is in the log once its task holds the result.
    await waitUntil("the worker's end", () => finished(c, id));
    assert.equal((await c.prompt("anything new?", 60000)).stopReason, "end_turn");
    const main = world.server.requests().filter((r) => !isWorker(r));
    assert.equal(main.length, 3);
    const last = main[2].body.messages.at(-1);
    const texts = last.content.filter((b) => b.type === "text").map((b) => b.text);
    const block = texts.find((t) => t.startsWith("<task-notification>"));
    assert.ok(block, `no notification in ${JSON.stringify(texts)}`);
    const duration = /<duration_ms>(\d+)<\/duration_ms>/.exec(block)?.[1];
    assert.ok(duration !== undefined, block);
    assert.equal(
      block,
      "<task-notification>\n" +
        `<task-id>${id}</task-id>\n` +
        "<status>completed</status>\n" +
        "<summary>Agent &quot;deep scan&quot; completed</summary>\n" +
        "<result>Scan &lt;done&gt; &amp; clean.</result>\n" +
        "<git></git>\n" +
        `<usage><total_tokens>15</total_tokens><tool_uses>0</tool_uses><duration_ms>${duration}</duration_ms></usage>\n` +
        "</task-notification>",
    );
    assert.ok(texts.some((t) => t.includes("anything new?")), "the prompt itself follows the notification");
    // Delivered once: the prompt after carries no notification.
    assert.equal((await c.prompt("and now?", 60000)).stopReason, "end_turn");
    const again = world.server.requests().filter((r) => !isWorker(r))[3].body.messages.at(-1);
    assert.ok(!JSON.stringify(again).includes("<task-notification>"), JSON.stringify(again));
    checkWire(c.child);
    await c.close();
  } finally {
    await world.cleanup();
  }
}

// A background agent in a worktree that changed nothing: the worktree and its branch stay once it
// has ended, and its notification names both.
async function caseBackgroundWorktree() {
  const world = await makeWorld({
    responses: [
      agentCall("t_bg", { description: "iso", prompt: "Look.", run_in_background: true, isolation: "worktree" }),
      { text: "Launched." },
      { text: "Noted." },
    ],
    routes: [{ systemContains: WORKER, responses: [{ text: "Looked, changed nothing.", delayBeforeMs: 300 }] }],
  });
  commitAll(world.work);
  try {
    const c = connect(world, { permission: neverAsked });
    await c.open();
    assert.equal((await c.prompt("look in isolation", 60000)).stopReason, "end_turn");
    const id = JSON.parse(resultText(toolResult(world, "t_bg"))).agent_id;
    await waitUntil("the worker's end", () => finished(c, id));
    const worktrees = git(world.work, "worktree", "list", "--porcelain");
    const paths = worktrees.split("\n").filter((l) => l.startsWith("worktree ")).map((l) => l.slice("worktree ".length));
    assert.equal(paths.length, 2, worktrees);
    const kept = paths.find((p) => p.startsWith(path.join(fs.realpathSync(world.work), ".tavik", "worktrees") + path.sep));
    assert.ok(kept && fs.existsSync(kept), worktrees);
    const branch = git(world.work, "branch", "--list", "tavik/*").replace(/^[*+ ]+/, "").trim();
    assert.match(branch, /^tavik\/agent-/, "the background run's branch stays");
    assert.equal((await c.prompt("anything new?", 60000)).stopReason, "end_turn");
    const main = world.server.requests().filter((r) => !isWorker(r));
    const block = main[2].body.messages.at(-1).content.find((b) => b.type === "text" && b.text.startsWith("<task-notification>"))?.text;
    assert.ok(block, JSON.stringify(main[2].body.messages.at(-1)));
    assert.ok(block.includes(`<result>Looked, changed nothing.</result>\n<git><worktree_path>${kept}</worktree_path><branch>${branch}</branch>`), block);
    checkWire(c.child);
    await c.close();
  } finally {
    await world.cleanup();
  }
}

// The prompt that carries a finished worker's notification fails (the provider refuses it): the
// notification was not delivered, so the editor's next prompt carries it again; once that prompt
// has run it is not sent a third time.
async function caseRefused() {
  const world = await makeWorld({
    responses: [
      agentCall("t_bg", { description: "deep scan", prompt: "Scan everything.", run_in_background: true }),
      { text: "Launched." },
      { status: 400, message: "upstream is down" },
      { text: "Noted the result." },
      { text: "Nothing new." },
    ],
    routes: [{ systemContains: WORKER, responses: [{ text: "Scan clean.", delayBeforeMs: 300 }] }],
  });
  world.env.TAVIK_MAX_RETRIES = "0";
  try {
    const c = connect(world, { permission: neverAsked });
    await c.open();
    assert.equal((await c.prompt("start a scan", 60000)).stopReason, "end_turn");
    const id = JSON.parse(resultText(toolResult(world, "t_bg"))).agent_id;
    await waitUntil("the worker's end", () => finished(c, id));
    await assert.rejects(c.prompt("anything new?", 60000), (e) => /upstream is down/.test(e?.message ?? JSON.stringify(e)));
    assert.equal((await c.prompt("and now?", 60000)).stopReason, "end_turn");
    assert.equal((await c.prompt("still there?", 60000)).stopReason, "end_turn");
    const main = world.server.requests().filter((r) => !isWorker(r));
    assert.equal(main.length, 5);
    const prompt = (request) => JSON.stringify(request.body.messages.at(-1));
    for (const [i, asked] of [[2, "anything new?"], [3, "and now?"]]) {
      assert.ok(prompt(main[i]).includes(`<task-id>${id}</task-id>`) && prompt(main[i]).includes(asked), prompt(main[i]));
    }
    assert.ok(!prompt(main[4]).includes("<task-notification>"), prompt(main[4]));
    checkWire(c.child);
    await c.close();
  } finally {
    await world.cleanup();
  }
}

async function caseWorktree() {
  const world = await makeWorld({
    responses: [
      agentCall("t_clean", { description: "look", prompt: "Only look.", isolation: "worktree" }),
      // One after the other, so the one scripted worker queue answers them in order; the two
      // runs still start within a second or two of each other.
      agentCall("t_a", { description: "edit a", prompt: "Write file a.", isolation: "worktree" }),
      agentCall("t_b", { description: "edit b", prompt: "Write file b.", isolation: "worktree" }),
      { text: "All three ran." },
    ],
    routes: [
      {
        systemContains: WORKER,
        responses: [
          { text: "Nothing changed." },
          { blocks: [{ type: "tool_use", id: "w_a", name: "Bash", input: { command: "echo changed > made-by-agent.txt" } }] },
          { text: "Wrote it." },
          { blocks: [{ type: "tool_use", id: "w_b", name: "Bash", input: { command: "echo changed > made-by-agent.txt" } }] },
          { text: "Wrote it too." },
        ],
      },
    ],
  });
  commitAll(world.work);
  try {
    // A redirect counts as a line to ask about; the client allows it.
    const c = connect(world, { permission: allowOnce });
    await c.open();
    assert.equal((await c.prompt("run agents in worktrees", 90000)).stopReason, "end_turn");
    const top = fs.realpathSync(world.work);
    const clean = JSON.parse(resultText(toolResult(world, "t_clean")));
    assert.equal(clean.status, "completed", JSON.stringify(clean));
    assert.equal(clean.worktree_path, null, "a clean worktree is not reported");
    // Its record stays, naming nothing that is gone: the commit it started from, no path, no branch.
    assert.equal(clean.git.worktree_path, null, JSON.stringify(clean.git));
    assert.equal(clean.git.branch, null, JSON.stringify(clean.git));
    assert.match(clean.git.base_commit, /^[0-9a-f]{40}$/, JSON.stringify(clean.git));
    const a = JSON.parse(resultText(toolResult(world, "t_a")));
    const b = JSON.parse(resultText(toolResult(world, "t_b")));
    for (const r of [a, b]) {
      assert.equal(r.status, "completed", JSON.stringify(r));
      assert.ok(r.worktree_path, JSON.stringify(r));
      assert.ok(r.worktree_path.startsWith(path.join(top, ".tavik", "worktrees") + path.sep), r.worktree_path);
      assert.ok(fs.existsSync(path.join(r.worktree_path, "made-by-agent.txt")), "the change is in the worktree");
      assert.match(r.worktree_branch, /^tavik\/agent-/);
      assert.equal(r.git.worktree_path, r.worktree_path);
    }
    assert.notEqual(a.worktree_path, b.worktree_path, "two runs, two worktrees");
    assert.ok(!fs.existsSync(path.join(world.work, "made-by-agent.txt")), "the user's checkout is untouched");
    const worktrees = git(world.work, "worktree", "list", "--porcelain");
    const branches = git(world.work, "branch", "--list", "tavik/*").split("\n").map((l) => l.replace(/^[*+ ]+/, "")).filter(Boolean).sort();
    assert.deepEqual(branches, [a.worktree_branch, b.worktree_branch].sort(), "the clean run's branch is gone");
    assert.equal(worktrees.split("\n").filter((l) => l.startsWith("worktree ")).length, 3, worktrees);
    await c.close();
  } finally {
    await world.cleanup();
  }
}

// An isolated worker has its worktree as its only granted root: its Write of a file in the user's
// checkout and its shell line naming one are asked exactly as the conversation's own would be,
// and with a client that rejects every question neither file is written; a command that stays
// in the worktree runs unasked.
async function caseConfined() {
  const world = await makeWorld((work) => ({
    responses: [
      agentCall("t_confined", { description: "stay home", prompt: "Write where you are told.", isolation: "worktree" }),
      { text: "Ran." },
    ],
    routes: [
      {
        systemContains: WORKER,
        responses: [
          { blocks: [{ type: "tool_use", id: "w_out_write", name: "Write",
                       input: { file_path: path.join(work, "outside-write.txt"), content: "escaped\n" } }] },
          { blocks: [{ type: "tool_use", id: "w_out_shell", name: "Bash",
                       input: { command: `touch ${path.join(work, "outside-shell.txt")}` } }] },
          { blocks: [{ type: "tool_use", id: "w_inside", name: "Bash", input: { command: "touch inside.txt" } }] },
          { text: "Done." },
        ],
      },
    ],
  }));
  commitAll(world.work);
  try {
    const c = connect(world, {
      permission: (req) => ({ outcome: { outcome: "selected", optionId: req.options.find((o) => o.kind === "reject_once").optionId } }),
    });
    await c.open();
    assert.equal((await c.prompt("run a confined agent", 90000)).stopReason, "end_turn");
    assert.deepEqual(c.permissionRequests.map((r) => r.toolCall.toolCallId).sort(), ["w_out_shell", "w_out_write"],
                     "only what leaves the worktree is asked about");
    for (const id of ["w_out_write", "w_out_shell"]) {
      const refused = toolResult(world, id);
      assert.equal(refused.is_error, true, id);
      assert.match(resultText(refused), /reject/i, id);
    }
    assert.equal(fs.existsSync(path.join(world.work, "outside-write.txt")), false, "the refused Write did not land");
    assert.equal(fs.existsSync(path.join(world.work, "outside-shell.txt")), false, "the refused command did not run");
    assert.notEqual(toolResult(world, "w_inside").is_error, true);
    const result = JSON.parse(resultText(toolResult(world, "t_confined")));
    assert.equal(result.status, "completed", JSON.stringify(result));
    assert.ok(result.worktree_path, JSON.stringify(result));
    assert.ok(fs.existsSync(path.join(result.worktree_path, "inside.txt")), "the command inside the worktree ran");
    checkWire(c.child);
    await c.close();
  } finally {
    await world.cleanup();
  }
}

async function casePermission() {
  const world = await makeWorld({
    responses: [agentCall("t_agent", { description: "tidy", prompt: "Remove junk.txt." }), { text: "Tidied." }],
    routes: [
      {
        systemContains: WORKER,
        responses: [
          { blocks: [{ type: "tool_use", id: "w_rm", name: "Bash", input: { command: "rm junk.txt" } }] },
          { text: "Removed it." },
        ],
      },
    ],
  });
  fs.writeFileSync(path.join(world.work, "junk.txt"), "junk\n");
  try {
    const c = connect(world, { permission: allowOnce });
    await c.open();
    assert.equal((await c.prompt("tidy up", 60000)).stopReason, "end_turn");
    assert.equal(c.permissionRequests.length, 1, JSON.stringify(c.permissionRequests));
    assert.equal(c.permissionRequests[0].toolCall.toolCallId, "w_rm", JSON.stringify(c.permissionRequests[0]));
    assert.ok(!fs.existsSync(path.join(world.work, "junk.txt")), "the allowed command ran");
    const worker = world.server.requests().filter(isWorker);
    assert.equal(worker.length, 2);
    const answer = worker[1].body.messages.flatMap((m) => (Array.isArray(m.content) ? m.content : []))
      .find((b) => b.type === "tool_result" && b.tool_use_id === "w_rm");
    assert.ok(answer, "the worker received its command's result");
    assert.notEqual(answer.is_error, true, JSON.stringify(answer));
    const done = JSON.parse(resultText(toolResult(world, "t_agent")));
    assert.equal(done.final_text, "Removed it.");
    assert.equal(done.tool_call_count, 1);
    await c.close();
  } finally {
    await world.cleanup();
  }
}

async function casePermissionRejected() {
  const world = await makeWorld({
    responses: [agentCall("t_agent", { description: "tidy", prompt: "Remove junk.txt." }), { text: "Tidied." }],
    routes: [
      {
        systemContains: WORKER,
        responses: [
          { blocks: [{ type: "tool_use", id: "w_rm", name: "Bash", input: { command: "rm junk.txt" } }] },
          { text: "Could not remove it." },
        ],
      },
    ],
  });
  fs.writeFileSync(path.join(world.work, "junk.txt"), "junk\n");
  try {
    const reject = (req) => ({ outcome: { outcome: "selected", optionId: req.options.find((o) => o.kind === "reject_once").optionId } });
    const c = connect(world, { permission: reject });
    await c.open();
    assert.equal((await c.prompt("tidy up", 60000)).stopReason, "end_turn");
    assert.equal(c.permissionRequests.length, 1);
    assert.ok(fs.existsSync(path.join(world.work, "junk.txt")), "the rejected command did not run");
    const worker = world.server.requests().filter(isWorker);
    const answer = worker[1].body.messages.flatMap((m) => (Array.isArray(m.content) ? m.content : []))
      .find((b) => b.type === "tool_result" && b.tool_use_id === "w_rm");
    assert.equal(answer.is_error, true, JSON.stringify(answer));
    await c.close();
  } finally {
    await world.cleanup();
  }
}

async function caseCancel() {
  const world = await makeWorld({
    responses: [agentCall("t_agent", { description: "slow", prompt: "Think for a long time." }), { text: "never" }],
    // A worker that outlived the cancel would get this call after a while and ask again.
    routes: [{
      systemContains: WORKER,
      responses: [{ blocks: [{ type: "tool_use", id: "w_read", name: "Read", input: { file_path: "README.md" } }], delayBeforeMs: 2000 }],
      fallback: { text: "should not be asked" },
    }],
  });
  fs.writeFileSync(path.join(world.work, "README.md"), "hello\n");
  try {
    const c = connect(world, { permission: neverAsked });
    await c.open();
    const pending = c.prompt("start slow work", 60000);
    const deadline = Date.now() + 20000;
    while (!world.server.requests().some(isWorker) && Date.now() < deadline) await new Promise((r) => setTimeout(r, 50));
    assert.ok(world.server.requests().some(isWorker), "the worker asked the model");
    const cancelledAt = Date.now();
    await c.agent.notify("session/cancel", { sessionId: c.sessionId });
    const result = await pending;
    assert.equal(result.stopReason, "cancelled");
    // The turn ends at once, not once its worker is done; the bound leaves room for a loaded machine.
    assert.ok(Date.now() - cancelledAt < 10000, "cancel was prompt");
    // Well past the moment the held call would have reached a worker still running.
    await new Promise((r) => setTimeout(r, 4000));
    const requests = world.server.requests();
    assert.equal(requests.filter(isWorker).length, 1, "the stopped worker made no further request");
    assert.equal(requests.filter((r) => !isWorker(r)).length, 1);
    await c.close();
  } finally {
    await world.cleanup();
  }
}

async function caseRouting() {
  const world = await makeWorld({
    responses: [
      { blocks: [
        { type: "tool_use", id: "t_explore", name: "Agent", input: { description: "look", prompt: "Look around.", subagent_type: "Explore" } },
      ] },
      { blocks: [
        { type: "tool_use", id: "t_family", name: "Agent", input: { description: "write", prompt: "Write it.", model: "zodiro" } },
      ] },
      { blocks: [
        { type: "tool_use", id: "t_other", name: "Agent", input: { description: "elsewhere", prompt: "Go.", provider: "openai" } },
      ] },
      { text: "Routed." },
    ],
    routes: [{ systemContains: WORKER, responses: [{ text: "one" }, { text: "two" }], fallback: { text: "unexpected" } }],
  });
  try {
    // The provider's model profiles and the user's routes in agents.json.
    const config = JSON.parse(fs.readFileSync(path.join(world.config, "config.json"), "utf8"));
    config.customProviders[0].modelProfiles = { small: { model: "tiny-model", reasoningEffort: "low" } };
    fs.writeFileSync(path.join(world.config, "config.json"), JSON.stringify(config, null, 2));
    fs.writeFileSync(
      path.join(world.config, "agents.json"),
      JSON.stringify({ agents: { explore: { modelProfile: "small" } }, aliases: { zodiro: "scripted/big-model" } }),
    );
    const c = connect(world, { permission: neverAsked });
    await c.open();
    assert.equal((await c.prompt("route some agents", 60000)).stopReason, "end_turn");
    const workers = world.server.requests().filter(isWorker);
    assert.deepEqual(workers.map((r) => r.body.model), ["tiny-model", "big-model"]);
    assert.equal(JSON.parse(resultText(toolResult(world, "t_explore"))).model, "tiny-model");
    const refused = resultText(toolResult(world, "t_other"));
    // A provider the user never configured fails as `--provider` with that name would.
    assert.ok(
      refused.includes(
        "tavik config.json has no customProviders[] entry named `openai` — available: [scripted]; run `tavik`" +
          " to re-register or pass a valid --provider value",
      ),
      refused,
    );
    const main = world.server.requests().filter((r) => !isWorker(r));
    assert.equal(main[0].body.model, "verado-test", "the main conversation keeps the session's model");
    await c.close();
  } finally {
    await world.cleanup();
  }
}

async function caseCapsule() {
  const context = { mode: "compact_with_recent_turns", include_tool_results: "none", include_files: "references", include_recent_turns: 2 };
  const world = await makeWorld({
    responses: [
      agentCall("t_ctx", { description: "follow up", prompt: "Finish the refactor.", context }),
      { text: "Handed over." },
    ],
    routes: [{ systemContains: WORKER, responses: [{ text: "Picked it up." }] }],
  });
  try {
    const c = connect(world, { permission: neverAsked });
    await c.open();
    assert.equal((await c.prompt("Refactor src/engine/loop.cpp, see notes/plan.md", 60000)).stopReason, "end_turn");
    const worker = world.server.requests().find(isWorker);
    const first = worker.body.messages[0];
    const capsule = Array.isArray(first.content) ? first.content[0].text : first.content;
    assert.match(capsule, /^<ContextCapsule id="stable:[0-9a-f]{64}" version="1">\nhandoff_model: frozen_parent_context_capsule\n/);
    assert.ok(capsule.includes("context_mode: compact_with_recent_turns\n"), capsule);
    // The conversation travels as facts: the user's words, the Agent call as a name and hash.
    assert.ok(capsule.includes("  role: user\n  text: ") && capsule.includes("Refactor src/engine/loop.cpp"), capsule);
    assert.match(capsule, /  role: assistant\n  tool_use: name=Agent input_hash=[0-9a-f]{64}\n/);
    assert.ok(capsule.includes("referenced_files:\n- notes/plan.md\n- src/engine/loop.cpp\n"), capsule);
    assert.ok(capsule.endsWith("</ContextCapsule>"), capsule);
    assert.ok(JSON.stringify(worker.body.messages.at(-1)).includes("Finish the refactor."));
    await c.close();
  } finally {
    await world.cleanup();
  }
}

// A context the conversation's reader cannot take ({} names no mode) still reaches the worker:
// the Agent tool writes its own capsule, with the call's trimmed description as the parent task.
async function caseCapsuleOwn() {
  const world = await makeWorld({
    responses: [
      agentCall("t_own", { description: "  Find the thing  ", prompt: "Look around.", context: {} }),
      { text: "Handed over." },
    ],
    routes: [{ systemContains: WORKER, responses: [{ text: "Looked." }] }],
  });
  try {
    const c = connect(world, { permission: neverAsked });
    await c.open();
    assert.equal((await c.prompt("Hand it over", 60000)).stopReason, "end_turn");
    const worker = world.server.requests().find(isWorker);
    const first = worker.body.messages[0];
    const capsule = Array.isArray(first.content) ? first.content[0].text : first.content;
    const body =
      "handoff_model: frozen_parent_context_capsule\ncontext_mode: compact\ntool_results: facts\n" +
      "file_context: references\nparent_task_description:\nFind the thing\n" +
      "policy: Observations below are parent-context facts only. Do not replay historical tool calls, " +
      "tool results, or side effects. Inspect current files before editing.\n";
    const id = createHash("sha256").update(body, "utf8").digest("hex");
    assert.equal(capsule, `<ContextCapsule id="stable:${id}" version="1">\n${body}\n</ContextCapsule>`);
    await c.close();
  } finally {
    await world.cleanup();
  }
}

// A coordinator's worker keeps its report in the configuration directory's task folder (the
// world's TAVIK_CONFIG_DIR lies beside its work folder), never in the home's own.
const reportIn = (work, id) => path.join(path.dirname(work), "config", "tasks", `${id}.report.md`);
const reportPath = (world, id) => reportIn(world.work, id);
const REPORT = (summary) =>
  `## Summary\n${summary}\n\n## Files Changed / Inspected\nsrc/login.js\n\n## Evidence\nsrc/login.js:12 retries forever\n\n` +
  "## Verification / Tests\nnpm test passed\n\n## Blockers / Assumptions\nnone\n\n## Final Status\ndone\n";
const writeReport = (work, id, agent, summary) => ({
  blocks: [{ type: "tool_use", id, name: "Write", input: { file_path: reportIn(work, agent), content: REPORT(summary) } }],
});

async function caseEscalation() {
  const world = await makeWorld((work) => ({
    responses: [
      agentCall("t_w", { description: "paint", prompt: "Paint the shed.", subagent_type: "worker", metadata: { agent_id: "w1" } }),
      { text: "A worker is painting." },
      { blocks: [{ type: "tool_use", id: "t_r", name: "ResolveEscalation",
                   input: { escalation_id: "esc-w1-1", agent_id: "w1", answer: " Blue ", source: "user" } }] },
      { text: "Answered the worker." },
      { text: "The shed is blue." },
    ],
    routes: [{
      systemContains: WORKER,
      responses: [
        { blocks: [{ type: "tool_use", id: "t_ask", name: "EscalateQuestion",
                     input: { question: "Which colour?", options: ["red", "blue"], context: "the <old> one peeled" } }] },
        writeReport(work, "t_write", "w1", "Painted the shed blue."),
        { text: "Painted it blue." },
      ],
    }],
  }));
  world.env.TAVIK_COORDINATOR_MODE = " On ";
  try {
    const c = connect(world, { permission: neverAsked });
    await c.open();
    assert.equal((await c.prompt("paint the shed", 60000)).stopReason, "end_turn");
    let main = world.server.requests().filter((r) => !isWorker(r));
    assert.ok(JSON.stringify(main[0].body.system).includes(
      "You are Tavik, an AI assistant that orchestrates software engineering tasks across multiple workers."));
    const lead = toolNames(main[0]);
    for (const name of ["Agent", "ResolveEscalation", "Read"]) assert.ok(lead.includes(name), `${name} in ${lead}`);
    for (const name of ["Bash", "Edit", "Write", "EscalateQuestion"]) assert.ok(!lead.includes(name), `${name} in ${lead}`);
    assert.equal(JSON.parse(resultText(toolResult(world, "t_w"))).status, "async_launched");

    // The worker asks and waits; its question reaches the coordinator with the next prompt.
    await waitUntil("the worker's question", () => world.server.requests().some(isWorker));
    const worker = world.server.requests().find(isWorker);
    const offered = toolNames(worker);
    assert.ok(offered.includes("EscalateQuestion") && offered.includes("Bash"), offered.join(","));
    for (const name of ["Agent", "ResolveEscalation", "AskUserQuestion"]) assert.ok(!offered.includes(name), name);
    await new Promise((r) => setTimeout(r, 500));
    assert.equal((await c.prompt("any questions?", 60000)).stopReason, "end_turn");
    main = world.server.requests().filter((r) => !isWorker(r));
    const texts = main[2].body.messages.at(-1).content.filter((b) => b.type === "text").map((b) => b.text);
    assert.equal(
      texts[0],
      "<question-escalation>\n<escalation-id>esc-w1-1</escalation-id>\n<agent-id>w1</agent-id>\n" +
        "<agent-description>paint</agent-description>\n<status>pending</status>\n<question>Which colour?</question>\n" +
        "<context>the &lt;old&gt; one peeled</context>\n<options>[&quot;red&quot;,&quot;blue&quot;]</options>\n" +
        "</question-escalation>",
    );
    assert.ok(texts.some((t) => t.includes("any questions?")));
    assert.deepEqual(JSON.parse(resultText(toolResult(world, "t_r"))), { answer: "Blue", resolved: true, source: "user" });

    // The answer reaches the worker, which finishes; the next prompt brings its notification and
    // not the question again.
    await waitUntil("the worker's answer", () => world.server.requests().filter(isWorker).length >= 2);
    const answered = JSON.stringify(world.server.requests().filter(isWorker)[1].body.messages);
    assert.ok(answered.includes(JSON.stringify('{"answer":"Blue","escalation_id":"esc-w1-1","instructions":null,"source":"user"}').slice(1, -1)), answered);
    await waitUntil("the worker's report", () => world.server.requests().filter(isWorker).length >= 3);
    await new Promise((r) => setTimeout(r, 1000));
    assert.equal((await c.prompt("status?", 60000)).stopReason, "end_turn");
    main = world.server.requests().filter((r) => !isWorker(r));
    const last = JSON.stringify(main.at(-1).body.messages.at(-1));
    assert.ok(last.includes("<task-notification>") && last.includes("Painted it blue."), last);
    assert.ok(last.includes(`<output-file>${reportPath(world, "w1")}</output-file>`), last);
    assert.ok(!last.includes("<question-escalation>"), last);
    checkWire(c.child);
    await c.close();
  } finally {
    await world.cleanup();
  }
}

async function caseReport() {
  const world = await makeWorld((work) => ({
    responses: [
      agentCall("t_w", { description: "find flake", prompt: "Find why login is flaky.", subagent_type: "worker",
                         metadata: { agent_id: "w2" } }),
      { text: "A worker is on it." },
      { blocks: [
        { type: "tool_use", id: "t_read", name: "Read", input: { file_path: reportIn(work, "w2") } },
        { type: "tool_use", id: "t_other", name: "Read", input: { file_path: path.join(work, "notes.txt") } },
      ] },
      { text: "The login retries forever." },
    ],
    routes: [{
      systemContains: WORKER,
      responses: [
        { text: "Found it: the login retries forever." },
        writeReport(work, "t_write", "w2", "Login retries forever."),
        { text: "Report written." },
      ],
    }],
  }));
  world.env.TAVIK_COORDINATOR_MODE = "1";
  fs.writeFileSync(path.join(world.work, "notes.txt"), "not a report\n");
  const report = reportPath(world, "w2");
  try {
    const c = connect(world, { permission: neverAsked });
    await c.open();
    assert.equal((await c.prompt("why is login flaky?", 60000)).stopReason, "end_turn");
    await waitUntil("the worker's report", () => world.server.requests().filter(isWorker).length >= 3);
    const worker = world.server.requests().filter(isWorker);
    const opening = JSON.stringify(worker[0].body.messages[0]);
    assert.ok(opening.includes("## Required Deliverable") && opening.includes(report), opening);
    // The worker ended without its report: asked once more, it writes it.
    assert.ok(JSON.stringify(worker[1].body.messages.at(-1)).includes("[harness coercion]"));
    await waitUntil("the report on disk", () => fs.existsSync(report));
    await new Promise((r) => setTimeout(r, 1000));

    assert.equal((await c.prompt("what did it find?", 60000)).stopReason, "end_turn");
    const main = world.server.requests().filter((r) => !isWorker(r));
    const block = main[2].body.messages.at(-1).content.find((b) => b.type === "text" && b.text.startsWith("<task-notification>"));
    assert.ok(block, JSON.stringify(main[2].body.messages.at(-1)));
    assert.ok(block.text.includes(`<output-file>${report}</output-file>`), block.text);
    assert.ok(block.text.includes("<status>completed</status>"), block.text);
    // The coordinator reads the report it was named, and nothing else.
    assert.ok(resultText(toolResult(world, "t_read")).includes("Login retries forever."));
    const other = toolResult(world, "t_other");
    assert.ok(resultText(other).includes("Coordinator mode may only use Read on registered worker report files"),
              resultText(other));
    checkWire(c.child);
    await c.close();
  } finally {
    await world.cleanup();
  }
}

// coordinator.useWorktree: an implementation worker runs in a worktree of its own, commits there
// and names the commit in its report; the run completes, the commit stays on the worker's branch
// and the user's checkout is untouched. The project's deny rules hold in the worktree too.
async function caseCommit() {
  const bash = (id, command) => ({ blocks: [{ type: "tool_use", id, name: "Bash", input: { command } }] });
  const world = await makeWorld({
    responses: [
      agentCall("t_w", { description: "implement", prompt: "Add impl.txt.", subagent_type: "worker",
                         metadata: { agent_id: "w3", coordinator_task_kind: "implementation" } }),
      { text: "A worker is on it." },
      ...Array.from({ length: 8 }, (_, i) => ({ text: `status ${i}` })),
    ],
    routes: [{
      systemContains: WORKER,
      responses: [
        { blocks: [
          { type: "tool_use", id: "w_touch", name: "Bash", input: { command: "touch impl.txt" } },
          { type: "tool_use", id: "w_forbid", name: "Bash", input: { command: "touch forbidden.txt" } },
        ] },
        bash("w_add", "git add impl.txt"),
        bash("w_commit", "git commit -qm impl"),
        bash("w_head", "git rev-parse HEAD"),
        {
          blocks: [{ type: "tool_use", id: "w_report", name: "Write",
                     input: { file_path: "{{report}}", content: REPORT("Added impl.txt.") + "\n## Implementation Commit\n{{hash}}\n" } }],
          captures: { report: "`(/[^`]*\\.report\\.md)`", hash: "stdout.{0,8}([0-9a-f]{40})" },
        },
        { text: "Committed impl.txt." },
      ],
    }],
  });
  commitAll(world.work);
  // The worker's worktree shares the repository's configuration, its committer among it.
  git(world.work, "config", "user.email", "t@t");
  git(world.work, "config", "user.name", "t");
  const base = git(world.work, "rev-parse", "HEAD");
  // The caller's project rules hold in the worker's worktree too.
  fs.mkdirSync(path.join(world.work, ".tavik"), { recursive: true });
  fs.writeFileSync(path.join(world.work, ".tavik", "settings.json"),
                   JSON.stringify({ permissions: { deny: ["Bash(touch forbidden.txt)"] } }));
  const configFile = path.join(world.config, "config.json");
  fs.writeFileSync(configFile, JSON.stringify({ ...JSON.parse(fs.readFileSync(configFile, "utf8")), coordinator: { useWorktree: true } }));
  world.env.TAVIK_COORDINATOR_MODE = "1";
  const report = reportPath(world, "w3");
  try {
    const c = connect(world, { permission: neverAsked });
    await c.open();
    assert.equal((await c.prompt("add impl.txt", 60000)).stopReason, "end_turn");
    await waitUntil("the worker's last request", () => world.server.requests().filter(isWorker).length >= 6);
    const worker = world.server.requests().filter(isWorker);
    assert.ok(JSON.stringify(worker[0].body.messages[0]).includes("## Implementation Commit"), "the worker is told to name its commit");
    // The run's end is reported with a later prompt; ask until it is (the checks run after the
    // worker's last answer).
    let block;
    for (let i = 0; i < 8 && !block; ++i) {
      if (i > 0) await new Promise((r) => setTimeout(r, 2500));
      assert.equal((await c.prompt("status?", 60000)).stopReason, "end_turn");
      const last = world.server.requests().filter((r) => !isWorker(r)).at(-1).body.messages.at(-1);
      block = (last.content ?? []).find((b) => b.type === "text" && b.text.includes("<task-notification>"));
    }
    assert.ok(block, "the worker's end was reported");
    const workerResults = () => JSON.stringify(world.server.requests().filter(isWorker).at(-1).body.messages
      .flatMap((m) => (Array.isArray(m.content) ? m.content : [])).filter((b) => b.type === "tool_result"));
    assert.ok(block.text.includes("<status>completed</status>"), block.text + "\n" + workerResults());
    assert.ok(block.text.includes(`<output-file>${report}</output-file>`), block.text);
    // The commit is on the worker's branch, in a worktree kept for it; the checkout is untouched.
    const hash = fs.readFileSync(report, "utf8").match(/## Implementation Commit\n([0-9a-f]{40})/)[1];
    const branches = git(world.work, "branch", "--list", "tavik/*").split("\n").map((l) => l.replace(/^[*+ ]+/, "")).filter(Boolean);
    assert.equal(branches.length, 1, branches.join(","));
    assert.equal(git(world.work, "rev-parse", branches[0]), hash);
    assert.equal(git(world.work, "rev-parse", `${hash}~1`), base);
    assert.equal(git(world.work, "rev-parse", "HEAD"), base);
    assert.ok(!fs.existsSync(path.join(world.work, "impl.txt")), "the user's checkout is untouched");
    assert.match(workerResults(), /denied by stored rule: Bash\(touch forbidden\.txt\)/);
    checkWire(c.child);
    await c.close();
  } finally {
    await world.cleanup();
  }
}

// The project's stored deny rules hold for a worker as for its caller: the denied commands do not
// run (also inside a compound line), nobody is asked, and the worker's other calls still run.
async function caseRules() {
  const world = await makeWorld({
    responses: [agentCall("t_agent", { description: "touch", prompt: "Touch the files." }), { text: "Done." }],
    routes: [{
      systemContains: WORKER,
      responses: [
        { blocks: [
          { type: "tool_use", id: "w_deny", name: "Bash", input: { command: "touch denied.txt" } },
          { type: "tool_use", id: "w_deny2", name: "Bash", input: { command: "echo hi && touch also-denied.txt" } },
          { type: "tool_use", id: "w_ok", name: "Bash", input: { command: "mkdir made-dir" } },
        ] },
        { text: "Some were refused." },
      ],
    }],
  });
  fs.mkdirSync(path.join(world.work, ".tavik"), { recursive: true });
  fs.writeFileSync(path.join(world.work, ".tavik", "settings.json"), JSON.stringify({ permissions: { deny: ["Bash(touch:*)"] } }));
  try {
    const c = connect(world, { permission: neverAsked });
    await c.open();
    assert.equal((await c.prompt("touch them", 60000)).stopReason, "end_turn");
    assert.equal(c.permissionRequests.length, 0, JSON.stringify(c.permissionRequests));
    assert.ok(!fs.existsSync(path.join(world.work, "denied.txt")), "the denied command did not run");
    assert.ok(!fs.existsSync(path.join(world.work, "also-denied.txt")), "the denied part of a compound line did not run");
    assert.ok(fs.existsSync(path.join(world.work, "made-dir")), "the worker's other call ran");
    const worker = world.server.requests().filter(isWorker);
    assert.equal(worker.length, 2);
    const results = worker[1].body.messages.flatMap((m) => (Array.isArray(m.content) ? m.content : []))
      .filter((b) => b.type === "tool_result");
    for (const id of ["w_deny", "w_deny2"]) {
      const r = results.find((b) => b.tool_use_id === id);
      assert.ok(r, id);
      assert.equal(r.is_error, true, JSON.stringify(r));
      assert.match(JSON.stringify(r.content), /denied by stored rule: Bash\(touch:\*\)/, JSON.stringify(r));
    }
    checkWire(c.child);
    await c.close();
  } finally {
    await world.cleanup();
  }
}

async function caseCeo() {
  const COORDINATOR = "orchestrates software engineering tasks across multiple workers";
  const world = await makeWorld({
    responses: [
      { text: "Coordinating." },
      { text: "Working myself." },
      { text: "Refactoring through workers." },
      { text: "Still coordinating." },
    ],
  });
  const storedMode = () => {
    const found = [];
    const walk = (dir) => {
      for (const e of fs.readdirSync(dir, { withFileTypes: true })) {
        const p = path.join(dir, e.name);
        if (e.isDirectory()) walk(p);
        else if (e.name.endsWith(".meta.json")) found.push(JSON.parse(fs.readFileSync(p, "utf8")).mode);
      }
    };
    walk(world.root);
    return found;
  };
  try {
    const c = connect(world, { permission: neverAsked });
    await c.open();
    const said = () => chunkTexts(c.updates);
    assert.equal((await c.prompt("/ceo")).stopReason, "end_turn");
    assert.deepEqual(said(), ["Entered coordinator mode."]);
    assert.equal(world.server.requests().length, 0, "no model turn for the switch");
    assert.deepEqual(storedMode(), ["coordinator"]);
    assert.equal((await c.prompt("  /ceo ON ")).stopReason, "end_turn");
    assert.equal(said().at(-1), "Coordinator mode is already on.");

    assert.equal((await c.prompt("plan the work", 60000)).stopReason, "end_turn");
    let main = world.server.requests();
    assert.ok(JSON.stringify(main[0].body.system).includes(COORDINATOR));
    assert.ok(toolNames(main[0]).includes("Agent") && !toolNames(main[0]).includes("Bash"), toolNames(main[0]).join(","));

    assert.equal((await c.prompt("/ceo Off")).stopReason, "end_turn");
    assert.equal(said().at(-1), "Exited coordinator mode.");
    assert.deepEqual(storedMode(), ["normal"]);
    assert.equal((await c.prompt("do it yourself", 60000)).stopReason, "end_turn");
    main = world.server.requests();
    assert.ok(!JSON.stringify(main[1].body.system).includes(COORDINATOR));
    assert.ok(toolNames(main[1]).includes("Bash"), toolNames(main[1]).join(","));

    assert.equal((await c.prompt("/ceo Refactor the parser", 60000)).stopReason, "end_turn");
    main = world.server.requests();
    assert.equal(main.length, 3);
    assert.ok(JSON.stringify(main[2].body.system).includes(COORDINATOR));
    const last = JSON.stringify(main[2].body.messages.at(-1));
    assert.ok(last.includes("Refactor the parser") && !last.includes("/ceo"), last);
    assert.deepEqual(storedMode(), ["coordinator"]);
    checkWire(c.child);
    const sessionId = c.sessionId;
    assert.equal(await c.close(), 0, c.child.stderrText);

    // Loaded by a process that started out of the mode, the session brings its mode back and
    // the editor is told so; the next turn is the coordinator's.
    const again = connect(world, { permission: neverAsked });
    await again.initialize();
    assert.deepEqual(await withTimeout(again.agent.request("session/load", { sessionId, cwd: world.work, mcpServers: [] }), 60000, "session/load"), { sessionId });
    again.sessionId = sessionId;
    await waitUntil("the mode notice", () => chunkTexts(again.updates).length > 0);
    assert.deepEqual(chunkTexts(again.updates), ["Entered coordinator mode to match resumed session."]);
    assert.equal((await again.prompt("go on", 60000)).stopReason, "end_turn");
    main = world.server.requests();
    assert.equal(main.length, 4);
    assert.ok(JSON.stringify(main[3].body.system).includes(COORDINATOR));
    assert.ok(toolNames(main[3]).includes("Agent") && !toolNames(main[3]).includes("Bash"), toolNames(main[3]).join(","));
    assert.deepEqual(storedMode(), ["coordinator"]);
    checkWire(again.child);
    await again.close();
  } finally {
    await world.cleanup();
  }
}

// The agent types a session can start: a built-in type reached by its alias, a user's agent
// file, a project's file (which wins over a user's file of the same name), a disabled type
// (refused, and not listed), and a broken file that keeps nothing else from loading (its type
// refused with what to change). Each worker
// asks with its own type's prompt and no more tools than its file names, whatever the call asks.
async function caseTypes() {
  const EXPLORE = "file search specialist for Tavik";
  const world = await makeWorld({
    responses: [
      agentCall("t_explore", { description: "find", prompt: "Find the entry point.", subagent_type: "explore" }),
      agentCall("t_review", { description: "review", prompt: "Review it.", subagent_type: "reviewer", allowed_tools: ["Read", "Bash"] }),
      agentCall("t_helper", { description: "help", prompt: "Help out.", subagent_type: "helper" }),
      agentCall("t_shared", { description: "share", prompt: "Share it.", subagent_type: "shared" }),
      agentCall("t_retired", { description: "old", prompt: "Do the old thing.", subagent_type: "retired" }),
      agentCall("t_broken", { description: "mend", prompt: "Mend it.", subagent_type: "broken" }),
      { text: "All asked." },
    ],
    routes: [
      { systemContains: EXPLORE, responses: [{ text: "explored" }] },
      { systemContains: "PROJECT-REVIEWER-PROMPT", responses: [{ text: "reviewed" }] },
      { systemContains: "USER-HELPER-PROMPT", responses: [{ text: "helped" }] },
      { systemContains: "PROJECT-SHARED-PROMPT", responses: [{ text: "shared by the project" }] },
      { systemContains: WORKER, responses: [], fallback: { text: "the wrong prompt" } },
    ],
  });
  const userDir = path.join(world.config, "agents");
  const projectDir = path.join(world.work, ".tavik", "agents");
  write(userDir, "helper.md", "---\nname: helper\ndescription: Helps with chores\n---\nUSER-HELPER-PROMPT\n");
  write(userDir, "shared.md", "---\nname: shared\ndescription: The user's one\n---\nUSER-SHARED-PROMPT\n");
  write(projectDir, "shared.md", "---\nname: shared\ndescription: The project's one\n---\nPROJECT-SHARED-PROMPT\n");
  write(projectDir, "reviewer.md", "---\nname: reviewer\ndescription: Reviews changes\ntools: Read, Grep\n---\nPROJECT-REVIEWER-PROMPT\n");
  write(projectDir, "retired.md", "---\nname: retired\ndescription: disabled: replaced by reviewer\n---\nRETIRED-PROMPT\n");
  write(projectDir, "broken.md", "---\nname: broken\n---\nNo description.\n");
  try {
    const c = connect(world, { permission: neverAsked });
    await c.open();
    assert.equal((await c.prompt("ask every kind of agent", 90000)).stopReason, "end_turn");
    const requests = world.server.requests();
    const main = requests.filter((r) => !isWorker(r));
    // The Agent tool lists the enabled types; the disabled and the broken ones are not offered.
    const listing = main[0].body.tools.find((t) => t.name === "Agent").description;
    for (const name of ["- Explore:", "- helper:", "- reviewer:", "- shared: The project's one"]) assert.ok(listing.includes(name), `${name} in ${listing}`);
    for (const name of ["retired", "broken", "The user's one"]) assert.ok(!listing.includes(name), `${name} in ${listing}`);

    const answer = (id) => JSON.parse(resultText(toolResult(world, id)));
    assert.equal(answer("t_explore").final_text, "explored");
    assert.equal(answer("t_explore").agent_type, "Explore", "the alias names the built-in type");
    assert.equal(answer("t_review").final_text, "reviewed");
    assert.equal(answer("t_helper").final_text, "helped");
    assert.equal(answer("t_helper").agent_type, "helper");
    assert.equal(answer("t_shared").final_text, "shared by the project");
    const retired = toolResult(world, "t_retired");
    assert.equal(retired.is_error, true, JSON.stringify(retired));
    assert.ok(resultText(retired).includes("agent type `retired` is disabled"), resultText(retired));
    // The broken file's type does not run as a plain agent without the file's instructions: the
    // call is refused naming the file and what to change.
    const broken = toolResult(world, "t_broken");
    assert.equal(broken.is_error, true, JSON.stringify(broken));
    assert.ok(
      resultText(broken).includes(
        `agent type \`broken\` could not be loaded: agent file ${path.join(projectDir, "broken.md")} is missing required ` +
          "`description` field; add a line `description: <when to use this agent>` between the --- lines",
      ),
      resultText(broken),
    );

    const workers = requests.filter(isWorker);
    assert.equal(workers.length, 4, workers.map((w) => JSON.stringify(w.body.system).slice(0, 80)).join("\n"));
    assert.ok(!workers.some((w) => JSON.stringify(w.body.system).includes("RETIRED-PROMPT")));
    const reviewer = workers.find((w) => JSON.stringify(w.body.system).includes("PROJECT-REVIEWER-PROMPT"));
    // The call asked for Read and Bash; the file allows Read and Grep: only Read is left.
    assert.deepEqual(toolNames(reviewer).sort(), ["Read"]);
    const explorer = workers.find((w) => JSON.stringify(w.body.system).includes(EXPLORE));
    assert.deepEqual(toolNames(explorer).sort(), ["Glob", "Grep", "Read"]);
    checkWire(c.child);
    await c.close();
  } finally {
    await world.cleanup();
  }
}

// An agent file written while the session runs (after its first turn read the agent folders) is
// found when the model asks for its type: the worker asks with the file's prompt and tools, not
// as a bare agent without any system prompt.
async function caseLater() {
  const world = await makeWorld({
    responses: [
      { text: "Ready." },
      agentCall("t_late", { description: "late", prompt: "Check it.", subagent_type: "latecomer" }),
      { text: "Asked." },
    ],
    routes: [
      { systemContains: "LATECOMER-PROMPT", responses: [{ text: "checked late" }] },
      { systemContains: WORKER, responses: [], fallback: { text: "the wrong prompt" } },
    ],
  });
  try {
    const c = connect(world, { permission: neverAsked });
    await c.open();
    assert.equal((await c.prompt("hello", 60000)).stopReason, "end_turn");
    const listing = world.server.requests()[0].body.tools.find((t) => t.name === "Agent").description;
    assert.ok(!listing.includes("latecomer"), listing);
    write(path.join(world.work, ".tavik", "agents"), "latecomer.md",
      "---\nname: latecomer\ndescription: Checks things\ntools: Read, Grep\n---\nLATECOMER-PROMPT\n");
    assert.equal((await c.prompt("ask the new agent", 60000)).stopReason, "end_turn");
    const answer = JSON.parse(resultText(toolResult(world, "t_late")));
    assert.equal(answer.final_text, "checked late");
    assert.equal(answer.agent_type, "latecomer");
    const worker = world.server.requests().find((r) => JSON.stringify(r.body.system ?? "").includes("LATECOMER-PROMPT"));
    assert.ok(worker, "the worker asked with the file's prompt");
    assert.ok(isWorker(worker), "with the worker notes after it");
    assert.deepEqual(toolNames(worker).sort(), ["Grep", "Read"]);
    checkWire(c.child);
    await c.close();
  } finally {
    await world.cleanup();
  }
}

async function casePlugin() {
  const world = await makeWorld({
    responses: [
      agentCall("t_kit", { description: "kit", prompt: "Help the kit way.", subagent_type: "kit-helper" }),
      agentCall("t_review", { description: "review", prompt: "Review it.", subagent_type: "reviewer" }),
      { text: "Both asked." },
    ],
    routes: [
      { systemContains: "KIT-HELPER-PROMPT", responses: [{ text: "helped by the kit" }] },
      { systemContains: "PROJECT-REVIEWER-PROMPT", responses: [{ text: "reviewed by the project" }] },
      { systemContains: WORKER, responses: [], fallback: { text: "the wrong prompt" } },
    ],
  });
  const kit = path.join(world.root, "plugins", "review-kit", "agents");
  write(kit, "helper.md", "---\nname: kit-helper\ndescription: Helps the kit way\n---\nKIT-HELPER-PROMPT\n");
  write(kit, "reviewer.md", "---\nname: reviewer\ndescription: The kit's reviewer\n---\nKIT-REVIEWER-PROMPT\n");
  write(path.join(world.work, ".tavik", "agents"), "reviewer.md",
    "---\nname: reviewer\ndescription: Reviews changes\n---\nPROJECT-REVIEWER-PROMPT\n");
  try {
    const c = connect(world, { permission: neverAsked, args: ["--plugin-dir", "../plugins/review-kit", "--plugin-dir", "../plugins/nowhere"] });
    await c.open();
    assert.equal((await c.prompt("ask the kit", 90000)).stopReason, "end_turn");
    const main = world.server.requests().filter((r) => !isWorker(r));
    const listing = main[0].body.tools.find((t) => t.name === "Agent").description;
    for (const name of ["- kit-helper: Helps the kit way", "- reviewer: Reviews changes"]) assert.ok(listing.includes(name), `${name} in ${listing}`);
    assert.ok(!listing.includes("The kit's reviewer"), listing);
    const answer = (id) => JSON.parse(resultText(toolResult(world, id)));
    assert.equal(answer("t_kit").final_text, "helped by the kit");
    assert.equal(answer("t_kit").agent_type, "kit-helper");
    assert.equal(answer("t_review").final_text, "reviewed by the project");
    assert.ok(!world.server.requests().some((r) => JSON.stringify(r.body.system ?? "").includes("KIT-REVIEWER-PROMPT")));
    const missing = path.join(world.root, "plugins", "nowhere");
    assert.ok(c.child.stderrText.includes(`plugin directory ${missing} does not exist`), c.child.stderrText);
    checkWire(c.child);
    await c.close();
  } finally {
    await world.cleanup();
  }
}

// Isolation asked for where no worktree can be made (a repository without a commit): the call
// fails with the reason, no worker is started, and the user's checkout is never edited instead.
async function caseNoWorktree() {
  const world = await makeWorld({
    responses: [
      agentCall("t_iso", { description: "edit", prompt: "Write the file.", isolation: "worktree" }),
      { text: "Could not isolate it." },
    ],
    routes: [{
      systemContains: WORKER,
      responses: [{ blocks: [{ type: "tool_use", id: "w_touch", name: "Bash", input: { command: "touch made-by-agent.txt" } }] }],
      fallback: { text: "should not be asked" },
    }],
  });
  try {
    const c = connect(world, { permission: neverAsked });
    await c.open();
    assert.equal((await c.prompt("edit in isolation", 60000)).stopReason, "end_turn");
    const refused = toolResult(world, "t_iso");
    assert.equal(refused.is_error, true, JSON.stringify(refused));
    assert.ok(resultText(refused).includes("isolation \"worktree\" was asked for but the agent's worktree could not be made"), resultText(refused));
    assert.ok(resultText(refused).includes(`(cannot resolve HEAD in ${fs.realpathSync(world.work)})`), resultText(refused));
    assert.equal(world.server.requests().filter(isWorker).length, 0, "no worker was started");
    assert.ok(!fs.existsSync(path.join(world.work, "made-by-agent.txt")), "the user's checkout is untouched");
    checkWire(c.child);
    await c.close();
  } finally {
    await world.cleanup();
  }
}

const cases = {
  noworktree: caseNoWorktree,
  types: caseTypes,
  later: caseLater,
  foreground: caseForeground,
  background: caseBackground,
  bgworktree: caseBackgroundWorktree,
  refused: caseRefused,
  worktree: caseWorktree,
  confined: caseConfined,
  permission: casePermission,
  rejected: casePermissionRejected,
  cancel: caseCancel,
  routing: caseRouting,
  capsule: caseCapsule,
  capsuleown: caseCapsuleOwn,
  escalation: caseEscalation,
  report: caseReport,
  rules: caseRules,
  pwsh: casePwsh,
  commit: caseCommit,
  ceo: caseCeo,
  plugin: casePlugin,
};
await runCases(cases, which);
