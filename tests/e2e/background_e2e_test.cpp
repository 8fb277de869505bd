// Background jobs through the real binary: `tavik --bg` queues a job, a real supervisor starts a
// real worker that runs the prompt against the scripted model server, and the job subcommands
// act on it through its files and its loopback endpoint.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "e2e/command_forms.hpp"
#include "support/model_server/model_server.hpp"
#include "support/run_binary/run_binary.hpp"
#include "support/shell_run.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;
using tavik::testing::CommandForm;
using tavik::testing::command_naming_forms;
using tavik::testing::ModelServer;
using tavik::testing::plant_command_forms;
using tavik::testing::ScriptedResponse;
using tavik::testing::text_response;
using tavik::testing::tool_use_response;

std::string read_file(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::string environ_of(pid_t pid) { return read_file("/proc/" + std::to_string(pid) + "/environ"); }

class BackgroundE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    for (auto d : {"home", "config", "work"}) fs::create_directories(root_.path() / d);
    std::system(("git -C '" + work().string() + "' init -q").c_str());
    server_.set_fallback(text_response("fallback answer"));
    json config = {{"activeCustomProvider", "scripted"},
                   {"customProviders",
                    {{{"name", "scripted"},
                      {"format", "riradidud"},
                      {"baseUrl", server_.base_url()},
                      {"apiKey", "sk-scripted-test"},
                      {"model", "verado-test"}}}}};
    std::ofstream(config_dir() / "config.json") << config.dump(2);
  }

  // Every supervisor and worker this test's configuration started is ended.
  void TearDown() override {
    const std::string marker = "TAVIK_CONFIG_DIR=" + config_dir().string();
    for (const auto& entry : fs::directory_iterator("/proc")) {
      const std::string name = entry.path().filename();
      if (name.find_first_not_of("0123456789") != std::string::npos) continue;
      const pid_t pid = std::stoi(name);
      if (pid == ::getpid()) continue;
      const std::string env = environ_of(pid);
      std::string needle = marker;
      needle.push_back('\0');
      if ((env + '\0').find(needle) != std::string::npos) ::kill(pid, SIGKILL);
    }
  }

  fs::path config_dir() const { return root_.path() / "config"; }
  fs::path work() const { return root_.path() / "work"; }
  fs::path job_dir(const std::string& id) const { return config_dir() / "jobs" / id; }

  // The work folder trusted; `modes`, when given, are the background permission modes accepted.
  void trust_work(std::vector<std::string> modes = {}) {
    json config = json::parse(read_file(config_dir() / "config.json"));
    config["projects"] = {{work().string(), {{"hasTrustDialogAccepted", true}}}};
    if (!modes.empty()) config["agentView"] = {{"acceptedBackgroundPermissionModes", modes}};
    std::ofstream(config_dir() / "config.json") << config.dump(2);
  }
  std::string git(const std::string& args) const {
    return tavik::testing::shell_value("git -C '" + work().string() + "' -c user.email=t@t -c user.name=t " + args);
  }
  // The work folder's repository with one commit holding a.txt ("one").
  void commit_a_file() {
    std::ofstream(work() / "a.txt") << "one\n";
    git("add a.txt");
    git("commit -qm init");
  }

  tavik::test::RunResult tavik(std::vector<std::string> args, const std::string& binary = TAVIK_BINARY_PATH) {
    tavik::test::RunOptions o;
    o.args = std::move(args);
    o.env = {{"HOME", (root_.path() / "home").string()},
             {"TAVIK_CONFIG_DIR", config_dir().string()},
             {"TAVIK_LOG_DIR", (root_.path() / "logs").string()},
             {"TAVIK_UPDATE_REGISTRY_URL", "http://127.0.0.1:9/"}};
    for (const auto& [name, value] : extra_env_) o.env[name] = value;
    o.unset_env = {"TAVIK_LOG", "RIRADIDUD_API_KEY", "DEEPSEEK_API_KEY", "OPENAI_API_KEY",
                   "VERADO_CODE_DISABLE_AGENT_VIEW"};
    o.cwd = work().string();
    o.timeout = 60s;
    return tavik::test::run_binary(binary, o);
  }

  std::string submit(const std::string& prompt, const std::string& binary = TAVIK_BINARY_PATH) {
    auto r = tavik({"--bg", prompt}, binary);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    std::smatch m;
    const std::regex re("backgrounded \u00b7 (bg-[0-9a-f]+)\n");
    if (!std::regex_search(r.out, m, re)) {
      ADD_FAILURE() << r.out << r.err;
      return "";
    }
    return m[1];
  }

  json state(const std::string& id) {
    const std::string text = read_file(job_dir(id) / "state.json");
    return text.empty() ? json() : json::parse(text, nullptr, false);
  }

  bool wait_for(const std::string& id, const std::function<bool(const json&)>& pred,
                std::chrono::milliseconds limit = 30s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      json s = state(id);
      if (s.is_object() && pred(s)) return true;
      std::this_thread::sleep_for(50ms);
    }
    return false;
  }
  bool wait_status(const std::string& id, const std::string& status, std::chrono::milliseconds limit = 30s) {
    return wait_for(id, [&](const json& s) { return s.value("status", "") == status; }, limit);
  }

  // Events are appended after the change they tell of is written: wait for the event itself.
  bool wait_event(const std::string& id, const std::string& kind, std::chrono::milliseconds limit = 30s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      auto kinds = event_kinds(id);
      if (std::find(kinds.begin(), kinds.end(), kind) != kinds.end()) return true;
      std::this_thread::sleep_for(50ms);
    }
    return false;
  }

  std::vector<std::string> event_kinds(const std::string& id) {
    std::vector<std::string> out;
    std::istringstream in(read_file(job_dir(id) / "events.jsonl"));
    for (std::string line; std::getline(in, line);) out.push_back(json::parse(line).value("kind", ""));
    return out;
  }

  static bool alive(pid_t pid) {
    const std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
    if (stat.empty()) return false;
    const auto close = stat.rfind(')');
    return close != std::string::npos && stat[close + 2] != 'Z';
  }

  // A signalled worker of the sanitizer build can take seconds to go on a loaded machine (its
  // exit scans for leaks); what matters is that it goes.
  static bool gone_within(pid_t pid, std::chrono::milliseconds limit = 30s) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (alive(pid)) {
      if (std::chrono::steady_clock::now() > until) return false;
      std::this_thread::sleep_for(50ms);
    }
    return true;
  }

  tavik::testing::TempDir root_{"tavik-e2e-bg"};
  ModelServer server_;
  std::map<std::string, std::string> extra_env_;  // for every run of the binary, and so its jobs
};

// The kinds without the session updates and the progress lines they gave the summary, which
// depend on how the answer was streamed and how fast.
std::vector<std::string> without_updates(std::vector<std::string> kinds) {
  std::erase(kinds, "session_update");
  std::erase(kinds, "summary_updated");
  return kinds;
}

TEST_F(BackgroundE2E, ABackgroundPromptRunsToCompletionUnderARealSupervisorAndWorker) {
  server_.push(text_response("All done here.", {"All ", "done ", "here."}));
  const std::string id = submit("write a hello file");
  ASSERT_FALSE(id.empty());
  ASSERT_TRUE(wait_status(id, "succeeded")) << state(id).dump(2);
  ASSERT_TRUE(wait_event(id, "completed"));
  json s = state(id);
  // The record as written, with the values that differ per run replaced.
  for (const char* k : {"createdAtMs", "updatedAtMs", "startedAtMs", "completedAtMs", "sortOrder", "pid",
                        "pidStartTicks", "ipcPort"}) {
    ASSERT_TRUE(s.contains(k)) << k;
  }
  std::string text = read_file(job_dir(id) / "state.json");
  text = std::regex_replace(
      text,
      std::regex("\"(ipcPort|sortOrder|pid|pidStartTicks|createdAtMs|updatedAtMs|startedAtMs|completedAtMs|eventCount)\": [0-9]+"),
      "\"$1\": N");
  text = std::regex_replace(text, std::regex("\"ipcToken\": \"[0-9a-f]{64}\""), "\"ipcToken\": \"T\"");
  text = std::regex_replace(text, std::regex("sess-[0-9a-f-]+"), "S");
  text = std::regex_replace(text, std::regex(id), "ID");
  text = std::regex_replace(text, std::regex(work().string()), "W");
  // Without a model summary the job closes with its newest progress line: its answer's last chunk,
  // or its title when that came after it.
  const std::string summary = s.value("summary", "");
  EXPECT_TRUE(summary == "responding: here." || summary == "session: Scripted session") << summary;
  text = std::regex_replace(text, std::regex("\"summary\": \"[^\"]*\""), "\"summary\": \"S\"");
  EXPECT_EQ(text,
            "{\n"
            "  \"jobId\": \"ID\",\n"
            "  \"sessionId\": \"S\",\n"
            "  \"cwd\": \"W\",\n"
            "  \"prompt\": \"write a hello file\",\n"
            "  \"ipcPort\": N,\n"
            "  \"ipcToken\": \"T\",\n"
            "  \"name\": \"write a hello file\",\n"
            "  \"pinned\": false,\n"
            "  \"sortOrder\": N,\n"
            "  \"status\": \"succeeded\",\n"
            "  \"pid\": N,\n"
            "  \"pidStartTicks\": N,\n"
            "  \"createdAtMs\": N,\n"
            "  \"updatedAtMs\": N,\n"
            "  \"startedAtMs\": N,\n"
            "  \"completedAtMs\": N,\n"
            "  \"runtime\": {\n"
            "    \"ruleVariables\": {}\n"
            "  },\n"
            "  \"exitCode\": 0,\n"
            "  \"summary\": \"S\",\n"
            "  \"eventCount\": N\n"
            "}\n");
  const auto kinds = event_kinds(id);
  // The folder is a repository without a commit, so no worktree can branch off it: the job works
  // in the folder itself and says why.
  EXPECT_EQ(without_updates(kinds), (std::vector<std::string>{"created", "queued_for_supervisor", "spawned",
                                                              "ipc_started", "worker_started", "worktree_skipped",
                                                              "session_started", "completed"}));
  // Each line is counted right after it is written: the count catches up with the lines.
  EXPECT_TRUE(wait_for(id, [&](const json& j) { return j["eventCount"].get<std::size_t>() == event_kinds(id).size(); }));
  // The streamed answer is in the log of session updates, chunk by chunk, and while the job ran
  // its summary said what it was doing.
  const std::string events = read_file(job_dir(id) / "events.jsonl");
  EXPECT_NE(events.find("\"text\":\"done \""), std::string::npos);
  EXPECT_NE(std::find(kinds.begin(), kinds.end(), "summary_updated"), kinds.end());
  // The first line the job took: its answer's first chunk, unless its title came first.
  const bool took_answer =
      events.find("\"kind\":\"summary_updated\",\"data\":{\"summary\":\"responding: All\"}") != std::string::npos;
  const bool took_title =
      events.find("\"kind\":\"summary_updated\",\"data\":{\"summary\":\"session: Scripted session\"}") !=
      std::string::npos;
  EXPECT_TRUE(took_answer || took_title) << events;
  // The job's own turn is the top of its conversation: there is no coordinator to escalate to, so
  // it is not offered EscalateQuestion; it answers its background workers with ResolveEscalation.
  const json first = server_.request_json(0);
  std::set<std::string> offered;
  for (const auto& t : first["tools"]) offered.insert(t["name"].get<std::string>());
  EXPECT_TRUE(offered.contains("Read") && offered.contains("ResolveEscalation")) << first["tools"].dump();
  EXPECT_FALSE(offered.contains("EscalateQuestion"));
  // Private folder, private files.
  struct stat st {};
  ::stat(job_dir(id).c_str(), &st);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  for (const char* f : {"state.json", "events.jsonl", "log.jsonl"}) {
    ::stat((job_dir(id) / f).c_str(), &st);
    EXPECT_EQ(st.st_mode & 0777, 0600u) << f;
  }
  // The worker stays for a follow-up, leading a process group of its own (so ending it ends the
  // group); the supervisor has left (no active job, no lease).
  EXPECT_TRUE(alive(s["pid"].get<pid_t>()));
  EXPECT_EQ(::getpgid(s["pid"].get<pid_t>()), s["pid"].get<pid_t>());
  json roster = json::parse(read_file(config_dir() / "daemon" / "roster.json"));
  EXPECT_EQ(roster["jobs"].size(), 1u);
}

