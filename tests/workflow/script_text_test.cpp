// What the engine reads from a script's text without running it: the metadata literal, the
// clock-and-random scan, and the launch review's static scan.

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include "support/temp_dir.hpp"

#include "workflow/builtin_workflows.hpp"
#include "workflow/determinism.hpp"
#include "workflow/library.hpp"
#include "workflow/meta.hpp"
#include "workflow/review.hpp"
#include "workflow/text.hpp"

namespace tavik::workflow {
namespace {

TEST(WorkflowMeta, ReadsLiteralsAndRefusesWhatIsNotOne) {
  struct Case {
    std::string script;
    // Compared as a prefix, so a case may stop at "meta must be a pure literal: " and leave the
    // parser's own wording open.
    std::string error;  // empty: accepted
    // What must remain after the metadata statement; looked at only for accepted scripts.
    std::string body = "";
  };
  // Semicolons directly after the closing brace go with the statement, so `};;` leaves "return 1",
  // while in `} ;x` the space comes first and the body keeps ";x". A brace inside a string does
  // not close the object, yet the banned words are found inside strings too: 'a function' is
  // refused. Positions count in the converted text: in the `phases: null` case null ends at column
  // 42 of the object as written, and the six quotes added around three keys move it to 48.
  const std::vector<Case> cases = {
      {"\n\n  export const meta = { name: 'a', description: 'b', };;  \nreturn 1", "", "return 1"},
      {"export const meta = {name: \"a\", description: 'say \"hi\"', phases: ['Find', {title: 'Verify', detail: 'x'}]}\nx",
       "", "x"},
      {"export const metadata = {name: 'a', description: 'b'}", ""},
      {"export const meta = {name: 'a', description: 'b'} ;x", "", ";x"},
      {"// lead\nexport const meta = {name: 'a', description: 'b'}",
       "`export const meta = { name, description, phases }` must be the FIRST statement in the script"},
      {"\xEF\xBB\xBF" "export const meta = {name: 'a', description: 'b'}",
       "`export const meta = { name, description, phases }` must be the FIRST statement in the script"},
      {"export const meta = 4", "meta export must contain an object literal"},
      {"export const meta = {name: 'a', description: '}'", "meta object literal is not closed"},
      {"export const meta = {name: 'a', description: 'b', x: () => 1}", "unsupported expression in meta: =>"},
      {"export const meta = {name: 'a', description: 'a function'}", "unsupported expression in meta: function"},
      {"export const meta = {name: 'a', description: 'the prototype'}", "reserved key name not allowed in meta: prototype"},
      {"export const meta = {name: '   ', description: 'b'}", "meta.name must be a non-empty string"},
      {"export const meta = {name: 'a', description: ''}", "meta.description must be a non-empty string"},
      {"export const meta = {description: 'b'}", "meta must be a pure literal: missing field `name`"},
      {"export const meta = {name: 'a', name: 'c', description: 'b'}", "meta must be a pure literal: duplicate field `name`"},
      {"export const meta = {name: 'a', description: 'b', phases: null}",
       "meta must be a pure literal: invalid type: null, expected a sequence at line 1 column 48"},
      // The place named is the converted text's: the keys quoted, the strings double-quoted.
      {"export const meta = {\n  description: 'b'\n}", "meta must be a pure literal: missing field `name` at line 3 column 1"},
      {"export const meta = {name: 'a', description: 'b', phases: [{detail: 'x'}]}",
       "meta must be a pure literal: data did not match any variant of untagged enum WorkflowPhaseInput"},
      {"export const meta = {name: 'a', description: 'b', phases: [{title: 'x', title: 'y'}]}",
       "meta must be a pure literal: data did not match any variant of untagged enum WorkflowPhaseInput"},
      {"export const meta = {name: 'a', description: 'b', phases: [{title: 'x', detail: 3}]}",
       "meta must be a pure literal: data did not match any variant of untagged enum WorkflowPhaseInput"},
      {"export const meta = {name: 'a', description: 'b', phases: [['x']]}",
       "meta must be a pure literal: data did not match any variant of untagged enum WorkflowPhaseInput"},
      {"export const meta = {name: 'a', description: `b`}", "meta must be a pure literal: "},
      {"export const meta = {name: 'it\\'s', description: 'b'}", "meta must be a pure literal: "},
  };
  for (const auto& c : cases) {
    auto parsed = parse_meta(c.script);
    if (c.error.empty()) {
      // ASSERT rather than EXPECT, because the next line dereferences the result and must not run
      // on a failed parse.
      ASSERT_TRUE(parsed) << c.script << ": " << parsed.error().message();
      EXPECT_EQ(parsed->body, c.body) << c.script;
    } else {
      ASSERT_FALSE(parsed) << c.script;
      EXPECT_TRUE(parsed.error().message().starts_with(c.error)) << c.script << " gave " << parsed.error().message();
    }
  }
  // The optional fields: null for title reads as absent, defaultModel lands in default_model, and
  // a phase may be a bare string, which has no detail, or an object. The double quotes and the
  // comma inside the single-quoted description must survive the conversion.
  auto full = parse_meta(
      "export const meta = {name: 'n', description: 'say \"hi\", ok', title: null, defaultModel: 'm', "
      "phases: ['Find', {title: 'Verify', detail: 'x', model: null}]};");
  ASSERT_TRUE(full) << full.error().message();
  EXPECT_EQ(full->meta.description, "say \"hi\", ok");
  EXPECT_FALSE(full->meta.title);
  EXPECT_EQ(full->meta.default_model, "m");
  ASSERT_EQ(full->meta.phases.size(), 2u);
  EXPECT_EQ(full->meta.phases[1].detail, "x");
  EXPECT_FALSE(full->meta.phases[0].detail);

  // Spaces alone hold no metadata, so getting the size message and not the "FIRST statement" one
  // shows that the length is checked before the text is parsed.
  EXPECT_TRUE(parse_meta(std::string(kMaxScriptBytes + 1, ' ')).error().message() == "Script exceeds 524288 bytes");
}

// The scan works on text with strings and comments left out, not on parsed code. That is why
// toDate(1) and a regex literal holding Date.now are reported, and why an unclosed quote hides
// everything after it.
TEST(WorkflowDeterminism, FindsClockAndRandomOutsideStringsAndComments) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"const t = Date.now();", true},
      {"const d = new Date();", true},
      {"const r = Math.random()", true},
      {"const s = 'Date.now() and Math.random()';", false},
      {"// new Date()\nconst a = 1;", false},
      {"/* Math.random */ const a = 1;", false},
      {"const t = `${Math.random()}`;", false},
      {"const x = \"it\\\"s Date.now\"", false},
      {"toDate(1)", true},
      {"Date  .now", false},
      {"Date . now", true},
      {"globalThis['Da' + 'te']", true},
      {"Math [\"random\"]", false},
      {"new\nDate", true},
      {"const r = /Date.now/;", true},
      {"const s = 'unclosed; Date.now()", false},
  };
  for (const auto& [script, expected] : cases) {
    // true means the script must be refused, not that it passed.
    EXPECT_EQ(reject_nondeterministic_apis(script), expected) << script;
  }
}

