#include "api/usage.hpp"
#include "api/usage_merge.hpp"

#include <array>

#include "platform/json/reader.hpp"

namespace tavik::api {

namespace {

struct ReasonName {
  StopReason::Kind kind;
  std::string_view wire;
  std::string_view debug;
};

constexpr std::array<ReasonName, 6> kReasons{{
    {StopReason::Kind::EndTurn, "end_turn", "EndTurn"},
    {StopReason::Kind::MaxTokens, "max_tokens", "MaxTokens"},
    {StopReason::Kind::StopSequence, "stop_sequence", "StopSequence"},
    {StopReason::Kind::ToolUse, "tool_use", "ToolUse"},
    {StopReason::Kind::PauseTurn, "pause_turn", "PauseTurn"},
    {StopReason::Kind::Refusal, "refusal", "Refusal"},
}};

}  // namespace

std::string_view StopReason::wire_text() const {
  for (const auto& r : kReasons) {
    if (r.kind == kind_) return r.wire;
  }
  return other_;
}

std::string StopReason::debug_text() const {
  for (const auto& r : kReasons) {
    if (r.kind == kind_) return std::string(r.debug);
  }
  return "Other(" + json::quote(other_) + ")";
}

json::Value usage_to_json(const RawUsage& usage) {
  return json::Value{{"cache_creation_input_tokens", usage.cache_creation_input_tokens},
                     {"cache_read_input_tokens", usage.cache_read_input_tokens},
                     {"input_tokens", usage.input_tokens},
                     {"output_tokens", usage.output_tokens},
                     {"prompt_cache_hit_tokens", usage.prompt_cache_hit_tokens},
                     {"prompt_cache_miss_tokens", usage.prompt_cache_miss_tokens}};
}

StopReason parse_stop_reason(std::string_view text) {
  for (const auto& r : kReasons) {
    if (r.wire == text) return StopReason(r.kind);
  }
  return StopReason::other(std::string(text));
}

Result<std::optional<PromptTokensDetails>> read_prompt_tokens_details(const json::Value& value) {
  if (value.is_null()) return std::optional<PromptTokensDetails>();
  PromptTokensDetails out;
  if (value.is_object()) {
    auto it = value.find("cached_tokens");
    if (it != value.end()) {
      json::ReadStatus st = json::read_json(json::Node(*it), out.cached_tokens);
      if (!st) return st.to_error();
    }
    return std::optional<PromptTokensDetails>(out);
  }
  if (value.is_array()) {
    if (value.size() > 1) {
      return json::invalid_length(value.size(), "struct PromptTokensDetails with 1 element").to_error();
    }
    if (!value.empty()) {
      json::ReadStatus st = json::read_json(json::Node(value[0]), out.cached_tokens);
      if (!st) return st.to_error();
    }
    return std::optional<PromptTokensDetails>(out);
  }
  return json::invalid_type(json::Node(value), "struct PromptTokensDetails").to_error();
}

Result<RawUsage> read_usage(const json::Value& value) {
  // Rows of the table: each may be given once, under either of its names.
  enum Row { kInput, kOutput, kCacheRead, kCacheCreation, kHit, kMiss, kDetails1, kDetails2, kRows };
  struct Key {
    std::string_view name;
    Row row;
  };
  static constexpr std::array<Key, 10> kKeys{{
      {"input_tokens", kInput},
      {"prompt_tokens", kInput},
      {"output_tokens", kOutput},
      {"completion_tokens", kOutput},
      {"cache_read_input_tokens", kCacheRead},
      {"cache_creation_input_tokens", kCacheCreation},
      {"prompt_cache_hit_tokens", kHit},
      {"prompt_cache_miss_tokens", kMiss},
      {"prompt_tokens_details", kDetails1},
      {"input_tokens_details", kDetails2},
  }};
  static constexpr std::array<std::string_view, kRows> kFirstName{"input_tokens",
                                                                  "output_tokens",
                                                                  "cache_read_input_tokens",
                                                                  "cache_creation_input_tokens",
                                                                  "prompt_cache_hit_tokens",
                                                                  "prompt_cache_miss_tokens",
                                                                  "prompt_tokens_details",
                                                                  "input_tokens_details"};

  std::array<std::uint32_t, 6> counts{};
  std::array<std::optional<PromptTokensDetails>, 2> details;
  std::array<bool, kRows> seen{};

  auto read_row = [&](Row row, const json::Value& v) -> Status {
    if (row == kDetails1 || row == kDetails2) {
      auto d = read_prompt_tokens_details(v);
      if (!d) return std::move(d).error();
      details[row - kDetails1] = *d;
      return ok_status();
    }
    json::ReadStatus st = json::read_json(json::Node(v), counts[row]);
    if (!st) return st.to_error();
    return ok_status();
  };

  if (value.is_object()) {
    for (auto it = value.begin(); it != value.end(); ++it) {
      const Key* key = nullptr;
      for (const auto& k : kKeys) {
        if (k.name == it.key()) key = &k;
      }
      if (!key) continue;
      if (seen[key->row]) return json::duplicate_field(kFirstName[key->row]).to_error();
      seen[key->row] = true;
      Status st = read_row(key->row, it.value());
      if (!st) return std::move(st).error();
    }
  } else if (value.is_array()) {
    if (value.size() > kRows) {
      return json::invalid_length(value.size(), "struct RawUsage with 8 elements").to_error();
    }
    for (std::size_t i = 0; i < value.size(); ++i) {
      Status st = read_row(static_cast<Row>(i), value[i]);
      if (!st) return std::move(st).error();
    }
  } else {
    return json::invalid_type(json::Node(value), "struct RawUsage").to_error();
  }

  RawUsage usage;
  usage.input_tokens = counts[kInput];
  usage.output_tokens = counts[kOutput];
  usage.cache_read_input_tokens = counts[kCacheRead];
  usage.cache_creation_input_tokens = counts[kCacheCreation];
  if (counts[kHit] != 0 || counts[kMiss] != 0) {
    usage.prompt_cache_hit_tokens = counts[kHit];
    usage.prompt_cache_miss_tokens = counts[kMiss];
  } else {
    for (const auto& d : details) {
      if (d && d->cached_tokens != 0) {
        usage.prompt_cache_hit_tokens = d->cached_tokens;
        usage.prompt_cache_miss_tokens =
            d->cached_tokens > usage.input_tokens ? 0 : usage.input_tokens - d->cached_tokens;
        break;
      }
    }
  }
  return usage;
}

void merge_usage(RawUsage& into, const RawUsage& from) {
  auto take = [](std::uint32_t& slot, std::uint32_t value) {
    if (value != 0) slot = value;
  };
  take(into.input_tokens, from.input_tokens);
  take(into.output_tokens, from.output_tokens);
  take(into.cache_read_input_tokens, from.cache_read_input_tokens);
  take(into.cache_creation_input_tokens, from.cache_creation_input_tokens);
  take(into.prompt_cache_hit_tokens, from.prompt_cache_hit_tokens);
  take(into.prompt_cache_miss_tokens, from.prompt_cache_miss_tokens);
}

}  // namespace tavik::api