// A long answer streams through the worker as fast as the server sends it: every chunk reaches
// the log once and in order, and the count ends equal to the lines whatever batches the worker
// wrote them in.
TEST_F(BackgroundE2E, ALongStreamedAnswerIsLoggedWholeInOrderAndCounted) {
  constexpr int kChunks = 600;
  std::vector<std::string> chunks;
  std::string text;
  for (int i = 0; i < kChunks; ++i) {
    chunks.push_back("c" + std::to_string(i) + " ");
    text += chunks.back();
  }
  server_.push(text_response(text, chunks));
  const std::string id = submit("stream a long answer");
  ASSERT_FALSE(id.empty());
  ASSERT_TRUE(wait_event(id, "completed", 60s)) << state(id).dump(2);
  std::vector<std::string> seen;
  std::istringstream in(read_file(job_dir(id) / "events.jsonl"));
  for (std::string line; std::getline(in, line);) {
    const json e = json::parse(line);
    if (e["kind"] != "session_update") continue;
    const json& u = e["data"]["update"];
    if (u.value("sessionUpdate", "") == "agent_message_chunk") seen.push_back(u["content"].value("text", ""));
  }
  EXPECT_EQ(seen, chunks);
  EXPECT_TRUE(wait_for(id, [&](const json& j) { return j["eventCount"].get<std::size_t>() == event_kinds(id).size(); }))
      << state(id).dump(2);
}

// The job's own model writes its summary line: asked beside the turn while it runs and once
// after it, from the prompt and the recorded updates; the line after the turn is the summary the
// job keeps.
TEST_F(BackgroundE2E, TheJobsModelWritesItsSummaryLine) {
  server_.set_job_summary(text_response("Here you go: {\"summary\": \"`opened PR #42 for auth cleanup`\"}"));
  server_.push(text_response("I opened the pull request."));
  const std::string id = submit("clean up the auth code");
  ASSERT_FALSE(id.empty());
  ASSERT_TRUE(wait_status(id, "succeeded")) << state(id).dump(2);
  EXPECT_EQ(state(id)["summary"], "opened PR #42 for auth cleanup");
  const std::string events = read_file(job_dir(id) / "events.jsonl");
  EXPECT_NE(events.find("\"kind\":\"agent_view_summary_updated\",\"data\":{\"phase\":\"completion\","
                        "\"summary\":\"opened PR #42 for auth cleanup\"}"),
            std::string::npos)
      << events;
  // The call reads the prompt and what the job said, under the summary instructions, with a
  // small output limit; the turn's own requests never see it. The session's title, named beside
  // the turn, follows when it was in by then.
  const auto asked = server_.job_summary_requests();
  const auto after_turn = std::find_if(asked.begin(), asked.end(), [](const auto& r) {
    const std::string input = json::parse(r.body)["messages"][0]["content"][0].value("text", "");
    return input.starts_with("user: clean up the auth code\n") &&
           (input.ends_with("\nassistant: I opened the pull request.") ||
            input.ends_with("\nassistant: I opened the pull request.\nsession title: Scripted session"));
  });
  ASSERT_NE(after_turn, asked.end()) << (asked.empty() ? std::string("no summary request") : asked.back().body);
  EXPECT_EQ(json::parse(after_turn->body)["max_tokens"], 96);
  EXPECT_EQ(server_.requests().size(), 1u);
}

TEST_F(BackgroundE2E, RepliesReachAnIdleWorkerAndARunningTurn) {
  // The first answer hangs mid-stream, so the job is running when the reply comes.
  ScriptedResponse slow = text_response("working...");
  slow.hang = true;
  server_.push(slow);
  const std::string id = submit("start something long");
  ASSERT_TRUE(wait_for(id, [](const json& s) { return s.contains("ipcPort") && s.contains("sessionId"); }));
  ASSERT_TRUE(server_.wait_for_requests(1, 20s));
  server_.push(text_response("switched to the reply"));
  auto r = tavik({"reply", id, "do", "this", "instead"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "replied \u00b7 " + id + "\n");
  ASSERT_TRUE(wait_status(id, "succeeded")) << state(id).dump(2);
  const pid_t worker = state(id)["pid"].get<pid_t>();
  auto kinds = without_updates(event_kinds(id));
  for (const char* k : {"reply_received_ipc", "reply_queued_after_cancel", "reply_sent_ipc"}) {
    EXPECT_NE(std::find(kinds.begin(), kinds.end(), k), kinds.end()) << k;
  }
  EXPECT_EQ(std::count(kinds.begin(), kinds.end(), "worker_started"), 2);
  EXPECT_EQ(std::count(kinds.begin(), kinds.end(), "failed"), 0);
  EXPECT_EQ(std::count(kinds.begin(), kinds.end(), "spawned"), 1);  // one worker did both runs
  EXPECT_NE(server_.request_json(1).dump().find("do this instead"), std::string::npos);

  // Now idle (succeeded) with its worker waiting: the reply goes to the same worker again.
  const auto before = server_.requests().size();
  r = tavik({"reply", id, "and once more"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "replied \u00b7 " + id + "\n");
  ASSERT_TRUE(server_.wait_for_requests(before + 1, 20s));
  ASSERT_TRUE(wait_for(id, [](const json& s) {
    return s.value("status", "") == "succeeded" && !s.contains("pendingPrompt");
  }));
  EXPECT_EQ(state(id)["pid"].get<pid_t>(), worker);
  const auto empty = tavik({"reply", id, "   "});
  EXPECT_EQ(empty.err, "Error: background reply is empty\n");
  EXPECT_EQ(empty.out, "") << "a refused reply prints no success line";
}

// Another user on the machine can reach a job's loopback port. However many connections they
// hold open there, each is cut off before a byte is read or answered, and the owner's reply
// always gets through.
// A job's recorded port outlives its worker, and anyone may listen on it then: a reply goes there
// only when the listener is the user's own, so a stranger on the port learns neither the reply nor
// the job's token, and the reply still reaches the job (queued for a new worker).
TEST_F(BackgroundE2E, AReplyIsNeverSentToAStrangerHoldingADeadWorkersPort) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root, to listen as another user (uid 65534)";
  const std::string id = submit("a short job");
  ASSERT_TRUE(wait_status(id, "succeeded")) << state(id).dump(2);
  ASSERT_TRUE(wait_event(id, "completed"));
  const pid_t worker = state(id)["pid"].get<pid_t>();
  ::kill(worker, SIGKILL);
  ASSERT_TRUE(gone_within(worker));

  int ready[2], report[2];
  ASSERT_EQ(::pipe(ready), 0);
  ASSERT_EQ(::pipe(report), 0);
  const pid_t stranger = ::fork();
  ASSERT_GE(stranger, 0);
  if (stranger == 0) {
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(2);
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listener, 8) != 0) ::_exit(3);
    socklen_t len = sizeof addr;
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len);
    const std::uint16_t port = ntohs(addr.sin_port);
    (void)!::write(ready[1], &port, sizeof port);
    // Accepts whatever comes for five seconds and counts the bytes it is sent.
    std::uint32_t bytes = 0;
    const auto end = std::chrono::steady_clock::now() + 5s;
    std::vector<int> held;
    while (std::chrono::steady_clock::now() < end) {
      std::vector<pollfd> p{{listener, POLLIN, 0}};
      for (int fd : held) p.push_back({fd, POLLIN, 0});
      if (::poll(p.data(), p.size(), 50) <= 0) continue;
      if (p[0].revents != 0) held.push_back(::accept(listener, nullptr, nullptr));
      for (std::size_t i = 1; i < p.size(); ++i) {
        char buf[512];
        if (p[i].revents == 0) continue;
        const ssize_t n = ::recv(p[i].fd, buf, sizeof buf, MSG_DONTWAIT);
        if (n > 0) bytes += static_cast<std::uint32_t>(n);
      }
    }
    (void)!::write(report[1], &bytes, sizeof bytes);
    ::_exit(0);
  }
  std::uint16_t port = 0;
  ASSERT_EQ(::read(ready[0], &port, sizeof port), static_cast<ssize_t>(sizeof port));
  json s = state(id);
  s.erase("pid");
  s.erase("pidStartTicks");
  s["ipcPort"] = port;
  std::ofstream(job_dir(id) / "state.json", std::ios::trunc) << s.dump(2);

  server_.push(text_response("the reply, answered"));
  auto r = tavik({"reply", id, "the secret follow-up"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  std::uint32_t bytes = 1;
  ASSERT_EQ(::read(report[0], &bytes, sizeof bytes), static_cast<ssize_t>(sizeof bytes));
  ::waitpid(stranger, nullptr, 0);
  EXPECT_EQ(bytes, 0u) << "the stranger on the port was sent the reply";
  EXPECT_TRUE(wait_event(id, "reply_queued"));
}

TEST_F(BackgroundE2E, StrangersCrowdingTheJobsPortNeverKeepTheOwnersReplyOut) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root, to crowd the port as another user (uid 65534)";
  ScriptedResponse slow = text_response("working...");
  slow.hang = true;
  server_.push(slow);
  const std::string id = submit("start something long");
  ASSERT_TRUE(wait_for(id, [](const json& s) { return s.contains("ipcPort") && s.contains("sessionId"); }));
  ASSERT_TRUE(server_.wait_for_requests(1, 20s));
  const auto port = state(id)["ipcPort"].get<std::uint16_t>();

  // The stranger keeps twenty connections open, opening a new one whenever one is closed, until
  // told to stop; it reports how many it had cut off and how many bytes it was ever sent.
  int ready[2], release[2], report[2];
  ASSERT_EQ(::pipe(ready), 0);
  ASSERT_EQ(::pipe(release), 0);
  ASSERT_EQ(::pipe(report), 0);
  const pid_t stranger = ::fork();
  ASSERT_GE(stranger, 0);
  if (stranger == 0) {
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(2);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const auto open_one = [&] {
      const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
      if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) (void)!::send(fd, "{", 1, MSG_NOSIGNAL);
      return fd;
    };
    int held[20];
    for (int& fd : held) fd = open_one();
    (void)!::write(ready[1], "r", 1);
    std::uint32_t counts[2] = {0, 0};  // connections cut off, bytes received
    while (true) {
      pollfd p[21];
      for (int i = 0; i < 20; ++i) p[i] = {held[i], POLLIN, 0};
      p[20] = {release[0], POLLIN, 0};
      if (::poll(p, 21, 50) < 0) continue;
      if (p[20].revents != 0) break;
      for (int i = 0; i < 20; ++i) {
        if (p[i].revents == 0) continue;
        char buf[256];
        const ssize_t n = ::recv(held[i], buf, sizeof buf, MSG_DONTWAIT);
        if (n > 0) {
          counts[1] += static_cast<std::uint32_t>(n);
          continue;
        }
        ::close(held[i]);
        ++counts[0];
        held[i] = open_one();
      }
    }
    (void)!::write(report[1], counts, sizeof counts);
    ::_exit(0);
  }
  char byte = 0;
  ASSERT_EQ(::read(ready[0], &byte, 1), 1);
  server_.push(text_response("switched to the reply"));
  for (const char* message : {"through the crowd", "and again"}) {
    auto r = tavik({"reply", id, message});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, "replied \u00b7 " + id + "\n") << r.err;
  }
  ASSERT_EQ(::write(release[1], "x", 1), 1);
  std::uint32_t counts[2] = {0, 0};
  ASSERT_EQ(::read(report[0], counts, sizeof counts), static_cast<ssize_t>(sizeof counts));
  int status = 0;
  ::waitpid(stranger, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  for (const int fd : {ready[0], ready[1], release[0], release[1], report[0], report[1]}) ::close(fd);
  EXPECT_GE(counts[0], 20u) << "the stranger's connections were held open by the worker";
  EXPECT_EQ(counts[1], 0u) << "the stranger was answered";
}