TEST(WorkflowTextHelpers, CutCollapseEscape) {
  // The no-break space U+00A0 counts as whitespace, and runs at either end vanish instead of
  // shrinking to one space.
  EXPECT_EQ(workflow_text::collapse_whitespace("  a \t\n b\u00A0 c  "), "a b c");
  EXPECT_EQ(workflow_text::truncate_with_ellipsis("abc", 3), "abc");
  // The limit covers the kept text only; the three dots come on top, so a limit of 3 yields six
  // characters here.
  EXPECT_EQ(workflow_text::truncate_with_ellipsis("abcd", 3), "abc...");
  EXPECT_EQ(workflow_text::truncate_with_ellipsis("", 0), "");
  // The limit counts characters, not bytes. Each euro sign takes three bytes in UTF-8, so a cut
  // after two bytes would split the first one.
  EXPECT_EQ(workflow_text::truncate_with_ellipsis("\u20AC\u20AC\u20AC\u20AC", 2), "\u20AC\u20AC...");
  // The backslash is doubled, the quote gains one of its own, the newline turns into a space and
  // the carriage return stays. Escaping quotes before backslashes would double the backslash just
  // added for the quote.
  EXPECT_EQ(workflow_text::escape_mermaid_label("a\\\"b\nc\r"), "a\\\\\\\"b c\r");
}

