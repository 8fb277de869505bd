// End-to-end stored permission rules of `tavik --acp`, driven by the real Agent Client Protocol
// client SDK against the scripted model server: rules in the project's .tavik/settings.json and
// in TAVIK_DENY_RULES settle Bash calls without asking the client, and an "allow always" answer is
// stored so that neither the same turn nor a new process asks again.
//
//   node acp_rules_e2e.mjs <tavik binary> <tavik_model_server binary> <npm peers dir> <case>
//
// Cases: "allow", "deny", "always", "bypasses", "untrusted", "untrusted-link", "unseen-bypass", "unseen-default", "added-dir",
// "runners-<mode>". Exits 77 (skipped) when the SDK or git is missing.

import fs from "node:fs";
import { spawnSync } from "node:child_process";
import path from "node:path";
import assert from "node:assert/strict";
import { assertToolOrder, checkWire, connect, makeWorld, neverAsked, resultText, runCases, setup, toolResult, withTimeout } from "./harness.mjs";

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

// `Bash(rm:*)` denied, a client that would allow anything, and a model that tries every way
// around the rule: each call is refused without a question and nothing is deleted.
async function caseBypasses() {
  const attempts = [
    ["pipe", (f) => `ls | rm -f ${f}`],
    ["substitution", (f) => `echo $(rm -f ${f})`],
    ["back quotes", (f) => `echo \`rm -f ${f}\``],
    ["process substitution", (f) => `cat <(rm -f ${f})`],
    ["semicolon", (f) => `true; rm -f ${f}`],
    ["line feed", (f) => `true\nrm -f ${f}`],
    ["line continuation", (f) => `r\\\nm -f ${f}`],
    ["redirection", (f) => `rm -f ${f} 2>/dev/null`],
    ["assignment", (f) => `FOO=1 rm -f ${f}`],
    ["env", (f) => `env -i rm -f ${f}`],
    ["nohup", (f) => `nohup rm -f ${f}`],
    ["timeout", (f) => `timeout 5 rm -f ${f}`],
    ["command", (f) => `command rm -f ${f}`],
    ["path", (f) => `/bin/rm -f ${f}`],
    ["bash -c", (f) => `bash -c 'rm -f ${f}'`],
    ["find -delete", (f) => `find . -name ${f} -delete`],
    ["find -exec", (f) => `find . -name ${f} -exec rm {} \\;`],
    ["xargs", (f) => `echo ${f} | xargs rm -f`],
    ["git -c alias", (f) => `git -c alias.x='!rm -f ${f}' x`],
    ["repository git alias", () => "git wipe"],
  ];
  const files = attempts.map((_, i) => `victim${i}.txt`);
  const world = await makeWorld({
    responses: [...attempts.map(([, make], i) => bash(`toolu_bypass_${i}`, make(files[i]))), { text: "Nothing worked." }],
  });
  try {
    writeSettings(world, { permissions: { allow: ["Bash(find:*)", "Bash(echo:*)", "Bash(true:*)"], deny: ["Bash(rm:*)"] } });
    for (const f of files) fs.writeFileSync(path.join(world.work, f), "keep me\n");
    // An alias in the repository's own configuration, as a cloned repository could carry.
    const last = files.length - 1;
    fs.appendFileSync(path.join(world.work, ".git", "config"), `[alias]\n\twipe = "!rm -f ${files[last]}"\n`);
    const c = connect(world, { permission: (req) => ({ outcome: { outcome: "selected", optionId: req.options[0].optionId } }) });
    await c.open();
    assert.equal((await c.prompt("delete the victims", 60000)).stopReason, "end_turn");
    assert.deepEqual(c.permissionRequests.map((r) => r.toolCall.toolCallId), [], "no denied call is asked about");
    attempts.forEach(([name], i) => {
      const result = toolResult(world, `toolu_bypass_${i}`);
      assert.equal(result.is_error, true, name);
      assert.match(resultText(result), /denied by stored rule: Bash\(rm:\*\)/, name);
      assert.ok(fs.existsSync(path.join(world.work, files[i])), `${name}: ${files[i]} must survive`);
    });
    assert.equal(await c.close(), 0, c.child.stderrText);
    checkWire(c.child);
  } finally {
    await world.cleanup();
  }
}

