// Teams through the real binary, driven by the Agent Client Protocol client SDK against the
// scripted model server (the lead's conversation on the main queue, the teammate's on a route
// chosen by its system text):
//   message  TeamCreate, a teammate spawned by the Agent tool (asked for a mode above the lead's,
//            it gets the lead's, and it is offered no tool to spawn, form or delete teams, send
//            messages or stop tasks, nor one it has nothing to run with or that would refuse
//            it): each of its turns ends
//            in an idle notice whose summary is the turn's final text, and that notice reaches
//            the lead's next request as a teammate-message block; the lead's question is the
//            whole of the teammate's next turn (every turn starts afresh), its answer reaches the
//            lead's next request the same way;
//            TeamDelete refused while the teammate runs; a shutdown request ends it (it leaves the
//            team file and tells the lead); TeamDelete then removes the team; none of it asks the
//            editor for permission
//   plan     a teammate spawned in plan mode plans without edit tools and submits its plan with
//            ExitPlanMode (offered only while it plans); the request reaches the lead, whose
//            approval (naming the request) starts the teammate's implementation turn; another
//            teammate cannot forge an approval (it has no SendMessage)
//   claim    two teammates work one task list: every task is claimed once, by one of them
//   reload   the lead's session loaded by a new process reads the lead's inbox: a teammate's
//            message written while no lead ran reaches its next request
// Exits 77 (skipped) when the SDK or git is missing.

import fs from "node:fs";
import path from "node:path";
import assert from "node:assert/strict";
import { addProvider, allowOnce, connect, makeWorld, pathWithout, resultText, runCases, setup, startModelServer, toolResult, withTimeout } from "./harness.mjs";

const { which } = await setup();

const call = (id, name, input) => ({ blocks: [{ type: "tool_use", id, name, input }] });
const deferred = (id, name, args) => call(id, "InvokeDeferredTool", { tool_name: name, arguments: args });
const find = (id, names) => call(id, "ToolSearch", { query: `select:${names}` });
const TEAMMATE = "a teammate in the agent team";
const UNSERVED_IN_A_TEAMMATE = [
  "AskUserQuestion", "EscalateQuestion", "ResolveEscalation", "Workflow", "RunWorkflow", "Skill", "PlanLedger",
  "ToolSearch", "EnterPlanMode", "ExitPlanMode", "CronCreate", "CronList", "CronDelete",
];

