/*
 * Supplies the text of three ready-made JavaScript workflows as string views, without parsing or
 * running any of it. Each script opens with an exported `meta` object and then uses names it does
 * not define, such as `args`, `agent`, `parallel`, `log` and `json`, so whatever runs it must
 * provide them. All three use `await` and `return` outside any function, so the text has to run as
 * the body of an async function. Each fans work out to agents, sifts their structured results in
 * plain script code and returns one object. The scripts share nothing: each repeats the schemas
 * and argument handling it needs.
 */
#include "workflow/builtin_workflows.hpp"

namespace tavik::workflow {

namespace {

// Runs four sweep agents, one verifier per claim, then one writer. The lists given to `parallel`
// hold functions, not promises, so building them starts no agent. Each verdict travels with its
// claim because the sorting afterwards needs both. Only an explicit `refuted` of false keeps a
// claim and only true rejects it; a missing verdict leaves it in neither list. With 10 claims, 6
// false, 3 true and 1 without a verdict, the result says verified 6, refuted 3. With no claims the
// writer still runs, on two empty lists. Null `args` do not stop the script: a fixed sentence
// becomes the question.
constexpr std::string_view kDeepResearch = R"JS(export const meta = {
  name: 'deep-research',
  description: 'Deep multi-agent research: parallel sweep from several angles, adversarial claim verification, then synthesis',
  whenToUse: 'Use for broad research questions that need coverage from several angles plus verified claims. Pass the research question as args.',
  phases: [
    { title: 'Sweep', detail: 'parallel researchers, one per angle (sources, implementation, limitations, alternatives)' },
    { title: 'Verify', detail: 'one adversarial refuter per claim, defaulting to refuted when evidence is weak' },
    { title: 'Synthesize', detail: 'merge verified claims into a final report, noting refuted claims and gaps' },
  ],
};

const question = args === undefined || args === null
  ? 'No research question was provided in args. State this and stop.'
  : (typeof args === 'string' ? args : json(args));

const angles = [
  'primary sources and official documentation',
  'implementation details, code, and concrete data',
  'known limitations, criticisms, and failure reports',
  'alternatives and comparative context',
];
const claimsSchema = {
  type: 'object',
  required: ['claims'],
  properties: {
    claims: {
      type: 'array',
      items: {
        type: 'object',
        required: ['claim', 'evidence'],
        properties: {
          claim: { type: 'string' },
          evidence: { type: 'string' },
          confidence: { type: 'string', enum: ['high', 'medium', 'low'] },
        },
      },
    },
  },
};
const verdictSchema = {
  type: 'object',
  required: ['refuted', 'reason'],
  properties: { refuted: { type: 'boolean' }, reason: { type: 'string' } },
};

phase('Sweep');
const sweeps = await parallel(angles.map((angle, i) => () => agent(
  'Research the question below, focusing specifically on ' + angle + '. Return only claims you can support with concrete evidence.\n\nQuestion: ' + question,
  { label: 'sweep:' + i, phase: 'Sweep', schema: claimsSchema },
)));
const claims = [];
for (const sweep of sweeps) {
  if (sweep && Array.isArray(sweep.claims)) claims.push(...sweep.claims);
}
log('collected ' + claims.length + ' claims from ' + angles.length + ' research angles');

phase('Verify');
const checked = await parallel(claims.map((claim, i) => () => agent(
  'Adversarially verify this research claim: try to REFUTE it, and default to refuted=true when the evidence does not hold up.\n\nClaim: ' + json(claim) + '\n\nOriginal question: ' + question,
  { label: 'verify:' + i, phase: 'Verify', schema: verdictSchema },
).then((verdict) => ({ claim, verdict }))));
const kept = [];
const refuted = [];
for (const pair of checked) {
  if (!pair) continue;
  if (pair.verdict && pair.verdict.refuted === false) kept.push(pair);
  else if (pair.verdict && pair.verdict.refuted === true) refuted.push(pair);
}
log(kept.length + ' of ' + claims.length + ' claims survived adversarial verification');

phase('Synthesize');
const report = await agent(
  'Write the final research report for the question below using only the verified claims. List refuted claims separately and call out remaining gaps a reader should know about.\n\nQuestion: ' + question + '\n\nVerified claims: ' + json(kept) + '\n\nRefuted claims: ' + json(refuted),
  { label: 'synthesize', phase: 'Synthesize' },
);
return { report, verified: kept.length, refuted: refuted.length };
)JS";

