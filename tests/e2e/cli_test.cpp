// The `tavik` binary as a user meets it: help, version, parse errors, start-up errors, the
// routes that need a terminal, and where log lines go.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>

#include "support/run_binary/run_binary.hpp"

namespace {

namespace fs = std::filesystem;
using tavik::test::RunOptions;
using tavik::test::RunResult;

class CliE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() / ("tavik-e2e-cli-" + std::to_string(::getpid()) + "-" +
                                         ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root_);
    fs::create_directories(root_ / "home");
    fs::create_directories(root_ / "tmp");
  }
  void TearDown() override { fs::remove_all(root_); }

  RunResult run(std::vector<std::string> args, std::map<std::string, std::string> env = {},
                std::string stdin_data = {}, std::optional<fs::path> cwd = {}) {
    RunOptions o;
    o.args = std::move(args);
    o.stdin_data = std::move(stdin_data);
    o.env = {{"HOME", (root_ / "home").string()},
             {"TAVIK_CONFIG_DIR", (root_ / "config").string()},
             {"TAVIK_LOG_DIR", (root_ / "logs").string()},
             {"TMPDIR", (root_ / "tmp").string()}};
    for (auto& [k, v] : env) o.env[k] = v;
    o.unset_env = {"TAVIK_LOG", "NO_COLOR", "VERADO_CODE_DISABLE_AGENT_VIEW"};
    for (auto it = o.unset_env.begin(); it != o.unset_env.end();) {
      it = env.count(*it) ? o.unset_env.erase(it) : it + 1;
    }
    o.cwd = cwd.value_or(root_).string();
    o.timeout = std::chrono::seconds(60);
    RunResult r = tavik::test::run_binary(TAVIK_BINARY_PATH, o);
    EXPECT_TRUE(r.error.empty()) << r.error;
    EXPECT_FALSE(r.timed_out);
    return r;
  }

  fs::path root_;
};

TEST_F(CliE2E, HelpAndVersionGoToStandardOutputWithStatusZero) {
  RunResult version = run({"--version"});
  EXPECT_EQ(version.exit_code, 0);
  EXPECT_TRUE(std::regex_match(version.out, std::regex("tavik [0-9]+\\.[0-9]+\\.[0-9]+\n"))) << version.out;
  EXPECT_EQ(run({"-V"}).out, version.out);

  RunResult s = run({"-h"});
  RunResult l = run({"--help"});
  EXPECT_EQ(s.exit_code, 0);
  EXPECT_EQ(l.exit_code, 0);
  EXPECT_TRUE(s.err.empty() && l.err.empty());
  EXPECT_NE(s.out.find("Usage: tavik [OPTIONS] [PROMPT] [COMMAND]"), std::string::npos);
  EXPECT_NE(s.out.find("Select the interactive UI surface [possible values: screen, inline]"), std::string::npos);
  EXPECT_EQ(s.out.find("alternate-screen TUI"), std::string::npos);
  EXPECT_NE(l.out.find("`screen` keeps the existing full-screen alternate-screen TUI."), std::string::npos);
  EXPECT_EQ(l.out.find("__background"), std::string::npos);

  RunResult sub = run({"update", "service", "-h"});
  EXPECT_EQ(sub.exit_code, 0);
  EXPECT_NE(sub.out.find("Acquire the update lock, record a dry-run state, and exit"), std::string::npos);
}

// The HTTP library (and the two dozen libraries it brings) is opened by the first request, so a
// start that sends none does not pay for it. The dynamic loader's own trace names every library
// it opens, those linked and those opened later alike.
TEST_F(CliE2E, StartsThatSendNoRequestDoNotLoadTheHttpLibrary) {
  struct Case {
    std::vector<std::string> args;
    std::string stdin_data;
    std::string out_holds;
  };
  const Case cases[] = {
      {{"--version"}, "", "tavik "},
      {{"--help"}, "", "Usage"},
      {{"--acp"},
       R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":1,"clientCapabilities":{}}})"
       "\n",
       R"("id":1)"},
  };
  // The protocol route starts only in a trusted folder (and never in the home folder or above),
  // and with a provider, which this start never reaches.
  const fs::path work = root_ / "work";
  fs::create_directories(work);
  fs::create_directories(root_ / "config");
  std::ofstream(root_ / "config" / "config.json")
      << R"({"projects":{")" << work.string() << R"(":{"hasTrustDialogAccepted":true}},)"
      << R"("activeCustomProvider":"unreached","customProviders":[{"name":"unreached","format":"riradidud",)"
      << R"("baseUrl":"http://127.0.0.1:9","apiKey":"sk-unreached","model":"verado-test"}]})";
  for (const auto& c : cases) {
    RunResult r = run(c.args, {{"LD_DEBUG", "files"}}, c.stdin_data, work);
    EXPECT_EQ(r.exit_code, 0) << c.args[0] << "\n" << r.err.substr(0, 2000);
    EXPECT_NE(r.out.find(c.out_holds), std::string::npos) << c.args[0] << ": " << r.out.substr(0, 500);
    // The trace is there: it names the C library every start opens.
    EXPECT_NE(r.err.find("file=libc.so.6"), std::string::npos) << c.args[0];
    EXPECT_EQ(r.err.find("libcurl"), std::string::npos) << c.args[0];
  }
}

