#include "api/agent_view_summary.hpp"

#include "api/prune_stats.hpp"
#include "platform/json/json.hpp"
#include "platform/text/text.hpp"

namespace tavik::api::agent_view_summary {
namespace {

namespace acp = protocol::acp;

constexpr std::size_t kInputChars = 2000;
constexpr std::size_t kSummaryChars = 96;

// One line of at most `max` characters, "..." appended when cut.
std::string clip(std::string_view value, std::size_t max) {
  std::string line = text::collapse_white_space(value);
  if (text::scalar_count(line) <= max) return line;
  return std::string(text::take_scalars(line, max)) + "...";
}

std::string content_word(const acp::ContentBlock& block) {
  return std::visit(protocol::Overloaded{
                        [](const acp::TextContent& t) { return t.text; },
                        [](const acp::ImageContent&) { return std::string("image"); },
                        [](const acp::AudioContent&) { return std::string("audio"); },
                        [](const acp::ResourceContent& r) { return "resource " + r.resource.uri; },
                        [](const acp::ResourceLinkContent& l) { return "resource " + l.name; },
                    },
                    block.value);
}

std::string tool_line(std::string_view kind, std::string_view status, const std::optional<std::string>& title,
                      const std::optional<std::vector<protocol::ToolCallLocation>>& locations) {
  std::string line = "tool " + std::string(kind) + " " + std::string(status);
  if (title && !text::is_blank(*title)) line += ": " + clip(*title, 360);
  if (locations && !locations->empty()) {
    line += " [";
    for (std::size_t i = 0; i < locations->size() && i < 2; ++i) {
      if (i > 0) line += ", ";
      line += (*locations)[i].path;
    }
    line += "]";
  }
  return line;
}

class InputLines {
 public:
  void add(std::string line) {
    flush_assistant();
    lines_.push_back(std::move(line));
  }
  void assistant_text(std::string_view piece) { assistant_ += piece; }
  void flush_assistant() {
    if (!assistant_.empty() && !text::is_blank(assistant_)) lines_.push_back("assistant: " + clip(assistant_, 900));
    assistant_.clear();
  }
  std::string joined() {
    flush_assistant();
    std::string out;
    for (const auto& l : lines_) {
      if (!out.empty()) out += '\n';
      out += l;
    }
    return out;
  }

 private:
  std::vector<std::string> lines_;
  std::string assistant_;
};

// A JSON string's end from its opening quote, escapes skipped; npos when it never ends.
std::size_t string_end(std::string_view text, std::size_t open) {
  for (std::size_t i = open + 1; i < text.size(); ++i) {
    if (text[i] == '\\') {
      ++i;
    } else if (text[i] == '"') {
      return i;
    }
  }
  return std::string_view::npos;
}

std::optional<std::string_view> first_object(std::string_view text) {
  const std::size_t open = text.find('{');
  if (open == std::string_view::npos) return std::nullopt;
  std::size_t depth = 0;
  for (std::size_t i = open; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '"') {
      i = string_end(text, i);
      if (i == std::string_view::npos) return std::nullopt;
    } else if (c == '{') {
      ++depth;
    } else if (c == '}') {
      if (--depth == 0) return text.substr(open, i - open + 1);
    }
  }
  return std::nullopt;
}

}  // namespace

std::string build_summary_input(std::string_view prompt, const std::vector<protocol::SessionUpdateParams>& updates) {
  using namespace protocol;
  InputLines lines;
  if (!text::is_blank(prompt)) lines.add("user: " + clip(prompt, 500));
  bool thinking_seen = false;
  std::string thinking;
  bool in_thinking = false;
  const auto end_thinking = [&] {
    if (in_thinking && !text::is_blank(thinking)) {
      lines.add("thinking: " + clip(thinking, 240));
      thinking_seen = true;
    }
    in_thinking = false;
    thinking.clear();
  };
  for (const auto& params : updates) {
    const SessionUpdate& u = params.update;
    if (!u.is<ThinkingDelta>()) end_thinking();
    std::visit(Overloaded{
                   [&](const AgentMessageChunk& c) {
                     if (const auto* t = c.content.get_if<acp::TextContent>()) {
                       lines.assistant_text(t->text);
                     } else {
                       // Whole: a resource's name or uri cut short would name another one.
                       lines.add("assistant content: " + content_word(c.content));
                     }
                   },
                   [&](const QueuedUserMessage& q) {
                     std::string texts;
                     for (const auto& block : q.content) {
                       if (const auto* t = block.get_if<acp::TextContent>())
                         texts += (texts.empty() ? "" : " ") + t->text;
                     }
                     if (!text::is_blank(texts)) lines.add("queued user: " + clip(texts, 500));
                   },
                   [&](const ThinkingDelta& t) {
                     if (thinking_seen) return;
                     in_thinking = true;
                     thinking += t.text;
                   },
                   [&](const ThinkingEnd&) {},
                   [&](const ToolCall& call) {
                     lines.add(tool_line(wire_name(call.kind), wire_name(call.status), call.title, call.locations));
                   },
                   [&](const ToolCallUpdate& update) {
                     lines.add(tool_line("update", update.status ? wire_name(*update.status) : "changed", update.title,
                                         update.locations));
                   },
                   [&](const CompactingStarted&) { lines.add("context compaction started"); },
                   [&](const CompactingDone& d) {
                     lines.add(std::string("context compacted, used model: ") + (d.used_model ? "true" : "false"));
                   },
                   [&](const Plan& p) {
                     const auto entries = plan_lines(p.entries);
                     if (entries.empty()) return;
                     std::string joined;
                     for (const auto& e : entries) joined += (joined.empty() ? "" : "; ") + e;
                     lines.add("plan: " + joined);
                   },
                   [&](const SlashCommands&) {},
                   [&](const ConfigOptionUpdate&) {},
                   [&](const ContextReset& r) {
                     lines.add(r.plan && !text::is_blank(*r.plan) ? "context reset plan: " + clip(*r.plan, 360)
                                                                  : std::string("context reset"));
                   },
                   [&](const SessionInfoUpdate& s) {
                     if (s.title && !text::is_blank(*s.title)) lines.add("session title: " + clip(*s.title, 160));
                   },
                   [&](const TokenUsage&) {},
               },
               u.value);
  }
  end_thinking();
  std::string out = lines.joined();
  const std::size_t chars = text::scalar_count(out);
  if (chars > kInputChars) out = out.substr(text::scalar_offset(out, chars - kInputChars));
  return out;
}

std::optional<std::string> parse_summary_response(std::string_view answer) {
  const auto slice = first_object(answer);
  if (!slice) return std::nullopt;
  auto parsed = json::parse(*slice);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  auto it = parsed->find("summary");
  if (it == parsed->end() || !it->is_string()) return std::nullopt;
  std::string summary = text::collapse_white_space(it->get<std::string>());
  constexpr std::string_view kQuotes = "\"'`";
  std::string_view v = summary;
  while (!v.empty() && kQuotes.find(v.front()) != std::string_view::npos) v.remove_prefix(1);
  while (!v.empty() && kQuotes.find(v.back()) != std::string_view::npos) v.remove_suffix(1);
  v = text::trim(v);
  if (v.empty()) return std::nullopt;
  if (text::scalar_count(v) > kSummaryChars) return std::string(text::take_scalars(v, kSummaryChars)) + "...";
  return std::string(v);
}

}  // namespace tavik::api::agent_view_summary
