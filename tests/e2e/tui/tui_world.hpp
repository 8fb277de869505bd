#pragma once
// One run of the interactive interface for an end-to-end test: a temporary home, configuration
// directory and git work tree, a scripted model server the configuration points at, and the real
// binary started in a tmux pane. When the program ends the pane records its exit status and the
// terminal's settings, and stays open for inspection.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "e2e/tui/tmux_pane.hpp"
#include "support/model_server/model_server.hpp"
#include "support/temp_dir.hpp"

namespace tavik::testing {

std::string read_text_file(const std::filesystem::path& p);

// Ends (SIGKILL) every process started with this configuration directory in its environment:
// the supervisors and workers a test's jobs started.
void end_processes_under(const std::filesystem::path& config_dir);

// A job's `state.json` parsed, or null when it is missing or unreadable.
nlohmann::json job_state(const std::filesystem::path& config_dir, const std::string& id);
std::string shell_quote(const std::string& s);

class TuiWorld {
 public:
  explicit TuiWorld(Script script, bool trusted = true);

  std::filesystem::path work() const { return root_.path() / "work"; }
  std::filesystem::path config_dir() const { return root_.path() / "config"; }
  std::filesystem::path root() const { return root_.path(); }
  ModelServer& server() { return server_; }

  void write_config(bool trusted);

  // tavik with `args`; `env` is put before the binary as NAME=value words.
  std::unique_ptr<TmuxPane> start(const std::string& args, int columns = 100, int rows = 30,
                                  const std::string& env = "");

  pid_t pid() const;

 private:
  TempDir root_{"tavik-tui-e2e"};
  ModelServer server_;
};

// The fixture of a suite that drives the binary in tmux: skipped where tmux is not installed.
class TmuxTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!TmuxPane::available()) GTEST_SKIP() << "tmux is not installed";
  }
};

// The composer is up and idle (its empty-composer hint is shown).
bool wait_until_idle(const TmuxPane& pane, std::chrono::milliseconds timeout = kPaneWait);

// Whether `check` holds within `limit`, asked every 100 ms (and once more at the end).
bool eventually(const std::function<bool()>& check, std::chrono::seconds limit = std::chrono::seconds(30));

// Types `text` and presses Enter once its end shows (at most five seconds later), whether or not
// a turn runs.
void submit(TmuxPane& pane, const std::string& text);

// Once the composer is idle, types `prompt` and presses Enter.
void ask(TmuxPane& pane, const std::string& prompt);

// /run and /agent open the Background tasks dialog on the task they start (over the transcript):
// waits for it and closes it with Esc.
void close_tasks_dialog(TmuxPane& pane);
// Leaves with a double Ctrl+C once no turn runs (a Ctrl+C during a turn cancels the turn
// instead): the second press follows the footer's "press Ctrl+C again to exit".
void leave(TmuxPane& pane);

// Leaves as above and expects the program's exit status 0.
void leave_cleanly(TmuxPane& pane);

// A recorded request's messages without the workspace context (git status) that rides on the
// conversation's tail: the last text block of the last user message, or that whole message when
// the block is all it holds. `context`, when given, receives the text the block carried.
nlohmann::json messages_without_tail_context(const nlohmann::json& body, std::string* context = nullptr);

// The text of the last user message of a recorded request, its text blocks joined (the workspace
// context on the request's tail left out).
std::string last_user_text(const nlohmann::json& body);

// The names of the tools a recorded request offers.
std::set<std::string> offered_tools(const nlohmann::json& body);

// The text of the tool result that answers `tool_use_id` in a recorded request (its text blocks
// joined); empty when the request holds none.
std::string tool_result_text(const nlohmann::json& body, const std::string& tool_use_id);

// A SessionStart hook that holds the engine's start-up until the test creates the returned file.
// It takes the world's settings file. While it waits, `start_hook_waiting(world)` is true.
std::filesystem::path hold_start_until_gate(TuiWorld& world);
bool start_hook_waiting(const TuiWorld& world);

// Writes a 1x1 24-bit bitmap (one red pixel, stored blue, green, red, and a byte of padding) at
// `path`: the smallest picture a paste turns into a PNG.
void write_one_pixel_bitmap(const std::filesystem::path& path);

}  // namespace tavik::testing
