/*
 * Holds the two texts that tell a model how to write and run a workflow script: the long usage
 * prompt and the shorter description of the script field. Both are compile-time constants in an
 * unnamed namespace, reached through the two functions at the end. They only describe the script
 * interface and enforce nothing, so they have to be kept in step with what actually runs the
 * scripts. Several rules appear in both texts, such as the static meta literal, plain JavaScript
 * and pipeline as the default, so a change to one of these belongs in both.
 */
#include "tools-workflow/workflow_prompt.hpp"

namespace tavik::tools_workflow {

namespace {

constexpr std::string_view kScriptDescription =
    "Self-contained workflow script. Must begin with `export const meta = { name, description, phases }`; "
    "meta.description and meta.phases are shown first in the permission review, so make them user-readable with "
    "clear phase details covering the agent plan, scope, risks, and verification; meta must be a pure static object "
    "literal with no functions, variables, spreads, computed values, or template interpolation. Use plain "
    "JavaScript, not TypeScript. The script body can use `agent(prompt, opts?)`, `agent({ prompt, ...opts })`, "
    "`parallel(thunks)`, `pipeline(items, ...stages)`, `phase(title)`, `phase(title, fn)`, `workflow()`, `log()`, "
    "`prompt(value)`, and `json(value)`. Prefer `pipeline`: each item flows independently and stage callbacks "
    "receive `(prevResult, originalItem, index)`. Use `parallel` only for a true barrier; throwing thunks or failed "
    "agents return `null`, so filter Boolean results. `agent()` options should include label and phase; include "
    "schema when the script needs structured JSON from the subagent. Pass prior agent results to downstream agents "
    "by embedding them in the downstream prompt with `json(value)` or `JSON.stringify(value, null, 2)`, not by "
    "putting notes/results in `opts` or `options`; options are control metadata only and are not visible to the "
    "subagent. `agent()` accepts strings or objects; objects without `prompt` are serialized as stable JSON prompts, "
    "not `[object Object]`. For review/audit/research-style workflows, include a verification stage \u2014 "
    "adversarial verifiers prompted to REFUTE each finding, a multi-lens judge vote, or a completeness critic \u2014 "
    "instead of trusting single-pass findings. Workflow waits for completion and returns the final result directly; "
    "do not Sleep or poll after calling it.";

// A raw literal: it ends at the first closing parenthesis followed directly by a double quote, so
// the text must not contain that pair. Escapes are not processed, so \n in the sample scripts
// stays a backslash and an n, as JavaScript needs it, and dashes are typed directly. In the panel
// sample each finding gets three judges, so finding 1 owns votes 3 to 5 and needs two that do not
// refute it; a null vote does not count in its favour. Adding a lens means changing both 3s. With
// the stated cap, 8 cores allow 6 concurrent agents and 32 cores allow 16.
constexpr std::string_view kUsage = R"(Execute a deterministic JavaScript workflow that orchestrates multiple local subagents.

A workflow structures work across many agents: comprehensive coverage (many readers or reviewers working in parallel), confidence (independent and adversarial checks of every finding) and scale beyond one context (migrations, audits, broad sweeps). The script encodes what fans out, what verifies and what synthesizes.

ONLY call this tool when the user explicitly opted into workflow / ultrawork / multi-agent orchestration. Scout first (list the files, scope the diff, find the targets), then encode the discovered work-list in the workflow.

Common workflow shapes you can chain across turns:
- Understand: parallel readers per area -> a structured map of the code.
- Design: parallel proposals -> judge panel -> one chosen design.
- Review: one reviewer per dimension -> one adversarial verifier per finding -> confirmed findings.
- Research: parallel angles -> claim verification -> synthesis.
- Migrate: one agent per file or module with isolation: "worktree" -> verification -> merge plan.

Pass new scripts inline via `script`; do not Write them to a file first. The script must begin with `export const meta = { name, description, phases }`; its description and phases are shown first in the permission review. meta is a pure static object literal. Phase titles in meta.phases must equal those of the phase() calls.

Scripts are plain JavaScript, not TypeScript. The body runs in an async context (top-level await and return work). Standard built-ins are available except `Date.now()`, `Math.random()` and argless `new Date()`, which throw because they would break resume; pass timestamps through `args`. There are no file-system or Node.js interfaces: agents do the work.

Script hooks:
- agent(prompt, { label, phase, schema, model, agentType, isolation }): runs one subagent and returns its final text, or with a schema the validated JSON object (null when the agent failed). Hand-off data goes into the next prompt with `json(value)`, never into options.
- pipeline(items, ...stages): the default. Each item flows through the stages on its own, with no barrier between stages; a stage receives (prevResult, originalItem, index); a throwing stage drops its item to null.
- parallel(thunks): a true barrier; failures resolve to null.
- phase(title) / log(message): mark progress; log() what a bounded script dropped.
- args: the input's `args`, verbatim.
- budget: the output-token ceiling: `budget.total`, `budget.spent()`, `budget.remaining()`; once spent, agent() throws.
- workflow(name, args): runs a saved workflow inline and returns its result.

Concurrent agent() calls are capped at min(16, cpu cores - 2) per workflow; excess calls queue. Total agent calls per run are capped at 1000.

The canonical multi-stage pattern — pipeline by default, each dimension verifies as soon as its review completes:
    export const meta = { name: 'review-changes', description: 'Review the diff by dimension, verify each finding', phases: ['Review', 'Verify'] };
    const dims = ['correctness', 'security', 'performance'];
    const findingSchema = { type: 'object', required: ['findings'], properties: { findings: { type: 'array' } } };
    const verdictSchema = { type: 'object', required: ['refuted', 'reason'], properties: { refuted: { type: 'boolean' } } };
    const results = await pipeline(dims,
      (dim) => agent(`Review the uncommitted diff for ${dim} problems.`, { label: `review:${dim}`, phase: 'Review', schema: findingSchema }),
      (found) => parallel((found.findings || []).map((f, i) => () =>
        agent(`Try to REFUTE this finding:\n${json(f)}`, { label: `verify:${i}`, phase: 'Verify', schema: verdictSchema })
          .then((v) => (v && v.refuted === false ? f : null)))));
    return results.flat().filter(Boolean);

Loop-until-dry with a multi-lens panel — for unknown-size discovery, keep going until consecutive rounds add nothing new:
    const seen = new Set(); const confirmed = []; let dry = 0;
    while (dry < 2) {
      const round = await agent(`Find bugs not in this list:\n${json([...seen])}`, { label: 'find', phase: 'Find', schema: findingSchema });
      const fresh = (round?.findings || []).filter((f) => !seen.has(f.summary));
      if (fresh.length === 0) { dry++; continue; }
      dry = 0;
      for (const f of fresh) seen.add(f.summary);
      const votes = await parallel(fresh.flatMap((f) => ['correctness', 'security', 'reproducibility'].map((lens) => () =>
        agent(`As a ${lens} judge, is this real?\n${json(f)}`, { label: `judge:${lens}`, phase: 'Judge', schema: verdictSchema }))));
      fresh.forEach((f, i) => { if (votes.slice(i * 3, i * 3 + 3).filter((v) => v && v.refuted === false).length >= 2) confirmed.push(f); });
    }
    // Deduplicate against the seen set, not the confirmed list.
    return confirmed;

Quality patterns — common shapes; pick by task and compose freely:
- Adversarial verify: one verifier per finding, prompted to REFUTE it; keep what survives.
- Perspective-diverse verify: verifiers with different lenses for findings that matter.
- Judge panel: several judges vote; keep the majority.
- Loop-until-dry: repeat discovery until rounds stop adding anything.
- Multi-modal sweep: search by several methods (grep, reading, tests) in parallel.
- Completeness critic: a final agent asks what the run missed.
- No silent caps: when a script bounds its work, log() what it dropped.

Scale to what the user asked for: "find any bugs" is not "thoroughly audit this" or "be comprehensive". Lean to thoroughness for research, review and audit and to brevity for quick checks, and compose new harnesses when the shapes above do not fit.

Use `status: "running"` only to inspect live workflow progress; do not combine status queries with scripts. The tool waits for completion and returns the final result or status directly: do not Sleep or poll after a launch unless the user asks to inspect live progress.)";

}  // namespace

// Returns a view of static text, so callers may keep it for the life of the program without
// copying. The view carries its length, so it costs no scan of this long text on each call.
std::string_view workflow_usage_prompt() { return kUsage; }
// Kept apart from the usage prompt because it documents a single input field. The same lifetime
// holds: the view never dangles, and the text is the same on every call.
std::string_view script_field_description() { return kScriptDescription; }

}  // namespace tavik::tools_workflow