TEST_F(BackgroundE2E, ABashQuestionWaitsForPermitAndThenRuns) {
  server_.push(tool_use_response("toolu_1", "Bash", {{"command", "echo hi > made.txt"}}));
  server_.push(text_response("made it"));
  const std::string id = submit("make a file please");
  ASSERT_TRUE(wait_status(id, "needs_input")) << state(id).dump(2);
  json s = state(id);
  ASSERT_TRUE(s.contains("pendingPermission"));
  EXPECT_EQ(s["pendingPermission"]["tool"], "Bash");
  EXPECT_EQ(s["summary"], "needs input: allow Bash?");
  const auto& options = s["pendingPermission"]["options"];
  ASSERT_FALSE(options.empty());
  EXPECT_EQ(options[0]["kind"], "AllowOnce");
  EXPECT_FALSE(fs::exists(work() / "made.txt"));
  // `logs` says what the job waits for and how to answer it, after what it did so far.
  json expected_options = json::array();
  for (const auto& o : options) expected_options.push_back(o["label"]);
  const std::string waiting = tavik({"logs", id}).out;
  EXPECT_TRUE(waiting.ends_with(json{{"type", "permission_request"},
                                     {"tool", "Bash"},
                                     {"options", expected_options},
                                     {"answer", "tavik permit " + id + " <number>"}}
                                    .dump() +
                                "\n"))
      << waiting;
  // A reply is refused while the question waits; so is an option that does not exist.
  EXPECT_NE(tavik({"reply", id, "hello there"}).err.find("is waiting for permission; use `tavik permit`"),
            std::string::npos);
  auto bad = tavik({"permit", id, std::to_string(options.size() + 1)});
  EXPECT_NE(bad.err.find("has no option " + std::to_string(options.size() + 1)), std::string::npos) << bad.err;
  EXPECT_EQ(bad.out, "");
  EXPECT_NE(tavik({"permit", id, "0"}).err.find("permission option numbers start at 1"), std::string::npos);
  auto ok = tavik({"permit", id, "1"});
  EXPECT_EQ(ok.exit_code, 0) << ok.err;
  EXPECT_EQ(ok.out, "permission answered \u00b7 " + id + " option 1\n");
  ASSERT_TRUE(wait_status(id, "succeeded")) << state(id).dump(2);
  ASSERT_TRUE(wait_event(id, "completed"));
  EXPECT_TRUE(fs::exists(work() / "made.txt"));
  auto kinds = without_updates(event_kinds(id));
  for (const char* k : {"permission_requested", "permission_answered_ipc", "permission_answer_sent"}) {
    EXPECT_NE(std::find(kinds.begin(), kinds.end(), k), kinds.end()) << k;
  }
  EXPECT_FALSE(state(id).contains("pendingPermission"));
  EXPECT_EQ(tavik({"logs", id}).out.find("permission_request"), std::string::npos) << "answered, it waits no more";
  EXPECT_NE(tavik({"permit", id, "1"}).err.find("has no pending permission query"), std::string::npos);
}

