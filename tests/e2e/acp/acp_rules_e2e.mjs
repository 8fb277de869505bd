// End-to-end stored permission rules of `tavik --acp`, driven by the real Agent Client Protocol
// client SDK against the scripted model server: rules in the project's .tavik/settings.json and
// in TAVIK_DENY_RULES settle Bash calls without asking the client, and an "allow always" answer is
// stored so that neither the same turn nor a new process asks again.
//
//   node acp_rules_e2e.mjs <tavik binary> <tavik_model_server binary> <npm peers dir> <case>
//
// Cases: "allow", "deny", "always". Exits 77 (skipped) when the SDK or git is missing.

import fs from "node:fs";
import path from "node:path";
import assert from "node:assert/strict";
import { assertToolOrder, checkWire, connect, makeWorld, neverAsked, resultText, runCases, setup, toolResult } from "./harness.mjs";

const { which } = await setup();

const bash = (id, command) => ({ blocks: [{ type: "tool_use", id, name: "Bash", input: { command }, parts: 2 }] });

function writeSettings(world, settings) {
  fs.mkdirSync(path.join(world.work, ".tavik"), { recursive: true });
  fs.writeFileSync(path.join(world.work, ".tavik", "settings.json"), JSON.stringify(settings, null, 2));
}

const readSettings = (world) => JSON.parse(fs.readFileSync(path.join(world.work, ".tavik", "settings.json"), "utf8"));

// An allow rule in the project's settings: the command runs without a question to the client.
async function caseAllow() {
  const world = await makeWorld({ responses: [bash("toolu_allow", "touch allowed.txt"), { text: "Done." }] });
  try {
    writeSettings(world, { permissions: { allow: ["Bash(touch:*)"] } });
    const c = connect(world, { permission: neverAsked });
    await c.open();
    assert.equal((await c.prompt("touch it")).stopReason, "end_turn");
    assert.equal(c.permissionRequests.length, 0);
    assertToolOrder(c.updates, "toolu_allow", "completed");
    assert.ok(fs.existsSync(path.join(world.work, "allowed.txt")), "the allowed command ran");
    assert.notEqual(toolResult(world, "toolu_allow").is_error, true);
    assert.equal(await c.close(), 0, c.child.stderrText);
    checkWire(c.child);
  } finally {
    await world.cleanup();
  }
}

// Deny rules from the settings and from TAVIK_DENY_RULES refuse without asking, also over an allow
// rule for the same command and inside an && chain.
async function caseDeny() {
  const world = await makeWorld({
    responses: [
      bash("toolu_deny_settings", "touch denied.txt"),
      bash("toolu_deny_env", "git status && rm -rf victim"),
      { text: "Refused." },
    ],
  });
  try {
    writeSettings(world, { permissions: { allow: ["Bash(touch:*)", "Bash(git status:*)"], deny: ["Bash(touch denied.txt)"] } });
    fs.mkdirSync(path.join(world.work, "victim"));
    world.env.TAVIK_DENY_RULES = "Read(/etc/**), Bash(rm:*)";
    const c = connect(world, { permission: neverAsked });
    await c.open();
    assert.equal((await c.prompt("try it")).stopReason, "end_turn");
    assert.equal(c.permissionRequests.length, 0);
    assertToolOrder(c.updates, "toolu_deny_settings", "failed");
    assertToolOrder(c.updates, "toolu_deny_env", "failed");
    const settingsDenial = toolResult(world, "toolu_deny_settings");
    assert.equal(settingsDenial.is_error, true);
    assert.match(resultText(settingsDenial), /permission denied for tool `Bash`: denied by stored rule: Bash\(touch denied\.txt\)/);
    assert.match(resultText(toolResult(world, "toolu_deny_env")), /denied by stored rule: Bash\(rm:\*\)/);
    assert.equal(fs.existsSync(path.join(world.work, "denied.txt")), false, "a denied command must not run");
    assert.ok(fs.existsSync(path.join(world.work, "victim")), "a denied command must not run");
    assert.equal(await c.close(), 0, c.child.stderrText);
    checkWire(c.child);
  } finally {
    await world.cleanup();
  }
}

// "Allow always" is stored in the project's settings and in the running process: the same command
// later in the turn is not asked about, nor in a new process; a generalised answer covers the
// command's later variants.
async function caseAlways() {
  const world = await makeWorld({
    responses: [
      // Process 1.
      bash("toolu_first", "touch first.txt"),
      bash("toolu_again", "touch first.txt"),
      { text: "Both ran." },
      // Process 2.
      bash("toolu_next_process", "touch first.txt"),
      bash("toolu_general", "git status"),
      bash("toolu_variant", "git status --short"),
      { text: "All ran." },
    ],
  });
  try {
    const first = connect(world, {
      permission: (req) => {
        const option = req.options.find((o) => o.optionId === "allow_always");
        assert.equal(option.kind, "allow_always");
        assert.equal(option.name, "allow always exact command");
        assert.ok(req.options.some((o) => o.optionId === "allow_always_generalized" && o.name === "allow always touch commands"),
          JSON.stringify(req.options));
        return { outcome: { outcome: "selected", optionId: "allow_always" } };
      },
    });
    await first.open();
    assert.equal((await first.prompt("touch twice")).stopReason, "end_turn");
    assert.deepEqual(first.permissionRequests.map((r) => r.toolCall.toolCallId), ["toolu_first"]);
    assertToolOrder(first.updates, "toolu_first", "completed");
    assertToolOrder(first.updates, "toolu_again", "completed");
    assert.deepEqual(readSettings(world), { permissions: { allow: ["Bash(touch first.txt)"] } });
    assert.equal(await first.close(), 0, first.child.stderrText);
    checkWire(first.child);

    const second = connect(world, {
      permission: (req) => {
        assert.equal(req.toolCall.toolCallId, "toolu_general", "only the new command is asked about");
        return { outcome: { outcome: "selected", optionId: "allow_always_generalized" } };
      },
    });
    await second.open();
    assert.equal((await second.prompt("more")).stopReason, "end_turn");
    assert.deepEqual(second.permissionRequests.map((r) => r.toolCall.toolCallId), ["toolu_general"]);
    for (const id of ["toolu_next_process", "toolu_general", "toolu_variant"]) assertToolOrder(second.updates, id, "completed");
    assert.deepEqual(readSettings(world), { permissions: { allow: ["Bash(touch first.txt)", "Bash(git status:*)"] } });
    assert.equal(await second.close(), 0, second.child.stderrText);
    checkWire(second.child);
  } finally {
    await world.cleanup();
  }
}

await runCases({ allow: caseAllow, deny: caseDeny, always: caseAlways }, which);
