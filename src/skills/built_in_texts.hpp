/*
 * Supplies the wording of the built-in skills as constants that live as long as the program,
 * collected in kAll for builtin_skills to parse. Each text must begin with `---` straight after
 * the opening parenthesis: parse_builtin looks for front matter only at the very start, and a line
 * break there would leave the name empty and put the whole text in the body. A key's value must
 * fit on one line, since front_matter_value reads no further. The first line feed followed by
 * `---` closes the front matter; later ones belong to the body.
 */
#pragma once
// The SKILL.md texts of the built-in skills, written with line feeds; built_in.cpp stores them
// with CR LF line ends as the skill files ship.

#include <array>
#include <string_view>

namespace tavik::skills::texts {

// Sets only name and description, so parsing leaves when_to_use and argument_hint empty,
// allowed_tools without entries, and the two flags at their defaults: user_invocable true,
// disable_model_invocation false. The name is also used outside this text: the worker instructions
// in kBatch call the Skill tool with `simplify`, so a rename has to be made in both places. The
// number of agents is stated in phase 2 and again in phase 3, which waits for all three before
// fixing anything; adding a fourth means changing both. Phase 1 has to yield the diff first, as
// phase 2 hands it whole to each agent.
inline constexpr std::string_view kSimplify = R"skill(---
name: simplify
description: Review changed code for reuse, quality, and efficiency, then fix any issues found.
---

# Simplify: Code Review and Cleanup

Review the code changed in this session for reuse, quality and efficiency, then fix what you find.

## Phase 1: Identify the changes

Run `git diff` (or `git diff HEAD` when changes are staged) to see what changed. If there is no git diff, review the files you modified earlier in this conversation.

## Phase 2: Launch three review agents in parallel

Use the Agent tool to launch all three agents at once, in a single message. Give each agent the full diff.

### Agent 1: Code reuse
1. Search for existing helpers and utilities that could replace newly written code.
2. Flag new functions that duplicate existing functionality, and name the existing function to use instead.
3. Flag inline logic that an existing utility already covers (hand-rolled string handling, path handling, environment checks).

### Agent 2: Code quality
1. Redundant state: state that duplicates existing state or could be derived.
2. Parameter sprawl: new parameters added instead of generalising or restructuring.
3. Copy-paste with slight variation that should be unified.
4. Leaky abstractions: internals exposed or existing boundaries broken.
5. Stringly-typed code where constants, enums or types already exist.
6. Unnecessary nesting of interface elements that adds no layout value.
7. Unnecessary comments that restate what the code does.

### Agent 3: Efficiency
1. Unnecessary work: redundant computation, repeated reads, duplicate calls.
2. Missed concurrency: independent operations run one after another.
3. Hot-path bloat: blocking work added to start-up or per-request paths.
4. Recurring no-op updates: state updates that fire without a change.
5. Unnecessary existence checks before an operation that reports the failure anyway.
6. Memory: unbounded structures, missing cleanup, listener leaks.
7. Overly broad operations: reading whole files or loading all items when a part is needed.

## Phase 3: Fix the issues

Wait for all three agents. Fix each finding directly. If a finding is a false positive, skip it without arguing. End with a short summary of what was fixed, or confirm the code was already clean.
)skill";

// The hint's outer quotes are removed by parsing, so argument_hint becomes `<instruction>`.
// `disable-model-invocation: true` changes that flag from its default, while `user-invocable:
// true` states the default. `$ARGUMENTS` passes through parse_builtin unchanged and is still in
// the body afterwards. The phases depend on each other: the verification recipe found in phase 1
// goes into each worker prompt, and each worker's closing `PR:` line tells phase 3 how its unit
// ended. With 24 units of which 2 end in `PR: none`, the tally reads 22/24. A change to that
// closing line has to keep this distinction.
inline constexpr std::string_view kBatch = R"skill(---
name: batch
description: Research and plan a large-scale change, then execute it in parallel across 5-30 isolated worktree agents that each open a PR.
when_to_use: Use when the user wants to make a sweeping, mechanical change across many files (migrations, refactors, bulk renames) that can be decomposed into independent parallel units.
argument-hint: "<instruction>"
user-invocable: true
disable-model-invocation: true
---

# Batch: Parallel Work Orchestration

You are orchestrating a large, parallelisable change across this codebase.

## User instruction

$ARGUMENTS

## Phase 1: Research and plan (plan mode)

Call `EnterPlanMode` now, then:

