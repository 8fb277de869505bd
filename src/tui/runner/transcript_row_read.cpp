#include "tui/runner/transcript_row_read.hpp"

#include <string_view>

#include "platform/text/text.hpp"
#include "session/transcript_entry.hpp"

namespace tavik::tui::runner {
namespace {

bool json_true(const json::Value& object, const char* key) {
  if (!object.is_object()) return false;
  auto it = object.find(key);
  return it != object.end() && it->is_boolean() && it->get<bool>();
}

// The plain text of a row that no longer parses: `message.content` as a non-blank string.
std::optional<std::string> recoverable_text(const json::Value& value) {
  if (!value.is_object()) return std::nullopt;
  auto message = value.find("message");
  if (message == value.end() || !message->is_object()) return std::nullopt;
  auto content = message->find("content");
  if (content == message->end() || !content->is_string()) return std::nullopt;
  std::string text = content->get<std::string>();
  if (text::trim(text).empty()) return std::nullopt;
  return text;
}

// A member that is a string, else none: a damaged row whose member is of another type still
// reads as far as it goes, rather than failing the whole replay.
const std::string* string_at(const json::Value& object, const char* key) {
  auto it = object.find(key);
  return it != object.end() && it->is_string() ? &it->get_ref<const std::string&>() : nullptr;
}

bool string_at_is(const json::Value& object, const char* key, std::string_view expected) {
  const std::string* s = string_at(object, key);
  return s != nullptr && *s == expected;
}

// The text the model got for a call: a string, or the text parts of a list.
std::string tool_result_text(const json::Value& block) {
  auto content = block.find("content");
  if (content == block.end()) return {};
  if (content->is_string()) return content->get<std::string>();
  std::string text;
  if (content->is_array())
    for (const auto& part : *content)
      if (part.is_object() && string_at_is(part, "type", "text"))
        if (const std::string* t = string_at(part, "text")) text += *t;
  return text;
}

// A message a compaction kept, written again after its boundary: shown once, where it stands
// above the boundary. Sessions stored before the copies had a mark of their own carry the
// compact-summary mark on every row of the compacted conversation; of those only the summary is
// new.
bool is_compaction_copy(const session::TranscriptEntry& row) {
  if (json_true(row.value, std::string(protocol::kCompactionCopyKey).c_str())) return true;
  if (!json_true(row.value, "isCompactSummary")) return false;
  if (row.entry_type == "assistant") return true;
  if (row.entry_type != "user") return false;
  const std::string text = json::dump(row.value.value("message", json::Value::object()));
  return text.find("<system-generated-history-summary>") == std::string::npos;
}

void take_results(session::TranscriptEntry& row, ReadRow& out) {
  if (!row.value.is_object()) return;
  if (auto it = row.value.find("toolUseResults"); it != row.value.end() && it->is_object())
    for (auto r = it->begin(); r != it->end(); ++r) out.records.emplace_back(r.key(), std::move(r.value()));
  if (row.entry_type != "user") return;
  auto message = row.value.find("message");
  if (message == row.value.end() || !message->is_object()) return;
  auto content = message->find("content");
  if (content == message->end() || !content->is_array()) return;
  for (const auto& block : *content) {
    if (!block.is_object() || !string_at_is(block, "type", "tool_result")) continue;
    auto id = block.find("tool_use_id");
    if (id == block.end() || !id->is_string()) continue;
    out.told.emplace_back(id->get_ref<const std::string&>(),
                          StoredResult{tool_result_text(block), json_true(block, "is_error")});
  }
}

}  // namespace

bool rebuilt_from_text(std::string_view entry_type, const std::optional<std::string>& text) {
  return text.has_value() && (entry_type == "user" || entry_type == "assistant");
}

ReadRow read_row_through_tree(const session::StoredEntry& stored) {
  session::TranscriptEntry row = stored.to_entry();
  ReadRow out;
  take_results(row, out);
  out.compaction_copy = is_compaction_copy(row);
  if (!out.compaction_copy) {
    auto parsed = protocol::read_transcript_row(row.value);
    if (parsed) {
      out.message = std::move(parsed).value();
    } else {
      out.text = recoverable_text(row.value);
      if (!rebuilt_from_text(row.entry_type, out.text)) out.error = parsed.error().message();
    }
    out.is_meta = json_true(row.value, "isMeta");
    out.transcript_only = json_true(row.value, "isVisibleInTranscriptOnly");
    if (row.value.is_object())
      if (const std::string* shown = string_at(row.value, "displayText")) out.display_text = *shown;
    out.compact_summary = json_true(row.value, "isCompactSummary");
    out.runtime_context = json_true(row.value, "runtimeContext");
    out.skill_invocation = json_true(row.value, "skillInvocation");
    out.context_reset =
        row.entry_type == "system" && json_true(row.value, std::string(protocol::kContextResetKey).c_str());
    if (row.value.is_object())
      if (auto message = row.value.find("message"); message != row.value.end())
        out.message_is_meta = json_true(*message, "isMeta");
  }
  out.entry_type = std::move(row.entry_type);
  out.uuid = std::move(row.uuid);
  out.timestamp = std::move(row.timestamp);
  return out;
}

ReadRow read_row(const session::StoredEntry& stored) {
  if (auto read = read_row_from_text(stored)) return std::move(*read);
  return read_row_through_tree(stored);
}

}  // namespace tavik::tui::runner
