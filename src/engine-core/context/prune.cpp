/*
 * Shrinks a message list before it is sent, by replacing old tool results with a marker, dropping
 * thinking blocks and repeated calls, and emptying the inputs of failed calls. A request passes
 * through a sweep, then age-based clearing, then the aggressive steps, each working on what the
 * one before left. Age limits are turned into list indexes counted back from the end, so the steps
 * depend on message positions and on tool ids that link a call to its result. The marker text is
 * the shared state: a result holding it is skipped by later passes. Freeing a token amount is a
 * separate entry point with its own choice of results.
 */
#include "engine-core/context/prune.hpp"

#include <algorithm>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "platform/json/json.hpp"

namespace tavik::engine::context_prune {
namespace {

using api::ModelMessage;
using api::ModelRole;
namespace block = api::block;

// Assigning a string also turns a result that held a list of blocks into plain text, the form
// is_cleared looks for.
void clear(block::ToolResult& result) { result.content = std::string(kClearedMarker); }

// max(0, n - 2 * turns) without overflowing on large settings.
std::size_t turns_before(std::size_t n, std::uint64_t turns) {
  // This test comes first so that the doubling below cannot wrap: past it, turns is smaller than a
  // list length.
  if (turns >= n) return 0;  // 2 * turns >= n as well
  const std::uint64_t messages = 2 * turns;
  // For n = 20 and 4 turns the answer is 12, so indexes 0 to 11 are older; for n = 12 and 8 turns,
  // 16 >= 12 gives 0 and nothing is old enough.
  return messages >= n ? 0 : n - static_cast<std::size_t>(messages);
}

// The result depends on the order of calls, so the same parts mixed in another order normally give
// another hash.
std::size_t mix(std::size_t seed, std::size_t value) {
  return seed ^ (value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2));
}

// A hash that agrees with json::strict_equal: equal values hash alike (0.0 and -0.0 included).
std::size_t json_hash(const json::Value& value) {
  using T = json::Value::value_t;
  // Each kind starts from its own number, so that for example an empty array and an empty object
  // do not start alike. A collision costs time but not correctness, since SignatureEq decides.
  switch (value.type()) {
    case T::null:
      return 0x51;
    case T::boolean:
      return value.get<bool>() ? 0x52 : 0x53;
    case T::number_float: {
      double d = value.get<double>();
      // -0.0 compares equal to 0.0, so this replaces it with 0.0 before its bits can reach the
      // hash.
      if (d == 0.0) d = 0.0;
      return mix(0x54, std::hash<double>{}(d));
    }
    case T::number_unsigned:
      return mix(0x55, std::hash<std::uint64_t>{}(value.get<std::uint64_t>()));
    case T::number_integer: {
      const auto i = value.get<std::int64_t>();
      // A non-negative signed number takes the unsigned path, so 5 hashes alike whichever way it
      // is stored.
      if (i >= 0) return mix(0x55, std::hash<std::uint64_t>{}(static_cast<std::uint64_t>(i)));
      return mix(0x56, std::hash<std::int64_t>{}(i));
    }
    case T::string:
      return mix(0x57, std::hash<std::string>{}(value.get_ref<const std::string&>()));
    case T::array: {
      std::size_t h = mix(0x58, value.size());
      for (const auto& element : value) h = mix(h, json_hash(element));
      return h;
    }
    case T::object: {
      std::size_t h = mix(0x59, value.size());
      // Members are mixed in iteration order, so equal objects must iterate alike to hash alike.
      for (auto it = value.begin(); it != value.end(); ++it) {
        h = mix(h, std::hash<std::string>{}(it.key()));
        h = mix(h, json_hash(it.value()));
      }
      return h;
    }
    default:
      // The remaining kinds hash by size alone; values that collide here are told apart by the
      // equality test.
      return mix(0x5a, value.size());
  }
}

// "offset" and "limit" of a Read call: a JSON integer within the signed 64-bit range, else none.
std::optional<std::int64_t> signed_member(const json::Value& input, const char* key) {
  auto it = input.find(key);
  if (it == input.end()) return std::nullopt;
  if (it->is_number_unsigned()) {
    const auto u = it->get<std::uint64_t>();
    // Checked before the cast, which could not represent the value: 9223372036854775808 gives
    // none, one less is kept.
    if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    return static_cast<std::int64_t>(u);
  }
  if (it->is_number_integer()) return it->get<std::int64_t>();
  // A fraction or a string counts as absent, so a Read with offset "10" shares its key with one
  // that has no offset.
  return std::nullopt;
}

struct ReadKey {
  // Borrowed from the message's input, so a key must not outlive the messages or a change to that
  // input.
  std::string_view file_path;
  std::optional<std::int64_t> offset;
  std::optional<std::int64_t> limit;
  friend bool operator==(const ReadKey&, const ReadKey&) = default;
};

struct ReadKeyHash {
  std::size_t operator()(const ReadKey& key) const {
    std::size_t h = std::hash<std::string_view>{}(key.file_path);
    // The added 1 keeps an offset that hashes to 0 apart from a missing one.
    h = mix(h, key.offset ? std::hash<std::int64_t>{}(*key.offset) + 1 : 0);
    return mix(h, key.limit ? std::hash<std::int64_t>{}(*key.limit) + 1 : 0);
  }
};

// The ids of the latest Read of each (file, offset, limit) anywhere in the list.
std::unordered_set<std::string_view> latest_reads(const std::vector<ModelMessage>& messages) {
  std::unordered_map<ReadKey, std::string_view, ReadKeyHash> latest;
  for (const auto& message : messages) {
    if (message.role != ModelRole::Assistant) continue;
    for (const auto& content : message.content) {
      const auto* use = std::get_if<block::ToolUse>(&content);
      if (!use || use->name != "Read" || !use->input.is_object()) continue;
      auto path = use->input.find("file_path");
      if (path == use->input.end() || !path->is_string()) continue;
      ReadKey key{path->get_ref<const std::string&>(), signed_member(use->input, "offset"),
                  signed_member(use->input, "limit")};
      // The walk runs oldest to newest and overwrites, so the last id stands for its key. Two
      // Reads of one file with different offsets have different keys and both stay.
      latest.insert_or_assign(key, std::string_view(use->id));
    }
  }
  std::unordered_set<std::string_view> keep;
  keep.reserve(latest.size());
  for (const auto& [key, id] : latest) keep.insert(id);
  return keep;
}

// Points into the messages instead of copying what may be large inputs; valid while the list is
// unchanged.
struct Signature {
  const std::string* name;
  const json::Value* input;
};
struct SignatureHash {
  std::size_t operator()(const Signature& s) const {
    return mix(std::hash<std::string>{}(*s.name), json_hash(*s.input));
  }
};
struct SignatureEq {
  bool operator()(const Signature& a, const Signature& b) const {
    return *a.name == *b.name && json::strict_equal(*a.input, *b.input);
  }
};

// Ids of older copies of identical calls outside the protected turns; the newest copy survives.
std::unordered_set<std::string> duplicate_calls(const std::vector<ModelMessage>& messages,
                                                std::size_t protected_start) {
  std::unordered_set<Signature, SignatureHash, SignatureEq> met;
  std::unordered_set<std::string> duplicates;
  for (std::size_t i = messages.size(); i-- > 0;) {
    if (messages[i].role != ModelRole::Assistant) continue;
    for (const auto& content : messages[i].content) {
      const auto* use = std::get_if<block::ToolUse>(&content);
      if (!use) continue;
      // Going from the end, the first message to show a signature is the newest, and a failed
      // insert marks an older copy. With identical calls in messages 3, 9 and 15 and
      // protected_start 10, 15 is kept while 3 and 9 are listed.
      if (met.insert(Signature{&use->name, &use->input}).second) continue;
      // An older copy inside the protected turns stays, though it still counts as met for copies
      // before it.
      if (i < protected_start) duplicates.insert(use->id);
    }
  }
  return duplicates;
}

// Drops the duplicate calls and their results from the messages before the protected turns, and
// every message left without blocks there.
void remove_duplicates(std::vector<ModelMessage>& messages, std::size_t protected_start,
                       const std::unordered_set<std::string>& duplicates) {
  std::vector<ModelMessage> kept;
  kept.reserve(messages.size());
  for (std::size_t i = 0; i < messages.size(); ++i) {
    ModelMessage& message = messages[i];
    if (i < protected_start) {
      std::erase_if(message.content, [&](const api::ContentBlock& content) {
        if (const auto* use = std::get_if<block::ToolUse>(&content)) return duplicates.contains(use->id);
        if (const auto* result = std::get_if<block::ToolResult>(&content)) {
          return duplicates.contains(result->tool_use_id);
        }
        return false;
      });
      // Tested only before protected_start; a later message is kept even if it has no blocks.
      if (message.content.empty()) continue;
    }
    kept.push_back(std::move(message));
  }
  messages = std::move(kept);
}

std::uint32_t purge_failed_inputs(std::vector<ModelMessage>& messages, const PruneConfig& config) {
  const std::size_t protected_start = turns_before(messages.size(), config.protected_recent_turns);
  // Counted back from the protected part, not from the end: with 40 messages and both limits at 4,
  // protected_start is 32 and error_start is 24.
  const std::size_t error_start = turns_before(protected_start, config.error_input_max_age_turns);
  if (error_start == 0) return 0;
  std::unordered_set<std::string_view> failed;
  // Results are searched beyond error_start because a call just before that boundary can have its
  // failed result just after it.
  for (std::size_t i = 0; i < protected_start; ++i) {
    if (messages[i].role != ModelRole::User) continue;
    for (const auto& content : messages[i].content) {
      const auto* result = std::get_if<block::ToolResult>(&content);
      if (result && result->is_error) failed.insert(result->tool_use_id);
    }
  }
  if (failed.empty()) return 0;
  const json::Value empty = json::Value::object();
  std::uint32_t purged = 0;
  for (std::size_t i = 0; i < error_start; ++i) {
    if (messages[i].role != ModelRole::Assistant) continue;
    for (auto& content : messages[i].content) {
      auto* use = std::get_if<block::ToolUse>(&content);
      // An input that is already empty is skipped, so a repeated pass does not count it again.
      if (!use || !failed.contains(use->id) || json::strict_equal(use->input, empty)) continue;
      use->input = json::Value::object();
      ++purged;
    }
  }
  return purged;
}

// Estimated tokens of a result's content, as the microcompact step counts them.
std::uint64_t result_tokens(const api::ToolResultContent& content) {
  // Whole division rounds down, so a text of 7 bytes counts as 1 token and one of 3 bytes as 0.
  if (const auto* text = std::get_if<std::string>(&content)) return text->size() / 4;
  std::uint64_t bytes = 0;
  for (const auto& part : std::get<std::vector<api::ToolResultContentBlock>>(content)) {
    if (const auto* text = std::get_if<api::tool_result::Text>(&part)) {
      bytes += text->text.size();
    } else if (std::holds_alternative<api::tool_result::Image>(part)) {
      bytes += 8000;
    } else {
      bytes += 16000;
    }
  }
  // Divided once after summing, so three texts of 3 bytes give 9 / 4 = 2 tokens rather than 0.
  return bytes / 4;
}

bool microcompactable(std::string_view tool) {
  static constexpr std::string_view kTools[] = {"Bash",  "Glob",     "Grep",      "Read",        "Edit",
                                                "Write", "WebFetch", "WebSearch", "NotebookEdit"};
  return std::find(std::begin(kTools), std::end(kTools), tool) != std::end(kTools);
}

}  // namespace