TEST(WorkflowReviewScan, FindsOrchestrationCallsAndSummarisesThem) {
  ScanInput input;
  input.source = "inline";
  input.args = json::Value{{"target", "src"}};
  input.script =
      "export const meta = {\n  name: 'audit-code',\n  description: 'Audit the code',\n  phases: ['Find'],\n};\n"
      "phase('Find');\n"
      "const r = await parallel([() => agent('Find bugs', {model: 'zevo', phase: 'Find', schema: s}),\n"
      "                          () => agent({prompt: \"Look\", agent_type: 'explore'})]);\n"
      "x.agent('not a call'); // agent('nor this')\n"
      "const s2 = 'agent(\"nor this\")';\n"
      "log (`done`);\n"
      "pipeline(items, a, b);\n"
      "agent(unclosed\n";
  const WorkflowStaticSummary summary = scan_agent_calls(input);
  EXPECT_EQ(summary.name, "audit-code");
  // Six calls in source order: phase, parallel, its two agents, log, pipeline. The member call
  // x.agent, the mentions in a comment and in a string, and the agent call with no closing
  // parenthesis add nothing.
  ASSERT_EQ(summary.calls.size(), 6u);
  EXPECT_EQ(summary.calls[0].kind, "phase");
  EXPECT_EQ(summary.calls[0].detail, "phase \"Find\"");
  EXPECT_EQ(summary.calls[0].line, 1u);
  EXPECT_EQ(summary.calls[1].detail, "parallel with 2 branch(es)");
  EXPECT_EQ(summary.calls[2].detail, "prompt \"Find bugs\" (model=zevo, phase=Find, schema=present)");
  EXPECT_EQ(summary.calls[2].phase, "Find");
  EXPECT_TRUE(summary.calls[2].has_schema);
  // The object form takes its prompt from the `prompt` property, and the agent_type spelling is
  // reported as agentType.
  EXPECT_EQ(summary.calls[3].detail, "prompt \"Look\" (agentType=explore)");
  EXPECT_EQ(summary.calls[3].line, 3u);
  EXPECT_EQ(summary.calls[4].detail, "log \"done\"");
  EXPECT_EQ(summary.calls[5].detail, "pipeline with unknown step(s)");
  EXPECT_EQ(summary.args, "{\"target\":\"src\"}");
  // An audit with two agent calls and no verification stage is warned about.
  ASSERT_EQ(summary.warnings.size(), 1u);
  EXPECT_TRUE(summary.warnings[0].starts_with("review/research-style workflow has no verification stage"));
  // Unlike the call lines above, the excerpt numbers the whole script, metadata included.
  EXPECT_TRUE(summary.script_excerpt.starts_with("  1| export const meta = {\n  2|   name: 'audit-code',\n"));

  const std::string report = render_audit_report(summary);
  EXPECT_NE(report.find("- Static calls: phase=1, agent=2, parallel=1, pipeline=1, log=1\n"), std::string::npos);
  EXPECT_NE(report.find("|-- phase: Find\n"), std::string::npos);
  EXPECT_NE(report.find("`-- agent calls: 2\n"), std::string::npos);
  EXPECT_NE(report.find("```mermaid\nflowchart TD\n  workflow[\"Workflow: audit-code\"]\n"), std::string::npos);
  EXPECT_TRUE(report.ends_with("  workflow --> call3[\"pipeline: pipeline with unknown step(s)\"]\n```\n")) << report;
}

