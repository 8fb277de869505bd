// The text road of transcript_row_read.hpp: a stored row's members walked where they lie in its
// text, and the message built from them directly.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/text/text.hpp"
#include "tui/runner/transcript_row_read.hpp"

namespace tavik::tui::runner {
namespace {

constexpr std::size_t npos = std::string_view::npos;

// ---- Walking text checked before ---------------------------------------------------------------
//
// The text is valid JSON, so a value ends where its brackets close, a string at the first
// quotation mark after an even run of reverse solidi. Every step still stays inside the text and
// says when what it finds is not what valid JSON would hold, so a text that is not valid after all
// gives up here rather than reading past its end.

bool is_space(char c) { return c == ' ' || c == '\n' || c == '\t' || c == '\r'; }

std::size_t skip_space(std::string_view s, std::size_t i) {
  while (i < s.size() && is_space(s[i])) ++i;
  return i;
}

// Past the closing quotation mark of the string literal that opens at `i`; npos when it does not
// close.
std::size_t string_end(std::string_view s, std::size_t i) {
  for (std::size_t from = i + 1;;) {
    const std::size_t quote = s.find('"', from);
    if (quote == npos) return npos;
    std::size_t solidi = 0;
    while (quote - solidi > i + 1 && s[quote - 1 - solidi] == '\\') ++solidi;
    if (solidi % 2 == 0) return quote + 1;
    from = quote + 1;
  }
}

// Past the value that starts at `i`; npos when there is none.
std::size_t value_end(std::string_view s, std::size_t i) {
  if (i >= s.size()) return npos;
  const char c = s[i];
  if (c == '"') return string_end(s, i);
  if (c == '{' || c == '[') {
    std::size_t depth = 0;
    for (std::size_t at = i; at < s.size();) {
      const char d = s[at];
      if (d == '"') {
        at = string_end(s, at);
        if (at == npos) return npos;
        continue;
      }
      if (d == '{' || d == '[') {
        ++depth;
      } else if ((d == '}' || d == ']') && --depth == 0) {
        return at + 1;
      }
      ++at;
    }
    return npos;
  }
  std::size_t at = i;
  while (at < s.size() && !is_space(s[at]) && s[at] != ',' && s[at] != '}' && s[at] != ']' && s[at] != ':') ++at;
  return at == i ? npos : at;
}

// Calls `member(key, value)` for each member of the object that `s` is (white space may surround
// it): the key as written, the value's text. False when `s` is not one object, a key holds an
// escape (it would have to be decoded to be compared), or `member` gives up.
template <class Member>
bool for_each_member(std::string_view s, Member&& member) {
  std::size_t i = skip_space(s, 0);
  if (i >= s.size() || s[i] != '{') return false;
  i = skip_space(s, i + 1);
  if (i < s.size() && s[i] == '}') return skip_space(s, i + 1) == s.size();
  for (;;) {
    if (i >= s.size() || s[i] != '"') return false;
    const std::size_t key_end = string_end(s, i);
    if (key_end == npos) return false;
    const std::string_view key = s.substr(i + 1, key_end - i - 2);
    if (key.find('\\') != npos) return false;
    i = skip_space(s, key_end);
    if (i >= s.size() || s[i] != ':') return false;
    i = skip_space(s, i + 1);
    const std::size_t end = value_end(s, i);
    if (end == npos || !member(key, s.substr(i, end - i))) return false;
    i = skip_space(s, end);
    if (i >= s.size()) return false;
    if (s[i] == '}') return skip_space(s, i + 1) == s.size();
    if (s[i] != ',') return false;
    i = skip_space(s, i + 1);
  }
}

// The texts of the elements of the array that `s` is, into `out` (cleared first).
bool array_elements(std::string_view s, std::vector<std::string_view>& out) {
  out.clear();
  std::size_t i = skip_space(s, 0);
  if (i >= s.size() || s[i] != '[') return false;
  i = skip_space(s, i + 1);
  if (i < s.size() && s[i] == ']') return skip_space(s, i + 1) == s.size();
  for (;;) {
    const std::size_t end = value_end(s, i);
    if (end == npos) return false;
    out.push_back(s.substr(i, end - i));
    i = skip_space(s, end);
    if (i >= s.size()) return false;
    if (s[i] == ']') return skip_space(s, i + 1) == s.size();
    if (s[i] != ',') return false;
    i = skip_space(s, i + 1);
  }
}

// The values of the members `keys` names, empty for those absent. A repeat of one of them gives
// up: the tree keeps the last, and a reader that does not build one has no reason to guess.
template <std::size_t N>
bool index_members(std::string_view s, const std::array<std::string_view, N>& keys,
                   std::array<std::string_view, N>& out) {
  return for_each_member(s, [&](std::string_view key, std::string_view value) {
    for (std::size_t k = 0; k < N; ++k) {
      if (keys[k] != key) continue;
      if (!out[k].empty()) return false;
      out[k] = value;
      return true;
    }
    return true;
  });
}

// ---- Values ------------------------------------------------------------------------------------

bool is_true(std::string_view value) { return value == "true"; }
bool absent_or_null(std::string_view value) { return value.empty() || value == "null"; }
bool is_string(std::string_view value) { return value.size() >= 2 && value.front() == '"'; }
bool opens(std::string_view value, char bracket) { return !value.empty() && value.front() == bracket; }

// A string member's value. The string is made once at its own size: an escaped one is decoded by
// the parser (so it reads exactly as the tree road reads it) and copied out, so no string grows
// (and leaves its smaller copies behind) while the entries are built.
bool read_string(std::string_view value, std::string& out) {
  if (!is_string(value)) return false;
  const std::string_view inner = value.substr(1, value.size() - 2);
  if (inner.find('\\') == npos) {
    out = std::string(inner);
    return true;
  }
  auto decoded = json::parse(value);
  if (!decoded || !decoded->is_string()) return false;
  out = std::string(decoded->get_ref<const std::string&>());
  return true;
}

bool read_optional_string(std::string_view value, std::optional<std::string>& out) {
  if (absent_or_null(value)) return true;
  std::string s;
  if (!read_string(value, s)) return false;
  out = std::move(s);
  return true;
}

bool read_optional_bool(std::string_view value, std::optional<bool>& out) {
  if (absent_or_null(value)) return true;
  if (value != "true" && value != "false") return false;
  out = is_true(value);
  return true;
}

// A value kept as JSON (a call's input, a tool's record): its text parsed on its own, as it would
// have been parsed as part of the row.
bool read_value(std::string_view value, json::Value& out) {
  auto parsed = json::parse(value);
  if (!parsed) return false;
  out = std::move(*parsed);
  return true;
}

// ---- The row -----------------------------------------------------------------------------------

enum Top : std::size_t {
  kType,
  kUuid,
  kTimestamp,
  kMessage,
  kIsCompactSummary,
  kIsMeta,
  kIsVisibleInTranscriptOnly,
  kImagePasteIds,
  kPlanContent,
  kIsApiErrorMessage,
  kAdvisorModel,
  kToolUseResults,
  kRuntimeContext,
  kIsCompactionCopy,
  kContextReset,
  kSubtype,
  kSystemContent,
  kLevel,
  kAttachment,
  kDisplayText,
  kSkillInvocation,
  kTopKeys,
};
constexpr std::array<std::string_view, kTopKeys> kTopNames{
    "type",           "uuid",        "timestamp",         "message",           "isCompactSummary",
    "isMeta",         "isVisibleInTranscriptOnly",        "imagePasteIds",     "planContent",
    "isApiErrorMessage",             "advisorModel",      "toolUseResults",    "runtimeContext",
    protocol::kCompactionCopyKey,    protocol::kContextResetKey,      "subtype",           "content",
    "level",                         "attachment",        "displayText",       "skillInvocation",
};

enum Inner : std::size_t { kRole, kContent, kInnerIsMeta, kInnerKeys };
constexpr std::array<std::string_view, kInnerKeys> kInnerNames{"role", "content", "isMeta"};

enum Block : std::size_t {
  kBlockType,
  kText,
  kToolUseId,
  kBlockContent,
  kIsError,
  kId,
  kName,
  kInput,
  kThinking,
  kSignature,
  kSource,
  kData,
  kBlockKeys,
};
constexpr std::array<std::string_view, kBlockKeys> kBlockNames{
    "type", "text", "tool_use_id", "content", "is_error", "id", "name", "input", "thinking", "signature", "source", "data"};

// The tools' own outputs under `toolUseResults`, by call id in the order of their ids, as the
// tree's object gives them. Anything but an object holds none.
bool read_records(std::string_view value, std::vector<std::pair<std::string, json::Value>>& out) {
  if (!opens(value, '{')) return true;
  const bool read = for_each_member(value, [&out](std::string_view id, std::string_view record) {
    json::Value v;
    if (!read_value(record, v)) return false;
    out.emplace_back(std::string(id), std::move(v));
    return true;
  });
  if (!read) return false;
  std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  return std::adjacent_find(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.first == b.first; }) ==
         out.end();
}

// The text the model read of a result: the string, or the text parts of the list (a part's type
// and text count only as strings, as the tree road counts them).
std::string told_text(const protocol::ToolResultContent& content) {
  if (const std::string* s = content.text()) return *s;
  auto part_text = [](const json::Value& part) -> const std::string* {
    if (!part.is_object()) return nullptr;
    auto type = part.find("type");
    if (type == part.end() || !type->is_string() || type->get_ref<const std::string&>() != "text") return nullptr;
    auto text = part.find("text");
    return text != part.end() && text->is_string() ? &text->get_ref<const std::string&>() : nullptr;
  };
  std::size_t size = 0;
  for (const json::Value& part : *content.blocks())
    if (const std::string* t = part_text(part)) size += t->size();
  std::string out;
  out.reserve(size);
  for (const json::Value& part : *content.blocks())
    if (const std::string* t = part_text(part)) out += *t;
  return out;
}

bool read_user_block(std::string_view text, bool take_told, std::vector<protocol::UserContentBlock>& blocks,
                     ReadRow& out) {
  std::array<std::string_view, kBlockKeys> b{};
  if (!opens(text, '{') || !index_members(text, kBlockNames, b)) return false;
  if (b[kBlockType] == "\"text\"") {
    protocol::UserTextBlock block;
    if (!read_string(b[kText], block.text)) return false;
    blocks.emplace_back(std::move(block));
    return true;
  }
  if (b[kBlockType] == "\"image\"") {
    protocol::UserImageBlock image;
    if (!b[kSource].empty() && !read_value(b[kSource], image.source)) return false;
    blocks.emplace_back(std::move(image));
    return true;
  }
  if (b[kBlockType] != "\"tool_result\"") return false;
  protocol::UserToolResultBlock result;
  if (!read_string(b[kToolUseId], result.tool_use_id) || !read_optional_bool(b[kIsError], result.is_error))
    return false;
  const std::string_view content = b[kBlockContent];
  if (is_string(content)) {
    std::string s;
    if (!read_string(content, s)) return false;
    result.content = std::move(s);
  } else if (opens(content, '[')) {
    json::Value parts;
    if (!read_value(content, parts) || !parts.is_array()) return false;
    result.content = std::move(parts.get_ref<json::Value::array_t&>());
  } else {
    return false;
  }
  if (take_told) {
    out.told.emplace_back(result.tool_use_id,
                          StoredResult{.text = told_text(result.content), .is_error = result.is_error.value_or(false)});
  }
  blocks.emplace_back(std::move(result));
  return true;
}

bool read_assistant_block(std::string_view text, std::vector<protocol::AssistantContentBlock>& blocks) {
  std::array<std::string_view, kBlockKeys> b{};
  if (!opens(text, '{') || !index_members(text, kBlockNames, b)) return false;
  const std::string_view type = b[kBlockType];
  if (type == "\"text\"") {
    protocol::AssistantTextBlock block;
    if (!read_string(b[kText], block.text)) return false;
    blocks.emplace_back(std::move(block));
    return true;
  }
  if (type == "\"tool_use\"") {
    protocol::AssistantToolUseBlock call;
    if (!read_string(b[kId], call.id) || !read_string(b[kName], call.name)) return false;
    if (!b[kInput].empty() && !read_value(b[kInput], call.input)) return false;
    blocks.emplace_back(std::move(call));
    return true;
  }
  if (type == "\"thinking\"") {
    protocol::AssistantThinkingBlock block;
    if (!read_string(b[kThinking], block.thinking) || !read_optional_string(b[kSignature], block.signature))
      return false;
    blocks.emplace_back(std::move(block));
    return true;
  }
  if (type == "\"redacted_thinking\"") {
    protocol::AssistantRedactedThinkingBlock block;
    if (!read_optional_string(b[kData], block.data)) return false;
    blocks.emplace_back(std::move(block));
    return true;
  }
  return false;
}

// The texts of a message's blocks, in a list the thread keeps: the blocks are then made into a
// list of their own number.
std::vector<std::string_view>& block_texts() {
  thread_local std::vector<std::string_view> texts;
  return texts;
}

// A message whose content is one string, which the typed reader refuses (it reads a list of
// blocks): the row is rebuilt from that text, as the tree road gives it.
void string_content(std::string text, ReadRow& out) {
  if (!text::trim(text).empty()) out.text = std::move(text);
  if (!rebuilt_from_text(out.entry_type, out.text))
    out.error = "invalid type: string " + text::debug_quoted(out.text ? *out.text : text) + ", expected a sequence";
}

// A message whose content is one string or a list of blocks, into `out`; false to give up.
template <class Message, class ReadBlock>
bool read_content(std::string_view content, Message& m, ReadRow& out, ReadBlock&& read_block) {
  if (is_string(content)) {
    std::string text;
    if (!read_string(content, text)) return false;
    string_content(std::move(text), out);
    return true;
  }
  std::vector<std::string_view>& texts = block_texts();
  if (!array_elements(content, texts)) return false;
  m.message.content.reserve(texts.size());
  for (std::string_view text : texts)
    if (!read_block(text, m.message.content)) return false;
  out.message = protocol::Message(std::move(m));
  return true;
}

using TopMembers = std::array<std::string_view, kTopKeys>;

bool read_user(const TopMembers& top, std::string_view content, protocol::UserMessage& m, ReadRow& out) {
  if (!read_optional_bool(top[kIsCompactSummary], m.is_compact_summary) ||
      !read_optional_bool(top[kIsMeta], m.is_meta) ||
      !read_optional_bool(top[kIsVisibleInTranscriptOnly], m.is_visible_in_transcript_only) ||
      !absent_or_null(top[kImagePasteIds]) || !read_optional_string(top[kPlanContent], m.plan_content) ||
      !read_optional_string(top[kDisplayText], m.display_text))
    return false;
  // Only a row filed as a user's gives what the model was told, as the tree road takes it.
  const bool take_told = out.entry_type == "user";
  return read_content(content, m, out, [&](std::string_view text, std::vector<protocol::UserContentBlock>& blocks) {
    return read_user_block(text, take_told, blocks, out);
  });
}

bool read_assistant(const TopMembers& top, std::string_view content, protocol::AssistantMessage& m, ReadRow& out) {
  if (!read_optional_bool(top[kIsApiErrorMessage], m.is_api_error_message) ||
      !read_optional_string(top[kAdvisorModel], m.advisor_model))
    return false;
  return read_content(content, m, out, [](std::string_view text, std::vector<protocol::AssistantContentBlock>& blocks) {
    return read_assistant_block(text, blocks);
  });
}

bool read_system(const TopMembers& top, protocol::SystemMessage& m) {
  if (!read_string(top[kSubtype], m.subtype) || !read_optional_string(top[kSystemContent], m.content) ||
      !read_optional_bool(top[kIsMeta], m.is_meta))
    return false;
  if (absent_or_null(top[kLevel])) return true;
  const std::string_view level = top[kLevel];
  if (!is_string(level)) return false;
  m.level = protocol::kSystemMessageLevel.parse(level.substr(1, level.size() - 2));
  return m.level.has_value();
}

}  // namespace

