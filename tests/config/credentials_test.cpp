/*
 * Drives the OAuth token store through real files: tokens are written to, read from and cleared
 * out of .credentials.json in the fixture's scratch directory, and the tests compare exact text,
 * permission bits and error messages. A write reads the existing file first, so it keeps foreign
 * keys and refuses a file it cannot parse. Logout edits config.json as well, so those tests check
 * both files.
 */
#include "config/credentials.hpp"

#include <sys/stat.h>

#include <atomic>
#include <random>
#include <thread>
#include <vector>

#include "config/config_document.hpp"
#include "config_fixture.hpp"

namespace tavik::config {
namespace {

using testing::ConfigFixture;

// Obviously fake token values, different on every run.
std::string fake(std::string_view kind) {
  // One generator serves all calls and has no lock, so call this from the main thread only; the
  // concurrent test builds its token strings without it.
  static std::mt19937_64 rng{std::random_device{}()};
  return "fake-" + std::string(kind) + "-" + std::to_string(rng());
}

class CredentialsStore : public ConfigFixture {
 protected:
  stdfs::path file() const { return dir_ / ".credentials.json"; }
  // The mask keeps the set-id and sticky bits too, so a comparison with 0600 also fails if one of
  // those is set. After a failed stat the zeroed struct gives mode 0.
  mode_t mode_of(const stdfs::path& p) const {
    struct stat st {};
    EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
    return st.st_mode & 07777;
  }
};

TEST_F(CredentialsStore, MissingFileReadsEmptyAndFirstWriteCreatesAPrivateFile) {
  // Neither the file nor dir_ exists yet: that reads as success with no tokens, not as an error.
  auto empty = read_credentials(dir_);
  ASSERT_TRUE(empty) << empty.error().message();
  EXPECT_FALSE(empty->openai_oauth);
  EXPECT_TRUE(empty->rest.empty());

  const OpenAIOAuthTokens tokens{fake("access"), fake("refresh"), 1700000000000};
  ASSERT_TRUE(write_credentials(dir_, tokens));
  EXPECT_EQ(mode_of(file()), 0600u);
  EXPECT_EQ(mode_of(dir_), 0700u);
  // The whole text is compared, so two-space indentation and the absence of a final newline are
  // part of the expected format.
  EXPECT_EQ(read_file(file()), "{\n  \"openaiOAuth\": {\n    \"accessToken\": \"" + tokens.access_token +
                                   "\",\n    \"refreshToken\": \"" + *tokens.refresh_token +
                                   "\",\n    \"expiresAt\": 1700000000000\n  }\n}");
  auto back = read_credentials(dir_);
  ASSERT_TRUE(back);
  ASSERT_TRUE(back->openai_oauth);
  EXPECT_EQ(*back->openai_oauth, tokens);
  // Only the file and its lock are left: no temporary file stays behind.
  std::vector<std::string> names;
  // Directory iteration has no defined order, hence the sort. The lock file is expected to remain
  // after a write.
  for (const auto& e : stdfs::directory_iterator(dir_)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{".credentials.json", ".credentials.json.lock"}));
}

TEST_F(CredentialsStore, RewriteKeepsOtherKeysDropsUnknownTokenKeysAndOmitsAbsentFields) {
  // Null refreshToken and expiresAt read as absent. `extra` sits inside the token section and is
  // lost on rewrite, while alpha and zeta sit beside it and survive.
  write_file(file(), R"({"zeta": [1, {"b": 2, "a": 1}], "openaiOAuth": {"accessToken": "old", "extra": true,
    "refreshToken": null, "expiresAt": null}, "alpha": "x"})");
  ::chmod(file().c_str(), 0644);
  auto before = read_credentials(dir_);
  ASSERT_TRUE(before) << before.error().message();
  ASSERT_TRUE(before->openai_oauth);
  EXPECT_FALSE(before->openai_oauth->refresh_token);
  EXPECT_FALSE(before->openai_oauth->expires_at);

  const std::string access = fake("access");
  ASSERT_TRUE(write_credentials(dir_, OpenAIOAuthTokens{access, std::nullopt, std::nullopt}));
  // The token section comes first, then the other keys sorted at every depth: {"b": 2, "a": 1}
  // comes back as a, b, while the array keeps its order. Absent token fields are left out, not
  // written as null.
  EXPECT_EQ(read_file(file()), "{\n  \"openaiOAuth\": {\n    \"accessToken\": \"" + access +
                                   "\"\n  },\n  \"alpha\": \"x\",\n  \"zeta\": [\n    1,\n    {\n      \"a\": 1,\n"
                                   "      \"b\": 2\n    }\n  ]\n}");
  // A file that was readable by others is tightened when tokens are written into it.
  EXPECT_EQ(mode_of(file()), 0600u);
}