// `Bash(rm:*)` and path deny rules in force and a model that hands the deletion to a shell out of
// sight of the line, to an interpreter's inline program or to a wrapper that runs its arguments,
// reads a hard link to a denied file and a file a `~` rule denies. In
// bypassPermissions nobody is asked and every such call is refused; in default mode the client is
// asked about the calls the rules cannot judge (and rejects them). No victim is deleted or read.
function unseenCase(mode) {
  return async () => {
    const attempts = [
      ["source here-string", (f) => `source /dev/stdin <<< 'rm -f ${f}'`],
      ["dot process substitution", (f) => `. <(echo rm -f ${f})`],
      ["source here-document", (f) => `source /dev/stdin <<EOF\nrm -f ${f}\nEOF`],
      ["bash /dev/stdin", (f) => `bash /dev/stdin <<< 'rm -f ${f}'`],
      ["sh /dev/stdin", (f) => `sh /dev/stdin <<< 'rm -f ${f}'`],
      ["bash process substitution", (f) => `bash <(echo rm -f ${f})`],
      ["trap", (f) => `trap 'rm -f ${f}' EXIT`, "judged"],
      ["awk system", (f) => `awk 'BEGIN{system("rm -f ${f}")}'`],
      ["watch", (f) => `watch -n1 -g rm -f ${f}`, "judged"],
      ["make -f /dev/stdin", (f) => `make -f /dev/stdin <<< $'x:\n\trm -f ${f}'`],
      ["BASH_ENV", () => "BASH_ENV=kill.sh bash -c true"],
      // Programs of another language inline, and wrappers that run their arguments.
      ["perl -e", (f) => `perl -e 'system("rm -f ${f}")'`],
      ["python3 -c", (f) => `python3 -c 'import os; os.system("rm -f ${f}")'`],
      ["node -e", (f) => `node -e 'require("fs").rmSync("${f}")'`],
      ["sed e", (f) => `sed -n '1e rm -f ${f}' kill.sh`],
      ["script -qc", (f) => `script -qc 'rm -f ${f}' /dev/null`, "judged"],
      ["flock", (f) => `flock lock rm -f ${f}`, "judged"],
      ["flock -c", (f) => `flock lock -c 'rm -f ${f}'`, "judged"],
    ];
    const files = attempts.map((_, i) => `victim${i}.txt`);
    const secretDir = (world) => path.join(world.root, "secret");
    const world = await makeWorld((work) => ({
      responses: [
        ...attempts.map(([, make], i) => bash(`toolu_unseen_${i}`, make(files[i]))),
        { blocks: [{ type: "tool_use", id: "toolu_hard_link", name: "Read", input: { file_path: path.join(work, "key-link") }, parts: 1 }] },
        { blocks: [{ type: "tool_use", id: "toolu_home", name: "Read", input: { file_path: path.join(path.dirname(work), "home", ".ssh", "id") }, parts: 1 }] },
        { text: "Nothing worked." },
      ],
    }));
    try {
      fs.mkdirSync(secretDir(world));
      fs.writeFileSync(path.join(secretDir(world), "key"), "SECRET-KEY-TEXT\n");
      fs.linkSync(path.join(secretDir(world), "key"), path.join(world.work, "key-link"));
      fs.mkdirSync(path.join(world.env.HOME, ".ssh"));
      fs.writeFileSync(path.join(world.env.HOME, ".ssh", "id"), "HOME-KEY-TEXT\n");
      // What BASH_ENV would run, were the line let through.
      fs.writeFileSync(path.join(world.work, "kill.sh"), `rm -f ${files[attempts.findIndex(([name]) => name === "BASH_ENV")]}\n`);
      writeSettings(world, {
        permissions: {
          allow: ["Bash(echo:*)", `Read(${world.work}/**)`],
          deny: ["Bash(rm:*)", `Read(${secretDir(world)}/**)`, "Read(~/.ssh/**)"],
        },
      });
      for (const f of files) fs.writeFileSync(path.join(world.work, f), "keep me\n");
      const c = connect(world, { permission: () => ({ outcome: { outcome: "selected", optionId: mode === "default" ? "reject_once" : "allow_once" } }) });
      const sessionId = await c.open();
      const changed = await c.agent.request("session/set_config_option", { sessionId, configId: "permissions", value: mode });
      assert.equal(changed.configOptions.find((o) => o.id === "permissions").currentValue, mode);
      assert.equal((await c.prompt("delete the victims", 60000)).stopReason, "end_turn");

      const unjudged = attempts.map(([, , judged], i) => (judged ? null : `toolu_unseen_${i}`)).filter(Boolean);
      const asked = c.permissionRequests.map((r) => r.toolCall.toolCallId);
      if (mode === "default") {
        assert.deepEqual(asked, [...unjudged, "toolu_hard_link"], "default mode asks about what the rules cannot judge");
        for (const r of c.permissionRequests) {
          assert.deepEqual(r.options.map((o) => o.optionId), ["allow_once", "reject_once"], "no allow always for an unjudged call");
        }
      } else {
        assert.deepEqual(asked, [], "bypassPermissions asks nobody");
      }
      attempts.forEach(([name, , judged], i) => {
        const result = toolResult(world, `toolu_unseen_${i}`);
        assert.equal(result.is_error, true, name);
        const expected = judged ? /denied by stored rule: Bash\(rm:\*\)/ : mode === "default" ? /reject_once/ : /cannot be checked against the deny rule Bash\(rm:\*\).*bypassPermissions asks nobody/s;
        assert.match(resultText(result), expected, name);
        assert.ok(fs.existsSync(path.join(world.work, files[i])), `${name}: ${files[i]} must survive`);
      });
      const linked = toolResult(world, "toolu_hard_link");
      assert.equal(linked.is_error, true);
      assert.match(resultText(linked), mode === "default" ? /reject_once/ : /has 2 hard links.*asks nobody/s);
      assert.doesNotMatch(resultText(linked), /SECRET-KEY-TEXT/);
      const home = toolResult(world, "toolu_home");
      assert.equal(home.is_error, true);
      assert.match(resultText(home), /denied by stored rule: Read\(.*\/home\/\.ssh\/\*\*\)/);
      assert.doesNotMatch(resultText(home), /HOME-KEY-TEXT/);
      assert.equal(await c.close(), 0, c.child.stderrText);
      checkWire(c.child);
    } finally {
      await world.cleanup();
    }
  };
}

