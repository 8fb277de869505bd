/*
 * Builds the summary as one string, section by section in a fixed order, from JSON whose shape is
 * not relied on. The small readers at the top turn a missing or mistyped member into none or null,
 * and workflow_review_summary gives most such gaps a visible placeholder, so each section heading
 * appears even when its data does not. Metadata that is no review skips all of this and yields the
 * message or a fixed sentence.
 */
#include "tui/input/workflow_review_text.hpp"

#include "platform/text/text.hpp"

namespace tavik::tui::input {
namespace {

// Agent calls beyond this number are only counted, in a closing line.
constexpr std::size_t kListedAgentCalls = 8;

// A string member, trimmed; none when missing, not a string or blank.
std::optional<std::string> text_of(const json::Value& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  std::string value(text::trim(it->get_ref<const std::string&>()));
  if (value.empty()) return std::nullopt;
  return value;
}

// Unsigned values are read as such first, so one above the signed range survives. -1, 2.5 and "3"
// all give none.
std::optional<std::uint64_t> count_of(const json::Value& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_number_integer()) return std::nullopt;
  if (it->is_number_unsigned()) return it->get<std::uint64_t>();
  const std::int64_t n = it->get<std::int64_t>();
  if (n < 0) return std::nullopt;
  return static_cast<std::uint64_t>(n);
}

bool is_agent_call(const json::Value& call) {
  if (!call.is_object()) return false;
  auto kind = call.find("kind");
  return kind != call.end() && kind->is_string() && kind->get_ref<const std::string&>() == "agent";
}

// Points into `object`, so it is valid only while that value lives unchanged. Null means missing
// or not an array; an empty array still gives a pointer.
const json::Value* array_of(const json::Value& object, const char* key) {
  auto it = object.find(key);
  return it != object.end() && it->is_array() ? &*it : nullptr;
}

}  // namespace

std::string workflow_review_summary(const std::optional<json::Value>& metadata, const std::optional<std::string>& message) {
  // A missing or non-string kind still passes as a review; only a different string rules it out.
  // The object check must come before the lambda, which looks up a member.
  const bool review = metadata && metadata->is_object() &&
                      [&] {
                        auto kind = metadata->find("kind");
                        return kind == metadata->end() || !kind->is_string() ||
                               kind->get_ref<const std::string&>() == "workflowReview";
                      }();
  if (!review) {
    // The message is returned as it came, untrimmed; only a blank one is replaced.
    if (message && !text::is_blank(*message)) return *message;
    return "Workflow review unavailable.";
  }
  const json::Value& m = *metadata;
  const json::Value* calls = array_of(m, "calls");
  // Holds pointers into the metadata, in script order as the array gives it, and serves both the
  // count below and the list further down.
  std::vector<const json::Value*> agent_calls;
  if (calls) {
    for (const auto& c : *calls) {
      if (is_agent_call(c)) agent_calls.push_back(&c);
    }
  }
  // Stated counts win over counted ones. Three calls of which two are agent calls, with no stated
  // counts, give 2 and 3; without a calls array the total falls back to the agent count, so a
  // stated 4 gives 4 and 4.
  const std::uint64_t agents = count_of(m, "agentCallCount").value_or(agent_calls.size());
  const std::uint64_t total = count_of(m, "totalCallCount").value_or(calls ? calls->size() : agents);

  std::string out = "Overview\n";
  out += "- Name: " + text_of(m, "name").value_or("workflow") + "\n";
  if (auto title = text_of(m, "title")) out += "- Title: " + *title + "\n";
  out += "- Summary: " + text_of(m, "description").value_or("(missing; review metadata is incomplete)") + "\n";
  if (auto source = text_of(m, "source")) out += "- Source: " + *source + "\n";
  out += "- Args: " + text_of(m, "argsSummary").value_or("(none)") + "\n";
  out += "- Calls: " + std::to_string(agents) + " agent call(s), " + std::to_string(total) + " total static call(s)\n";

  out += "\nPhases\n";
  const json::Value* phases = array_of(m, "phases");
  if (!phases || phases->empty()) {
    out += "- (no phases declared in meta)\n";
  } else {
    std::size_t n = 0;
    for (const auto& phase : *phases) {
      // An entry that is no object still takes a number, as an untitled phase, so the numbering
      // follows the positions in the array.
      const bool object = phase.is_object();
      const auto title = object ? text_of(phase, "title") : std::nullopt;
      out += std::to_string(++n) + ". " + title.value_or("(untitled phase)");
      if (auto model = object ? text_of(phase, "model") : std::nullopt) out += " [model: " + *model + "]";
      out += "\n";
      if (auto detail = object ? text_of(phase, "detail") : std::nullopt) out += "   " + *detail + "\n";
    }
  }

  out += "\nAgent calls\n";
  if (agent_calls.empty()) {
    out += "- (no agent calls found statically)\n";
  } else {
    for (std::size_t i = 0; i < agent_calls.size() && i < kListedAgentCalls; ++i) {
      const json::Value& call = *agent_calls[i];
      out += std::to_string(i + 1) + ". line " + std::to_string(count_of(call, "line").value_or(0)) + ": " +
             text_of(call, "summary").value_or("(no summary)") + "\n";
    }
    // Counts the calls found in the array, not the stated total: with 11 found, 8 are listed and 3
    // reported as omitted.
    if (agent_calls.size() > kListedAgentCalls) {
      out += "- ... " + std::to_string(agent_calls.size() - kListedAgentCalls) + " more agent call(s) omitted\n";
    }
  }

  out += "\nWarnings/errors\n";
  const json::Value* warnings = array_of(m, "warnings");
  const json::Value* errors = array_of(m, "errors");
  if ((warnings && !warnings->empty()) || (errors && !errors->empty())) {
    for (const auto& [list, label] : {std::pair{warnings, "- warning: "}, std::pair{errors, "- error: "}}) {
      // One non-empty list is enough to get here, so the other may be null.
      if (!list) continue;
      for (const auto& item : *list) {
        if (item.is_string()) out += std::string(label) + std::string(text::trim(item.get_ref<const std::string&>())) + "\n";
      }
    }
  } else {
    out += "- none\n";
  }

  out += "\nScript details\n";
  out +=
      "- JavaScript source is an implementation detail for audit. Review the plan, phases, and agent calls above "
      "first; inspect this excerpt only if needed.\n";
  if (auto excerpt = text_of(m, "scriptExcerpt")) {
    out += "\nScript excerpt\n" + *excerpt + "\n";
  } else {
    out += "- No script excerpt available.\n";
  }
  return out;
}

}  // namespace tavik::tui::input