// The second `pipeline` stage takes both the finder's result and the dimension it came from, which
// it needs for labels: the finding index restarts at 0 per dimension, so `verify:correctness:0`
// and `verify:resources:0` stay distinct. A finder without a result counts as having no findings.
// The limit of 6 is stated only in the prompt; neither schema nor code enforces it. If it is kept,
// 4 finders lead to at most 24 verifiers, 28 agents in all. A finding is reported only on an
// explicit `refuted` of false, so a missing verdict drops it. Findings are not deduplicated across
// dimensions, and verdict reasons are not returned.
constexpr std::string_view kBughuntLite = R"JS(export const meta = {
  name: 'bughunt-lite',
  description: 'Lightweight parallel bug hunt: one finder per defect dimension, then one adversarial verifier per finding',
  whenToUse: 'Use for a fast code review of a diff, file, or directory. Pass the review target as args.',
  phases: [
    { title: 'Find', detail: 'parallel finders, one per dimension (correctness, edge cases, regressions, resources)' },
    { title: 'Verify', detail: 'one adversarial refuter per finding, reading the actual code' },
  ],
};

const target = args === undefined || args === null
  ? 'the uncommitted changes in the current repository'
  : (typeof args === 'string' ? args : json(args));

const dimensions = [
  { key: 'correctness', focus: 'logic errors, inverted conditions, off-by-one, wrong variable, missing await or error handling' },
  { key: 'edge-cases', focus: 'null or empty inputs, boundary values, unexpected types, concurrent access' },
  { key: 'regressions', focus: 'guards or behavior the old code enforced that the new code no longer establishes' },
  { key: 'resources', focus: 'leaks, unbounded growth, blocking calls on hot paths, missing cleanup' },
];
const findingsSchema = {
  type: 'object',
  required: ['findings'],
  properties: {
    findings: {
      type: 'array',
      items: {
        type: 'object',
        required: ['file', 'summary', 'failureScenario'],
        properties: {
          file: { type: 'string' },
          line: { type: 'integer' },
          summary: { type: 'string' },
          failureScenario: { type: 'string' },
        },
      },
    },
  },
};
const verdictSchema = {
  type: 'object',
  required: ['refuted', 'reason'],
  properties: { refuted: { type: 'boolean' }, reason: { type: 'string' } },
};

const perDimension = await pipeline(
  dimensions,
  (dim) => agent(
    'Review ' + target + '. Hunt only for ' + dim.key + ' problems: ' + dim.focus + '. Report up to 6 findings, each with file, line, a one-line summary, and a concrete failure scenario.',
    { label: 'find:' + dim.key, phase: 'Find', schema: findingsSchema },
  ),
  (found, dim) => parallel(((found && found.findings) || []).map((finding, i) => () => agent(
    'Adversarially verify this code-review finding in ' + target + ': try to REFUTE it by reading the actual code, and default to refuted=true when the failure scenario cannot happen.\n\nFinding: ' + json(finding),
    { label: 'verify:' + dim.key + ':' + i, phase: 'Verify', schema: verdictSchema },
  ).then((verdict) => ({ finding, verdict })))),
);
const confirmed = [];
for (const pairs of perDimension) {
  for (const pair of pairs || []) {
    if (pair && pair.verdict && pair.verdict.refuted === false) confirmed.push(pair.finding);
  }
}
log(confirmed.length + ' findings survived adversarial verification');
return { confirmed };
)JS";

