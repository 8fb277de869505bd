// The update runner's state file and its lock.
#include <gtest/gtest.h>

#include "platform/fs/file_lock.hpp"
#include "support/temp_dir.hpp"
#include "update/update_state.hpp"

namespace tavik::update {
namespace {

TEST(UpdateStateTest, WritesNamedKeysInOrderThenSortedExtrasPrettyPrinted) {
  auto read = decode_update_state(R"({"zeta": 1, "lastRunUnixMs": 5, "checkStatus": "skipped",
      "lastDetectedInstallationSource": "native", "autoInstallObserved": true, "installationAttempted": false,
      "lastError": null, "alpha": {"list": [1, 2]}})");
  ASSERT_TRUE(read) << read.error().message();
  EXPECT_EQ(read->last_error, std::nullopt);
  EXPECT_EQ(encode_update_state(*read),
            "{\n"
            "  \"lastRunUnixMs\": 5,\n"
            "  \"lastDetectedInstallationSource\": \"native\",\n"
            "  \"checkStatus\": \"skipped\",\n"
            "  \"autoInstallObserved\": true,\n"
            "  \"installationAttempted\": false,\n"
            "  \"alpha\": {\n"
            "    \"list\": [\n"
            "      1,\n"
            "      2\n"
            "    ]\n"
            "  },\n"
            "  \"zeta\": 1\n"
            "}\n");
  read->last_error = "note";
  auto again = decode_update_state(encode_update_state(*read));
  ASSERT_TRUE(again);
  EXPECT_EQ(again->last_error, "note");
}

TEST(UpdateStateTest, RefusesBrokenRecords) {
  const std::string good_tail = R"("checkStatus": "skipped", "autoInstallObserved": false, "installationAttempted": false)";
  struct Case {
    std::string text;
    const char* message_has;
  } cases[] = {
      {R"({"lastRunUnixMs": 1, "lastDetectedInstallationSource": "Native", )" + good_tail + "}",
       "unknown installation type `Native`"},
      {R"({"lastRunUnixMs": -1, "lastDetectedInstallationSource": "native", )" + good_tail + "}", "-1"},
      {R"({"lastRunUnixMs": 1.5, "lastDetectedInstallationSource": "native", )" + good_tail + "}", "1.5"},
      {R"({"lastRunUnixMs": 1, "lastDetectedInstallationSource": "native", "autoInstallObserved": false,
          "installationAttempted": false})",
       "missing field `checkStatus`"},
      {R"({"lastRunUnixMs": 1, "lastDetectedInstallationSource": "native", "checkStatus": "a", )" + good_tail + "}",
       "duplicate field `checkStatus`"},
      {R"({"lastRunUnixMs": 1, "lastDetectedInstallationSource": "native", )" + good_tail + "} {}", ""},
  };
  for (const auto& c : cases) {
    auto r = decode_update_state(c.text);
    ASSERT_FALSE(r) << c.text;
    EXPECT_NE(r.error().message().find(c.message_has), std::string::npos) << r.error().message();
  }
  EXPECT_TRUE(decode_update_state(R"({"lastRunUnixMs": 1, "lastDetectedInstallationSource": "native", )" + good_tail +
                                  "}\n \t\r\n"));
}

TEST(UpdateStateTest, FileRoundTripCreatesTheDirectoryAndAMissingFileIsNoRecord) {
  testing::TempDir dir("tavik-update-state");
  const auto path = update_state_path(dir.path() / "new" / "config");
  auto none = read_update_state(path);
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);
  PersistedUpdateState s;
  s.last_run_unix_ms = 42;
  s.check_status = "skipped";
  ASSERT_TRUE(write_update_state(path, s));
  auto back = read_update_state(path);
  ASSERT_TRUE(back && *back);
  EXPECT_EQ((*back)->last_run_unix_ms, 42u);
  dir.write("new/config/update_state.json", "{\"lastRunUnixMs\":");
  auto broken = read_update_state(path);
  ASSERT_FALSE(broken);
  // The decoder's own message, as it is.
  EXPECT_EQ(broken.error().message(), decode_update_state("{\"lastRunUnixMs\":").error().message());
}

TEST(UpdateStateTest, LockIsExclusiveReportsContentionAndRemovesItsFileOnRelease) {
  testing::TempDir dir("tavik-update-lock");
  const auto path = update_lock_path(dir.path() / "cfg");
  UpdateLockResult first = acquire_update_lock(path);
  ASSERT_TRUE(first.guard) << first.error->message();
  EXPECT_TRUE(std::filesystem::exists(path));
  UpdateLockResult second = acquire_update_lock(path);
  ASSERT_TRUE(second.error);
  EXPECT_EQ(second.error->kind, UpdateLockError::Kind::Contended);
  EXPECT_EQ(second.error->message(), "another update process already holds lock " + path.string());
  first.guard.reset();
  EXPECT_FALSE(std::filesystem::exists(path));
  // A lock file left behind without a holder does not block the next pass.
  dir.write("cfg/update.lock", "");
  UpdateLockResult third = acquire_update_lock(path);
  EXPECT_TRUE(third.guard);
  // A path whose parent is a file cannot be locked at all.
  dir.write("plain", "x");
  UpdateLockResult bad = acquire_update_lock(dir.path() / "plain" / "update.lock");
  ASSERT_TRUE(bad.error);
  EXPECT_EQ(bad.error->kind, UpdateLockError::Kind::Io);
  EXPECT_NE(bad.error->message().find("failed to acquire update lock "), std::string::npos);
}

}  // namespace
}  // namespace tavik::update