TEST_F(CliE2E, ParseErrorsExitTwoAndStartNothing) {
  for (std::vector<std::string> args : {std::vector<std::string>{"--bogus"},
                                        {"--acp-port", "1"},
                                        {"--resume", "x", "-c"},
                                        {"--effort", "ultra"},
                                        {"logs"},
                                        {"Logs", "J"},
                                        {"__background-worker"},
                                        {"bg"}}) {
    RunResult r = run(args);
    EXPECT_EQ(r.exit_code, 2) << args.front() << "\n" << r.err;
    EXPECT_TRUE(r.out.empty()) << r.out;
    EXPECT_FALSE(r.err.empty());
  }
  RunResult effort = run({"--effort", " Ultra-High "});
  EXPECT_NE(effort.err.find("invalid effort level `ultra_high`; expected low, medium, high, or xhigh"),
            std::string::npos)
      << effort.err;
  EXPECT_FALSE(fs::exists(root_ / "logs"));  // nothing started, no log opened
}

TEST_F(CliE2E, StartUpErrorsPrintErrorPrefixAndExitOne) {
  struct Case {
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {{"--bg", "p", "attach", "J"}, "--bg cannot be combined with a subcommand"},
      {{"--bg", "p", "--continue"}, "--continue cannot be combined with --bg"},
      {{"--continue", "--acp"}, "--continue cannot be combined with --acp"},
      {{"-c", "attach", "J"}, "--continue cannot be combined with a subcommand"},
      {{"hello", "logs", "J"},
       "a prompt cannot be combined with a subcommand; to send a word that names a subcommand as the prompt, write "
       "it after `--` (tavik -- logs)"},
      {{"--acp", "hello"},
       "a prompt cannot be combined with --acp; in ACP mode the editor sends the prompts, so leave out the prompt or "
       "--acp"},
      {{"--bg", "p", "hello"},
       "a prompt cannot be combined with --bg; give the background job's prompt as the value of --bg"},
      {{"--channels", "plugin:x"},
       "invalid channel entry `plugin:x`: plugin entries must be plugin:<name>@<marketplace>"},
      {{"permit", "J", "0"}, "permission option numbers start at 1"},
      {{"--acp", "--dangerously-load-development-channels", "server:x"},
       "--dangerously-load-development-channels requires the interactive TUI warning dialog and cannot be used with "
       "--acp"},
      // An editor's session would not get channel messages: refused, not dropped unsaid.
      {{"--acp", "--channels", "server:x"},
       "--channels cannot be used with --acp: channel messages reach only the interactive TUI; leave the option out"},
      {{"agents", "--permission-mode", "bypass"},
       "permission mode `bypassPermissions` cannot be used for background sessions until it has been "
       "accepted in an interactive session; run `tavik --permission-mode bypassPermissions` interactively once, then "
       "retry"},
  };
  for (const auto& c : cases) {
    RunResult r = run(c.args);
    EXPECT_EQ(r.exit_code, 1) << c.message;
    EXPECT_EQ(r.err, "Error: " + c.message + "\n");
    EXPECT_TRUE(r.out.empty());
  }
  // `attach` asks before it looks for the job.
  for (const std::vector<std::string>& args : {std::vector<std::string>{"agents"}, {"attach", "bg-1"}}) {
    RunResult disabled = run(args, {{"VERADO_CODE_DISABLE_AGENT_VIEW", " YES "}});
    EXPECT_EQ(disabled.exit_code, 1) << args[0];
    EXPECT_EQ(disabled.err, "Error: agent view is disabled by config or VERADO_CODE_DISABLE_AGENT_VIEW\n") << args[0];
  }
}

