#include "tui/render/agent_report.hpp"


#include "platform/text/join.hpp"
#include "platform/text/text.hpp"
#include "tui/render/content_text.hpp"
#include "tui/render/json_fields.hpp"
#include "tui/render/tool_call.hpp"
#include "tui/render/tool_summary.hpp"

namespace tavik::tui {

namespace {

using json_fields::member;

const json::Value* first_member(const std::optional<json::Value>& map, std::initializer_list<std::string_view> keys) {
  for (std::string_view k : keys)
    if (const json::Value* v = member(map, k)) return v;
  return nullptr;
}

constexpr auto count_of = [](const json::Value* v) { return json_fields::count(v); };

std::string clean_text(std::string_view s) {
  std::string out;
  for (char c : text::trim(s))
    if (c != '\r') out += c;
  return tool_helpers::expand_tabs(out);
}

std::string pretty(const json::Value& v) { return json::dump_pretty(v); }

// The arguments of one of the sub-agent's tool calls, by their kind.
std::string arguments_text(std::string_view name, const json::Value& args) {
  if (args.is_string()) {
    const std::string& s = args.get_ref<const std::string&>();
    if (text::is_blank(s)) return {};
    std::string out;
    for (char c : s)
      if (c != '\r') out += c;
    return tool_helpers::expand_tabs(out);
  }
  if (args.is_number()) return args == 0 ? std::string() : tool_helpers::single_line_text(args);
  if (args.is_object() && !args.empty()) {
    std::string summary = tool_helpers::tool_args_summary(name, args);
    return text::is_blank(summary) ? pretty(args) : summary;
  }
  if (args.is_array() && !args.empty()) return pretty(args);
  return {};
}

std::string tool_call_line(const json::Value& call) {
  if (!call.is_object()) return tool_helpers::single_line_text(call);
  const json::Value* n = call.find("name") != call.end() ? &call["name"] : nullptr;
  const std::string name = n && n->is_string() ? n->get<std::string>() : std::string("tool");
  const std::optional<json::Value> as_map = call;
  std::string line = name;
  if (const json::Value* args = first_member(as_map, {"input", "raw_input", "rawInput"})) {
    const std::string t = arguments_text(name, *args);
    if (!text::is_blank(t)) line += "(" + t + ")";
  }
  if (auto ok = call.find("ok"); ok != call.end() && ok->is_boolean() && !ok->get<bool>()) line += " [failed]";
  return line;
}

}  // namespace

namespace workflow_progress {

std::optional<std::uint64_t> tool_call_count(const std::optional<json::Value>& map) {
  if (const json::Value* v = first_member(map, {"tool_call_count", "toolCallCount"}))
    if (auto n = count_of(v)) return n;
  if (const json::Value* calls = first_member(map, {"sub_agent_tool_calls", "subAgentToolCalls"}))
    if (calls->is_array()) return calls->size();
  return std::nullopt;
}

std::optional<std::uint64_t> total_tokens(const std::optional<json::Value>& map) {
  if (const json::Value* v = first_member(map, {"total_tokens", "totalTokens"}))
    if (auto n = count_of(v)) return n;
  const json::Value* usage = member(map, "usage");
  if (!usage || !usage->is_object()) return std::nullopt;
  const std::optional<json::Value> u = *usage;
  const std::uint64_t sum = count_of(member(u, "input_tokens")).value_or(0) + count_of(member(u, "output_tokens")).value_or(0);
  if (sum == 0) return std::nullopt;
  return sum;
}

void push_section(std::vector<std::string>& lines, std::string_view heading, std::string_view body) {
  if (text::is_blank(body)) return;
  lines.push_back(std::string(heading) + ":");
  std::string_view rest = body;
  while (!rest.empty()) {
    const std::size_t nl = rest.find('\n');
    std::string_view line = rest.substr(0, nl);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back("  " + std::string(line));
    if (nl == std::string_view::npos) break;
    rest.remove_prefix(nl + 1);
  }
}

std::vector<std::string> agent_report_lines(const std::optional<json::Value>& raw_input,
                                            const std::optional<json::Value>& raw_output,
                                            const std::optional<std::vector<protocol::ToolCallContent>>& content) {
  std::vector<std::string> out;
  if (auto prompt = transcript::first_text_field(raw_input, {"prompt"})) push_section(out, "Prompt", *prompt);

  const bool has_output = raw_output && raw_output->is_object() && !raw_output->empty();
  const json::Value* calls = has_output ? first_member(raw_output, {"sub_agent_tool_calls", "subAgentToolCalls"}) : nullptr;
  if (calls && calls->is_array() && !calls->empty()) {
    for (const auto& c : *calls) out.push_back(tool_call_line(c));
  } else if (content) {
    for (const auto& item : *content) {
      const std::string whole = tool_helpers::content_text(item);
      for (std::string_view piece : text::split_lines(whole))
        if (!text::is_blank(piece)) out.emplace_back(text::trim(piece));
    }
  }
  if (!raw_output || !raw_output->is_object()) return out;

  const auto final_text = transcript::first_text_field(raw_output, {"final_text", "finalText"});
  if (final_text) push_section(out, "Response", *final_text);

  const auto tools = tool_call_count(raw_output);
  const auto tokens = total_tokens(raw_output);
  std::string word;
  if (const json::Value* s = member(raw_output, "status"); s && s->is_string()) {
    const std::string& v = s->get_ref<const std::string&>();
    word = v == "failed"                              ? "Failed"
           : v == "canceled" || v == "cancelled" ? "Cancelled"
           : v == "async_launched"               ? "Launched"
                                                 : "Done";
  } else if (tools || tokens || final_text) {
    word = "Done";
  } else {
    return out;
  }
  std::vector<std::string> figures;
  if (tools) figures.push_back(std::to_string(*tools) + (*tools == 1 ? " tool used" : " tools used"));
  if (tokens) figures.push_back(tool_helpers::token_figure(*tokens));
  if (!figures.empty())
    out.push_back(word + " (" + text::join(figures, " \u00b7 ") + ")");
  else if (word != "Done")
    out.push_back(word);
  return out;
}

}  // namespace workflow_progress

namespace transcript {

std::optional<std::string> first_text_field(const std::optional<json::Value>& map,
                                            std::initializer_list<std::string_view> keys) {
  const json::Value* v = first_member(map, keys);
  if (!v || !v->is_string() || text::is_blank(v->get_ref<const std::string&>())) return std::nullopt;
  return clean_text(v->get_ref<const std::string&>());
}

std::optional<std::string> agent_description(const std::optional<json::Value>& raw_input) {
  if (auto d = first_text_field(raw_input, {"description", "name"})) return d;
  if (auto p = first_text_field(raw_input, {"prompt"}))
    for (std::string_view line : text::split_lines(*p))
      if (!text::is_blank(line)) return std::string(text::trim(line));
  return std::nullopt;
}

}  // namespace transcript

}  // namespace tavik::tui
