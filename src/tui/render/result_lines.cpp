/*
 * Builds the text lines shown for a tool call's result and, for ordinary calls, counts them
 * without storing them. tool_result_lines picks a source by the kind of call: a background launch
 * notice, nothing for a workflow, a journal preview, or else content, locations and a summary of
 * the output. tool_result_line_count walks the same content and location lines and has to agree
 * with it, so a change to one needs the same change in the other. The measure_render functions
 * shorten a list to four lines and word the token summary of an agent's result.
 */
#include "tui/render/result_lines.hpp"

#include <algorithm>

#include "platform/text/text.hpp"
#include "tui/render/content_text.hpp"
#include "tui/render/journal_preview.hpp"
#include "tui/render/rows.hpp"
#include "tui/render/tool_summary.hpp"
#include "tui/state/tool_class.hpp"
#include "design-system/shortcut_hint.hpp"

namespace tavik::tui {

namespace {

// Negative values, floating-point numbers and non-numbers give none. The sign is tested before the
// cast, because -1 cast to unsigned would become a huge count.
std::optional<std::uint64_t> non_negative(const json::Value& v) {
  if (v.is_number_unsigned()) return v.get<std::uint64_t>();
  if (v.is_number_integer() && v.get<std::int64_t>() >= 0) return std::uint64_t(v.get<std::int64_t>());
  return std::nullopt;
}

// The order of the keys is their priority, and a key that is present with a null value still wins.
// The pointer leads into obj and lives no longer than it.
const json::Value* first_present(const json::Value& obj, std::initializer_list<const char*> keys) {
  if (!obj.is_object()) return nullptr;
  for (const char* k : keys) {
    auto it = obj.find(k);
    if (it != obj.end()) return &*it;
  }
  return nullptr;
}

bool is_image_generation(std::string_view name) { return name == "image_generation" || name == "ImageGeneration"; }

// The lines of a call's content texts, then its locations unless the output is an image read,
// each handed to `add` in order.
template <class Add>
void content_and_location_lines(const ToolSegment& call, bool hyperlinks, bool image, Add&& add) {
  if (call.content)
    for (const auto& item : *call.content) tool_helpers::for_each_content_line(item, add);
  if (call.locations && !image) {
    for (const auto& loc : *call.locations) {
      std::string t = loc.path;
      if (loc.line) t += ":" + std::to_string(*loc.line);
      add(output_line::hyperlink_path(t, loc.path, hyperlinks));
    }
  }
}

}  // namespace

json::Value without_key(const json::Value& object, std::string_view key) {
  json::Value copy = object;
  if (copy.is_object()) copy.erase(std::string(key));
  return copy;
}

namespace workflow_progress {

void push_unique_line(std::vector<std::string>& lines, std::string_view text) {
  std::string_view t = text::trim(text);
  // Duplicates are judged after trimming and against the whole list, so " done " after "done" is
  // dropped even when other lines stand between them.
  if (t.empty() || std::find(lines.begin(), lines.end(), t) != lines.end()) return;
  lines.emplace_back(t);
}

}  // namespace workflow_progress

namespace tool_helpers {


bool is_agent_result(std::string_view name, const std::optional<json::Value>& raw_output) {
  if (name != "Agent" || !raw_output || !raw_output->is_object() || raw_output->empty()) return false;
  return raw_output->contains("final_text") || raw_output->contains("usage");
}

std::vector<std::string> agent_result_lines(const json::Value& raw_output) {
  const json::Value* ft = first_present(raw_output, {"final_text"});
  if (ft && ft->is_string()) {
    std::vector<std::string> lines;
    for (std::string_view l : edit_diff::text_lines(ft->get_ref<const std::string&>())) lines.emplace_back(l);
    bool any = std::any_of(lines.begin(), lines.end(), [](const std::string& l) { return !text::is_blank(l); });
    if (any) return lines;
  }
  // Reached when final_text is missing, not a string or wholly blank. A single line with text is
  // enough to keep the blank ones around it too.
  return {measure_render::agent_summary_line(raw_output)};
}

std::optional<std::vector<std::string>> activity_lines(const json::Value& raw_output) {
  const json::Value* arr = first_present(raw_output, {"activity_lines"});
  if (!arr || !arr->is_array()) return std::nullopt;
  std::vector<std::string> out;
  for (const json::Value& e : *arr) {
    if (!e.is_string()) continue;
    // One entry may hold several lines: an entry of "a", an empty line and " b" adds "a" and "b".
    for (std::string_view piece : split_into_slices(e.get_ref<const std::string&>(), '\n')) {
      std::string_view t = text::trim(piece);
      if (!t.empty()) out.emplace_back(t);
    }
  }
  // None, not an empty list, lets tool_result_lines fall back to the field summary.
  if (out.empty()) return std::nullopt;
  return out;
}

std::vector<std::string> tool_result_lines(const ToolSegment& call, bool hyperlinks, const AgentUsageMap& agent_usage) {
  if (transcript_segments::is_background_agent_launch(call.name, call.raw_output)) {
    auto it = agent_usage.find(call.id);
    // Without a live record, the launch itself is all that is known.
    if (it == agent_usage.end()) return {std::string(background_notice_text(BackgroundAgentState::Launched))};
    const BackgroundAgentInfo& info = it->second;
    if (info.state == BackgroundAgentState::Running && info.activity && !text::is_blank(*info.activity))
      return {*info.activity};
    return {std::string(background_notice_text(info.state))};
  }
  if (is_workflow_tool(call.name, call.raw_input)) return {};
  // A journal call without a preview goes on to the ordinary lines.
  if (reads_journal(call))
    if (auto preview = journal_preview(call)) return std::move(*preview);
  const bool agent = call.name == "Agent";
  std::vector<std::string> lines;
  const bool image = is_image_read(call.name, call.raw_output);
  content_and_location_lines(call, hyperlinks, image, [&](std::string_view line) {
    if (agent)
      workflow_progress::push_unique_line(lines, line);
    else
      lines.emplace_back(line);
  });
  if (call.raw_output && !image) {
    const json::Value& out = *call.raw_output;
    std::string summary;
    if (agent) {
      // Activity lines replace an agent's field summary and pass the same duplicate check as its
      // content, so activity already shown is not repeated.
      if (auto act = activity_lines(out)) {
        for (const auto& l : *act) workflow_progress::push_unique_line(lines, l);
      } else {
        summary = fields_summary(out);
      }
    } else if (is_image_generation(call.name)) {
      summary = fields_summary(without_key(out, "status"));
    } else {
      summary = fields_summary(out);
    }
    if (!summary.empty()) lines.push_back(std::move(summary));
  }
  while (!lines.empty() && text::is_blank(lines.back())) lines.pop_back();
  return lines;
}

std::size_t tool_result_line_count(const ToolSegment& call, const AgentUsageMap& agent_usage) {
  // These kinds drop duplicates or take their lines from elsewhere, so they are counted by
  // building them.
  if (call.name == "Agent" || transcript_segments::is_background_agent_launch(call.name, call.raw_output) ||
      is_workflow_tool(call.name, call.raw_input) || reads_journal(call))
    return tool_result_lines(call, false, agent_usage).size();
  std::size_t count = 0, blank_at_end = 0;
  const bool image = is_image_read(call.name, call.raw_output);
  content_and_location_lines(call, false, image, [&](std::string_view line) {
    ++count;
    // Tracks the run of blanks at the current end and starts over at a line with text. For "a",
    // blank, "b", blank, blank it ends at 2 with a count of 5, giving 3, which is what
    // tool_result_lines holds once its trailing blanks are removed.
    blank_at_end = text::is_blank(line) ? blank_at_end + 1 : 0;
  });
  // A summary, when there is one, is never blank ("key=…").
  if (call.raw_output && !image &&
      (is_image_generation(call.name) ? says_anything(without_key(*call.raw_output, "status"))
                                      : says_anything(*call.raw_output)))
    return count + 1;
  return count - blank_at_end;
}

}  // namespace tool_helpers

namespace measure_render {

std::string agent_summary_line(const json::Value& raw_output) {
  std::uint64_t files = 0;
  // A list of calls has priority over a ready-made count. A call with ok false is left out, while
  // one without ok is counted.
  const json::Value* calls = first_present(raw_output, {"sub_agent_tool_calls", "subAgentToolCalls"});
  if (calls && calls->is_array()) {
    for (const json::Value& c : *calls) {
      if (!c.is_object()) continue;
      auto ok = c.find("ok");
      if (ok != c.end() && ok->is_boolean() && !ok->get<bool>()) continue;
      auto name = c.find("name");
      if (name != c.end() && name->is_string() &&
          (name->get_ref<const std::string&>() == "FileReadTool" || name->get_ref<const std::string&>() == "Read"))
        ++files;
    }
  } else if (const json::Value* n = first_present(raw_output, {"read_file_count", "readFileCount", "read_files"})) {
    files = non_negative(*n).value_or(0);
  }
  std::uint64_t in = 0, out = 0;
  if (const json::Value* usage = first_present(raw_output, {"usage"}); usage && usage->is_object()) {
    if (auto it = usage->find("input_tokens"); it != usage->end()) in = non_negative(*it).value_or(0);
    if (auto it = usage->find("output_tokens"); it != usage->end()) out = non_negative(*it).value_or(0);
  }
  return "Read " + std::to_string(files) + " files, Input " + std::to_string(in) + " tokens, Output " +
         std::to_string(out) + " tokens";
}

bool is_plan_agent(const ToolSegment& call, const std::optional<json::Value>& raw_output) {
  if (!tool_helpers::is_agent_result(call.name, raw_output)) return false;
  auto type_is_plan = [](const json::Value& obj) {
    if (!obj.is_object()) return false;
    for (const char* k : {"agent_type", "agentType", "subagent_type", "subagentType"}) {
      auto it = obj.find(k);
      // The first of the four keys that holds a string decides, even when a later one says plan.
      // The call's input is tried whenever the output does not say plan.
      if (it == obj.end() || !it->is_string()) continue;
      return text::ascii_iequals(it->get_ref<const std::string&>(), "plan");
    }
    return false;
  };
  return type_is_plan(*raw_output) || (call.raw_input && type_is_plan(*call.raw_input));
}

CollapsedLines collapse_result_lines(const std::vector<std::string>& lines, std::string_view name) {
  CollapsedLines out;
  const std::size_t n = lines.size(), k = std::min<std::size_t>(n, 4);
  if (name == "Agent") {
    // An agent's lines are kept from the last one backwards: of "a" to "f", kept is f, e, d, c and
    // the hint counts 2 older lines. Other tools keep "a" to "d" in order.
    for (std::size_t i = 0; i < k; ++i) out.kept.push_back(lines[n - 1 - i]);
    if (n > 4) out.hint = "\u2026 +" + std::to_string(n - 4) + " older lines";
  } else {
    out.kept = take_first_lines(lines, k);
    if (n > 4)
      out.hint = "\u2026 +" + std::to_string(n - 4) + " lines (" +
                 design_system::shortcut_hint::hint_text("ctrl+o", "expand") + ")";
  }
  return out;
}

}  // namespace measure_render

}  // namespace tavik::tui
