#include "api/compact.hpp"

#include <gtest/gtest.h>

namespace {

namespace api = tavik::api;
using api::compact::summary_prompt;

TEST(SummaryPrompt, FixedFrameAndSectionTitles) {
  const std::string p = summary_prompt();
  EXPECT_TRUE(p.starts_with(
      "CRITICAL: Respond with TEXT ONLY. Do NOT call any tools.\n\n"
      "- Do NOT use Read, Bash, Grep, Glob, Edit, Write, or ANY other tool.\n"
      "- You already have all the context you need in the conversation above.\n"
      "- Tool calls will be REJECTED and will waste your only turn \xE2\x80\x94 you will fail the task.\n"
      "- Your entire response must be plain text: an <analysis> block followed by a <summary> block.\n\n"
      "Your task is to create a detailed summary of the conversation so far, paying close attention to the user's "
      "explicit requests and your previous actions.\nThis summary should be thorough"));
  EXPECT_NE(p.find("without losing context.\n\nBefore providing your final summary, wrap your analysis in <analysis> "
                   "tags to organize your thoughts and ensure you've covered all necessary points. In your analysis "
                   "process:\n\n1. "),
            std::string::npos);
  EXPECT_NE(p.find("2. Double-check for technical accuracy and completeness, addressing each required element "
                   "thoroughly.\n\nYour summary should include the following sections:\n\n1. Primary Request and "
                   "Intent:"),
            std::string::npos);
  // The compact-summary renderer finds sections by these titles; the order is fixed.
  std::size_t at = 0;
  for (const char* title :
       {"1. Primary Request and Intent:",
        "2. Key Technical Concepts:",
        "3. Files and Code Sections:",
        "4. Errors and fixes:",
        "5. Problem Solving:",
        "6. All user messages:",
        "7. Pending Tasks:",
        "8. Current Work:",
        "9. Optional Next Step:",
        "Here's an example of how your output should be structured:",
        "<example>",
        "<analysis>",
        "</analysis>",
        "<summary>",
        "1. Primary Request and Intent:",
        "9. Optional Next Step:",
        "</summary>",
        "</example>",
        "Please provide your summary based on the conversation so far, following this structure and ensuring "
        "precision and thoroughness in your response.",
        "There may be additional summarization instructions provided in the included context. If so, remember to "
        "follow these instructions when creating the above summary. Examples of instructions include:",
        "<example>\n## Compact Instructions\n",
        "<example>\n# Summary instructions\n"}) {
    const std::size_t found = p.find(title, at);
    ASSERT_NE(found, std::string::npos) << title;
    at = found + 1;
  }
  EXPECT_TRUE(p.ends_with(
      "</example>\n\n\nREMINDER: Do NOT call any tools. Respond with plain text only \xE2\x80\x94 an <analysis> block "
      "followed by a <summary> block. Tool calls will be rejected and you will fail the task."));
}

TEST(SummaryPrompt, ExtraInstructionsAreTrimmedAndBlankOnesIgnored) {
  const std::string plain = summary_prompt();
  EXPECT_EQ(summary_prompt(""), plain);
  EXPECT_EQ(summary_prompt(" \n\t "), plain);
  EXPECT_EQ(plain.find("Additional Instructions:"), std::string::npos);

  const std::string with = summary_prompt("\n  Keep  the test\noutput.  \n");
  EXPECT_NE(with.find("</example>\n\n\nAdditional Instructions:\nKeep  the test\noutput.\n\nREMINDER: "),
            std::string::npos);
  EXPECT_TRUE(with.ends_with("you will fail the task."));
}

}  // namespace
