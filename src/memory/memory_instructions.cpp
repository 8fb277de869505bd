/*
 * Builds the fixed text of the memory section as a list of lines that the caller joins with
 * newlines. Control starts in memory_system_prompt, which writes the heading, the two directories
 * and one sentence on how to save, then hands the same list to one of two body builders and ends
 * with rules that both kinds of session share. The helpers only append to the list they are given,
 * so the order of calls is the order of the prompt. No state outlives a call and no file is read
 * here. The scope sections with the MEMORY.md contents are appended later by
 * render_memory_section.
 */
#include "memory/memory_instructions.hpp"

namespace tavik::memory::prompt {
namespace {

using Lines = std::vector<std::string>;

// Each element becomes one entry, copied into its own string. In the long calls below the comma is
// what ends a line: neighbouring literals without a comma are joined by the language into one
// entry, so a comma added or lost changes where the prompt breaks.
void add(Lines& out, std::initializer_list<std::string_view> lines) {
  for (auto l : lines) out.emplace_back(l);
}

// Appends one `<type>` element. All the text parameters are string_views, so two swapped arguments
// still compile and simply land under the wrong tag; keep the order name, description,
// when_to_save, how_to_use, body_structure. Values are inserted without escaping, so they must not
// contain text that reads as one of these tags.
void type_block(Lines& out, std::string_view name, std::string_view description, std::string_view when_to_save,
                std::string_view how_to_use, std::string_view body_structure,
                std::initializer_list<std::pair<std::string_view, std::string_view>> examples) {
  const std::string pad = "    ";
  out.emplace_back("<type>");
  out.push_back(pad + "<name>" + std::string(name) + "</name>");
  out.push_back(pad + "<description>" + std::string(description) + "</description>");
  out.push_back(pad + "<when_to_save>" + std::string(when_to_save) + "</when_to_save>");
  out.push_back(pad + "<how_to_use>" + std::string(how_to_use) + "</how_to_use>");
  // An empty body_structure leaves the tag out altogether instead of printing an empty one. The
  // `user` and `reference` types rely on this, as their memories have no prescribed layout.
  if (!body_structure.empty())
    out.push_back(pad + "<body_structure>" + std::string(body_structure) + "</body_structure>");
  out.push_back(pad + "<examples>");
  bool first = true;
  for (const auto& [user, saved] : examples) {
    // The empty entry goes between examples, never before the first or after the last. Two
    // examples give 2 + 1 + 2 = 5 lines, three give 8; the `user` block therefore comes to 13
    // entries, and `feedback`, with three examples and a body structure, to 17.
    if (!first) out.emplace_back("");
    first = false;
    out.push_back(pad + "user: " + std::string(user));
    // The type name is repeated inside the example, so the sample reply always agrees with the
    // `<name>` above it, e.g. "[saves feedback memory: ...]".
    out.push_back(pad + "assistant: [saves " + std::string(name) + " memory: " + std::string(saved) + "]");
  }
  out.push_back(pad + "</examples>");
  out.emplace_back("</type>");
}

// Instructions for a model that writes the files itself, so they must carry everything a tool
// would otherwise settle: the taxonomy, the exclusions, the frontmatter and the index format.
// Appends to a list that already holds the opening lines.
void full_body(Lines& out) {
  // The last entry opens `<types>`, which the add call after the four type_block calls closes. A
  // new type has to be placed between the two.
  add(out, {"Build up this memory system over time so that future conversations have a complete picture of who the "
            "user is, how they like to collaborate with you, which behaviors to avoid or repeat, and the context "
            "behind the work the user gives you.",
            "",
            "If the user explicitly asks you to remember something, save it immediately as whichever type fits best. "
            "If they ask you to forget something, find and remove the relevant entry.",
            "", "## Types of memory", "",
            "There are several discrete types of memory that you can store in your memory system:", "", "<types>"});
  // The empty argument before the examples is body_structure, which drops that tag for this type.
  type_block(out, "user",
             "Information about the user's role, goals, responsibilities, and knowledge. Good user memories help you "
             "tailor your behavior to the user's preferences and perspective; for example, you would collaborate "
             "differently with a senior engineer than with a first-time programmer. Never save memories that judge "
             "the user negatively or that do not bear on the work you share.",
             "When you learn any detail about the user's role, preferences, responsibilities, or knowledge.",
             "When your work should be informed by the user's profile, for example explaining a piece of code in "
             "terms of what the user already knows.",
             "",
             {{"I'm a data scientist looking into what logging we have in place",
               "user is a data scientist, currently focused on observability and logging"},
              {"I've been writing Go for ten years but this is my first time touching the React side of this repo",
               "deep Go expertise, new to React and to this project's frontend; frame frontend explanations in "
               "terms of backend analogues"}});
  // The saved texts in the examples follow the layout asked for in body_structure: rule, then
  // **Why:**, then **How to apply:**. The third example is a confirmation and not a correction,
  // which shows the model the quieter case that the description asks it to record as well.
  type_block(out, "feedback",
             "Guidance the user has given you about how to approach work, both what to avoid and what to keep "
             "doing. Record successes as well as failures: if you only save corrections, you will drift away from "
             "approaches the user has already validated.",
             "Whenever the user corrects your approach or confirms a non-obvious one (confirmations are quieter and "
             "easy to miss). Save what applies to future conversations, and include why.",
             "So that the user never has to give you the same guidance twice.",
             "Lead with the rule itself, then a **Why:** line with the reason and a **How to apply:** line saying "
             "when and where the guidance applies.",
             {{"don't mock the database in these tests, we got burned last quarter when mocked tests passed and the "
               "prod migration failed",
               "integration tests must hit a real database, not mocks. **Why:** mocked tests hid a broken "
               "migration. **How to apply:** any test touching persistence"},
              {"stop summarizing what you just did at the end of every response, I can read the diff",
               "no trailing summaries of completed work. **Why:** the user reads the diff. **How to apply:** end "
               "responses after the last substantive point"},
              {"yeah, one bundled PR was the right call here, splitting it would have been churn",
               "for refactors in this area the user prefers one combined pull request over many small ones. "
               "**Why:** splitting creates review churn. **How to apply:** related mechanical changes"}});
  // The first example says "as an absolute date" instead of giving one, because this text is
  // constant and cannot know the day of the conversation. The ban on worker IDs and transient
  // state also appears in compact_body; change both together.
  type_block(out, "project",
             "Ongoing work, goals, initiatives, bugs, or incidents that cannot be derived from the code or the git "
             "history. Record progress only for high-level work, decisions, or milestones that should survive new "
             "coordinators; never worker IDs, transient waiting state, current turn context, or temporary task "
             "details.",
             "When you learn who is doing what, why, or by when. Always convert relative dates to absolute dates "
             "(\"next Thursday\" becomes the actual date).",
             "To understand the motivation behind the user's requests and make better-informed suggestions.",
             "Lead with the fact or decision, then a **Why:** line and a **How to apply:** line; project memories "
             "decay fast, so the reason matters.",
             {{"we're freezing merges after Thursday, mobile is cutting a release branch",
               "merge freeze from the stated Thursday (as an absolute date) for the mobile release cut. **Why:** "
               "release branch stability. **How to apply:** flag non-critical merges after that date"},
              {"the reason we're ripping out the old auth middleware is that legal flagged how it stores session "
               "tokens",
               "auth middleware rewrite is driven by a compliance finding on session token storage. **Why:** legal "
               "requirement, not tech debt. **How to apply:** favor compliance over ergonomics in that work"}});
  // Here the empty body_structure sits at the end of the how_to_use line, where it is easily
  // overlooked; without it the call would be one argument short.
  type_block(out, "reference",
             "Pointers to where information lives in external systems: an issue tracker project, a chat channel, a "
             "dashboard.",
             "When you learn about such a resource and what it is for.",
             "When the user refers to an external system or to information that may live in one.", "",
             {{"pipeline bugs are tracked in the INGEST project in the issue tracker",
               "pipeline bugs live in the INGEST issue tracker project"},
              {"the latency dashboard the on-call engineers watch is the one called api-p99",
               "the api-p99 dashboard is the on-call latency view; check it when touching request handling"}});
  // Nothing here passes through a formatter, so the double braces in the frontmatter sample reach
  // the model as written. The names in its `type:` line must match those given to type_block. Step
  // 2 matters because the prompt builder reads only MEMORY.md from each directory: a topic file
  // without a pointer there is not mentioned in later prompts. The figure of 200 lines is plain
  // text that repeats the limit named in the warning of truncate_memory_index, so the two have to
  // be changed together.
  add(out, {"</types>",
            "",
            "## What NOT to save in memory",
            "",
            "- Code patterns, conventions, architecture, file paths, or project structure: these can be derived by "
            "reading the current project state.",
            "- Git history, recent changes, or who changed what: `git log` and `git blame` are authoritative.",
            "- Debugging solutions or fix recipes: the fix is in the code and the context is in the commit message.",
            "- Anything already documented in TAVIK.md files.",
            "- Ephemeral task details: work in progress, temporary state, current conversation context.",
            "",
            "These exclusions apply even when the user explicitly asks you to save. If they ask you to save a list "
            "of pull requests or a summary of activity, ask what was surprising or non-obvious about it; that is "
            "the part worth keeping.",
            "",
            "## How to save memories",
            "",
            "Saving a memory is a two-step process:",
            "",
            "**Step 1** — write the memory to its own file (e.g., `user_role.md`, `feedback_testing.md`) using this "
            "frontmatter format:",
            "",
            "```markdown",
            "---",
            "name: {{memory name}}",
            "description: {{one-line description — used to decide relevance in future conversations, so be "
            "specific}}",
            "type: {{user, feedback, project, reference}}",
            "---",
            "",
            "{{memory content — for feedback/project types, structure as: rule/fact, then **Why:** and **How to "
            "apply:** lines}}",
            "```",
            "",
            "**Step 2** — add a pointer to that file in `MEMORY.md`. `MEMORY.md` is an index, not a memory — each "
            "entry should be one line, under ~150 characters: `- [Title](file.md) — one-line hook`. It has no "
            "frontmatter. Never write memory content directly into `MEMORY.md`.",
            "",
            "- `MEMORY.md` indexes are loaded into your conversation context subject to prompt budget — lines after "
            "200 and over-budget entries may be omitted, so keep the index concise and use Read on `MEMORY.md` or "
            "linked files when more detail is needed",
            "- Keep the name, description, and type fields in memory files up to date with their content.",
            "- Organize memory semantically by topic, not chronologically.",
            "- Update or remove memories that turn out to be wrong or outdated.",
            "- Do not write duplicate memories. First check if there is an existing memory you can update before "
            "writing a new one.",
            ""});
}

// Recall rules for sessions that are not to edit memory files by hand, hence no file format and no
// two-step procedure. The flag changes just the closing bullet.
void compact_body(Lines& out, bool save_memory_available) {
  // The same four type names as in full_body, cut to one line each. They must stay the same, since
  // both kinds of session read the same indexes.
  add(out, {"Use the loaded MEMORY.md indexes as compact recall context for future-relevant user preferences, "
            "feedback, project facts, and external references.",
            "", "## Types of memory", "",
            "- `user`: user role, goals, responsibilities, knowledge, and collaboration preferences.",
            "- `feedback`: user guidance about what to avoid or repeat.",
            "- `project`: non-obvious high-level ongoing work, decisions, milestones, goals, bugs, or incidents for "
            "this repo; not transient task state.",
            "- `reference`: pointers to external systems and where to find up-to-date information.",
            "## Memory recall rules", "",
            "- Treat MEMORY.md entries as compact recall hints, not authoritative current state; verify stale claims "
            "before relying on them.",
            "- Current task progress, transient state, worker IDs, and temporary details belong in tasks, reports, "
            "or scratchpad, not durable memory."});
  // Continues the bullet list above, so it has to follow directly. The tool is named only when the
  // session really has it; otherwise the model is told to note the candidate for later.
  out.emplace_back(save_memory_available
                       ? "- If something should become durable, use the memory tool concisely; do not hand-edit "
                         "memory files unless explicitly instructed."
                       : "- If something looks like a durable memory candidate, note it for future memory-tool "
                         "promotion; do not hand-edit memory files from coordinator mode.");
  // Keeps the shared heading "## When to access memories" apart from the list; full_body ends with
  // an empty entry for the same reason.
  out.emplace_back("");
}

}  // namespace

// The three flags drive two choices, the mode sentence and the body, and these must agree: a body
// that explains hand-written files under a sentence that forbids them would contradict itself.
// Both directory texts are copied into the result, so the views need to live only for the call.
std::vector<std::string> memory_system_prompt(std::string_view user_dir, std::string_view repo_dir,
                                              bool coordinator_mode, bool write_edit_available,
                                              bool save_memory_available) {
  Lines out;
  // Tested in order of precedence. SaveMemory wins over everything, so a coordinator that has the
  // tool is pointed to it; a coordinator without it gets the recall-only sentence even when Write
  // or Edit is available. The manual sentence remains for the one combination left over.
  const std::string mode_line =
      save_memory_available
          ? "When saving durable memory, prefer the SaveMemory tool and choose user or repo scope deliberately."
      : (coordinator_mode || !write_edit_available)
          ? "Use this section for recall context only. Do not manually Write/Edit memory files in coordinator mode; "
            "durable candidates can be promoted via the memory tool once available."
          : "When manually saving memories, choose the user or repo path deliberately and keep one shared taxonomy; "
            "do not duplicate guidance per scope.";
  // agent_memory_prompt searches the rendered section for exactly this heading and replaces it
  // with its own. Reword it here and agent prompts keep the general title.
  out.emplace_back("# auto memory");
  out.emplace_back("");
  // The claim that the directory exists leans on the caller: memory_prompt_section runs ensure_dir
  // on the user and repo directories before it renders. The arguments are printed as given, so a
  // missing scope shows as `<unavailable>` between the backticks.
  out.push_back("You have a persistent, file-based memory system with durable scopes. User-scope memory is at `" +
                std::string(user_dir) + "`; repo-scope memory is at `" + std::string(repo_dir) +
                "`. This directory already exists — write to it directly with the Write tool (do not run mkdir or "
                "check for its existence).");
  // "When shown below" is conditional because memory_prompt_section adds the legacy scope only if
  // its directory differs from the repo one and its index is not blank. The last entry keeps type
  // and scope apart: a `feedback` memory may be stored in either scope.
  add(out, {"",
            "User-scope memory applies across repositories, coordinators, and sessions. Repo-scope memory applies "
            "to this canonical repo or project across coordinators, sessions, and worktrees. Legacy cwd memory, when "
            "shown below, is old compatibility context: treat it as read-only unless you are deliberately migrating "
            "it.",
            "",
            "There is no durable task, session, or coordinator memory scope. Current progress belongs in tasks, "
            "reports, or the scratchpad unless it is durable high-level project memory worth recalling later.",
            "",
            "Memory `type` (`user`, `feedback`, `project`, `reference`) is content taxonomy; storage scope (`user` "
            "or `repo`) is a separate recall boundary."});
  out.push_back(mode_line);
  out.emplace_back("");

  // The exact complement of the manual case in mode_line. Of the eight flag combinations just one
  // reaches full_body: no coordinator, no SaveMemory, Write or Edit available. Change this test
  // and the one above together.
  if (coordinator_mode || save_memory_available || !write_edit_available) {
    compact_body(out, save_memory_available);
  } else {
    full_body(out);
  }

  // Shared by both bodies. agent_memory_prompt looks for "- When to use or update tasks instead of
  // memory" and inserts its scope guidance after the next newline, so that bullet must keep its
  // opening words and remain a single entry; if it is not found, the guidance goes to the very end
  // of the section, after the index text.
  add(out, {"## When to access memories",
            "- When memories seem relevant, or the user refers to work from an earlier conversation.",
            "- You MUST access memory when the user explicitly asks you to check, recall, or remember.",
            "- If the user says to *ignore* or *not use* memory: proceed as if MEMORY.md were empty. Do not apply, "
            "cite, compare against, or mention memory content.",
            "- Memory records can become stale. Before answering or building on a memory alone, verify it against "
            "the current files or resources; trust what you observe now, and update or remove the stale memory "
            "instead of acting on it.",
            "",
            "## Before recommending from memory",
            "",
            "A memory that names a specific function, file, or flag is a claim that it existed *when the memory was "
            "written*. It may since have been renamed, removed, or never merged.",
            "",
            "- If the memory names a file path: check the file exists.",
            "- If the memory names a function or flag: grep for it.",
            "- If the user is about to act on your recommendation (not just asking about history), verify first.",
            "",
            "\"The memory says X exists\" is not the same as \"X exists now.\"",
            "",
            "A memory that summarizes repository state is frozen in time. If the user asks about *recent* or "
            "*current* state, prefer `git log` or reading the code over recalling the snapshot.",
            "",
            "## Memory and other forms of persistence",
            "Memory is one of several persistence mechanisms available to you. It is for information that will be "
            "useful in future conversations, not for what matters only within the current one.",
            "- When to use or update a plan instead of memory: if you are about to start a non-trivial "
            "implementation and need alignment with the user, use a Plan rather than saving a memory; when the "
            "approach changes, update the plan.",
            "- When to use or update tasks instead of memory: break the current work into steps and track progress "
            "with tasks; memory is reserved for what will help future conversations.",
            ""});
  // The list ends with an empty entry, and render_memory_section puts another before each scope
  // heading, so two blank lines separate the instructions from the first index.
  return out;
}

}  // namespace tavik::memory::prompt
