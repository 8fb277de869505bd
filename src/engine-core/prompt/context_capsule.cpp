/*
 * Reads a call's context request, renders the conversation into a text block and parks that block
 * until it is fetched. post_capsule_for_call() drives the first half: strict parse, build, store
 * under the call's id; take_call_capsule() or drop_call_capsule() then empties the slot. The text
 * depends on the request and messages, with no clock, random value or counter, and its hash
 * becomes the id, so equal input gives an equal capsule. The shared state is a process-wide board,
 * whose mutex is held for map operations but not while text is built or hashed.
 */
#include "engine-core/prompt/context_capsule.hpp"
#include "platform/text/sha256.hpp"

#include <limits>
#include <map>
#include <mutex>

#include "api/cache_trace.hpp"
#include "api/content.hpp"
#include "platform/text/text.hpp"

namespace tavik::engine::capsule {
namespace {

// Counted in Unicode scalars, not bytes, for each text block after trimming: 2000 stay whole, 2001
// are cut to 2000 plus the marker.
constexpr std::size_t kTextCut = 2000;
constexpr std::size_t kDefaultTurns = 4;
constexpr std::size_t kMaxPaths = 32;

// Exact, case-sensitive lookup: "Compact" or a non-string gives nullopt, which
// read_context_request() treats as a failed request and not as a default.
template <class E>
std::optional<E> word_of(const json::Value& value, std::initializer_list<std::pair<std::string_view, E>> words) {
  if (!value.is_string()) return std::nullopt;
  const std::string& text = value.get_ref<const std::string&>();
  for (const auto& [word, e] : words) {
    if (text == word) return e;
  }
  return std::nullopt;
}

std::optional<tool::ContextMode> mode_of(const json::Value& v) {
  using M = tool::ContextMode;
  return word_of<M>(v, {{"none", M::None},
                        {"plan_only", M::PlanOnly},
                        {"compact", M::Compact},
                        {"compact_with_recent_turns", M::CompactWithRecentTurns},
                        {"transcript_slice", M::TranscriptSlice}});
}
std::optional<tool::ToolResultsMode> results_of(const json::Value& v) {
  using R = tool::ToolResultsMode;
  return word_of<R>(v, {{"none", R::None}, {"facts", R::Facts}, {"summary", R::Summary}});
}
std::optional<tool::FileContextMode> files_of(const json::Value& v) {
  using F = tool::FileContextMode;
  return word_of<F>(v, {{"none", F::None}, {"references", F::References}, {"contents", F::Contents}});
}

// null: not given (true, nothing set); a non-negative integer: the count; else a failure.
bool read_turns(const json::Value& v, std::optional<std::uint32_t>& out) {
  if (v.is_null()) return true;
  if (!v.is_number_integer()) return false;
  if (v.is_number_unsigned()) {
    const auto n = v.get<std::uint64_t>();
    // Too large a count is clamped, not refused: 5000000000 becomes 4294967295, where a plain cast
    // would wrap it to 705032704.
    out = n > std::numeric_limits<std::uint32_t>::max() ? std::numeric_limits<std::uint32_t>::max()
                                                         : static_cast<std::uint32_t>(n);
    return true;
  }
  // An integer stored as signed can still be non-negative, so the value decides here. The clamp
  // runs in 64 bits, before the narrowing cast.
  const auto n = v.get<std::int64_t>();
  if (n < 0) return false;
  out = static_cast<std::uint32_t>(std::min<std::int64_t>(n, std::numeric_limits<std::uint32_t>::max()));
  return true;
}

bool read_instructions(const json::Value& v, std::optional<std::string>& out) {
  if (v.is_null()) return true;
  if (!v.is_string()) return false;
  out = v.get<std::string>();
  return true;
}

std::string_view role_word(api::ModelRole role) {
  switch (role) {
    case api::ModelRole::User: return "user";
    case api::ModelRole::Assistant: return "assistant";
    case api::ModelRole::System: return "system";
  }
  return "user";
}

// A tool result's content as one deterministic text: each block's kind with its members.
std::string result_text(const api::ToolResultContent& content) {
  // The prefix is the same as for a text block, so a plain string and a list with one text block
  // of the same content get the same hash.
  if (const auto* plain = std::get_if<std::string>(&content)) return "text: " + *plain;
  std::string out;
  for (const auto& block : std::get<std::vector<api::ToolResultContentBlock>>(content)) {
    if (!out.empty()) out += '\n';
    if (const auto* t = std::get_if<api::tool_result::Text>(&block)) {
      out += "text: " + t->text;
    } else if (const auto* i = std::get_if<api::tool_result::Image>(&block)) {
      out += "image: media_type=" + i->source.media_type + " data_hash=" + text::sha256_hex(i->source.data);
    } else if (const auto* d = std::get_if<api::tool_result::Document>(&block)) {
      out += "document: media_type=" + d->source.media_type +
             " data_hash=" + text::sha256_hex(d->source.data);
    }
  }
  return out;
}

// One line per block of a recent turn; none for a block left out.
std::optional<std::string> block_line(const api::ContentBlock& block, bool with_results) {
  if (const auto* t = std::get_if<api::block::Text>(&block)) {
    const std::string_view trimmed = text::trim(t->text);
    if (trimmed.empty()) return std::nullopt;
    if (text::scalar_count(trimmed) <= kTextCut) return "text: " + std::string(trimmed);
    return "text: " + std::string(text::take_scalars(trimmed, kTextCut)) + "...<truncated>";
  }
  if (const auto* i = std::get_if<api::block::Image>(&block)) {
    return "image: media_type=" + i->source.media_type + " data_hash=" + text::sha256_hex(i->source.data);
  }
  if (const auto* u = std::get_if<api::block::ToolUse>(&block)) {
    return "tool_use: name=" + u->name + " input_hash=" + api::cache_trace::json_sha256(u->input);
  }
  if (const auto* r = std::get_if<api::block::ToolResult>(&block)) {
    // Leaves no placeholder, so a message holding nothing but tool results yields no lines and
    // does not use up a turn.
    if (!with_results) return std::nullopt;
    return "tool_result: tool_use_id=" + r->tool_use_id + " is_error=" + (r->is_error ? "true" : "false") +
           " content_hash=" + text::sha256_hex(result_text(r->content));
  }
  // This placeholder is a line, so a message with nothing but thinking still counts as a turn.
  if (std::holds_alternative<api::block::Thinking>(block)) return "thinking: omitted";
  if (const auto* s = std::get_if<api::block::ServerToolUse>(&block)) return "server_tool_use: name=" + s->name;
  if (const auto* w = std::get_if<api::block::WebSearchResult>(&block)) {
    return "web_search_result: tool_use_id=" + w->tool_use_id;
  }
  if (const auto* g = std::get_if<api::block::GeneratedImage>(&block)) {
    return "generated_image: id=" + g->id + " media_type=" + g->media_type;
  }
  return std::nullopt;
}

// Collects from the newest message back, so the limit keeps the latest ones, then prints in
// reverse so the oldest kept comes first. One message is one turn, and messages without lines do
// not count. With a limit of 2 and three text messages, turns holds the third and the second; the
// output shows the second as turn_1 and the third as turn_2.
std::string recent_turns(const tool::ContextRequest& request, const std::vector<api::ModelMessage>& messages) {
  // A requested 0 is raised to 1; the default of 4 applies when no count was given.
  const std::size_t limit = request.include_recent_turns ? std::max<std::size_t>(1, *request.include_recent_turns)
                                                         : kDefaultTurns;
  const bool with_results = request.include_tool_results != tool::ToolResultsMode::None;
  std::vector<std::string> turns;
  for (auto it = messages.rbegin(); it != messages.rend() && turns.size() < limit; ++it) {
    std::string lines;
    for (const auto& block : it->content) {
      auto line = block_line(block, with_results);
      if (!line) continue;
      if (!lines.empty()) lines += "\n  ";
      lines += *line;
    }
    if (lines.empty()) continue;
    turns.push_back("  role: " + std::string(role_word(it->role)) + "\n  " + lines + "\n");
  }
  if (turns.empty()) return {};
  std::string out = "recent_turns:\n";
  for (std::size_t i = 0; i < turns.size(); ++i) {
    out += "- turn_" + std::to_string(i + 1) + ":\n" + turns[turns.size() - 1 - i];
  }
  return out;
}

bool is_stripped(char c) {
  return std::string_view("\"'(),.:;[]`").find(c) != std::string_view::npos;
}

}  // namespace

// The result is filled step by step but returned only after every member was read, so a caller
// never sees a half-read request.
std::optional<tool::ContextRequest> read_context_request(const json::Value& value) {
  tool::ContextRequest out;
  if (value.is_object()) {
    // A null pointer means the key is absent; a key holding JSON null gives a pointer to a null
    // value. The three required members reject both, the two optional ones accept both.
    auto member = [&](const char* key) -> const json::Value* {
      auto it = value.find(key);
      return it == value.end() ? nullptr : &*it;
    };
    const json::Value* mode = member("mode");
    const json::Value* results = member("include_tool_results");
    const json::Value* files = member("include_files");
    if (!mode || !results || !files) return std::nullopt;
    auto m = mode_of(*mode);
    auto r = results_of(*results);
    auto f = files_of(*files);
    if (!m || !r || !f) return std::nullopt;
    out.mode = *m;
    out.include_tool_results = *r;
    out.include_files = *f;
    if (const json::Value* turns = member("include_recent_turns"); turns && !read_turns(*turns, out.include_recent_turns))
      return std::nullopt;
    if (const json::Value* text = member("instructions"); text && !read_instructions(*text, out.instructions))
      return std::nullopt;
    return out;
  }
  // The positions are mode, recent turns, tool results, files, instructions. The optional two
  // cannot be left out, only set to null, as in ["compact", null, "none", "references", null].
  if (value.is_array() && value.size() == 5) {
    auto m = mode_of(value[0]);
    auto r = results_of(value[2]);
    auto f = files_of(value[3]);
    if (!m || !r || !f) return std::nullopt;
    out.mode = *m;
    out.include_tool_results = *r;
    out.include_files = *f;
    if (!read_turns(value[1], out.include_recent_turns) || !read_instructions(value[4], out.instructions))
      return std::nullopt;
    return out;
  }
  return std::nullopt;
}

void collect_paths(std::string_view text, std::set<std::string>& out) {
  // Strips from the ends only and measures what is left in bytes: "(src/main.rs:42)," goes in as
  // src/main.rs:42, with its inner colon kept.
  auto take = [&](std::string_view token) {
    while (!token.empty() && is_stripped(token.front())) token.remove_prefix(1);
    while (!token.empty() && is_stripped(token.back())) token.remove_suffix(1);
    if (token.size() < 3 || token.size() > 260) return;
    bool path = token.find('/') != std::string_view::npos || token.find('\\') != std::string_view::npos;
    for (std::string_view ext : {".rs", ".toml", ".json", ".md", ".ts", ".tsx", ".js", ".py"}) {
      if (path) break;
      // Searched anywhere in the token, not just at its end, so main.rs:42 qualifies without a
      // slash.
      path = token.find(ext) != std::string_view::npos;
    }
    if (!path) return;
    // Listed as written: the receiving agent reads these files, and a backslash is a byte of a
    // file's name here, so turning it into "/" would point it at a file that does not exist (or
    // another one).
    out.insert(std::string(token));
  };
  std::size_t start = 0, pos = 0;
  while (pos < text.size()) {
    const text::DecodedScalar d = text::decode_at(text, pos);
    // A length of zero would leave pos where it is and loop forever, so it counts as one byte.
    const std::size_t width = d.length == 0 ? 1 : d.length;
    if (text::is_white_space(d.scalar)) {
      if (pos > start) take(text.substr(start, pos - start));
      // Start moves past every white space, so in a run of them pos equals start and no empty
      // token is taken.
      start = pos + width;
    }
    pos += width;
  }
  // The last token has no white space after it to close it in the loop.
  if (text.size() > start) take(text.substr(start));
}

void collect_json_paths(const json::Value& value, std::set<std::string>& out) {
  if (value.is_string()) {
    collect_paths(value.get_ref<const std::string&>(), out);
  } else if (value.is_array() || value.is_object()) {
    for (const auto& element : value) collect_json_paths(element, out);
  }
}

std::optional<tool::ContextCapsule> build_context_capsule(const tool::ContextRequest& request,
                                                          const std::vector<api::ModelMessage>& messages) {
  if (request.mode == tool::ContextMode::None) return std::nullopt;
  std::string body = "handoff_model: frozen_parent_context_capsule\n";
  body += "context_mode: " + std::string(tool::context_mode_name(request.mode)) + "\n";
  body += "tool_results: " + std::string(tool::tool_results_mode_name(request.include_tool_results)) + "\n";
  body += "file_context: " + std::string(tool::file_context_mode_name(request.include_files)) + "\n";
  if (request.instructions) body += "instructions:\n" + std::string(text::trim(*request.instructions)) + "\n";
  body +=
      "policy: Observations below are parent-context facts only. Do not replay historical tool calls, tool results, "
      "or side effects. Inspect current files before editing.\n";
  // These two modes are rendered alike; PlanOnly and Compact get the header and file list without
  // turns.
  if (request.mode == tool::ContextMode::CompactWithRecentTurns || request.mode == tool::ContextMode::TranscriptSlice) {
    body += recent_turns(request, messages);
  }
  if (request.include_files != tool::FileContextMode::None) {
    // The set drops duplicates and sorts, so the list does not depend on where a path was
    // mentioned. Paths come from the whole conversation, not just the turns shown, and from tool
    // results even when include_tool_results is None.
    std::set<std::string> paths;
    for (const auto& message : messages) {
      for (const auto& block : message.content) {
        if (const auto* t = std::get_if<api::block::Text>(&block)) collect_paths(t->text, paths);
        if (const auto* u = std::get_if<api::block::ToolUse>(&block)) collect_json_paths(u->input, paths);
        if (const auto* r = std::get_if<api::block::ToolResult>(&block)) collect_paths(result_text(r->content), paths);
      }
    }
    if (!paths.empty()) {
      body += "referenced_files:\n";
      std::size_t n = 0;
      for (const auto& p : paths) {
        // Compared before it is raised: the 32nd path sees 31 and is written, the 33rd sees 32 and
        // stops. What remains is the first 32 in sort order, not the most recent.
        if (n++ == kMaxPaths) break;
        body += "- " + p + "\n";
      }
    }
  }
  tool::ContextCapsule capsule;
  // Hashes the body without the surrounding tag, because the tag contains the id.
  capsule.id = text::sha256_hex(body);
  auto text = std::make_shared<std::string>("<ContextCapsule id=\"stable:" + capsule.id + "\" version=\"1\">\n" + body +
                                            "</ContextCapsule>");
  // Estimates four scalars per token, rounded up, with the tag included: 10 scalars give 13 / 4 =
  // 3. The local variable text does not hide the namespace here, since lookup of a name before ::
  // ignores variables.
  const std::uint64_t tokens = (text::scalar_count(*text) + 3) / 4;
  capsule.estimated_tokens = tokens > std::numeric_limits<std::uint32_t>::max()
                                 ? std::numeric_limits<std::uint32_t>::max()
                                 : static_cast<std::uint32_t>(tokens);
  // In bytes, unlike the estimate above, and read before the move below leaves the pointer null.
  capsule.text_len = text->size();
  capsule.text = std::move(text);
  return capsule;
}

namespace {
// The mutex guards the map, and each function that touches the map locks it first. std::less<>
// lets find() take a string_view without building a std::string.
struct Board {
  std::mutex mutex;
  std::map<std::string, tool::ContextCapsule, std::less<>> capsules;
};
Board& board() {
  static Board b;
  return b;
}
}  // namespace

void post_call_capsule(const std::string& tool_use_id, tool::ContextCapsule capsule) {
  std::lock_guard lock(board().mutex);
  // A second post under the same id replaces the earlier capsule.
  board().capsules.insert_or_assign(tool_use_id, std::move(capsule));
}

std::optional<tool::ContextCapsule> take_call_capsule(std::string_view tool_use_id) {
  std::lock_guard lock(board().mutex);
  auto it = board().capsules.find(tool_use_id);
  if (it == board().capsules.end()) return std::nullopt;
  // Moved out before the erase destroys the entry; a second take for the same id finds nothing.
  tool::ContextCapsule out = std::move(it->second);
  board().capsules.erase(it);
  return out;
}

void drop_call_capsule(std::string_view tool_use_id) {
  std::lock_guard lock(board().mutex);
  // An absent id is an ordinary case, because the capsule may have been taken already.
  if (auto it = board().capsules.find(tool_use_id); it != board().capsules.end()) board().capsules.erase(it);
}

// A false result means this call left the board untouched, including when the mode is none. The
// capsule is complete before post_call_capsule() locks, so rendering a long conversation does not
// hold up other calls.
bool post_capsule_for_call(std::string_view tool_name, const std::string& tool_use_id, const json::Value& input,
                           const std::vector<api::ModelMessage>& messages) {
  if (tool_name != "Agent" || !input.is_object()) return false;
  auto asked = input.find("context");
  if (asked == input.end()) return false;
  auto request = read_context_request(*asked);
  if (!request) return false;
  auto built = build_context_capsule(*request, messages);
  if (!built) return false;
  post_call_capsule(tool_use_id, std::move(*built));
  return true;
}

}  // namespace tavik::engine::capsule