// A provider name config.json does not list, given with --provider or as activeCustomProvider, is
// the user's mistake to mend, not missing credentials: the start ends with that cause and the
// names on offer, and no wizard opens.
TEST_F(CliE2E, UnknownProviderNameEndsTheStartWithItsOwnCause) {
  const fs::path work = root_ / "work";
  fs::create_directories(work);
  fs::create_directories(root_ / "config");
  struct Case {
    const char* active;
    std::vector<std::string> args;
    const char* wanted;
  };
  const Case cases[] = {{"local", {"--provider", "nosuch"}, "nosuch"}, {"gone", {}, "gone"}};
  for (const Case& c : cases) {
    std::ofstream(root_ / "config" / "config.json")
        << R"({"hasCompletedOnboarding":true,"projects":{")" << work.string() << R"(":{"hasTrustDialogAccepted":true}},)"
        << R"("activeCustomProvider":")" << c.active << R"(","customProviders":[{"name":"local","format":"riradidud",)"
        << R"("baseUrl":"http://127.0.0.1:9","apiKey":"sk-unreached","model":"verado-test"}]})";
    RunResult r = run(c.args, {}, "", work);
    EXPECT_EQ(r.exit_code, 1) << c.wanted << ": " << r.err;
    EXPECT_EQ(r.err, std::string("Error: tavik config.json has no customProviders[] entry named `") + c.wanted +
                         "` \u2014 available: [local]; run `tavik` to re-register or pass a valid --provider value\n");
    EXPECT_EQ(r.err.find("no model credentials"), std::string::npos) << c.wanted;
  }
}

// A config.json that cannot be read refuses a background job's submission as it refuses the
// protocol host: the file, the reader's message and the fix, before anything is queued or
// written, and the damaged file is left as it was.
TEST_F(CliE2E, AnUnreadableConfigurationRefusesTheBackgroundSubmission) {
  const fs::path work = root_ / "work";
  fs::create_directories(work);
  const fs::path config = root_ / "config" / "config.json";
  struct Case {
    const char* text;
    std::string message;
  };
  const Case cases[] = {
      {"{\"projects\": {",
       "the configuration file " + config.string() +
           " cannot be read: EOF while parsing an object at line 1 column 14. Fix the file (or run `tavik` in a "
           "terminal, which offers to reset it and keeps the damaged copy) and start again."},
      {"[1]",
       "the configuration file " + config.string() +
           " cannot be read: it holds a JSON array, where a JSON object (the providers, the trusted folders and the "
           "preferences) is expected. Fix the file and start again."},
  };
  for (const Case& c : cases) {
    for (const std::vector<std::string>& args : {std::vector<std::string>{"--bg", "do the thing"}, {"--acp"}}) {
      SCOPED_TRACE(std::string(c.text) + " " + args[0]);
      fs::remove_all(root_ / "config");
      fs::create_directories(root_ / "config");
      fs::permissions(root_ / "config", fs::perms::owner_all);
      std::ofstream(config) << c.text;
      RunResult r = run(args, {}, "", work);
      EXPECT_EQ(r.exit_code, 1);
      EXPECT_EQ(r.err, "Error: " + c.message + "\n");
      EXPECT_TRUE(r.out.empty()) << r.out;
      std::vector<std::string> left;
      for (const auto& entry : fs::directory_iterator(root_ / "config")) left.push_back(entry.path().filename());
      EXPECT_EQ(left, std::vector<std::string>{"config.json"});
      std::ifstream in(config);
      EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), c.text);
    }
  }
}

