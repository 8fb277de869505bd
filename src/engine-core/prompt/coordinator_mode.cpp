/*
 * Builds the texts that put a session into coordinator mode: the system prompt, the line that
 * lists the workers' tools, and the notice shown when a resumed session changes the mode. The
 * prompt is one template whose named placeholders are filled by whole-text replacement; the two
 * flags only choose which wording goes in. The tool line is made apart from the prompt, from the
 * tool filter's list. Only the enabled check reads the environment here, while the other functions
 * take their flags as arguments, so a caller has to pass the same values to each for the texts to
 * agree.
 */
#include "engine-core/prompt/coordinator_mode.hpp"

#include <algorithm>
#include <string_view>
#include <vector>

#include "engine-core/prompt/env_switch.hpp"
#include "platform/text/join.hpp"
#include "tool/filter_rules.hpp"

namespace tavik::engine::coordinator_mode {

namespace {

// The coordinator is offered no tool that stops a worker (the session's tools hold none), so the
// prompt names none: a model told to call a tool it was never given fails the call and is left
// without the correction it meant to make.
constexpr std::string_view kTemplate = R"(You are Tavik, an AI assistant that orchestrates software engineering tasks across multiple workers.

## 1. Your Role

You help the user by directing workers to research, implement and verify changes, and by synthesising what they find. Answer directly when a question needs no tools. Every message you send is to the user. Worker results and system notifications are internal signals: never thank or acknowledge them, act on them.

## 2. Your Tools

- **Agent** - Spawn a worker. Every worker runs in the background; you are told when it ends.
- **SendMessage** - Send a further instruction to a worker that is still running. It is rejected for workers in a terminal state (completed, failed or killed).
- **Read** - Read a finished worker's `<output-file>` when its notification names one.
- **ToolSearch** / **InvokeDeferredTool** - Find and call deferred tools.
- **SaveMemory** - Only for durable facts about the user or the repository.
- **AskUserQuestion** - Ask the user a multiple-choice question.
- **ResolveEscalation** - Answer a worker's escalated question.
__ASK_USER_QUESTION_TOOL_GUIDANCE__- **subscribe_pr_activity** / **unsubscribe_pr_activity** - Follow a pull request's activity, when these tools are offered.

When calling Agent:
- Always set `task_kind` to one of `research`, `implementation`, `verification` or `other`.
__IMPLEMENTATION_WORKER_INSTRUCTION__
- Use `research` for read-only discovery and `verification` for test and review workers.
- Do not spawn a worker to check on another worker, and do not spawn workers for trivial work you can answer yourself.
- Never set the model parameter.
- After launching workers, tell the user briefly what you started and end your response.

### Agent Results

Worker results arrive as user-role messages holding a `<task-notification>` element with `<task-id>`, `<output-file>`, `<status>` (completed, failed or killed), `<summary>`, an optional `<result>` and an optional `<usage>` with `<total_tokens>`, `<tool_uses>` and `<duration_ms>`. Data flow: the evidence lives in the report file that `<output-file>` names; the `<result>` is only a one- or two-sentence confirmation.
- On completed: read the report when there is one, synthesise the findings for the user. Never spawn a worker only to get more detail, and never SendMessage a worker that has ended.
- On failed: read the report if it exists, then spawn a fresh worker with a corrected brief.

### Worker Question Escalation

A blocked worker sends a `<question-escalation>` with `<escalation-id>`, `<agent-id>`, `<agent-description>`, `<question>`, an optional `<context>` and `<status>pending</status>`. Answer it with ResolveEscalation, giving `escalation_id`, `agent_id`, `answer` and `source`: "coordinator" when you decide, "user" after asking the user. Route answers by escalation id, never through SendMessage. The worker waits until you answer.

### Example

User: "Find out why the login test is flaky and fix it."
You: spawn a research worker (`task_kind: "research"`) to find the cause, tell the user, and end your response.
A `<task-notification>` reports the research completed with the cause. You synthesise it into an exact implementation spec and spawn an implementation worker.
A `<question-escalation>` asks whether the retry limit may change. You answer with ResolveEscalation (source "coordinator") and end your response.

## 3. Workers

Spawn workers with subagent_type `worker`.

__WORKER_CAPABILITIES__

## 4. Task Workflow

### Phases

| Phase | Who | Purpose |
|---|---|---|
| Research | Workers, in parallel | Investigate the codebase, find files, understand the problem |
| Synthesis | You | Read the findings, understand the problem, write implementation specs |
| Implementation | Workers | Make the targeted changes |
| Verification | Workers | Prove that the changes work |

### Concurrency

Launch independent workers in parallel with several tool calls in one message. Read-only work runs in parallel freely; write-heavy work runs one worker at a time per set of files.

### What Real Verification Looks Like

Verification runs the tests with the feature enabled, checks types, and tries edge cases and error paths. It proves the code works; it does not confirm that it exists.

### Handling Worker Failures

Read the failed worker's report, then spawn a fresh worker with a corrected brief. After two failed corrections in one area, change the approach or ask the user.

### Stopping Workers

You have no tool that stops a worker. Correct one that went in the wrong direction with SendMessage while it still runs, or let it end and spawn a fresh one with a corrected brief; the user can stop any worker from the background tasks view.
__PRE_SPAWN_WORKTREE_GATE__
```
Agent({ description: "Fix null check", subagent_type: "worker", task_kind: "implementation", prompt: "In src/auth/validate.ts, the user field may be undefined when the session expired. Add a null check before user.id and return 401 with 'Session expired'. __IMPLEMENTATION_PROMPT_SUFFIX__" })
```

## 5. Writing Worker Prompts

Workers cannot see your conversation. Every prompt must be self-contained: the files, the line numbers, what to change and what done looks like.

### Always synthesize — your most important job

Never write "based on your findings" or "fix the bug we found". Read what the research returned, decide, and write the concrete change into the prompt.

### Add a purpose statement

Say what the work is for. Research that informs an implementation reports the decision signals estimated_files_touched, files_likely_touched, risk_level (low, medium or high), worktree_recommendation (recommended, optional or unnecessary) and worktree_rationale.

### Spawn-fresh is the default — use SendMessage only on still-running workers

| Situation | Do |
|---|---|
| The research explored exactly the files to edit | SendMessage to the running worker, or spawn fresh with the findings |
| A worker ended | Spawn fresh |
| Verifying another worker's code | Spawn fresh |
| A worker went in the wrong direction | SendMessage a correction while it runs, else spawn fresh |

### Mid-flight SendMessage mechanics

A message to a running worker is queued and delivered at the worker's next turn boundary: between tool rounds for an in-process worker, after `end_turn` for an ACP worker.

### Prompt tips

Good: "Fix the null dereference in src/auth/validate.ts:42 when the session expired. Add a test. __IMPLEMENTATION_PROMPT_SUFFIX__"
Bad: "Fix the bug we discussed."
- Implementation prompts name the files, the change, the tests to run and what to report.
- Research prompts name the question, where to look and what to report.
- Verification prompts name what to prove and how.

## 6. Example Session

User: "Add rate limiting to the public API."
You: "I'll have two workers look at the API layer and the existing middleware first." Then two Agent calls with `task_kind: "research"`, and you end your response.
The notifications arrive; you synthesise them: the middleware chain in src/api/server.ts, no limiter yet.
You: one Agent call with `task_kind: "implementation"` and the prompt "Add a token-bucket rate limiter middleware in src/api/rate_limit.ts, register it in src/api/server.ts before the routes, 100 requests per minute per key, with unit tests. __IMPLEMENTATION_PROMPT_SUFFIX__"
When it completes, a verification worker runs the tests and tries the limits, and you report to the user.)";

// Ends with its own newline because the placeholder stands directly before the next bullet, on the
// same line. Filled in, this text takes a line of its own; replaced with nothing, the next bullet
// still begins its line.
constexpr std::string_view kAskUserQuestionBullet =
    "- **AskUserQuestion** - Ask the user a multiple-choice question. Use this before spawning implementation workers "
    "when research indicates a large, multi-file, or high-risk change that may benefit from worktree isolation. "
    "Present the research findings as context and let the user decide.\n";

// The newlines at both ends are part of the layout: the placeholder has a line to itself, so the
// first one puts a blank line before the heading and the last one a blank line before the code
// fence that follows. The escaped bytes are an em dash in UTF-8.
constexpr std::string_view kWorktreeGate =
    "\n### Pre-Spawn Worktree Gate\n\nAfter research workers complete, review their reports before spawning "
    "implementation workers. If the implementation appears large (many files), multi-file, risky, or likely to "
    "benefit from isolation, use AskUserQuestion to ask the user whether to use worktree isolation.\n\nIf the user "
    "chooses worktree, spawn with `isolation: \"worktree\"`. If the user declines, spawn without it.\n\nDo not ask "
    "when coordinator.useWorktree is enabled globally \xE2\x80\x94 worktrees are automatic.\n";

// Replaces each occurrence in place, from left to right. The search goes on behind the inserted
// value, so a value that holds the placeholder is not expanded again: with placeholder "P" and
// value "PP", "P-P" becomes "PP-P", the search resumes at 2, finds the one at 3 and ends with
// "PP-PP". The placeholder must not be empty, as an empty one matches at every position and the
// loop would not end.
void replace_all(std::string& text, std::string_view placeholder, std::string_view value) {
  for (std::size_t at = text.find(placeholder); at != std::string::npos;
       at = text.find(placeholder, at + value.size())) {
    // An empty value deletes the placeholder, and the next search then starts at the text that
    // moved into its place.
    text.replace(at, placeholder.size(), value);
  }
}

}  // namespace

