/*
 * Checks how the JSON input of a tool call becomes an AgentToolInput, or the message the model
 * gets when it is refused. Accepted and refused rows both go through parsed(), which flattens the
 * outcome into one line of text, so a row also notices a change in a member it doesn't mention.
 * base() builds the expected line by patching a default one, so its keys, order and spacing must
 * match what parsed() prints. The last test calls parse_coordinator_role_and_task_kind directly,
 * because that lookup passes over unknown words which the parser refuses at the top level.
 */
#include <gtest/gtest.h>

#include "agents/agent_input.hpp"
#include "tool/filter_rules.hpp"

namespace tavik::agents {
namespace {

// Quotes a present value and prints a bare dash for an absent one, so an empty text that was kept
// ("") can't pass for a missing member (-). The rows rely on this: an empty `system` is kept, an
// empty `name` is dropped.
std::string opt(const std::optional<std::string>& v) { return v ? "\"" + *v + "\"" : "-"; }

// The parse of one JSON text, every member in one line.
std::string parsed(std::string_view input_text) {
  // Text that isn't JSON gets a prefix of its own, so a typo in a row can't be mistaken for a
  // refusal, which starts with "error: ".
  Result<json::Value> input = json::parse(input_text);
  if (!input.ok()) return "bad test input: " + input.error().message();
  Result<AgentToolInput> r = parse_agent_input(*input);
  if (!r.ok()) return "error: " + r.error().message();
  const AgentToolInput& in = *r;
  std::string out = "prompt=" + opt(in.prompt) + " type=" + opt(in.subagent_type) + " provider=" + opt(in.provider) +
                    " model=" + opt(in.model) + " profile=" + opt(in.model_profile) + " system=" + opt(in.system) +
                    " description=" + opt(in.description) + " name=" + opt(in.name) + " team=" + opt(in.team_name) +
                    " mode=" + opt(in.mode) + " isolation=" + opt(in.isolation) + " effort=" + opt(in.effort);
  // No list and an empty list mean different things: the first prints a dash, the second "No
  // tools".
  out += " tools=" + (in.allowed_tools ? tool::filter::tool_filter_summary(*in.allowed_tools) : std::string("-"));
  out += " max=" + std::to_string(in.max_iterations) + " bg=" + (in.run_in_background ? "1" : "0");
  out += " cwd=" + (in.cwd ? in.cwd->string() : std::string("-")) + " roots=[";
  // The semicolon after each root shows where it ends, so blanks left around a path would be
  // visible in the comparison.
  for (const auto& root : in.allowed_roots) out += root.string() + ";";
  out += "] context=";
  // Five parts split by slashes: mode, recent turns, tool results, files, instructions. An empty
  // `context` object still prints its defaults, compact/-/facts/references/-, while a missing one
  // prints a single dash.
  if (in.context) {
    out += std::string(context_mode_name(in.context->mode)) + "/" +
           (in.context->include_recent_turns ? std::to_string(*in.context->include_recent_turns) : "-") + "/" +
           std::string(include_tool_results_name(in.context->include_tool_results)) + "/" +
           std::string(include_files_name(in.context->include_files)) + "/" + opt(in.context->instructions);
  } else {
    out += "-";
  }
  out += " cache=" + (in.cache_strategy ? std::string(cache_strategy_name(*in.cache_strategy)) : std::string("-"));
  // Metadata has to stay the last member: its JSON may contain spaces, and base() replaces it
  // through to the end of the line.
  out += " kind=" + std::string(task_kind_name(in.task_kind)) + " metadata=" + json::dump(in.metadata);
  return out;
}

// The members a row does not mention keep these values.
std::string base(std::string_view changed = "") {
  std::string s =
      "prompt=\"Find it\" type=- provider=- model=- profile=- system=- description=- name=- team=- mode=- "
      "isolation=- effort=- tools=- max=600 bg=0 cwd=- roots=[] context=- cache=- kind=other metadata={}";
  // `changed` holds "key=value" pieces that replace the piece of the same key.
  std::size_t at = 0;
  // Walks the pieces from left to right. For "max=0 | bg=1" the first piece ends at 5, the next
  // starts at 8 after the three-character separator, and the last one puts `at` beyond the end,
  // which stops the loop. An empty `changed` returns the defaults untouched.
  while (at < changed.size()) {
    std::size_t end = changed.find(" | ", at);
    if (end == std::string_view::npos) end = changed.size();
    const std::string piece(changed.substr(at, end - at));
    const std::string key = piece.substr(0, piece.find('=') + 1);
    // The space in front ties the match to the start of a key. Only `prompt=` opens the line with
    // no space before it, so it needs the second search.
    const std::size_t from = s.find(" " + key) == std::string::npos ? s.find(key) : s.find(" " + key) + 1;
    // The old value is taken to end at the next space, so a piece can replace only a value without
    // spaces. The new value may hold them, as in "tools=No tools", provided no later piece in the
    // row replaces the same key.
    const std::size_t to = s.find(" ", from + key.size()) == std::string::npos ? s.size() : s.find(" ", from);
    s.replace(from, key == "metadata=" ? s.size() - from : to - from, piece);
    at = end + 3;
  }
  return s;
}

TEST(AgentInput, ParsesAndNormalises) {
  struct Case {
    const char* name;
    const char* input;
    std::string expected;
  };
  // Some rows pin less obvious rules. A `team_name` of the wrong type counts as absent instead of
  // being refused. Tool names are sorted and deduplicated in the summary but not trimmed, hence
  // the leading blank in " Grep, Read". A top-level task kind is also written to the metadata, yet
  // a `task_kind` already there stays "x", while a kind found only in the metadata adds no keys.
  // For effort the metadata wins over the top level, and the number 7 is passed over in favour of
  // `variant`.
  const Case cases[] = {
      {"prompt only, trimmed", R"({"prompt":"  Find it \n"})", base()},
      {"texts trimmed, empty ones absent",
       R"({"prompt":"Find it","subagent_type":" Explore ","provider":"  ","model":" zevo","name":"","team_name":7})",
       base("type=\"Explore\" | model=\"zevo\"")},
      {"system and description kept as given", R"({"prompt":"Find it","system":"","description":" d "})",
       base("system=\"\" | description=\" d \" | metadata={\"description\":\" d \"}")},
      {"empty modelProfile hides model_profile", R"({"prompt":"Find it","modelProfile":"","model_profile":"x"})",
       base()},
      {"model_profile used alone", R"({"prompt":"Find it","model_profile":" explore "})", base("profile=\"explore\"")},
      {"empty tool list allows nothing", R"({"prompt":"Find it","allowed_tools":[]})", base("tools=No tools")},
      {"tool list as written", R"({"prompt":"Find it","allowed_tools":["Read"," Grep","Read"]})",
       base("tools= Grep, Read")},
      {"zero iterations", R"({"prompt":"Find it","max_iterations":0,"run_in_background":true})", base("max=0 | bg=1")},
      {"roots trimmed, camel spelling", R"({"prompt":"Find it","allowedRoots":[" /a ","/b"],"cwd":" /w "})",
       base("cwd=/w | roots=[/a;/b;]")},
      {"snake roots win", R"({"prompt":"Find it","allowed_roots":["/a"],"allowedRoots":[5]})", base("roots=[/a;]")},
      {"empty context", R"({"prompt":"Find it","context":{}})", base("context=compact/-/facts/references/-")},
      {"context words",
       R"({"prompt":"Find it","context":{"mode":"Plan","includeRecentTurns":3,"include_tool_results":"Summaries","include_files":"FULL","instructions":"  Be brief "}})",
       base("context=plan_only/3/summary/contents/\"Be brief\"")},
      {"provider native", R"({"prompt":"Find it","cache_strategy":"Provider-Native"})", base("cache=provider_native")},
      {"cache off", R"({"prompt":"Find it","cacheStrategy":"off"})", base("cache=no_cache")},
      {"task kind QA", R"({"prompt":"Find it","task_kind":"QA"})",
       base(
           "kind=verification | metadata={\"coordinator_task_kind\":\"verification\",\"task_kind\":\"verification\"}")},
      {"task_kind wins over coordinator_task_kind",
       R"({"prompt":"Find it","task_kind":"impl","coordinator_task_kind":"research","metadata":{"task_kind":"x"}})",
       base("kind=implementation | metadata={\"coordinator_task_kind\":\"implementation\",\"task_kind\":\"x\"}")},
      {"role in metadata", R"({"prompt":"Find it","metadata":{"coordinator_role":"review"}})",
       base("kind=verification | metadata={\"coordinator_role\":\"review\"}")},
      {"metadata effort wins", R"({"prompt":"Find it","effort":"high","metadata":{"reasoning_effort":"low"}})",
       base("effort=\"low\" | metadata={\"reasoning_effort\":\"low\"}")},
      {"top-level effort spelling", R"({"prompt":"Find it","effort":7,"variant":" max "})",
       base("effort=\"max\" | metadata={\"reasoning_effort\":\"max\"}")},
      {"null metadata", R"({"prompt":"Find it","metadata":null})", base()},
      // The runtime's own keys cannot come from the model: a "__runtime_git" would skip the
      // worktree the call asks for and report a made-up one.
      {"runtime keys in metadata",
       R"({"prompt":"Find it","metadata":{"__runtime_git":{"worktree_path":"/x"},"__model_profile_hint":"p","note":"a"}})",
       base("metadata={\"note\":\"a\"}")},
  };
  for (const Case& c : cases) EXPECT_EQ(parsed(c.input), c.expected) << c.name;
}

TEST(AgentInput, RefusesWithTheMessageForTheModel) {
  // The messages are matched in full, so their wording is part of the contract. The string "10" is
  // the wrong type, while -1, 2.5 and 1e2 share the non-negative message, even though 1e2 equals
  // 100. A null `context` is refused although null `metadata` is accepted above. Messages use one
  // fixed spelling whichever the call used: `includeRecentTurns` is reported as
  // `include_recent_turns`, and `cache_strategy` as `cacheStrategy`. The last row shows that
  // `coordinator_task_kind` is still checked when a valid `task_kind` is present.
  const std::pair<const char*, const char*> cases[] = {
      {R"([])", "AgentTool input must be a JSON object"},
      {R"({})", "`prompt` is required"},
      {R"({"prompt":5})", "`prompt` is required"},
      {R"({"prompt":"   "})", "`prompt` must not be empty"},
      {R"({"prompt":"p","allowed_tools":"Read"})", "`allowed_tools` must be an array of strings"},
      {R"({"prompt":"p","allowed_tools":["Read",1]})", "`allowed_tools` entries must be strings"},
      {R"({"prompt":"p","max_iterations":"10"})", "`max_iterations` must be an integer"},
      {R"({"prompt":"p","max_iterations":-1})", "`max_iterations` must be a non-negative integer"},
      {R"({"prompt":"p","max_iterations":2.5})", "`max_iterations` must be a non-negative integer"},
      {R"({"prompt":"p","max_iterations":1e2})", "`max_iterations` must be a non-negative integer"},
      {R"({"prompt":"p","run_in_background":"yes"})", "`run_in_background` must be a boolean"},
      {R"({"prompt":"p","allowed_roots":"/a"})", "`allowed_roots` must be an array of strings"},
      {R"({"prompt":"p","allowed_roots":["  "]})", "`allowed_roots` entries must be non-empty strings"},
      {R"({"prompt":"p","context":null})", "`context` must be an object"},
      {R"({"prompt":"p","context":{"mode":1}})", "`context.mode` must be a string"},
      {R"({"prompt":"p","context":{"mode":"Transcript-Slice"}})",
       "`context.mode=transcript_slice` is unsupported in this MVP"},
      {R"({"prompt":"p","context":{"mode":""}})",
       "`context.mode` must be one of none, plan_only, compact, compact_with_recent_turns, or transcript_slice"},
      {R"({"prompt":"p","context":{"include_recent_turns":"2"}})", "`context.include_recent_turns` must be an integer"},
      {R"({"prompt":"p","context":{"includeRecentTurns":-2}})",
       "`context.include_recent_turns` must be a non-negative integer"},
      {R"({"prompt":"p","context":{"include_tool_results":"all"}})",
       "`context.include_tool_results` must be one of none, facts, or summary"},
      {R"({"prompt":"p","context":{"includeFiles":3}})", "`context.include_files` must be a string"},
      {R"({"prompt":"p","context":{"include_files":"some"}})",
       "`context.include_files` must be one of none, references, or contents"},
      {R"({"prompt":"p","cache_strategy":1})", "`cacheStrategy` must be a string"},
      {R"({"prompt":"p","cacheStrategy":"warm"})",
       "`cacheStrategy` must be one of auto, fresh, stable_context_capsule, provider_native, "
       "provider_native_continuation, or no_cache"},
      {R"({"prompt":"p","metadata":[]})", "`metadata` must be an object"},
      {R"({"prompt":"p","task_kind":"triage"})",
       "`task_kind` must be one of research, implementation, verification, or other"},
      {R"({"prompt":"p","coordinator_task_kind":""})",
       "`coordinator_task_kind` must be one of research, implementation, verification, or other"},
      {R"({"prompt":"p","task_kind":"qa","coordinator_task_kind":3})", "`coordinator_task_kind` must be a string"},
  };
  for (const auto& [input, message] : cases) EXPECT_EQ(parsed(input), std::string("error: ") + message) << input;
}

TEST(AgentInput, TaskKindFromMetadataKeys) {
  // A value that is unknown or not a string is passed over and the next key is tried: "triage"
  // gives way to `taskKind`, and the number 5 to `role`. "none" is a known word meaning Other, so
  // it ends the search before `role` could give Verification. Metadata that isn't an object, or
  // has none of the keys, yields Other too.
  const std::pair<const char*, CoordinatorTaskKind> cases[] = {
      {R"({"role":"code"})", CoordinatorTaskKind::Implementation},
      {R"({"coordinator_task_kind":"triage","taskKind":"explore"})", CoordinatorTaskKind::Research},
      {R"({"coordinator_role":5,"role":"verify"})", CoordinatorTaskKind::Verification},
      {R"({"task_kind":"none","role":"qa"})", CoordinatorTaskKind::Other},
      {R"("review")", CoordinatorTaskKind::Other},
      {R"({})", CoordinatorTaskKind::Other},
  };
  for (const auto& [metadata, kind] : cases) {
    // The parse result is dereferenced unchecked, so the rows here must be valid JSON.
    EXPECT_EQ(parse_coordinator_role_and_task_kind(*json::parse(metadata)), kind) << metadata;
  }
}

}  // namespace
}  // namespace tavik::agents
