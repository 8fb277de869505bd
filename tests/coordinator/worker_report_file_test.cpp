// A coordinator worker's report file: where it lies, the explore auto-report, and the check that
// asks a worker once more when it ended without a valid report.
#include "coordinator/worker_report_file.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "engine/prompt/worker_report.hpp"
#include "platform/fs/files.hpp"
#include "support/temp_dir.hpp"

namespace {

using namespace tavik;
using namespace tavik::coordinator;
namespace ts = tavik::testing;
namespace cm = tavik::engine::coordinator_mode;

// Sets an environment variable for one scope and puts the old value back.
class EnvVar {
 public:
  EnvVar(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) {
      ::setenv(name, value, 1);
    } else {
      ::unsetenv(name);
    }
  }
  ~EnvVar() {
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

const std::string kValidReport =
    "## Summary\nDone.\n## Files Changed / Inspected\na.cpp\n## Evidence\nline 1\n## Verification / Tests\nran\n"
    "## Blockers / Assumptions\nnone\n## Final Status\ncomplete\n";

TEST(WorkerReportFile, ThePathLiesInTheHomeAndKeepsSafeCharacters) {
  ts::TempDir home("report-home");
  ts::TempDir profile("report-profile");
  {
    EnvVar h("HOME", home.path().c_str());
    const struct {
      const char* id;
      const char* file;
    } rows[] = {{"agent-1_x", "agent-1_x.report.md"},
                {"a1/b:c", "a1_b_c.report.md"},
                {"../../etc", "______etc.report.md"},
                {"", "agent-report.report.md"},
                {"\xC3\xA9\xE2\x82\xAC", "__.report.md"}};
    for (const auto& row : rows) {
      EXPECT_EQ(worker_report_path(row.id), (home.path() / ".tavik" / "tasks" / row.file).string()) << row.id;
    }
    EXPECT_TRUE(std::filesystem::is_directory(home.path() / ".tavik" / "tasks"));
  }
  {
    EnvVar h("HOME", nullptr);
    EnvVar p("USERPROFILE", profile.path().c_str());
    EXPECT_EQ(worker_report_path("w"), (profile.path() / ".tavik" / "tasks" / "w.report.md").string());
  }
}

TEST(WorkerReportFile, TheExploreAutoReportIsAValidReportOfTheAnswer) {
  ts::TempDir dir("auto-report");
  const std::string path = (dir.path() / "deep" / "er" / "r.report.md").string();
  ASSERT_TRUE(write_auto_report(path, "\n\n  Found the parser in src/p.cpp:12.  \n\n"));
  const auto text = fs::read_file(path);
  ASSERT_TRUE(text);
  EXPECT_TRUE(text->starts_with("# Explore Agent Report\n\n## Summary\n\nFound the parser in src/p.cpp:12.\n\n"));
  EXPECT_NE(text->find("## Evidence\n\nFound the parser in src/p.cpp:12.\n\n"), std::string::npos);
  EXPECT_TRUE(cm::validate_worker_report(path, "research", false).valid);

  const std::string empty = explore_auto_report("  \n");
  EXPECT_NE(empty.find("## Summary\n\nAuto-report was generated from empty final text; no worker summary was provided."),
            std::string::npos);
  EXPECT_NE(empty.find("## Evidence\n\nAuto-report was generated from empty final text; no worker evidence was provided."),
            std::string::npos);
  EXPECT_TRUE(cm::validate_worker_report(dir.write("e.md", empty), std::nullopt, false).valid);

  // A parent that is a file: the error names the path and the cause.
  const std::string blocked = dir.write("file", "x") + "/r.md";
  auto failed = write_auto_report(blocked, "answer");
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().message().starts_with("Worker completed but the harness could not write the report file at " +
                                                   blocked + ": "))
      << failed.error().message();
}

TEST(WorkerReportFile, TheValidatorAsksOnceAndOnlyWhileTheReportIsInvalid) {
  ts::TempDir dir("report-validator");
  const std::string path = dir.file("r.md");
  auto counters = std::make_shared<CoercionCounters>();
  ReportFileValidator missing(path, "research", false, counters);
  const auto first = missing.validate(api::ModelTurnResponse{});
  ASSERT_TRUE(first);
  ASSERT_EQ(first->message.content.size(), 1u);
  const auto* text = std::get_if<api::block::Text>(&first->message.content[0]);
  ASSERT_TRUE(text);
  EXPECT_TRUE(text->text.starts_with("[harness coercion]\n\nYou completed your task without writing the required "
                                     "structurally valid report file at:\n\n  " +
                                     path + "\n\n\nValidation failure detected: report file is missing or unreadable: "));
  EXPECT_FALSE(first->forced_tool_choice);
  EXPECT_FALSE(missing.validate(api::ModelTurnResponse{})) << "asked once only";
  EXPECT_EQ(counters->report_file_failures.load(), 1u);
  EXPECT_EQ(counters->coercions_emitted.load(), 1u);

  dir.write("r.md", kValidReport);
  ReportFileValidator present(path, "research", false, counters);
  EXPECT_FALSE(present.validate(api::ModelTurnResponse{}));
  EXPECT_EQ(counters->coercions_emitted.load(), 1u);
}

}  // namespace