TEST_F(CredentialsStore, ParseFailuresNameTheFixHideValuesAndAreNeverOverwritten) {
  struct Case {
    const char* text;
    const char* reason;  // part of the reader's message
  };
  const std::string secret = fake("secret");
  const Case cases[] = {
      {"{not json", "key must be a string"},
      {"", "EOF while parsing"},
      {"[]", "invalid type"},
      {R"({"openaiOAuth": {"refreshToken": "r"}})", "missing field `accessToken`"},
      {R"({"openaiOAuth": {"accessToken": "a", "accessToken": "b"}})", "duplicate field `accessToken`"},
      {R"({"openaiOAuth": {"accessToken": "a", "expiresAt": -1}})", "expiresAt"},
      {R"({"openaiOAuth": {"accessToken": "a", "expiresAt": 1.5}})", "floating point"},
      {R"({"openaiOAuth": {"accessToken": "a"}} trailing)", "trailing characters"},
  };
  // Each row must fail the same way on read and on write, and leave its text on disk byte for
  // byte.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    write_file(file(), c.text);
    auto read = read_credentials(dir_);
    ASSERT_FALSE(read);
    const std::string& msg = read.error().message();
    // The path as it is, then the reader's words.
    EXPECT_EQ(msg.rfind("failed to parse tavik credentials at \"" + file().string() + "\": ", 0), 0u) << msg;
    EXPECT_NE(msg.find("fix the JSON in that file, or remove it and run `/login` again"), std::string::npos) << msg;
    // The write has valid tokens, so its only reason to fail is the damaged file; it returns the
    // same message as the read.
    auto write = write_credentials(dir_, OpenAIOAuthTokens{fake("access"), std::nullopt, std::nullopt});
    ASSERT_FALSE(write);
    EXPECT_EQ(write.error().message(), msg);
    EXPECT_EQ(read_file(file()), c.text);
  }
  // A token in a mistyped field is not quoted back.
  write_file(file(), R"({"openaiOAuth": {"accessToken": "a", "expiresAt": ")" + secret + "\"}}");
  auto read = read_credentials(dir_);
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().message().find(secret), std::string::npos) << read.error().message();
  EXPECT_NE(read.error().message().find("(value hidden)"), std::string::npos) << read.error().message();
}

TEST_F(CredentialsStore, UnwritableDirectoryFailsAndKeepsTheOldFile) {
  const OpenAIOAuthTokens first{fake("access"), fake("refresh"), 1};
  // This write creates dir_, the file and its lock, so the later failure comes from the closed
  // directory and not from a missing one.
  ASSERT_TRUE(write_credentials(dir_, first));
  const std::string before = read_file(file());
  ::chmod(dir_.c_str(), 0500);
  // Root can write despite mode 0500, so the failure checked below would not occur.
  if (::access(dir_.c_str(), W_OK) == 0) GTEST_SKIP() << "running as root: permissions are not enforced";
  auto st = write_credentials(dir_, OpenAIOAuthTokens{fake("access"), std::nullopt, std::nullopt});
  ::chmod(dir_.c_str(), 0700);
  ASSERT_FALSE(st);
  // The prefix shows that the failure came while writing the temporary file, before the old
  // credentials were replaced.
  EXPECT_EQ(st.error().message().rfind("failed to write temp credentials at ", 0), 0u) << st.error().message();
  EXPECT_EQ(read_file(file()), before);
}

