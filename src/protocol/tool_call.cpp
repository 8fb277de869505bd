/*
 * Moves the content items and file locations of a tool call between JSON and their structs.
 * Reading an item takes two steps over the same node: the `type` tag is resolved to a kind, then
 * the node is read as the record of that kind, which is why the record readers name `type` as a
 * key to ignore. Writing goes by the alternative the variant holds, and the list writers apply the
 * single-item writer to each element.
 */
#include "protocol/tool_call.hpp"

#include <variant>

#include "protocol/enum_json.hpp"
#include "protocol/record_json.hpp"

namespace tavik::protocol {

json::ReadStatus read_json(const json::Node& n, DiffContent& out) {
  return json::Record(n, "struct DiffContent")
      .ignore_key("type")
      .required("path", out.path)
      .optional("oldText", out.old_text)
      .required("newText", out.new_text)
      .finish();
}

json::ReadStatus read_json(const json::Node& n, TerminalContent& out) {
  return json::Record(n, "struct TerminalContent").ignore_key("type").required("terminalId", out.terminal_id).finish();
}

json::ReadStatus read_json(const json::Node& n, RegularContent& out) {
  return json::Record(n, "struct RegularContent").ignore_key("type").required("content", out.content).finish();
}

json::ReadStatus read_json(const json::Node& n, ToolCallContent& out) {
  ToolCallContentKind kind{};
  // An unresolved tag returns before `out.value` is touched, so the caller's item keeps what it
  // held.
  json::ReadStatus st = read_tag_kind(n, "type", "internally tagged enum ToolCallContent", TagNumbers::Accepted, kind);
  if (!st) return st;
  switch (kind) {
    case ToolCallContentKind::Diff:
      return read_alternative<DiffContent>(n, out.value);
    case ToolCallContentKind::Terminal:
      return read_alternative<TerminalContent>(n, out.value);
    case ToolCallContentKind::Content:
      return read_alternative<RegularContent>(n, out.value);
  }
  return {};
}

json::ReadStatus read_json(const json::Node& n, ToolCallLocation& out) {
  return json::Record(n, "struct ToolCallLocation").required("path", out.path).defaulted("line", out.line).finish();
}

json::Value serialize_tool_call_content(const ToolCallContent& item) {
  json::Value out = json::Value::object();
  // The kind is the position of the held alternative, so the alternatives of `ToolCallContent`
  // must stay in the order of `ToolCallContentKind`; swapping two would write the wrong tag beside
  // the right fields.
  out["type"] = std::string(wire_name(item.kind()));
  std::visit(Overloaded{
                 [&](const DiffContent& c) {
                   out["path"] = c.path;
                   // Written by hand because `put_if` would drop the key: a new file gives
                   // "oldText": null. Both arms are `json::Value` so that the conditional has one
                   // type.
                   out["oldText"] = c.old_text ? json::Value(*c.old_text) : json::Value(nullptr);
                   out["newText"] = c.new_text;
                 },
                 [&](const TerminalContent& c) { out["terminalId"] = c.terminal_id; },
                 [&](const RegularContent& c) { out["content"] = acp::serialize_content_block(c.content); },
             },
             item.value);
  return out;
}

json::Value serialize_tool_call_contents(const std::vector<ToolCallContent>& items) {
  return write_list(items, [](const ToolCallContent& c) { return serialize_tool_call_content(c); });
}

json::Value serialize_tool_call_location(const ToolCallLocation& location) {
  json::Value out = json::Value::object();
  out["path"] = location.path;
  put_if(out, "line", location.line);
  return out;
}

json::Value serialize_tool_call_locations(const std::vector<ToolCallLocation>& locations) {
  return write_list(locations, [](const ToolCallLocation& l) { return serialize_tool_call_location(l); });
}

json::Value tool_call_status_as_str(ToolCallStatus status) { return std::string(wire_name(status)); }

}  // namespace tavik::protocol
