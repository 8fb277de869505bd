#include "tui/input/permission_answer.hpp"

#include <algorithm>

#include "platform/json/json.hpp"
#include "platform/text/text.hpp"
#include "tui/input/workflow_review_text.hpp"

namespace tavik::tui::input {

namespace {

std::string answer_text(const QuestionAnswer& a) {
  std::string text;
  for (const auto& label : a.labels) {
    if (!text.empty()) text += ", ";
    text += label;
  }
  if (a.free_text) {
    if (!text.empty()) text += ", ";
    text += *a.free_text;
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
      auto r = permissions::PermissionResponse::selected(*outcome.option_id);
      r.extra_text = outcome.feedback;
      return r;
    }
    case Kind::QuestionAnswers: {
      json::Value input = request.tool_input.value_or(json::Value::object());
      if (!input.is_object()) input = json::Value::object();
      // Only what the user gave goes back: the engine already dropped anything the model wrote
      // under these keys, and a question without a preview or note gets no annotation.
      json::Value answers = json::Value::object();
      json::Value annotations = json::Value::object();
      for (const auto& a : outcome.answers) {
        answers[a.question] = answer_text(a);
        json::Value note = json::Value::object();
        if (a.preview) note["preview"] = *a.preview;
        if (a.free_text) note["notes"] = *a.free_text;
        if (!note.empty()) annotations[a.question] = std::move(note);
      }
      input["answers"] = std::move(answers);
      input.erase("annotations");
      if (!annotations.empty()) input["annotations"] = std::move(annotations);
      auto r = permissions::PermissionResponse::selected("allow_once");
      r.updated_input = std::move(input);
      return r;
    }
    case Kind::WorkflowRevision: {
      auto r = permissions::PermissionResponse::selected(outcome.option_id.value_or("reject_once"));
      r.extra_text = outcome.feedback;
      return r;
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
  static constexpr char kHex[] = "0123456789abcdef";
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
    } else if (c < 0x20 || c == 0x7F || (c >= 0x80 && c <= 0x9F) || c == 0x2028 || c == 0x2029) {
      out += "\\u";
      for (int shift = 12; shift >= 0; shift -= 4) out += kHex[(c >> shift) & 0xF];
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

// The tool the question is about: the tool a deferred call names, else the tool itself.
std::string display_name(const permissions::ClientPermissionRequest& request) {
  const std::string name = request.tool_name.empty() ? std::string("Tool") : request.tool_name;
  if (name == "InvokeDeferredTool" && request.tool_input && request.tool_input->is_object()) {
    if (auto it = request.tool_input->find("tool_name"); it != request.tool_input->end() && it->is_string())
      return it->get<std::string>();
  }
  return name;
}

}  // namespace

PermissionModal modal_for(const permissions::ClientPermissionRequest& request) {
  if (request.tool_name == "AskUserQuestion" && request.tool_input) {
    if (auto m = question_modal(*request.tool_input, request.tool_name, request.tool_call_id)) {
      m->message = request.message;
      return std::move(*m);
    }
  }
  PermissionModal m;
  m.tool_name = request.tool_name;
  m.call_id = request.tool_call_id;
  m.title = "Allow " + escape_control_characters(display_name(request)) + "?";
  // The body: the call with its arguments when the input is an object, else the engine's
  // message, else the tool's name; escaped, so it stays one honest line.
  const std::string arguments =
      request.tool_input ? format_json_object_arguments(*request.tool_input) : std::string();
  if (!arguments.empty()) {
    m.message = escape_control_characters(display_name(request)) + "(" + arguments + ")";
  } else if (request.message && !text::is_blank(*request.message)) {
    m.message = escape_control_characters(*request.message);
  } else {
    m.message = escape_control_characters(request.tool_name);
  }
  if (request.tool_name == "EnterPlanMode") {
    m.kind = ModalKind::PlanModeEntry;
    m.title = "Enter plan mode?";
    m.message = "Switch to plan mode for exploration and design before making changes?";
  } else if (request.tool_name == "ExitPlanMode") {
    m.kind = ModalKind::PlanReview;
    m.title = "Plan ready for review";
    if (request.tool_input && request.tool_input->is_object()) {
      if (auto it = request.tool_input->find("plan"); it != request.tool_input->end() && it->is_string()) {
        m.plan_text = it->get<std::string>();
      }
    }
    // The plan is drawn whole below; the body asks the review's own question instead of
    // repeating the plan squeezed onto one line.
    if (request.message && !text::is_blank(*request.message)) m.message = escape_control_characters(*request.message);
  } else if (request.tool_name == "Workflow" || request.tool_name == "RunWorkflow") {
    // What the script will do, from the review the tool attached; the script itself, squeezed
    // onto one line, would say nothing.
    // Its lines come from the script (model-written): each is escaped like the one-line body.
    const std::string summary = workflow_review_summary(request.metadata, request.message);
    m.review_text = escape_lines(summary);
    m.message.reset();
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
      if (!m.nodes.empty()) m.kind = ModalKind::WorkflowReview;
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