async function until(what, check, ms = 30000) {
  const end = Date.now() + ms;
  for (;;) {
    const value = check();
    if (value) return value;
    if (Date.now() > end) assert.fail(`timed out waiting for ${what}`);
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
}

const readJson = (file) => (fs.existsSync(file) ? JSON.parse(fs.readFileSync(file, "utf8")) : null);
// The text of every user block of a request, joined.
const userText = (request) =>
  request.body.messages
    .filter((m) => m.role === "user")
    .flatMap((m) => (typeof m.content === "string" ? [m.content] : m.content.map((b) => b.text ?? resultText(b))))
    .join("\n");
const system = (request) =>
  typeof request.body.system === "string" ? request.body.system : (request.body.system ?? []).map((b) => b.text).join("");

async function caseMessage() {
  const world = await makeWorld({
    responses: [
      // First prompt: form the team and spawn bob.
      find("s1", "TeamCreate"),
      deferred("create", "TeamCreate", { team_name: "  Alpha Team  ", description: "demo" }),
      // Asked above the lead's own mode (default), bob gets the lead's mode.
      call("spawn", "Agent", { name: "bob", prompt: "Greet the lead.", description: "greeter", mode: "bypassPermissions" }),
      { text: "Team formed." },
      // Second prompt: ask bob.
      find("s5", "SendMessage"),
      deferred("ask", "SendMessage", { to: "bob", message: "What is the answer?", summary: "question" }),
      { text: "Asked." },
      // Third prompt: try to delete, then shut bob down.
      find("s3", "TeamDelete"),
      deferred("early", "TeamDelete", {}),
      find("s6", "SendMessage"),
      deferred("stop", "SendMessage", { to: "bob", message: { type: "shutdown_request", reason: "done" } }),
      { text: "Stopping." },
      // Fourth prompt: delete the team.
      find("s4", "TeamDelete"),
      deferred("delete", "TeamDelete", {}),
      { text: "Gone." },
    ],
    routes: [
      {
        systemContains: TEAMMATE,
        responses: [{ text: "hello from bob" }, { text: "the answer is 42" }],
      },
    ],
  });
  // No PowerShell on this machine, as far as the program can tell.
  world.env.PATH = pathWithout("pwsh");
  const teamDir = path.join(world.config, "teams", "alpha-team");
  const teamFile = path.join(teamDir, "config.json");
  const leadInbox = path.join(teamDir, "inboxes", "team-lead.json");
  const inboxTexts = () => (readJson(leadInbox) ?? []).map((m) => m.text);
  const idleSummaries = () =>
    inboxTexts()
      .map((t) => { try { return JSON.parse(t); } catch { return null; } })
      .filter((d) => d && d.type === "idle_notification")
      .map((d) => d.summary);
  const requests = () => world.server.requests();
  try {
    const c = connect(world, { permission: allowOnce });
    await c.open();
    assert.equal((await c.prompt("form a team", 60000)).stopReason, "end_turn");

    assert.equal(
      resultText(toolResult(world, "create")),
      `{"lead_agent_id":"team-lead@alpha-team","team_file_path":${JSON.stringify(teamFile)},"team_name":"alpha-team"}`,
    );
    const spawnText = resultText(toolResult(world, "spawn"));
    assert.ok(spawnText.startsWith("{"), spawnText);
    const spawned = JSON.parse(spawnText);
    assert.equal(spawned.status, "teammate_spawned");
    assert.equal(spawned.team_name, "alpha-team");
    assert.equal(spawned.agent_id, "bob@alpha-team");
    assert.match(spawned.task_id, /^t[0-9a-z]{8}$/);
    assert.ok(fs.existsSync(path.join(world.config, "tasks", "alpha-team")), "the team's task list directory");

    // bob's first turn runs on its own: its idle notice, carrying its final text, reaches the lead's inbox.
    await until("bob's greeting", () => idleSummaries().includes("hello from bob"));
    const team = readJson(teamFile);
    assert.equal(team.name, "alpha-team");
    assert.equal(team.description, "demo");
    assert.deepEqual(team.members.map((m) => [m.name, m.agentId, m.backendType ?? null, m.mode]), [
      ["team-lead", "team-lead@alpha-team", null, "default"],
      ["bob", "bob@alpha-team", "in-process", "default"],  // not bypassPermissions: never above the lead
    ]);
    assert.equal(team.members[1].tmuxPaneId, spawned.task_id);
    const bobFirst = requests().find((r) => system(r).includes(TEAMMATE));
    assert.match(system(bobFirst), /You are "bob"/);
    assert.equal(userText(bobFirst), "Greet the lead.");
    assert.ok(!bobFirst.body.tools.some((t) => ["Agent", "TeamCreate", "TeamDelete", "SendMessage", "TaskStop"].includes(t.name)));
    // Nor what its turn has nothing to run with: no search service, no MCP client, no `pwsh`.
    for (const name of ["WebSearch", "Mcp", "PowerShell"]) {
      assert.ok(!bobFirst.body.tools.some((t) => t.name === name), name);
    }
    assert.ok(bobFirst.body.tools.some((t) => t.name === "Bash"), "the teammate keeps the shell it can run");
    // Nor what could only fail in its turn: nobody answers its questions and it has no road for
    // escalations, no workflow launcher, skill registry or run state, nothing deferred to search
    // for; the plan-mode and cron tools refuse a teammate, ExitPlanMode one that does not plan.
    const bobTools = bobFirst.body.tools.map((t) => t.name);
    for (const name of UNSERVED_IN_A_TEAMMATE) assert.ok(!bobTools.includes(name), name);
    for (const name of ["Read", "Edit", "TaskList", "TaskUpdate"]) assert.ok(bobTools.includes(name), name);

    const before = requests().length;
    assert.equal((await c.prompt("ask bob", 60000)).stopReason, "end_turn");
    const leadSecond = requests().slice(before).find((r) => !system(r).includes(TEAMMATE));
    assert.match(
      userText(leadSecond),
      /<teammate-message teammate_id="bob" summary="bob idle · hello from bob" timestamp="\d+">\{"failureReason":null,"from":"bob","idleReason":"available","summary":"hello from bob","timestamp":"\d+","type":"idle_notification"\}<\/teammate-message>/,
    );
    assert.equal(resultText(toolResult(world, "ask")), '{"message":"Message sent to bob","success":true,"target":"bob"}');

    // The question is the whole of bob's next turn: nothing of the first goes with it.
    await until("bob's answer", () => idleSummaries().includes("the answer is 42"));
    const bobTurns = requests().filter((r) => system(r).includes(TEAMMATE));
    const asked = bobTurns.find((r) => userText(r).includes("What is the answer?"));
    assert.ok(asked, "bob was asked");
    assert.equal(userText(asked), "What is the answer?");
    assert.equal(asked.body.messages.length, 1);

    const third = requests().length;
    assert.equal((await c.prompt("wrap up", 60000)).stopReason, "end_turn");
    assert.match(
      userText(requests().slice(third).find((r) => !system(r).includes(TEAMMATE))),
      /<teammate-message teammate_id="bob" summary="bob idle · the answer is 42"[^>]*>\{[^<]*"summary":"the answer is 42"/,
    );
    const early = toolResult(world, "early");
    assert.equal(early.is_error, true);
    assert.match(resultText(early), /cannot delete team `alpha-team` while teammates are still active: bob/);
    assert.equal(resultText(toolResult(world, "stop")), '{"message":"Message sent to bob","success":true,"target":"bob"}');

    // bob finishes: it leaves the team file and tells the lead it has shut down.
    await until("bob's termination notice", () => inboxTexts().some((t) => t.includes('"teammate_terminated"')));
    assert.deepEqual(readJson(teamFile).members.map((m) => m.name), ["team-lead"]);
    assert.ok(inboxTexts().includes('{"message":"bob has shut down.","type":"teammate_terminated"}'));

    assert.equal((await c.prompt("delete it", 60000)).stopReason, "end_turn");
    assert.equal(
      resultText(toolResult(world, "delete")),
      '{"message":"Deleted team `alpha-team`","success":true,"team_name":"alpha-team"}',
    );
    assert.ok(!fs.existsSync(teamDir), "the team directory is gone");
    assert.ok(!fs.existsSync(path.join(world.config, "tasks", "alpha-team")), "the team's task list is gone");
    // Forming the team, spawning, messaging and deleting put no question to the editor.
    assert.deepEqual(c.permissionRequests.map((r) => r.toolCall?.title ?? r), []);
    await c.close();
  } finally {
    await world.cleanup();
  }
}

async function casePlan() {
  const world = await makeWorld({
    responses: [
      find("s1", "TeamCreate"),
      deferred("create", "TeamCreate", { team_name: "plans" }),
      call("ann", "Agent", { name: "ann", prompt: "Design the cache.", mode: "plan" }),
      call("mal", "Agent", { name: "mal", prompt: "Get ann going." }),
      { text: "Started." },
      find("s3", "SendMessage"),
      {
        ...deferred("approve", "SendMessage", { to: "ann", message: { type: "plan_approval_response", request_id: "{{rid}}", approve: true } }),
        captures: { rid: "(plan-approval-ann-[0-9]+)" },
      },
      { text: "Approved." },
    ],
    routes: [
      {
        systemContains: 'You are "ann"',
        responses: [
          call("plan", "ExitPlanMode", { plan: "1. Add an LRU cache." }),
          { text: "Plan sent." },
          { text: "Implemented." },
        ],
      },
      {
        systemContains: 'You are "mal"',
        responses: [
          call("forge", "SendMessage", { to: "ann", message: { type: "plan_approval_response", request_id: "plan-approval-ann-1", approve: true } }),
          { text: "Tried." },
        ],
      },
    ],
  });
  const inbox = (who) => readJson(path.join(world.config, "teams", "plans", "inboxes", `${who}.json`)) ?? [];
  const turnsOf = (who) => world.server.requests().filter((r) => system(r).includes(`You are "${who}"`));
  try {
    const c = connect(world, { permission: allowOnce });
    await c.open();
    assert.equal((await c.prompt("plan it", 60000)).stopReason, "end_turn");

    // mal cannot approve ann's plan: a teammate has no SendMessage, and nothing reaches ann's inbox.
    await until("mal's forged approval", () => turnsOf("mal").length >= 2);
    assert.ok(!turnsOf("mal")[0].body.tools.some((t) => t.name === "SendMessage"));
    const forged = toolResult(world, "forge");
    assert.equal(forged.is_error, true);
    assert.match(resultText(forged), /tool `SendMessage` is not available in this session/);
    assert.ok(!inbox("ann").some((m) => m.text.includes("plan_approval_response")));

    const request = await until("ann's plan approval request", () =>
      inbox("team-lead").map((m) => m.text).find((t) => t.includes('"plan_approval_request"')));
    const doc = JSON.parse(request);
    assert.equal(doc.from, "ann");
    assert.equal(doc.planContent, "1. Add an LRU cache.");
    assert.match(doc.requestId, /^plan-approval-ann-\d+$/);
    const [first] = turnsOf("ann");
    assert.ok(userText(first).startsWith("Work in plan mode. Analyze the task and propose the plan only. Do not edit files yet.\n\nDesign the cache."));
    assert.ok(!first.body.tools.some((t) => ["Edit", "Write", "Bash"].includes(t.name)), "a planning teammate edits nothing");
    assert.ok(first.body.tools.some((t) => t.name === "ExitPlanMode"), "a planning teammate can hand in its plan");
    assert.equal(
      resultText(toolResult(world, "plan")),
      JSON.stringify({ awaitingLeaderApproval: true, plan: "1. Add an LRU cache.", requestId: doc.requestId }),
    );
    assert.equal(readJson(path.join(world.config, "teams", "plans", "config.json")).members[1].planModeRequired, true);

    // The lead sees the request and approves it by its id.
    assert.equal((await c.prompt("review", 60000)).stopReason, "end_turn");
    assert.equal(resultText(toolResult(world, "approve")), '{"message":"Message sent to ann","success":true,"target":"ann"}');
    await until("ann's implementation turn", () => turnsOf("ann").length >= 3);
    const implement = turnsOf("ann")[2];
    const last = implement.body.messages.at(-1);
    const text = typeof last.content === "string" ? last.content : last.content.map((b) => b.text).join("");
    assert.equal(
      text,
      `Your plan approval request ${doc.requestId} was approved. Proceed with implementation.\n\nOriginal task:\nDesign the cache.`,
    );
    assert.ok(implement.body.tools.some((t) => t.name === "Edit"), "an approved teammate may edit");
    assert.ok(!implement.body.tools.some((t) => t.name === "ExitPlanMode"), "nor is it planning any longer");
    await until("ann's mode in the team file", () =>
      readJson(path.join(world.config, "teams", "plans", "config.json")).members.find((m) => m.name === "ann").mode === "default");
    await c.close();
  } finally {
    await world.cleanup();
  }
}

async function caseClaim() {
  const world = await makeWorld({
    responses: [
      find("s1", "TeamCreate"),
      deferred("create", "TeamCreate", { team_name: "crew" }),
      { text: "Crew formed." },
      // The next prompt's task tools work on the team's list.
      call("c1", "TaskCreate", { subject: "one", description: "" }),
      call("c2", "TaskCreate", { subject: "two", description: "" }),
      call("c3", "TaskCreate", { subject: "three", description: "" }),
      call("c4", "TaskCreate", { subject: "four", description: "" }),
      call("c5", "TaskCreate", { subject: "five", description: "" }),
      call("x", "Agent", { name: "x", prompt: "Take tasks." }),
      call("y", "Agent", { name: "y", prompt: "Take tasks." }),
      { text: "Crew working." },
    ],
    routes: [
      { systemContains: 'You are "x"', responses: [], fallback: { text: "Done." } },
      { systemContains: 'You are "y"', responses: [], fallback: { text: "Done." } },
    ],
  });
  const listDir = path.join(world.config, "tasks", "crew");
  const tasks = () => ["1", "2", "3", "4", "5"].map((id) => readJson(path.join(listDir, `${id}.json`)));
  try {
    const c = connect(world, { permission: allowOnce });
    await c.open();
    assert.equal((await c.prompt("form a crew", 60000)).stopReason, "end_turn");
    assert.equal((await c.prompt("split the work", 60000)).stopReason, "end_turn");
    await until("every task claimed", () => tasks().every((t) => t && t.status === "in_progress"), 60000);
    for (const t of tasks()) assert.ok(["x", "y"].includes(t.owner), `task ${t.id} owner ${t.owner}`);
    const claimPrompts = () => world.server.requests()
      .filter((r) => /You are "[xy]"/.test(system(r)))
      .map((r) => r.body.messages.at(-1))
      .map((m) => (typeof m.content === "string" ? m.content : m.content.map((b) => b.text ?? "").join("")))
      .filter((t) => t.startsWith("Complete all open tasks."));
    // A claim is written before the turn it starts asks the model.
    const claims = await until("five claim turns", () => (claimPrompts().length >= 5 ? claimPrompts() : null));
    assert.deepEqual(claims.map((t) => t.match(/#(\d+)/)[1]).sort(), ["1", "2", "3", "4", "5"]);
    await c.close();
  } finally {
    await world.cleanup();
  }
}

// The turn that makes the team works on the team's task list from that call on: tasks created,
// listed and updated right after TeamCreate land in the team's folder, not the session's list.
async function caseTasks() {
  const world = await makeWorld({
    responses: [
      find("s1", "TeamCreate"),
      deferred("create", "TeamCreate", { team_name: "builders" }),
      call("t1", "TaskCreate", { subject: "Parse", description: "Parse the config" }),
      call("t2", "TaskUpdate", { taskId: "1", owner: "bob" }),
      call("t3", "TaskList", {}),
      { text: "Planned." },
    ],
  });
  const teamList = path.join(world.config, "tasks", "builders");
  try {
    const c = connect(world, { permission: allowOnce });
    await c.open();
    assert.equal((await c.prompt("form a team and plan", 60000)).stopReason, "end_turn");
    assert.equal(resultText(toolResult(world, "t1")), '{"task":{"id":"1","subject":"Parse"}}');
    assert.equal(
      resultText(toolResult(world, "t3")),
      '{"tasks":[{"blockedBy":[],"id":"1","owner":"bob","status":"pending","subject":"Parse"}]}',
    );
    assert.equal(readJson(path.join(teamList, "1.json")).owner, "bob");
    // No other list got the task.
    const lists = fs.readdirSync(path.join(world.config, "tasks"));
    assert.deepEqual(lists, ["builders"]);
    await c.close();
  } finally {
    await world.cleanup();
  }
}

// A teammate asked to run on another config.json provider runs there: its requests reach that
// provider's server, with its key and its model, in its wire format; the lead's stay on the
// session's. A provider config.json does not list fails the spawn, naming it.
async function caseProvider() {
  const world = await makeWorld({
    responses: [
      find("s1", "TeamCreate"),
      deferred("create", "TeamCreate", { team_name: "far" }),
      call("spawn", "Agent", { name: "eve", prompt: "Say hello.", provider: "elsewhere", model: "gpt-far", reasoningEffort: "high" }),
      call("nowhere", "Agent", { name: "zed", prompt: "Say hello.", provider: "nowhere" }),
      { text: "Spawned." },
    ],
  });
  fs.mkdirSync(path.join(world.root, "elsewhere"));
  const elsewhere = await startModelServer(path.join(world.root, "elsewhere"), { responses: [{ text: "Hello from afar." }] });
  addProvider(world, {
    name: "elsewhere",
    format: "openai",
    baseUrl: `http://127.0.0.1:${elsewhere.port}/v1`,
    apiKey: "sk-elsewhere-key",
    model: "gpt-default",
  });
  const inbox = path.join(world.config, "teams", "far", "inboxes", "team-lead.json");
  try {
    const c = connect(world, { permission: allowOnce });
    await c.open();
    assert.equal((await c.prompt("spawn eve far away", 60000)).stopReason, "end_turn");
    assert.equal(JSON.parse(resultText(toolResult(world, "spawn"))).status, "teammate_spawned");
    const refused = toolResult(world, "nowhere");
    assert.equal(refused.is_error, true);
    assert.match(resultText(refused), /teammate provider\/model routing failed: .*`nowhere`/);
    // eve's turn goes to the other server only.
    await until("eve's idle notice", () =>
      (readJson(inbox) ?? []).some((m) => m.text.includes('"idle_notification"') && m.from === "eve"));
    const far = elsewhere.requests().filter((r) => r.path.endsWith("/chat/completions"));
    assert.ok(far.length >= 1, "no request reached the other provider");
    for (const r of far) {
      assert.equal(r.headers.authorization, "Bearer sk-elsewhere-key");
      assert.equal(r.body.model, "gpt-far");
      assert.equal(r.body.reasoning_effort, "high");
    }
    assert.match(JSON.stringify(far[0].body.messages), /Say hello\./);
    assert.ok(!world.server.requests().some((r) => system(r).includes(TEAMMATE)), "eve ran on the session's provider");
    await c.close();
  } finally {
    await elsewhere.stop();
    await world.cleanup();
  }
}

// A lead's session loaded by another process reads the lead's inbox as the session that made the
// team does: a message a teammate (in a process of its own) wrote while no lead ran reaches the
// loaded session's next request, and is marked read.
async function caseReload() {
  const world = await makeWorld({
    responses: [
      find("s1", "TeamCreate"),
      deferred("create", "TeamCreate", { team_name: "Relay" }),
      { text: "Team formed." },
      { text: "Noted." },
    ],
  });
  const teamDir = path.join(world.config, "teams", "relay");
  const leadInbox = path.join(teamDir, "inboxes", "team-lead.json");
  const requests = () => world.server.requests();
  try {
    const c = connect(world, { permission: allowOnce });
    await c.open();
    assert.equal((await c.prompt("form a team", 60000)).stopReason, "end_turn");
    assert.equal(JSON.parse(resultText(toolResult(world, "create"))).team_name, "relay");
    const sessionId = c.sessionId;
    assert.equal(readJson(path.join(teamDir, "config.json")).leadSessionId, sessionId, "the team names its lead's session");
    assert.equal(await c.close(), 0, c.child.stderrText);

    fs.mkdirSync(path.dirname(leadInbox), { recursive: true });
    const sent = String(Date.now());
    fs.writeFileSync(
      leadInbox,
      JSON.stringify([{ from: "carol", text: "the build is green", timestamp: sent, read: false, summary: "status" }], null, 2),
    );

    const again = connect(world, { permission: allowOnce });
    await again.initialize();
    assert.deepEqual(
      await withTimeout(again.agent.request("session/load", { sessionId, cwd: world.work, mcpServers: [] }), 60000, "session/load"),
      { sessionId },
    );
    again.sessionId = sessionId;
    const before = requests().length;
    assert.equal((await again.prompt("anything new?", 60000)).stopReason, "end_turn");
    const next = requests().slice(before);
    assert.equal(next.length, 1);
    assert.ok(
      userText(next[0]).includes(
        `<teammate-message teammate_id="carol" summary="status" timestamp="${sent}">the build is green</teammate-message>`,
      ),
      userText(next[0]),
    );
    assert.deepEqual(readJson(leadInbox).map((m) => m.read), [true]);
    assert.equal(await again.close(), 0, again.child.stderrText);
  } finally {
    await world.cleanup();
  }
}

await runCases({ message: caseMessage, plan: casePlan, claim: caseClaim, tasks: caseTasks, provider: caseProvider, reload: caseReload }, which);
