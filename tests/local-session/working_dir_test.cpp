// The working directory an engine session starts in, from the launch options.

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "launch/launch_options.hpp"
#include "local-session/local_session.hpp"

namespace tavik::local_session {
namespace {

TEST(ResolveWorkingDir, GivenTextStandsAsItIsAndAnEmptyOneCountsAsNone) {
  const std::filesystem::path here = std::filesystem::current_path();
  struct Case {
    const char* name;
    std::optional<std::string> text;
    std::filesystem::path expected;
  };
  const std::vector<Case> cases = {
      {"absent: the process's directory", std::nullopt, here},
      // An empty path is no directory; taken as it stands, every relative path would resolve
      // against nothing.
      {"empty: the process's directory", std::string(), here},
      {"relative: neither made absolute nor checked", std::string("no/such/dir"), "no/such/dir"},
      {"absolute: unchanged, trailing slash kept", std::string("/tmp/project/"), "/tmp/project/"},
  };
  for (const Case& c : cases) {
    launch::LaunchOptions options;
    options.working_dir_text = c.text;
    EXPECT_EQ(resolve_working_dir(options), c.expected) << c.name;
  }
}

}  // namespace
}  // namespace tavik::local_session
