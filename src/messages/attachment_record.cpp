/*
 * Turns one stored JSON row into a typed attachment. The entry function picks a reader by the
 * row's type member, and the readers go through small helpers that treat a missing member and one
 * of the wrong JSON type alike. Bad data therefore costs a list entry, a single field or the whole
 * row rather than being reported. The mailbox, image and task readers can refuse a row, while the
 * memory and diagnostics readers give a value even when their lists come out empty.
 */
#include "messages/attachment_record.hpp"

#include <cstdint>
#include <string>
#include <vector>

namespace tavik::messages {
namespace {

// The type is tested before the value is taken, so callers see one result, nullopt, for both an
// absent key and a non-string value.
std::optional<std::string> string_member(const json::Value& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// An inbox message without a sender or a text is left out rather than shown half.
std::optional<attachment::TeammateMailbox> mailbox_of(const json::Value& record) {
  auto list = record.find("messages");
  // Without a messages array the row is refused; an empty array is accepted and gives a mailbox
  // with no messages.
  if (list == record.end() || !list->is_array()) return std::nullopt;
  attachment::TeammateMailbox out;
  for (const json::Value& m : *list) {
    if (!m.is_object()) continue;
    auto from = string_member(m, "from");
    auto text = string_member(m, "text");
    if (!from || !text) continue;
    out.messages.push_back(
        {std::move(*from), std::move(*text), string_member(m, "color"), string_member(m, "summary")});
  }
  // A missing or non-boolean member leaves the default that the struct gives this field.
  if (auto visible = record.find("visible"); visible != record.end() && visible->is_boolean())
    out.visible = visible->get<bool>();
  return out;
}

// A negative number, a fraction or a number written as a string gives nullopt, so callers never
// convert a signed or rounded value.
std::optional<std::uint64_t> count_member(const json::Value& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_number_unsigned()) return std::nullopt;
  return it->get<std::uint64_t>();
}

bool flag_member(const json::Value& object, const char* key) {
  auto it = object.find(key);
  return it != object.end() && it->is_boolean() && it->get<bool>();
}

// The members of a list that are objects; none for a missing or mistyped list.
std::vector<const json::Value*> object_items(const json::Value& record, const char* key) {
  // The pointers refer into the caller's record, so they hold only while that record is alive and
  // unchanged.
  std::vector<const json::Value*> out;
  auto list = record.find(key);
  if (list == record.end() || !list->is_array()) return out;
  for (const json::Value& item : *list)
    if (item.is_object()) out.push_back(&item);
  return out;
}

// A memory without a path cannot be named, so it is left out; a missing text reads as empty.
attachment::RecalledMemories memories_of(const json::Value& record) {
  attachment::RecalledMemories out;
  for (const json::Value* m : object_items(record, "memories")) {
    auto path = string_member(*m, "path");
    if (!path) continue;
    out.memories.push_back({std::move(*path), string_member(*m, "content").value_or(std::string())});
  }
  return out;
}

// The number list is required but the text is not. Entries that are not unsigned are skipped: [1,
// "x", -2, 3] gives 1 and 3.
std::optional<attachment::PromptImages> prompt_images_of(const json::Value& record) {
  auto numbers = record.find("imageNumbers");
  if (numbers == record.end() || !numbers->is_array()) return std::nullopt;
  attachment::PromptImages out;
  out.text = string_member(record, "text").value_or(std::string());
  for (const json::Value& n : *numbers)
    if (n.is_number_unsigned()) out.image_numbers.push_back(n.get<std::uint64_t>());
  return out;
}

// Names match exactly, so "Error" with a capital falls to Other, as does a missing severity.
DiagnosticSeverity severity_of(const json::Value& diagnostic) {
  const auto name = string_member(diagnostic, "severity").value_or(std::string());
  if (name == "error") return DiagnosticSeverity::Error;
  if (name == "warning") return DiagnosticSeverity::Warning;
  if (name == "information") return DiagnosticSeverity::Information;
  if (name == "hint") return DiagnosticSeverity::Hint;
  return DiagnosticSeverity::Other;
}

// A file without its uri, or a diagnostic without its message, is left out rather than shown
// with a blank in its place; positions are 0-based, as the editor reports them.
attachment::IdeDiagnostics diagnostics_of(const json::Value& record) {
  attachment::IdeDiagnostics out;
  out.root = string_member(record, "root").value_or(std::string());
  for (const json::Value* f : object_items(record, "files")) {
    auto uri = string_member(*f, "uri");
    if (!uri) continue;
    FileDiagnosticsInput file{std::move(*uri), {}};
    for (const json::Value* d : object_items(*f, "diagnostics")) {
      auto message = string_member(*d, "message");
      if (!message) continue;
      // A missing position becomes 0, which reads as the first line or column.
      file.diagnostics.push_back({std::move(*message), string_member(*d, "code"), string_member(*d, "source"),
                                  count_member(*d, "line").value_or(0), count_member(*d, "column").value_or(0),
                                  severity_of(*d)});
    }
    // A file is kept even when none of its diagnostics could be used.
    out.files.push_back(std::move(file));
  }
  return out;
}

// Only the status is required. A missing type or description becomes an empty string, while the
// teammate's name and color stay unset so that absence can still be told apart.
std::optional<attachment::BackgroundTaskStatus> task_status_of(const json::Value& record) {
  auto status = string_member(record, "status");
  if (!status) return std::nullopt;
  attachment::BackgroundTaskStatus out;
  out.task_type = string_member(record, "taskType").value_or(std::string());
  out.status = std::move(*status);
  out.description = string_member(record, "description").value_or(std::string());
  out.teammate_name = string_member(record, "teammateName");
  out.teammate_color = string_member(record, "teammateColor");
  out.is_teammate = flag_member(record, "isTeammate");
  return out;
}

}  // namespace

std::optional<TranscriptAttachment> attachment_from_record(const json::Value& record) {
  if (!record.is_object()) return std::nullopt;
  const auto type = string_member(record, "type");
  if (!type) return std::nullopt;
  if (*type == "directory") {
    // The order is the preference: displayPath wins, and path is tried when displayPath is missing
    // or not a string.
    for (const char* key : {"displayPath", "path"})
      if (auto path = string_member(record, key)) return attachment::DirectoryListing{std::move(*path)};
    return std::nullopt;
  }
  // When a reader refuses the row, control runs on past the remaining comparisons, which cannot
  // match, to the nullopt at the end.
  if (*type == "teammate_mailbox") {
    if (auto mailbox = mailbox_of(record)) return std::move(*mailbox);
  }
  if (*type == "recalled_memories") return memories_of(record);
  if (*type == "prompt_images") {
    if (auto images = prompt_images_of(record)) return std::move(*images);
  }
  if (*type == "ide_diagnostics") return diagnostics_of(record);
  if (*type == "task_status") {
    if (auto task = task_status_of(record)) return std::move(*task);
  }
  return std::nullopt;
}

}  // namespace tavik::messages
