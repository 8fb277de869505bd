#include "tools-shell/result_display.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace tavik::tools_shell;
namespace rb = result_block;

// "Kind:text" for each block, so expectations read as one line.
std::vector<std::string> describe(const std::vector<ShellResultBlock>& blocks) {
  std::vector<std::string> out;
  for (const auto& block : blocks) {
    std::visit(
        [&](const auto& b) {
          using T = std::decay_t<decltype(b)>;
          if constexpr (std::is_same_v<T, rb::Image>) out.push_back("Image");
          if constexpr (std::is_same_v<T, rb::Stdout>) out.push_back("Stdout:" + b.text);
          if constexpr (std::is_same_v<T, rb::Stderr>) out.push_back("Stderr:" + b.text);
          if constexpr (std::is_same_v<T, rb::CwdNote>) out.push_back("CwdNote:" + b.text);
          if constexpr (std::is_same_v<T, rb::Status>) out.push_back("Status:" + b.text);
        },
        block);
  }
  return out;
}

std::vector<std::string> blocks_of(const std::string& result_text) {
  auto record = parse_bash_output(result_text);
  if (!record) return {"no record"};
  return describe(build_result_blocks(*record, 80, false));
}

TEST(ParseBashOutput, RecognisesOnlyShellRecords) {
  struct Case {
    std::string text;
    bool record;
  };
  std::vector<Case> cases = {
      {"{}", false},
      {"[]", false},
      {R"({"stdout": 3})", false},
      {R"({"stdout": 3, "stderr": null})", false},
      {"not json", false},
      {R"({"stdout":"a"} x)", false},
      {R"({"stderr":"e"})", true},
      {"  \n{\"stdout\":\"\"}\xC2\xA0", true},
      {R"({"Stdout":"a"})", false},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_bash_output(c.text).has_value(), c.record) << c.text;
  auto record = parse_bash_output(R"({"stderr":"e","isImage":"yes","noOutputExpected":true,"backgroundTaskId":""})");
  ASSERT_TRUE(record);
  EXPECT_EQ(record->stdout_text, "");
  EXPECT_FALSE(record->is_image);
  EXPECT_TRUE(record->no_output_expected);
  EXPECT_EQ(record->background_task_id, "");
}

TEST(BuildResultBlocks, BlocksInDisplayOrder) {
  const std::string sandbox = "<sandbox_violations>denied /etc</sandbox_violations>";
  struct Case {
    std::string name;
    std::string text;
    std::vector<std::string> expected;
  };
  std::vector<Case> cases = {
      {"image wins", R"({"stdout":"x","stderr":"y","isImage":true})", {"Image"}},
      {"only line breaks, nothing expected",
       R"({"stdout":"\r\n\n","stderr":"","noOutputExpected":true})",
       {"Status:Done"}},
      {"background with empty id",
       R"({"stdout":"","backgroundTaskId":""})",
       {"Status:Running in the background (\xE2\x86\x93 to manage)"}},
      {"empty interpretation falls through", R"({"stdout":"","returnCodeInterpretation":""})", {"Status:(No output)"}},
      {"empty interpretation then done",
       R"({"stdout":"","returnCodeInterpretation":"","noOutputExpected":true})",
       {"Status:Done"}},
      {"interpretation", R"({"stdout":"","returnCodeInterpretation":"No matches found"})", {"Status:No matches found"}},
      {"stdout with blank stderr", R"({"stdout":"\nout","stderr":" \n "})", {"Stdout:out"}},
      {"sandbox report removed", R"({"stdout":"","stderr":"oops\n)" + sandbox + R"(\n"})", {"Stderr:oops"}},
      {"unclosed report", R"({"stdout":"","stderr":"kept <sandbox_violations>lost"})", {"Stderr:kept"}},
      {"cwd notice split off",
       R"({"stdout":"","stderr":"err\nShell cwd was reset to /w"})",
       {"Stderr:err", "CwdNote:Shell cwd was reset to /w"}},
      {"notice followed by a line feed stays",
       R"({"stdout":"","stderr":"err\nShell cwd was reset to /w\n"})",
       {"Stderr:err\nShell cwd was reset to /w"}},
      {"notice only", R"({"stdout":"","stderr":"Shell cwd was reset to /w"})", {"CwdNote:Shell cwd was reset to /w"}},
      {"prefix mid-line is not a notice",
       R"({"stdout":"","stderr":"x Shell cwd was reset to /w"})",
       {"Stderr:x Shell cwd was reset to /w"}},
      {"stdout then stderr", R"({"stdout":"o","stderr":"e"})", {"Stdout:o", "Stderr:e"}},
  };
  for (const auto& c : cases) EXPECT_EQ(blocks_of(c.text), c.expected) << c.name;
}

TEST(StripSandboxViolations, EveryReportGoesAClosingMarkerAloneStays) {
  EXPECT_EQ(strip_sandbox_violations("a<sandbox_violations>1</sandbox_violations>b<sandbox_violations>2"
                                     "</sandbox_violations> c "),
            "ab c");
  EXPECT_EQ(strip_sandbox_violations(" a </sandbox_violations> "), " a </sandbox_violations> ");
}

TEST(SplitCwdResetNote, TakesOnlyAFinalLine) {
  auto [rest, note] = split_cwd_reset_note("Shell cwd was reset to /a\nmid\nShell cwd was reset to /b");
  EXPECT_EQ(rest, "Shell cwd was reset to /a\nmid");
  EXPECT_EQ(note, "Shell cwd was reset to /b");
  auto [whole, none] = split_cwd_reset_note("Shell cwd was reset to /a\ntail");
  EXPECT_EQ(whole, "Shell cwd was reset to /a\ntail");
  EXPECT_FALSE(none);
}

}  // namespace