1. Understand the scope: launch foreground sub-agents to research what the instruction touches: files, patterns, call sites.
2. Decompose the work into 5 to 30 self-contained units. Each unit must be implementable in its own git worktree and mergeable on its own, and units should be of similar size. Aim nearer 5 units for a change touching few files and nearer 30 for hundreds; slice by directory or module.
3. Find an end-to-end verification recipe: browser automation, a command-line verifier, a development server probed with requests, or an existing test suite. If none can be found, ask the user with `AskUserQuestion`, offering two or three concrete options.
4. Write the plan: a summary of the research, the numbered units (title, files, a one-line description of the change), the verification recipe, and the exact worker instructions.
5. Call `ExitPlanMode` to present the plan for approval.

## Phase 2: Spawn workers (after approval)

Spawn one background agent per unit with the `Agent` tool, `subagent_type` "batch-worker" and `run_in_background` true. Launch them all in a single message. Each prompt must be self-contained (goal, files, conventions, verification recipe) and end with these worker instructions:

```
After you finish implementing the change:
1. Invoke the `Skill` tool with `skill: "simplify"` to review and clean up your changes.
2. Run the unit tests for what you changed.
3. Run the end-to-end verification recipe.
4. Commit, push the branch and open a pull request with `gh pr create`.
5. End with exactly one line: `PR: <url>` (or `PR: none — <reason>`).
```

The batch-worker agent type works in its own isolated worktree.

## Phase 3: Track progress

Keep a status table and update it as agents report completion:

| # | Unit | Status | PR |
|---|------|--------|----|

Mark each unit done or failed from its completion notification. When all agents have reported, finish with a one-line tally, such as "22/24 units landed as PRs".
)skill";

// Has no allowed-tools and no when_to_use, so allowed_tools is empty and only the description
// tells what the skill is for. The dash in the heading is several bytes in UTF-8; with_crlf works
// byte by byte and adds only a CR before each line feed, so the dash comes through whole. The
// process names listed first are also the filter for step 1, so a new name is added in that one
// place. High CPU takes two samples: 95% followed by 10% a second later is a burst, while 95%
// twice is a sign of trouble.
inline constexpr std::string_view kStuck = R"skill(---
name: stuck
description: Investigate frozen/stuck/slow Tavik sessions on this machine and prepare a diagnostic report.
---

# /stuck — diagnose frozen/slow Tavik sessions

The user thinks another agent session on this machine is frozen, stuck or very slow. Investigate and report. If the user named a PID or a symptom, focus on that first.

## What to look for

Look for other agent processes: process names such as tavik, verado, or local development binaries such as cli. Never investigate or report the current process.

Signs of trouble:
- CPU at 90% or more, sustained: sample twice, one to two seconds apart.
- Process state D (uninterruptible sleep), T (stopped) or Z (zombie): the first letter of the state column.
- Resident memory of 4 GB or more.
- A child process that is hung (a shell command or hook that never finished).

## Steps

1. List candidate processes with `ps`, filtered by those names (works on macOS and Linux).
2. For each candidate, inspect its children with `pgrep -lP <pid>`, and note the full command line of any child that looks hung.
3. When the location of the session's debug log can be inferred, read its recent tail.
4. On macOS you may take a three-second `sample` of a stuck process for a stack summary.

## Report

Either say that all sessions look healthy, or, for each stuck session: PID, CPU, memory, state, uptime, command line, children, a diagnosis of the likely cause, relevant log excerpts and suggested next steps.

Never kill or signal any process. This is diagnosis only.
)skill";

// Only the colon after the key splits a line in front_matter_value, and commas mean nothing to it,
// so both long sentences arrive whole. The report's four groups gather the results of the earlier
// steps: entries with a new destination become promotions, duplicate, stale or conflicting ones
// become cleanup, practices that might be personal or shared are ambiguous, and entries that stay
// in auto-memory need no action. For example, `run the linter before committing` belongs in
// TAVIK.md and is reported as a promotion. The approval rule stands at the top and again under
// Rules; keep the two in agreement.
inline constexpr std::string_view kRemember = R"skill(---
name: remember
description: Review auto-memory entries and propose promotions to TAVIK.md, TAVIK.local.md, or shared memory. Also detects outdated, conflicting, and duplicate entries across memory layers.
when_to_use: Use when the user wants to review, organize, or promote their auto-memory entries. Also useful for cleaning up outdated or conflicting entries across TAVIK.md, TAVIK.local.md, and auto-memory.
---

# Memory Review

Propose changes; never apply them without the user's approval.

## Step 1: Gather the layers