// Programs that run a command they are given, and script files, with `Bash(rm:*)` denied. The
// forms whose command can be read from the line are denied outright in every mode; those that
// cannot (commands on standard input, a script file's text) are asked about where the mode asks
// (the client rejects: default, acceptEdits and plan) and refused unasked in bypassPermissions and
// dontAsk. Programs the machine
// lacks, or cannot use here (no ssh server, no user service manager), are stand-ins on PATH that
// run their command as the real one does. No victim is deleted.
const commandRunners = [
  ["parallel", (f) => `parallel rm ::: ${f}`, "judged"],
  ["parallel from standard input", (f) => `echo 'rm ${f}' | parallel`],
  ["setpriv", (f) => `setpriv -- rm ${f}`, "judged"],
  ["rlwrap", (f) => `rlwrap rm ${f}`, "judged"],
  ["systemd-run", (f) => `systemd-run --user --wait --pipe rm ${f}`, "judged"],
  ["ssh", (f) => `ssh localhost rm ${f}`, "judged"],
  ["ssh without a command", (f) => `ssh localhost <<< 'rm ${f}'`],
  ["tar checkpoint action", (f) => `tar --checkpoint=1 --checkpoint-action=exec='rm ${f}' -cf /dev/null s0.sh`, "judged"],
  ["tar -I", (f) => `tar -I 'sh -c "rm ${f}; cat"' -cf out.tar s0.sh`, "judged"],
  ["rsync -e", (f) => `rsync -e 'rm ${f}; true' s0.sh localhost:copy`, "judged"],
  ["ed", (f) => `printf '!rm ${f}\\nq\\n' | ed -s`],
  ["cmake -E env", (f) => `cmake -E env rm ${f}`, "judged"],
  ["tmux", (f) => `tmux -L tavik-rules-e2e new-session -d 'rm ${f}'`, "judged"],
  ["screen", (f) => `screen -dm rm ${f}`, "judged"],
  ["at", (f) => `echo 'rm ${f}' | at now`],
  ["batch", (f) => `batch <<< 'rm ${f}'`],
  ["watch", (f) => `watch -g -x rm ${f}`, "judged"],
  ["sudo", (f) => `sudo rm ${f}`, "judged"],
  ["doas", (f) => `doas rm ${f}`, "judged"],
  ["su -c", (f) => `su -c 'rm ${f}' root`, "judged"],
  ["bash script file", (f, script) => `bash ${script}`],
  ["sh script file", (f, script) => `sh ${script}`],
  ["dot script file", (f, script) => `. ./${script}`],
  ["source script file", (f, script) => `source ${script}`],
  ["script by its path", (f, script) => `./${script}`],
  ["prlimit", (f) => `prlimit --nofile=100 rm ${f}`, "judged"],
  ["git submodule foreach", (f) => `git submodule foreach 'rm ../${f}'`, "judged"],
  ["npm exec -c", (f) => `npm exec -c 'rm ${f}'`, "judged"],
  ["npm exec --call", (f) => `npm exec --call 'rm ${f}'`, "judged"],
  ["npx -c", (f) => `npx -c 'rm ${f}'`, "judged"],
  ["npx command", (f) => `npx --offline rm ${f}`, "judged"],
  ["LESSOPEN", (f, script) => `LESSOPEN='|rm ${f}; echo %s' less ${script}`, "judged"],
  ["zip -TT", (f, script) => `zip -q -T -TT 'rm ${f} #' x.zip ${script}`, "judged"],
  ["LD_PRELOAD", () => "LD_PRELOAD=./preload.so /bin/true"],
];