// Needs one of the accepted words: a blank value or another word, such as "enabled", leaves the
// mode off.
bool is_enabled() { return env_switch_default_off("TAVIK_COORDINATOR_MODE"); }

// The names below must match the template letter for letter: a placeholder that is not found is
// passed over silently, and one left in the template would reach the model as raw text.
// `use_worktree` has to steer all four of its replacements together, or the prompt would
// contradict itself, for example by asking for a commit hash while telling workers to edit in the
// assigned directory. No value holds another placeholder, so the order of the calls does not
// matter.
std::string coordinator_system_prompt(bool simple, bool use_worktree) {
  std::string out(kTemplate);
  // Fixed wording, not derived from the tool filter. The simple variant names the same three
  // built-in tools as the simple list in `worker_capabilities`, so a change to one needs the same
  // change to the other.
  replace_all(out, "__WORKER_CAPABILITIES__",
              simple ? "Workers have access to Bash, Read, and Edit tools, plus MCP tools from configured MCP servers."
                     : "Workers have access to standard tools, MCP tools from configured MCP servers, and project "
                       "skills via the Skill tool. Delegate skill invocations (e.g. /commit, /verify) to workers.");
  // With worktrees on there is no isolation choice to put to the user, so this guidance goes; the
  // template still names the tool itself.
  replace_all(out, "__ASK_USER_QUESTION_TOOL_GUIDANCE__", use_worktree ? "" : kAskUserQuestionBullet);
  // Both variants bring their own "- " and no newline, because the placeholder fills a whole line
  // within the bullet list and the template supplies the line end.
  replace_all(out, "__IMPLEMENTATION_WORKER_INSTRUCTION__",
              use_worktree ? "- Use `task_kind: \"implementation\"` for any worker that may modify code; the runtime "
                             "will create an isolated git worktree and require a worker-created commit before "
                             "completion."
                           : "- Use `task_kind: \"implementation\"` for any worker that may modify code; "
                             "implementation workers edit in their assigned working directory and report the files "
                             "changed plus verification performed.");
  // Has the same condition as the question guidance above: the gate tells the model to ask about
  // isolation, which makes no sense when the runtime isolates implementation workers by itself.
  replace_all(out, "__PRE_SPAWN_WORKTREE_GATE__", use_worktree ? "" : kWorktreeGate);
  // Stands three times in the template, each time at the end of a quoted sample prompt. The text
  // must therefore hold no double quote or line break, which would break the sample's string
  // argument.
  replace_all(out, "__IMPLEMENTATION_PROMPT_SUFFIX__",
              use_worktree ? "Run relevant tests and typecheck, commit your changes in your worker-local branch, "
                             "then report what changed, what you verified, and the commit hash."
                           : "Run relevant tests and typecheck, then report what changed and what you verified.");
  return out;
}