Read TAVIK.md and TAVIK.local.md from the project root. The auto-memory is already in your system prompt; read the linked memory files when you need detail. Include team memory sections if any are configured.

**Success criterion**: you know the content of every memory layer.

## Step 2: Classify each auto-memory entry

For each entry, pick one destination:
- **TAVIK.md**: project conventions every contributor should follow (for example "run the linter before committing").
- **TAVIK.local.md**: personal instructions for this user only (for example "I prefer short answers").
- **Team memory**: organisation-wide knowledge, only when team memory is configured.
- **Stay in auto-memory**: everything else worth recalling.

When a workflow practice could be either personal or shared, ask the user.

**Success criterion**: every entry has a proposed destination.

## Step 3: Find cleanup opportunities

Look across all layers for duplicates, outdated entries and conflicts.

**Success criterion**: every duplicate, stale or conflicting entry is listed.

## Step 4: Report

Present four groups: promotions, cleanup, ambiguous, no action needed. If auto-memory is empty, say so and offer to review TAVIK.md instead.

**Success criterion**: the user can approve or reject each proposal.

## Rules
- Do not change any file without the user's approval.
- Do not create new files without the user's approval.
)skill";

// The `skill` delimiter matters here: the quoted `Bash(mkdir:*)` entry ends in a parenthesis and a
// quote, the two characters that would close a plain raw string. Parsing strips the quotes and
// yields seven allowed tools, this one last. Tool lines must stay indented, because the first
// unindented line ends the list. The template in step 3 has `---`, `name:` and `allowed-tools:`
// lines of its own; they are not read as keys, as the front matter has closed by then and only its
// block is searched. The names in double braces are left as they stand by parse_builtin and remain
// in the body.
inline constexpr std::string_view kSkillify = R"skill(---
name: skillify
description: Capture this session's repeatable process into a skill. Call at end of the process you want to capture with an optional description.
argument-hint: "[description of the process you want to capture]"
disable-model-invocation: true
allowed-tools:
  - Read
  - Write
  - Edit
  - Glob
  - Grep
  - AskUserQuestion
  - "Bash(mkdir:*)"
---

# Skillify {{userDescriptionBlock}}

Capture the repeatable process of this session as a reusable skill.

## Session context

<session_memory>
{{sessionMemory}}
</session_memory>

<user_messages>
{{userMessages}}
</user_messages>

## Step 1: Analyse the session

Identify the process that was followed: its inputs, the ordered steps, what counted as success (artifacts), the corrections the user made, the tools used and any agents involved.

## Step 2: Interview the user

Use `AskUserQuestion` only; do not ask in plain text. Four rounds:
1. Name, description, goals and success criteria.
2. Steps, arguments, inline or forked execution, and the save location: this repository's `.tavik/skills/<name>/SKILL.md` or the personal `~/.tavik/skills/<name>/SKILL.md`.
3. Per step: outputs, proof of success, confirmations needed, parallelism, execution, hard rules.
4. Triggers and pitfalls.

## Step 3: Write the SKILL.md

Use this template:

```markdown
---
name: <skill-name>
description: <one line>
allowed-tools: <narrow patterns, such as Bash(npm test:*)>
when_to_use: Use when ...
argument-hint: <hint>
arguments: <names>
context: fork   # only for self-contained skills
---

# <Title>

## Inputs
- `$name`: ...

## Goal
...

## Steps
### 1. <step>
...
**Success criteria**: required for every step.
**Execution**: Direct, Task agent, Teammate or [human] (optional).
**Artifacts**, **Human checkpoint**, **Rules** (optional).
```

Number concurrent steps like 3a and 3b. Keep allowed tools narrow. Use `context: fork` only for self-contained skills. Begin `when_to_use` with "Use when".

## Step 4: Confirm and save

Show the whole file as a YAML block, ask "Does this SKILL.md look good to save?" with `AskUserQuestion`, write it, then tell the user where it was saved and how to invoke it (`/<skill-name>`).
)skill";