std::optional<ReadRow> read_row_from_text(const session::StoredEntry& stored) {
  TopMembers top{};
  if (!index_members(stored.json().view(), kTopNames, top)) return std::nullopt;
  // A compaction's copies and summaries are told apart by what their message says: left to the
  // tree, which has it whole.
  if (is_true(top[kIsCompactionCopy]) || is_true(top[kIsCompactSummary])) return std::nullopt;
  const std::string_view type = top[kType];
  const bool user = type == "\"user\"";
  const bool assistant = type == "\"assistant\"";
  if (!user && !assistant && type != "\"system\"" && type != "\"attachment\"") return std::nullopt;

  ReadRow out;
  out.entry_type = std::string(stored.entry_type());
  if (auto id = stored.uuid()) out.uuid = std::string(*id);
  std::array<std::string_view, kInnerKeys> inner{};
  const std::string_view message = top[kMessage];
  if (user || assistant) {
    if (!opens(message, '{') || !index_members(message, kInnerNames, inner)) return std::nullopt;
    if (inner[kRole] != (user ? std::string_view("\"user\"") : std::string_view("\"assistant\""))) return std::nullopt;
    if (!is_string(inner[kContent]) && !opens(inner[kContent], '[')) return std::nullopt;
  } else if (!message.empty()) {
    // The tree road looks for results in the message of any row filed as a user's.
    if (out.entry_type == "user") return std::nullopt;
    if (opens(message, '{') && !index_members(message, kInnerNames, inner)) return std::nullopt;
  }
  if (!read_records(top[kToolUseResults], out.records)) return std::nullopt;
  out.is_meta = is_true(top[kIsMeta]);
  out.transcript_only = is_true(top[kIsVisibleInTranscriptOnly]);
  if (!read_optional_string(top[kDisplayText], out.display_text)) return std::nullopt;
  out.runtime_context = is_true(top[kRuntimeContext]);
  out.skill_invocation = is_true(top[kSkillInvocation]);
  out.context_reset = out.entry_type == "system" && is_true(top[kContextReset]);
  out.message_is_meta = is_true(inner[kInnerIsMeta]);

  std::string uuid;
  std::string timestamp;
  if (!read_string(top[kUuid], uuid) || !read_string(top[kTimestamp], timestamp)) return std::nullopt;
  out.timestamp = timestamp;
  auto finish = [&](auto& m) {
    m.uuid = std::move(uuid);
    m.timestamp = std::move(timestamp);
  };
  if (user) {
    protocol::UserMessage m;
    finish(m);
    if (!read_user(top, inner[kContent], m, out)) return std::nullopt;
  } else if (assistant) {
    protocol::AssistantMessage m;
    finish(m);
    if (!read_assistant(top, inner[kContent], m, out)) return std::nullopt;
  } else if (type == "\"system\"") {
    protocol::SystemMessage m;
    finish(m);
    if (!read_system(top, m)) return std::nullopt;
    out.message = protocol::Message(std::move(m));
  } else {
    protocol::AttachmentRow m;
    finish(m);
    if (top[kAttachment].empty() || !read_value(top[kAttachment], m.attachment)) return std::nullopt;
    out.message = protocol::Message(std::move(m));
  }
  return out;
}

}  // namespace tavik::tui::runner
