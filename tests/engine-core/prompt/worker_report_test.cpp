// The worker's report file: which headings count as which section, when a report is valid, the
// texts a worker is shown, and the commit hash an implementation report names.
#include "engine-core/prompt/worker_report.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/temp_dir.hpp"

namespace {

using namespace tavik::engine::coordinator_mode;
using tavik::testing::TempDir;

// The order is part of the contract: missing_sections is compared as a whole vector, so a
// validator that listed the same names in another order would fail. "Implementation Commit" is
// left out because it is needed only under the conditions tested further down.
const std::vector<std::string> kSix = {"Summary",          "Files Changed / Inspected", "Evidence", "Verification / Tests",
                                       "Blockers / Assumptions", "Final Status"};

// Every section has a body, since a heading alone does not satisfy the validator. The last body
// ends with a line break, so `extra` can begin with a new heading and be read as a section of its
// own.
std::string full_report(std::string_view extra = "") {
  return "# Report\n\n## Summary\nFixed it.\n\n## Files Changed / Inspected\nsrc/a.cpp:1-9\n\n## Evidence\nline 3\n\n"
         "## Verification / Tests\nctest passed\n\n## Blockers / Assumptions\nnone\n\n## Final Status\ndone\n" +
         std::string(extra);
}

// Each row is parsed as a whole text of one line. One to six # signs followed by white space make
// a heading, at any indentation tried here; "####### Summary" has seven and "#Summary" has no
// white space, so neither counts. Closing # signs, trailing colons, surrounding asterisks, letter
// case and the underscore do not prevent a match with a section.
TEST(WorkerReport, HeadingsAndTheirSections) {
  const struct {
    const char* line;
    bool heading;
    // Null covers two cases, which `heading` tells apart: a line that is no heading, and a heading
    // such as "## Conclusion" that belongs to no known section. The second kind still matters,
    // because it ends the body before it.
    const char* section;  // null: none
  } rows[] = {
      {"# summary:\n", true, "Summary"},
      {"### **Files Touched**\n", true, "Files Changed / Inspected"},
      {"###### Concrete Evidence\n", true, "Evidence"},
      {"## Summary ##\n", true, "Summary"},
      {"## Summary:::\n", true, "Summary"},
      {"## **Summary**:\n", true, nullptr},  // the colon outside the asterisks keeps them on
      {"            ## Tests\n", true, "Verification / Tests"},
      {"####### Summary\n", false, nullptr},
      {"#Summary\n", false, nullptr},
      {"Summary\n", false, nullptr},
      {"=======\n", false, nullptr},
      {"##\n", true, nullptr},    // the line break is the white space after the run
      {"##", false, nullptr},     // at the very end of the text: no heading
      {"##\tOpen Questions\n", true, "Blockers / Assumptions"},
      {"##\xC2\xA0Status\n", true, "Final Status"},
      {"## Implementation_Commit\n", true, "Implementation Commit"},
      {"## Conclusion\n", true, nullptr},
  };
  for (const auto& row : rows) {
    const auto headings = parse_report_headings(row.line);
    // An assertion rather than an expectation, because the lines below index headings[0], which
    // does not exist when the parser finds nothing.
    ASSERT_EQ(headings.size(), row.heading ? 1u : 0u) << row.line;
    if (!row.heading) continue;
    EXPECT_EQ(headings[0].section, row.section ? std::optional<std::string>(row.section) : std::nullopt) << row.line;
    // The range covers the whole line, not just the title: it starts at 0 even for the row with
    // twelve leading spaces.
    EXPECT_EQ(headings[0].line_start, 0u);
    // The end is a byte offset just past the line break. "## Summary ##\n" gives 14, and the
    // no-break space in "##\xC2\xA0Status\n" counts as two bytes, giving 11.
    EXPECT_EQ(headings[0].line_end, std::string_view(row.line).size());
  }
}

TEST(WorkerReport, ValidationOfFilesOnDisk) {
  TempDir dir("worker-report");
  // Uses every heading level from one to six in turn. The report is still valid, so depth carries
  // no nesting: a deeper heading closes the section above it instead of becoming part of its body.
  const std::string aliases =
      "# summary:\nok\n## **Files Touched**\na.cpp\n### Concrete Evidence\nx\n#### Tests\ny\n##### Open Questions\nz\n"
      "###### Status\nfine\n";
  const struct {
    const char* name;
    std::string content;
    bool valid;
    // Holds absent sections and sections whose bodies are all empty alike, in the order of kSix.
    // Only the message separates the two causes.
    std::vector<std::string> missing;
    std::string message;  // empty: none
  } rows[] = {
      {"full", full_report(), true, {}, ""},
      {"aliases", aliases, true, {}, ""},
      {"no-evidence-no-status",
       "## Summary\na\n## Files Changed\nb\n## Verification\nc\n## Blockers\nd\n",
       false,
       {"Evidence", "Final Status"},
       "report is missing required sections"},
      // A bare "##" ends the Summary body before its text.
      {"bare-run",
       "## Summary\n##\ntext\n## Files Changed\nb\n## Evidence\nc\n## Tests\nd\n## Blockers\ne\n## Status\nf\n",
       false,
       {"Summary"},
       "report has missing sections or empty section bodies; empty bodies: Summary"},
      // An unknown heading right after Summary leaves Summary empty.
      {"unknown-after",
       "## Summary\n### Notes\nx\n## Files Changed\nb\n## Evidence\nc\n## Tests\nd\n## Blockers\ne\n## Status\nf\n",
       false,
       {"Summary"},
       "report has missing sections or empty section bodies; empty bodies: Summary"},
      // Summary given twice, the second filled: satisfied, yet named among the empty bodies.
      {"twice",
       "## Summary\n\n## Summary\nreal\n## Files Changed\nb\n## Evidence\nc\n## Tests\nd\n## Blockers\ne\n",
       false,
       {"Final Status"},
       "report has missing sections or empty section bodies; empty bodies: Summary"},
      {"blank", "\n\n   \n", false, kSix, "report file contains only whitespace"},
      {"not-utf8", "## Summary\n\xFF\xFE\n", false, kSix,
       "report file is not readable UTF-8 text: stream did not contain valid UTF-8"},
  };
  for (const auto& row : rows) {
    const std::string path = dir.write(row.name, row.content);
    // The commit flag is on, yet six sections are enough, because the task kind is "research".
    const auto v = validate_worker_report(path, "research", true);
    EXPECT_EQ(v.valid, row.valid) << row.name;
    EXPECT_EQ(v.missing_sections, row.missing) << row.name;
    EXPECT_EQ(v.message.value_or(""), row.message) << row.name;
    // The size is reported for rejected files too: "blank" has 6 bytes and "not-utf8" has 14, even
    // though its text cannot be decoded.
    EXPECT_EQ(v.size_bytes, row.content.size()) << row.name;
  }

  // A file of zero bytes has its own message, distinct from the one for a file holding only white
  // space.
  const auto empty = validate_worker_report(dir.write("empty", ""), std::nullopt, false);
  EXPECT_FALSE(empty.valid);
  EXPECT_EQ(empty.message, "report file is empty");
  EXPECT_EQ(empty.size_bytes, 0u);
  EXPECT_EQ(empty.missing_sections, kSix);

  // This is the one failing read whose whole message is compared, including the system's error
  // text and number. The arguments would require a commit section, but an unreadable file is still
  // reported with the basic six.
  const auto missing = validate_worker_report(dir.file("nowhere.md"), "implementation", true);
  EXPECT_EQ(missing.message, "report file is missing or unreadable: No such file or directory (os error 2)");
  EXPECT_EQ(missing.missing_sections, kSix);  // never the seventh in these cases

  // A directory exists, so it is not reported as missing; it fails as unreadable text. Only the
  // start of the message is compared, which leaves the cause after the colon open.
  const auto directory = validate_worker_report(dir.path().string(), std::nullopt, false);
  EXPECT_FALSE(directory.valid);
  EXPECT_TRUE(directory.message->starts_with("report file is not readable UTF-8 text: ")) << *directory.message;
}

TEST(WorkerReport, OnlyAnImplementationThatMustCommitNeedsTheCommitSection) {
  TempDir dir("worker-report");
  const std::string path = dir.write("r.md", full_report());
  // The same file passes three times because one condition is unmet each time: the kind is not
  // implementation, the flag is off, or the kind is spelled with a capital. The kind is compared
  // case-sensitively.
  EXPECT_TRUE(validate_worker_report(path, "research", true).valid);
  EXPECT_TRUE(validate_worker_report(path, "implementation", false).valid);
  EXPECT_TRUE(validate_worker_report(path, "Implementation", true).valid);
  // With both conditions met, the unchanged file fails, and the list names only the section that
  // was added to the requirements.
  const auto v = validate_worker_report(path, "implementation", true);
  EXPECT_FALSE(v.valid);
  EXPECT_EQ(v.missing_sections, std::vector<std::string>{"Implementation Commit"});
  EXPECT_TRUE(validate_worker_report(dir.write("c.md", full_report("\n## Implementation Commit\nabc1234\n")),
                                     "implementation", true)
                  .valid);
}

// The expected prompts are assembled from shared pieces and compared byte for byte, so a change of
// a single space or line break in the wording fails here.
TEST(WorkerReport, DescriptionAndCoercionPrompt) {
  WorkerReportValidation valid;
  valid.valid = true;
  EXPECT_EQ(report_invalid_message(valid), "report is valid");
  // The description is the message, then "; missing/invalid sections: ", then the names joined
  // with a comma and a space.
  WorkerReportValidation two;
  two.missing_sections = {"Evidence", "Final Status"};
  two.message = "report is missing required sections";
  EXPECT_EQ(report_invalid_message(two),
            "report is missing required sections; missing/invalid sections: Evidence, Final Status");
  // A default-constructed validation is invalid but has neither message nor sections, so a general
  // sentence stands in for both.
  EXPECT_EQ(report_invalid_message(WorkerReportValidation{}), "report is structurally invalid");

  const std::string headings =
      "1. `## Summary`\n2. `## Files Changed / Inspected`\n3. `## Evidence`\n4. `## Verification / Tests`\n"
      "5. `## Blockers / Assumptions`\n6. `## Final Status`";
  // Each "\\\n" is a real backslash followed by a line break in the prompt the worker receives. It
  // is not a continuation of the C++ literal, so removing the backslashes would change the
  // expected text.
  const std::string tail =
      "The harness has detected this and is asking you to fulfill the deliverable \\\n"
      "contract before the task can be marked complete. Use the Write tool **right now** \\\n"
      "to save your full structured report to that exact path.\n\n"
      "The report **must** be Markdown with exactly these required headings, and every \\\n"
      "section must have a non-empty body:\n\n";
  const std::string ending =
      "\n\nAfter Writing the file, respond with a brief 1-2 sentence confirmation. Do not \\\n"
      "skip this step \xE2\x80\x94 your work will be invisible to the coordinator without this report file.";
  const std::string head =
      "[harness coercion]\n\nYou completed your task without writing the required structurally valid report file "
      "at:\n\n  /r.md\n";
  // No validation and a passing one give the same prompt: the failure paragraph appears only when
  // there is a failure to describe.
  EXPECT_EQ(report_coercion_prompt("/r.md", nullptr), head + "\n" + tail + headings + ending);
  EXPECT_EQ(report_coercion_prompt("/r.md", &valid), head + "\n" + tail + headings + ending);

  // The prompt function takes no commit flag, so the validation is its only source for the seventh
  // heading. Here the missing section makes item 7 appear after the usual six.
  WorkerReportValidation commit;
  commit.missing_sections = {"Implementation Commit"};
  commit.message = "report is missing required sections";
  EXPECT_EQ(report_coercion_prompt("/r.md", &commit),
            head +
                "\n\nValidation failure detected: report is missing required sections; missing/invalid sections: "
                "Implementation Commit\n\n" +
                tail + headings + "\n7. `## Implementation Commit`" + ending);
}

TEST(WorkerReport, DeliverableInstructionsNameThePathAndTheCommitOnlyWhenAsked) {
  const std::string plain = report_deliverable_instructions("/home/u/.tavik/tasks/a.report.md", false);
  EXPECT_TRUE(plain.starts_with("## Required Deliverable \xE2\x80\x94 Output Report File\n\n"
                                "**Your primary deliverable is a structured report file at this exact path:**\n\n"
                                "`/home/u/.tavik/tasks/a.report.md`\n"));
  EXPECT_TRUE(plain.ends_with("\n---\n"));
  // The path used above contains no double underscore, so one found here would have to come from
  // the instruction text itself.
  EXPECT_EQ(plain.find("__"), std::string::npos);
  EXPECT_EQ(plain.find("Implementation Commit"), std::string::npos);
  // The names are searched for with their backticks and ##, so a mention in running prose would
  // not be enough.
  for (const auto& name : kSix) EXPECT_NE(plain.find("`## " + name + "`"), std::string::npos) << name;
  const std::string commit = report_deliverable_instructions("/r.md", true);
  EXPECT_NE(commit.find("Implementation tasks must additionally include a 7th section `## Implementation Commit`"),
            std::string::npos);
}

// A hash is a run of 7 to 40 hexadecimal digits, returned in lower case. It may follow a label,
// stand in backticks or a table cell, or sit in a sentence with no label at all.
TEST(WorkerReport, CommitHashOfAnImplementationReport) {
  // A run that is too long is refused outright, not cut to its first 40 digits; the row with 41
  // digits tests the same rule right at the limit.
  const std::string sixty_four(64, 'a');
  const std::string forty = "0123456789abcdef0123456789abcdef01234567";
  const struct {
    std::string body;
    std::optional<std::string> hash;
  } rows[] = {
      {"- **Commit**: `ABCDEF0123456`\n", "abcdef0123456"},
      {"HEAD-commit: abc1234\n", "abc1234"},
      {"`abc1234`\n", "abc1234"},
      {"| SHA | abc1234 |\n", "abc1234"},
      {"The work landed as " + forty + " after review.\n", forty},
      {"commit: " + sixty_four + "\n", std::nullopt},
      {"commit: abc123\n", std::nullopt},                                       // six digits
      {"commit: 0123456789abcdef0123456789abcdef012345678\n", std::nullopt},  // 41 digits
      {"no hash here\n", std::nullopt},
  };
  for (const auto& row : rows) {
    // The body is placed between two headings, so the section has to be found and closed before
    // its text is searched.
    EXPECT_EQ(extract_implementation_commit("## Summary\nx\n## Implementation Commit\n" + row.body + "## Final Status\n"),
              row.hash)
        << row.body;
  }
  // Only the commit section counts.
  EXPECT_EQ(extract_implementation_commit("## Summary\ncommit: abc1234\n"), std::nullopt);
  // The scan passes over a run that is too short and goes on: "12345" has five digits, "deadbeef"
  // has eight. Letters alone are accepted as a hash.
  EXPECT_EQ(find_commit_hash("x 12345 deadbeef"), "deadbeef");
}

}  // namespace