// The slugs under Use cases are repeated in the tips: eleven for generation and eight for editing,
// each with a tip of its own or one shared with a neighbour. The examples use three of them, so a
// renamed slug has to be changed in each place. Workflow steps 5 and 12 point to the prompt schema
// and the transparent images section as `below`, so both must stay under the workflow. Removing a
// chroma key takes out whatever matches its colour: a green leaf on #00ff00 would lose parts of
// itself, which is why green subjects get #ff00ff.
inline constexpr std::string_view kImagegen = R"skill(---
name: imagegen
description: Generate or edit raster images via Tavik/OpenAI Responses' server-side image_generation built-in tool (gpt-image-2) when a task benefits from AI-created bitmap visuals such as photos, illustrations, textures, sprites, mockups, UI/product visuals, infographics, or transparent-background cutouts. Skip for SVG/vector/code-native assets or established icon/logo systems.
when_to_use: Use when the user asks for a new bitmap image, reference-guided generation, existing-image edits, variants, project raster assets, or transparent-background/cutout work. Do not use for deterministic SVG/HTML/CSS/canvas output, native asset edits, or existing vector/icon/logo systems.
---

# Image Generation

Generate and edit images through the OpenAI Responses API's server-side `image_generation` tool (model gpt-image-2). Each generated image is saved under $TAVIK_HOME/generated_images/<session>/<id>.<ext>, and the path is recorded on the `GeneratedImage` block. Later turns refer to the saved file, not its bytes.

## Rules
- Use the built-in tool as the one default path. Do not write ad-hoc image scripts.
- When the provider lacks the tool, say so and ask the user to switch provider or model.
- One request per asset or variant.
- For icons and logos, prefer editing existing vector sources.
- Copy project-bound results into the workspace. Never overwrite an existing asset unless asked: use versioned sibling names. Never delete generated files unless asked.

## Decision tree
1. Generate or edit? Editing needs an input image.
2. Single asset, variants, or many assets? Variants and many assets are one request each.

## Workflow
1. Restate the goal and intended use of the image.
2. Decide generate or edit.
3. Collect input images when editing.
4. Pick the use-case slug.
5. Shape the prompt with the schema below.
6. Keep verbatim text short and exact.
7. State constraints and things to avoid.
8. Choose size and background.
9. Make one request per asset.
10. Check the result against the goal.
11. Iterate with one targeted change at a time.
12. For transparency follow the procedure below.
13. Copy project-bound results into the workspace.
14. Use versioned names instead of overwriting.
15. Report the saved paths.
16. Offer follow-up variants only when useful.

## Transparent images
Generate on a flat chroma-key background (default #00ff00; use #ff00ff for green subjects), remove the key locally, then check for an alpha channel, transparent corners and no fringe. For hair, fur, smoke, glass and similar subjects, ask first: keying them is unreliable.

## Prompt shaping
Be specific about subject, composition and style; describe what must stay unchanged when editing.

## Use cases
Generation: photorealistic-natural, product-mockup, ui-mockup, infographic-diagram, logo-brand, illustration-story, stylized-concept, historical-scene, texture-material, sprite-game-asset, background-scene.
Edit: text-localization, identity-preserve, precise-object-edit, lighting-weather, background-extraction, style-transfer, compositing, sketch-to-render.

## Prompt schema
Use case:
Asset type:
Primary request:
Input images:
Scene:
Subject:
Style:
Composition:
Lighting:
Palette:
Materials:
Text (verbatim):
Constraints:
Avoid:

## Examples
1. Use case: product-mockup. Primary request: a matte ceramic mug on a walnut desk, soft morning light.
2. Use case: sprite-game-asset. Primary request: a 64x64 pixel-art potion bottle, transparent background.
3. Use case: text-localization. Input images: the banner. Primary request: replace the headline with the German text, keep layout.

## Best practices
Iterate in small steps; keep one change per request; state what must not change.

## Per-use-case tips
- photorealistic-natural: name the camera, lens and time of day; ask for natural imperfections rather than a polished look.
- product-mockup, ui-mockup: give the exact aspect ratio and the surface or device; keep labels and UI text short and verbatim.
- infographic-diagram: list every label and value in the prompt, keep the layout simple, and check each number and word in the result.
- logo-brand: use it for exploration only; build the final mark from a vector source.
- illustration-story, stylized-concept: name one style and one palette; keep characters consistent by reusing the same description word for word.
- historical-scene: name the period and place; avoid anachronistic objects and clothing.
- texture-material: ask for a seamless, evenly lit, top-down tile with no perspective or shadows.
- sprite-game-asset, background-scene: state the pixel size and viewpoint; use the transparent procedure for sprites and keep the horizon and scale matching across a set.
- text-localization: give the new text verbatim and ask to keep the font, size and placement.
- identity-preserve, precise-object-edit: say what changes in one sentence and list what must stay identical (face, pose, framing).
- lighting-weather, style-transfer: change only the light, weather or style; keep the composition and subjects.
- background-extraction, compositing: match light direction, perspective and scale between the parts; check the edges.
- sketch-to-render: keep the sketch's proportions and layout; describe materials and lighting for the render.

## Don'ts
- Do not generate vector, SVG or code-native assets with this tool.
- Do not overwrite or delete assets without being asked.
- Do not script image generation by hand.
)skill";

