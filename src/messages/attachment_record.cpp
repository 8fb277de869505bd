#include "messages/attachment_record.hpp"

#include <string>

namespace tavik::messages {
namespace {

std::optional<std::string> string_member(const json::Value& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// An inbox message without a sender or a text is left out rather than shown half.
std::optional<attachment::TeammateMailbox> mailbox_of(const json::Value& record) {
  auto list = record.find("messages");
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
  if (auto visible = record.find("visible"); visible != record.end() && visible->is_boolean())
    out.visible = visible->get<bool>();
  return out;
}

}  // namespace

std::optional<TranscriptAttachment> attachment_from_record(const json::Value& record) {
  if (!record.is_object()) return std::nullopt;
  const auto type = string_member(record, "type");
  if (!type) return std::nullopt;
  if (*type == "directory") {
    for (const char* key : {"displayPath", "path"})
      if (auto path = string_member(record, key)) return attachment::DirectoryListing{std::move(*path)};
    return std::nullopt;
  }
  if (*type == "teammate_mailbox") {
    if (auto mailbox = mailbox_of(record)) return std::move(*mailbox);
  }
  return std::nullopt;
}

}  // namespace tavik::messages
