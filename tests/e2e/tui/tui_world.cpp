#include "e2e/tui/tui_world.hpp"

#include <fstream>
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
                              {"model", "verado-test"}}}}};
  if (trusted) config["projects"] = {{work().string(), {{"hasTrustDialogAccepted", true}}}};
  std::ofstream(config_dir() / "config.json") << config.dump(2);
}

std::unique_ptr<TmuxPane> TuiWorld::start(const std::string& args, int columns, int rows, const std::string& env) {
  const std::string r = shell_quote(root().string());
  const std::string vars =
      "env -u RIRADIDUD_API_KEY -u DEEPSEEK_API_KEY -u OPENAI_API_KEY -u TAVIK_LOG -u TAVIK_UI_MODE -u "
      "KESHRO_SKIP_PROMPT_HISTORY HOME=" +
      shell_quote((root() / "home").string()) + " TAVIK_CONFIG_DIR=" + shell_quote(config_dir().string()) +
      " TAVIK_LOG_DIR=" + r + " " + env;
  const std::string inner = "echo $$ > " + r + "/pid; exec " + vars + " " + shell_quote(TAVIK_BINARY_PATH) + " " + args;
  const std::string command = "cd " + shell_quote(work().string()) + " && sh -c " + shell_quote(inner) +
                              "; echo EXIT=$?; stty -a > " + r + "/stty.txt; echo STTY-DONE; sleep 600";
  return std::make_unique<TmuxPane>(command, columns, rows);
}

pid_t TuiWorld::pid() const { return static_cast<pid_t>(std::stol(read_text_file(root() / "pid"))); }

bool wait_until_idle(const TmuxPane& pane, std::chrono::milliseconds timeout) {
  // The hint of an empty, idle composer (its wording has changed over time; either counts).
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    const std::string screen = pane.screen();
    const bool idle_hint = screen.find("Type to start a session") != std::string::npos ||
                           screen.find("Type / for commands") != std::string::npos;
    if (idle_hint && screen.find("esc to interrupt") == std::string::npos) return true;
    std::this_thread::sleep_for(50ms);
  }
  return false;
}

void leave(TmuxPane& pane) {
  ASSERT_TRUE(wait_until_idle(pane)) << pane.screen();
  pane.keys({"C-c"});
  std::this_thread::sleep_for(100ms);
  pane.keys({"C-c"});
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

}  // namespace tavik::testing