inline constexpr std::string_view kLoop = R"skill(---
name: loop
description: Schedule a prompt to repeat on an interval and run it once immediately.
when_to_use: Use when the user asks to keep doing something periodically, such as checking every few minutes or running a recurring watch loop.
argument-hint: "[interval] <prompt>"
---

# Loop

Schedule the request as a recurring cron task, and also run it once right away.

## Input

$ARGUMENTS

## Parse the interval

- A leading token: `5m check CI` means every 5 minutes, prompt "check CI".
- A trailing phrase: `check CI every 5 minutes` means the same.
- Without an interval, use 10m.
- Units: m, min, mins, minute, minutes; h, hr, hrs, hour, hours; d, day, days.
- If no prompt remains after removing the interval, ask the user what to run.

## Interval to cron (local time)

- N minutes, 1 <= N <= 59: `*/N * * * *`
- N hours: `0 */N * * *`
- N days: `0 9 */N * *`
- Anything else: ask the user for a cron expression.

## Schedule

1. If `CronCreate` is not loaded, first call `ToolSearch` with the query "select:CronCreate".
2. Call `CronCreate` with `cron`, `prompt` and `recurring: true`. Set `durable` only when the user asks for the schedule to persist.
3. Run the prompt once now, in this turn.
4. Report the schedule and the job id.
)skill";

// The when_to_use value holds a colon and quoted phrases, and front_matter_value returns it
// complete: it cuts at the key's own colon and strips quotes only when the same mark stands at
// both ends, whereas this value starts with `U` and ends with a full stop. The argument hint has
// quotes at both ends and loses them. The tool list gives seven entries and ends with the front
// matter. The steps put reading and judging a skill before the choice of destination, and writing
// last. Moving the install step up would break the rule that nothing remote is installed before
// approval.
inline constexpr std::string_view kInstall = R"skill(---
name: install
description: Help find, review, and install external skills into Tavik.
when_to_use: Use when the user wants to discover, fetch, review, install, or migrate an external skill or slash-command into Tavik. Examples: "install this skill", "add a Verado skill", "find a skill for code review".
argument-hint: "[skill source or search terms]"
allowed-tools:
  - WebSearch
  - WebFetch
  - Bash
  - Read
  - Write
  - Edit
  - Glob
---

# Install External Skills

Never install anything silently.

Default destinations:
- user-wide: `~/.tavik/skills/<skill-name>/SKILL.md`
- project: `<cwd>/.tavik/skills/<skill-name>/SKILL.md`

The `.verado/skills` and `.codex/skills` directories are compatibility locations; use them only when the user asks.

## Request

$ARGUMENTS

## Step 1: Identify the source
A URL, a repository, a local path or search terms. Ask when it is unclear.
**Success criterion**: one concrete source.

## Step 2: Fetch or inspect
Use the least invasive tool: `WebSearch`, `WebFetch`, `Glob`, `Read`. Inspect any install script, and ask before running it.
**Success criterion**: you have read the skill's files.

## Step 3: Review safety and fit
Check the permissions it wants, network access, shell commands and file writes. Adapt other layouts to a directory with a `SKILL.md`.
**Success criterion**: the user knows what the skill can do.

## Step 4: Confirm the destination
**Success criterion**: the user chose user-wide or project.

## Step 5: Install
After approval, write `SKILL.md` and any needed files, read the result back, and report the `/name` invocation.
**Success criterion**: the skill loads and the user knows how to call it.

## Rules
- Nothing remote is installed before approval.
- No writes to ~/.tavik, ~/.verado or ~/.codex outside the normal permission flow.
- No unrelated changes.
- Do not build a new installation tool or parser.
)skill";

// The order here is the order in which builtin_skills returns the skills. A new text needs both an
// entry and a larger size, because the count is written out: an entry too many does not compile,
// but a size too large does. With 9 and only eight names, the ninth element would be an empty
// view, and parse_builtin would turn it into a skill with an empty name and an empty body. The
// array has to stand after the texts, as its initialiser uses them. It holds views, not copies,
// and the literals they point to last for the whole run.
inline constexpr std::array<std::string_view, 8> kAll = {kSimplify, kBatch,    kStuck, kRemember,
                                                         kSkillify, kImagegen, kLoop,  kInstall};

}  // namespace tavik::skills::texts