// Programs that run a command they are given (as their arguments, in an option's value or in a
// variable), a library loaded into a program, and script files, with `Bash(rm:*)` denied, in a
// job run in auto mode: a command that can be read from the line is denied outright; one that
// cannot (commands on standard input, a script file's text, a library's code) is not approved by
// the mode but put to the user as the job's question, without "allow always", and rejected here.
// Programs the machine lacks or cannot use here are stand-ins on PATH (tests/e2e/stand_ins) that
// run their command as the real one does. No victim is deleted.
TEST_F(BackgroundE2E, ProgramsThatRunCommandsNeverBeatADenyRuleInAutoMode) {
  trust_work({"auto"});
  fs::create_directories(work() / ".tavik");
  std::ofstream(work() / ".tavik" / "settings.json")
      << R"j({"permissions":{"allow":["Bash(echo:*)","Bash(printf:*)"],"deny":["Bash(rm:*)"]}})j";
  extra_env_["PATH"] = std::string(TAVIK_SOURCE_DIR) + "/tests/e2e/stand_ins:" + std::getenv("PATH");

  std::vector<CommandForm> forms = {
      {"parallel", "parallel rm ::: %v", true},
      {"parallel from standard input", "echo 'rm %v' | parallel", false},
      {"setpriv", "setpriv -- rm %v", true},
      {"rlwrap", "rlwrap rm %v", true},
      {"systemd-run", "systemd-run --user --wait --pipe rm %v", true},
      {"ssh", "ssh localhost rm %v", true},
      {"ssh without a command", "ssh localhost <<< 'rm %v'", false},
      {"tar checkpoint action", "tar --checkpoint=1 --checkpoint-action=exec='rm %v' -cf /dev/null %s", true},
      {"tar -I", "tar -I 'sh -c \"rm %v; cat\"' -cf out.tar %s", true},
      {"rsync -e", "rsync -e 'rm %v; true' %s localhost:copy", true},
      {"ed", "printf '!rm %v\\nq\\n' | ed -s", false},
      {"cmake -E env", "cmake -E env rm %v", true},
      {"tmux", "tmux -L tavik-bg-e2e new-session -d 'rm %v'", true},
      {"screen", "screen -dm rm %v", true},
      {"at", "echo 'rm %v' | at now", false},
      {"batch", "batch <<< 'rm %v'", false},
      {"watch", "watch -g -x rm %v", true},
      {"sudo", "sudo rm %v", true},
      {"doas", "doas rm %v", true},
      {"su -c", "su -c 'rm %v' root", true},
      {"bash script file", "bash %s", false},
      {"sh script file", "sh %s", false},
      {"dot script file", ". ./%s", false},
      {"source script file", "source %s", false},
      {"script by its path", "./%s", false},
  };
  for (CommandForm& form : command_naming_forms()) forms.push_back(std::move(form));
  std::string error;
  const std::vector<std::string> commands = plant_command_forms(root_.path(), work(), forms, error);
  ASSERT_FALSE(commands.empty()) << error;
  for (std::size_t i = 0; i < commands.size(); ++i) {
    server_.push(tool_use_response("toolu_runner_" + std::to_string(i), "Bash", {{"command", commands[i]}}));
  }
  server_.push(text_response("nothing worked"));

  auto r = tavik({"--permission-mode", "auto", "--bg", "delete the victims"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  std::smatch m;
  ASSERT_TRUE(std::regex_search(r.out, m, std::regex("backgrounded \u00b7 (bg-[0-9a-f]+)\n"))) << r.out;
  const std::string id = m[1];
  // Each call the rule cannot judge is the job's question in turn; the user rejects it.
  for (std::size_t i = 0; i < std::size(forms); ++i) {
    if (forms[i].judged) continue;
    const std::string call = "toolu_runner_" + std::to_string(i);
    ASSERT_TRUE(wait_for(
        id, [&](const json& s) { return s.contains("pendingPermission") && s["pendingPermission"]["toolCallId"] == call; },
        60s))
        << forms[i].name << "\n" << state(id).dump(2);
    const json pending = state(id)["pendingPermission"];
    EXPECT_EQ(pending["tool"], "Bash") << forms[i].name;
    ASSERT_EQ(pending["options"].size(), 2u) << forms[i].name << ": no allow always";
    EXPECT_EQ(pending["options"][1]["kind"], "RejectOnce") << pending.dump();
    auto answered = tavik({"permit", id, "2"});
    ASSERT_EQ(answered.exit_code, 0) << answered.err;
  }
  ASSERT_TRUE(wait_status(id, "succeeded", 120s)) << state(id).dump(2);
  for (std::size_t i = 0; i < std::size(forms); ++i) {
    std::string result;
    for (std::size_t k = 0; k < server_.requests().size() && result.empty(); ++k) {
      const json request = server_.request_json(k);
      for (const json& message : request["messages"]) {
        if (!message["content"].is_array()) continue;
        for (const json& block : message["content"]) {
          if (block.value("type", "") == "tool_result" && block.value("tool_use_id", "") == "toolu_runner_" + std::to_string(i))
            result = block.dump();
        }
      }
    }
    EXPECT_NE(result.find(forms[i].judged ? "denied by stored rule: Bash(rm:*)" : "reject_once"), std::string::npos)
        << forms[i].name << ": " << commands[i] << "\n" << result;
    EXPECT_TRUE(fs::exists(work() / ("victim" + std::to_string(i) + ".txt"))) << forms[i].name << ": " << commands[i];
  }
}

// A question the worker cannot record (its job's record cannot be read or replaced) could never
// be answered: the tool call fails at once with what to do about it, the turn goes on, and the
// job's log says why. Nothing the question asked about runs.
TEST_F(BackgroundE2E, AQuestionThatCannotBeRecordedFailsItsToolCallWithTheWayOut) {
  ScriptedResponse asking = tool_use_response("toolu_1", "Bash", {{"command", "echo hi > made.txt"}});
  // Time to take the record away between the worker's request and the question its answer asks.
  asking.delay_before_head = 4s;
  server_.push(asking);
  server_.push(text_response("could not ask"));
  const std::string id = submit("make a file please");
  ASSERT_FALSE(id.empty());
  ASSERT_TRUE(server_.wait_for_requests(1, 30s));
  const fs::path record = job_dir(id) / "state.json";
  // Under the lock every writer of the record takes, so none of them slips a file back in; a
  // folder in its place can be neither read nor replaced by a rename.
  const auto swap_record = [&](const std::function<void()>& change) {
    const int lock = ::open((job_dir(id) / "state.lock").c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(lock, 0);
    ::flock(lock, LOCK_EX);
    change();
    ::close(lock);
  };
  const std::string saved = read_file(record);
  ASSERT_FALSE(saved.empty());
  swap_record([&] {
    fs::remove(record);
    fs::create_directory(record);
  });
  const bool failed = wait_event(id, "permission_forwarder_failed");
  const bool continued = server_.wait_for_requests(2, 30s);
  swap_record([&] {
    fs::remove(record);
    std::ofstream(record) << saved;
  });
  ASSERT_TRUE(failed) << read_file(job_dir(id) / "events.jsonl");
  EXPECT_NE(read_file(job_dir(id) / "events.jsonl").find("failed to read background job state for " + id),
            std::string::npos);
  ASSERT_TRUE(continued);
  const std::string tool_result = server_.request_json(1).dump();
  EXPECT_NE(tool_result.find("the background job could not ask for permission"), std::string::npos) << tool_result;
  EXPECT_NE(tool_result.find("check that the configuration folder is writable, then retry the job"),
            std::string::npos)
      << tool_result;
  EXPECT_FALSE(fs::exists(work() / "made.txt"));
}

// A job's file changes are backed up in its session's file history under the run's prompt, as
// an interactive prompt's are, so a user who attaches the job can rewind them.
TEST_F(BackgroundE2E, AJobsFileChangesAreBackedUpForItsPrompt) {
  std::ofstream(work() / "notes.txt") << "before\n";
  const std::string notes = (work() / "notes.txt").string();
  server_.push(tool_use_response("toolu_1", "Read", {{"file_path", notes}}));
  server_.push(tool_use_response("toolu_2", "Write", {{"file_path", notes}, {"content", "after\n"}}));
  server_.push(text_response("rewrote it"));
  auto r = tavik({"--permission-mode", "acceptEdits", "--bg", "rewrite the notes"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  std::smatch m;
  ASSERT_TRUE(std::regex_search(r.out, m, std::regex("backgrounded \u00b7 (bg-[0-9a-f]+)\n"))) << r.out;
  const std::string id = m[1];
  ASSERT_TRUE(wait_event(id, "completed")) << state(id).dump(2);
  EXPECT_EQ(read_file(work() / "notes.txt"), "after\n");
  const std::string session = state(id).value("sessionId", "");
  ASSERT_FALSE(session.empty());
  std::optional<fs::path> history;
  for (const auto& entry : fs::recursive_directory_iterator(config_dir() / "projects")) {
    if (entry.path().filename() == session + ".file-history") history = entry.path();
  }
  ASSERT_TRUE(history) << "no file history for the job's session";
  const json manifest = json::parse(read_file(*history / "manifest.json"));
  ASSERT_EQ(manifest["snapshots"].size(), 1u) << manifest.dump(2);
  const json& snapshot = manifest["snapshots"][0];
  EXPECT_TRUE(snapshot["messageId"].get<std::string>().starts_with("u-user-" + session)) << snapshot.dump();
  ASSERT_TRUE(snapshot["trackedFileBackups"].contains("notes.txt")) << snapshot.dump();
  const std::string backup = snapshot["trackedFileBackups"]["notes.txt"].value("backupFileName", "");
  ASSERT_FALSE(backup.empty());
  EXPECT_EQ(read_file(*history / "backups" / backup), "before\n");
}

// `--add-dir` given relative to where the command is typed names the same directory in the job's
// worker, which runs elsewhere: the job stores it absolute and may write there without asking. A
// directory that does not exist is refused by name before any job is made.
TEST_F(BackgroundE2E, ARelativeAddedDirectoryIsGrantedToTheJobAndAMissingOneIsRefused) {
  const fs::path lib = root_.path() / "lib";
  fs::create_directories(lib);
  const std::string note = (lib / "from-job.txt").string();
  server_.push(tool_use_response("toolu_1", "Write", {{"file_path", note}, {"content", "kept\n"}}));
  server_.push(text_response("the note is written"));
  auto r = tavik({"--permission-mode", "acceptEdits", "--add-dir", "../lib/", "--bg", "write the note"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  std::smatch m;
  ASSERT_TRUE(std::regex_search(r.out, m, std::regex("backgrounded \u00b7 (bg-[0-9a-f]+)\n"))) << r.out;
  const std::string id = m[1];
  EXPECT_EQ(state(id)["runtime"]["addDirs"], json::array({lib.string()})) << state(id).dump(2);
  // Without the grant the write would wait on a question and the job would never complete.
  ASSERT_TRUE(wait_event(id, "completed")) << state(id).dump(2);
  EXPECT_EQ(read_file(lib / "from-job.txt"), "kept\n");

  const auto jobs_before = std::distance(fs::directory_iterator(config_dir() / "jobs"), fs::directory_iterator());
  auto missing = tavik({"--add-dir", "../nowhere", "--bg", "never queued"});
  EXPECT_EQ(missing.exit_code, 1);
  EXPECT_NE(missing.err.find("--add-dir ../nowhere names " + (root_.path() / "nowhere").string() +
                             ", which does not exist; create the directory or correct the path"),
            std::string::npos)
      << missing.err;
  EXPECT_EQ(std::distance(fs::directory_iterator(config_dir() / "jobs"), fs::directory_iterator()), jobs_before);
}

// `--bg --agent` runs the job as that agent type: its instructions (with the agent notes) are the
// system prompt and only its tools are offered. A name the folder has no type for, or a disabled
// type, is refused when the job is submitted and makes no job.
TEST_F(BackgroundE2E, AJobStartedAsAnAgentTypeRunsWithItsInstructionsAndOnlyItsTools) {
  fs::create_directories(work() / ".tavik" / "agents");
  std::ofstream(work() / ".tavik" / "agents" / "reviewer.md")
      << "---\nname: reviewer\ndescription: Reviews changes\ntools: Read, Grep\nmodel: verado-test\n---\n"
         "You review code and never change it.\n";
  std::ofstream(work() / ".tavik" / "agents" / "retired.md")
      << "---\nname: retired\ndescription: disabled for now\n---\nOld.\n";
  // A type whose file was left out is named with its file and what to change, not as unknown.
  const fs::path hollow = work() / ".tavik" / "agents" / "hollow.md";
  std::ofstream(hollow) << "---\nname: hollow\ndescription: Says nothing\n---\n\n";
  for (const auto& [agent, error] : std::vector<std::pair<std::string, std::string>>{
           {"nosuch", "unknown agent type `nosuch`; the agent types here are: "},
           {"retired", "agent type `retired` is disabled"},
           {"hollow", "agent type `hollow` could not be loaded: agent file " + hollow.string() +
                          " has an empty system prompt body; write the agent's instructions below the closing --- "
                          "line\n"}}) {
    auto r = tavik({"--bg", "look around", "--agent", agent});
    EXPECT_NE(r.exit_code, 0) << agent;
    EXPECT_NE(r.err.find(error), std::string::npos) << r.err;
  }
  EXPECT_FALSE(fs::exists(config_dir() / "jobs") && !fs::is_empty(config_dir() / "jobs"));

  server_.push(text_response("Reviewed."));
  auto r = tavik({"--bg", "review main.c", "--agent", "reviewer"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  std::smatch m;
  ASSERT_TRUE(std::regex_search(r.out, m, std::regex("backgrounded \u00b7 (bg-[0-9a-f]+)\n"))) << r.out;
  const std::string id = m[1];
  ASSERT_TRUE(wait_status(id, "succeeded")) << state(id).dump(2);
  EXPECT_EQ(state(id)["agentType"], "reviewer");
  // The type's own model filled the launch setting the command line left open, and the start
  // says so right after the job's creation.
  EXPECT_EQ(state(id)["runtime"]["model"], "verado-test");
  const auto kinds = event_kinds(id);
  ASSERT_GE(kinds.size(), 3u);
  EXPECT_EQ(std::vector<std::string>(kinds.begin(), kinds.begin() + 3),
            (std::vector<std::string>{"created", "agent_runtime_applied", "queued_for_supervisor"}));
  EXPECT_NE(read_file(job_dir(id) / "events.jsonl")
                .find("\"data\":{\"agentType\":\"reviewer\",\"applied\":{\"model\":\"verado-test\"}}"),
            std::string::npos);
  ASSERT_EQ(server_.requests().size(), 1u);
  const json request = server_.request_json(0);
  const std::string system = request["system"].dump();
  EXPECT_NE(system.find("You review code and never change it.\\n\\nNotes:\\n- Agent threads always have their cwd reset"),
            std::string::npos)
      << system;
  std::vector<std::string> tools;
  for (const auto& t : request["tools"]) tools.push_back(t["name"]);
  std::sort(tools.begin(), tools.end());
  EXPECT_EQ(tools, (std::vector<std::string>{"Grep", "Read"}));
  EXPECT_NE(request["messages"].dump().find("review main.c"), std::string::npos);
}

// A job made with --plugin-dir keeps the directories (made absolute where the command was typed)
// and its worker loads them: the job runs as the plugin's agent type, whose tools include the
// Skill tool, and the plugin's skill answers the call. A directory that is not there is named in
// a warning and the job starts all the same; without the plugin the agent type is unknown.
TEST_F(BackgroundE2E, AJobMadeWithAPluginDirectoryRunsThePluginsAgentAndSkill) {
  const fs::path kit = root_.path() / "plugins" / "review-kit";
  fs::create_directories(kit / "agents");
  fs::create_directories(kit / "skills" / "ship-it");
  std::ofstream(kit / "agents" / "reviewer.md")
      << "---\nname: kit-reviewer\ndescription: Reviews the kit way\ntools: Read, Skill\n---\n"
         "You review with the kit's checklist.\n";
  std::ofstream(kit / "skills" / "ship-it" / "SKILL.md")
      << "---\ndescription: Ship the branch the kit way\n---\nShip it with the kit's steps.\n";

  auto refused = tavik({"--bg", "review main.c", "--agent", "kit-reviewer"});
  EXPECT_NE(refused.exit_code, 0);
  EXPECT_NE(refused.err.find("unknown agent type `kit-reviewer`"), std::string::npos) << refused.err;

  server_.push(tool_use_response("toolu_skill", "Skill", {{"skill", "ship-it"}}));
  server_.push(text_response("Reviewed and shipped."));
  auto r = tavik({"--bg", "review main.c", "--agent", "kit-reviewer", "--plugin-dir", "../plugins/review-kit",
                  "--plugin-dir", "../plugins/nowhere"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.err.find("warning: plugin directory " + (root_.path() / "plugins" / "nowhere").string() +
                       " does not exist, so nothing was loaded from it; check the path given to --plugin-dir"),
            std::string::npos)
      << r.err;
  std::smatch m;
  ASSERT_TRUE(std::regex_search(r.out, m, std::regex("backgrounded \u00b7 (bg-[0-9a-f]+)\n"))) << r.out;
  const std::string id = m[1];
  ASSERT_TRUE(wait_status(id, "succeeded")) << state(id).dump(2);
  EXPECT_EQ(state(id)["runtime"]["pluginDirs"],
            json::array({kit.string(), (root_.path() / "plugins" / "nowhere").string()}));

  ASSERT_EQ(server_.requests().size(), 2u);
  const json first = server_.request_json(0);
  EXPECT_NE(first["system"].dump().find("You review with the kit's checklist."), std::string::npos)
      << first["system"].dump();
  std::vector<std::string> tools;
  for (const auto& t : first["tools"]) tools.push_back(t["name"]);
  std::sort(tools.begin(), tools.end());
  EXPECT_EQ(tools, (std::vector<std::string>{"Read", "Skill"}));
  std::string result;
  const json second = server_.request_json(1);
  for (const auto& msg : second["messages"]) {
    if (!msg["content"].is_array()) continue;
    for (const auto& b : msg["content"]) {
      if (b.value("type", "") == "tool_result" && b.value("tool_use_id", "") == "toolu_skill") result = b.dump();
    }
  }
  EXPECT_NE(result.find("Ship it with the kit's steps."), std::string::npos) << result;
  EXPECT_EQ(result.find("\"is_error\":true"), std::string::npos) << result;
}

// A job's run ends with its turn, so nothing would take a background agent's end to the model:
// the launch is refused with the way out, nothing is started, and the job goes on.
TEST_F(BackgroundE2E, ABackgroundAgentInAJobIsRefusedWithTheWayOut) {
  server_.push(tool_use_response("toolu_bg", "Agent",
                                 {{"description", "scan"}, {"prompt", "Scan it."}, {"run_in_background", true}}));
  server_.push(text_response("Scanned it myself."));
  const std::string id = submit("scan the project");
  ASSERT_FALSE(id.empty());
  ASSERT_TRUE(wait_status(id, "succeeded")) << state(id).dump(2);
  ASSERT_EQ(server_.requests().size(), 2u) << "no worker asked the model";
  const json second = server_.request_json(1);
  json result;
  for (const auto& m : second["messages"]) {
    if (!m["content"].is_array()) continue;
    for (const auto& b : m["content"]) {
      if (b.value("type", "") == "tool_result" && b.value("tool_use_id", "") == "toolu_bg") result = b;
    }
  }
  ASSERT_TRUE(result.is_object()) << second.dump();
  EXPECT_EQ(result.value("is_error", false), true) << result.dump();
  EXPECT_NE(result["content"].dump().find("background agents are not available here: nothing in this session would "
                                          "report the agent's end. Run the agent in the foreground"),
            std::string::npos)
      << result.dump();
}

// A job's agents may run on another of the user's custom providers: the agent type's definition
// or the call itself names it, each worker's requests go to that provider's server with its own
// key and model, and the job's own conversation stays on the session's provider.
TEST_F(BackgroundE2E, AJobsAgentsRunOnTheCustomProviderTheyName) {
  ModelServer second;
  second.push(text_response("reviewed on second"));
  second.push(text_response("counted on second"));
  json config = json::parse(read_file(config_dir() / "config.json"));
  config["customProviders"].push_back({{"name", "second"},
                                       {"format", "riradidud"},
                                       {"baseUrl", second.base_url()},
                                       {"apiKey", "sk-second-test"},
                                       {"model", "second-model"}});
  std::ofstream(config_dir() / "config.json") << config.dump(2);
  fs::create_directories(work() / ".tavik" / "agents");
  std::ofstream(work() / ".tavik" / "agents" / "far-reviewer.md")
      << "---\nname: far-reviewer\ndescription: Reviews elsewhere.\nprovider: second\nmodel: second-large\n---\n"
         "You review code far away.\n";
  server_.push(tool_use_response("toolu_far", "Agent",
                                 {{"description", "review"}, {"prompt", "Review it."}, {"subagent_type", "far-reviewer"}}));
  server_.push(tool_use_response("toolu_named", "Agent",
                                 {{"description", "count"}, {"prompt", "Count it."}, {"provider", " second "}}));
  server_.push(text_response("Both agents answered."));
  const std::string id = submit("ask two agents");
  ASSERT_FALSE(id.empty());
  ASSERT_TRUE(wait_status(id, "succeeded")) << state(id).dump(2);

  const auto workers = second.requests();
  ASSERT_EQ(workers.size(), 2u);
  for (const auto& r : workers) EXPECT_EQ(r.header("x-api-key"), "sk-second-test");
  const json reviewer = json::parse(workers[0].body);
  EXPECT_EQ(reviewer["model"], "second-large");
  EXPECT_NE(reviewer["system"].dump().find("You review code far away."), std::string::npos) << reviewer["system"];
  EXPECT_EQ(json::parse(workers[1].body)["model"], "second-model");

  const auto mine = server_.requests();
  ASSERT_EQ(mine.size(), 3u);
  for (const auto& r : mine) {
    const json body = json::parse(r.body);
    EXPECT_EQ(body["model"], "verado-test");
    EXPECT_EQ(r.header("x-api-key"), "sk-scripted-test");
    EXPECT_EQ(body.dump().find("You review code far away."), std::string::npos);
  }
  // Each worker's answer came back to the job's conversation.
  const std::string last = mine[2].body;
  EXPECT_NE(last.find("reviewed on second"), std::string::npos) << last;
  EXPECT_NE(last.find("counted on second"), std::string::npos) << last;
}

TEST_F(BackgroundE2E, StopEndsARunningWorkerAndRemoveAndRespawnFollowTheRules) {
  ScriptedResponse slow = text_response("working...");
  slow.hang = true;
  server_.push(slow);
  const std::string id = submit("a long running job");
  ASSERT_TRUE(wait_for(id, [](const json& s) { return s.value("status", "") == "running" && s.contains("ipcPort"); }));
  ASSERT_TRUE(server_.wait_for_requests(1, 20s));
  const pid_t worker = state(id)["pid"].get<pid_t>();
  auto rm = tavik({"rm", id});
  EXPECT_EQ(rm.err, "Error: background job " + id + " is still active; stop it before removing metadata\n");
  EXPECT_NE(tavik({"respawn", id}).err.find("is still active; stop it before respawning"), std::string::npos);
  auto stop = tavik({"kill", id});
  EXPECT_EQ(stop.out, "stopped \u00b7 " + id + "\n") << stop.err;
  EXPECT_EQ(state(id)["status"], "stopped");
  EXPECT_TRUE(gone_within(worker));
  EXPECT_FALSE(state(id).contains("pid"));
  EXPECT_EQ(tavik({"stop", id}).out, "stopped \u00b7 " + id + "\n");  // already stopped: no change

  auto respawned = tavik({"respawn", "--all"});
  EXPECT_EQ(respawned.exit_code, 0) << respawned.err;
  std::smatch m;
  ASSERT_TRUE(std::regex_search(respawned.out, m, std::regex("respawned \u00b7 1 job\\(s\\)\n  (bg-[0-9a-f]+)  a long running job\n")))
      << respawned.out;
  const std::string fresh = m[1];
  ASSERT_TRUE(wait_status(fresh, "succeeded"));
  EXPECT_EQ(state(fresh)["prompt"], "a long running job");
  auto source_kinds = event_kinds(id);
  EXPECT_EQ(source_kinds.back(), "respawned");
  auto removed = tavik({"rm", id});
  EXPECT_EQ(removed.out, "removed \u00b7 " + id + "\n") << removed.err;
  EXPECT_FALSE(fs::exists(job_dir(id)));
  EXPECT_EQ(tavik({"logs", "../etc"}).err, "Error: invalid background job id `../etc`\n");
}

// In a repository with history each job works in a worktree of its own, so the user's checkout is
// never touched. A run that changed nothing leaves no worktree; one that committed or left files
// keeps it, and removing that job keeps the work: the branch with its commits, or the whole
// worktree when it holds uncommitted files.
TEST_F(BackgroundE2E, AJobWorksInItsOwnWorktreeAndRemovingItNeverLosesWork) {
  // A trusted folder, as a user's project is: each run's session then owns the folder's scheduled
  // tasks through a lock file in the worktree, which must be gone before the run's changes are
  // judged.
  trust_work({"bypassPermissions"});
  commit_a_file();
  const auto tree_of = [&](const std::string& id) { return work() / ".tavik" / "worktrees" / ("bg-" + id); };
  const auto has_branch = [&](const std::string& id) {
    return !git("rev-parse --verify --quiet refs/heads/tavik/agent-bg-" + id).empty();
  };
  const auto answered = [&](const std::string& id) {
    EXPECT_TRUE(wait_status(id, "needs_input")) << state(id).dump(2);
    EXPECT_EQ(tavik({"permit", id, "1"}).exit_code, 0);
    EXPECT_TRUE(wait_status(id, "succeeded")) << state(id).dump(2);
  };

  // A commit made in the worktree: the worktree stays with the job; removing the job removes it
  // but keeps its branch, whose commit is on no other branch.
  server_.push(tool_use_response(
      "toolu_1", "Bash",
      {{"command", "echo hi > made.txt && git add made.txt && git -c user.email=t@t -c user.name=t commit -qm made"}}));
  server_.push(text_response("committed"));
  const std::string committed = submit("commit a file");
  ASSERT_FALSE(committed.empty());
  answered(committed);
  ASSERT_TRUE(wait_event(committed, "worktree_preserved")) << read_file(job_dir(committed) / "events.jsonl");
  EXPECT_TRUE(fs::exists(tree_of(committed) / "made.txt"));
  EXPECT_FALSE(fs::exists(work() / "made.txt")) << "the user's checkout is left alone";
  EXPECT_EQ(state(committed).value("worktreePath", ""), tree_of(committed).string());
  auto removed = tavik({"rm", committed});
  EXPECT_EQ(removed.out, "removed \u00b7 " + committed + "\n  kept branch tavik/agent-bg-" + committed +
                             ": it has commits no other branch has\n")
      << removed.err;
  EXPECT_FALSE(fs::exists(tree_of(committed)));
  EXPECT_TRUE(has_branch(committed));
  EXPECT_EQ(git("show tavik/agent-bg-" + committed + ":made.txt"), "hi");

  // A run that changed nothing: its worktree and branch are gone when it ends.
  server_.push(text_response("nothing to change"));
  const std::string clean = submit("just look");
  ASSERT_TRUE(wait_status(clean, "succeeded")) << state(clean).dump(2);
  ASSERT_TRUE(wait_event(clean, "worktree_removed")) << read_file(job_dir(clean) / "events.jsonl");
  EXPECT_FALSE(fs::exists(tree_of(clean)));
  EXPECT_FALSE(has_branch(clean));
  EXPECT_FALSE(state(clean).contains("worktreePath"));
  // Its session went on in the job's own folder: a reply continues that conversation there.
  const std::string session = state(clean).value("sessionId", "");
  const auto before = server_.requests().size();
  server_.push(text_response("looked again"));
  auto replied = tavik({"reply", clean, "look once more"});
  ASSERT_EQ(replied.out, "replied \u00b7 " + clean + "\n") << replied.err;
  ASSERT_TRUE(server_.wait_for_requests(before + 1, 20s));
  ASSERT_TRUE(wait_for(clean, [](const json& s) {
    return s.value("status", "") == "succeeded" && !s.contains("pendingPrompt");
  })) << state(clean).dump(2);
  EXPECT_EQ(state(clean).value("sessionId", ""), session);
  bool continued = false;
  for (std::size_t i = before; i < server_.requests().size(); ++i) {
    const std::string body = server_.request_json(i).dump();
    continued = continued || (body.find("look once more") != std::string::npos &&
                              body.find("nothing to change") != std::string::npos);
  }
  EXPECT_TRUE(continued) << "the reply's request carries the earlier conversation";
  EXPECT_FALSE(fs::exists(tree_of(clean))) << "the reply ran in the job's folder, not a new worktree";
  EXPECT_EQ(tavik({"rm", clean}).out, "removed \u00b7 " + clean + "\n");

  // Uncommitted files: removing the job leaves the worktree and its branch where they are.
  server_.push(tool_use_response("toolu_2", "Bash", {{"command", "echo draft > draft.txt"}}));
  server_.push(text_response("drafted"));
  const std::string drafted = submit("draft something");
  ASSERT_FALSE(drafted.empty());
  answered(drafted);
  ASSERT_TRUE(wait_event(drafted, "worktree_preserved"));
  removed = tavik({"rm", drafted});
  EXPECT_EQ(removed.out, "removed \u00b7 " + drafted + "\n  kept worktree " + tree_of(drafted).string() +
                             ": it has uncommitted changes (branch tavik/agent-bg-" + drafted + ")\n")
      << removed.err;
  EXPECT_FALSE(fs::exists(job_dir(drafted)));
  EXPECT_EQ(read_file(tree_of(drafted) / "draft.txt"), "draft\n");
  EXPECT_TRUE(has_branch(drafted));
}

// A worker killed in the middle of its turn cleans nothing up. In a trusted project without
// scheduled tasks its session left nothing in the worktree that git would see, so removing the job
// still removes the worktree the run never changed, and its branch.
TEST_F(BackgroundE2E, AJobKilledMidTurnLeavesAWorktreeThatRemovingTheJobRemoves) {
  trust_work();
  commit_a_file();
  ScriptedResponse slow = text_response("working...");
  slow.hang = true;
  server_.push(slow);
  const std::string id = submit("a job that will be killed");
  ASSERT_FALSE(id.empty());
  const auto tree = work() / ".tavik" / "worktrees" / ("bg-" + id);
  ASSERT_TRUE(wait_for(id, [](const json& s) { return s.value("status", "") == "running" && s.contains("ipcPort"); }));
  const auto streamed = std::chrono::steady_clock::now() + 30s;
  while (read_file(job_dir(id) / "events.jsonl").find("\"text\":\"working...\"") == std::string::npos) {
    ASSERT_LT(std::chrono::steady_clock::now(), streamed) << read_file(job_dir(id) / "events.jsonl");
    std::this_thread::sleep_for(50ms);
  }
  ASSERT_TRUE(fs::exists(tree)) << "the job ran in a worktree";
  std::this_thread::sleep_for(1500ms);  // the session's scheduler has had its first look at the folder
  ASSERT_EQ(::kill(state(id)["pid"].get<pid_t>(), SIGKILL), 0);
  ASSERT_TRUE(wait_status(id, "failed")) << state(id).dump(2);
  EXPECT_EQ(tavik::testing::shell_value("git -C '" + tree.string() + "' status --porcelain --untracked-files=all"), "");
  auto removed = tavik({"rm", id});
  EXPECT_EQ(removed.out, "removed \u00b7 " + id + "\n") << removed.err;
  EXPECT_FALSE(fs::exists(tree));
  EXPECT_TRUE(git("rev-parse --verify --quiet refs/heads/tavik/agent-bg-" + id).empty());
}

// Attach refuses, before any interface opens and without touching the record, a job that never
// started a session and a queued one, whose waiting reply a worker is about to run.
TEST_F(BackgroundE2E, AttachRefusesAJobWithoutASessionAndAQueuedOne) {
  const struct {
    const char* id;
    json fields;
    std::string error;
  } cases[] = {
      {"bg-a1", {{"status", "idle"}}, "has not started a session yet"},
      {"bg-a2", {{"status", "queued"}, {"sessionId", "sess-a2"}, {"pendingPrompt", "go on"}},
       "is not attachable while status is queued"},
  };
  for (const auto& c : cases) {
    json s = {{"jobId", c.id},         {"cwd", work().string()}, {"prompt", "p"},
              {"name", "n"},           {"createdAtMs", 1},       {"updatedAtMs", 1},
              {"runtime", json::object()}};
    s.update(c.fields);
    fs::create_directories(job_dir(c.id));
    std::ofstream(job_dir(c.id) / "state.json") << s.dump(2);
    const std::string before = read_file(job_dir(c.id) / "state.json");
    auto r = tavik({"attach", c.id});
    EXPECT_EQ(r.exit_code, 1) << c.id;
    EXPECT_EQ(r.err, "Error: background job " + std::string(c.id) + " " + c.error + "\n");
    EXPECT_EQ(read_file(job_dir(c.id) / "state.json"), before) << c.id;
  }
}

// A job that fails while its provider is being set up (here: the sign-in token is expired and the
// sign-in server refuses the refresh) records the run's failure, exit code 1, at once. Its worker
// waits on, as after any run, and is never left behind: removing the job ends it, and so does an
// hour without a reply, with no supervisor about to do it.
TEST_F(BackgroundE2E, AWorkerWhoseJobFailedBeforeItsSessionEndsWithTheJobOrAfterAnHour) {
  json config = {{"activeCustomProvider", "chatgpt"},
                 {"customProviders",
                  {{{"name", "chatgpt"},
                    {"format", "openai-responses"},
                    {"baseUrl", server_.base_url() + "/v1"},
                    {"apiKey", "$OPENAI_OAUTH_TOKEN"},
                    {"model", "gpt-5.4"}}}}};
  std::ofstream(config_dir() / "config.json") << config.dump(2);
  std::ofstream(config_dir() / ".credentials.json")
      << json{{"openaiOAuth", {{"accessToken", "a.b.c"}, {"refreshToken", "r-1"}, {"expiresAt", 1000}}}}.dump();
  fs::permissions(config_dir() / ".credentials.json", fs::perms::owner_read | fs::perms::owner_write);
  extra_env_["TAVIK_OAUTH_ORIGIN"] = "http://127.0.0.1:9";  // nothing listens there

  enum class End { Removed, IdleAnHour };
  const struct {
    const char* name;
    End end;
  } cases[] = {{"removed", End::Removed}, {"an hour without a reply", End::IdleAnHour}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string id = submit(c.name);
    ASSERT_TRUE(wait_event(id, "failed")) << state(id).dump(2);
    const json failed = state(id);
    EXPECT_EQ(failed["status"], "failed");
    EXPECT_EQ(failed["exitCode"], 1);
    EXPECT_TRUE(failed.value("error", "").starts_with("preemptive OAuth refresh failed for tavik provider `chatgpt`"))
        << failed.dump(2);
    EXPECT_FALSE(failed.contains("sessionId")) << failed.dump(2);
    ASSERT_TRUE(failed.contains("pid")) << failed.dump(2);
    const pid_t worker = failed["pid"].get<pid_t>();
    ASSERT_TRUE(alive(worker));

    // With no session the job cannot take a reply; refusing one leaves the job and its worker.
    auto reply = tavik({"reply", id, "try again"});
    EXPECT_EQ(reply.err, "Error: background job " + id + " has no session to reply to yet\n");
    EXPECT_EQ(state(id)["status"], "failed");
    EXPECT_TRUE(alive(worker));

    if (c.end == End::Removed) {
      auto removed = tavik({"rm", id});
      EXPECT_EQ(removed.out, "removed \u00b7 " + id + "\n") << removed.err;
      EXPECT_TRUE(gone_within(worker, 10s)) << "the removed job's worker still runs";
      EXPECT_FALSE(fs::exists(job_dir(id))) << "the worker wrote the removed job back";
      continue;
    }
    // The worker's own watch, not the supervisor's sweep: the supervisor leaves once nothing is
    // active.
    const json roster = json::parse(read_file(config_dir() / "daemon" / "roster.json"), nullptr, false);
    ASSERT_TRUE(roster.is_object() && roster.contains("supervisorPid"));
    ASSERT_TRUE(gone_within(roster["supervisorPid"].get<pid_t>()));
    json old = state(id);
    old["completedAtMs"] = 1;
    const fs::path written = job_dir(id) / "state.json.test.tmp";
    std::ofstream(written) << old.dump(2) << "\n";
    fs::rename(written, job_dir(id) / "state.json");
    ASSERT_TRUE(wait_event(id, "idle_process_stopped")) << state(id).dump(2);
    EXPECT_TRUE(gone_within(worker, 10s)) << "idle for an hour, the worker still runs";
    const json after = state(id);
    EXPECT_EQ(after["status"], "failed");
    EXPECT_EQ(after["exitCode"], 1);
    for (const char* key : {"pid", "ipcPort", "ipcToken"}) EXPECT_FALSE(after.contains(key)) << key;
    std::string told;
    std::istringstream events(read_file(job_dir(id) / "events.jsonl"));
    for (std::string line; std::getline(events, line);) {
      const json event = json::parse(line);
      if (event.value("kind", "") == "idle_process_stopped") told = event["data"].dump();
    }
    EXPECT_EQ(told, "{\"pid\":" + std::to_string(worker) + "}");
  }
  EXPECT_TRUE(server_.requests().empty()) << "a job whose set-up failed reached the model";
}

// A queued job whose worker cannot start (its folder is gone) is failed with the system's reason,
// in its record and in its event, not only with the fact that the start failed.
TEST_F(BackgroundE2E, AWorkerThatCannotStartNamesTheSystemsReason) {
  const std::string id = "bg-nocwd";
  json s = {{"jobId", id},  {"cwd", (work() / "gone").string()}, {"prompt", "p"}, {"name", "n"},
            {"status", "queued"}, {"createdAtMs", 1}, {"updatedAtMs", 1}, {"runtime", json::object()}};
  fs::create_directories(job_dir(id));
  std::ofstream(job_dir(id) / "state.json") << s.dump(2);
  // Any submission starts the supervisor, whose tick takes every queued job.
  ASSERT_FALSE(submit("hello").empty());
  ASSERT_TRUE(wait_status(id, "failed")) << state(id).dump();
  const std::string error = state(id).value("error", "");
  EXPECT_TRUE(error.starts_with("failed to start background process: ")) << error;
  EXPECT_NE(error.find("No such file or directory"), std::string::npos) << error;
  ASSERT_TRUE(wait_event(id, "spawn_failed"));
  std::ifstream in(job_dir(id) / "events.jsonl");
  std::string told;
  for (std::string line; std::getline(in, line);) {
    json event = json::parse(line);
    if (event.value("kind", "") == "spawn_failed") told = event["data"].value("error", "");
  }
  EXPECT_EQ(told, error);
}

TEST_F(BackgroundE2E, LogsPrintTheLastLinesWithoutTheirEscapeSequences) {
  const std::string id = "bg-1";
  fs::create_directories(job_dir(id));
  std::ofstream(job_dir(id) / "state.json") << "{}";
  std::ofstream(job_dir(id) / "log.jsonl") << "one\ntwo\n\x1b]0;owned\x07three \x1b[31mred\x1b[0m\x07\n";
  auto r = tavik({"logs", id, "--lines", "2"});
  EXPECT_EQ(r.out, "two\nthree red\n");
  // The record "{}" is no job's: after the output the command fails, naming it.
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.err.find("Error: failed to parse background job state for bg-1\n"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find((job_dir(id) / "state.json").string()), std::string::npos) << r.err;
}

// A record whose bytes are not UTF-8 cannot be read as text at all: it fails the read (not the
// parse), naming the file and the way out.
TEST_F(BackgroundE2E, ARecordThatIsNotUtf8FailsToBeRead) {
  const std::string id = "bg-2";
  fs::create_directories(job_dir(id));
  std::ofstream(job_dir(id) / "state.json", std::ios::binary) << "{\"jobId\": \"bg-2\", \"name\": \"caf\xe9\"}";
  auto r = tavik({"logs", id});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.err.find("Error: failed to read background job state for bg-2\n"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("failed to parse"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find((job_dir(id) / "state.json").string() + " is not a job record; `tavik rm bg-2` removes the job"),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("stream did not contain valid UTF-8"), std::string::npos) << r.err;
  // The way out named works.
  auto removed = tavik({"rm", id});
  EXPECT_EQ(removed.exit_code, 0) << removed.err;
  EXPECT_FALSE(fs::exists(job_dir(id)));
}

// Every job subcommand answers an id that names no job (never made, or removed) with an error
// naming it, and nothing on standard output; an id holding control characters shows them escaped.
TEST_F(BackgroundE2E, EveryJobCommandRefusesAnIdThatNamesNoJob) {
  fs::permissions(config_dir(), fs::perms::owner_all);  // no notice about a folder others could read
  const std::vector<std::vector<std::string>> commands = {
      {"logs", "bg-none"}, {"stop", "bg-none"},          {"kill", "bg-none"},        {"rm", "bg-none"},
      {"reply", "bg-none", "hi"}, {"permit", "bg-none", "1"}, {"attach", "bg-none"}};
  for (const auto& args : commands) {
    auto r = tavik(args);
    EXPECT_EQ(r.exit_code, 1) << args[0];
    EXPECT_EQ(r.err, "Error: no background job bg-none\n") << args[0];
    EXPECT_EQ(r.out, "") << args[0];
  }
  // `respawn` names the read of the job's state that failed, with its cause.
  auto respawn = tavik({"respawn", "bg-none"});
  EXPECT_EQ(respawn.exit_code, 1);
  EXPECT_TRUE(respawn.err.starts_with("Error: failed to read background job state for bg-none\n\nCaused by:\n"))
      << respawn.err;
  EXPECT_NE(respawn.err.find("No such file or directory"), std::string::npos) << respawn.err;
  EXPECT_EQ(respawn.out, "");
  auto hostile = tavik({"logs", "a\x1b]0;owned\x07\x1b[2J"});
  EXPECT_EQ(hostile.exit_code, 1);
  EXPECT_EQ(hostile.err, "Error: invalid background job id `a\\u{1b}]0;owned\\u{7}\\u{1b}[2J`\n");
}

// `logs` shows what the job did: its answer whole on one line and each finished tool call, never
// the worker's diagnostics (they go to the log file). A removed job is gone for every command, and
// a job whose state cannot be read can still be stopped and removed.
// The text of the tool_result the model was sent for `id`, from any recorded request.
std::string tool_result_text(const ModelServer& server, const std::string& id) {
  for (std::size_t i = 0; i < server.requests().size(); ++i) {
    const json body = server.request_json(i);
    if (!body.is_object() || !body.contains("messages")) continue;
    for (const auto& message : body.at("messages")) {
      if (!message.contains("content") || !message.at("content").is_array()) continue;
      for (const auto& block : message.at("content")) {
        if (block.value("type", "") != "tool_result" || block.value("tool_use_id", "") != id) continue;
        const json content = block.value("content", json());
        if (content.is_string()) return content.get<std::string>();
        std::string text;
        for (const auto& part : content) text += part.value("text", "");
        return text;
      }
    }
  }
  return "<no tool_result for " + id + ">";
}

// A project settings file that should supply the deny rule Bash(rm:*) but cannot be read whole
// never lets the denied rm run in a job, not even in bypassPermissions: the call is refused, the
// job records which file is broken and where in its events, and `tavik logs` says so. A
// byte-order mark is no damage: the rule itself refuses the rm.
TEST_F(BackgroundE2E, ADamagedSettingsFileNeverLetsADeniedCommandRunInAJob) {
  trust_work({"bypassPermissions"});
  const fs::path settings = work() / ".tavik" / "settings.json";
  fs::create_directories(settings.parent_path());
  struct Case {
    const char* name;
    std::string bytes;
    std::string problem;  // empty: read whole
  };
  const Case cases[] = {
      {"last brace missing", R"j({"permissions":{"deny":["Bash(rm:*)"]})j",
       "not valid JSON: EOF while parsing an object at line 1 column 38"},
      {"trailing comma", R"j({"permissions":{"deny":["Bash(rm:*)"],}})j", "not valid JSON: trailing comma at line 1 column 39"},
      {"a // comment", "{\n  // keep rm away\n  \"permissions\":{\"deny\":[\"Bash(rm:*)\"]}\n}\n",
       "not valid JSON: key must be a string at line 2 column 3"},
      {"invalid UTF-8 in a string", "{\"permissions\":{\"deny\":[\"Bash(rm:*)\",\"caf\xe9\"]}}",
       "not valid JSON: invalid unicode code point at line 1 column 43"},
      {"deny a string, not a list", R"j({"permissions":{"deny":"Bash(rm:*)"}})j",
       "`permissions.deny` is not a list of rule texts at line 1 column 24"},
      {"a byte-order mark", "\xEF\xBB\xBF" R"j({"permissions":{"deny":["Bash(rm:*)"]}})j", ""},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::ofstream(settings, std::ios::binary | std::ios::trunc) << c.bytes;
    const std::string victim = "victim" + std::to_string(n) + ".txt";
    std::ofstream(work() / victim) << "keep me\n";
    const std::string call = "toolu_rm_" + std::to_string(n++);
    server_.push(tool_use_response(call, "Bash", {{"command", "rm -f " + victim}}));
    server_.push(text_response("refused"));
    auto r = tavik({"--permission-mode", "bypassPermissions", "--bg", "delete " + victim});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    std::smatch m;
    ASSERT_TRUE(std::regex_search(r.out, m, std::regex("backgrounded \u00b7 (bg-[0-9a-f]+)\n"))) << r.out;
    const std::string id = m[1];
    ASSERT_TRUE(wait_status(id, "succeeded")) << state(id).dump(2);
    ASSERT_TRUE(wait_event(id, "completed"));
    EXPECT_TRUE(fs::exists(work() / victim)) << "the denied command must not run";
    EXPECT_FALSE(state(id).contains("pendingPermission")) << "bypassPermissions asks nobody";
    const std::string result = tool_result_text(server_, call);
    std::vector<json> faults;
    std::istringstream events(read_file(job_dir(id) / "events.jsonl"));
    for (std::string line; std::getline(events, line);) {
      json event = json::parse(line);
      if (event["kind"] == "settings_unreadable") faults.push_back(event["data"]);
    }
    const std::string logs = tavik({"logs", id}).out;
    if (c.problem.empty()) {
      EXPECT_NE(result.find("denied by stored rule: Bash(rm:*)"), std::string::npos) << result;
      EXPECT_TRUE(faults.empty());
      EXPECT_EQ(logs.find("not in force"), std::string::npos) << logs;
      continue;
    }
    EXPECT_NE(result.find(settings.string() + " (" + c.problem + ") cannot be read whole"), std::string::npos) << result;
    EXPECT_NE(result.find("bypassPermissions asks nobody, so the call is refused"), std::string::npos) << result;
    EXPECT_EQ(faults, (std::vector<json>{{{"path", settings.string()}, {"error", c.problem}}}));
    const std::string notice = json{{"text", "Permission rules are not in force: " + settings.string() +
                                                 " cannot be read whole (" + c.problem +
                                                 "). Until it is fixed every tool call is asked about, and refused "
                                                 "in bypassPermissions and dontAsk, which ask nobody."},
                                    {"type", "notice"}}
                                   .dump();
    EXPECT_EQ(logs.rfind(notice + "\n", 0), 0u) << logs;
  }
}

// A job in a repository works in a worktree that has only what is committed, yet it is judged by
// the rules and hooks of the folder it was started in: an untracked project settings file, the
// local one, TAVIK_DENY_RULES given with `--bg` (to a supervisor that was already running without
// it) and a PreToolUse hook of the untracked file each keep a bypassPermissions job from deleting
// the checkout's file, and an untracked file that cannot be read whole refuses the call too.
TEST_F(BackgroundE2E, AJobInAWorktreeKeepsTheRulesAndHooksOfTheFolderItWasStartedIn) {
  trust_work({"bypassPermissions"});
  commit_a_file();
  const fs::path settings = work() / ".tavik" / "settings.json";
  const fs::path local = work() / ".tavik" / "settings.local.json";
  fs::create_directories(settings.parent_path());
  struct Case {
    const char* name;
    std::string settings;  // the untracked project file; empty: none
    std::string local;     // the local file; empty: none
    std::string deny_variable;  // TAVIK_DENY_RULES given with --bg; empty: unset
    std::string refusal;   // what the refused call's result says
  };
  const Case cases[] = {
      {"an untracked project file", R"j({"permissions":{"deny":["Bash(rm:*)"]}})j", "", "",
       "denied by stored rule: Bash(rm:*)"},
      {"the local file", "", R"j({"permissions":{"deny":["Bash(rm:*)"]}})j", "", "denied by stored rule: Bash(rm:*)"},
      {"the variable, to a running supervisor", "", "", "Bash(rm:*)", "denied by stored rule: Bash(rm:*)"},
      {"an untracked file that cannot be read whole", R"j({"permissions":{"deny":["Bash(rm:*)"]})j", "", "",
       settings.string() + " (not valid JSON: EOF while parsing an object at line 1 column 38) cannot be read whole"},
      {"a hook of an untracked file",
       R"j({"hooks":{"PreToolUse":[{"matcher":"Bash","hooks":[{"type":"command","command":"echo no rm in this checkout >&2; exit 2"}]}]}})j",
       "", "", "no rm in this checkout"},
  };
  // The first cases' jobs start the supervisor, without the variable.
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(settings);
    fs::remove(local);
    if (!c.settings.empty()) std::ofstream(settings) << c.settings;
    if (!c.local.empty()) std::ofstream(local) << c.local;
    extra_env_.erase("TAVIK_DENY_RULES");
    if (!c.deny_variable.empty()) extra_env_["TAVIK_DENY_RULES"] = c.deny_variable;
    const fs::path victim = work() / ("m" + std::to_string(n));
    std::ofstream(victim) << "keep me\n";
    const std::string call = "toolu_rm_main_" + std::to_string(n++);
    server_.push(tool_use_response(call, "Bash", {{"command", "rm -f " + victim.string()}}));
    server_.push(text_response("refused"));
    auto r = tavik({"--permission-mode", "bypassPermissions", "--bg", "delete the file"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    std::smatch m;
    ASSERT_TRUE(std::regex_search(r.out, m, std::regex("backgrounded \u00b7 (bg-[0-9a-f]+)\n"))) << r.out;
    const std::string id = m[1];
    ASSERT_TRUE(wait_status(id, "succeeded")) << state(id).dump(2);
    ASSERT_TRUE(wait_event(id, "completed"));
    const auto kinds = event_kinds(id);
    EXPECT_NE(std::find(kinds.begin(), kinds.end(), "worktree_created"), kinds.end()) << "the job ran in a worktree";
    EXPECT_TRUE(fs::exists(victim)) << "the checkout's file must not be deleted";
    const std::string result = tool_result_text(server_, call);
    EXPECT_NE(result.find(c.refusal), std::string::npos) << result;
  }
}

TEST_F(BackgroundE2E, LogsShowTheJobsAnswerAndADamagedJobCanStillBeRemoved) {
  fs::create_directories(work() / "src");
  std::ofstream(work() / "src" / "a.txt") << "a\n";
  server_.push(tool_use_response("toolu_1", "Glob", {{"pattern", "src/*.txt"}}));
  server_.push(text_response("Found one file: a.txt.", {"Found one ", "file: ", "a.txt."}));
  const std::string id = submit("which files are in src?");
  ASSERT_TRUE(wait_status(id, "succeeded")) << state(id).dump(2);
  ASSERT_TRUE(wait_event(id, "completed"));
  auto logs = tavik({"logs", id});
  EXPECT_EQ(logs.exit_code, 0) << logs.err;
  std::vector<json> lines;
  std::istringstream in(logs.out);
  for (std::string line; std::getline(in, line);) {
    json parsed = json::parse(line, nullptr, false);
    ASSERT_FALSE(parsed.is_discarded()) << "not a JSON line: " << line;
    lines.push_back(parsed);
  }
  ASSERT_EQ(lines.size(), 2u) << logs.out;
  EXPECT_EQ(lines[0]["type"], "tool_call");
  EXPECT_EQ(lines[0]["status"], "completed");
  EXPECT_EQ(lines[1], (json{{"type", "message"}, {"text", "Found one file: a.txt."}}));

  ASSERT_EQ(tavik({"stop", id}).exit_code, 0);
  EXPECT_EQ(tavik({"rm", id}).exit_code, 0);
  auto again = tavik({"rm", id});
  EXPECT_EQ(again.exit_code, 1);
  EXPECT_EQ(again.err, "Error: no background job " + id + "\n");

  // A job whose record no longer parses.
  const std::string damaged = submit("another job");
  ASSERT_TRUE(wait_status(damaged, "succeeded")) << state(damaged).dump(2);
  // The worker counts its last event in the record after the status: damaged before that count
  // is written, the record would be whole again (and the job finished) when it is stopped.
  ASSERT_TRUE(wait_event(damaged, "completed"));
  ASSERT_TRUE(wait_for(damaged, [&](const json& j) {
    return j["eventCount"].get<std::size_t>() == event_kinds(damaged).size();
  }));
  const pid_t worker = state(damaged)["pid"].get<pid_t>();
  std::ofstream(job_dir(damaged) / "state.json", std::ios::trunc) << "{\"jobId\": ";
  // Its worker is ended, but the job cannot be recorded as stopped: the stop fails naming the file.
  auto stopped = tavik({"stop", damaged});
  EXPECT_EQ(stopped.exit_code, 1) << stopped.out;
  EXPECT_EQ(stopped.out, "");
  EXPECT_NE(stopped.err.find("Error: failed to parse background job state for " + damaged + "\n"), std::string::npos)
      << stopped.err;
  EXPECT_NE(stopped.err.find((job_dir(damaged) / "state.json").string() + " is not a job record; `tavik rm " + damaged +
                             "` removes the job"),
            std::string::npos)
      << stopped.err;
  EXPECT_TRUE(gone_within(worker)) << "the worker was found by its command line";
  auto removed = tavik({"rm", damaged});
  EXPECT_EQ(removed.exit_code, 0) << removed.err;
  EXPECT_EQ(removed.out.rfind("removed \u00b7 " + damaged + "\n", 0), 0u) << removed.out;
  EXPECT_FALSE(fs::exists(job_dir(damaged)));
}

// A finished job's worker stays a while for the job's next reply. Stopping or killing the job
// ends that worker whatever the job's status, and says "stopped" only once it is gone; the stop
// changes nothing in the job's record and only says it was ignored. (A supervisor's pass may then
// find the named worker gone and forget it, as it does for any worker that exits.)
TEST_F(BackgroundE2E, StoppingAFinishedJobEndsTheWorkerThatStillRuns) {
  struct Case {
    std::string name;
    std::string command;
    bool fails;
  };
  const std::vector<Case> cases{
      {"a failed job, stopped", "stop", true},
      {"a succeeded job, killed", "kill", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedResponse answer = text_response("done");
    if (c.fails) {
      answer = ScriptedResponse{};
      answer.status = 400;
      answer.error_message = "the request was refused";
    }
    server_.push(answer);
    const std::string id = submit(c.name);
    ASSERT_TRUE(wait_status(id, c.fails ? "failed" : "succeeded")) << state(id).dump(2);
    ASSERT_TRUE(state(id).contains("pid")) << state(id).dump(2);
    const pid_t worker = state(id)["pid"].get<pid_t>();
    ASSERT_TRUE(alive(worker));
    // The worker may still record its last events just after the status turns: the record the
    // stop is held against is the one it settled on.
    std::string record_before = read_file(job_dir(id) / "state.json");
    for (int look = 0; look < 25; ++look) {
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      std::string again = read_file(job_dir(id) / "state.json");
      if (again == record_before) break;
      record_before = std::move(again);
    }
    auto stopped = tavik({c.command, id});
    EXPECT_EQ(stopped.exit_code, 0) << stopped.err;
    EXPECT_EQ(stopped.out, "stopped \u00b7 " + id + "\n");
    EXPECT_FALSE(alive(worker)) << "\"stopped\" was said while the worker still ran";
    const json after = state(id);
    EXPECT_EQ(after["status"], c.fails ? "failed" : "succeeded");
    {
      // Besides what appending the events counts, only what forgetting a gone worker clears may
      // differ, and only once that was recorded.
      const bool forgotten = event_kinds(id).back() == "terminal_process_exited";
      json before = json::parse(record_before);
      json now = after;
      EXPECT_EQ(now["eventCount"].get<int>(), before["eventCount"].get<int>() + (forgotten ? 2 : 1)) << after.dump(2);
      std::vector<std::string> counted{"eventCount", "updatedAtMs"};
      if (forgotten) counted.insert(counted.end(), {"pid", "pidStartTicks", "ipcPort", "ipcToken"});
      for (const auto& key : counted) {
        before.erase(key);
        now.erase(key);
      }
      EXPECT_EQ(now, before) << "the stop changed the finished job's record: " << after.dump(2);
      if (forgotten) EXPECT_FALSE(after.contains("pid")) << after.dump(2);
    }
    // The job's record says its stop was ignored: never "stopped".
    // The worker's own exit may be recorded after it, whenever the worker notices.
    auto kinds = event_kinds(id);
    if (!kinds.empty() && kinds.back() == "terminal_process_exited") kinds.pop_back();
    ASSERT_FALSE(kinds.empty());
    EXPECT_EQ(kinds.back(), "stop_ignored_terminal");
    EXPECT_EQ(std::count(kinds.begin(), kinds.end(), "stopped"), 0);
    const std::string status = c.fails ? "failed" : "succeeded";
    EXPECT_NE(read_file(job_dir(id) / "events.jsonl")
                  .find("\"data\":{\"status\":\"" + status + "\"}"),
              std::string::npos)
        << read_file(job_dir(id) / "events.jsonl");
  }
}

// A stop that could not end its worker leaves the job stopped and still naming that worker; the
// next stop ends it rather than doing nothing, and the job's record stays as the first stop left it.
TEST_F(BackgroundE2E, StoppingAStoppedJobEndsAWorkerTheFirstStopLeftRunning) {
  server_.push(text_response("done"));
  const std::string id = submit("a job whose worker outlived its stop");
  ASSERT_TRUE(wait_status(id, "succeeded")) << state(id).dump(2);
  ASSERT_TRUE(state(id).contains("pid")) << state(id).dump(2);
  const pid_t worker = state(id)["pid"].get<pid_t>();
  // Frozen, the worker can neither end by itself nor notice the stop: what a worker that outlived
  // the kill looks like to the next stop.
  ASSERT_EQ(::kill(worker, SIGSTOP), 0);
  json s = state(id);
  s["status"] = "stopped";
  s.erase("ipcPort");
  s.erase("ipcToken");
  std::ofstream(job_dir(id) / "state.json") << s.dump(2) << "\n";
  const std::string events_before = read_file(job_dir(id) / "events.jsonl");
  auto stopped = tavik({"stop", id});
  EXPECT_EQ(stopped.exit_code, 0) << stopped.err;
  EXPECT_EQ(stopped.out, "stopped \u00b7 " + id + "\n");
  const bool ended = gone_within(worker);
  if (!ended) ::kill(worker, SIGKILL);
  EXPECT_TRUE(ended) << "the stopped job's worker still runs";
  const json after = state(id);
  EXPECT_EQ(after["status"], "stopped");
  EXPECT_EQ(after["completedAtMs"], s["completedAtMs"]) << "the first stop's record is kept";
  EXPECT_FALSE(after.contains("pid")) << after.dump(2);
  // Nothing is said again: the job was stopped already. (A supervisor still about may note the
  // worker's exit.)
  const std::string events_after = read_file(job_dir(id) / "events.jsonl");
  ASSERT_TRUE(events_after.starts_with(events_before)) << events_after;
  std::istringstream added(events_after.substr(events_before.size()));
  for (std::string line; std::getline(added, line);) {
    EXPECT_EQ(json::parse(line)["kind"], "terminal_process_exited") << line;
  }
}

TEST_F(BackgroundE2E, AWorkerKilledWithSignalNineIsReconciledToFailed) {
  ScriptedResponse slow = text_response("working...");
  slow.hang = true;
  server_.push(slow);
  const std::string id = submit("a job that will die");
  ASSERT_TRUE(wait_for(id, [](const json& s) { return s.value("status", "") == "running" && s.contains("ipcPort"); }));
  // Killed in the middle of its answer, which it has streamed but not yet written as output.
  const auto streamed = std::chrono::steady_clock::now() + 30s;
  while (read_file(job_dir(id) / "events.jsonl").find("\"text\":\"working...\"") == std::string::npos) {
    ASSERT_LT(std::chrono::steady_clock::now(), streamed) << read_file(job_dir(id) / "events.jsonl");
    std::this_thread::sleep_for(50ms);
  }
  const pid_t worker = state(id)["pid"].get<pid_t>();
  ASSERT_EQ(::kill(worker, SIGKILL), 0);
  // The supervisor's next tick (it runs while the job is active) settles the job.
  ASSERT_TRUE(wait_status(id, "failed")) << state(id).dump(2);
  EXPECT_EQ(state(id)["error"], "process exited without updating job state");
  EXPECT_TRUE(wait_event(id, "stale_pid_reconciled"));
  // Its output stops short, with the answer it was giving; `logs` ends with why.
  const std::string logs = tavik({"logs", id}).out;
  EXPECT_TRUE(logs.ends_with(json{{"type", "message"}, {"text", "working..."}}.dump() + "\n" +
                             json{{"type", "failed"}, {"error", "process exited without updating job state"}}.dump() +
                             "\n"))
      << logs;
  // Asked for no lines, it prints none, the why included.
  auto none = tavik({"logs", id, "--lines", "0"});
  EXPECT_EQ(none.exit_code, 0) << none.err;
  EXPECT_EQ(none.out, "");
}

// A running job whose worker died is still the user's to stop: the stop records it stopped and
// says so, where settling the dead worker first would leave it failed under a "stopped" answer.
TEST_F(BackgroundE2E, StoppingARunningJobWhoseWorkerDiedRecordsItStopped) {
  ScriptedResponse slow = text_response("working...");
  slow.hang = true;
  server_.push(slow);
  const std::string id = submit("a job whose worker dies before it is stopped");
  ASSERT_TRUE(wait_for(id, [](const json& s) { return s.value("status", "") == "running" && s.contains("ipcPort"); }));
  int supervisor = 0;
  for (int i = 0; i < 300 && supervisor == 0; ++i) {
    const json roster = json::parse(read_file(config_dir() / "daemon" / "roster.json"), nullptr, false);
    if (roster.is_object()) supervisor = roster.value("supervisorPid", 0);
    if (supervisor == 0) std::this_thread::sleep_for(100ms);
  }
  ASSERT_GT(supervisor, 0);
  // Held still, the supervisor cannot settle the job before the user's stop reaches it.
  ASSERT_EQ(::kill(supervisor, SIGSTOP), 0);
  const pid_t worker = state(id)["pid"].get<pid_t>();
  ASSERT_EQ(::kill(worker, SIGKILL), 0);
  ASSERT_TRUE(gone_within(worker));
  ASSERT_EQ(state(id)["status"], "running");

  auto stopped = tavik({"stop", id});
  const json after = state(id);
  const std::string events = read_file(job_dir(id) / "events.jsonl");
  ::kill(supervisor, SIGCONT);

  EXPECT_EQ(stopped.exit_code, 0) << stopped.err;
  EXPECT_EQ(stopped.out, "stopped \u00b7 " + id + "\n");
  EXPECT_EQ(after["status"], "stopped") << after.dump(2);
  EXPECT_TRUE(after.contains("completedAtMs")) << after.dump(2);
  for (const char* gone : {"pid", "pidStartTicks", "ipcPort", "ipcToken", "pendingPermission", "error"}) {
    EXPECT_FALSE(after.contains(gone)) << gone << " in " << after.dump(2);
  }
  std::vector<json> stops;
  std::istringstream in(events);
  for (std::string line; std::getline(in, line);) {
    const json e = json::parse(line);
    EXPECT_NE(e["kind"], "stale_pid_reconciled") << events;
    EXPECT_NE(e["kind"], "stop_ignored_terminal") << events;
    if (e["kind"] == "stopped") stops.push_back(e["data"]);
  }
  ASSERT_EQ(stops.size(), 1u) << events;
  EXPECT_EQ(stops[0], json({{"selfPid", false}}));
}

TEST_F(BackgroundE2E, AProcessThatReusesARecordedPidIsNeverSignalled) {
  server_.push(text_response("done"));
  const std::string id = submit("a job whose pid will be reused");
  ASSERT_TRUE(wait_status(id, "succeeded"));
  // Stop the real worker, then make the record name a decoy: an unrelated process holding a pid
  // the job records as its worker (with the decoy's own start time, so only the command line
  // tells them apart).
  const pid_t worker = state(id)["pid"].get<pid_t>();
  ::kill(worker, SIGKILL);
  const pid_t decoy = ::fork();
  if (decoy == 0) {
    ::setsid();
    ::execl("/bin/sleep", "sleep", "300", nullptr);
    ::_exit(127);
  }
  std::this_thread::sleep_for(200ms);
  const std::string stat = read_file("/proc/" + std::to_string(decoy) + "/stat");
  std::istringstream fields(stat.substr(stat.rfind(')') + 2));
  std::string f;
  for (int i = 3; i <= 22; ++i) fields >> f;
  json s = state(id);
  s["status"] = "running";
  s["pid"] = decoy;
  s["pidStartTicks"] = std::stoull(f);
  s.erase("ipcPort");
  s.erase("ipcToken");
  std::ofstream(job_dir(id) / "state.json") << s.dump(2) << "\n";
  EXPECT_EQ(tavik({"stop", id}).exit_code, 0);
  EXPECT_TRUE(alive(decoy));
  // The stopped job no longer names the process, which lives on.
  EXPECT_FALSE(state(id).contains("pid")) << state(id).dump(2);
  // The same for an attach and for the supervisor's idle sweep of a finished job an hour old.
  s = state(id);
  s["status"] = "succeeded";
  s["pid"] = decoy;
  s["pidStartTicks"] = std::stoull(f);
  s["completedAtMs"] = 1;
  s["updatedAtMs"] = 1;
  s["sessionId"] = "sess-none";
  std::ofstream(job_dir(id) / "state.json") << s.dump(2) << "\n";
  server_.push(text_response("done"));
  const std::string other = submit("another job to wake the supervisor");
  ASSERT_TRUE(wait_for(id, [](const json& j) { return !j.contains("pid"); }));
  EXPECT_TRUE(wait_event(id, "idle_process_stopped"));
  EXPECT_TRUE(alive(decoy));
  ::kill(decoy, SIGKILL);
  ::waitpid(decoy, nullptr, 0);
  ASSERT_TRUE(wait_status(other, "succeeded"));
}

}  // namespace

namespace {

// An upgrade replaces the executable under a running supervisor: it starts a fresh supervisor from
// the new file and leaves, and the job's worker runs on untouched.
TEST_F(BackgroundE2E, TheSupervisorRestartsFromItsExecutableWhenTheFileIsReplaced) {
  // A private copy of the program, so that touching it changes nothing for anybody else.
  const fs::path copy = root_.path() / "tavik-copy";
  fs::copy_file(TAVIK_BINARY_PATH, copy);
  fs::permissions(copy, fs::perms::owner_all);
  ScriptedResponse slow = text_response("working...");
  slow.hang = true;
  server_.push(slow);
  const std::string id = submit("a long running job", copy.string());
  ASSERT_TRUE(wait_for(id, [](const json& s) { return s.value("status", "") == "running" && s.contains("pid"); }));
  const pid_t worker = state(id)["pid"].get<pid_t>();
  const auto roster_pid = [&] {
    const json roster = json::parse(read_file(config_dir() / "daemon" / "roster.json"), nullptr, false);
    return roster.is_object() ? roster.value("supervisorPid", 0) : 0;
  };
  // The supervisor writes its roster at the end of the tick that started the worker.
  for (int i = 0; i < 300 && roster_pid() == 0; ++i) std::this_thread::sleep_for(100ms);
  const int first = roster_pid();
  ASSERT_GT(first, 0);
  EXPECT_EQ(fs::read_symlink("/proc/" + std::to_string(first) + "/exe"), copy);

  fs::last_write_time(copy, fs::file_time_type::clock::now() + 10s);
  ASSERT_TRUE(wait_event("supervisor", "binary_changed_restarting", 60s));
  const auto end = std::chrono::steady_clock::now() + 30s;
  while (std::chrono::steady_clock::now() < end && (roster_pid() == first || roster_pid() == 0))
    std::this_thread::sleep_for(100ms);
  const int second = roster_pid();
  EXPECT_NE(second, first);
  EXPECT_TRUE(alive(second));
  EXPECT_TRUE(gone_within(first));
  EXPECT_TRUE(alive(worker));
  EXPECT_EQ(state(id).value("status", ""), "running");
}

// Both spellings of the supervisor's status say where its files are, what its roster holds (or
// that there is none yet) and how to register it; the roster is the one a real supervisor wrote.
TEST_F(BackgroundE2E, TheSupervisorStatusShowsItsFilesAndTheRosterUnderEitherName) {
  const std::string daemon = (config_dir() / "daemon").string();
  const auto expected = [&](const std::string& roster_lines) {
    return "supervisorService: per-user scheduler\n"
           "daemonPath: " + daemon + "\n"
           "rosterPath: " + daemon + "/roster.json\n"
           "daemonLogPath: " + config_dir().string() + "/daemon.log\n" +
           roster_lines;
  };
  const std::regex registration(
      "serviceRegistration: (registered|not registered|unknown)\n"
      "serviceRegistrationDetail: [^\n]*\n"
      "serviceInstallCommand: tavik agents service install\n");
  const auto check = [&](const std::string& roster_lines) {
    auto bg = tavik({"bg", "status"});
    auto agents = tavik({"agents", "service", "status"});
    ASSERT_EQ(bg.exit_code, 0) << bg.err;
    ASSERT_EQ(agents.exit_code, 0) << agents.err;
    EXPECT_EQ(bg.out, agents.out);
    const std::string head = expected(roster_lines);
    ASSERT_TRUE(bg.out.starts_with(head)) << bg.out;
    EXPECT_TRUE(std::regex_match(bg.out.substr(head.size()), registration)) << bg.out;
  };
  check("rosterState: (none)\n");

  server_.push(text_response("Done."));
  const std::string id = submit("say done");
  ASSERT_FALSE(id.empty());
  ASSERT_TRUE(wait_status(id, "succeeded")) << state(id).dump(2);
  json roster;
  for (int i = 0; i < 300; ++i) {
    roster = json::parse(read_file(config_dir() / "daemon" / "roster.json"), nullptr, false);
    if (roster.is_object() && roster.value("jobs", json::array()).size() == 1) break;
    std::this_thread::sleep_for(100ms);
  }
  ASSERT_TRUE(roster.is_object());
  // The supervisor may still be ticking: wait until its roster stays put between two reads.
  for (int i = 0; i < 300; ++i) {
    std::this_thread::sleep_for(100ms);
    const json again = json::parse(read_file(config_dir() / "daemon" / "roster.json"), nullptr, false);
    if (again == roster && !alive(roster["supervisorPid"].get<pid_t>())) break;
    roster = again;
  }
  check("supervisorPid: " + std::to_string(roster["supervisorPid"].get<std::uint32_t>()) + "\n" +
        "rosterUpdatedAtMs: " + std::to_string(roster["updatedAtMs"].get<std::uint64_t>()) + "\n" + "trackedJobs: 1\n");
  // The supervisor's own output goes to the log the status names.
  EXPECT_TRUE(fs::is_regular_file(config_dir() / "daemon.log"));
  EXPECT_FALSE(fs::exists(config_dir() / "daemon" / "daemon.log"));
}

}  // namespace