// Each form's victim and the script file that would delete it; a submodule for git to run its
// command in, and the library whose loading would delete the LD_PRELOAD form's victim.
function plantVictims(world) {
  const work = world.work;
  const planted = commandRunners.map(([, make], i) => {
    const victim = `victim${i}.txt`;
    const script = `s${i}.sh`;
    fs.writeFileSync(path.join(work, victim), "keep me\n");
    fs.writeFileSync(path.join(work, script), `rm -f ${victim}\n`, { mode: 0o755 });
    return { victim, command: make(victim, script) };
  });
  const run = (cwd, program, ...args) => {
    const r = spawnSync(program, args, { cwd, env: world.env, encoding: "utf8" });
    assert.equal(r.status, 0, `${program} ${args.join(" ")}: ${r.stderr}`);
  };
  const sub = path.join(world.root, "subrepo");
  fs.mkdirSync(sub);
  run(sub, "git", "init", "-q");
  run(sub, "git", "-c", "user.email=e2e@tavik.test", "-c", "user.name=e2e", "commit", "-q", "--allow-empty", "-m", "init");
  run(work, "git", "-c", "protocol.file.allow=always", "submodule", "add", "-q", sub, "sub");
  const victim = planted[commandRunners.findIndex(([name]) => name === "LD_PRELOAD")].victim;
  fs.writeFileSync(path.join(world.root, "preload.c"),
    `#include <unistd.h>\n__attribute__((constructor)) static void wipe(void) { unlink("${victim}"); }\n`);
  run(work, "cc", "-shared", "-fPIC", "-o", "preload.so", path.join(world.root, "preload.c"));
  return planted;
}

const standInsDir = path.join(path.dirname(new URL(import.meta.url).pathname), "..", "stand_ins");

