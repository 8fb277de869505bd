// The log events of the configuration code, read back from the installed log (standard error
// redirected to a file): what is logged, at which level, and that no key is.
#include <sys/stat.h>

#include "config/config_dir.hpp"
#include "config/project_trust.hpp"
#include "config/provider_resolution.hpp"
#include "config_fixture.hpp"
#include "platform/log/log.hpp"
#include "support/log_capture.hpp"
#include "platform/base/environment.hpp"

namespace tavik::config {
namespace {

using testing::ConfigFixture;
using ConfigLogTest = ConfigFixture;

TEST_F(ConfigLogTest, EventsNameWhatHappenedAndNoKey) {
  tavik::testing::LogCapture capture("debug");
  ASSERT_TRUE(capture.installed());

  tavik::env::set_override("TAVIK_CONFIG_DIR", std::nullopt);
  const stdfs::path legacy = home_ / ".keshro";
  write_file(
      legacy / "config.json",
      R"({"activeCustomProvider":"p","customProviders":[{"name":"p","baseUrl":"u","apiKey":"sk-secret-123456"}]})");
  ::mkfifo((legacy / "pipe").c_str(), 0600);
  EXPECT_EQ(resolve_config_dir(), legacy);  // failed: warn, legacy used
  stdfs::remove(legacy / "pipe");
  // A staging directory of a process that died mid-copy is cleared on the next attempt.
  stdfs::create_directories(home_ / ".tavik.migrating-999999999-1" / "half");
  EXPECT_EQ(resolve_config_dir(), home_ / ".tavik");  // migrated: info
  EXPECT_FALSE(stdfs::exists(home_ / ".tavik.migrating-999999999-1"));
  auto resolved = resolve_custom_provider(resolve_config_dir(), std::nullopt);
  EXPECT_TRUE(std::holds_alternative<ResolvedCustomProvider>(resolved));

  // A configuration directory other users can enter is restricted, with a warning.
  tavik::env::set_override("TAVIK_CONFIG_DIR", dir_.c_str());
  stdfs::create_directories(dir_);
  ::chmod(dir_.c_str(), 0755);
  EXPECT_EQ(resolve_config_dir(), dir_);
  struct stat dir_stat {};
  ASSERT_EQ(::stat(dir_.c_str(), &dir_stat), 0);
  EXPECT_EQ(dir_stat.st_mode & 07777, 0700u);
  tavik::env::set_override("TAVIK_CONFIG_DIR", std::nullopt);

  persist_trust_acceptance(home_);  // debug: skipped
  write_file(home_ / ".tavik" / "config.json", "{broken");
  persist_trust_acceptance(root_ / "project");  // warn: cannot read

  const std::string log = capture.finish();
  EXPECT_NE(log.find("WARN failed to migrate legacy config dir, falling back to legacy path legacy=" + legacy.string() +
                     " target=" + (home_ / ".tavik").string() + " error="),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("INFO migrated legacy config directory legacy="), std::string::npos) << log;
  EXPECT_NE(log.find("DEBUG skipping trust persistence for home-or-above directory path=" + home_.string() + "\n"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("WARN failed to read config for trust save error=\"failed to parse config at"), std::string::npos)
      << log;
  EXPECT_NE(log.find("WARN restricted config directory to its owner (it was accessible to other users) path=" +
                     dir_.string() + " old_mode=0755 new_mode=0700"),
            std::string::npos)
      << log;
  EXPECT_EQ(log.find("sk-secret"), std::string::npos) << log;
}

}  // namespace
}  // namespace tavik::config
