/*
 * Turns session updates into a short plain-text transcript, and reads a one-line summary back out
 * of a model's free-form answer. Rendering visits the updates in order and collects lines in a
 * TranscriptLines, which buffers streamed assistant text until an update that ends the run flushes
 * it. Parsing cuts out the first balanced object by scanning braces, parses that slice and tidies
 * the value. Both directions share the same whitespace collapsing and truncation, so their limits
 * count Unicode scalars, not bytes.
 */
#include "api/agent_view_summary.hpp"

#include "api/prune_stats.hpp"
#include "platform/json/json.hpp"
#include "platform/text/text.hpp"

namespace tavik::api::agent_view_summary {
namespace {

namespace acp = protocol::acp;

constexpr std::size_t kInputChars = 2000;
// The "..." comes on top of this limit, so a cut summary is 99 characters long.
constexpr std::size_t kSummaryChars = 96;
constexpr std::size_t kLocations = 3;

// One line of at most `max` characters, "..." appended when cut; none when blank.
std::optional<std::string> clip(std::string_view value, std::size_t max) {
  // Collapsing comes before the cut, so runs of white space do not use up the limit.
  auto line = collapse_whitespace(value);
  if (!line) return std::nullopt;
  return truncate_chars(*line, max);
}

std::string_view status_word(protocol::ToolCallStatus status) {
  switch (status) {
    case protocol::ToolCallStatus::Pending:
      return "pending";
    case protocol::ToolCallStatus::InProgress:
      return "running";
    case protocol::ToolCallStatus::Completed:
      return "completed";
    case protocol::ToolCallStatus::Failed:
      return "failed";
  }
  // A status that matches none of the cases reads as pending.
  return "pending";
}

// " [a, b, c]": the first three locations whose paths are not blank; nothing when none is left.
void append_locations(std::string& line, const std::optional<std::vector<protocol::ToolCallLocation>>& locations) {
  if (!locations) return;
  std::vector<std::string> paths;
  // The limit counts locations looked at, not paths kept: with one blank path among the first
  // three, two are shown and the fourth is not pulled in.
  for (std::size_t i = 0; i < locations->size() && i < kLocations; ++i)
    if (auto path = collapse_whitespace((*locations)[i].path)) paths.push_back(std::move(*path));
  if (paths.empty()) return;
  line += " [";
  for (std::size_t i = 0; i < paths.size(); ++i) line += (i > 0 ? ", " : "") + paths[i];
  line += "]";
}

// Finished lines in order, plus assistant text that is not a line yet. add() does not flush, so a
// caller must call flush_assistant_text() first; otherwise the buffered text would land after a
// line it came before.
class TranscriptLines {
 public:
  void add(std::string line) { lines_.push_back(std::move(line)); }
  // Pieces are joined with nothing between them because a chunk may end inside a word: "Hel" and
  // "lo" must give "Hello".
  void assistant_text(std::string_view piece) { assistant_ += piece; }
  // The buffer is cleared even when it was blank and gave no line, so a second call in a row adds
  // nothing.
  void flush_assistant_text() {
    if (auto line = clip(assistant_, 900)) lines_.push_back("assistant: " + *line);
    assistant_.clear();
  }
  // Found from the line prefix instead of a flag, so it depends on the exact "thinking: " label
  // that render_transcript writes. Assistant text starting with that word does not match, as its
  // line begins with "assistant: ".
  bool has_thinking() const {
    for (const auto& l : lines_)
      if (l.starts_with("thinking: ")) return true;
    return false;
  }
  std::string joined() {
    // Text still buffered after the last update would be lost without this flush.
    flush_assistant_text();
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
      // Steps over the escaped character: \" does not close the string, while in \\" the second
      // backslash is consumed here and the quote does close it.
      ++i;
    } else if (text[i] == '"') {
      return i;
    }
  }
  return std::string_view::npos;
}

// Returns a view into `text`, valid only as long as the text is. Braces inside strings do not
// count, so from `Sure: {"a":"}"} ok` it takes `{"a":"}"}`. Only the first '{' is tried as a
// start: if that one never balances the result is none, even when a complete object follows.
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
      // The scan starts on a '{', so depth is at least 1 before a '}' can be met and the decrement
      // cannot wrap below zero.
      if (--depth == 0) return text.substr(open, i - open + 1);
    }
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> collapse_whitespace(std::string_view text) {
  std::string collapsed = text::collapse_white_space(text);
  if (collapsed.empty()) return std::nullopt;
  return collapsed;
}

