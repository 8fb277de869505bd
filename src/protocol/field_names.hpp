#pragma once
// The key sets that record readers recognise. A key's field is its position in the record's
// declared field order; several keys may name one field (aliases). Readers skip a key outside
// the set with its value, except a record that keeps further keys in a catch-all; a key that
// names a field already seen in the same object, directly or through an alias, is a read error
// (see `FieldTracker`). Keys match exactly: case-sensitive, untrimmed.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/base/error.hpp"

namespace tavik::protocol {

struct FieldKey {
  std::string_view key;
  std::size_t field;  // position of the field in declared order
};

template <std::size_t Fields, std::size_t Keys = Fields>
struct FieldSet {
  std::string_view record;  // declared name of the record, for messages
  std::array<FieldKey, Keys> keys;
  // Keys outside the set are kept by name in the record's catch-all instead of being skipped.
  bool keeps_other_keys = false;

  static constexpr std::size_t field_count() { return Fields; }

  // The field that `key` names, or none for a key outside the set.
  constexpr std::optional<std::size_t> field_of(std::string_view key) const {
    for (const auto& k : keys) {
      if (k.key == key) return k.field;
    }
    return std::nullopt;
  }

  // The first key listed for `field`: the field's own name in messages.
  constexpr std::string_view primary_key(std::size_t field) const {
    for (const auto& k : keys) {
      if (k.field == field) return k.key;
    }
    return {};
  }

  // Every field has a key, keys are unique and fields stay in range.
  constexpr bool well_formed() const {
    for (std::size_t i = 0; i < Keys; ++i) {
      if (keys[i].field >= Fields || keys[i].key.empty()) return false;
      for (std::size_t j = i + 1; j < Keys; ++j) {
        if (keys[i].key == keys[j].key) return false;
      }
    }
    for (std::size_t f = 0; f < Fields; ++f) {
      if (primary_key(f).empty()) return false;
    }
    return true;
  }
};

// A key set whose keys are exactly its fields, in field order.
template <class... K>
constexpr auto plain_fields(std::string_view record, K... keys) {
  constexpr std::size_t n = sizeof...(K);
  std::array<FieldKey, n> out{};
  std::size_t i = 0;
  ((out[i] = FieldKey{std::string_view(keys), i}, ++i), ...);
  return FieldSet<n>{record, out};
}

// Notes which fields of one object have been seen, so that a second key for the same field
// (repeated or through an alias) is refused with "duplicate field `key`", where `key` is the
// field's primary key, as the JSON reader words it.
template <std::size_t Fields, std::size_t Keys>
class FieldTracker {
 public:
  explicit constexpr FieldTracker(const FieldSet<Fields, Keys>& set) : set_(set) {}

  // The field of `key` when it is new; an error when its field was seen; none (and no error)
  // for a key outside the set.
  Result<std::optional<std::size_t>> see(std::string_view key) {
    const auto field = set_.field_of(key);
    if (!field) return std::optional<std::size_t>{};
    if (seen_[*field]) {
      return Error("duplicate field `" + std::string(set_.primary_key(*field)) + "`");
    }
    seen_[*field] = true;
    return field;
  }

  bool seen(std::size_t field) const { return seen_[field]; }

 private:
  const FieldSet<Fields, Keys>& set_;
  std::array<bool, Fields> seen_{};
};

// ---- Transcript rows ---------------------------------------------------------------------------

inline constexpr auto kUserMessageFields =
    plain_fields("UserMessage", "uuid", "timestamp", "message", "isCompactSummary", "isMeta",
                 "isVisibleInTranscriptOnly", "imagePasteIds", "planContent", "displayText");

inline constexpr auto kAssistantMessageFields =
    plain_fields("AssistantMessage", "uuid", "timestamp", "message", "isApiErrorMessage", "advisorModel");

inline constexpr auto kAssistantGeneratedImageBlockFields =
    plain_fields("AssistantGeneratedImageBlock", "id", "status", "revised_prompt", "media_type", "data", "saved_path");

inline constexpr auto kUserToolResultBlockFields =
    plain_fields("UserToolResultBlock", "tool_use_id", "content", "is_error");

// ---- Protocol content blocks -------------------------------------------------------------------

inline constexpr auto kAudioContentFields = plain_fields("AudioContent", "mimeType", "data", "annotations");

inline constexpr auto kImageContentFields = plain_fields("ImageContent", "mimeType", "data", "uri", "annotations");

inline constexpr auto kResourceLinkContentFields =
    plain_fields("ResourceLinkContent", "uri", "name", "mimeType", "title", "description", "size", "annotations");

inline constexpr auto kResourceBodyFields = plain_fields("ResourceBody", "uri", "mimeType", "text", "blob");

// ---- Session offers ----------------------------------------------------------------------------

inline constexpr auto kConfigOptionFields =
    plain_fields("ConfigOption", "id", "name", "description", "category", "type", "currentValue", "options");

inline constexpr auto kConfigOptionValueFields = plain_fields("ConfigOptionValue", "value", "name", "description");

inline constexpr auto kSlashCommandFields =
    plain_fields("SlashCommand", "name", "description", "input", "category", "aliases");

inline constexpr auto kPlanEntryFields = plain_fields("PlanEntry", "content", "priority", "status");

// ---- Settings records --------------------------------------------------------------------------

inline constexpr auto kRawMcpServerConfigFields =
    plain_fields("RawMcpServerConfig", "command", "args", "env", "type", "transport", "url", "headers", "headersHelper",
                 "oauth", "cwd", "timeoutMs");

// `variant`, `reasoningEffort` and `reasoning_effort` are aliases of `effort`: an object may
// carry only one of the four.
inline constexpr FieldSet<2, 5> kModelProfileObjectFields{
    "ModelProfileObject",
    {{{"model", 0}, {"effort", 1}, {"variant", 1}, {"reasoningEffort", 1}, {"reasoning_effort", 1}}}};

// Every key outside these four (`options` among them) is kept, with its value, among the
// record's further options.
inline constexpr FieldSet<4> kProviderOptionsFields{
    "ProviderOptions", {{{"headers", 0}, {"body", 1}, {"extraBody", 2}, {"omitBodyFields", 3}}}, true};

static_assert(kUserMessageFields.well_formed() && kAssistantMessageFields.well_formed() &&
              kAssistantGeneratedImageBlockFields.well_formed() && kUserToolResultBlockFields.well_formed() &&
              kAudioContentFields.well_formed() && kImageContentFields.well_formed() &&
              kResourceLinkContentFields.well_formed() && kResourceBodyFields.well_formed() &&
              kConfigOptionFields.well_formed() && kConfigOptionValueFields.well_formed() &&
              kSlashCommandFields.well_formed() && kPlanEntryFields.well_formed() &&
              kRawMcpServerConfigFields.well_formed() && kModelProfileObjectFields.well_formed() &&
              kProviderOptionsFields.well_formed());

}  // namespace tavik::protocol