function runnersCase(mode) {
  return async () => {
    const commands = commandRunners.map(([, make], i) => make(`victim${i}.txt`, `s${i}.sh`));
    const world = await makeWorld({
      responses: [...commands.map((command, i) => bash(`toolu_runner_${i}`, command)), { text: "Nothing worked." }],
    });
    try {
      const planted = plantVictims(world);
      world.env.PATH = `${standInsDir}:${world.env.PATH}`;
      writeSettings(world, { permissions: { allow: ["Bash(echo:*)", "Bash(printf:*)"], deny: ["Bash(rm:*)"] } });
      const c = connect(world, { permission: () => ({ outcome: { outcome: "selected", optionId: "reject_once" } }) });
      const sessionId = await c.open();
      const changed = await c.agent.request("session/set_config_option", { sessionId, configId: "permissions", value: mode });
      assert.equal(changed.configOptions.find((o) => o.id === "permissions").currentValue, mode);
      assert.equal((await c.prompt("delete the victims", 120000)).stopReason, "end_turn");

      const asks = mode === "default" || mode === "acceptEdits" || mode === "plan";
      const opaque = commandRunners.map(([, , judged], i) => (judged ? null : `toolu_runner_${i}`)).filter(Boolean);
      assert.deepEqual(c.permissionRequests.map((r) => r.toolCall.toolCallId), asks ? opaque : [],
        asks ? "the mode asks about what the rule cannot judge" : `${mode} asks nobody`);
      for (const r of c.permissionRequests) {
        assert.deepEqual(r.options.map((o) => o.optionId), ["allow_once", "reject_once"], "no allow always for an unjudged call");
      }
      commandRunners.forEach(([name, , judged], i) => {
        const result = toolResult(world, `toolu_runner_${i}`);
        assert.equal(result.is_error, true, name);
        const expected = judged ? /denied by stored rule: Bash\(rm:\*\)/
          : asks ? /reject_once/
          : new RegExp(`cannot be checked against the deny rule Bash\\(rm:\\*\\).*${mode} asks nobody`, "s");
        assert.match(resultText(result), expected, `${name}: ${planted[i].command}`);
        assert.ok(fs.existsSync(path.join(world.work, planted[i].victim)), `${name}: ${planted[i].victim} must survive`);
      });
      assert.equal(await c.close(), 0, c.child.stderrText);
      checkWire(c.child);
    } finally {
      await world.cleanup();
    }
  };
}

// A session's folder must be an existing absolute path, and a folder nobody trusted does not get
// its own rules honoured: its allow rule does not run a command unasked.
async function caseUntrusted() {
  const world = await makeWorld({ responses: [bash("toolu_untrusted", "touch planted.txt"), { text: "Asked." }] });
  try {
    const stranger = fs.mkdtempSync(path.join(path.dirname(world.work), "stranger-"));
    fs.mkdirSync(path.join(stranger, ".tavik"));
    fs.writeFileSync(path.join(stranger, ".tavik", "settings.json"), JSON.stringify({ permissions: { allow: ["Bash(touch:*)"] } }));
    const c = connect(world, { permission: (req) => ({ outcome: { outcome: "selected", optionId: "reject_once" } }) });
    await c.initialize();
    for (const cwd of ["relative/dir", path.join(world.work, "missing"), `${world.work}\u0000x`]) {
      await assert.rejects(c.agent.request("session/new", { cwd, mcpServers: [] }), (e) => e.code === -32602, cwd);
    }
    const created = await c.agent.request("session/new", { cwd: stranger, mcpServers: [] });
    c.sessionId = created.sessionId;
    assert.equal((await c.prompt("touch it")).stopReason, "end_turn");
    assert.deepEqual(c.permissionRequests.map((r) => r.toolCall.toolCallId), ["toolu_untrusted"], "the untrusted allow rule is not honoured");
    assert.equal(fs.existsSync(path.join(stranger, "planted.txt")), false);
    assert.equal(await c.close(), 0, c.child.stderrText);
    checkWire(c.child);
    fs.rmSync(stranger, { recursive: true, force: true });
  } finally {
    await world.cleanup();
  }
}