// An editor that starts `tavik --acp` reads standard output only: a start that fails answers the
// client's first request with the reason (a notification before it is passed over), framed as the
// client frames its messages, and then ends as any failed start does.
TEST_F(CliE2E, AProtocolStartThatFailsAnswersTheFirstRequestWithTheReason) {
  const fs::path work = root_ / "work";
  const fs::path untrusted = root_ / "elsewhere";
  fs::create_directories(work);
  fs::create_directories(untrusted);
  fs::create_directories(root_ / "config");
  fs::permissions(root_ / "config", fs::perms::owner_all);
  std::ofstream(root_ / "config" / "config.json")
      << R"({"projects":{")" << work.string() << R"(":{"hasTrustDialogAccepted":true}},)"
      << R"("activeCustomProvider":"unreached","customProviders":[{"name":"unreached","format":"riradidud",)"
      << R"("baseUrl":"http://127.0.0.1:9","apiKey":"sk-unreached","model":"verado-test"}]})";
  const std::string initialize =
      R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":1,"clientCapabilities":{}}})";
  const std::string lines = R"({"jsonrpc":"2.0","method":"notifications/hello"})" "\n" + initialize + "\n";
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::map<std::string, std::string> env;
    fs::path cwd;
    std::string mcp_json;  // written as the folder's .mcp.json when not empty
    std::string stdin_data;
    std::string err;
    std::string out;
  };
  const auto answer = [](const std::string& id, const std::string& reason) {
    return R"({"jsonrpc":"2.0","id":)" + id + R"(,"error":{"code":-32603,"message":"tavik could not start: )" +
           reason + R"("}})";
  };
  const std::string header_request = R"({"jsonrpc":"2.0","id":"a","method":"initialize","params":{}})";
  const std::string header_answer = answer(R"("a")", "--continue cannot be combined with --acp");
  const Case cases[] = {
      {"servers from the environment",
       {"--acp"},
       {{"TAVIK_MCP_SERVERS_JSON", "{bad"}},
       work,
       "",
       lines,
       "Error: failed to parse TAVIK_MCP_SERVERS_JSON as JSON MCP config\n\nCaused by:\n    key must be a string at "
       "line 1 column 2\n",
       answer("1",
              "failed to parse TAVIK_MCP_SERVERS_JSON as JSON MCP config: key must be a string at line 1 column 2") +
           "\n"},
      {"the project's servers",
       {"--acp"},
       {},
       work,
       R"({"mcpServers":)",
       lines,
       "Error: failed to parse project MCP config " + (work / ".mcp.json").string() +
           "\n\nCaused by:\n    EOF while parsing a value at line 1 column 14\n",
       answer("1", "failed to parse project MCP config " + (work / ".mcp.json").string() +
                       ": EOF while parsing a value at line 1 column 14") +
           "\n"},
      {"an untrusted folder",
       {"--acp"},
       {},
       untrusted,
       "",
       lines,
       "Error: workspace not trusted: " + untrusted.string() +
           ". Run `tavik` in that directory first to accept the trust dialog.\n",
       answer("1", "workspace not trusted: " + untrusted.string() +
                       ". Run `tavik` in that directory first to accept the trust dialog.") +
           "\n"},
      {"header framing, refused before the host",
       {"--acp", "--continue"},
       {},
       work,
       "",
       "Content-Length: " + std::to_string(header_request.size()) + "\r\n\r\n" + header_request,
       "Error: --continue cannot be combined with --acp\n",
       "Content-Length: " + std::to_string(header_answer.size()) + "\r\n\r\n" + header_answer},
      {"no request before the input ends", {"--acp"}, {}, untrusted, "",
       R"({"jsonrpc":"2.0","method":"notifications/hello"})" "\n",
       "Error: workspace not trusted: " + untrusted.string() +
           ". Run `tavik` in that directory first to accept the trust dialog.\n",
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(work / ".mcp.json");
    if (!c.mcp_json.empty()) std::ofstream(work / ".mcp.json") << c.mcp_json;
    RunResult r = run(c.args, c.env, c.stdin_data, c.cwd);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, c.out);
    // Standard error ends with the failure as any start prints it (the host's log lines come before
    // it) and holds nothing of the protocol.
    EXPECT_TRUE(r.err.ends_with(c.err)) << r.err;
    EXPECT_EQ(r.err.find("jsonrpc"), std::string::npos) << r.err;
  }
}

