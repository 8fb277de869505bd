#include "tui/render/tool_call.hpp"

#include <algorithm>
#include <cstdio>
#include <span>

#include "platform/text/control_escape.hpp"
#include "platform/text/text.hpp"
#include "tui/render/agent_report.hpp"
#include "tui/render/content_text.hpp"
#include "tui/render/edit_diff.hpp"
#include "tui/render/result_lines.hpp"
#include "tui/render/rows.hpp"
#include "tui/render/tool_body_cache.hpp"
#include "tui/render/tool_summary.hpp"
#include "tui/render/workflow_panel.hpp"
#include "tui/state/tool_class.hpp"
#include "platform/text/join.hpp"
#include "protocol/tagged_union.hpp"
#include "tools-shell/result_display.hpp"
#include "design-system/shortcut_hint.hpp"

namespace tavik::tui {

namespace {

const json::Value* lookup(const std::optional<json::Value>& obj, const char* key) {
  if (!obj || !obj->is_object()) return nullptr;
  auto it = obj->find(key);
  return it == obj->end() ? nullptr : &*it;
}

const std::string* lookup_string(const std::optional<json::Value>& obj, const char* key) {
  const json::Value* v = lookup(obj, key);
  return v && v->is_string() ? &v->get_ref<const std::string&>() : nullptr;
}

bool present_not_empty(const std::optional<json::Value>& obj) { return obj && obj->is_object() && !obj->empty(); }

std::string one_line(std::string s) {
  std::replace(s.begin(), s.end(), '\r', ' ');
  std::replace(s.begin(), s.end(), '\n', ' ');
  return s;
}

std::string summary_of(const ToolSegment& call) {
  return call.raw_input ? tool_helpers::tool_args_summary(call.name, *call.raw_input) : std::string();
}

std::string background_agent_text(const ToolSegment& call, const TranscriptRenderOptions& options) {
  const AgentUsageMap& usage = options.usage();
  auto it = usage.find(call.id);
  const BackgroundAgentInfo* rec = it == usage.end() ? nullptr : &it->second;
  std::optional<std::string> desc;
  if (rec && rec->description)
    desc = rec->description;
  else if (const std::string* d = lookup_string(call.raw_input, "description"))
    desc = *d;
  else if (const std::string* p = lookup_string(call.raw_input, "prompt"))
    desc = *p;
  else if (call.title)
    desc = call.title;
  std::string part;
  if (desc && !text::trim(*desc).empty())
    part = std::string(text::trim(*desc));
  else if (std::string s = summary_of(call); !s.empty())
    part = s;
  else
    part = "background agent";
  std::string out = one_line(part);
  if (rec && rec->tool_use_count)
    out += " \u00b7 " + std::to_string(*rec->tool_use_count) + (*rec->tool_use_count == 1 ? " tool use" : " tool uses");
  if (rec && rec->total_tokens) out += " \u00b7 " + tool_helpers::token_figure(*rec->total_tokens);
  return out;
}

using Body = ToolBodyLines;

bool is_shell_tool(std::string_view name) { return name == "Bash" || name == "PowerShell"; }

// A shell call's output as the shell result display lays it out: standard output, standard error
// in the error style, the working-directory note and the one-line status, each apart, folded for
// `columns`, the width of the call's row. Nothing when the call's output is not a shell output
// record.
std::optional<Body> shell_body(const ToolSegment& call, const ThemeStyles& styles, std::uint8_t verbose,
                               std::uint16_t columns) {
  if (!is_shell_tool(call.name) || !call.raw_output || !call.raw_output->is_object()) return std::nullopt;
  auto record = tools_shell::parse_bash_output(call.raw_output->dump());
  if (!record) return std::nullopt;
  // A row without a width (a measure before the first layout) folds as a common terminal would.
  const std::size_t width = columns == 0 ? 80 : columns;
  namespace rb = tools_shell::result_block;
  Body body;
  auto add_text = [&](const std::string& text, const term::Style& style) {
    for (std::string_view l : split_into_slices(text, '\n')) body.add(std::string(l), style);
  };
  for (const auto& block : tools_shell::build_result_blocks(*record, width, verbose == 2)) {
    std::visit(protocol::Overloaded{
                   [&](const rb::Image&) { body.add("[Image data detected and sent to Verado]", styles.muted); },
                   [&](const rb::Stdout& b) { add_text(b.text, styles.plain); },
                   [&](const rb::Stderr& b) { add_text(b.text, styles.error_text); },
                   [&](const rb::CwdNote& b) { body.add(b.text, styles.muted); },
                   [&](const rb::Status& b) { body.add(b.text, styles.muted); },
               },
               block);
  }
  return body;
}

// A shell call's body as kept in `cache`, laid out again only when the call's output, the detail
// level, the row's width or the styles differ from those it was laid out for. `laid_out` is false when the output is
// not a shell output record; none for a call that is not a shell call with an output object.
KeptToolBody* kept_shell_body(const ToolSegment& call, const ThemeStyles& styles, std::uint8_t verbose,
                              std::uint16_t columns, ToolBodyCache& cache) {
  if (!is_shell_tool(call.name) || !call.raw_output || !call.raw_output->is_object()) return nullptr;
  const bool whole = verbose == 2;
  auto [it, added] = cache.bodies.try_emplace(call.id);
  KeptToolBody& kept = it->second;
  kept.used_in_pass = cache.pass;
  if (!added && kept.whole == whole && kept.columns == columns && kept.plain == styles.plain && kept.error_text == styles.error_text &&
      kept.muted == styles.muted && kept.output == *call.raw_output)
    return &kept;
  kept.output = *call.raw_output;
  kept.whole = whole;
  kept.columns = columns;
  kept.plain = styles.plain;
  kept.error_text = styles.error_text;
  kept.muted = styles.muted;
  std::optional<Body> body = shell_body(call, styles, verbose, columns);
  kept.laid_out = body.has_value();
  kept.body = body ? std::move(*body) : Body{};
  kept.text = text::join(kept.body.plain, "\n");
  kept.rows_width = 0;
  return &kept;
}

// The plan an ExitPlanMode call puts up for review, line by line and whole: the user approves
// what they can read. A refused or failed call adds its error under the plan.
Body plan_body(const ToolSegment& call, const ThemeStyles& styles) {
  Body body;
  if (const std::string* plan = lookup_string(call.raw_input, "plan")) {
    const std::string trimmed(text::trim(*plan));
    for (std::string_view line : split_into_slices(trimmed, '\n')) body.add(std::string(line), styles.plain);
  }
  if (call.status == ToolSegmentStatus::Failed && call.content) {
    for (const auto& item : *call.content) {
      const std::string text = tool_helpers::content_text(item);
      // An error quotes the model's input ("File does not exist: <path>"): hidden characters show as
      // escapes, as in the header above it.
      for (std::string_view piece : split_into_slices(text, '\n'))
        body.add(text::escape_format_characters(piece), styles.error_bold);
    }
  }
  return body;
}

// `shell` false: the call is known not to carry a shell output record.
Body body_lines(const ToolSegment& call, const ThemeStyles& styles, std::uint8_t verbose, std::uint16_t columns,
                const TranscriptRenderOptions& options, bool shell = true) {
  if (shell)
    if (auto record = shell_body(call, styles, verbose, columns)) return std::move(*record);
  if (call.name == "ExitPlanMode") return plan_body(call, styles);
  Body body;
  const std::string& name = call.name;
  if (call.status == ToolSegmentStatus::Failed) {
    if (call.content)
      for (const auto& item : *call.content) {
        const std::string text = tool_helpers::content_text(item);
        // An error quotes the model's input ("File does not exist: <path>"): hidden characters show as
      // escapes, as in the header above it.
      for (std::string_view piece : split_into_slices(text, '\n'))
        body.add(text::escape_format_characters(piece), styles.error_bold);
      }
    if (call.raw_output) {
      std::string summary;
      if (name == "Agent") {
        if (auto act = tool_helpers::activity_lines(*call.raw_output)) {
          for (auto& l : *act) body.add(l, styles.error_bold);
          summary = tool_helpers::fields_summary(without_key(*call.raw_output, "activity_lines"));
        } else {
          summary = tool_helpers::fields_summary(*call.raw_output);
        }
      } else {
        summary = tool_helpers::fields_summary(*call.raw_output);
      }
      if (!summary.empty()) body.add(text::escape_format_characters(summary), styles.error_bold);
    }
    return body;
  }
  if (verbose == 2) {
    if (name == "Agent") {
      for (auto& l : workflow_progress::agent_report_lines(call.raw_input, call.raw_output, call.content))
        body.add(l, styles.plain);
      return body;
    }
    if (auto t = tool_helpers::distinct_title(call, name)) body.add(*t, styles.plain);
    if (name == "InvokeDeferredTool" && call.raw_input)
      if (auto args = transcript::argument_lines(*call.raw_input))
        for (std::string_view l : edit_diff::text_lines(*args)) body.add(std::string(l), styles.plain);
    for (auto& l : tool_helpers::tool_result_lines(call, styles.hyperlinks, options.usage())) body.add(l, styles.plain);
    return body;
  }
  if (verbose == 1) {
    std::vector<std::string> candidates;
    const bool agent_result = tool_helpers::is_agent_result(name, call.raw_output);
    if (agent_result) {
      candidates = tool_helpers::agent_result_lines(*call.raw_output);
    } else {
      if (auto t = tool_helpers::distinct_title(call, name)) body.add(*t, styles.plain);
      if (call.content) candidates = tool_helpers::content_lines(*call.content);
    }
    const std::size_t n = candidates.size();
    if (measure_render::is_plan_agent(call, call.raw_output)) {
      for (auto& l : candidates) body.add(l, styles.plain);
      return body;
    }
    const std::size_t k = std::min<std::size_t>(n, 4);
    for (std::size_t i = 0; i < k; ++i) body.add(name == "Agent" ? candidates[n - 1 - i] : candidates[i], styles.plain);
    if (n > k) {
      std::string tail = name != "Agent" ? " lines" : agent_result ? " lines" : " older lines";
      body.add("\u2026 +" + std::to_string(n - 4) + tail, styles.muted_italic);
    }
    return body;
  }
  if (tool_helpers::is_agent_result(name, call.raw_output)) {
    if (measure_render::is_plan_agent(call, call.raw_output))
      for (auto& l : tool_helpers::agent_result_lines(*call.raw_output)) body.add(l, styles.plain);
    else
      body.add(measure_render::agent_summary_line(*call.raw_output), styles.plain);
    return body;
  }
  auto lines = measure_render::drop_blank_lines(
      tool_helpers::tool_result_lines(call, styles.hyperlinks, options.usage()), false);
  auto collapsed = measure_render::collapse_result_lines(lines, name);
  for (auto& l : collapsed.kept) body.add(l, styles.plain);
  if (collapsed.hint) body.add(*collapsed.hint, styles.muted_italic);
  return body;
}

}  // namespace

bool is_hidden_tool(std::string_view name) {
  static constexpr std::string_view kHidden[] = {
      "TaskGet",    "TaskList",   "TaskStop",     "TaskCreate",    "TaskUpdate",      "TodoWrite",      "ToolSearch",
      "TeamCreate", "TeamDelete", "EnterPlanMode", "AskUserQuestion", "SyntheticOutput"};
  return std::find(std::begin(kHidden), std::end(kHidden), name) != std::end(kHidden);
}

namespace tool_helpers {

std::optional<std::string> distinct_title(const ToolSegment& call, std::string_view name) {
  if (!call.title) return std::nullopt;
  if (call.raw_input && tool_args_summary(name, *call.raw_input) == *call.title) return std::nullopt;
  // The title quotes the model's input (a pattern, a path) as the header does, escaped alike.
  return text::escape_format_characters(*call.title);
}

term::Style bullet_style(ToolSegmentStatus status, const ThemeStyles& styles) {
  if (status == ToolSegmentStatus::Failed) return styles.error_bold;
  if (is_running(status) && (styles.clock_ms / 1000) % 2 == 1) return styles.muted.dim();
  return styles.muted;
}

std::string token_figure(std::uint64_t tokens) {
  if (tokens <= 999) return std::to_string(tokens) + " tokens";
  char buf[48];
  std::snprintf(buf, sizeof buf, "%.1fk tokens", double(tokens) / 1000.0);
  return buf;
}

}  // namespace tool_helpers


namespace transcript {

std::string tool_display_name(std::string_view name, const std::optional<json::Value>& raw_input) {
  if (name == "InvokeDeferredTool" && present_not_empty(raw_input)) {
    if (const std::string* t = lookup_string(raw_input, "tool_name"); t && !text::trim(*t).empty())
      return std::string(text::trim(*t));
    return std::string(name);
  }
  if (name == "Agent" && present_not_empty(raw_input)) {
    const json::Value* v = lookup(raw_input, "subagent_type");
    if (!v) v = lookup(raw_input, "subagentType");
    if (v && v->is_string()) {
      std::string_view t = text::trim(v->get_ref<const std::string&>());
      if (!t.empty() && t != "general-purpose") return std::string(t);
    }
    return "Agent";
  }
  return std::string(name);
}

std::uint16_t render_workflow_call(const ToolSegment& call, term::Rect area, term::Buffer& buf,
                                   const ThemeStyles& styles, std::uint8_t verbose,
                                   const TranscriptRenderOptions& options) {
  if (area.is_empty()) return 0;
  // A deferred call is shown as the workflow it runs, with that call's arguments as its input.
  ToolSegment view = call;
  view.name = "Workflow";
  if (call.name == "InvokeDeferredTool") {
    const json::Value* args = lookup(call.raw_input, "arguments");
    view.raw_input = args && args->is_object() ? std::optional<json::Value>(*args) : std::nullopt;
  }
  std::string wf_name;
  // The workflow's name is the model's input: shown with its hidden and reordering characters as
  // escapes, as a call's label shows them.
  if (auto n = workflow_progress::workflow_display_name(view))
    wf_name = text::escape_format_characters(text::trim(*n));
  term::Line header;
  std::string header_text = "Workflow";
  header.push(term::Span("Workflow", styles.bold));
  if (!wf_name.empty()) {
    header.push(term::Span(": " + wf_name, styles.plain));
    header_text += ": " + wf_name;
  }
  const bool failed = call.status == ToolSegmentStatus::Failed;
  std::uint16_t h =
      tool_helpers::draw_bullet_row({header}, header_text, "\u25cf", tool_helpers::bullet_style(call.status, styles), area, buf);
  std::vector<std::string> panel = workflow_progress::render_workflow_panel(view, verbose).value_or(
      std::vector<std::string>{});
  if (failed && call.content) {
    const bool stopped = std::any_of(call.content->begin(), call.content->end(), [](const auto& item) {
      const auto* regular = item.template get_if<protocol::RegularContent>();
      const auto* text = regular ? regular->content.template get_if<protocol::acp::TextContent>() : nullptr;
      if (!text) return false;
      const std::string_view t = text::trim(text->text);
      return t == "Interrupted by user" || t == "User intercepted workflow";
    });
    if (stopped) panel.insert(panel.begin(), "User intercepted workflow");
  }
  // A call refused before any run started (an input the tool cannot take, a launcher error) has no
  // panel to tell why; its error text is the only reason the user gets, so it is drawn in the
  // panel's place, as any other failed call draws its error. A run's own failure is told by its panel.
  std::vector<std::string> error_text;
  if (failed && panel.empty() && call.content)
    for (const auto& item : *call.content) {
      const std::string text = tool_helpers::content_text(item);
      for (std::string_view piece : split_into_slices(text, '\n')) error_text.emplace_back(piece);
    }
  if (is_running(call.status) && options.live_panel_max_rows)
    panel = transcript::fold_live_panel(std::move(panel), header_text, *options.live_panel_max_rows, area.width);
  if ((panel.empty() && error_text.empty()) || h >= area.height) return h;
  std::vector<term::Line> lines;
  lines.reserve(panel.size() + error_text.size());
  for (const auto& l : panel) lines.push_back(style_panel_line(l, styles));
  for (const auto& l : error_text) lines.push_back(term::Line(term::Span(l, styles.error_bold)));
  panel.insert(panel.end(), error_text.begin(), error_text.end());
  h = term::sat_add(h, tool_helpers::draw_bullet_row(
                           std::move(lines), text::join(panel, "\n"), "\u23bf",
                           failed ? styles.error_bold : styles.muted,
                           {area.x, term::sat_add(area.y, h), area.width, term::sat_sub(area.height, h)}, buf));
  return h;
}

std::uint16_t render_tool_call(const ToolSegment& call, term::Rect area, term::Buffer& buf, const ThemeStyles& styles,
                               std::uint8_t verbose, const TranscriptRenderOptions& options) {
  // The name can come from the model (a sub-agent type, a deferred tool's name): a hidden or
  // reordering character in it is shown as its escape, as in the argument text beside it.
  const std::string display = text::escape_format_characters(tool_display_name(call.name, call.raw_input));
  if (is_hidden_tool(call.name)) return 0;
  if (is_workflow_tool(call.name, call.raw_input))
    return render_workflow_call(call, area, buf, styles, verbose, options);
  if (call.kind == ToolKind::Edit)
    return edit_diff::render_edit_diff(call, area, buf, styles, verbose, options.diff_flag);
  if (area.is_empty()) return 0;

  const bool is_agent = call.name == "Agent";
  const bool launch = transcript_segments::is_background_agent_launch(call.name, call.raw_output);
  std::string args;
  bool args_done = false;
  if (is_agent && verbose == 2) {
    if (auto d = agent_description(call.raw_input)) {
      args = *d;
      args_done = true;
    }
  }
  if (call.name == "ExitPlanMode") args_done = true;  // the plan itself is the body
  if (!args_done) {
    if (launch)
      args = background_agent_text(call, options);
    else if (std::string s = summary_of(call); call.raw_input && !s.empty())
      args = s;
    else if (call.title && !call.title->empty())
      args = *call.title;
  }
  // The label says what the call runs: a hidden or reordering character in it is shown as its
  // escape, as the question that asks to allow the call shows it.
  args = text::escape_format_characters(one_line(std::move(args)));

  // A shell call's body comes from the caller's cache: it can be megabytes of output, and a frame
  // measures and draws the live calls several times.
  KeptToolBody* kept = options.tool_bodies ? kept_shell_body(call, styles, verbose, area.width, *options.tool_bodies) : nullptr;
  Body built;
  const Body* body = &built;
  if (kept && kept->laid_out)
    body = &kept->body;
  else
    built = body_lines(call, styles, verbose, area.width, options, kept == nullptr);

  const std::string& name = display;
  const std::string& input = args;

  term::Line header;
  std::string header_text;
  if (input.empty()) {
    header_text = name;
    header.push(term::Span(name, styles.bold));
  } else if (is_agent && verbose == 2) {
    header_text = name + "(" + input + ")";
    header.push(term::Span(name + "(", styles.bold));
    header.push(term::Span(input, styles.plain));
    header.push(term::Span(")", styles.bold));
  } else if (is_agent && (name != "Agent" || launch)) {
    header_text = name + ": " + input;
    header.push(term::Span(name, styles.bold));
    header.push(term::Span(": " + input, styles.plain));
  } else {
    header_text = name + " (" + input + ")";
    header.push(term::Span(name, styles.bold));
    header.push(term::Span(" (" + input + ")", styles.plain));
  }

  const std::uint16_t text_width = std::max<std::uint16_t>(term::sat_sub(area.width, 2), 1);
  std::vector<term::Line> header_lines{header};
  std::uint16_t h =
      tool_helpers::draw_bullet_row(styles.hyperlinks ? transcript::strip_line_hyperlinks(header_lines) : header_lines,
                                    header_text, "\u25cf", tool_helpers::bullet_style(call.status, styles), area, buf);
  if (styles.hyperlinks)
    transcript::restore_hyperlinks(header_lines, {term::sat_add(area.x, 2), area.y, text_width, h}, buf);
  if (!body->lines.empty() && area.height > h) {
    const term::Rect rect{area.x, term::sat_add(area.y, h), area.width, term::sat_sub(area.height, h)};
    std::uint16_t n = 0;
    if (body != &built) {
      if (kept->rows_width != text_width) {
        kept->rows = transcript_segments::wrapped_line_count(transcript::strip_hyperlinks(kept->text), text_width);
        kept->rows_width = text_width;
      }
      n = kept->rows;
    } else {
      n = transcript_segments::wrapped_line_count(transcript::strip_hyperlinks(text::join(built.plain, "\n")),
                                                  text_width);
    }
    // Every line takes a row at least: those past the area's last row cannot show.
    const std::span<const term::Line> shown(body->lines.data(),
                                            std::min<std::size_t>(body->lines.size(), std::min(rect.height, n)));
    const std::vector<term::Line> unlinked =
        styles.hyperlinks ? transcript::strip_line_hyperlinks(std::vector<term::Line>(shown.begin(), shown.end())) : std::vector<term::Line>{};
    std::uint16_t used = tool_helpers::draw_bullet_rows(
        styles.hyperlinks ? std::span<const term::Line>(unlinked) : shown, n, "\u23bf",
        call.status == ToolSegmentStatus::Failed ? styles.error_bold : styles.muted, rect, buf);
    if (styles.hyperlinks)
      transcript::restore_hyperlinks(body->lines,
                                     {term::sat_add(area.x, 2), rect.y, text_width, std::min(rect.height, n)}, buf);
    h = term::sat_add(h, used);
  }
  if (is_running(call.status) && is_agent && area.height > h) {
    h = term::sat_add(h,
                      render::streaming::draw_text_rows(
                          design_system::shortcut_hint::hint_text("ctrl+b", "run in background"), styles.muted_italic,
                          {area.x, term::sat_add(area.y, h), area.width, term::sat_sub(area.height, h)}, buf));
  }
  return h;
}

}  // namespace transcript

}  // namespace tavik::tui