bool is_cleared(const block::ToolResult& result) {
  const auto* text = std::get_if<std::string>(&result.content);
  // The whole text must match; output that merely contains the marker is still treated as
  // uncleared.
  return text && *text == kClearedMarker;
}

PruneOutcome prune_messages(std::string_view provider, const PruneConfig& config,
                            const std::vector<ModelMessage>& messages, PruneLevel level, SweepRequest sweep,
                            bool deepseek) {
  PruneOutcome outcome;
  outcome.messages = messages;
  outcome.counts = prune_in_place(provider, config, outcome.messages, level, sweep, deepseek);
  return outcome;
}

PruneCounts prune_in_place(std::string_view provider, const PruneConfig& config, std::vector<ModelMessage>& messages,
                           PruneLevel level, SweepRequest sweep, bool deepseek) {
  PruneCounts counts;
  if (messages.empty()) return counts;
  // A sweep is the user's own request, so it runs even when the level is Off.
  if (level == PruneLevel::Off && !sweep.requested()) return counts;

  const std::size_t n = messages.size();
  if (sweep.requested()) {
    // Covers the whole list, protected turns included. The age step below skips what was cleared
    // here, so a result is counted once.
    counts.cleared = sweep_tool_results(
        messages, n, sweep.kind == SweepRequest::Kind::All ? std::nullopt : std::optional<std::uint32_t>(sweep.limit));
  }
  if (level == PruneLevel::Off || deepseek) return counts;

  // Both boundaries are indexes that hold until duplicates are removed, since the earlier steps
  // change blocks but not the number of messages. With 40 messages and the default limits they are
  // 32 and 16.
  const std::size_t protected_start = turns_before(n, config.protected_recent_turns);
  const std::size_t age_start = turns_before(protected_start, config.tool_result_max_age_turns);

  if (provider != "openai-compatible") {
    for (std::size_t i = 0; i < age_start; ++i) {
      if (messages[i].role != ModelRole::Assistant) continue;
      counts.thinking += static_cast<std::uint32_t>(std::erase_if(
          messages[i].content, [](const api::ContentBlock& c) { return std::holds_alternative<block::Thinking>(c); }));
    }
  }

  if (age_start > 0) {
    // Looks at the whole list, so a newer Read in the protected turns releases the result of an
    // older identical one.
    const auto keep = latest_reads(messages);
    for (std::size_t i = 0; i < age_start; ++i) {
      if (messages[i].role != ModelRole::User) continue;
      for (auto& content : messages[i].content) {
        auto* result = std::get_if<block::ToolResult>(&content);
        if (!result || is_cleared(*result) || keep.contains(result->tool_use_id)) continue;
        clear(*result);
        ++counts.cleared;
      }
    }
  }

  if (level == PruneLevel::Aggressive) {
    const auto duplicates = duplicate_calls(messages, protected_start);
    if (!duplicates.empty()) {
      const std::size_t before = messages.size();
      remove_duplicates(messages, protected_start, duplicates);
      counts.deduped = static_cast<std::uint32_t>((before - messages.size()) / 2);
    }
    // Runs after duplicate removal and works out its boundaries again, because the list may now be
    // shorter.
    counts.errors = purge_failed_inputs(messages, config);
  }
  return counts;
}