// Requirement IDs are collected by pattern and deduplicated: `[AUTH-1] login` matches two patterns
// but yields one ID. Without IDs the coverage agent is skipped. Its answer is rebuilt to one row
// per ID: the first row wins, foreign IDs are ignored, and an omitted ID becomes an unknown,
// high-severity gap. Attackers' weaknesses need one `real` vote from two judges, the attacker
// counting as the first of three; coverage gaps skip the vote. With 5 weaknesses, 3 voted real and
// 2 gaps, `confirmed` is 5 and `rejected` is 2, since gaps never enter the rejected count.
constexpr std::string_view kPlanHunter = R"JS(export const meta = {
  name: 'plan-hunter',
  description: 'Adversarial implementation plan review: parallel attackers per lens, a judge vote per weakness, deterministic requirement coverage, then a hardened plan',
  whenToUse: 'Use to harden an implementation plan before execution. Pass args as a plan string or { plan, requirements? }.',
  phases: [
    { title: 'Attack', detail: 'parallel attackers, one per lens (feasibility, edge cases, integration, rollback, scope, requirement coverage)' },
    { title: 'Vote', detail: 'two extra judges per weakness; with the attacker that makes a 2-of-3 majority' },
    { title: 'Harden', detail: 'rewrite the plan addressing every confirmed weakness and requirement coverage gaps' },
  ],
};

let plan;
if (args === undefined || args === null) plan = 'No plan was provided in args. State this and stop.';
else if (typeof args === 'string') plan = args;
else if (typeof args === 'object' && args.plan) plan = args.plan;
else plan = json(args);
const rawRequirements = args !== null && typeof args === 'object' && args.requirements ? args.requirements : undefined;
const requirementsText = rawRequirements === undefined ? '' : (typeof rawRequirements === 'string' ? rawRequirements : json(rawRequirements));
const packet = rawRequirements === undefined
  ? 'Plan:\n' + plan
  : 'Requirements / acceptance ledger:\n' + requirementsText + '\n\nPlan:\n' + plan;

const ID = /^[A-Za-z][A-Za-z0-9_.-]{1,63}$/;
const EXCLUDED_NAMES = ['text', 'description', 'detail', 'title', 'summary', 'acceptance', 'criteria'];
const IGNORED_HITS = ['Requirement', 'Requirements', 'Acceptance', 'Criteria', 'Plan', 'ID', 'Id'];
const ID_KEYS = ['id', 'requirementId', 'requirement_id', 'key', 'name'];
const collected = [];
function collectText(text) {
  const passes = [
    /(?:^|[^A-Za-z0-9_])(?:id|requirementId|requirement|req)\s*[:=#]\s*([A-Za-z][A-Za-z0-9_.-]{0,63})/gi,
    /\[([A-Za-z][A-Za-z0-9_.-]{0,63})\]/g,
    /(?:^|\n)\s*(?:[-*]\s*)?(?:\d+[.)]\s*)?([A-Za-z][A-Za-z0-9_.-]{0,63})\s*[:)]/g,
    /\b([A-Z][A-Z0-9_]{1,20}-[A-Z0-9][A-Z0-9_.-]*)\b/g,
  ];
  for (const pass of passes) {
    for (const match of text.matchAll(pass)) {
      if (!IGNORED_HITS.includes(match[1])) collected.push(match[1]);
    }
  }
}
function walk(value, name) {
  if (typeof value === 'string') {
    if (name !== undefined && ID.test(name) && !EXCLUDED_NAMES.includes(name)) collected.push(name);
    collectText(value);
  } else if (Array.isArray(value)) {
    for (const element of value) walk(element, undefined);
  } else if (value !== null && typeof value === 'object') {
    const own = ID_KEYS.map((k) => value[k]).find((v) => v);
    if (typeof own === 'string') collected.push(own);
    for (const [key, member] of Object.entries(value)) {
      if (/^(id|requirementId|requirement_id|key|name)$/i.test(key)) continue;
      if (ID.test(key) && !EXCLUDED_NAMES.includes(key) && (typeof member === 'string' || typeof member === 'object')) {
        collected.push(key);
      }
      walk(member, key);
    }
  }
}
walk(rawRequirements, undefined);
const ids = [];
for (const id of collected.map((c) => String(c).trim())) {
  if (id && !ids.includes(id)) ids.push(id);
}

