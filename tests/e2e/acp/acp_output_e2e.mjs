// Commands that misbehave, end to end: a program killed in the middle of a command. The real
// binary, the real client SDK, the scripted model server.
//
//   node acp_output_e2e.mjs <tavik binary> <tavik_model_server binary> <npm peers dir> <case>
//
// Cases: "killed" (kill -9 of tavik mid-command leaves no process of the command's group).

import fs from "node:fs";
import assert from "node:assert/strict";
import {
  allowOnce,
  connect,
  makeWorld,
  runCases,
  setup,
} from "./harness.mjs";

const { which } = await setup();

// The members of process group `pgid` that still run (a zombie has ended; it only waits for
// whoever reaps it).
function liveMembers(pgid) {
  const out = [];
  for (const entry of fs.readdirSync("/proc")) {
    if (!/^\d+$/.test(entry)) continue;
    let stat;
    try {
      stat = fs.readFileSync(`/proc/${entry}/stat`, "utf8");
    } catch {
      continue;
    }
    const fields = stat.slice(stat.lastIndexOf(")") + 2).split(" ");
    if (Number(fields[2]) === pgid && fields[0] !== "Z") out.push(`${entry} ${stat.slice(0, stat.lastIndexOf(")") + 1)}`);
  }
  return out;
}

// A command's whole process group dies with tavik, however tavik ends: here by kill -9 while a
// pipeline and a sleeping shell run. Three rounds: the probe saw shells survive one run in three.
async function caseKilled() {
  const command = "echo pgid=$(cut -d' ' -f5 /proc/$$/stat); sleep 301 | cat; sleep 302";
  const world = await makeWorld({
    fallback: { blocks: [{ type: "tool_use", id: "toolu_sleepy", name: "Bash", input: { command } }] },
    responses: [],
  });
  try {
    for (let round = 0; round < 3; round++) {
      const c = connect(world, { permission: allowOnce });
      await c.open();
      const prompt = c.prompt("run it", 120000).catch(() => {});
      const progress = await c.waitUpdate(
        (u) => u.update.sessionUpdate === "tool_call_update" && JSON.stringify(u.update.content ?? []).includes("pgid="),
        60000,
        "the command's first line",
      );
      const pgid = Number(/pgid=(\d+)/.exec(JSON.stringify(progress.update.content))[1]);
      assert.ok(pgid > 1);
      const end = Date.now() + 10000;
      while (liveMembers(pgid).length < 3 && Date.now() < end) await new Promise((r) => setTimeout(r, 50));
      assert.ok(liveMembers(pgid).length >= 3, `the pipeline runs: ${liveMembers(pgid).join("; ")}`);
      c.child.closing = true;
      c.child.kill("SIGKILL");
      await prompt;
      while (liveMembers(pgid).length > 0 && Date.now() < end + 5000) await new Promise((r) => setTimeout(r, 50));
      assert.deepEqual(liveMembers(pgid), [], `round ${round}: the command's group outlived tavik`);
    }
  } finally {
    await world.cleanup();
  }
}

await runCases({ killed: caseKilled }, which);