std::uint32_t sweep_tool_results(std::vector<ModelMessage>& messages, std::size_t end,
                                 std::optional<std::uint32_t> limit) {
  std::uint32_t cleared = 0;
  // Needed because the loop tests the limit after clearing, which would let one result through for
  // a limit of 0.
  if (limit && *limit == 0) return 0;
  for (std::size_t i = std::min(end, messages.size()); i-- > 0;) {
    if (messages[i].role != ModelRole::User) continue;
    auto& blocks = messages[i].content;
    for (std::size_t j = blocks.size(); j-- > 0;) {
      auto* result = std::get_if<block::ToolResult>(&blocks[j]);
      if (!result || is_cleared(*result)) continue;
      clear(*result);
      ++cleared;
      if (limit && cleared >= *limit) return cleared;
    }
  }
  return cleared;
}

std::uint32_t clear_old_tool_results(std::vector<ModelMessage>& messages, std::uint32_t current_tokens,
                                     std::uint32_t target_tokens, std::size_t keep_recent) {
  // Also keeps the unsigned subtraction further down from wrapping.
  if (target_tokens >= current_tokens) return 0;
  std::unordered_map<std::string_view, std::string_view> tool_of;
  std::optional<std::size_t> last_assistant;
  for (std::size_t i = 0; i < messages.size(); ++i) {
    if (messages[i].role != ModelRole::Assistant) continue;
    last_assistant = i;
    for (const auto& content : messages[i].content) {
      if (const auto* use = std::get_if<block::ToolUse>(&content)) tool_of.insert_or_assign(use->id, use->name);
    }
  }
  if (!last_assistant) return 0;

  struct Candidate {
    block::ToolResult* result;
    std::uint64_t tokens;
  };
  std::vector<Candidate> candidates;
  // Stops at the last assistant message, so results that arrived after it, which no later reply
  // has followed, are left whole.
  for (std::size_t i = 0; i < *last_assistant; ++i) {
    if (messages[i].role != ModelRole::User) continue;
    for (auto& content : messages[i].content) {
      auto* result = std::get_if<block::ToolResult>(&content);
      if (!result || is_cleared(*result)) continue;
      auto tool = tool_of.find(result->tool_use_id);
      // A result whose call is not in the list has no known tool and is left alone.
      if (tool == tool_of.end() || !microcompactable(tool->second)) continue;
      candidates.push_back({result, result_tokens(result->content)});
    }
  }
  // Also guarantees that candidates.size() - keep_recent below does not wrap.
  if (candidates.size() <= keep_recent) return 0;

  std::uint64_t need = current_tokens - target_tokens;
  std::uint32_t cleared = 0;
  // Candidates are in list order, so the spared ones are at the tail and clearing moves from the
  // newest remaining towards the oldest.
  for (std::size_t k = candidates.size() - keep_recent; k-- > 0;) {
    if (need == 0) break;
    const std::uint64_t freed = candidates[k].tokens > 8 ? candidates[k].tokens - 8 : 0;
    // Capped so that need stops at 0: with 50000 needed, a result of 20008 tokens frees 20000 and
    // leaves 30000. The last result cleared may free more than was still needed.
    need -= std::min(need, freed);
    clear(*candidates[k].result);
    ++cleared;
  }
  return cleared;
}

}  // namespace tavik::engine::context_prune