const weaknessSchema = {
  type: 'object',
  required: ['weaknesses'],
  properties: {
    weaknesses: {
      type: 'array',
      items: {
        type: 'object',
        required: ['title', 'detail'],
        properties: {
          title: { type: 'string' },
          detail: { type: 'string' },
          severity: { type: 'string', enum: ['high', 'medium', 'low'] },
          requirementId: { type: 'string' },
        },
      },
    },
  },
};
const coverageSchema = {
  type: 'object',
  required: ['rows'],
  properties: {
    rows: {
      type: 'array',
      items: {
        type: 'object',
        required: ['requirementId', 'status', 'evidence'],
        properties: {
          requirementId: { type: 'string' },
          status: { type: 'string', enum: ['covered', 'partial', 'missing', 'unknown'] },
          evidence: { type: 'string' },
        },
      },
    },
  },
};
const voteSchema = {
  type: 'object',
  required: ['real', 'reason'],
  properties: { real: { type: 'boolean' }, reason: { type: 'string' } },
};

phase('Attack');
let coverage = {
  providedIds: ids, assessedIds: [], missingAssessments: ids,
  covered: [], partial: [], missing: [], unknown: [], rows: [],
};
const coverageWeaknesses = [];
if (ids.length > 0) {
  const assessed = await agent(
    'Assess requirement coverage for the implementation plan. You MUST return exactly one rows[] entry for every provided requirement ID, using only these IDs: ' + json(ids) + '. Status meanings: covered=substantively addressed by the plan, partial=some work but gaps remain, missing=not addressed, unknown=insufficient evidence.\n\n' + packet,
    { label: 'coverage:requirements', phase: 'Attack', schema: coverageSchema },
  );
  // A Map, not a plain object: an id such as constructor or toString would otherwise be found on
  // the object's prototype and count as assessed without any row for it.
  const byId = new Map();
  for (const row of (assessed && assessed.rows) || []) {
    const id = String(row.requirementId ?? '').trim();
    if (ids.includes(id) && !byId.has(id)) byId.set(id, row);
  }
  const statuses = ['covered', 'partial', 'missing', 'unknown'];
  const rows = ids.map((id) => {
    const row = byId.get(id);
    if (!row) return { requirementId: id, status: 'unknown', evidence: 'coverage assessor omitted this requirement ID' };
    return { requirementId: id, status: statuses.includes(row.status) ? row.status : 'unknown', evidence: String(row.evidence ?? '') };
  });
  const missingAssessments = ids.filter((id) => !byId.has(id));
  coverage = {
    providedIds: ids,
    assessedIds: ids.filter((id) => byId.has(id)),
    missingAssessments,
    covered: rows.filter((r) => r.status === 'covered').map((r) => r.requirementId),
    partial: rows.filter((r) => r.status === 'partial').map((r) => r.requirementId),
    missing: rows.filter((r) => r.status === 'missing').map((r) => r.requirementId),
    unknown: rows.filter((r) => r.status === 'unknown').map((r) => r.requirementId),
    rows,
  };
  for (const row of rows) {
    if (row.status === 'covered') continue;
    const unassessed = missingAssessments.includes(row.requirementId);
    coverageWeaknesses.push({
      title: 'Requirement coverage gap: ' + row.requirementId,
      detail: row.status === 'unknown' && unassessed
        ? 'Requirement ID was not assessed by the coverage agent: ' + row.evidence
        : 'Requirement coverage status is ' + row.status + ': ' + row.evidence,
      severity: row.status === 'missing' || unassessed ? 'high' : 'medium',
      requirementId: row.requirementId,
    });
  }
  log('requirement coverage assessed ' + coverage.assessedIds.length + '/' + ids.length + ' provided IDs; gaps=' + coverageWeaknesses.length);
}