TEST(WorkflowReviewScan, UnreadableMetadataStillGetsAReview) {
  ScanInput input;
  input.source = "inline";
  input.script = "const a = 1;";
  const auto summary = scan_agent_calls(input);
  // With no metadata to name it, the review falls back to the source. The parse failure lands in
  // errors while the scan still runs and adds its own warnings.
  EXPECT_EQ(summary.name, "inline");
  ASSERT_EQ(summary.errors.size(), 1u);
  EXPECT_EQ(summary.warnings,
            (std::vector<std::string>{"meta.phases is empty; the review cannot show planned stages",
                                      "no agent() calls were found statically"}));
  const json::Value detail = review_detail_json(review_from_summary(summary));
  EXPECT_EQ(detail["kind"], "workflowReview");
  EXPECT_EQ(detail["source"], "inline");
  EXPECT_EQ(detail["agentCallCount"], 0);
  // A source known to be empty (a request naming the file "") is shown so; only an unknown one is null.
  WorkflowReview nameless = review_from_summary(summary);
  nameless.source = "";
  EXPECT_EQ(review_detail_json(nameless)["source"], "");
  nameless.source.reset();
  EXPECT_TRUE(review_detail_json(nameless)["source"].is_null());
  EXPECT_NE(detail["reviewText"].get<std::string>().find("- (no agent calls found statically)"), std::string::npos);
}

// The preview put in place of a review's text says which sections it cannot fill.
TEST(WorkflowReviewScan, FallbackPreviewShowsWhatTheRecordKnows) {
  // Both expected texts below contain this sentence, so it is spelled once.
  const std::string audit =
      "- JavaScript source is an implementation detail for audit. Review the plan above first; inspect this "
      "excerpt only if needed.\n";
  WorkflowReview bare;
  bare.name = " demo ";
  // The name is trimmed, args never set show as "(none)", and with neither errors nor warnings
  // recorded the preview supplies a warning of its own.
  EXPECT_EQ(fallback_preview_text(bare),
            "Overview\n- Name: demo\n- Args: (none)\n- Static calls: unavailable in fallback preview\n\nPhases\n"
            "- unavailable in fallback preview; rely on workflow metadata if present\n\nAgent calls\n"
            "- unavailable in fallback preview\n\nWarnings/errors\n"
            "- warning: review builder unavailable; showing basic workflow preview\n\nScript details\n" +
                audit + "- No script excerpt available.\n");

  WorkflowReview full;
  full.name = "ship";
  full.title = "   ";
  full.args = "  ";
  full.phases = {{"Plan", "collect facts", std::nullopt}, {"Ship", " ", std::nullopt}};
  full.errors = {"no script"};
  full.script_excerpt = "  const x = 1;  ";
  // Blank differs from unset: args of two spaces trim to nothing after "Args: " instead of giving
  // "(none)". A blank title leaves the name in place, a blank detail prints no line under its
  // phase, and a recorded error takes the place of the stock warning.
  EXPECT_EQ(fallback_preview_text(full),
            "Overview\n- Name: ship\n- Args: \n- Static calls: unavailable in fallback preview\n\nPhases\n"
            "1. Plan\n   collect facts\n2. Ship\n\nAgent calls\n- unavailable in fallback preview\n\n"
            "Warnings/errors\n- error: no script\n\nScript details\n" +
                audit + "\nScript excerpt\nconst x = 1;\n");
}

