// The scripted model server as a separate process, as end-to-end tests start it.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "api/client.hpp"
#include "api/riradidud/provider.hpp"
#include "platform/async/runtime.hpp"
#include "platform/json/json.hpp"
#include "support/run_binary/run_binary.hpp"

extern char** environ;

namespace {

namespace api = tavik::api;
namespace fs = std::filesystem;

struct TempDir {
  fs::path path;
  TempDir() {
    std::string tmpl = (fs::temp_directory_path() / "tavik-model-server-XXXXXX").string();
    path = ::mkdtemp(tmpl.data());
  }
  ~TempDir() { fs::remove_all(path); }
};

// The server running as a child; killed (by its own pid) when the test ends.
struct ServerProcess {
  pid_t pid = -1;
  int port = 0;

  explicit ServerProcess(std::vector<std::string> args) {
    int out[2];
    if (::pipe(out) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    args.insert(args.begin(), TAVIK_MODEL_SERVER_PATH);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    FILE* f = ::fdopen(out[0], "r");
    if (f && std::fscanf(f, "%d", &port) != 1) port = 0;
    if (f) std::fclose(f);
  }
  ~ServerProcess() {
    if (pid > 0) {
      ::kill(pid, SIGTERM);
      int status = 0;
      ::waitpid(pid, &status, 0);
    }
  }
};

TEST(ModelServerProcess, ServesTheScriptAndRecordsRequests) {
  TempDir dir;
  const fs::path script = dir.path / "script.json";
  const fs::path record = dir.path / "requests.jsonl";
  std::ofstream(script) << R"({"responses":[
      {"text":"from a process","textChunks":["from ","a process"]},
      {"blocks":[{"type":"tool_use","id":"toolu_9","name":"Read","input":{"path":"/tmp/x"},"parts":3}]}]})";
  ServerProcess server({"--script", script.string(), "--record", record.string()});
  ASSERT_GT(server.port, 0);

  auto options = api::riradidud::default_config();
  options.base_url = "http://127.0.0.1:" + std::to_string(server.port);
  options.api_key = "sk-test-key";
  auto [provider, http] = api::riradidud::build_provider(options);
  api::ProviderAdapter client(provider, http);

  tavik::async::Runtime rt;
  auto first = rt.block_on(client.complete(api::user_text_request("m", "one")));
  ASSERT_TRUE(first) << first.error().display();
  EXPECT_EQ(api::provider::message_text(*first), "from a process");
  auto second = rt.block_on(client.complete(api::user_text_request("m", "two")));
  ASSERT_TRUE(second) << second.error().display();
  auto& tool = std::get<api::block::ToolUse>(second->content.at(0));
  EXPECT_EQ(tool.input, (tavik::json::Value{{"path", "/tmp/x"}}));

  std::ifstream in(record);
  std::vector<tavik::json::Value> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(*tavik::json::parse(line));
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0]["path"], "/v1/messages");
  EXPECT_EQ(lines[0]["headers"]["riradidud-version"], "2023-06-01");
  EXPECT_EQ(lines[1]["body"]["messages"][0]["content"][0]["text"], "two");
}

TEST(ModelServerProcess, RefusesABadScriptWithAMessageNamingTheFix) {
  TempDir dir;
  const fs::path script = dir.path / "script.json";
  std::ofstream(script) << R"({"responses":[{"status":"429"}]})";
  auto r = tavik::test::run_binary(TAVIK_MODEL_SERVER_PATH, {.args = {"--script", script.string()}});
  EXPECT_EQ(r.exit_code, 2);
  EXPECT_NE(r.err.find("responses[0]: \"status\" must be an HTTP status code"), std::string::npos) << r.err;
  auto missing = tavik::test::run_binary(TAVIK_MODEL_SERVER_PATH, {});
  EXPECT_EQ(missing.exit_code, 2);
  EXPECT_NE(missing.err.find("--script FILE is required"), std::string::npos) << missing.err;
}

}  // namespace
