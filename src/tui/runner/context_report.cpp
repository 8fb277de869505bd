/*
 * Builds the context report and the cost text as plain strings from figures the caller has
 * gathered. One pass over the newest rows fills a Scan with counts, token estimates per tool, the
 * deferred tools that searches loaded and the skills that ran. That scan must be complete before
 * the prompt sources are sorted into loaded and unloaded tools, because the sorting reads it. The
 * append functions then only read these results and add their sections to one string in display
 * order, and the size cut comes last.
 */
#include "tui/runner/context_report.hpp"

#include <algorithm>
#include <cstdio>
#include <limits>
#include <map>
#include <set>
#include <unordered_map>

#include "messages/context_usage.hpp"
#include "platform/json/json.hpp"
#include "platform/text/compact_count.hpp"
#include "platform/text/join.hpp"
#include "platform/text/text.hpp"
#include "tui/state/user_text.hpp"

namespace tavik::tui::runner {
namespace {

constexpr std::size_t kScannedRows = kContextScannedRows;
constexpr std::size_t kMaxReportBytes = 16000;
constexpr std::size_t kTopTools = 5;

// Whole tokens only, so a 10-byte text counts 2 and a 3-byte text counts 0; many tiny pieces can
// add up to nothing.
std::uint64_t tokens_of(std::string_view text) { return text.size() / 4; }
std::string c(std::uint64_t n) { return text::format_compact_count(n & 0xFFFFFFFFu); }

template <typename Entry>
std::uint64_t sum(const std::vector<Entry>& list) {
  std::uint64_t total = 0;
  for (const auto& e : list) total += e.tokens;
  return total;
}

// Where a skill the registry does not know came from: a plugin's skill is the one that can be
// gone by the time the report runs.
constexpr std::uint8_t kPluginSource = 5;

// The two sides come from different rows: calls and call_tokens from assistant tool-use blocks,
// result_tokens from the user rows that answer them. An entry can therefore show 0 calls and still
// have result tokens, when the call lies before the scanned window.
struct ToolStats {
  std::uint32_t calls = 0;
  std::uint64_t call_tokens = 0;
  std::uint64_t result_tokens = 0;
};

// The first line of fields counts rows by kind, the second counts blocks, the third holds token
// estimates. total() adds only the token estimates, so it is the base for shares of message tokens
// and not a number of messages.
struct Census {
  std::uint32_t user = 0, assistant = 0, system = 0, attachment = 0;
  std::uint32_t text = 0, tool_use = 0, tool_result = 0, thinking = 0;
  std::uint64_t user_text = 0, assistant_text = 0, tool_calls = 0, tool_results = 0, thinking_tokens = 0;
  std::uint64_t total() const { return user_text + assistant_text + tool_calls + tool_results + thinking_tokens; }
};

// Only the successful results of the skill add to tokens; the call's own input is counted under
// tool calls.
struct InvokedSkill {
  std::uint8_t source = kPluginSource;
  std::uint64_t tokens = 0;
};

// The non-empty trimmed text of `value` when it is a string.
std::optional<std::string> trimmed_string(const json::Value* value) {
  if (!value || !value->is_string()) return std::nullopt;
  std::string s(text::trim(value->get<std::string>()));
  if (s.empty()) return std::nullopt;
  return s;
}

// The pointer refers into `object`, so it must not outlive it. A value that is not an object gives
// null, as does a missing key, which lets callers pass tool input of any shape and hand the answer
// straight to trimmed_string.
const json::Value* member(const json::Value& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(std::string(key));
  return it == object.end() ? nullptr : &*it;
}

// Tool results are often plain text, so a failed parse is an ordinary outcome here and simply
// yields none.
std::optional<json::Value> parse_object(const std::string& text) {
  auto v = json::parse(text);
  if (!v || !v->is_object()) return std::nullopt;
  return std::move(*v);
}

std::string one_decimal(double value) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%.1f", value);
  return buffer;
}

// Twenty squares, one for each full twentieth of the window: 50000 of 200000 gives 50000 * 20 /
// 200000 = 5 filled. The product is taken in 64 bits because a 32-bit one would wrap above
// 214748364 tokens, and the result is held at 20 when use exceeds the window.
std::string usage_bar(std::uint32_t used, std::uint32_t window) {
  const std::uint64_t filled = window == 0 ? 0 : std::min<std::uint64_t>(std::uint64_t(used) * 20 / window, 20);
  std::string bar;
  for (std::uint64_t i = 0; i < 20; ++i) bar += i < filled ? "\u2B1B" : "\u2B1C";
  return bar;
}

// The empty static vector gives the returned reference something lasting to point at when the
// caller passed no rows.
const std::vector<protocol::Message>& rows_of(const ContextReportInputs& in) {
  static const std::vector<protocol::Message> kNoRows;
  return in.rows ? *in.rows : kNoRows;
}

// Rounded down and not capped: 159999 of 200000 is 79, and 250000 of 200000 is 125. A zero window
// reads as 0 to avoid the division.
std::uint64_t percent_used(const ContextReportInputs& in) {
  return in.window == 0 ? 0 : std::uint64_t(in.used) * 100 / in.window;
}

// The tool calls of the scanned window by id (a later block of one id replaces the earlier), so
// a result can be put down to the tool that produced it.
struct ToolCalls {
  std::unordered_map<std::string, std::string> names;
  std::set<std::string> tool_search_ids;
  std::map<std::string, std::optional<std::string>> skill_names;  // none: the call named no skill
};

// What one pass over the scanned window learned.
struct Scan {
  // Counts the whole conversation, including the older rows the caller did not read out; `skipped`
  // is counted from the oldest of these, so neither is an index into the vector.
  std::size_t rows = 0;
  std::size_t skipped = 0;
  Census census;
  std::vector<std::string> tool_order;  // first use first: the ranking's tie-break
  std::unordered_map<std::string, ToolStats> tools;
  std::set<std::string> loaded;  // deferred tools a search loaded
  std::map<std::string, InvokedSkill> skills;

