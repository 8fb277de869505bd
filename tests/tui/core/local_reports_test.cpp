// The texts of the interface's own report commands.

#include "tui/runner/local_reports.hpp"

#include <gtest/gtest.h>

namespace tavik::tui::runner {
namespace {

// The source travels as a raw number. The report below turns 0 into built-in, 1 into user, 2 into
// project and 42 into mcp.
skills::SkillEntry skill(std::string name, std::string description, std::uint8_t source,
                         std::optional<std::string> when_to_use = std::nullopt) {
  skills::SkillEntry e;
  e.name = std::move(name);
  e.description = std::move(description);
  e.source = source;
  e.when_to_use = std::move(when_to_use);
  return e;
}

TEST(SkillsReport, OneLinePerSkillWithItsDescriptionAndSource) {
  EXPECT_EQ(skills_report({}), "No skills are currently registered for this session.");
  // Descriptions and usage hints are trimmed before printing, and a hint or description of white
  // space alone counts as absent. That is why "notes" ends at its source tag, with neither dash
  // nor colon.
  EXPECT_EQ(skills_report({skill("batch", "  Run work in parallel \n", 0, " Use when many files change \n"),
                           skill("deploy", "deploy", 2, "Use when shipping"), skill("notes", "   ", 1, "  "),
                           skill("odd", "from somewhere new", 42)}),
            "Available skills (4):\n"
            "- batch \u2014 Run work in parallel [built-in]: Use when many files change\n"
            "- deploy [project]: Use when shipping\n"  // a description that only repeats the name is left out
            "- notes [user]\n"
            "- odd \u2014 from somewhere new [mcp]");
}

TEST(MemoryReport, EachFileWithItsTokenEstimate) {
  EXPECT_EQ(memory_report({}), "No loaded memory or instruction files were discovered for this session.");
  // Counts in the thousands are shortened to one decimal, so 12'345 prints as ~12.3k while 12
  // prints whole. The files keep the order in which they are passed in.
  EXPECT_EQ(memory_report({{"/home/me/.tavik/TAVIK.md", 12}, {"/w/p/TAVIK.md", 12'345}}),
            "Loaded memory/instruction files (2):\n"
            "- /home/me/.tavik/TAVIK.md (exists, ~12 tokens)\n"
            "- /w/p/TAVIK.md (exists, ~12.3k tokens)");
}

}  // namespace
}  // namespace tavik::tui::runner
