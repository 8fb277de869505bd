// The scripted model server as a separate process, as end-to-end tests start it.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <thread>

#include "api/client.hpp"
#include "api/riradidud/provider.hpp"
#include "platform/async/runtime.hpp"
#include "platform/json/json.hpp"
#include "support/run_binary/run_binary.hpp"
#include "support/temp_dir.hpp"

// Runs the model server binary as a child process and checks it from outside. Two tests start it
// through ServerProcess, which learns the port from the child's stdout, send requests over
// loopback and then read back the record file the server writes, one JSON document per line. The
// last test runs the binary to its end and checks the exit code and stderr instead. The script
// file is written before the child starts, since the child gets its path on the command line.
extern char** environ;

namespace {

namespace api = tavik::api;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The server running as a child; killed (by its own pid) when the test ends.
struct ServerProcess {
  // Stays -1 when there is no child. The destructor signals positive pids alone, because kill with
  // 0 or -1 addresses a whole group of processes.
  pid_t pid = -1;
  // 0 means that no port was read, so a test asserts port > 0 before it connects.
  int port = 0;

  // Returns once the child has printed its port, so callers need no sleep or polling before they
  // connect. Nothing is thrown when the pipe or the spawn fails: port is then left at 0.
  explicit ServerProcess(std::vector<std::string> args) {
    int out[2];
    if (::pipe(out) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // These actions run in the child, in the order they are added, and leave the parent's own
    // stdout alone.
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    // posix_spawn takes a path and does not search PATH. The insert has to come before the loop
    // below, which stores pointers into these strings; inserting later could move them.
    args.insert(args.begin(), TAVIK_MODEL_SERVER_PATH);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    // The null pointer marks the end of the argument list for posix_spawn.
    argv.push_back(nullptr);
    // posix_spawn returns the error number directly, and pid is not defined after a failure, so it
    // is set back to -1.
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    // The parent's copy of the write end is closed by now, so a child that exits without printing
    // gives end of file here rather than an endless wait.
    FILE* f = ::fdopen(out[0], "r");
    if (f && std::fscanf(f, "%d", &port) != 1) port = 0;
    if (f) std::fclose(f);
  }
  // SIGTERM asks the child to stop, and waitpid then collects it, so that no zombie stays behind
  // for the rest of the test run.
  ~ServerProcess() {
    if (pid > 0) {
      ::kill(pid, SIGTERM);
      int status = 0;
      ::waitpid(pid, &status, 0);
    }
  }
};

TEST(ModelServerProcess, ServesTheScriptAndRecordsRequests) {
  tavik::testing::TempDir dir{"tavik-model-server"};
  const fs::path script = dir.path() / "script.json";
  const fs::path record = dir.path() / "requests.jsonl";
  // The stream is a temporary, so the file is flushed and closed at the end of this statement,
  // before the server is started.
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
  // at(0) throws on an empty answer and std::get throws on a block of another type, so either one
  // fails the test.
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

// A request is in the record as soon as it arrives, while its answer is still open: a test can
// wait on "the request was seen" during a long or held answer.
TEST(ModelServerProcess, RecordsARequestBeforeItsAnswerEnds) {
  tavik::testing::TempDir dir{"tavik-model-server"};
  const fs::path script = dir.path() / "script.json";
  const fs::path record = dir.path() / "requests.jsonl";
  std::ofstream(script) << R"({"responses":[{"text":"held open","hang":true}]})";
  ServerProcess server({"--script", script.string(), "--record", record.string()});
  ASSERT_GT(server.port, 0);

  // A plain socket is used because client.complete would not come back while the answer is held
  // open.
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(fd, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<std::uint16_t>(server.port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  const std::string body = R"({"model":"m","messages":[{"role":"user","content":"still waiting"}],"stream":true})";
  const std::string request =
      "POST /v1/messages HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
      "Content-Length: " +
      std::to_string(body.size()) + "\r\n\r\n" + body;
  // MSG_NOSIGNAL makes a closed connection a failed send instead of a SIGPIPE that would end the
  // whole test binary.
  ASSERT_EQ(::send(fd, request.data(), request.size(), MSG_NOSIGNAL), static_cast<ssize_t>(request.size()));

  // The answer holds the connection open until we leave; the record must not wait for it.
  std::string recorded;
  // The file is opened anew in each round, since it may not exist yet or may still be empty; both
  // leave recorded empty and lead to another try after 10 ms.
  for (auto until = std::chrono::steady_clock::now() + 30s;
       recorded.empty() && std::chrono::steady_clock::now() < until;) {
    std::ifstream in(record);
    std::getline(in, recorded);
    if (recorded.empty()) std::this_thread::sleep_for(10ms);
  }
  char probe = 0;
  // Looks at the connection without blocking or taking bytes. A positive count or EAGAIN means it
  // is still open; 0 would mean that the server has closed it. This must happen before our own
  // close.
  const ssize_t peeked = ::recv(fd, &probe, 1, MSG_PEEK | MSG_DONTWAIT);
  EXPECT_TRUE(peeked > 0 || (peeked < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))) << "the answer is still open";
  ::close(fd);
  ASSERT_FALSE(recorded.empty()) << "the request never reached the record";
  auto line = tavik::json::parse(recorded);
  ASSERT_TRUE(line);
  EXPECT_EQ((*line)["body"]["messages"][0]["content"], "still waiting");
}

TEST(ModelServerProcess, RefusesABadScriptWithAMessageNamingTheFix) {
  tavik::testing::TempDir dir{"tavik-model-server"};
  const fs::path script = dir.path() / "script.json";
  // The status is a JSON string here, not a number, which is what makes the script invalid.
  std::ofstream(script) << R"({"responses":[{"status":"429"}]})";
  auto r = tavik::test::run_binary(TAVIK_MODEL_SERVER_PATH, {.args = {"--script", script.string()}});
  EXPECT_EQ(r.exit_code, 2);
  EXPECT_NE(r.err.find("responses[0]: \"status\" must be an HTTP status code"), std::string::npos) << r.err;
  auto missing = tavik::test::run_binary(TAVIK_MODEL_SERVER_PATH, {});
  EXPECT_EQ(missing.exit_code, 2);
  EXPECT_NE(missing.err.find("--script FILE is required"), std::string::npos) << missing.err;
}

}  // namespace