  // The only way into `tools`, and it records each new name in tool_order once. append_top_tools
  // relies on that when it looks up the ordered names with at(), which throws for a missing key.
  ToolStats& stats_of(const std::string& name) {
    auto [it, inserted] = tools.try_emplace(name);
    if (inserted) tool_order.push_back(name);
    return it->second;
  }
  std::uint64_t skills_total() const {
    std::uint64_t total = 0;
    for (const auto& [name, skill] : skills) total += skill.tokens;
    return total;
  }
};

// Here `skipped` is an index into `rows`, already corrected for the older rows. Calls before it
// are not indexed, so a result inside the window whose call lies outside it is later put down to
// "<unknown>".
ToolCalls index_tool_calls(const std::vector<protocol::Message>& rows, std::size_t skipped) {
  ToolCalls calls;
  for (std::size_t i = skipped; i < rows.size(); ++i) {
    const auto* a = rows[i].get_if<protocol::AssistantMessage>();
    if (!a) continue;
    for (const auto& block : a->message.content) {
      const auto* use = block.get_if<protocol::AssistantToolUseBlock>();
      if (!use) continue;
      calls.names[use->id] = use->name;
      if (use->name == "ToolSearch") calls.tool_search_ids.insert(use->id);
      // The entry is stored even when the input names no skill: its presence marks the id as a
      // Skill call, and the empty value sends note_invoked_skill to the result for the name.
      if (use->name == "Skill") calls.skill_names[use->id] = trimmed_string(member(use->input, "skill"));
    }
  }
  return calls;
}

// Expects a JSON object with a `matched_tools` array and ignores anything else, including blank or
// non-string entries. Names go into a set, so finding the same tool in several searches counts it
// once.
void note_loaded_tools(const std::string& result, Scan& scan) {
  auto object = parse_object(result);
  if (!object) return;
  const json::Value* matched = member(*object, "matched_tools");
  if (matched && matched->is_array())
    for (const auto& m : *matched)
      if (auto name = trimmed_string(&m)) scan.loaded.insert(*name);
}

// A Skill call's input may leave the name out; its result then says which skill ran.
void note_invoked_skill(const std::optional<std::string>& called, const std::string& result, std::uint64_t tokens,
                        const ContextReportInputs& in, Scan& scan) {
  std::string name = called.value_or("");
  if (name.empty()) {
    auto object = parse_object(result);
    name = object ? trimmed_string(member(*object, "skill")).value_or("<unknown>") : "<unknown>";
  }
  // Repeated runs of one skill share an entry: results of 400 and 250 bytes add 100 and 62 tokens,
  // 162 together. The source is looked up anew each time and falls back to plugin when there is no
  // lookup function or it does not know the name.
  InvokedSkill& skill = scan.skills[name];
  skill.source = (in.skill_source ? in.skill_source(name) : std::nullopt).value_or(kPluginSource);
  skill.tokens += tokens;
}

void count_result(const std::string& id, const std::string& result, bool is_error, const ToolCalls& calls,
                  const ContextReportInputs& in, Scan& scan) {
  // The same tokens go to the census and to one tool's entry, so the result tokens of all tools
  // always add up to census.tool_results.
  ++scan.census.tool_result;
  const std::uint64_t tokens = tokens_of(result);
  scan.census.tool_results += tokens;
  auto named = calls.names.find(id);
  scan.stats_of(named == calls.names.end() ? "<unknown>" : named->second).result_tokens += tokens;
  // An error result still takes room in the window, but it loaded no tool and ran no skill.
  if (is_error) return;
  if (calls.tool_search_ids.contains(id)) note_loaded_tools(result, scan);
  if (auto call = calls.skill_names.find(id); call != calls.skill_names.end())
    note_invoked_skill(call->second, result, tokens, in, scan);
}

// An absent error flag means the call succeeded, so its result may still name loaded tools or a
// skill.
void count_tool_result(const protocol::UserToolResultBlock& r, const ToolCalls& calls, const ContextReportInputs& in,
                       Scan& scan) {
  count_result(r.tool_use_id, message_plain_text(r.content), r.is_error.value_or(false), calls, in, scan);
}

// Blocks that are neither text nor a tool result add no block count and no tokens, though the row
// itself is counted.
void count_user_row(const protocol::UserMessage& u, const ToolCalls& calls, const ContextReportInputs& in, Scan& scan) {
  ++scan.census.user;
  for (const auto& block : u.message.content) {
    if (const auto* t = block.get_if<protocol::UserTextBlock>()) {
      ++scan.census.text;
      scan.census.user_text += tokens_of(t->text);
    } else if (const auto* r = block.get_if<protocol::UserToolResultBlock>()) {
      count_tool_result(*r, calls, in, scan);
    }
  }
}

void count_assistant_row(const protocol::AssistantMessage& a, Scan& scan) {
  Census& census = scan.census;
  ++census.assistant;
  for (const auto& block : a.message.content) {
    if (const auto* t = block.get_if<protocol::AssistantTextBlock>()) {
      ++census.text;
      census.assistant_text += tokens_of(t->text);
    } else if (const auto* th = block.get_if<protocol::AssistantThinkingBlock>()) {
      ++census.thinking;
      census.thinking_tokens += tokens_of(th->thinking);
    } else if (block.get_if<protocol::AssistantRedactedThinkingBlock>()) {
      // Counted as a block but given no tokens, so the report can show thinking blocks while the
      // thinking estimate stays at zero.
      ++census.thinking;
    } else if (const auto* use = block.get_if<protocol::AssistantToolUseBlock>()) {
      ++census.tool_use;
      // Name and input are floored apart: a 4-byte name with an input that dumps to 16 bytes costs
      // 1 + 4 = 5 tokens.
      const std::uint64_t tokens = tokens_of(use->name) + tokens_of(json::dump(use->input));
      census.tool_calls += tokens;
      ToolStats& s = scan.stats_of(use->name);
      s.call_tokens += tokens;
      ++s.calls;
    }
  }
}

// Two positions are kept apart: how much of the conversation is skipped, and where the scan starts
// in the vector. With 100 older rows and 2400 in memory the total is 2500, 500 are skipped, and
// 100 of those are not in the vector, so the scan starts at index 400. With 500 older and 2000 in
// memory it starts at 0.
Scan scan_rows(const ContextReportInputs& in) {
  const std::vector<protocol::Message>& rows = rows_of(in);
  Scan scan;
  scan.rows = in.older_rows + rows.size();
  scan.skipped = scan.rows > kScannedRows ? scan.rows - kScannedRows : 0;
  const std::size_t first = scan.skipped > in.older_rows ? scan.skipped - in.older_rows : 0;
  // Indexed over the same range before counting, because a result carries only the call's id and
  // needs the map to find the tool's name.
  const ToolCalls calls = index_tool_calls(rows, first);
  for (std::size_t i = first; i < rows.size(); ++i) {
    const protocol::Message& row = rows[i];
    // A row of any other kind adds to the total in scan.rows but to none of the four counts, so
    // the counts may add up to less than the number of scanned rows.
    if (const auto* u = row.get_if<protocol::UserMessage>()) {
      count_user_row(*u, calls, in, scan);
    } else if (const auto* a = row.get_if<protocol::AssistantMessage>()) {
      count_assistant_row(*a, scan);
    } else if (row.get_if<protocol::SystemMessage>()) {
      ++scan.census.system;
    } else if (row.get_if<protocol::AttachmentRow>()) {
      ++scan.census.attachment;
    }
  }
  return scan;
}

// The prompt sources the report lists one by one, as the scan sorted them.
struct Listed {
  // These point into the deferred_tools of the report's inputs, which must stay alive and
  // unchanged while Listed is in use.
  std::vector<const ToolEstimate*> loaded_deferred, unloaded_deferred;
  std::uint64_t loaded_deferred_tokens() const {
    std::uint64_t total = 0;
    for (const auto* d : loaded_deferred) total += d->tokens;
    return total;
  }
};

// A tool counts as loaded only if a search inside the scanned window returned it; one loaded by a
// search in the skipped rows is listed as unloaded.
Listed list_sources(const PromptSourceEstimates& sources, const Scan& scan) {
  Listed listed;
  for (const auto& d : sources.deferred_tools)
    (scan.loaded.contains(d.name) ? listed.loaded_deferred : listed.unloaded_deferred).push_back(&d);
  return listed;
}

void append_usage_head(const ContextReportInputs& in, std::string& out) {
  const std::uint32_t W = in.window, U = in.used;
  // The warning starts 20000 tokens below the window, so a window of 200000 gives 180000. Smaller
  // windows use 0 instead of letting the unsigned subtraction wrap.
  const std::uint32_t near_limit = W < 20000 ? 0 : W - 20000;
  out += "Context Usage \u2014 " + in.model + " (" + in.provider + ")\n" + usage_bar(U, W) + "  " +
         std::to_string(percent_used(in)) + "%\n" + c(U) + " / " + c(W) + " tokens (" + in.used_source + ")\n";
  const ProviderUsage& usage = in.usage;
  if (usage.last_turn_input || usage.last_turn_output || usage.current_output)
    out += "Provider usage \u2014 last turn: " + c(usage.last_turn_input) + " input / " + c(usage.last_turn_output) +
           " output, current output: " + c(usage.current_output) + "\n";
  if (U >= near_limit) out += "\u26A0 Near context window limit!\n";
}

void append_prompt_sources(const PromptSourceEstimates& sources, const Scan& scan, const Listed& listed,
                           std::string& out) {
  out += "\nPrompt Sources (estimated)\n";
  const std::uint64_t system_prompt = sum(sources.system_prompt);
  out += "  system prompt:   ~" + c(system_prompt) + (system_prompt == 0 ? " (not captured)" : "") + "\n";
  out += "  built-in tools:  ~" + c(sum(sources.builtin_tools)) + "\n";
  // Only loaded deferred tools are estimated here, and the line is dropped at zero, unlike its
  // neighbours, which print ~0.
  if (const std::uint64_t deferred = listed.loaded_deferred_tokens(); deferred != 0)
    out += "  deferred tools:  ~" + c(deferred) + "\n";
  out += "  MCP tools:       ~" + c(sum(sources.mcp_tools)) + "\n";
  out += "  skills:          ~" + c(scan.skills_total()) + "\n";
  out += "  memory files:    ~" + c(sum(sources.instruction_files)) + "\n";
}

void append_counts(const Scan& scan, std::string& out) {
  const Census& census = scan.census;
  if (scan.skipped != 0) {
    out += "\nMessages (" + std::to_string(scan.rows) + ", scanned latest " + std::to_string(scan.rows - scan.skipped) +
           "; skipped " + std::to_string(scan.skipped) + ")\n";
  } else {
    out += "\nMessages (" + std::to_string(scan.rows) + ")\n";
  }
  out += "  user: " + std::to_string(census.user) + "  assistant: " + std::to_string(census.assistant);
  if (census.system) out += "  system: " + std::to_string(census.system);
  if (census.attachment) out += "  attachment: " + std::to_string(census.attachment);
  out += "\n\nContent Blocks\n  text: " + std::to_string(census.text) +
         "  tool_use: " + std::to_string(census.tool_use) + "  tool_result: " + std::to_string(census.tool_result);
  if (census.thinking) out += "  thinking: " + std::to_string(census.thinking);
  out += "\n";
}

void append_token_breakdown(const Census& census, std::string& out) {
  const std::uint64_t total = census.total();
  // Leaves before the heading is written, so a conversation without any estimated tokens gets no
  // empty section.
  if (total == 0) return;
  out += "\nToken Breakdown (estimated)\n";
  const std::pair<const char*, std::uint64_t> parts[] = {{"  user text:       ~", census.user_text},
                                                         {"  assistant text:  ~", census.assistant_text},
                                                         {"  tool calls:      ~", census.tool_calls},
                                                         {"  tool results:    ~", census.tool_results},
                                                         {"  thinking:        ~", census.thinking_tokens}};
  for (const auto& [label, value] : parts)
    if (value) out += label + c(value) + "\n";
  out += "  total (msgs):    ~" + c(total) + "\n";
}

void append_top_tools(const Scan& scan, std::string& out) {
  if (scan.tool_order.empty()) return;
  auto spent = [&](const std::string& name) {
    const ToolStats& s = scan.tools.at(name);
    return s.call_tokens + s.result_tokens;
  };
  // A copy is ranked because the scan is const and its first-use order is the tie-break: the
  // stable sort compares only call plus result tokens, so tools with equal sums stay in the order
  // they were first used.
  std::vector<std::string> ranked = scan.tool_order;
  std::stable_sort(ranked.begin(), ranked.end(),
                   [&](const std::string& a, const std::string& b) { return spent(a) > spent(b); });
  out += "\nTop Tools (by tokens)\n";
  for (std::size_t i = 0; i < ranked.size() && i < kTopTools; ++i) {
    const ToolStats& s = scan.tools.at(ranked[i]);
    out += "  " + ranked[i] + ": " + std::to_string(s.calls) + "x  ~" + c(s.call_tokens + s.result_tokens) +
           " (call: ~" + c(s.call_tokens) + ", result: ~" + c(s.result_tokens) + ")\n";
  }
}

// All shares are of the window, not of the message total: 5000 tokens in a window of 200000 are
// 2.5%. Both differences below are guarded so that they cannot wrap: with a threshold of 160000
// and 50000 used, the buffer is 40000 and the free space 150000, and either becomes 0 when its
// limit is reached or passed.
void append_categories(const ContextReportInputs& in, const Census& census, std::string& out) {
  const std::uint32_t W = in.window, T = in.threshold, U = in.used;
  const std::vector<messages::ContextCategory> categories = {
      {"Messages", "", census.user_text + census.assistant_text, false},
      {"Tool calls", "", census.tool_calls, false},
      {"Tool results", "", census.tool_results, false},
      {"Thinking", "", census.thinking_tokens, false},
      {"Autocompact buffer", "", W > T ? std::uint64_t(W - T) : 0, false},
      {"Free space", "", U < W ? std::uint64_t(W - U) : 0, false},
  };
  std::vector<messages::ContextUsageRow> rows;
  // Inside this loop `c` is the category and hides the formatting function of that name, so the
  // token counts are formatted only in the last loop.
  for (const messages::ContextCategory& c : messages::context_usage_rows(categories)) {
    const double percent = W == 0 ? 0.0 : double(c.tokens) / double(W) * 100.0;
    rows.push_back({c.name, c.color, c.tokens, percent, messages::ContextRowKind::Category});
  }
  // Buffer and free space are added after the category rows, which puts them at the end of the
  // section.
  if (auto buffer = messages::autocompact_buffer_label(categories, W)) rows.push_back(std::move(*buffer));
  if (auto free = messages::context_free_space_row(categories, W)) rows.push_back(std::move(*free));
  if (rows.empty()) return;
  out += "\nContext Categories\n";
  for (const auto& row : rows) out += "  " + row.name + ": ~" + c(row.tokens) + " (" + one_decimal(row.percent) + "%)\n";
}

void append_source_lists(const PromptSourceEstimates& sources, const Listed& listed, std::string& out) {
  if (!sources.builtin_tools.empty() || !sources.deferred_tools.empty()) {
    out += "\nBuilt-in Tools\n";
    for (const auto& t : sources.builtin_tools) out += "  " + t.name + ": ~" + c(t.tokens) + "\n";
    for (const auto* t : listed.loaded_deferred) out += "  " + t->name + ": ~" + c(t->tokens) + "\n";
    // Unloaded tools are given by name alone, since their estimates are not part of the sums
    // above. The views in `names` borrow from the sources, which outlive the join.
    if (!listed.unloaded_deferred.empty()) {
      std::vector<std::string_view> names;
      for (const auto* t : listed.unloaded_deferred) names.push_back(t->name);
      out += "  (deferred: " + text::join(names, ", ") + ")\n";
    }
  }
  if (!sources.mcp_tools.empty()) {
    out += "\nMCP Tools\n";
    for (const auto& t : sources.mcp_tools) out += "  " + t.name + ": ~" + c(t.tokens) + "\n";
  }
  if (!sources.instruction_files.empty()) {
    out += "\nMemory Files\n";
    for (const auto& f : sources.instruction_files) out += "  " + f.path + ": ~" + c(f.tokens) + "\n";
  }
}

void append_skills(const Scan& scan, std::string& out) {
  // Tests the token sum and not the map: skills whose results were all under 4 bytes leave entries
  // with 0 tokens, and then the section is left out.
  if (scan.skills_total() == 0) return;
  out += "\nSkills\n";
  std::vector<messages::SourcedTokenCount> skills;
  for (const auto& [name, skill] : scan.skills) skills.push_back({name, skill.tokens, skill.source});
  for (const messages::SourceGroup& group : messages::source_label(skills)) {
    out += "  [" + group.label + "]\n";
    for (const auto& entry : group.entries) out += "    " + entry.name + ": ~" + c(entry.tokens) + "\n";
  }
}

void append_compaction_and_pruning(const ContextReportInputs& in, std::string& out) {
  // Reaching the threshold exactly already reads as triggered. The word comes from comparing the
  // two figures here; nothing is started by it.
  out += "\nAuto-compact: " + std::string(in.used >= in.threshold ? "triggered" : "standby") +
         " (threshold: " + c(in.threshold) + ")\n";
  const ProviderUsage& usage = in.usage;
  if (usage.total_input || usage.total_output || usage.cache_read) {
    out += "Provider totals: " + c(usage.total_input) + " input / " + c(usage.total_output) + " output";
    if (usage.cache_read || usage.cache_write)
      out += " (cache read/hit: " + c(usage.cache_read) + ", write/miss: " + c(usage.cache_write) + ")";
    out += "\n";
  }
  out += "Prune level: " + in.prune.level + "\n";
  // The counters are shown only once at least one request was counted; before that the level
  // stands alone.
  if (in.prune.requests)
    out += "Prune stats: " + std::to_string(in.prune.tool_results_cleared) + " tool results cleared, " +
           std::to_string(in.prune.duplicates_removed) + " duplicates removed, " +
           std::to_string(in.prune.messages_truncated) + " truncated\n";
}

void append_suggestions(const ContextReportInputs& in, const Census& census, std::string& out) {
  const std::uint64_t total = census.total();
  std::vector<std::string> suggestions;
  if (percent_used(in) >= 80) suggestions.push_back("\u26A0 Context is \u226580% full. Consider /compact or /clear.");
  // The share is rounded down before the test, so 5099 of 10000 tokens is 50 and stays silent,
  // while 5100 is 51 and prints. The thinking hint below works the same way from 21. Testing
  // `total` first keeps the division from ever seeing zero.
  if (census.tool_results && total && census.tool_results * 100 / total >= 51)
    suggestions.push_back("\u2139 Tool results use ~" + std::to_string(census.tool_results * 100 / total) +
                          "% of message tokens. Consider /prune sweep to clear old results.");
  if (census.thinking_tokens && total && census.thinking_tokens * 100 / total >= 21)
    suggestions.push_back("\u2139 Thinking blocks use ~" + std::to_string(census.thinking_tokens * 100 / total) +
                          "% of message tokens. Use /effort low to reduce.");
  if (suggestions.empty()) return;
  out += "\nSuggestions\n";
  for (const auto& s : suggestions) out += "  " + s + "\n";
}

// The cut moves back to a character boundary, since the bars and signs take several bytes each and
// half of one would be invalid UTF-8. The notice is added after the cut, so the final text can
// reach 16000 + 29 bytes. What goes first is the end of the report, starting with the suggestions.
void cut_to_size(std::string& out) {
  if (out.size() <= kMaxReportBytes) return;
  out.resize(text::floor_char_boundary(out, kMaxReportBytes));
  out += "\n\n[context output truncated]\n";
}

}  // namespace