const lenses = [
  'technical feasibility and hidden complexity',
  'edge cases and failure modes the plan ignores',
  'integration with existing code and migration order',
  'rollback safety and partial-failure recovery',
  'scope creep and missing acceptance criteria',
  'requirement coverage: check every requirement ID is substantively covered, not merely tagged with [COVERS:ID]',
];
const attacks = await parallel(lenses.map((lens, i) => () => agent(
  'Attack the implementation plan below through one lens only: ' + lens + '. Report concrete weaknesses, not style preferences. If this is the requirement coverage lens, name the relevant requirementId for each coverage weakness.\n\n' + packet,
  { label: 'attack:' + i, phase: 'Attack', schema: weaknessSchema },
)));
const weaknesses = [];
for (const attack of attacks) {
  if (attack && Array.isArray(attack.weaknesses)) weaknesses.push(...attack.weaknesses);
}
log('collected ' + weaknesses.length + ' candidate weaknesses across ' + lenses.length + ' lenses');

phase('Vote');
const votes = await parallel(weaknesses.map((weakness, i) => () => parallel([0, 1].map((v) => () => agent(
  'Judge whether this weakness in the plan is real and worth addressing, or a false alarm. Be skeptical.\n\nWeakness: ' + json(weakness) + '\n\n' + packet,
  { label: 'vote:' + i + ':' + v, phase: 'Vote', schema: voteSchema },
)))));
const voted = weaknesses.filter((_, i) => (votes[i] || []).some((vote) => vote && vote.real === true));
const confirmed = [...voted, ...coverageWeaknesses];
log(confirmed.length + ' weaknesses confirmed, including ' + coverageWeaknesses.length + ' deterministic requirement coverage gaps');

phase('Harden');
const hardenedPlan = await agent(
  'Rewrite the implementation plan to address every confirmed weakness below. Keep what already works, preserve/strengthen substantive requirement coverage, and call out any weakness you intentionally accept instead of fixing. The structured requirementCoverage summary is authoritative: every non-covered or unassessed requirement ID must be addressed.\n\n' + packet + '\n\nRequirement coverage summary: ' + json(coverage) + '\n\nConfirmed weaknesses: ' + json(confirmed),
  { label: 'harden', phase: 'Harden' },
);
return { hardenedPlan, confirmed: confirmed.length, rejected: weaknesses.length - voted.length, requirementCoverage: coverage };
)JS";

}  // namespace

// Hands out the scripts as bare text, with no separate name or description: those exist only in
// each script's `meta`, so a caller looking for `plan-hunter` has to read them from there. The
// caller gets a reference to a shared, constant list and owns nothing. A view copied out of it
// stays usable for the whole run of the program, because it points into a string literal rather
// than into the vector.
const std::vector<std::string_view>& builtin_workflow_sources() {
  // Built on the first call and reused afterwards; C++ makes threads that arrive together wait for
  // that single construction. Only the views are copied into the vector, not the script text. The
  // constants are local to this source file, so a new script is reachable from outside only once
  // it is listed here. Each view covers exactly what stands between the raw string delimiters, so
  // the text starts at `export` with no blank line before it, and a script must not contain the
  // closing delimiter sequence itself.
  static const std::vector<std::string_view> kSources = {kDeepResearch, kBughuntLite, kPlanHunter};
  // Returning a reference is valid because the vector has static storage and outlives the call. It
  // is destroyed during program exit, though, so code running in later static destructors must not
  // use the reference.
  return kSources;
}

}  // namespace tavik::workflow
