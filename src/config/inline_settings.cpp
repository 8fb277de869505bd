#include "config/inline_settings.hpp"

namespace tavik::config {
namespace {

constexpr json::EnumEntry<InlineCommitToolOutput> kCommitEntries[] = {{InlineCommitToolOutput::Compact, "compact"}};
constexpr auto kCommitTable = json::enum_table(kCommitEntries);

json::ReadStatus read_json(const json::Node& n, InlineCommitToolOutput& out) {
  // Settings reach this reader already parsed, where the generic reader lets an empty object
  // stand for "no data" (a session update's habit); a settings file must say null there.
  if (n->is_object() && n->size() == 1) {
    const json::Node payload = n.child(n->begin().value());
    if (!payload->is_null()) return json::invalid_type(payload, "unit");
  }
  return json::read_enum(n, out, kCommitTable);
}

}  // namespace

json::ReadStatus read_json(const json::Node& n, InlineStreamFlushSettings& out) {
  InlineStreamFlushSettings s;
  json::ReadStatus st = json::Record(n, "struct InlineStreamFlushSettings")
                            .defaulted("maxHeldToolUses", s.max_held_tool_uses)
                            .defaulted("maxHeldLines", s.max_held_lines)
                            .defaulted("maxHeldMs", s.max_held_ms)
                            .finish();
  if (st) out = s;
  return st;
}

json::ReadStatus read_json(const json::Node& n, InlineUiSettings& out) {
  InlineUiSettings s;
  json::ReadStatus st = json::Record(n, "struct InlineUiSettings")
                            .defaulted("viewportHeight", s.viewport_height)
                            .field("commitToolOutput", json::Record::Presence::kDefaulted,
                                   [&s](const json::Node& v) {
                                     InlineCommitToolOutput mode{};
                                     json::ReadStatus r = read_json(v, mode);
                                     if (r) s.commit_tool_output = mode;
                                     return r;
                                   })
                            .defaulted("streamFlush", s.stream_flush)
                            .finish();
  if (st) out = s;
  return st;
}

bool viewport_height_in_range(std::uint16_t height) {
  return height >= kMinViewportHeight && height <= kMaxViewportHeight;
}

}  // namespace tavik::config
