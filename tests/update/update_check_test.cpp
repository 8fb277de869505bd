// The update check against a local stand-in for the package registry.
#include <gtest/gtest.h>

#include "support/http_server/http_server.hpp"
#include "support/temp_dir.hpp"
#include "update/update_check.hpp"

namespace tavik::update {
namespace {

using tavik::testing::HttpServer;
using tavik::testing::Reply;

class UpdateCheckTest : public ::testing::Test {
 protected:
  UpdateCheckInputs inputs(const HttpServer& server, std::string package = "@morvatel/tavik") {
    UpdateCheckInputs in;
    in.config_dir = dir_.path();
    in.registry_base_url = server.base_url() + "/";
    in.package_name = std::move(package);
    in.current_version = "0.1.2";
    in.deadline = std::chrono::milliseconds(800);
    return in;
  }
  Result<UpdateCheckResult> check(UpdateCheckInputs in) { return rt_.block_on(check_for_update(std::move(in))); }
  void config(const std::string& updates) { dir_.write("config.json", "{\"updates\":" + updates + "}"); }

  testing::TempDir dir_{"tavik-update-check"};
  async::Runtime rt_;
};

// A scripted answer: a status and a body.
Reply answer(int status, std::string body) {
  Reply r;
  r.status = status;
  if (!body.empty()) r.chunks = {std::move(body)};
  return r;
}

Reply tags(const std::string& body) {
  Reply r = answer(200, body);
  r.headers = {{"Content-Type", "application/json"}};
  return r;
}

TEST_F(UpdateCheckTest, DecidesFromTheChannelsDistTag) {
  HttpServer server(tavik::testing::reply(tags(R"({"name":"x","dist-tags":{"latest":"0.1.3","stable":"0.1.2"}})")));
  struct Case {
    std::string updates;
    UpdateDecision::Kind want;
    const char* latest;
    const char* command;
  } cases[] = {
      {"{}", UpdateDecision::Kind::Available, "0.1.3", "npm install -g @morvatel/tavik@latest"},
      {R"({"channel":" stable "})", UpdateDecision::Kind::UpToDate, "0.1.2", "npm install -g @morvatel/tavik@stable"},
      {R"({"channel":"Stable"})", UpdateDecision::Kind::Available, "0.1.3", "npm install -g @morvatel/tavik@latest"},
      {R"({"skippedVersion":"0.1.3"})", UpdateDecision::Kind::Suppressed, "0.1.3", ""},
      {R"({"dismissedVersion":"0.1.3"})", UpdateDecision::Kind::Suppressed, "0.1.3", ""},
      {R"({"channel":"stable","dismissedVersion":"0.1.2"})", UpdateDecision::Kind::Suppressed, "0.1.2", ""},
  };
  for (const auto& c : cases) {
    config(c.updates);
    auto r = check(inputs(server));
    ASSERT_TRUE(r) << c.updates << ": " << r.error().message();
    EXPECT_EQ(r->decision.kind, c.want) << c.updates;
    EXPECT_EQ(r->latest_version, c.latest);
    EXPECT_EQ(r->current_version, "0.1.2");
    if (*c.command) EXPECT_EQ(r->install_command, c.command);
  }
  ASSERT_FALSE(server.requests().empty());
  EXPECT_EQ(server.requests().front().target, "/@morvatel%2ftavik");
}

// A registry that names no version for the channel: nothing skipped or dismissed matches it.
TEST_F(UpdateCheckTest, AnEmptyLatestVersionIsUnknownNotSuppressed) {
  HttpServer server(tavik::testing::reply(tags(R"({"name":"x","dist-tags":{"latest":""}})")));
  config("{}");
  auto r = check(inputs(server));
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->decision.kind, UpdateDecision::Kind::LatestVersionUnknown);
}

TEST_F(UpdateCheckTest, BadAnswersFailWithTheReadersError) {
  struct Case {
    std::string body;
    const char* message_has;
  } cases[] = {
      {"<html>not json</html>", "at line 1 column"},
      {R"({"error":"Not found"})", "missing field `dist-tags`"},
      {R"({"dist-tags":{"latest":7}})", "invalid type: integer `7`"},
      {R"({"dist-tags":{"stable":"1.0.0"}})", "npm metadata for @morvatel/tavik had no latest dist-tag"},
  };
  for (const auto& c : cases) {
    HttpServer server(tavik::testing::reply(tags(c.body)));
    auto r = check(inputs(server));
    ASSERT_FALSE(r) << c.body;
    EXPECT_NE(r.error().message().find(c.message_has), std::string::npos) << r.error().message();
  }
}

TEST_F(UpdateCheckTest, ARegistryThatHangsFailsAtTheDeadline) {
  Reply hang = tags("{\"dist-tags\":");
  hang.hang_after_chunks = true;
  hang.framing = Reply::Framing::Chunked;
  HttpServer server(tavik::testing::reply(hang));
  const auto start = std::chrono::steady_clock::now();
  auto r = check(inputs(server));
  const auto took = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(r);
  EXPECT_LT(took, std::chrono::seconds(5));
}

TEST_F(UpdateCheckTest, DisabledChecksAskNobody) {
  HttpServer server(tavik::testing::reply(tags(R"({"dist-tags":{"latest":"9.0.0"}})")));
  config(R"({"disabled":true})");
  auto r = check(inputs(server));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "update checks disabled by config");
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(UpdateCheckTest, StatusLinesShowPreferencesAndTheInstallation) {
  config::UpdatePreferences p;
  p.channel = "beta";
  p.skipped_version = "1.0.0";
  const DetectedInstallation native{InstallationSource::Native, "standalone Tavik-named executable: /usr/bin/tavik"};
  EXPECT_EQ(update_status_text(p, native),
            "disabled: no\nautoInstall: no\ninstallationSource: native\nautoInstallSupported: no\n"
            "autoInstallSupport: native standalone auto-install is not active yet; notify-only\n"
            "installationEvidence: standalone Tavik-named executable: /usr/bin/tavik\nchannel: beta\n"
            "skippedVersion: 1.0.0\ndismissedVersion: (none)");
  EXPECT_EQ(format_update_status(update_status_view({}, native))[6], "channel: latest");
  EXPECT_EQ(metadata_url("http://r/", "tavik-linux-x64"), "http://r/tavik-linux-x64");
}

}  // namespace
}  // namespace tavik::update
