/*
 * Checks the texts and blocks that tool results and tool inputs are turned into. Results go
 * through format_tool_result, which picks a rendering by tool name and output shape and falls back
 * to compact JSON; the size text, the length cap and the approval note are tested on their own as
 * well. Inputs go through tool_input_summary for a one-line label and tool_kind_for for a
 * category. The tests share no state, and most are tables of input and exact expected text.
 */
#include "engine-core/query/formatting.hpp"

#include <gtest/gtest.h>

namespace {

namespace api = tavik::api;
namespace json = tavik::json;
namespace fmt = tavik::engine::formatting;
using tavik::protocol::ToolKind;

// Throws std::bad_variant_access when the content is a list of blocks, so a result of the wrong
// form fails the test and is not read as empty text.
std::string text_of(const api::ToolResultContent& content) { return std::get<std::string>(content); }

TEST(ToolResultFormatting, RenderingsByToolName) {
  struct Case {
    const char* tool;
    const char* output;
    std::string expected;
  };
  // JSON comes out with its keys sorted, so exitCode precedes stdout whatever the input order. A
  // field that is absent or of the wrong type has its own outcome: no filePath gives <unknown>, no
  // numLines drops the line count while 0 still prints it, 2.5 replacements reads like a single
  // one, and a numeric prompt falls back to JSON. RunWorkflow loses its workflowProgress.
  std::vector<Case> cases = {
      {"Bash", R"({"stdout":"hi","exitCode":0})", R"({"exitCode":0,"stdout":"hi"})"},
      {"Anything", R"("ok")", R"("ok")"},
      {"Read", R"({"type":"text","file":{"content":"x"}})", R"({"file":{"content":"x"},"type":"text"})"},
      {"Write", R"({"filePath":"/a","type":"create","numLines":0})",
       "The file /a has been created successfully. (0 lines)"},
      {"Write", R"({"filePath":"/a","type":"create"})", "The file /a has been created successfully."},
      {"FileWriteTool", R"({"type":"update","numLines":3})",
       "The file <unknown> has been written successfully. (3 lines)"},
      {"Edit", R"({"filePath":"/b","replacements":1})", "The file /b has been updated successfully."},
      {"Edit", R"({"filePath":"/b","replacements":2})",
       "The file /b has been updated. All 2 occurrences were successfully replaced."},
      {"Edit", R"({"filePath":"/b","replacements":2.5})", "The file /b has been updated successfully."},
      {"Skill", R"({"prompt":"do the thing"})", "do the thing"},
      {"Skill", R"({"prompt":3})", R"({"prompt":3})"},
      {"AskUserQuestion", R"({})",
       "User has answered your questions: . You can now continue with the user's answers in mind."},
      {"AskUserQuestion", R"({"answers":{"B?":"yes","A?":["x","y"]},"annotations":{"B?":{"notes":"n1","preview":""}}})",
       "User has answered your questions: \"A?\" = \"[\"x\",\"y\"]\", \"B?\" = \"yes\" user notes: n1. You can now "
       "continue with the user's answers in mind."},
      {"RunWorkflow", R"({"workflowProgress":[1,2],"status":"done"})", R"({"status":"done"})"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(text_of(fmt::format_tool_result(c.tool, json::Value::parse(c.output))), c.expected)
        << c.tool << " " << c.output;
  }
}

// One bad byte in a tool's output costs that byte, not the output.
TEST(ToolResultFormatting, InvalidUtf8IsReplacedAndTheRestKept) {
  // Neither 0xFF nor 0xFE can occur in UTF-8, so each becomes its own U+FFFD (EF BF BD) and the
  // two are not merged into one.
  const json::Value output{{"stdout", std::string("before \xff\xfe after")}, {"exitCode", 1}};
  EXPECT_EQ(text_of(fmt::format_tool_result("Bash", output)),
            "{\"exitCode\":1,\"stdout\":\"before \xef\xbf\xbd\xef\xbf\xbd after\"}");
}

TEST(ToolResultFormatting, FileReadsOfImagesAndPdfsBecomeBlocks) {
  // The input names no media type, so image/png is the default for a single image.
  auto image = fmt::format_tool_result("Read", json::Value::parse(R"({"type":"image","file":{"base64":"QUJD"}})"));
  const auto& image_blocks = std::get<std::vector<api::ToolResultContentBlock>>(image);
  ASSERT_EQ(image_blocks.size(), 1u);
  EXPECT_EQ(std::get<api::tool_result::Image>(image_blocks[0]).source.media_type, "image/png");

  // The size comes from originalSize, not from the length of the data: 1048576 / 1024 / 1024 gives
  // 1.0 MB. The description has to come before the document block.
  auto pdf = fmt::format_tool_result(
      "Read",
      json::Value::parse(R"({"type":"pdf","file":{"base64":"UERG","filePath":"/d.pdf","originalSize":1048576}})"));
  const auto& pdf_blocks = std::get<std::vector<api::ToolResultContentBlock>>(pdf);
  ASSERT_EQ(pdf_blocks.size(), 2u);
  EXPECT_EQ(std::get<api::tool_result::Text>(pdf_blocks[0]).text, "PDF file read: /d.pdf (1.0 MB)");
  EXPECT_EQ(std::get<api::tool_result::Document>(pdf_blocks[1]).source.media_type, "application/pdf");

  // The second page has no data and is skipped, which leaves one text and two images, yet the text
  // still says 3 because it uses the count field. A page without a type defaults to image/jpeg,
  // unlike the single image above. The missing path and size show as <unknown> and 0 bytes.
  auto parts = fmt::format_tool_result(
      "Read",
      json::Value::parse(
          R"({"type":"parts","file":{"count":3,"pages":[{"base64":"a"},{},{"base64":"c","type":"image/png"}]}})"));
  const auto& part_blocks = std::get<std::vector<api::ToolResultContentBlock>>(parts);
  ASSERT_EQ(part_blocks.size(), 3u);
  EXPECT_EQ(std::get<api::tool_result::Text>(part_blocks[0]).text,
            "PDF pages extracted: 3 page(s) from <unknown> (0 bytes)");
  EXPECT_EQ(std::get<api::tool_result::Image>(part_blocks[1]).source.media_type, "image/jpeg");
  EXPECT_EQ(std::get<api::tool_result::Image>(part_blocks[2]).source.media_type, "image/png");

  // A pdf without data is sent as JSON.
  EXPECT_TRUE(std::holds_alternative<std::string>(
      fmt::format_tool_result("Read", json::Value::parse(R"({"type":"pdf","file":{}})"))));
}

TEST(ToolResultFormatting, SizeTexts) {
  EXPECT_EQ(fmt::size_text(1048576), "1.0 MB");
  EXPECT_EQ(fmt::size_text(1023), "1023 bytes");
  // Whole kilobytes with halves going to the even number: 1536 / 1024 is 1.5 and gives 2, while
  // 2560 / 1024 is 2.5 and gives 2 as well.
  EXPECT_EQ(fmt::size_text(1536), "2 KB");
  EXPECT_EQ(fmt::size_text(2560), "2 KB");
}

TEST(ToolResultFormatting, CapKeepsWholeCharactersAndNamesTheFullLength) {
  // The cap is inclusive: exactly 100000 bytes pass without a notice.
  std::string exact(100000, 'a');
  EXPECT_EQ(fmt::cap_tool_result_text(exact), exact);
  std::string over = std::string(99999, 'a') + "\xC3\xA9";  // 100001 bytes, the last character straddles the cap
  // A cut at byte 100000 would split the two-byte character, so it moves back to 99999. The notice
  // says chars but counts bytes, and reports the length before the cut.
  auto capped = fmt::cap_tool_result_text(over);
  EXPECT_EQ(
      capped,
      std::string(99999, 'a') +
          "\n\n[... truncated \xE2\x80\x94 tool result was 100001 chars, capped at 100000 to fit context window]");
  // Through the generic rendering, a string output counts its quotes.
  auto big = fmt::format_tool_result("Bash", json::Value(std::string(100000, 'b')));
  EXPECT_TRUE(text_of(big).starts_with("\"bbb"));
  EXPECT_NE(text_of(big).find("tool result was 100002 chars"), std::string::npos);
}

TEST(ToolResultFormatting, ApprovalNote) {
  api::ToolResultContent text = std::string("result");
  // The note is trimmed and set off from the result by a blank line.
  fmt::append_approval_note(text, std::string("  fine by me "));
  EXPECT_EQ(text_of(text), "result\n\n*User note after approving this tool call: fine by me");
  // An empty result takes no separator, so the text does not start with blank lines.
  api::ToolResultContent empty = std::string();
  fmt::append_approval_note(empty, std::string("x"));
  EXPECT_EQ(text_of(empty), "*User note after approving this tool call: x");
  api::ToolResultContent unchanged = std::string("r");
  // A note of nothing but spaces counts as no note, the same as nullopt.
  fmt::append_approval_note(unchanged, std::string("   "));
  fmt::append_approval_note(unchanged, std::nullopt);
  EXPECT_EQ(text_of(unchanged), "r");
  api::ToolResultContent blocks =
      std::vector<api::ToolResultContentBlock>{api::tool_result::Text{"a"}, api::tool_result::Text{"b"}};
  // With block content the note becomes a third block and the existing two are not edited.
  fmt::append_approval_note(blocks, std::string("n"));
  EXPECT_EQ(std::get<std::vector<api::ToolResultContentBlock>>(blocks).size(), 3u);
}

TEST(ToolInputSummary, SummariesByToolName) {
  // One byte over the limit of 60: 57 are kept and three dots bring the summary back to 60. The
  // next string sits exactly on the limit and stays whole.
  std::string cmd61(61, 'x');
  std::string cmd60(60, 'y');
  // 62 bytes in total, so it is shortened; keeping 57 would end inside the character, and 56 are
  // kept.
  std::string multibyte = std::string(56, 'z') + "\xC3\xA9" + "tail";  // bytes 57-58 hold one character
  std::string desc100(100, 'd');
  struct Case {
    std::string tool;
    json::Value input;
    std::string expected;
  };
  // TaskCreate has a lower limit: 50 stay whole, 51 become 47 plus dots. An Agent of type
  // general-purpose is labelled Agent, another type by its own name, and the prompt serves when
  // there is no description. Values of the wrong type count as absent, so a numeric taskId gives
  // way to the text in task_id. Empty skill arguments still leave the space after the name.
  std::vector<Case> cases = {
      {"Bash", {{"command", cmd61}}, "Bash " + std::string(57, 'x') + "..."},
      {"Bash", {{"command", cmd60}}, "Bash " + cmd60},
      {"Bash", {{"command", multibyte}}, "Bash " + std::string(56, 'z') + "..."},
      {"Bash", json::Value::object(), "Bash"},
      {"Read", {{"file_path", "/tmp/a"}}, "Read /tmp/a"},
      {"Grep", {{"path", "src"}}, "Grep"},
      {"Grep", {{"pattern", 3}}, "Grep"},
      {"Grep", {{"pattern", "TODO"}, {"path", "src"}}, "Grep \"TODO\" in src"},
      {"Glob", {{"pattern", "*.cpp"}}, "Glob *.cpp"},
      {"WebSearch", {{"query", "weather"}}, "WebSearch \"weather\""},
      {"Skill", {{"skill", "review"}, {"args", ""}}, "/review "},
      {"Agent",
       {{"subagent_type", "general-purpose"}, {"description", desc100}},
       "Agent: " + std::string(57, 'd') + "..."},
      {"Agent", {{"subagent_type", "  "}}, "Agent"},
      {"Agent", {{"subagent_type", "explorer"}, {"prompt", "look"}}, "explorer: look"},
      {"TaskCreate", {{"subject", std::string(50, 's')}}, "TaskCreate: " + std::string(50, 's')},
      {"TaskCreate", {{"subject", std::string(51, 's')}}, "TaskCreate: " + std::string(47, 's') + "..."},
      {"TaskCreate", {{"subject", 7}}, "TaskCreate"},
      {"SendMessage", json::Value::object(), "SendMessage"},
      {"ToolSearch", json::Value::object(), "ToolSearch"},
      {"TaskStop", {{"taskId", 4}, {"task_id", "t-1"}}, "TaskStop t-1"},
      {"RunWorkflow", {{"name", "release"}}, "Workflow release"},
      {"ExitWorktree", {{"action", "keep"}}, "ExitWorktree (keep)"},
      {"FileEditTool", {{"file_path", "/a"}}, "FileEditTool"},
      {"mcp__srv__tool", {{"a", 1}}, "mcp__srv__tool"},
  };
  for (const auto& c : cases) EXPECT_EQ(fmt::tool_input_summary(c.tool, c.input), c.expected) << c.tool;
}

TEST(ToolInputSummary, Kinds) {
  EXPECT_EQ(fmt::tool_kind_for("Read"), ToolKind::Read);
  EXPECT_EQ(fmt::tool_kind_for("Write"), ToolKind::Edit);
  EXPECT_EQ(fmt::tool_kind_for("Grep"), ToolKind::Search);
  EXPECT_EQ(fmt::tool_kind_for("Bash"), ToolKind::Execute);
  EXPECT_EQ(fmt::tool_kind_for("web_search_20250305"), ToolKind::Fetch);
  // An alias is not resolved to its tool here and ends up as Other, though Write maps to Edit.
  EXPECT_EQ(fmt::tool_kind_for("FileEditTool"), ToolKind::Other);
}

}  // namespace
