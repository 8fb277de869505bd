/*
 * Pins down how a conversation is condensed into a context capsule: how the request is read from
 * JSON, what the capsule's text contains, and how a finished capsule waits for its call. Small
 * helpers build messages and requests, build_context_capsule turns them into text, and body_of
 * strips the tags so that the tests can look at the part the id is hashed from. Output is compared
 * byte for byte in places, because the same input must give the same text and so the same id. The
 * last test works on capsules posted under a call id, which stay there between calls until they
 * are taken or dropped.
 */
#include "engine-core/prompt/context_capsule.hpp"
#include "platform/text/sha256.hpp"

#include <gtest/gtest.h>

#include "api/cache_trace.hpp"
#include "api/content.hpp"

namespace {

using namespace tavik;
using namespace tavik::engine::capsule;
using tool::ContextMode;

api::ModelMessage message(api::ModelRole role, std::vector<api::ContentBlock> blocks) { return {role, std::move(blocks)}; }
api::ContentBlock text(std::string t) { return api::block::Text{std::move(t)}; }

// With the defaults a request asks for neither tool results nor files, so a test turns on just the
// part it looks at. An absent turn count stays distinct from 0.
tool::ContextRequest request(ContextMode mode, std::optional<std::uint32_t> turns = std::nullopt,
                             tool::ToolResultsMode results = tool::ToolResultsMode::None,
                             tool::FileContextMode files = tool::FileContextMode::None) {
  tool::ContextRequest r;
  r.mode = mode;
  r.include_recent_turns = turns;
  r.include_tool_results = results;
  r.include_files = files;
  return r;
}

// The body between the opening tag's line and the closing tag.
std::string body_of(const tool::ContextCapsule& c) {
  // The capsule must carry text, since it is dereferenced unchecked; callers pass capsules built
  // from a mode other than none.
  const std::string& t = *c.text;
  const auto start = t.find('\n') + 1;
  // Searching from the back finds the real closing tag even if the conversation quotes one. The
  // newline before the tag stays in the body, and the id check below depends on that because the
  // hash covers it.
  return t.substr(start, t.rfind("</ContextCapsule>") - start);
}

TEST(ContextCapsule, ReadingTheRequestIsStrict) {
  struct Row {
    const char* name;
    const char* json;
    bool reads;
  };
  // The array form is positional: mode, turns, tool results, files, instructions. Optional members
  // are written as null there and cannot be left off, so five entries read and four do not, while
  // the object form may omit them.
  const Row rows[] = {
      {"object without the optional members", R"({"mode":"compact","include_tool_results":"facts","include_files":"none"})", true},
      {"missing include_files", R"({"mode":"compact","include_tool_results":"facts"})", false},
      {"capitalised word", R"({"mode":"Compact","include_tool_results":"facts","include_files":"none"})", false},
      {"camelCase key is unknown, so the member is missing", R"({"mode":"compact","include_tool_results":"facts","includeFiles":"none"})", false},
      {"zero turns", R"({"mode":"compact","include_tool_results":"facts","include_files":"none","include_recent_turns":0})", true},
      {"negative turns", R"({"mode":"compact","include_tool_results":"facts","include_files":"none","include_recent_turns":-1})", false},
      {"fractional turns", R"({"mode":"compact","include_tool_results":"facts","include_files":"none","include_recent_turns":2.5})", false},
      {"instructions not text", R"({"mode":"compact","include_tool_results":"facts","include_files":"none","instructions":3})", false},
      {"array of five", R"(["compact",null,"none","references",null])", true},
      {"array of four", R"(["compact",null,"none","references"])", false},
      {"a plain word", R"("compact")", false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(read_context_request(json::Value::parse(row.json)).has_value(), row.reads);
  }
  // Each position gets a value of its own kind, so two members read in the wrong order would show
  // up here.
  auto read = read_context_request(json::Value::parse(R"(["transcript_slice",3,"summary","contents","be brief"])"));
  ASSERT_TRUE(read);
  EXPECT_EQ(read->mode, ContextMode::TranscriptSlice);
  EXPECT_EQ(read->include_recent_turns, 3u);
  EXPECT_EQ(read->include_tool_results, tool::ToolResultsMode::Summary);
  EXPECT_EQ(read->include_files, tool::FileContextMode::Contents);
  EXPECT_EQ(read->instructions, "be brief");
}

TEST(ContextCapsule, RecentTurnsHashToolsOmitThinkingAndCutLongText) {
  const json::Value input{{"file_path", "src/main.cpp"}};
  // Two turns are wanted. Counting from the end, the blank message is skipped, the long text is
  // one, the tool result is skipped because results are off, and the assistant message with the
  // tool use is the second. The oldest question is therefore left out, and the two kept are
  // numbered oldest first.
  std::vector<api::ModelMessage> conversation{
      message(api::ModelRole::User, {text("oldest question")}),
      message(api::ModelRole::Assistant, {api::block::Thinking{"secret plan", std::nullopt},
                                          api::block::ToolUse{"t1", "Read", input}}),
      message(api::ModelRole::User, {api::block::ToolResult{"t1", std::string("int main() {}"), false}}),
      message(api::ModelRole::Assistant, {text(std::string(2001, 'a'))}),
      message(api::ModelRole::User, {text("   ")}),  // blank: passed over, not counted
  };
  auto capsule = build_context_capsule(request(ContextMode::CompactWithRecentTurns, 2), conversation);
  ASSERT_TRUE(capsule);
  // The tool's input appears only as a hash, computed here from the same value the message holds.
  // The text of 2001 characters loses just its last one, which puts the limit at exactly 2000.
  const std::string expected_turns =
      "recent_turns:\n"
      "- turn_1:\n"
      "  role: assistant\n"
      "  thinking: omitted\n"
      "  tool_use: name=Read input_hash=" + api::cache_trace::json_sha256(input) + "\n"
      "- turn_2:\n"
      "  role: assistant\n"
      "  text: " + std::string(2000, 'a') + "...<truncated>\n";
  // The tool result yields no line (results not asked for), so its message is passed over too.
  EXPECT_NE(body_of(*capsule).find(expected_turns), std::string::npos) << body_of(*capsule);
  EXPECT_EQ(body_of(*capsule).find("secret plan"), std::string::npos);
  EXPECT_EQ(body_of(*capsule).find("oldest question"), std::string::npos);

  // With tool results, the result counts as a turn; 0 turns means one.
  auto with_results = build_context_capsule(
      request(ContextMode::TranscriptSlice, 0, tool::ToolResultsMode::Facts), std::vector(conversation.begin(), conversation.begin() + 3));
  ASSERT_TRUE(with_results);
  // The match stops at "content_hash=", so the form of the line is fixed here but not the hash
  // itself.
  EXPECT_NE(body_of(*with_results).find("- turn_1:\n  role: user\n  tool_result: tool_use_id=t1 is_error=false content_hash="),
            std::string::npos)
      << body_of(*with_results);
  // All three messages passed in could count as turns, so a missing turn_2 shows that a count of 0
  // was raised to one and not read as "no limit".
  EXPECT_EQ(body_of(*with_results).find("turn_2"), std::string::npos);

  // Compact mode never lists turns; none mode gives no capsule; the same input the same capsule.
  auto compact = build_context_capsule(request(ContextMode::Compact, 3), conversation);
  EXPECT_EQ(body_of(*compact).find("recent_turns"), std::string::npos);
  EXPECT_FALSE(build_context_capsule(request(ContextMode::None), conversation));
  auto again = build_context_capsule(request(ContextMode::CompactWithRecentTurns, 2), conversation);
  EXPECT_EQ(*again->text, *capsule->text);
  // The opening tag contains the id, so the hash can cover only what follows that line. Any change
  // to the body's wording or spacing changes the id.
  EXPECT_EQ(again->id, text::sha256_hex(body_of(*again)));
  // The "stable:" prefix belongs to the tag alone; the id member is the bare hash.
  EXPECT_TRUE(capsule->text->starts_with("<ContextCapsule id=\"stable:" + capsule->id + "\" version=\"1\">\n"
                                         "handoff_model: frozen_parent_context_capsule\n"
                                         "context_mode: compact_with_recent_turns\n"));
  EXPECT_TRUE(capsule->text->ends_with("\n</ContextCapsule>"));
}

TEST(ContextCapsule, ReferencedFilesFromTheWholeConversation) {
  std::set<std::string> paths;
  // Brackets, commas, backticks and a final full stop are stripped from around a path, and the
  // ideographic space U+3000 separates words like a plain one. Not collected are "a/", the bare
  // words, and the last word, which is 261 bytes long (259 and "/x").
  collect_paths("see (src\\win\\path.h), `notes.md`, a/ a.rs. x\u3000lib/y.cpp " + std::string(259, 'p') + "/x", paths);
  EXPECT_EQ(paths, (std::set<std::string>{"a.rs", "lib/y.cpp", "notes.md", "src\\win\\path.h"}));

  // A backslash is a byte of a name: each path is listed as the file is named, one apart from the
  // file a "/" in its place would name.
  struct Case {
    const char* text;
    std::set<std::string> paths;
  };
  const Case cases[] = {
      {"open a\\b.txt", {"a\\b.txt"}},
      {"in (x\\y/in.md).", {"x\\y/in.md"}},
      {"x\\y/in.md x/y/in.md", {"x/y/in.md", "x\\y/in.md"}},
      {"trailing x\\y\\", {"x\\y\\"}},
  };
  for (const Case& c : cases) {
    // collect_paths adds to the set it is given, so each case needs an empty one.
    std::set<std::string> got;
    collect_paths(c.text, got);
    EXPECT_EQ(got, c.paths) << c.text;
  }

  std::vector<api::ModelMessage> conversation{
      message(api::ModelRole::User, {text("look at zeta/z.cpp and alpha/a.cpp")}),
      message(api::ModelRole::Assistant, {api::block::ToolUse{"t1", "Read", json::Value{{"file_path", "beta/b.json"}}}}),
      message(api::ModelRole::User, {api::block::ToolResult{"t1", std::string("see gamma/g.py"), false}}),
  };
  // Starting at 100 keeps every number at three digits, so byte order is also numeric order: f100
  // to f139. With the four other paths that makes 44 candidates.
  for (int i = 0; i < 40; ++i) conversation[0].content.push_back(text("dir/f" + std::to_string(100 + i) + ".md"));
  auto capsule = build_context_capsule(request(ContextMode::PlanOnly, std::nullopt, tool::ToolResultsMode::None,
                                               tool::FileContextMode::References),
                                       conversation);
  const std::string body = body_of(*capsule);
  // The slice runs to the end of the body, so the line count below holds only while the file list
  // is the last section. A missing heading makes substr throw.
  const auto listed = body.substr(body.find("referenced_files:\n"));
  EXPECT_TRUE(listed.starts_with("referenced_files:\n- alpha/a.cpp\n- beta/b.json\n- dir/f100.md\n")) << listed;
  std::size_t lines = 0;
  for (char c : listed) lines += c == '\n';
  // One heading and 32 paths: alpha, beta and dir/f100 to dir/f129. The cut comes after sorting,
  // which is why zeta/z.cpp is lost although it is mentioned first.
  EXPECT_EQ(lines, 1u + 32u);  // at most 32, in byte order
  EXPECT_EQ(listed.find("zeta/z.cpp"), std::string::npos);  // sorted after the cut
}

}  // namespace

namespace {

TEST(ContextCapsule, ACallsCapsuleIsTakenOnceAndDroppedWithTheCall) {
  tool::ContextCapsule c;
  c.id = "abc";
  // The same capsule is posted under two call ids, so the entries must be independent: taking the
  // first may not disturb the second.
  post_call_capsule("toolu_1", c);
  post_call_capsule("toolu_2", c);
  auto taken = take_call_capsule("toolu_1");
  ASSERT_TRUE(taken);
  EXPECT_EQ(taken->id, "abc");
  EXPECT_FALSE(take_call_capsule("toolu_1"));
  drop_call_capsule("toolu_2");
  // A dropped capsule looks the same to the taker as one already taken. Both ids are gone by now,
  // so nothing is left behind for a later test in this process.
  EXPECT_FALSE(take_call_capsule("toolu_2"));
}

}  // namespace
