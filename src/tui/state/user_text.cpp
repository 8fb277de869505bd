/*
 * Sorts user text by its marker tags and reduces streamed text and tool results to plain strings.
 * Tag content is found by plain substring search with a count of open and closed tags, not by a
 * parser. The classifier tries its tests in a fixed order and uses the tag extraction for one of
 * them; the other functions stand alone.
 */
#include "tui/state/user_text.hpp"

#include "platform/text/text.hpp"

namespace tavik::tui {

namespace {

bool contains(std::string_view text, std::string_view needle) { return text.find(needle) != std::string_view::npos; }
// A text shorter than the prefix is compared whole and gives false, as `substr` cuts the length to
// what is there.
bool starts(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

// Opening tags of `tag` before `end` that really open an element (not a longer tag name), minus
// the closing tags there: 0 when a position is at the top level.
long nesting_depth(std::string_view text, std::size_t end, std::string_view open, std::string_view close) {
  std::string_view before = text.substr(0, end);
  long depth = 0;
  for (std::size_t p = before.find(open); p != std::string_view::npos; p = before.find(open, p + 1)) {
    std::size_t after = p + open.size();
    if (after < before.size()) {
      char c = before[after];
      // Only these characters end the tag name, so with "<tick" neither "<ticket>" nor "<tick/>"
      // adds to the depth.
      if (c == '\t' || c == '\n' || c == '\r' || c == ' ' || c == '>') ++depth;
    }
  }
  for (std::size_t p = before.find(close); p != std::string_view::npos; p = before.find(close, p + 1)) --depth;
  return depth;
}

}  // namespace

namespace user_text {

// Each round takes an opening tag, the next '>' and the first closing tag after it. For
// "<tick></tick><tick>5</tick>" the first element is empty, so the search resumes at 13, where the
// depth is 1 - 1 = 0, and "5" is returned.
std::optional<std::string> extract_tag_content(std::string_view text, std::string_view tag) {
  if (text::is_blank(text) || text::is_blank(tag)) return std::nullopt;
  const std::string open = "<" + std::string(tag);
  const std::string close = "</" + std::string(tag) + ">";
  std::size_t from = 0;
  while (true) {
    std::size_t o = text.find(open, from);
    if (o == std::string_view::npos) return std::nullopt;
    std::size_t gt = text.find('>', o + open.size());
    if (gt == std::string_view::npos) return std::nullopt;
    std::size_t c = text.find(close, gt + 1);
    if (c == std::string_view::npos) {
      from = gt + 1;
      continue;
    }
    std::string_view content = text.substr(gt + 1, c - gt - 1);
    if (nesting_depth(text, o, open, close) == 0 && !content.empty()) return std::string(content);
    from = c + close.size();
  }
}

// The first match wins, so the order is part of the result: a text that starts with "<bash-stdout"
// and also contains "<command-message>" is bash output. A tick needs content, so a lone
// "<tick></tick>" falls through to a prompt.
UserTextClass classify_user_text(std::string_view t) {
  using C = UserTextClass;
  if (text::trim(t) == "(no content)") return C::HiddenNoContent;
  if (extract_tag_content(t, "tick")) return C::HiddenTick;
  if (contains(t, "<local-command-caveat>")) return C::HiddenLocalCommandCaveat;
  if (starts(t, "<bash-stdout") || starts(t, "<bash-stderr")) return C::BashOutput;
  if (starts(t, "<local-command-stdout") || starts(t, "<local-command-stderr")) return C::LocalCommandOutput;
  if (t == "[Request interrupted by user]" || t == "[Request interrupted by user for tool use]") return C::Interrupted;
  if (starts(t, "<github-webhook-activity>")) return C::GitHubWebhookDeferred;
  if (contains(t, "<bash-input>")) return C::BashInput;
  if (contains(t, "<command-message>")) return C::Command;
  if (contains(t, "<user-memory-input>")) return C::MemoryInput;
  if (contains(t, "<teammate-message")) return C::Teammate;
  if (contains(t, "<task-notification")) return C::TaskNotification;
  if (contains(t, "<mcp-resource-update") || contains(t, "<mcp-polling-update")) return C::ResourceUpdates;
  if (contains(t, "<fork-boilerplate>")) return C::ForkBoilerplateDeferred;
  if (contains(t, "<cross-session-message")) return C::CrossSessionDeferred;
  if (contains(t, "<channel source=\"")) return C::Channel;
  return C::Prompt;
}

}  // namespace user_text

namespace streaming {

std::optional<std::string> strip_system_reminders(const std::vector<StreamSegment>& segments) {
  std::string joined;
  // Joined before the tags are looked for, so a reminder split across two segments is still
  // recognised.
  for (const StreamSegment& s : segments)
    if (const auto* t = std::get_if<TextSegment>(&s)) joined += t->text;
  std::string_view rest = joined;
  constexpr std::string_view kOpen = "<system-reminder>", kClose = "</system-reminder>";
  while (true) {
    rest = text::trim_start(rest);
    if (rest.empty()) return std::nullopt;
    if (rest.size() < kOpen.size() || !starts(rest, kOpen)) break;
    std::size_t c = rest.find(kClose);
    // A reminder whose closing tag has not arrived stays in the result, as does one that follows
    // visible text.
    if (c == std::string_view::npos) break;
    rest.remove_prefix(c + kClose.size());
  }
  return std::string(rest);
}

}  // namespace streaming

std::string message_plain_text(const protocol::ToolResultContent& content) {
  if (const std::string* t = content.text()) return *t;
  std::string out;
  // A flag rather than a test for empty output: a list of "" and "b" must give a line feed and
  // then "b".
  bool first = true;
  for (const json::Value& v : *content.blocks()) {
    if (!first) out += '\n';
    first = false;
    // For a non-object the iterator is a mere placeholder; the object test is repeated below
    // before it is used. An object whose "text" is no string, such as {"text":5}, is written as
    // JSON.
    auto it = v.is_object() ? v.find("text") : v.end();
    if (v.is_object() && it != v.end() && it->is_string())
      out += it->get_ref<const std::string&>();
    else
      out += json::dump(v);
  }
  return out;
}

}  // namespace tavik::tui