TEST(WorkflowReviewScan, ArgumentHelpers) {
  using namespace script_text;
  // Commas split only outside brackets and quotes, and the trailing comma yields a last empty
  // piece.
  EXPECT_EQ(split_top_level_args("a, [b, c], {d: (e, f)}, 'g,h', "),
            (std::vector<std::string>{"a", "[b, c]", "{d: (e, f)}", "'g,h'", ""}));
  EXPECT_EQ(array_literal_len("[]"), 0u);
  // Here the trailing comma adds no element, unlike in split_top_level_args.
  EXPECT_EQ(array_literal_len("[a, b,]"), 2u);
  EXPECT_FALSE(array_literal_len("items"));
  // The key must match whole, so xlabel is passed over, and the value comes back as source text
  // with its quotes still on.
  EXPECT_EQ(find_property_value("{xlabel: 1, label: 'a'}", {"label"}), "'a'");
  EXPECT_EQ(find_property_value("{'phase' : \"P\"}", {"phase"}), "\"P\"");
  // Without a colon after it, the word is not taken as a key.
  EXPECT_FALSE(find_property_value("{label 'a'}", {"label"}));
}

TEST(WorkflowLibrary, BuiltInsLeadAndCannotBeShadowed) {
  testing::TempDir config;
  testing::TempDir work;
  // The directories must exist first, since ofstream does not create missing parents and the
  // writes would fail silently.
  std::filesystem::create_directories(config.path() / "workflows");
  std::filesystem::create_directories(work.path() / ".tavik" / "workflows");
  auto write = [](const std::filesystem::path& p, const std::string& name) {
    // The temporary stream closes at the end of the statement, so the file is complete on disk
    // before build_library reads it.
    std::ofstream(p) << "export const meta = {name: '" << name << "', description: 'd'};\nreturn 1;";
  };
  write(config.path() / "workflows" / "mine.js", "shared");
  // Entries are matched by the name in their metadata, not by file name: this one is dropped for
  // claiming a built-in's name, and theirs.js below loses "shared" to the user's mine.js.
  write(config.path() / "workflows" / "fake.js", "bughunt-lite");
  // The suffix test is case-sensitive and looks at the end of the name, so neither this file nor
  // flow.js.bak is taken.
  write(config.path() / "workflows" / "notes.JS", "upper");
  write(config.path() / "workflows" / "flow.js.bak", "bak");
  write(work.path() / ".tavik" / "workflows" / "theirs.js", "shared");
  write(work.path() / ".tavik" / "workflows" / "project.js", "project-only");
  // No metadata at all: the file is left out and the rest of the library still loads.
  std::ofstream(work.path() / ".tavik" / "workflows" / "broken.js") << "return 1;";

  const auto library = build_library(config.path(), work.path());
  std::vector<std::string> names;
  for (const auto& entry : library) names.push_back(entry.meta.name + "/" + entry.source);
  // Guards the begin() + 3 iterators below, which would run past the end of a shorter list.
  ASSERT_GE(names.size(), 5u);
  EXPECT_EQ(std::vector<std::string>(names.begin(), names.begin() + 3),
            (std::vector<std::string>{"deep-research/built-in", "bughunt-lite/built-in", "plan-hunter/built-in"}));
  // Built-ins are checked in their exact order above; the rest are sorted first, so this test does
  // not depend on the order in which they were found.
  std::sort(names.begin() + 3, names.end());
  EXPECT_EQ(std::vector<std::string>(names.begin() + 3, names.end()),
            (std::vector<std::string>{"project-only/project", "shared/user"}));
  // Each built-in has to pass the same scans as a user's script, so one that reads the clock or
  // draws a review warning fails here.
  for (auto source : builtin_workflow_sources()) {
    EXPECT_FALSE(reject_nondeterministic_apis(source));
    auto summary = scan_agent_calls(ScanInput{"built-in", std::nullopt, std::nullopt, std::nullopt, std::string(source)});
    EXPECT_TRUE(summary.errors.empty()) << summary.name;
    // front() is evaluated only when the expectation fails, which is when warnings has an element.
    EXPECT_TRUE(summary.warnings.empty()) << summary.name << ": " << summary.warnings.front();
  }
}

}  // namespace
}  // namespace tavik::workflow