std::string truncate_chars(std::string_view value, std::size_t n) {
  if (text::scalar_count(value) <= n) return std::string(value);
  // Cutting by scalars keeps a multi-byte character whole; "abcdef" with n = 3 gives "abc...".
  return std::string(text::take_scalars(value, n)) + "...";
}

// Only a text block can give none; the other kinds at least name themselves.
std::optional<std::string> content_block_text(const acp::ContentBlock& block) {
  return std::visit(protocol::Overloaded{
                        [](const acp::TextContent& t) { return collapse_whitespace(t.text); },
                        [](const acp::ImageContent& i) -> std::optional<std::string> {
                          // A blank uri is treated like a missing one and gives plain "image".
                          if (auto uri = i.uri ? collapse_whitespace(*i.uri) : std::nullopt) return "image " + *uri;
                          return std::string("image");
                        },
                        [](const acp::AudioContent&) -> std::optional<std::string> { return std::string("audio"); },
                        [](const acp::ResourceContent& r) -> std::optional<std::string> {
                          return "resource " + r.resource.uri;
                        },
                        [](const acp::ResourceLinkContent& l) -> std::optional<std::string> {
                          return "resource " + l.name;
                        },
                    },
                    block.value);
}

// Handlers that write a line flush the assistant text first, which keeps the order of events.
// Those with empty bodies leave the buffer alone, so "Hel", a token usage update and "lo" still
// give the single line "assistant: Hello". A new handler that adds a line must flush as well.
std::string render_transcript(std::string_view prompt, const std::vector<protocol::SessionUpdateParams>& updates) {
  using namespace protocol;
  TranscriptLines lines;
  if (auto line = clip(prompt, 500)) lines.add("user: " + *line);
  for (const auto& params : updates) {
    std::visit(Overloaded{
                   [&](const AgentMessageChunk& c) {
                     if (const auto* t = c.content.get_if<acp::TextContent>()) {
                       // Buffered raw: white space at a chunk's edges separates words and is
                       // collapsed only once the whole run is clipped.
                       lines.assistant_text(t->text);
                       return;
                     }
                     lines.flush_assistant_text();
                     // Whole: a resource's name or uri cut short would name another one.
                     if (auto content = content_block_text(c.content)) lines.add("assistant content: " + *content);
                   },
                   [&](const QueuedUserMessage& q) {
                     lines.flush_assistant_text();
                     std::string texts;
                     for (const auto& block : q.content)
                       if (auto t = content_block_text(block)) texts += (texts.empty() ? "" : " ") + *t;
                     // The blocks are clipped together, so 500 covers the whole message and not
                     // each block.
                     if (auto line = clip(texts, 500)) lines.add("queued user: " + *line);
                   },
                   [&](const ThinkingDelta& t) {
                     // Only the first thinking text that is not blank is kept.
                     if (lines.has_thinking()) return;
                     // The return above comes before this flush, so a later thinking delta does
                     // not split the assistant text around it into two lines.
                     lines.flush_assistant_text();
                     if (auto line = clip(t.text, 240)) lines.add("thinking: " + *line);
                   },
                   [&](const ThinkingEnd&) {},
                   [&](const ToolCall& call) {
                     lines.flush_assistant_text();
                     auto title = clip(call.title, 360);
                     // A call with a blank title leaves no line, but the assistant text before it
                     // has already been closed off.
                     if (!title) return;
                     std::string line = "tool " + std::string(status_word(call.status)) + " " +
                                        std::string(wire_name(call.kind)) + ": " + *title;
                     append_locations(line, call.locations);
                     lines.add(std::move(line));
                   },
                   [&](const ToolCallUpdate& update) {
                     lines.flush_assistant_text();
                     std::string line = "tool " + std::string(update.status ? status_word(*update.status) : "updated");
                     if (auto title = update.title ? clip(*update.title, 360) : std::nullopt) {
                       line += ": " + *title;
                       // Locations are added only after a title; an update carrying just a status
                       // reads "tool completed".
                       append_locations(line, update.locations);
                     }
                     lines.add(std::move(line));
                   },
                   [&](const CompactingStarted&) {
                     lines.flush_assistant_text();
                     lines.add("context compaction started");
                   },
                   [&](const CompactingDone& d) {
                     lines.flush_assistant_text();
                     lines.add(std::string("context compacted, used model: ") + (d.used_model ? "true" : "false"));
                   },
                   [&](const Plan& p) {
                     lines.flush_assistant_text();
                     const auto entries = plan_lines(p.entries);
                     if (entries.empty()) return;
                     std::string joined;
                     for (const auto& e : entries) joined += (joined.empty() ? "" : "; ") + e;
                     lines.add("plan: " + joined);
                   },
                   [&](const SlashCommands&) {},
                   [&](const ConfigOptionUpdate&) {},
                   [&](const ContextReset& r) {
                     lines.flush_assistant_text();
                     auto plan = r.plan ? clip(*r.plan, 360) : std::nullopt;
                     lines.add(plan ? "context reset plan: " + *plan : std::string("context reset"));
                   },
                   [&](const SessionInfoUpdate& s) {
                     lines.flush_assistant_text();
                     if (auto title = s.title ? clip(*s.title, 160) : std::nullopt) lines.add("session title: " + *title);
                   },
                   [&](const TokenUsage&) {},
               },
               params.update.value);
  }
  std::string out = lines.joined();
  const std::size_t chars = text::scalar_count(out);
  // Drops from the front, so the newest updates survive: of 2500 characters the first 500 go. The
  // cut can fall inside a line, so the first one may lack its label. scalar_offset turns the
  // character count into the byte offset substr needs.
  if (chars > kInputChars) out = out.substr(text::scalar_offset(out, chars - kInputChars));
  return out;
}