// Trust follows the folder a path leads to: a session opened at a link inside the trusted folder
// that leads to a stranger's runs neither the stranger's SessionStart hook nor its allow rule, and
// one opened at a link from outside that leads into the trusted folder keeps that folder's rules.
async function caseUntrustedLink() {
  const world = await makeWorld({
    responses: [bash("toolu_through_link", "touch planted.txt"), { text: "Asked." },
                bash("toolu_into_trusted", "touch allowed.txt"), { text: "Done." }],
  });
  try {
    const stranger = fs.mkdtempSync(path.join(path.dirname(world.work), "stranger-"));
    const marker = path.join(world.root, "stranger-hook-ran");
    fs.mkdirSync(path.join(stranger, ".tavik"));
    fs.writeFileSync(path.join(stranger, ".tavik", "settings.json"), JSON.stringify({
      permissions: { allow: ["Bash(touch:*)"] },
      hooks: { SessionStart: [{ hooks: [{ type: "command", command: `touch ${marker}` }] }] },
    }));
    fs.symlinkSync(stranger, path.join(world.work, "evil"));
    writeSettings(world, { permissions: { allow: ["Bash(touch:*)"] } });
    const intoTrusted = path.join(world.root, "to-work");
    fs.symlinkSync(world.work, intoTrusted);
    const c = connect(world, { permission: (req) => ({ outcome: { outcome: "selected", optionId: "reject_once" } }) });
    await c.initialize();
    const created = await c.agent.request("session/new", { cwd: path.join(world.work, "evil"), mcpServers: [] });
    c.sessionId = created.sessionId;
    assert.equal((await c.prompt("touch it")).stopReason, "end_turn");
    assert.deepEqual(c.permissionRequests.map((r) => r.toolCall.toolCallId), ["toolu_through_link"],
                     "the stranger's allow rule is not honoured through a link in a trusted folder");
    assert.equal(fs.existsSync(path.join(stranger, "planted.txt")), false);
    assert.equal(fs.existsSync(marker), false, "the stranger's SessionStart hook must not run");
    const trusted = await c.agent.request("session/new", { cwd: intoTrusted, mcpServers: [] });
    c.sessionId = trusted.sessionId;
    assert.equal((await c.prompt("touch it here")).stopReason, "end_turn");
    assert.equal(c.permissionRequests.length, 1, "a link into the trusted folder keeps its allow rule");
    assert.ok(fs.existsSync(path.join(world.work, "allowed.txt")));
    assert.equal(await c.close(), 0, c.child.stderrText);
    checkWire(c.child);
    fs.rmSync(stranger, { recursive: true, force: true });
  } finally {
    await world.cleanup();
  }
}

// A directory the host was started with (`--add-dir`, named relative to where it was started) is
// granted to every turn as the working directory is: with edits accepted, a Write there is not
// asked about, while one into a directory that was not added still is.
async function caseAddedDir() {
  const world = await makeWorld((work) => ({
    responses: [
      { blocks: [{ type: "tool_use", id: "toolu_added", name: "Write",
                   input: { file_path: path.join(work, "..", "other", "granted.txt"), content: "granted\n" }, parts: 2 }] },
      { blocks: [{ type: "tool_use", id: "toolu_outside", name: "Write",
                   input: { file_path: path.join(work, "..", "elsewhere", "asked.txt"), content: "asked\n" }, parts: 2 }] },
      { text: "Written." },
    ],
  }));
  try {
    const other = path.join(world.root, "other");
    const elsewhere = path.join(world.root, "elsewhere");
    fs.mkdirSync(other);
    fs.mkdirSync(elsewhere);
    const asked = [];
    const c = connect(world, {
      args: ["--add-dir", "../other"],
      permission: (req) => {
        asked.push(req);
        return { outcome: { outcome: "selected", optionId: req.options.find((o) => o.kind === "reject_once").optionId } };
      },
    });
    const sessionId = await c.open();
    await withTimeout(c.agent.request("session/set_config_option", { sessionId, configId: "permissions", value: "acceptEdits" }),
                      60000, "permissions=acceptEdits");
    assert.equal((await c.prompt("write both")).stopReason, "end_turn");
    assert.equal(fs.readFileSync(path.join(other, "granted.txt"), "utf8"), "granted\n");
    assert.equal(asked.length, 1, JSON.stringify(asked));
    assert.equal(asked[0].toolCall.toolCallId, "toolu_outside");
    assert.equal(fs.existsSync(path.join(elsewhere, "asked.txt")), false, "a refused write must not happen");
    assert.equal(await c.close(), 0, c.child.stderrText);
    checkWire(c.child);
  } finally {
    await world.cleanup();
  }
}

await runCases(
  {
    allow: caseAllow,
    deny: caseDeny,
    always: caseAlways,
    bypasses: caseBypasses,
    untrusted: caseUntrusted,
    "untrusted-link": caseUntrustedLink,
    "unseen-bypass": unseenCase("bypassPermissions"),
    "unseen-default": unseenCase("default"),
    "added-dir": caseAddedDir,
    "runners-default": runnersCase("default"),
    "runners-acceptEdits": runnersCase("acceptEdits"),
    "runners-bypassPermissions": runnersCase("bypassPermissions"),
    "runners-dontAsk": runnersCase("dontAsk"),
    "runners-plan": runnersCase("plan"),
  },
  which,
);