std::string context_report(const ContextReportInputs& in) {
  const Scan scan = scan_rows(in);
  const Listed listed = list_sources(in.sources, scan);
  std::string out;
  out.reserve(1024);
  append_usage_head(in, out);
  append_prompt_sources(in.sources, scan, listed, out);
  append_counts(scan, out);
  append_token_breakdown(scan.census, out);
  append_top_tools(scan, out);
  append_categories(in, scan.census, out);
  append_source_lists(in.sources, listed, out);
  append_skills(scan, out);
  append_compaction_and_pruning(in, out);
  append_suggestions(in, scan.census, out);
  // Must follow every append, because it measures the finished text and its notice has to be the
  // last line.
  cut_to_size(out);
  return out;
}

// A clock that reads earlier than the start gives 0 and not a huge unsigned difference. For
// 3725000 ms, hours is 1, seconds_total is 3725, the 125 seconds left after the hour make 2
// minutes, and 5 seconds remain: "1h 2m 5s".
std::string cost_estimate(const ContextReportInputs& in, std::uint64_t started_ms, std::uint64_t now_ms) {
  const std::uint64_t elapsed = now_ms > started_ms ? now_ms - started_ms : 0;
  const std::uint64_t hours = elapsed / 3600000;
  const std::uint64_t seconds_total = elapsed / 1000;
  const std::uint64_t minutes = (seconds_total % 3600) / 60;
  const std::uint64_t seconds = seconds_total % 60;
  std::string duration;
  // Leading units are dropped when the session is too short for them, but later ones are kept at
  // zero: 3600000 ms prints "1h 0m 0s" and 59999 ms prints "59s".
  if (elapsed >= 3600000) {
    duration = std::to_string(hours) + "h " + std::to_string(minutes) + "m " + std::to_string(seconds) + "s";
  } else if (seconds_total >= 60) {
    duration = std::to_string(minutes) + "m " + std::to_string(seconds) + "s";
  } else {
    duration = std::to_string(seconds) + "s";
  }
  const ProviderUsage& u = in.usage;
  return "Cost estimate (local)\n  session duration: " + duration + "\n  context usage: " + c(in.used) + " / " +
         c(in.window) + " tokens (" + in.used_source + ")\n  current output tokens: " + c(u.current_output) +
         "\n\nProvider usage\n  total input: " + c(u.total_input) + "\n  total output: " + c(u.total_output) +
         "\n  total cache read/hit: " + c(u.cache_read) + "\n  total cache write/miss: " + c(u.cache_write) +
         "\n  last turn input: " + c(u.last_turn_input) + "\n  last turn output: " + c(u.last_turn_output) +
         "\n\nA cost in US dollars is not shown: this build does not keep the providers' prices.";
}

}  // namespace tavik::tui::runner