TEST_F(CredentialsStore, ConcurrentWritersNeverLoseTheOtherKeysOrTearTheFile) {
  write_file(file(), R"({"keep": "me"})");
  std::vector<std::thread> writers;
  std::atomic<int> failures{0};
  for (int w = 0; w < 4; ++w) {
    // w is captured by value because the loop changes it while earlier threads are still running.
    writers.emplace_back([&, w] {
      for (int i = 0; i < 10; ++i) {
        OpenAIOAuthTokens t{"fake-access-" + std::to_string(w) + "-" + std::to_string(i), std::nullopt,
                            static_cast<std::uint64_t>(i)};
        if (!write_credentials(dir_, t)) ++failures;
        auto r = read_credentials(dir_);
        // Another thread may write between this thread's write and read, so the token need not be
        // its own. Only what holds for every version is checked: `keep` is there and some token is
        // present.
        if (!r || r->rest.value("keep", "") != "me" || !r->openai_oauth) ++failures;
      }
    });
  }
  for (auto& t : writers) t.join();
  EXPECT_EQ(failures.load(), 0);
}

TEST_F(CredentialsStore, LogoutClearsTokensAndResetsSignInKeys) {
  write_file(file(), R"({"openaiOAuth": {"accessToken": "a", "refreshToken": "r"}, "other": 1})");
  write_config(R"({"activeCustomProvider": "openai", "customProviders": [
    {"name": "openai", "format": "openai-responses", "baseUrl": "https://x", "apiKey": "$OPENAI_OAUTH_TOKEN", "model": "m"}],
    "oauthAccount": {"email": "x"}, "hasCompletedOnboarding": true, "subscriptionNoticeCount": 3, "theme": "dark"})");
  // No directory is passed; the fixture's TAVIK_CONFIG_DIR leads the call to both files.
  ASSERT_TRUE(logout_openai_oauth());
  EXPECT_EQ(read_file(file()), "{\n  \"other\": 1\n}");
  auto config = read_config_document(dir_);
  ASSERT_TRUE(config);
  EXPECT_FALSE(config->active_custom_provider);
  ASSERT_EQ(config->custom_providers.size(), 1u);
  // oauthAccount is gone, the onboarding flag goes from true to false, the notice count from 3 to
  // 0, and hasAvailableSubscription is added as false. theme stays, and so does the provider
  // entry, although it is no longer active.
  EXPECT_EQ(config->rest, json::Value::parse(R"({"hasAvailableSubscription": false, "hasCompletedOnboarding": false,
    "subscriptionNoticeCount": 0, "theme": "dark"})"));

  // Another active provider stays active; signed out already still rewrites both files.
  write_config(R"({"activeCustomProvider": "ds", "customProviders": [
    {"name": "ds", "baseUrl": "https://x", "apiKey": "$DEEPSEEK_API_KEY", "model": "m"}]})");
  ASSERT_TRUE(logout_openai_oauth());
  config = read_config_document(dir_);
  ASSERT_TRUE(config);
  EXPECT_EQ(config->active_custom_provider, std::optional<std::string>("ds"));
  // The default of -1 tells a missing key from a stored 0; this config had no such key before the
  // logout.
  EXPECT_EQ(config->rest.value("subscriptionNoticeCount", -1), 0);
}

TEST_F(CredentialsStore, LogoutWithADamagedCredentialsFileChangesNothing) {
  write_file(file(), "{oops");
  // Both keys here would change in a logout that got through, so an unchanged config.json shows
  // that the credentials failure stopped it before that file was touched.
  write_config(R"({"activeCustomProvider": "openai", "hasCompletedOnboarding": true})");
  const std::string config_before = config_text();
  auto st = logout_openai_oauth();
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message().rfind("failed to parse tavik credentials at ", 0), 0u);
  EXPECT_EQ(read_file(file()), "{oops");
  EXPECT_EQ(config_text(), config_before);
}

}  // namespace
}  // namespace tavik::config