TEST_F(CliE2E, MissingCwdNamesTheAbsolutePathAndItsCause) {
  RunResult r = run({"--cwd", "nowhere", "--acp"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err, "Error: failed to enter --cwd " + (root_ / "nowhere").string() +
                       "\n\nCaused by:\n    No such file or directory (os error 2)\n");
}

// The Agent View is a screen of the interface: without a terminal it says what is missing.
TEST_F(CliE2E, AgentViewWithoutATerminalSaysWhatIsMissing) {
  RunResult r = run({"agents"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.err.find("standard output is not a terminal"), std::string::npos) << r.err;
  EXPECT_TRUE(r.out.empty()) << r.out;
}

TEST_F(CliE2E, InteractiveRouteWithoutATerminalOrStoredSessionSaysWhatIsMissing) {
  RunResult plain = run({});
  EXPECT_EQ(plain.exit_code, 1);
  EXPECT_NE(plain.err.find("standard output is not a terminal; run tavik in a terminal or use a headless mode"),
            std::string::npos)
      << plain.err;
  EXPECT_TRUE(plain.out.empty()) << plain.out;
  // A prompt takes the interactive route too.
  RunResult prompted = run({"fix the tests"});
  EXPECT_EQ(prompted.exit_code, 1);
  EXPECT_NE(prompted.err.find("standard output is not a terminal"), std::string::npos) << prompted.err;
  RunResult resumed = run({"-c"});
  EXPECT_EQ(resumed.exit_code, 1);
  EXPECT_EQ(resumed.err, "Error: No stopped session found to continue\n");
}

TEST_F(CliE2E, InteractiveRoutesLogToPrivateFileProtocolRoutesToStandardError) {
  // The interface's route writes to TAVIK_LOG_DIR/tavik.log, 0600.
  RunResult r = run({}, {{"TAVIK_LOG", "tavik=debug"}});
  EXPECT_EQ(r.exit_code, 1);
  fs::path file = root_ / "logs" / "tavik.log";
  ASSERT_TRUE(fs::exists(file));
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // Headless subcommands log to standard error, never standard output.
  RunResult headless = run({"logs", "J"}, {{"TAVIK_LOG", "tavik=debug"}, {"NO_COLOR", "1"}});
  EXPECT_TRUE(headless.out.empty());
  std::regex line(
      "[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}\\.[0-9]{6}Z DEBUG tavik-cli: running subcommand\n");
  EXPECT_TRUE(std::regex_search(headless.err, line)) << headless.err;
  EXPECT_EQ(headless.err.find('\x1b'), std::string::npos);
  // --bg together with --acp: the protocol owns standard output, log lines go to standard error.
  fs::remove_all(root_ / "logs");
  RunResult bg_acp = run({"--bg", "p", "--acp"}, {{"TAVIK_LOG", "tavik=debug"}, {"NO_COLOR", "1"}});
  EXPECT_NE(bg_acp.err.find("DEBUG tavik-cli: starting mode=background\n"), std::string::npos) << bg_acp.err;
  EXPECT_FALSE(fs::exists(root_ / "logs" / "tavik.log"));
  RunResult coloured = run({"logs", "J"}, {{"TAVIK_LOG", "tavik=debug"}, {"NO_COLOR", ""}});
  EXPECT_NE(coloured.err.find("\x1b[34mDEBUG"), std::string::npos) << coloured.err;
}

TEST_F(CliE2E, DefaultLogDirectoryIsPerUserAndPrivate) {
  RunOptions o;
  o.env = {{"HOME", (root_ / "home").string()},
           {"TAVIK_CONFIG_DIR", (root_ / "config").string()},
           {"TMPDIR", (root_ / "tmp").string()}};
  o.unset_env = {"TAVIK_LOG_DIR"};
  RunResult r = tavik::test::run_binary(TAVIK_BINARY_PATH, o);
  EXPECT_EQ(r.exit_code, 1);
  fs::path dir = root_ / "tmp" / ("tavik-" + std::to_string(::geteuid()));
  struct stat st {};
  ASSERT_EQ(::lstat(dir.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(::lstat((dir / "logs").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(::lstat((dir / "logs" / "tavik.log").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // A directory planted as a link is not used, and the interface does not start with its log
  // lines drawn over the screen instead: start-up stops and names the way out.
  fs::remove_all(dir);
  fs::create_directories(root_ / "planted");
  fs::create_directory_symlink(root_ / "planted", dir);
  RunResult planted = tavik::test::run_binary(TAVIK_BINARY_PATH, o);
  EXPECT_EQ(planted.exit_code, 1);
  EXPECT_EQ(planted.err, "Error: failed to open tavik log file\n\nCaused by:\n    " +
                             (dir / "logs" / "tavik.log").string() + ": " + dir.string() +
                             " is a symbolic link or not a directory (set TAVIK_LOG_DIR to a directory you own to keep "
                             "the log there)\n");
  EXPECT_FALSE(fs::exists(root_ / "planted" / "logs"));
}

TEST_F(CliE2E, UnopenableLogFileStopsStartUp) {
  fs::create_directories(root_ / "logs");
  fs::create_symlink(root_ / "target", root_ / "logs" / "tavik.log");
  RunResult r = run({});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err.rfind("Error: failed to open tavik log file\n\nCaused by:\n", 0), 0u) << r.err;
  EXPECT_FALSE(fs::exists(root_ / "target"));
}

}  // namespace
