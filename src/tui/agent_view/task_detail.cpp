/*
 * Turns task data into the texts of the detail dialogs for shells and agents, along with the short
 * activity line and the totals shown for an agent. The renderers copy from plain inputs into view
 * structs, cutting long texts by Unicode scalars so that no character is split. The totals prefer
 * what a task's metadata reports and fall back on the counters in its own agent details. Apart
 * from the arguments nothing is read, and the current time is passed in as well.
 */
#include "tui/agent_view/task_detail.hpp"

#include "platform/text/text.hpp"

namespace tavik::tui::agent_view {
namespace {

namespace co = coordinator;

constexpr std::size_t kCommandChars = 280;
constexpr std::size_t kPlanChars = 300;
// A plan of up to 300 characters is shown whole; a longer one is cut to 297 plus an ellipsis, 298
// in all.
constexpr std::size_t kPlanCutChars = 297;
constexpr std::size_t kRecentOutputChars = 600;
constexpr std::size_t kActivityChars = 160;
constexpr std::size_t kTailLines = 10;

// A non-negative integer, else none.
std::optional<std::uint64_t> count_of(const json::Value& value) {
  // Unsigned values are taken first, since one above the signed 64-bit range would not survive the
  // signed read below. Fractions, strings and negative numbers give none.
  if (value.is_number_unsigned()) return value.get<std::uint64_t>();
  if (value.is_number_integer() && value.get<std::int64_t>() >= 0) return static_cast<std::uint64_t>(value.get<std::int64_t>());
  return std::nullopt;
}

// The pointer refers into `object` and is valid only while that value lives unchanged. Null covers
// both a missing key and a value that is not an object.
const json::Value* member(const json::Value& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(std::string(key));
  return it == object.end() ? nullptr : &*it;
}

// The sum of a usage object's input and output tokens (each 0 when not a count).
std::uint64_t usage_sum(const json::Value& usage) {
  std::uint64_t sum = 0;
  for (const char* key : {"input_tokens", "output_tokens"}) {
    if (const auto* v = member(usage, key)) sum += count_of(*v).value_or(0);
  }
  return sum;
}

}  // namespace

ShellDetailView render_shell_detail(const ShellDetailInput& in) {
  ShellDetailView view;
  view.title = in.is_monitor ? "Monitor details" : "Shell details";
  view.status_word = std::string(co::task_status_text(in.status));
  switch (in.status) {
    case co::TaskStatus::Pending:
    case co::TaskStatus::Running: view.outcome_word = "background"; break;
    case co::TaskStatus::Completed: view.outcome_word = "success"; break;
    case co::TaskStatus::Failed:
    case co::TaskStatus::Killed: view.outcome_word = "error"; break;
  }
  if (in.exit_code) view.exit_code_text = " (exit code: " + std::to_string(*in.exit_code) + ")";
  view.command_label = in.is_monitor ? "Script:" : "Command:";
  // The ellipsis counts towards the limit here: a command of 281 characters becomes 279 plus the
  // ellipsis, 280 in all.
  view.command_text = text::scalar_count(in.command) <= kCommandChars
                          ? in.command
                          : std::string(text::take_scalars(in.command, kCommandChars - 1)) + "\u2026";
  // A task that has not ended is measured up to now. If the clock is behind the start, the result
  // is 0, as the unsigned subtraction would otherwise wrap to a huge value.
  const std::uint64_t end = in.ended_at_ms.value_or(in.now_ms);
  view.elapsed_ms = end > in.started_at_ms ? end - in.started_at_ms : 0;
  return view;
}

std::vector<std::string> output_tail(std::string_view text) {
  // Line starts found going back from the end, the last line's first.
  std::vector<std::size_t> starts;
  std::size_t pos = text.size();
  // Searching from the end stops after ten line starts, so the head of a long output is not
  // scanned. For "a\nb\n" the starts are 4, 2 and 0.
  while (starts.size() < kTailLines) {
    // The test for 0 keeps `pos - 1` from wrapping when the text is empty or begins with a
    // newline.
    const std::size_t newline = pos == 0 ? std::string_view::npos : text.rfind('\n', pos - 1);
    if (newline == std::string_view::npos) {
      starts.push_back(0);
      break;
    }
    starts.push_back(newline + 1);
    pos = newline;
  }
  std::vector<std::string> lines;
  for (std::size_t i = starts.size(); i-- > 0;) {
    const std::size_t begin = starts[i];
    // Each line ends just before the newline that precedes the next start. With starts 4, 2 and 0
    // this gives "a" and "b"; the empty piece at 4 is dropped, though it used one of the ten
    // places, so fewer than ten lines can come back.
    const std::size_t end = i == 0 ? text.size() : starts[i - 1] - 1;
    if (end > begin) lines.emplace_back(text.substr(begin, end - begin));
  }
  return lines;
}

std::optional<std::string> extract_tagged(std::string_view text, std::string_view tag) {
  const std::string open = "<" + std::string(tag) + ">";
  const std::string close = "</" + std::string(tag) + ">";
  const std::size_t start = text.find(open);
  if (start == std::string_view::npos) return std::nullopt;
  const std::size_t body = start + open.size();
  // The search begins after the opening tag, so a closing tag earlier in the text is ignored. An
  // opening tag that is never closed gives none, not the remaining text.
  const std::size_t end = text.find(close, body);
  if (end == std::string_view::npos) return std::nullopt;
  return std::string(text::trim(text.substr(body, end - body)));
}

AgentDetailView render_agent_detail(const AgentDetailInput& in) {
  AgentDetailView view;
  // An empty plan tag counts as no plan, and the prompt itself is shown instead.
  if (auto plan = extract_tagged(in.prompt, "plan"); plan && !plan->empty()) {
    view.plan = std::move(*plan);
  } else {
    view.plan_untagged = true;
    view.plan = text::scalar_count(in.prompt) <= kPlanChars
                    ? in.prompt
                    : std::string(text::take_scalars(in.prompt, kPlanCutChars)) + "\u2026";
  }
  view.heading = in.agent_type + " \u203a " + in.description;
  view.runtime = in.runtime;
  switch (in.status) {
    case co::TaskStatus::Running: break;
    case co::TaskStatus::Completed:
      view.status_prefix = "Completed \u00b7 ";
      view.status_tone = StatusTone::Completed;
      break;
    case co::TaskStatus::Failed:
      view.status_prefix = "Failed \u00b7 ";
      view.status_tone = StatusTone::Failed;
      break;
    case co::TaskStatus::Killed:
      view.status_prefix = "Stopped \u00b7 ";
      view.status_tone = StatusTone::Killed;
      break;
    case co::TaskStatus::Pending:
      view.status_prefix = "Stopped \u00b7 ";
      view.status_tone = StatusTone::Pending;
      break;
  }
  // A total of zero is left out just like an unknown one, so a fresh agent shows no count.
  if (in.total_tokens && *in.total_tokens != 0)
    view.tokens_text = " \u00b7 " + std::to_string(*in.total_tokens) + " tokens";
  if (in.tool_use_count && *in.tool_use_count != 0)
    view.tools_text = " \u00b7 " + std::to_string(*in.tool_use_count) + (*in.tool_use_count == 1 ? " tool" : " tools");
  // The error and the recent output depend on the status, so at most one of them is filled in.
  if (in.status == co::TaskStatus::Failed && in.error && !in.error->empty()) view.error = in.error;
  if (in.status == co::TaskStatus::Running && in.recent_output && !in.recent_output->empty()) {
    const std::size_t n = text::scalar_count(*in.recent_output);
    // The end of the output is kept, since the newest text matters: of 650 characters the first 50
    // are skipped and an ellipsis takes their place.
    view.recent_output = n <= kRecentOutputChars
                             ? *in.recent_output
                             : "\u2026" + in.recent_output->substr(text::scalar_offset(*in.recent_output, n - kRecentOutputChars));
  }
  return view;
}

std::optional<std::string> task_activity_line(const co::TaskSnapshot& task) {
  if (!task.summary) return std::nullopt;
  const std::string_view all = text::trim(*task.summary);
  if (all.empty()) return std::nullopt;
  std::string_view last;
  for (std::string_view line : text::split_lines(all)) {
    // Overwritten by each later non-blank line, so the last one wins. `all` is trimmed and not
    // empty, so there is at least one.
    if (!text::is_blank(line)) last = text::trim(line);
  }
  if (text::scalar_count(last) <= kActivityChars) return std::string(last);
  return std::string(text::take_scalars(last, kActivityChars)) + "...";
}

std::optional<std::uint64_t> agent_token_total(const co::TaskSnapshot& task) {
  const auto* agent = std::get_if<co::AgentTaskDetail>(&task.detail);
  const std::optional<std::uint64_t> own = agent ? std::optional<std::uint64_t>(agent->total_tokens) : std::nullopt;
  if (!task.metadata || !task.metadata->is_object()) return own;
  const json::Value& meta = *task.metadata;
  // A usable total in the metadata wins outright, even when it is 0, unlike the usage sum below,
  // which must be above 0 to replace the agent's own count.
  if (const auto* total = member(meta, "total_tokens")) {
    if (auto n = count_of(*total)) return n;
  }
  const json::Value* usage = member(meta, "total_usage");
  // "usage" is consulted only when "total_usage" is absent; one that is present but not an object
  // leads straight to the agent's own count.
  if (!usage) usage = member(meta, "usage");
  if (usage && usage->is_object()) {
    if (const std::uint64_t sum = usage_sum(*usage); sum > 0) return sum;
  }
  return own;
}

std::optional<std::uint64_t> agent_tool_call_total(const co::TaskSnapshot& task) {
  const auto* agent = std::get_if<co::AgentTaskDetail>(&task.detail);
  const std::optional<std::uint64_t> own = agent ? std::optional<std::uint64_t>(agent->tool_use_count) : std::nullopt;
  if (!task.metadata || !task.metadata->is_object()) return own;
  const json::Value& meta = *task.metadata;
  std::optional<std::uint64_t> found;
  const json::Value* count = member(meta, "tool_call_count");
  // The second key is tried only when the first is missing. If the value found is no valid count,
  // the length of the "tool_calls" array is used.
  if (!count) count = member(meta, "tool_use_count");
  if (count) found = count_of(*count);
  if (!found) {
    if (const auto* calls = member(meta, "tool_calls"); calls && calls->is_array()) found = calls->size();
  }
  // Zero is treated as unknown here: metadata saying 0 while the agent has counted 3 gives 3.
  if (!found || *found == 0) return own;
  return found;
}

}  // namespace tavik::tui::agent_view
