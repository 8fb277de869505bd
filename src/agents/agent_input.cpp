/*
 * Turns the JSON arguments of an agent call into an AgentToolInput, or into an Error for the first
 * member found wrong. parse_agent_input runs the whole check: it reads the prompt, then the
 * optional members, and hands the nested context object to parse_context. Words for modes,
 * strategies and task kinds go through fixed tables that accept several spellings, and the name
 * functions give back the one canonical spelling. Metadata is copied and filtered before the
 * top-level description, effort and task kind are merged into it, and the final effort is read
 * from the merged result. The helpers keep no state, and the input itself is not changed.
 */
#include "agents/agent_input.hpp"

#include <array>
#include <utility>

#include "platform/text/text.hpp"

namespace tavik::agents {
namespace {

// Gives every spelling one form for the table lookup: " Plan-Only " becomes "plan_only". Camel
// case loses its word break, so "PlanOnly" becomes "planonly", which is why the tables list joined
// spellings too.
std::string word_of(std::string_view text) {
  std::string word = text::ascii_lower(text::trim(text));
  for (char& c : word) {
    if (c == '-') c = '_';
  }
  return word;
}

// Entries must be lower case and use "_" instead of "-", or no input can match them. N has to
// equal the number of entries: too many fail to compile, and too few leave entries with an empty
// word at the end of the table.
template <class E, std::size_t N>
std::optional<E> match_word(std::string_view text, const std::array<std::pair<std::string_view, E>, N>& table) {
  const std::string word = word_of(text);
  // Blank text is no match at all, and so cannot meet an empty entry in a table.
  if (word.empty()) return std::nullopt;
  for (const auto& [accepted, value] : table) {
    if (word == accepted) return value;
  }
  return std::nullopt;
}

// A key whose value is JSON null gives a pointer, not nullptr, so callers that test only for
// nullptr treat null as present. The pointer refers into the object and is good only while that
// object lives unchanged.
const json::Value* member(const json::Value& object, std::string_view key) {
  const auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

// A string member, trimmed; absent when missing, not a string or blank.
std::optional<std::string> trimmed_text(const json::Value& object, std::string_view key) {
  const json::Value* v = member(object, key);
  // A wrong type is treated like a missing key, so members read through this helper never make the
  // call fail by themselves.
  if (v == nullptr || !v->is_string()) return std::nullopt;
  const std::string_view t = text::trim(v->get_ref<const std::string&>());
  if (t.empty()) return std::nullopt;
  return std::string(t);
}

// A string member as given (may be empty); absent when missing or not a string.
std::optional<std::string> raw_text(const json::Value& object, std::string_view key) {
  const json::Value* v = member(object, key);
  if (v == nullptr || !v->is_string()) return std::nullopt;
  return v->get<std::string>();
}

// A member looked up under its first spelling, else the second.
const json::Value* either(const json::Value& object, std::string_view first, std::string_view second) {
  // Presence decides, not usefulness: a null under the first spelling still hides a good value
  // under the second.
  const json::Value* v = member(object, first);
  return v != nullptr ? v : member(object, second);
}

// The unsigned test comes first because a number above the int64 range is stored as unsigned and
// would not survive the signed read. 3 passes, while -1 and 3.0 do not, since 3.0 is stored as a
// float.
bool is_non_negative_integer(const json::Value& v) {
  return v.is_number_unsigned() || (v.is_number_integer() && v.get<std::int64_t>() >= 0);
}

// Members that are missing leave the defaults of ContextRequest in place. A member that is present
// but null is an error for the four checked members, because each is tested for its type.
Result<ContextRequest> parse_context(const json::Value& value) {
  if (!value.is_object()) return Error("`context` must be an object");
  ContextRequest c;
  if (const json::Value* mode = member(value, "mode")) {
    if (!mode->is_string()) return Error("`context.mode` must be a string");
    const std::optional<ContextMode> parsed = parse_context_mode(mode->get_ref<const std::string&>());
    // The word is known to the table but refused here, with its own message. An empty optional
    // compares unequal to the enumerator, so unknown words pass on to the next test.
    if (parsed == ContextMode::TranscriptSlice) {
      return Error("`context.mode=transcript_slice` is unsupported in this MVP");
    }
    if (!parsed) {
      return Error(
          "`context.mode` must be one of none, plan_only, compact, compact_with_recent_turns, or transcript_slice");
    }
    c.mode = *parsed;
  }
  if (const json::Value* turns = either(value, "include_recent_turns", "includeRecentTurns")) {
    // Two messages for two mistakes: the text "3" is not a number and stops here, while -1 or 2.5
    // is a number and stops at the next line.
    if (!turns->is_number()) return Error("`context.include_recent_turns` must be an integer");
    if (!is_non_negative_integer(*turns)) return Error("`context.include_recent_turns` must be a non-negative integer");
    c.include_recent_turns = turns->get<std::uint64_t>();
  }
  if (const json::Value* results = either(value, "include_tool_results", "includeToolResults")) {
    if (!results->is_string()) return Error("`context.include_tool_results` must be a string");
    const auto parsed = parse_include_tool_results(results->get_ref<const std::string&>());
    if (!parsed) return Error("`context.include_tool_results` must be one of none, facts, or summary");
    c.include_tool_results = *parsed;
  }
  if (const json::Value* files = either(value, "include_files", "includeFiles")) {
    if (!files->is_string()) return Error("`context.include_files` must be a string");
    const auto parsed = parse_include_files(files->get_ref<const std::string&>());
    if (!parsed) return Error("`context.include_files` must be one of none, references, or contents");
    c.include_files = *parsed;
  }
  // Unlike the members above, instructions of the wrong type or with only blanks are dropped
  // without an error.
  c.instructions = trimmed_text(value, "instructions");
  return c;
}

// task_kind / coordinator_task_kind: absent, or a recognised word.
Result<std::optional<CoordinatorTaskKind>> parse_task_kind_key(const json::Value& input, const std::string& key) {
  // Three outcomes are kept apart: an empty optional for a missing key, a kind for a known word,
  // and an Error for anything else. A blank string is an error too, since match_word finds nothing
  // for it.
  const json::Value* v = member(input, key);
  if (v == nullptr) return std::optional<CoordinatorTaskKind>{};
  if (!v->is_string()) return Error("`" + key + "` must be a string");
  const auto kind = parse_task_kind_text(v->get_ref<const std::string&>());
  if (!kind) return Error("`" + key + "` must be one of research, implementation, verification, or other");
  return kind;
}

}  // namespace

// Each name returned here is also a word parse_context_mode accepts, so a written mode reads back
// as the same one. A new mode needs its name here and an entry in that table.
std::string_view context_mode_name(ContextMode mode) {
  switch (mode) {
    case ContextMode::None:
      return "none";
    case ContextMode::PlanOnly:
      return "plan_only";
    case ContextMode::Compact:
      return "compact";
    case ContextMode::CompactWithRecentTurns:
      return "compact_with_recent_turns";
    case ContextMode::TranscriptSlice:
      return "transcript_slice";
  }
  // Only a value outside the enumerators gets here.
  return "compact";
}

std::string_view include_tool_results_name(IncludeToolResults value) {
  switch (value) {
    case IncludeToolResults::None:
      return "none";
    case IncludeToolResults::Facts:
      return "facts";
    case IncludeToolResults::Summary:
      return "summary";
  }
  return "facts";
}

std::string_view include_files_name(IncludeFiles value) {
  switch (value) {
    case IncludeFiles::None:
      return "none";
    case IncludeFiles::References:
      return "references";
    case IncludeFiles::Contents:
      return "contents";
  }
  return "references";
}

// These names read back through parse_cache_strategy to the same strategy; short forms such as
// "stable" and "off" are accepted there but not produced here.
std::string_view cache_strategy_name(CacheStrategy value) {
  switch (value) {
    case CacheStrategy::Auto:
      return "auto";
    case CacheStrategy::Fresh:
      return "fresh";
    case CacheStrategy::StableContextCapsule:
      return "stable_context_capsule";
    case CacheStrategy::ProviderNative:
      return "provider_native";
    case CacheStrategy::ProviderNativeContinuation:
      return "provider_native_continuation";
    case CacheStrategy::NoCache:
      return "no_cache";
  }
  return "auto";
}

// parse_agent_input stores this name in the metadata, and parse_task_kind_text has to accept it
// for a later reading of that metadata to give the same kind.
std::string_view task_kind_name(CoordinatorTaskKind kind) {
  switch (kind) {
    case CoordinatorTaskKind::Research:
      return "research";
    case CoordinatorTaskKind::Implementation:
      return "implementation";
    case CoordinatorTaskKind::Verification:
      return "verification";
    case CoordinatorTaskKind::Other:
      return "other";
  }
  return "other";
}

// Gives transcript_slice its value like the other modes; refusing it is left to parse_context.
std::optional<ContextMode> parse_context_mode(std::string_view text) {
  static constexpr std::array<std::pair<std::string_view, ContextMode>, 13> kWords{{
      {"none", ContextMode::None},
      {"off", ContextMode::None},
      {"false", ContextMode::None},
      {"plan_only", ContextMode::PlanOnly},
      {"planonly", ContextMode::PlanOnly},
      {"plan", ContextMode::PlanOnly},
      {"compact", ContextMode::Compact},
      {"compact_with_recent_turns", ContextMode::CompactWithRecentTurns},
      {"compactwithrecentturns", ContextMode::CompactWithRecentTurns},
      {"recent", ContextMode::CompactWithRecentTurns},
      {"transcript_slice", ContextMode::TranscriptSlice},
      {"transcriptslice", ContextMode::TranscriptSlice},
      {"transcript", ContextMode::TranscriptSlice},
  }};
  return match_word(text, kWords);
}

std::optional<IncludeToolResults> parse_include_tool_results(std::string_view text) {
  static constexpr std::array<std::pair<std::string_view, IncludeToolResults>, 7> kWords{{
      {"none", IncludeToolResults::None},
      {"off", IncludeToolResults::None},
      {"facts", IncludeToolResults::Facts},
      {"facts_only", IncludeToolResults::Facts},
      {"factsonly", IncludeToolResults::Facts},
      {"summary", IncludeToolResults::Summary},
      {"summaries", IncludeToolResults::Summary},
  }};
  return match_word(text, kWords);
}

std::optional<IncludeFiles> parse_include_files(std::string_view text) {
  static constexpr std::array<std::pair<std::string_view, IncludeFiles>, 9> kWords{{
      {"none", IncludeFiles::None},
      {"off", IncludeFiles::None},
      {"references", IncludeFiles::References},
      {"reference", IncludeFiles::References},
      {"refs", IncludeFiles::References},
      {"contents", IncludeFiles::Contents},
      {"content", IncludeFiles::Contents},
      {"full", IncludeFiles::Contents},
      {"full_content", IncludeFiles::Contents},
  }};
  return match_word(text, kWords);
}

// "none" and "off" mean no caching here, whereas leaving the member out leaves the strategy unset
// in parse_agent_input.
std::optional<CacheStrategy> parse_cache_strategy(std::string_view text) {
  static constexpr std::array<std::pair<std::string_view, CacheStrategy>, 13> kWords{{
      {"auto", CacheStrategy::Auto},
      {"fresh", CacheStrategy::Fresh},
      {"stable_context_capsule", CacheStrategy::StableContextCapsule},
      {"stablecontextcapsule", CacheStrategy::StableContextCapsule},
      {"stable", CacheStrategy::StableContextCapsule},
      {"provider_native", CacheStrategy::ProviderNative},
      {"providernative", CacheStrategy::ProviderNative},
      {"provider_native_continuation", CacheStrategy::ProviderNativeContinuation},
      {"providernativecontinuation", CacheStrategy::ProviderNativeContinuation},
      {"no_cache", CacheStrategy::NoCache},
      {"nocache", CacheStrategy::NoCache},
      {"none", CacheStrategy::NoCache},
      {"off", CacheStrategy::NoCache},
  }};
  return match_word(text, kWords);
}

std::optional<CoordinatorTaskKind> parse_task_kind_text(std::string_view text) {
  static constexpr std::array<std::pair<std::string_view, CoordinatorTaskKind>, 15> kWords{{
      {"research", CoordinatorTaskKind::Research},
      {"explore", CoordinatorTaskKind::Research},
      {"exploration", CoordinatorTaskKind::Research},
      {"implementation", CoordinatorTaskKind::Implementation},
      {"implement", CoordinatorTaskKind::Implementation},
      {"impl", CoordinatorTaskKind::Implementation},
      {"code", CoordinatorTaskKind::Implementation},
      {"coding", CoordinatorTaskKind::Implementation},
      {"verification", CoordinatorTaskKind::Verification},
      {"verify", CoordinatorTaskKind::Verification},
      {"review", CoordinatorTaskKind::Verification},
      {"qa", CoordinatorTaskKind::Verification},
      {"other", CoordinatorTaskKind::Other},
      {"none", CoordinatorTaskKind::Other},
      {"default", CoordinatorTaskKind::Other},
  }};
  return match_word(text, kWords);
}

// The keys are tried in the order listed, and a value that is not a string or not a known word is
// passed over, not reported. With {"coordinator_role": "lead", "task_kind": "qa"}, "lead" is in no
// table entry, so the search goes on and "qa" gives Verification. When nothing matches, the kind
// is Other.
CoordinatorTaskKind parse_coordinator_role_and_task_kind(const json::Value& metadata) {
  if (!metadata.is_object()) return CoordinatorTaskKind::Other;
  for (const std::string_view key : {"coordinator_task_kind", "coordinator_role", "task_kind", "taskKind", "role"}) {
    const json::Value* v = member(metadata, key);
    if (v == nullptr || !v->is_string()) continue;
    if (const auto kind = parse_task_kind_text(v->get_ref<const std::string&>())) return *kind;
  }
  return CoordinatorTaskKind::Other;
}

// The first key with non-blank text wins, and the text is trimmed but not checked against a list:
// {"reasoning_effort": " ", "effort": " high "} gives "high". parse_agent_input uses it both on
// the top-level input and on the merged metadata.
std::optional<std::string> effort_from_metadata(const json::Value& metadata) {
  if (!metadata.is_object()) return std::nullopt;
  for (const std::string_view key : {"reasoning_effort", "reasoningEffort", "effort", "variant"}) {
    if (auto effort = trimmed_text(metadata, key)) return effort;
  }
  return std::nullopt;
}

Result<AgentToolInput> parse_agent_input(const json::Value& input) {
  if (!input.is_object()) return Error("AgentTool input must be a JSON object");
  AgentToolInput in;

  const json::Value* prompt = member(input, "prompt");
  if (prompt == nullptr || !prompt->is_string()) return Error("`prompt` is required");
  // This view points into the input, so the trimmed text is copied into the result two lines down.
  const std::string_view prompt_text = text::trim(prompt->get_ref<const std::string&>());
  if (prompt_text.empty()) return Error("`prompt` must not be empty");
  in.prompt = std::string(prompt_text);

  // The names read with trimmed_text are lenient: a number or a blank string counts as not given.
  in.subagent_type = trimmed_text(input, "subagent_type");
  in.provider = trimmed_text(input, "provider");
  in.model = trimmed_text(input, "model");
  // Once `modelProfile` is there at all, the snake_case spelling is not consulted.
  in.model_profile = member(input, "modelProfile") != nullptr ? trimmed_text(input, "modelProfile")
                                                              : trimmed_text(input, "model_profile");
  // Description and system text keep their outer spaces, and an empty string still counts as
  // given, unlike the trimmed members around them.
  in.description = raw_text(input, "description");
  in.system = raw_text(input, "system");
  in.name = trimmed_text(input, "name");
  in.team_name = trimmed_text(input, "team_name");
  in.mode = trimmed_text(input, "mode");

  // An empty array is not the same as a missing key: it still sets both fields, from a list with
  // no names, while a missing key leaves both at their defaults.
  if (const json::Value* tools = member(input, "allowed_tools")) {
    if (!tools->is_array()) return Error("`allowed_tools` must be an array of strings");
    std::vector<std::string> names;
    for (const json::Value& entry : *tools) {
      if (!entry.is_string()) return Error("`allowed_tools` entries must be strings");
      names.push_back(entry.get<std::string>());
    }
    // The filter is built before the move below, which takes the names away.
    in.allowed_tools = tool::filter::allow_only(names);
    in.listed_tools = std::move(names);
  }

  if (const json::Value* max = member(input, "max_iterations")) {
    if (!max->is_number()) return Error("`max_iterations` must be an integer");
    if (!is_non_negative_integer(*max)) return Error("`max_iterations` must be a non-negative integer");
    in.max_iterations = max->get<std::uint64_t>();
  }

  if (const json::Value* background = member(input, "run_in_background")) {
    if (!background->is_boolean()) return Error("`run_in_background` must be a boolean");
    in.run_in_background = background->get<bool>();
  }

  in.isolation = trimmed_text(input, "isolation");
  // The path is stored as written; a relative one is not resolved here.
  if (auto cwd = trimmed_text(input, "cwd")) in.cwd = std::filesystem::path(*cwd);

  // The snake_case spelling is tried first here, while cacheStrategy below prefers camel case.
  // Only one of the two lists is read; they are not merged.
  if (const json::Value* roots = either(input, "allowed_roots", "allowedRoots")) {
    if (!roots->is_array()) return Error("`allowed_roots` must be an array of strings");
    for (const json::Value& entry : *roots) {
      // One blank or non-string entry fails the whole call, so no root is silently left out.
      if (!entry.is_string() || text::is_blank(entry.get_ref<const std::string&>())) {
        return Error("`allowed_roots` entries must be non-empty strings");
      }
      in.allowed_roots.emplace_back(std::string(text::trim(entry.get_ref<const std::string&>())));
    }
  }

  if (const json::Value* context = member(input, "context")) {
    Result<ContextRequest> c = parse_context(*context);
    if (!c.ok()) return std::move(c).error();
    in.context = std::move(*c);
  }

  if (const json::Value* strategy = either(input, "cacheStrategy", "cache_strategy")) {
    if (!strategy->is_string()) return Error("`cacheStrategy` must be a string");
    in.cache_strategy = parse_cache_strategy(strategy->get_ref<const std::string&>());
    // A word outside the table would leave the strategy empty, just like a missing member, so it
    // is reported instead of being ignored.
    if (!in.cache_strategy) {
      return Error(
          "`cacheStrategy` must be one of auto, fresh, stable_context_capsule, provider_native, "
          "provider_native_continuation, or no_cache");
    }
  }

  // Null metadata is accepted as if missing, where a null context or allowed_tools is an error.
  if (const json::Value* metadata = member(input, "metadata"); metadata != nullptr && !metadata->is_null()) {
    if (!metadata->is_object()) return Error("`metadata` must be an object");
    in.metadata = *metadata;
    // Keys that begin "__" are the runtime's own notes to the spawner (a worktree it already
    // made, a profile it chose): given by the model they would skip the worktree it asked for
    // and report one that does not exist, so the model's are dropped.
    for (auto it = in.metadata.begin(); it != in.metadata.end();) {
      if (it.key().starts_with("__")) {
        // Erasing makes the current iterator unusable, so the loop goes on from the one erase
        // returns and steps forward itself only past keys it keeps.
        it = in.metadata.erase(it);
      } else {
        ++it;
      }
    }
  }

  Result<std::optional<CoordinatorTaskKind>> task_kind = parse_task_kind_key(input, "task_kind");
  if (!task_kind.ok()) return std::move(task_kind).error();
  // Read even when task_kind already gave an answer, so a bad word under either key fails the
  // call.
  Result<std::optional<CoordinatorTaskKind>> coordinator_kind = parse_task_kind_key(input, "coordinator_task_kind");
  if (!coordinator_kind.ok()) return std::move(coordinator_kind).error();
  // task_kind goes first: "research" there and "code" under coordinator_task_kind gives Research.
  const std::optional<CoordinatorTaskKind> given_kind = *task_kind ? *task_kind : *coordinator_kind;

  // What the caller already put into the metadata wins over the top-level spellings.
  if (in.description && !in.metadata.contains("description")) in.metadata["description"] = *in.description;
  if (!in.metadata.contains("reasoning_effort")) {
    // A top-level "effort": "high" is stored under the one key reasoning_effort, which
    // effort_from_metadata looks at first when it reads the metadata below.
    if (auto effort = effort_from_metadata(input)) in.metadata["reasoning_effort"] = *effort;
  }
  if (given_kind) {
    // The canonical name is stored, not the caller's word: "qa" becomes "verification".
    in.metadata["coordinator_task_kind"] = std::string(task_kind_name(*given_kind));
    if (!in.metadata.contains("task_kind")) in.metadata["task_kind"] = std::string(task_kind_name(*given_kind));
  }

  // Has to follow the merge above, because a top-level effort reaches this field only through the
  // metadata.
  in.effort = effort_from_metadata(in.metadata);
  // Without a top-level kind, the metadata's own keys decide, and there an unknown word falls back
  // to Other instead of failing the call.
  in.task_kind = given_kind ? *given_kind : parse_coordinator_role_and_task_kind(in.metadata);
  return in;
}

}  // namespace tavik::agents
