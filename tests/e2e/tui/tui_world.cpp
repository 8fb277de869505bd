#include "e2e/tui/tui_world.hpp"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace tavik::testing {

using namespace std::chrono_literals;

std::string read_text_file(const std::filesystem::path& p) {
  std::ifstream in(p);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void end_processes_under(const std::filesystem::path& config_dir) {
  std::string needle = "TAVIK_CONFIG_DIR=" + config_dir.string();
  needle.push_back('\0');
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const pid_t pid = std::stoi(name);
    if (pid == ::getpid()) continue;
    const std::string env = read_text_file("/proc/" + name + "/environ") + '\0';
    if (env.find(needle) != std::string::npos) ::kill(pid, SIGKILL);
  }
}

nlohmann::json job_state(const std::filesystem::path& config_dir, const std::string& id) {
  const std::string text = read_text_file(config_dir / "jobs" / id / "state.json");
  return text.empty() ? nlohmann::json() : nlohmann::json::parse(text, nullptr, false);
}

std::string shell_quote(const std::string& s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

TuiWorld::TuiWorld(Script script, bool trusted) : server_(std::move(script)) {
  for (auto d : {"home", "config", "work"}) std::filesystem::create_directories(root_.path() / d);
  shell_output("git -C " + shell_quote(work().string()) + " init -q");
  write_config(trusted);
}

void TuiWorld::write_config(bool trusted) {
  nlohmann::json config = {{"activeCustomProvider", "scripted"},
                           {"customProviders",
                            {{{"name", "scripted"},
                              {"format", "riradidud"},
                              {"baseUrl", server_.base_url()},
                              {"apiKey", "sk-scripted-test"},
                              {"model", "verado-test"}}}},
                           // The first-run wizard is its own test's subject.
                           {"hasCompletedOnboarding", true}};
  if (trusted) config["projects"] = {{work().string(), {{"hasTrustDialogAccepted", true}}}};
  std::ofstream(config_dir() / "config.json") << config.dump(2);
}

namespace {
// The start-up update check asks the registry; tests never reach a real host: a closed loopback
// port refuses at once (a test that wants an answer names its own stand-in).
constexpr const char* kNoRegistry = "http://127.0.0.1:9/";
}  // namespace

std::unique_ptr<TmuxPane> TuiWorld::start(const std::string& args, int columns, int rows, const std::string& env) {
  const std::string r = shell_quote(root().string());
  // The interface asks the service manager whether the background supervisor is registered, and
  // says so on the composer when it is not: the machine's own answer is no test's business. A test
  // that sets PATH itself brings its own stand-in.
  const auto services = root() / "service-manager";
  std::filesystem::create_directories(services);
  std::ofstream(services / "systemctl") << "#!/bin/sh\necho enabled\nexit 0\n";
  std::filesystem::permissions(services / "systemctl", std::filesystem::perms::owner_all);
  const char* path = std::getenv("PATH");
  const std::string vars =
      "env -u RIRADIDUD_API_KEY -u DEEPSEEK_API_KEY -u OPENAI_API_KEY -u TAVIK_LOG -u TAVIK_UI_MODE -u VISUAL -u EDITOR -u "
      "KESHRO_SKIP_PROMPT_HISTORY HOME=" +
      shell_quote((root() / "home").string()) + " TAVIK_CONFIG_DIR=" + shell_quote(config_dir().string()) +
      " TAVIK_LOG_DIR=" + r + " TAVIK_UPDATE_REGISTRY_URL=" + kNoRegistry +
      " PATH=" + shell_quote(services.string() + ":" + (path ? path : "/usr/bin:/bin")) + " " + env;
  const std::string inner = "echo $$ > " + r + "/pid; exec " + vars + " " + shell_quote(TAVIK_BINARY_PATH) + " " + args;
  const std::string command = "cd " + shell_quote(work().string()) + " && sh -c " + shell_quote(inner) +
                              "; echo EXIT=$?; stty -a > " + r + "/stty.txt; echo STTY-DONE; sleep 600";
  return std::make_unique<TmuxPane>(command, columns, rows);
}

// The shell creates the file before it writes the number, so a reader that comes early sees it
// empty; the line is whole once its newline is there.
pid_t TuiWorld::pid() const {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  std::string text;
  while (true) {
    std::error_code ec;
    if (std::filesystem::exists(root() / "pid", ec)) text = read_text_file(root() / "pid");
    if ((!text.empty() && text.back() == '\n') || std::chrono::steady_clock::now() > deadline) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return static_cast<pid_t>(std::stol(text));
}

namespace {

// The hints of an empty, idle composer: the landing screen's, then the ones it rotates through
// every twelve seconds (in a permission mode other than default, the mode's own two; with an agent
// in the foreground, in coordinator mode or with tasks running, and with an active goal, their
// own two). A hint missing here makes every wait for the idle composer last until it rotates.
bool shows_idle_hint(const std::string& screen) {
  for (const char* hint : {"Type to start a session", "Type / for commands", "Paste code or logs directly",
                           "Use Shift+Tab to cycle permission modes", "Shift+Tab cycles permission modes",
                           "Permission mode changes affect the next tool calls",
                           "Messages go to the foregrounded agent until you return to main",
                           "Use the agent footer to switch back to the main session",
                           "Use /tasks to inspect coordinator and background work",
                           "Coordinator agents can continue while you draft the next prompt",
                           "Use /goal to view or update the active goal",
                           "The active goal can continue across completed turns"}) {
    if (screen.find(hint) != std::string::npos) return true;
  }
  return false;
}

bool idle(const std::string& screen) {
  return shows_idle_hint(screen) && screen.find("esc to interrupt") == std::string::npos;
}

constexpr std::string_view kArmed = "press Ctrl+C again to exit";

}  // namespace

bool wait_until_idle(const TmuxPane& pane, std::chrono::milliseconds timeout) { return pane.wait_until(idle, timeout); }

bool eventually(const std::function<bool()>& check, std::chrono::seconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (check()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return check();
}

void submit(TmuxPane& pane, const std::string& text) {
  pane.type(text);
  // Keys typed in one go are read as a paste: an Enter that comes with them is a line break, not
  // a submission. Once the text's end shows, the paste is over; a text drawn otherwise (masked,
  // wrapped at its end) only costs the wait.
  std::string_view shown = text;
  while (!shown.empty() && (shown.back() == ' ' || shown.back() == '\n')) shown.remove_suffix(1);
  std::size_t from = shown.size() > 8 ? shown.size() - 8 : 0;
  while (from > 0 && (static_cast<unsigned char>(shown[from]) & 0xC0) == 0x80) --from;  // a whole character
  const std::string tail(shown.substr(from));
  if (!tail.empty() && tail.find('\n') == std::string::npos) (void)pane.wait_for(tail, std::chrono::seconds(5));
  pane.keys({"Enter"});
}

void ask(TmuxPane& pane, const std::string& prompt) {
  ASSERT_TRUE(wait_until_idle(pane)) << pane.screen();
  submit(pane, prompt);
}

void close_tasks_dialog(TmuxPane& pane) {
  ASSERT_TRUE(pane.wait_for(" Background tasks \u2500")) << pane.screen();
  // The dialog may open on the task's details, which the first Esc leaves for the list. No press
  // follows the close: with the dialog gone an Esc would stop the running tasks.
  for (int press = 0; press < 3 && pane.screen().find(" Background tasks \u2500") != std::string::npos; ++press) {
    pane.keys({"Escape"});
    pane.wait_gone(" Background tasks \u2500", std::chrono::seconds(3));
  }
  ASSERT_TRUE(pane.wait_gone(" Background tasks \u2500")) << pane.screen();
}

void leave(TmuxPane& pane) {
  ASSERT_TRUE(wait_until_idle(pane)) << pane.screen();
  // An Esc the test pressed just before would make the first Ctrl+C the second of its double
  // press (the rewind), not the first of the pair that leaves.
  pane.wait_past_double_escape();
  // The second press must land within two seconds of the first; on a loaded machine it can come
  // late and arm the exit again. Then the footer's note runs out with the program still idle, and
  // the pair is pressed again. No press follows the program's end: it would reach the shell.
  // A press that lands while the interface is still busy (a turn an ultraplan phase started, say)
  // is spent stopping that work and arms nothing: the round is then pressed again.
  for (int round = 0; round < 4; ++round) {
    pane.keys({"C-c"});
    if (!pane.wait_for(std::string(kArmed), std::chrono::seconds(5))) {
      if (pane.screen().find("EXIT=") != std::string::npos) return;
      ASSERT_TRUE(wait_until_idle(pane)) << pane.screen();
      continue;
    }
    pane.keys({"C-c"});
    ASSERT_TRUE(pane.wait_until([](const std::string& s) {
      return s.find("EXIT=") != std::string::npos || (s.find(kArmed) == std::string::npos && idle(s));
    })) << pane.screen();
    if (pane.screen().find("EXIT=") != std::string::npos) return;
  }
  ADD_FAILURE() << "the program did not leave after four rounds of Ctrl+C\n" << pane.screen();
}

void leave_cleanly(TmuxPane& pane) {
  leave(pane);
  ASSERT_TRUE(pane.wait_for("EXIT=0")) << pane.screen();
}

nlohmann::json messages_without_tail_context(const nlohmann::json& body, std::string* context) {
  static constexpr std::string_view kOpen = "<system-reminder>\n<runtime_context>\n";
  static constexpr std::string_view kClose = "\n</runtime_context>\n</system-reminder>";
  nlohmann::json messages = body.at("messages");
  if (messages.empty()) return messages;
  auto& last = messages.back();
  if (last.value("role", "") != "user" || !last["content"].is_array() || last["content"].empty()) return messages;
  const auto& block = last["content"].back();
  if (block.value("type", "") != "text") return messages;
  const std::string text = block.value("text", "");
  if (text.size() < kOpen.size() + kClose.size() || !text.starts_with(kOpen) || !text.ends_with(kClose)) {
    return messages;
  }
  if (context) *context = text.substr(kOpen.size(), text.size() - kOpen.size() - kClose.size());
  last["content"].erase(last["content"].size() - 1);
  if (last["content"].empty()) messages.erase(messages.size() - 1);
  return messages;
}

std::string last_user_text(const nlohmann::json& body) {
  std::string out;
  for (const auto& m : messages_without_tail_context(body)) {
    if (m["role"] != "user") continue;
    out.clear();
    if (m["content"].is_string()) {
      out = m["content"].get<std::string>();
      continue;
    }
    for (const auto& block : m["content"]) {
      if (block.value("type", "") == "text") out += block.value("text", "");
    }
  }
  return out;
}

std::set<std::string> offered_tools(const nlohmann::json& body) {
  std::set<std::string> names;
  for (const auto& t : body.value("tools", nlohmann::json::array())) {
    if (t.contains("name")) names.insert(t["name"].get<std::string>());
    if (t.contains("function")) names.insert(t["function"].value("name", ""));
  }
  return names;
}

std::string tool_result_text(const nlohmann::json& body, const std::string& tool_use_id) {
  for (const auto& message : body.at("messages")) {
    if (!message.at("content").is_array()) continue;
    for (const auto& block : message.at("content")) {
      if (block.value("type", "") != "tool_result" || block.value("tool_use_id", "") != tool_use_id) continue;
      const auto& content = block.at("content");
      if (content.is_string()) return content.get<std::string>();
      std::string text;
      for (const auto& part : content) text += part.value("text", "");
      return text;
    }
  }
  return {};
}

std::filesystem::path hold_start_until_gate(TuiWorld& world) {
  const auto gate = world.root() / "gate";
  const auto hook = world.root() / "hold-start.sh";
  const auto waiting = world.root() / "start-hook-waiting";
  std::ofstream(hook) << "#!/bin/bash\ncat > /dev/null\ntouch '" << waiting.string() << "'\nwhile [ ! -e '"
                      << gate.string() << "' ]; do sleep 0.05; done\nrm -f '" << waiting.string()
                      << "'\nprintf '%s' '{\"systemMessage\":\"start hook done\"}'\n";
  std::filesystem::permissions(hook, std::filesystem::perms::owner_all);
  const nlohmann::json entry = {{"hooks", {{{"type", "command"}, {"command", hook.string()}}}}};
  std::ofstream(world.config_dir() / "settings.json") << nlohmann::json{{"hooks", {{"SessionStart", {entry}}}}}.dump();
  return gate;
}

bool start_hook_waiting(const TuiWorld& world) { return std::filesystem::exists(world.root() / "start-hook-waiting"); }

void write_one_pixel_bitmap(const std::filesystem::path& path) {
  std::string bmp(58, '\0');
  const unsigned char header[] = {'B', 'M', 58, 0, 0, 0, 0, 0, 0, 0, 54, 0, 0, 0,  40,
                                  0,   0,   0,  1, 0, 0, 0, 1, 0, 0, 0,  1, 0, 24, 0};
  std::copy(std::begin(header), std::end(header), bmp.begin());
  bmp[56] = '\xFF';
  std::ofstream(path, std::ios::binary) << bmp;
}

}  // namespace tavik::testing
