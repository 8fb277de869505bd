/*
 * Recognises a read of a workflow journal and condenses its JSON lines into one row per step.
 * reads_journal looks only at the tool name and the path; journal_preview then takes the text
 * through journal_text, folds the events into a list of steps by key and formats that list. It
 * gives none when there is no text, when a non-blank line isn't JSON or when no step event is
 * found, so the caller must be ready to show the call another way.
 */
#include "tui/render/journal_preview.hpp"

#include <unordered_map>

#include "platform/text/join.hpp"
#include "platform/text/text.hpp"
#include "tui/render/content_text.hpp"
#include "tui/render/json_fields.hpp"
#include "tui/render/tool_call.hpp"
#include "tui/render/tool_summary.hpp"
#include "tui/render/workflow_panel.hpp"

namespace tavik::tui::tool_helpers {

namespace {

enum class StepState { Started, Completed, Failed };

// What the latest event for one key said. A count of 0 stands for "not given" and is left out of
// the row; the duration is set by a "result" event and the error by an "error" event.
struct Step {
  std::string key;
  std::string label;
  std::optional<std::string> phase;
  StepState state = StepState::Started;
  std::uint64_t tokens = 0;
  std::uint64_t tool_calls = 0;
  std::optional<std::uint64_t> duration_ms;
  std::optional<std::string> error;
};

using json_fields::member;

// The first of two keys present decides; a value that is no count gives none.
std::optional<std::uint64_t> count_of(const json::Value& object, std::string_view a, std::string_view b = {}) {
  const json::Value* v = member(object, a);
  if (!v && !b.empty()) v = member(object, b);
  return json_fields::count(v);
}

std::optional<std::string> first_line(std::string_view s) {
  for (std::string_view line : text::split_lines(s))
    if (!text::is_blank(line)) return std::string(text::trim(line));
  return std::nullopt;
}

// The result's file content comes first, and only if it is missing or no string does the first
// text item stand in for it.
std::optional<std::string> journal_text(const ToolSegment& call) {
  if (call.raw_output && call.raw_output->is_object())
    if (const json::Value* file = member(*call.raw_output, "file"))
      if (const json::Value* c = member(*file, "content"); c && c->is_string()) return c->get<std::string>();
  if (call.content)
    for (const auto& item : *call.content)
      if (const auto* r = item.get_if<protocol::RegularContent>())
        if (const auto* t = r->content.get_if<protocol::acp::TextContent>()) return t->text;
  return std::nullopt;
}

}  // namespace

bool reads_journal(const ToolSegment& call) {
  if (call.name != "Read") return false;
  // The file the read answered for names it first; the path asked for is the fallback.
  const json::Value* p = nullptr;
  if (const json::Value* file = member(call.raw_output, "file")) p = member(*file, "filePath");
  // A filePath that is there but no string falls back to the requested path too. The test below is
  // on the ending alone, so a name such as "old-journal.jsonl" also matches.
  if (!p || !p->is_string()) p = member(call.raw_input, "file_path");
  return p && p->is_string() && p->get_ref<const std::string&>().ends_with("journal.jsonl");
}

std::optional<std::vector<std::string>> journal_preview(const ToolSegment& call) {
  const std::optional<std::string> whole = journal_text(call);
  if (!whole) return std::nullopt;
  std::vector<Step> steps;
  std::unordered_map<std::string, std::size_t> by_key;
  bool any_json = false;
  // Counts every line, blank and ignored ones included, from 0. It gives an event without a key a
  // name of its own, such as "event-3", so two of them are not merged into one step.
  std::size_t number = 0;
  std::string_view rest = *whole;
  for (bool more = !rest.empty(); more; ++number) {
    const std::size_t nl = rest.find('\n');
    std::string_view line = rest.substr(0, nl);
    // `more` is settled before the line is examined, so each `continue` below still moves on to
    // the next line. A final line feed costs one more pass over an empty line, which is skipped as
    // blank.
    more = nl != std::string_view::npos;
    if (more) rest.remove_prefix(nl + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (text::is_blank(line)) continue;
    // The Read tool numbers its lines: the event follows the first tab.
    std::string_view body = text::trim_start(line);
    if (!body.starts_with("{")) {
      const std::size_t tab = line.find('\t');
      // "  3\t{...}" leaves the object after the tab. A line with neither a brace nor a tab leaves
      // an empty body, which fails to parse and ends the preview.
      body = tab == std::string_view::npos ? std::string_view() : text::trim(line.substr(tab + 1));
    }
    json::Value event;
    try {
      event = json::Value::parse(body);
    } catch (const std::exception&) {
      // One line that doesn't parse gives up the whole preview rather than showing part of a
      // journal.
      return std::nullopt;
    }
    any_json = true;
    const json::Value* type = member(event, "type");
    if (!type || !type->is_string()) continue;
    const std::string& kind = type->get_ref<const std::string&>();
    if (kind != "started" && kind != "result" && kind != "error") continue;
    const json::Value* key_value = member(event, "key");
    const std::string key = key_value ? single_line_text(*key_value) : "event-" + std::to_string(number);
    const json::Value* opts = member(event, "opts");
    std::string label = key;
    // A label string decides even when it is blank, and then the key is used; the prompt is looked
    // at only when there is no label string.
    if (const json::Value* l = opts ? member(*opts, "label") : nullptr; l && l->is_string()) {
      label = first_line(l->get_ref<const std::string&>()).value_or(key);
    } else if (const json::Value* p = member(event, "prompt"); p && p->is_string()) {
      label = first_line(p->get_ref<const std::string&>()).value_or(key);
    }
    std::optional<std::string> phase;
    if (const json::Value* ph = opts ? member(*opts, "phase") : nullptr;
        ph && ph->is_string() && !text::is_blank(ph->get_ref<const std::string&>()))
      phase = std::string(text::trim(ph->get_ref<const std::string&>()));
    Step s;
    s.key = key;
    s.label = std::move(label);
    s.phase = std::move(phase);
    if (kind == "result") {
      s.state = StepState::Completed;
      s.tokens = count_of(event, "tokens").value_or(0);
      s.tool_calls = count_of(event, "toolCalls", "tool_calls").value_or(0);
      s.duration_ms = count_of(event, "durationMs", "duration_ms");
    } else if (kind == "error") {
      s.state = StepState::Failed;
      if (const json::Value* e = member(event, "error"); e && e->is_string()) s.error = e->get<std::string>();
    }
    // The map holds an index into `steps`, which stays right as the vector grows. Rows keep the
    // order in which keys first appeared: started A, started B, result A lists A as completed,
    // then B as started.
    auto [it, fresh] = by_key.try_emplace(key, steps.size());
    if (fresh) {
      steps.push_back(std::move(s));
    } else {
      Step& old = steps[it->second];
      // The later event replaces the step, but a phase named earlier is kept when the new event
      // has none. It has to be copied before `old` is overwritten.
      if (!s.phase) s.phase = old.phase;
      old = std::move(s);
    }
  }
  if (!any_json || steps.empty()) return std::nullopt;

  std::vector<std::string> out;
  out.push_back("Workflow journal (" + std::to_string(steps.size()) + " steps)");
  for (const Step& s : steps) {
    const std::string prefix = s.phase && !text::is_blank(*s.phase) ? "[" + *s.phase + "] " : "";
    switch (s.state) {
      case StepState::Started:
        out.push_back("\u2022 " + prefix + s.label + " \u2014 started");
        break;
      case StepState::Completed: {
        std::vector<std::string> figures;
        // Zero or missing figures are skipped, and with none left the parentheses go too: no
        // tokens, one tool call and no duration give "(1 tool)".
        if (s.tokens) figures.push_back(token_figure(s.tokens));
        if (s.tool_calls) figures.push_back(std::to_string(s.tool_calls) + (s.tool_calls == 1 ? " tool" : " tools"));
        if (s.duration_ms && *s.duration_ms) figures.push_back(workflow_progress::duration_figure(*s.duration_ms));
        out.push_back("\u2713 " + prefix + s.label + " \u2014 completed" +
                      (figures.empty() ? "" : " (" + text::join(figures, " \u00b7 ") + ")"));
        break;
      }
      case StepState::Failed:
        out.push_back("\u2717 " + prefix + s.label + " \u2014 failed" +
                      (s.error && !text::is_blank(*s.error) ? ": " + *s.error : ""));
        break;
    }
  }
  return out;
}

}  // namespace tavik::tui::tool_helpers