// Prose around the object is tolerated, since only the slice from first_object is parsed. Each
// failed step gives none: no object, text that does not parse, a missing, repeated or non-string
// summary, or one with nothing left after tidying.
std::optional<std::string> parse_summary_response(std::string_view answer) {
  const auto slice = first_object(answer);
  if (!slice) return std::nullopt;
  auto document = json::parse_document(*slice);
  if (!document || !document->root().is_object()) return std::nullopt;
  const json::Value& root = document->root();
  // A summary given twice is no answer: the parsed value keeps only one of them.
  if (const json::NodePosition* position = document->positions().find(&root)) {
    std::size_t seen = 0;
    // Counts the keys as they were written: {"summary":"a","summary":"b"} gives 2 and is refused.
    for (const json::KeyPosition& key : position->keys) seen += key.key == "summary" ? 1 : 0;
    if (seen > 1) return std::nullopt;
  }
  auto it = root.find("summary");
  if (it == root.end() || !it->is_string()) return std::nullopt;
  std::string summary = text::collapse_white_space(it->get<std::string>());
  constexpr std::string_view kQuotes = "\"'`";
  // A view into `summary`, which must stay unchanged while the ends are trimmed.
  std::string_view v = summary;
  while (!v.empty() && kQuotes.find(v.front()) != std::string_view::npos) v.remove_prefix(1);
  while (!v.empty() && kQuotes.find(v.back()) != std::string_view::npos) v.remove_suffix(1);
  // White space was collapsed while the quotes were still there, so removing them can expose a
  // space: `" done "` becomes ` done ` and needs this trim.
  v = text::trim(v);
  if (v.empty()) return std::nullopt;
  // The cut comes last, so removed quotes do not count towards the limit.
  return truncate_chars(v, kSummaryChars);
}

}  // namespace tavik::api::agent_view_summary
