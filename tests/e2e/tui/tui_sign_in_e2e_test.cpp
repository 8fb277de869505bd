// The account sign-in end to end, against a local stand-in of the authorisation server: the real
// binary in tmux on a fresh configuration, BROWSER set to a script that plays the browser (it
// calls the loopback callback with a code and the state it read from the authorize URL), and a
// loopback token endpoint. A linked account; a callback with another attempt's state and a crowd
// of silent connections, which neither end nor stall the sign-in, then a refused token exchange;
// and the port already taken (the redirect pasted by hand). One test, because the callback port
// is fixed and two runs at once would share it.

#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "e2e/tui/tui_world.hpp"
#include "support/http_server/http_server.hpp"

namespace tavik::testing {
namespace {

class TuiSignInE2e : public TmuxTest {};

void write_file(const std::filesystem::path& p, const std::string& text) {
  std::filesystem::create_directories(p.parent_path());
  std::ofstream(p) << text;
}

// A browser stand-in: records the URL it was given, then (unless `state` is "none") calls the
// callback with `code` and the URL's state, or with `state` itself when one is given.
std::string browser_script(const std::filesystem::path& dir, const std::string& code, const std::string& state) {
  const std::filesystem::path script = dir / "browser.sh";
  const std::string record = shell_quote((dir / "opened-url.txt").string());
  std::string body = "#!/bin/sh\nprintf '%s' \"$1\" > " + record + "\n";
  if (state != "none") {
    body += "state=" + (state.empty() ? std::string("$(printf '%s' \"$1\" | sed -n 's/.*[?&]state=\\([^&]*\\).*/\\1/p')")
                                      : shell_quote(state)) +
            "\nfor i in 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 19 20; do\n"
            "  curl -s -o /dev/null \"http://127.0.0.1:1455/auth/callback?code=" + code +
            "&state=$state\" && exit 0\n  sleep 0.25\ndone\n";
  }
  write_file(script, body);
  ::chmod(script.c_str(), 0755);
  return script.string();
}

// A browser stand-in that first plays a stale tab: it calls the callback with another attempt's
// state and records the answer's status and page; then, once the file "go" appears, it calls with
// `code` and the URL's state.
std::string stale_tab_browser_script(const std::filesystem::path& dir, const std::string& code) {
  const std::filesystem::path script = dir / "browser.sh";
  const auto at = [&](const char* name) { return shell_quote((dir / name).string()); };
  const std::string body =
      "#!/bin/sh\nprintf '%s' \"$1\" > " + at("opened-url.txt") + "\n" +
      "state=$(printf '%s' \"$1\" | sed -n 's/.*[?&]state=\\([^&]*\\).*/\\1/p')\n"
      "for i in $(seq 1 100); do\n"
      "  status=$(curl -s -o " + at("stale-page.txt") +
      " -w '%{http_code}' 'http://127.0.0.1:1455/auth/callback?code=stale-code&state=stale-state') && {\n"
      "    printf '%s' \"$status\" > " + at("stale-status.txt.part") + " && mv " + at("stale-status.txt.part") + " " +
      at("stale-status.txt") + "; break; }\n"
      "  sleep 0.1\ndone\n"
      "while [ ! -f " + at("go") + " ]; do sleep 0.05; done\n"
      "curl -s -o /dev/null \"http://127.0.0.1:1455/auth/callback?code=" + code + "&state=$state\"\n";
  write_file(script, body);
  ::chmod(script.c_str(), 0755);
  return script.string();
}

// The rows below the line holding `label`, up to the first empty one, each taken between the
// box's borders and trimmed, joined: what a person copying the address off the screen gets.
std::string address_on_screen(const std::string& screen, const std::string& label) {
  std::vector<std::string> rows;
  for (std::size_t from = 0; from < screen.size();) {
    const std::size_t end = std::min(screen.find('\n', from), screen.size());
    rows.push_back(screen.substr(from, end - from));
    from = end + 1;
  }
  const std::string border = "\u2502";
  auto inside = [&](const std::string& row) {
    std::size_t a = row.find(border);
    std::size_t b = row.rfind(border);
    std::string mid = a == std::string::npos ? row : row.substr(a + border.size(), b > a ? b - a - border.size() : 0);
    const auto first = mid.find_first_not_of(' ');
    if (first == std::string::npos) return std::string();
    return mid.substr(first, mid.find_last_not_of(' ') - first + 1);
  };
  std::string joined;
  bool after = false;
  for (const std::string& row : rows) {
    if (!after) {
      after = row.find(label) != std::string::npos;
      continue;
    }
    const std::string part = inside(row);
    if (part.empty()) break;
    joined += part;
  }
  return joined;
}

std::string fresh_config(TuiWorld& world) {
  nlohmann::json fresh = {{"projects", {{world.work().string(), {{"hasTrustDialogAccepted", true}}}}}};
  std::ofstream(world.config_dir() / "config.json") << fresh.dump();
  return fresh.dump();
}

TEST_F(TuiSignInE2e, BrowserSignInAgainstALocalAuthorisationServer) {
  if (std::system("command -v curl >/dev/null 2>&1") != 0) GTEST_SKIP() << "curl is not installed";
  std::atomic<int> token_status{200};
  HttpServer token_server([&](Exchange& ex) {
    Reply r;
    r.status = token_status.load();
    r.headers = {{"Content-Type", "application/json"}};
    r.chunks = {r.status == 200 ? R"({"access_token": "fake-access-1", "refresh_token": "fake-refresh-1", )"
                                  R"("id_token": "x.y.z", "expires_in": 3600, "scope": "openid"})"
                                : R"({"error": "invalid_grant"})"};
    send_reply(ex, r);
  });

  // A linked account: theme, then "OpenAI account" on the login list; the browser's redirect
  // reaches the listener, the code is exchanged, the wizard moves on.
  {
    TuiWorld world(Script{});
    fresh_config(world);
    const std::string env = "BROWSER=" + shell_quote(browser_script(world.root(), "code-one", "")) +
                            " TAVIK_OAUTH_ORIGIN=" + token_server.base_url();
    auto pane = world.start("", 110, 36, env);
    ASSERT_TRUE(pane->wait_for("Onboarding (1/3) — theme")) << pane->screen();
    pane->keys({"Enter"});
    ASSERT_TRUE(pane->wait_for("> OpenAI account — ChatGPT Plus or Pro subscription (via Codex OAuth)"))
        << pane->screen();
    pane->keys({"Enter"});
    ASSERT_TRUE(pane->wait_for("Onboarding (3/3) — security")) << pane->screen();
    ASSERT_TRUE(token_server.wait_for_requests(1, std::chrono::seconds(5)));
    const auto form = token_server.requests().front();
    EXPECT_EQ(form.path(), "/oauth/token");
    EXPECT_NE(form.body.find("code=code-one"), std::string::npos) << form.body;
    EXPECT_NE(form.body.find("code_verifier="), std::string::npos) << form.body;
    const std::string opened = read_text_file(world.root() / "opened-url.txt");
    EXPECT_EQ(opened.rfind(token_server.base_url() + "/oauth/authorize?response_type=code&", 0), 0u) << opened;
    pane->keys({"Enter"});
    ASSERT_TRUE(wait_until_idle(*pane)) << pane->screen();
    leave_cleanly(*pane);
    const auto credentials = world.config_dir() / ".credentials.json";
    EXPECT_NE(read_text_file(credentials).find("fake-access-1"), std::string::npos);
    struct stat st {};
    ASSERT_EQ(::stat(credentials.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    const auto config = nlohmann::json::parse(read_text_file(world.config_dir() / "config.json"));
    EXPECT_EQ(config.value("activeCustomProvider", ""), "openai");
    EXPECT_EQ(config.value("hasCompletedOnboarding", false), true);
    // The token is in the owner-only credentials file and nowhere else: not in a log, not in config.json.
    EXPECT_EQ(shell_output("grep -rl fake-access-1 " + shell_quote(world.root().string()) + " | grep -v '/.credentials.json$' || true"),
              "");
  }

  // A stale tab's callback (another attempt's state) is refused with a page that tells nothing,
  // and the sign-in goes on waiting; twenty connections that send nothing do not stall it; the
  // real callback then reaches the code exchange, whose refusal offers a retry and stores nothing.
  {
    TuiWorld world(Script{});
    fresh_config(world);
    token_status = 400;
    const std::string env = "BROWSER=" + shell_quote(stale_tab_browser_script(world.root(), "code-two")) +
                            " TAVIK_OAUTH_ORIGIN=" + token_server.base_url();
    auto pane = world.start("", 110, 36, env);
    ASSERT_TRUE(pane->wait_for("Onboarding (1/3) — theme")) << pane->screen();
    pane->keys({"Enter"});
    ASSERT_TRUE(pane->wait_for("Select a login method:")) << pane->screen();
    pane->keys({"Enter"});
    const auto status_file = world.root() / "stale-status.txt";
    for (int i = 0; i < 600 && !std::filesystem::exists(status_file); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ASSERT_EQ(read_text_file(status_file), "400") << pane->screen();
    const std::string opened = read_text_file(world.root() / "opened-url.txt");
    ASSERT_NE(opened.find("&state="), std::string::npos) << opened;
    const std::string state = opened.substr(opened.find("&state=") + 7);
    const std::string page = read_text_file(world.root() / "stale-page.txt");
    EXPECT_EQ(page.find(state), std::string::npos) << page;
    EXPECT_EQ(page.find("stale-state"), std::string::npos) << page;
    EXPECT_EQ(pane->screen().find("Login failed."), std::string::npos) << pane->screen();
    std::vector<int> silent;
    for (int i = 0; i < 20; ++i) {
      const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
      sockaddr_in addr{};
      addr.sin_family = AF_INET;
      addr.sin_port = htons(1455);
      addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
      silent.push_back(fd);
    }
    write_file(world.root() / "go", "");
    ASSERT_TRUE(pane->wait_for("token exchange failed:")) << pane->screen();
    EXPECT_EQ(token_server.requests().back().body.find("page-code"), std::string::npos);
    ASSERT_TRUE(pane->wait_for("Enter retries · Esc goes back")) << pane->screen();
    for (const int fd : silent) ::close(fd);
    EXPECT_NE(token_server.requests().back().body.find("code=code-two"), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(world.config_dir() / ".credentials.json"));
    token_status = 200;
    pane->keys({"Escape", "Escape"});
    ASSERT_TRUE(pane->wait_for("no model credentials configured")) << pane->screen();
  }

  // The port is taken: the browser still opens, and the redirect is pasted by hand as code#state.
  {
    const int holder = ::socket(AF_INET, SOCK_STREAM, 0);
    int yes = 1;
    ::setsockopt(holder, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(1455);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(holder, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(::listen(holder, 1), 0);
    TuiWorld world(Script{});
    fresh_config(world);
    const std::string env = "BROWSER=" + shell_quote(browser_script(world.root(), "", "none")) +
                            " TAVIK_OAUTH_ORIGIN=" + token_server.base_url();
    auto pane = world.start("", 110, 36, env);
    ASSERT_TRUE(pane->wait_for("Onboarding (1/3) — theme")) << pane->screen();
    pane->keys({"Enter"});
    ASSERT_TRUE(pane->wait_for("Select a login method:")) << pane->screen();
    pane->keys({"Enter"});
    ASSERT_TRUE(pane->wait_for("Port 1455 is busy — paste the redirect URL here instead.")) << pane->screen();
    // The browser is started detached, so on a slow machine its record may come well after the prompt.
    std::string opened;
    for (int i = 0; i < 600 && opened.find("&state=") == std::string::npos; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      if (std::filesystem::exists(world.root() / "opened-url.txt")) opened = read_text_file(world.root() / "opened-url.txt");
    }
    ASSERT_NE(opened.find("&state="), std::string::npos) << "the browser was not opened: " << opened;
    const std::string state = opened.substr(opened.find("&state=") + 7);
    // Without a browser the address is copied off the screen: its rows, joined, are the whole of it.
    ASSERT_GT(opened.size(), 110u) << "the address is longer than the box is wide";
    EXPECT_EQ(address_on_screen(pane->screen(), "Authorization URL:"), opened) << pane->screen();
    pane->keys({"Enter"});
    ASSERT_TRUE(pane->wait_for("Paste the callback URL first.")) << pane->screen();
    pane->type("pasted-code#wrong");
    pane->keys({"Enter"});
    ASSERT_TRUE(pane->wait_for("state mismatch: expected `")) << pane->screen();
    pane->keys({"C-u"});
    pane->type("pasted-code#" + state);
    pane->keys({"Enter"});
    ASSERT_TRUE(pane->wait_for("Onboarding (3/3) — security")) << pane->screen();
    ::close(holder);
    pane->keys({"Escape"});
    ASSERT_TRUE(wait_until_idle(*pane)) << pane->screen();
    leave_cleanly(*pane);
    EXPECT_NE(token_server.requests().back().body.find("code=pasted-code"), std::string::npos);
  }

  // In a running session: /login signs in through the browser without leaving the interface, the
  // token is stored owner-only, and the session moves to the account's provider.
  {
    TuiWorld world(Script{});
    const std::string env = "BROWSER=" + shell_quote(browser_script(world.root(), "code-four", "")) +
                            " TAVIK_OAUTH_ORIGIN=" + token_server.base_url();
    // Wide enough for the list's closing note, 99 columns, inside the dialog's box.
    auto pane = world.start("", 120, 36, env);
    ASSERT_TRUE(wait_until_idle(*pane)) << pane->screen();
    const std::size_t before = token_server.requests().size();
    submit(*pane, "/login");
    ASSERT_TRUE(pane->wait_for("> OpenAI account — ChatGPT Plus or Pro subscription (via Codex OAuth)"))
        << pane->screen();
    pane->keys({"Enter"});
    ASSERT_TRUE(token_server.wait_for_requests(before + 1, std::chrono::seconds(60))) << pane->screen();
    EXPECT_NE(token_server.requests().back().body.find("code=code-four"), std::string::npos);
    // Linked, the sign-in panel gives way to the list again, drawn as it was before: headings,
    // rows and hint, no line of its own about the sign-in.
    ASSERT_TRUE(pane->wait_gone("OpenAI account login")) << pane->screen();
    ASSERT_TRUE(pane->wait_for("Select a login method:")) << pane->screen();
    ASSERT_TRUE(pane->wait_for("Verado-related options are temporarily unavailable; Enter on \"Add custom provider\" "
                               "opens the panel."))
        << pane->screen();
    EXPECT_EQ(pane->screen().find("OpenAI account linked."), std::string::npos) << pane->screen();
    pane->keys({"Escape"});
    ASSERT_TRUE(pane->wait_gone("Select a login method:")) << pane->screen();
    ASSERT_TRUE(wait_until_idle(*pane)) << pane->screen();
    leave_cleanly(*pane);
    const auto credentials = world.config_dir() / ".credentials.json";
    EXPECT_NE(read_text_file(credentials).find("fake-access-1"), std::string::npos);
    struct stat st {};
    ASSERT_EQ(::stat(credentials.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    const auto config = nlohmann::json::parse(read_text_file(world.config_dir() / "config.json"));
    EXPECT_EQ(config.value("activeCustomProvider", ""), "openai");
  }
}

}  // namespace
}  // namespace tavik::testing
