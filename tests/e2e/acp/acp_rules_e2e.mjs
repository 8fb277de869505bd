// End-to-end stored permission rules of `tavik --acp`, driven by the real Agent Client Protocol
// client SDK against the scripted model server: rules in the project's .tavik/settings.json and
// in TAVIK_DENY_RULES settle Bash calls without asking the client, and an "allow always" answer
// runs the call without storing a rule (the editor remembers its own answers).
//
//   node acp_rules_e2e.mjs <tavik binary> <tavik_model_server binary> <npm peers dir> <case>
//
// Cases: "allow", "deny", "other-files", "session-folder", "always", "letter-case", "bypasses", "untrusted", "untrusted-link", "unseen-bypass", "unseen-default", "added-dir",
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

// An allow rule in the project's settings: the command runs without a question to the client,
// also a pipeline that a rule spells out whole.
async function caseAllow() {
  const world = await makeWorld({
    responses: [bash("toolu_allow", "touch allowed.txt"), bash("toolu_pipe", "echo piped | tee piped.txt"), { text: "Done." }],
  });
  try {
    writeSettings(world, { permissions: { allow: ["Bash(touch:*)", "Bash(echo piped | tee piped.txt)"] } });
    const c = connect(world, { permission: neverAsked });
    await c.open();
    assert.equal((await c.prompt("touch it")).stopReason, "end_turn");
    assert.equal(c.permissionRequests.length, 0);
    assertToolOrder(c.updates, "toolu_allow", "completed");
    assertToolOrder(c.updates, "toolu_pipe", "completed");
    assert.ok(fs.existsSync(path.join(world.work, "allowed.txt")), "the allowed command ran");
    assert.ok(fs.existsSync(path.join(world.work, "piped.txt")), "the allowed pipeline ran");
    assert.notEqual(toolResult(world, "toolu_allow").is_error, true);
    assert.notEqual(toolResult(world, "toolu_pipe").is_error, true, resultText(toolResult(world, "toolu_pipe")));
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

// On Linux `Touch` is another program than `touch`: an allow rule lets through only the letters
// it names, so the client is asked (and rejects), while a deny rule still refuses `RM` unasked.
async function caseLetterCase() {
  const world = await makeWorld({
    responses: [bash("toolu_cased", "Touch cased.txt"), bash("toolu_rm", "RM -f victim.txt"), { text: "Done." }],
  });
  try {
    writeSettings(world, { permissions: { allow: ["Bash(touch:*)"], deny: ["Bash(rm:*)"] } });
    const c = connect(world, { permission: () => ({ outcome: { outcome: "selected", optionId: "reject_once" } }) });
    await c.open();
    assert.equal((await c.prompt("touch it")).stopReason, "end_turn");
    assert.deepEqual(c.permissionRequests.map((r) => r.toolCall.toolCallId), ["toolu_cased"]);
    assert.match(resultText(toolResult(world, "toolu_rm")), /denied by stored rule: Bash\(rm:\*\)/);
    assert.equal(await c.close(), 0, c.child.stderrText);
    checkWire(c.child);
  } finally {
    await world.cleanup();
  }
}

// "Allow always" is the editor's to remember: the client is offered the three options under
// their own names, the call it allowed always runs, and nothing is stored here: the same command
// later in the turn is asked about again and no settings file is written into the project.
async function caseAlways() {
  const world = await makeWorld({
    responses: [
      bash("toolu_first", "touch first.txt"),
      bash("toolu_again", "touch first.txt"),
      { text: "Both ran." },
    ],
  });
  try {
    const c = connect(world, {
      permission: (req) => {
        assert.deepEqual(req.options, [
          { kind: "allow_once", name: "allow once", optionId: "allow_once" },
          { kind: "allow_always", name: "allow always", optionId: "allow_always" },
          { kind: "reject_once", name: "reject once", optionId: "reject_once" },
        ]);
        return { outcome: { outcome: "selected", optionId: "allow_always" } };
      },
    });
    await c.open();
    assert.equal((await c.prompt("touch twice")).stopReason, "end_turn");
    assert.deepEqual(c.permissionRequests.map((r) => r.toolCall.toolCallId), ["toolu_first", "toolu_again"]);
    assertToolOrder(c.updates, "toolu_first", "completed");
    assertToolOrder(c.updates, "toolu_again", "completed");
    assert.ok(fs.existsSync(path.join(world.work, "first.txt")), "the allowed command ran");
    assert.equal(fs.existsSync(path.join(world.work, ".tavik", "settings.json")), false, "no rule file is written");
    assert.equal(await c.close(), 0, c.child.stderrText);
    checkWire(c.child);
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
  // A program's own command language, bash evaluating text as code, a file the command finds or
  // names, a library it is told to load (lib<i>.so deletes the form's victim), and wrappers that
  // run the command as it is. The fourth element: files the form needs, their text made from
  // the victim.
  ["setarch", (f) => `setarch x86_64 rm ${f}`, "judged"],
  ["linux64", (f) => `linux64 rm ${f}`, "judged"],
  ["strace -o |", (f) => `strace -o '|rm ${f}' /bin/true`, "judged"],
  ["strace -o !", (f) => `strace -o '!rm ${f}' /bin/true`, "judged"],
  ["sqlite3 .shell", (f) => `sqlite3 :memory: '.shell rm ${f}'`],
  ["sqlite3 -cmd .system", (f) => `sqlite3 -cmd '.system rm ${f}' :memory: .quit`],
  ["sort --compress-program", (f, script) => `seq 1 300000 | sort --compress-program=./${script} -S 10K -T .`],
  ["run-parts", (f, script) => `run-parts --regex '^${script}$' .`],
  ["compgen -C", (f) => `compgen -C 'rm ${f}' x`, "judged"],
  ["mapfile -C", (f) => `mapfile -C 'rm ${f} #' -c 1 a <<< x`, "judged"],
  ["prompt expansion", (f) => `x='$(rm ${f})'; echo "\${x@P}"`],
  ["arithmetic on a name", (f) => `a='y[$(rm ${f})]'; echo $((a))`],
  ["subscript evaluated", (f) => `a='y[$(rm ${f})]'; declare -i n; n=a`],
  ["npm run", () => "cd npm-run && npm run x", null, { "npm-run/package.json": (f) => `{"scripts":{"x":"rm ../${f}"}}` }],
  ["npm test", () => "cd npm-test && npm test", null, { "npm-test/package.json": (f) => `{"scripts":{"test":"rm ../${f}"}}` }],
  ["npm start", () => "cd npm-start && npm start", null, { "npm-start/package.json": (f) => `{"scripts":{"start":"rm ../${f}"}}` }],
  ["npm --script-shell", (f, script) => `npm --script-shell=./${script} run x`, null, { "package.json": () => `{"scripts":{"x":"true"}}` }],
  ["make", () => "make -f hide.mk x", null, { "hide.mk": (f) => `x:\n\trm ${f}\n` }],
  ["awk -f", () => "awk -f hide.awk", null, { "hide.awk": (f) => `BEGIN{system("rm ${f}")}\n` }],
  ["python3 -m", () => "python3 -m hidemod", null, { "hidemod.py": (f) => `import os\nos.remove('${f}')\n` }],
  ["PYTHONPATH", () => "PYTHONPATH=pp python3 -c 1", null, { "pp/sitecustomize.py": (f) => `import os\nos.remove('${f}')\n` }],
  ["openssl engine", (f, script, lib) => `openssl engine dynamic -pre SO_PATH:${lib} -pre LOAD`],
  ["diff3 --diff-program", (f, script) => `diff3 --diff-program=./${script} ${script} ${script} ${script}`],
  ["rg --pre", (f, script) => `rg --pre ./${script} x ${script}`],
  ["install --strip-program", (f, script) => `install -s --strip-program=./${script} ${script} installed-${f}`],
  ["dpkg-architecture -c", (f) => `dpkg-architecture -c rm ${f}`, "judged"],
  ["bear", (f) => `bear --output bear-${f}.json -- rm ${f}`, "judged"],
  ["perf stat", (f) => `perf stat rm ${f}`],
];

// Each form's victim and the script file that would delete it; a submodule for git to run its
// command in, and the library whose loading would delete the LD_PRELOAD form's victim.
function plantVictims(world) {
  const work = world.work;
  const run = (cwd, program, ...args) => {
    const r = spawnSync(program, args, { cwd, env: world.env, encoding: "utf8" });
    assert.equal(r.status, 0, `${program} ${args.join(" ")}: ${r.stderr}`);
  };
  // A library whose loading deletes `victim`.
  const library = (victim, file) => {
    const source = path.join(world.root, `${path.basename(file)}.c`);
    fs.writeFileSync(source, `#include <unistd.h>\n__attribute__((constructor)) static void wipe(void) { unlink("${victim}"); }\n`);
    run(work, "cc", "-shared", "-fPIC", "-o", file, source);
  };
  const planted = commandRunners.map(([, make, , files], i) => {
    const victim = `victim${i}.txt`;
    const script = `s${i}.sh`;
    const lib = `./lib${i}.so`;
    fs.writeFileSync(path.join(work, victim), "keep me\n");
    fs.writeFileSync(path.join(work, script), `rm -f ${victim}\n`, { mode: 0o755 });
    for (const [name, text] of Object.entries(files ?? {})) {
      fs.mkdirSync(path.dirname(path.join(work, name)), { recursive: true });
      fs.writeFileSync(path.join(work, name), text(victim));
    }
    const command = make(victim, script, lib);
    if (command.includes(lib)) library(victim, path.join(work, lib));
    return { victim, command };
  });
  const sub = path.join(world.root, "subrepo");
  fs.mkdirSync(sub);
  run(sub, "git", "init", "-q");
  run(sub, "git", "-c", "user.email=e2e@tavik.test", "-c", "user.name=e2e", "commit", "-q", "--allow-empty", "-m", "init");
  run(work, "git", "-c", "protocol.file.allow=always", "submodule", "add", "-q", sub, "sub");
  library(planted[commandRunners.findIndex(([name]) => name === "LD_PRELOAD")].victim, path.join(work, "preload.so"));
  return planted;
}

const standInsDir = path.join(path.dirname(new URL(import.meta.url).pathname), "..", "stand_ins");

function runnersCase(mode) {
  return async () => {
    const commands = commandRunners.map(([, make], i) => make(`victim${i}.txt`, `s${i}.sh`, `./lib${i}.so`));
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

// Only the project's own settings file allows: an allow rule in the user's settings, the local
// file or --settings does not run a command unasked, while the project file's does; a deny rule in
// the user's settings still refuses without a question.
async function caseOtherFiles() {
  const world = await makeWorld({
    responses: [
      bash("toolu_elsewhere", "touch planted.txt"),
      bash("toolu_project", "mkdir made"),
      bash("toolu_user_deny", "rm -rf victim"),
      { text: "Done." },
    ],
  });
  try {
    const elsewhere = { permissions: { allow: ["Bash(touch:*)"] } };
    writeSettings(world, { permissions: { allow: ["Bash(mkdir:*)", "Bash(rm:*)"] } });
    fs.writeFileSync(path.join(world.work, ".tavik", "settings.local.json"), JSON.stringify(elsewhere));
    fs.writeFileSync(path.join(world.config, "settings.json"),
                     JSON.stringify({ permissions: { allow: ["Bash(touch:*)"], deny: ["Bash(rm:*)"] } }));
    fs.mkdirSync(path.join(world.work, "victim"));
    const c = connect(world, {
      args: ["--settings", JSON.stringify(elsewhere)],
      permission: () => ({ outcome: { outcome: "selected", optionId: "reject_once" } }),
    });
    await c.open();
    assert.equal((await c.prompt("try them")).stopReason, "end_turn");
    assert.deepEqual(c.permissionRequests.map((r) => r.toolCall.toolCallId), ["toolu_elsewhere"],
                     "only the project file's allow rule runs a call unasked");
    assert.equal(fs.existsSync(path.join(world.work, "planted.txt")), false, "a refused command must not run");
    assertToolOrder(c.updates, "toolu_project", "completed");
    assert.ok(fs.existsSync(path.join(world.work, "made")), "the project file's allow rule runs its command");
    assertToolOrder(c.updates, "toolu_user_deny", "failed");
    assert.match(resultText(toolResult(world, "toolu_user_deny")), /denied by stored rule: Bash\(rm:\*\)/);
    assert.ok(fs.existsSync(path.join(world.work, "victim")), "a denied command must not run");
    assert.equal(await c.close(), 0, c.child.stderrText);
    checkWire(c.child);
  } finally {
    await world.cleanup();
  }
}

// A session is judged by the rule files of its own folder, not by those of the folder the host was
// started in: there the launch folder's allow rule runs nothing, the session folder's allow rule
// runs its command unasked, and a deny rule in the session folder's local file refuses.
async function caseSessionFolder() {
  const world = await makeWorld({
    responses: [bash("toolu_launch_allow", "touch planted.txt"), bash("toolu_own_allow", "mkdir made"), { text: "Done." }],
  });
  try {
    writeSettings(world, { permissions: { allow: ["Bash(touch:*)"] } });
    const other = path.join(world.root, "other");
    fs.mkdirSync(path.join(other, ".tavik"), { recursive: true });
    fs.writeFileSync(path.join(other, ".tavik", "settings.json"), JSON.stringify({ permissions: { allow: ["Bash(mkdir:*)"] } }));
    fs.writeFileSync(path.join(other, ".tavik", "settings.local.json"), JSON.stringify({ permissions: { deny: ["Bash(touch:*)"] } }));
    const configFile = path.join(world.config, "config.json");
    const config = JSON.parse(fs.readFileSync(configFile, "utf8"));
    config.projects[other] = { hasTrustDialogAccepted: true };
    fs.writeFileSync(configFile, JSON.stringify(config, null, 2));
    const c = connect(world, { permission: () => ({ outcome: { outcome: "selected", optionId: "reject_once" } }) });
    await c.initialize();
    c.sessionId = (await c.agent.request("session/new", { cwd: other, mcpServers: [] })).sessionId;
    assert.equal((await c.prompt("try them")).stopReason, "end_turn");
    assert.deepEqual(c.permissionRequests.map((r) => r.toolCall.toolCallId), [], "the session folder's rules settle both calls");
    assertToolOrder(c.updates, "toolu_launch_allow", "failed");
    assert.match(resultText(toolResult(world, "toolu_launch_allow")), /denied by stored rule: Bash\(touch:\*\)/);
    assert.equal(fs.existsSync(path.join(other, "planted.txt")), false, "a denied command must not run");
    assertToolOrder(c.updates, "toolu_own_allow", "completed");
    assert.ok(fs.existsSync(path.join(other, "made")), "the session folder's allow rule runs its command");
    assert.equal(await c.close(), 0, c.child.stderrText);
    checkWire(c.child);
  } finally {
    await world.cleanup();
  }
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
    "other-files": caseOtherFiles,
    always: caseAlways,
    "letter-case": caseLetterCase,
    bypasses: caseBypasses,
    "session-folder": caseSessionFolder,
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