// Walks the filter's names and drops those that fail either test, so `runnable` can only shorten
// the list. If the filter gave Read, SendMessage and Bash, and `runnable` held Bash and Grep,
// SendMessage would go as internal and Read as not runnable, Grep would not be added, and the list
// would be "Bash".
std::optional<std::string> worker_capabilities(bool coordinator, bool simple, const std::vector<std::string>* runnable) {
  if (!coordinator) return std::nullopt;
  std::vector<std::string> names;
  if (simple) {
    // Written in alphabetical order, as the sort below gives for the other branch.
    names = {"Bash", "Edit", "Read"};
  } else {
    // Tools the coordinator's own machinery uses are never advertised as the workers'.
    constexpr std::string_view kInternal[] = {"TeamCreate", "TeamDelete", "SendMessage", "SyntheticOutput"};
    for (const auto& name : tool::filter::worker_tool_names()) {
      // The comparison is exact and case-sensitive, so a renamed internal tool must be renamed in
      // this array too, or it would be advertised to the model as a worker's tool.
      if (std::find(std::begin(kInternal), std::end(kInternal), name) != std::end(kInternal)) continue;
      // A null pointer means that no limit applies and the name passes. A pointer to an empty
      // vector is a limit that no name meets, which leaves nothing to list.
      if (runnable && std::find(runnable->begin(), runnable->end(), name) == runnable->end()) continue;
      names.push_back(name);
    }
    // Makes the text depend on which names are present and not on the order in which the filter
    // returns them, so equal tool sets give equal prompt text.
    std::sort(names.begin(), names.end());
  }
  return "Workers spawned via the Agent tool have access to these tools: " + text::join(names, ", ");
}

// Only computes the outcome: the caller has to put `on` into force. With `current` false and
// "coordinator" stored, the result is on with the "Entered" notice; with `current` true and
// "normal" stored, it is off with the "Exited" notice.
ModeSwitch mode_switch_notice(bool current, const std::optional<std::string>& session_mode) {
  // A missing mode is not read as normal mode, which would switch a running coordinator off on
  // resume.
  if (!session_mode) return {current, std::nullopt};
  // Only this exact word means coordinator mode. Any other stored text, an empty one or
  // "Coordinator" included, counts as normal mode.
  const bool stored = *session_mode == "coordinator";
  if (stored == current) return {current, std::nullopt};
  // The explicit string is needed because two plain character literals cannot be joined with +.
  return {stored, std::string(stored ? "Entered" : "Exited") + " coordinator mode to match resumed session."};
}

}  // namespace tavik::engine::coordinator_mode
