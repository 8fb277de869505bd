#include "tui/input/permission_answer.hpp"

#include <algorithm>

#include "platform/json/json.hpp"
#include "platform/text/control_escape.hpp"
#include "platform/text/text.hpp"
#include "tui/input/workflow_review_text.hpp"

namespace tavik::tui::input {

namespace {

// A multi-select question is answered with every chosen label and the note; a single-select one
// with its first (the note, when given beside a choice, travels as the question's annotation).
std::string answer_text(const QuestionAnswer& a) {
  std::vector<std::string> list = a.labels;
  if (a.free_text) list.push_back(*a.free_text);
  if (list.empty()) return {};
  if (!a.multi_select) return list.front();
  std::string text;
  for (const auto& item : list) {
    if (!text.empty()) text += ", ";
    text += item;
  }
  return text;
}

}  // namespace

permissions::PermissionResponse response_for(const ModalOutcome& outcome,
                                             const permissions::ClientPermissionRequest& request) {
  using Kind = ModalOutcome::Kind;
  switch (outcome.kind) {
    case Kind::Answer: {
      if (!outcome.option_id) return permissions::PermissionResponse::cancel();
      return permissions::PermissionResponse::selected(*outcome.option_id).with_extra_text(outcome.feedback);
    }
    case Kind::QuestionAnswers: {
      json::Value input = request.tool_input.value_or(json::Value());
      auto r = permissions::PermissionResponse::selected("allow_once");
      // An input that is no object has nowhere to take the answers: it goes back as it came.
      if (!input.is_object()) {
        r.updated_input = std::move(input);
        return r;
      }
      // Only what the user gave goes back: the engine already dropped anything the model wrote
      // under these keys, and a question without a preview or note gets no annotation.
      json::Value answers = json::Value::object();
      json::Value annotations = json::Value::object();
      for (const auto& a : outcome.answers) {
        if (a.labels.empty() && !a.free_text) continue;  // nothing given: no answer, no annotation
        answers[a.question] = answer_text(a);
        json::Value note = json::Value::object();
        if (a.preview) note["preview"] = *a.preview;
        if (a.free_text) note["notes"] = *a.free_text;
        if (!note.empty()) annotations[a.question] = std::move(note);
      }
      input["answers"] = std::move(answers);
      input.erase("annotations");
      if (!annotations.empty()) input["annotations"] = std::move(annotations);
      r.updated_input = std::move(input);
      return r;
    }
    case Kind::WorkflowRevision: {
      return permissions::PermissionResponse::selected(outcome.option_id.value_or("reject_once"))
          .with_extra_text(outcome.feedback);
    }
    case Kind::Cancel:
    case Kind::Stay:
    case Kind::Scroll:
    case Kind::CyclePermissionMode:
      return permissions::PermissionResponse::cancel();
  }
  return permissions::PermissionResponse::cancel();
}

namespace {

void append_escaped(std::string& out, std::string_view text, bool quotes) {
  for (std::size_t i = 0; i < text.size();) {
    const text::DecodedScalar d = text::decode_at(text, i);
    const char32_t c = d.scalar;
    i += d.length;
    if (quotes && (c == '"' || c == '\\')) {
      out += '\\';
      out += char(c);
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c == 0x1B) {
      out += "\\e";
    } else if (c < 0x20 || c == 0x7F || (c >= 0x80 && c <= 0x9F) || c == 0x2028 || c == 0x2029 ||
               text::is_format_character(c)) {
      // Format characters draw nothing yet hide text (a zero-width space) or reorder it (a
      // right-to-left override turns "gnp.exe" into "exe.png" on screen): shown as escapes, the
      // person sees every character of what they allow. Beyond U+FFFF (the tag characters) the
      // escape takes eight digits.
      text::append_hex_escape(out, c);
    } else {
      text::append_utf8(out, c);
    }
  }
}

}  // namespace

std::string escape_control_characters(std::string_view text) {
  std::string out;
  append_escaped(out, text, false);
  return out;
}

std::string format_json_object_arguments(const json::Value& object) {
  if (!object.is_object()) return {};
  std::vector<std::pair<std::string, const json::Value*>> members;
  for (auto it = object.begin(); it != object.end(); ++it) members.emplace_back(it.key(), &it.value());
  std::sort(members.begin(), members.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::string out;
  for (const auto& [key, value] : members) {
    if (!out.empty()) out += ", ";
    append_escaped(out, key, false);
    out += '=';
    if (value->is_string()) {
      out += '"';
      append_escaped(out, value->get<std::string>(), true);
      out += '"';
    } else {
      append_escaped(out, json::dump(*value), false);
    }
  }
  return out;
}

namespace {

// Each line escaped as the one-line body is: the review's texts come from the model's script.
std::string escape_lines(std::string_view text) {
  std::string out;
  for (const auto line : text::split_lines(text)) {
    if (!out.empty()) out += '\n';
    out += escape_control_characters(line);
  }
  return out;
}

// The string under `key` of an object argument map; none for anything else.
std::optional<std::string> argument_string(const std::optional<json::Value>& arguments, std::string_view key) {
  if (!arguments || !arguments->is_object()) return std::nullopt;
  auto it = arguments->find(key);
  if (it == arguments->end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// The tool the question is about: the tool a deferred call names, else the tool itself.
std::string display_name(const std::string& name, const permissions::ClientPermissionRequest& request) {
  if (name == "InvokeDeferredTool" && request.tool_input && request.tool_input->is_object()) {
    if (auto it = request.tool_input->find("tool_name"); it != request.tool_input->end() && it->is_string())
      return it->get<std::string>();
  }
  return name;
}

// A message's recipient and its gist, as the call's live row names them: "→ reviewer: done".
std::string addressed_detail(const LiveToolCall& call, std::string_view to_key, std::string_view text_key,
                             std::optional<std::string_view> fallback_text_key) {
  const std::string to = argument_string(call.raw_input, to_key).value_or("");
  std::optional<std::string> text = argument_string(call.raw_input, text_key);
  if (!text && fallback_text_key) text = argument_string(call.raw_input, *fallback_text_key);
  if (text && !text->empty()) return "\u2192 " + to + ": " + *text;
  return "\u2192 " + to;
}

// The body for a call whose live row is on screen: the row's tool and what it says it does.
// A row drawn by its kind names only the kind's word ("Edit" for a Write as well); the body names
// the tool that asks, as the title does, so nobody allows "Edit(...)" when the whole file is
// rewritten.
std::string live_call_body(const LiveToolCall& call, const std::string& asked) {
  std::string shown = call.kind != protocol::ToolKind::Other && !asked.empty() ? asked : call.name;
  std::string detail;
  if (call.name == "SendMessage") {
    detail = addressed_detail(call, "to", "summary", "message");
  } else if (call.name == "ResolveEscalation") {
    detail = addressed_detail(call, "agent_id", "answer", std::nullopt);
  } else if (call.name == "InvokeDeferredTool") {
    shown = argument_string(call.raw_input, "tool_name").value_or("InvokeDeferredTool");
    if (call.raw_input && call.raw_input->is_object()) {
      if (auto it = call.raw_input->find("arguments"); it != call.raw_input->end() && it->is_object())
        detail = format_json_object_arguments(*it);
    }
    if (detail.empty()) detail = call.title.value_or("");
  } else {
    if (call.raw_input && !call.name.empty()) detail = format_json_object_arguments(*call.raw_input);
    if (detail.empty()) detail = call.title.value_or("");
  }
  shown = escape_control_characters(shown);
  return detail.empty() ? shown : shown + "(" + escape_control_characters(detail) + ")";
}

}  // namespace

PermissionModal modal_for(const permissions::ClientPermissionRequest& request, const std::optional<LiveToolCall>& live) {
  // A request without a tool name is about the call its live row shows.
  const std::string name = !request.tool_name.empty() ? request.tool_name : live ? live->name : std::string("Tool");
  if (name == "AskUserQuestion") {
    PermissionModal m = question_modal(request.tool_input, name, request.tool_call_id);
    if (request.agent_name) m.asking_agent = escape_control_characters(*request.agent_name);
    // The form answers with "allow_once"; the options answer a call that brought no question.
    for (const auto& o : request.options) m.options.push_back(ModalOption{o.id, o.label, false, o.kind});
    return m;
  }
  PermissionModal m;
  m.tool_name = name;
  m.call_id = request.tool_call_id;
  const std::string display = escape_control_characters(display_name(name, request));
  m.title = "Allow " + display + "?";
  if (request.agent_name) m.asking_agent = escape_control_characters(*request.agent_name);
  // The body: the call as its live row shows it; else with its arguments when the input is an
  // object; else the engine's message, else the tool's name. Escaped, so it stays one honest line.
  if (live) {
    m.message = live_call_body(*live, request.tool_name);
  } else if (request.tool_input && request.tool_input->is_object()) {
    const std::string arguments = format_json_object_arguments(*request.tool_input);
    m.message = arguments.empty() ? display : display + "(" + arguments + ")";
  } else if (request.message && !text::is_blank(*request.message)) {
    m.message = escape_control_characters(*request.message);
  } else {
    m.message = display;
  }
  if (name == "EnterPlanMode") {
    m.kind = ModalKind::PlanModeEntry;
    m.title = "Enter plan mode?";
    m.message = "Switch to plan mode for exploration and design before making changes?";
  } else if (name == "ExitPlanMode") {
    m.kind = ModalKind::PlanReview;
    m.title = "Plan ready for review";
    if (request.tool_input && request.tool_input->is_object()) {
      if (auto it = request.tool_input->find("plan"); it != request.tool_input->end() && it->is_string()) {
        m.plan_text = it->get<std::string>();
      }
    }
    // The plan is drawn whole below; the body asks the review's own question instead of
    // repeating the plan squeezed onto one line.
    m.message = "Review the proposed plan and choose how to proceed.";
  } else if (name == "Workflow" || name == "RunWorkflow") {
    // What the script will do, from the review the tool attached; the script itself, squeezed
    // onto one line, would say nothing.
    // Its lines come from the script (model-written): each is escaped like the one-line body.
    const std::string summary = workflow_review_summary(request.metadata, request.message);
    m.review_text = escape_lines(summary);
    m.message.reset();
    m.kind = ModalKind::WorkflowReview;
    // With a graph, the review is drawn as its nodes; without one, as the text above.
    if (auto graph = request.metadata ? workflow_graph::build_review_graph(*request.metadata) : std::nullopt) {
      for (std::size_t i : workflow_graph::visual_order(graph->nodes, graph->edges)) {
        workflow_graph::WorkflowGraphNode node = std::move(graph->nodes[i]);
        node.label = escape_control_characters(node.label);
        if (node.detail) node.detail = escape_lines(*node.detail);
        m.details_at_open.push_back(node.detail && !text::is_blank(*node.detail)
                                        ? std::optional<std::string>(std::string(text::trim(*node.detail)))
                                        : std::nullopt);
        m.nodes.push_back(std::move(node));
      }
    }
    m.title = "Review workflow before running";
  }
  // In a workflow review, rejecting once after editing nodes asks for a revised workflow.
  const bool review = m.kind == ModalKind::WorkflowReview;
  for (const auto& o : request.options)
    m.options.push_back(
        ModalOption{o.id, o.label, review && o.kind == permissions::PermissionOptionKind::RejectOnce, o.kind});
  if (m.kind == ModalKind::PlanModeEntry) {
    if (!m.options.empty()) m.options[0].label = "Yes, enter plan mode";
    if (m.options.size() >= 2) m.options[1].label = "No, start implementing now";
  }
  return m;
}

}  // namespace tavik::tui::input
