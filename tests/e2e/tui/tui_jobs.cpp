/*
 * Reads and edits job records straight from `jobs/<id>` under the world's configuration folder,
 * while the real binary runs against that same folder. Waiting is done by polling: the status wait
 * builds on the state wait, which rereads the record each round. The pane helpers press keys and
 * wait for the screen to show the effect before going on. Most members dereference `world_`, so a
 * test has to create it first.
 */
#include "e2e/tui/tui_jobs.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace tavik::testing {

using namespace std::chrono_literals;
using nlohmann::json;

void TuiJobsTest::TearDown() {
  // A test that ended before creating its world has nothing to clean up.
  if (world_) end_processes_under(world_->config_dir());
}

json TuiJobsTest::state(const std::string& id) const { return job_state(world_->config_dir(), id); }

bool TuiJobsTest::wait_for_state(const std::string& id, const std::function<bool(const json&)>& pred) const {
  for (int i = 0; i < 600; ++i) {
    const json s = state(id);
    // A record that is not a JSON object counts as not ready, so `pred` can read fields from it
    // directly.
    if (s.is_object() && pred(s)) return true;
    std::this_thread::sleep_for(50ms);
  }
  return false;
}

bool TuiJobsTest::wait_for_status(const std::string& id, const std::string& status) const {
  return wait_for_state(id, [&](const json& s) { return s.value("status", "") == status; });
}

bool TuiJobsTest::age_job(const std::string& id) const {
  const std::filesystem::path dir = world_->config_dir() / "jobs" / id;
  const int lock = ::open((dir / "state.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (lock < 0) return false;
  ::flock(lock, LOCK_EX);
  // Read only after taking the lock, so a change written by an earlier lock holder is not
  // overwritten with older data.
  json s = state(id);
  bool ok = s.is_object();
  if (ok) {
    s["updatedAtMs"] = 1;
    const std::filesystem::path temp = dir / "state.json.aged";
    // The unnamed stream is closed at the end of this statement, so the text is flushed before the
    // rename puts it in place.
    std::ofstream(temp) << s.dump(2) << "\n";
    std::error_code ec;
    std::filesystem::rename(temp, dir / "state.json", ec);
    ok = !ec;
  }
  ::close(lock);
  return ok;
}

std::string TuiJobsTest::events(const std::string& id) const {
  return read_text_file(world_->config_dir() / "jobs" / id / "events.jsonl");
}

std::vector<std::string> TuiJobsTest::event_kinds(const std::string& id) const {
  std::vector<std::string> kinds;
  std::istringstream lines(events(id));
  for (std::string line; std::getline(lines, line);) {
    // With exceptions off, a malformed line gives a discarded value, which the object check then
    // skips.
    const nlohmann::json e = nlohmann::json::parse(line, nullptr, false);
    if (!e.is_object()) continue;
    const std::string kind = e.value("kind", "");
    if (kind != "session_update" && kind != "summary_updated") kinds.push_back(kind);
  }
  return kinds;
}

test::RunResult TuiJobsTest::tavik(std::vector<std::string> args) const {
  test::RunOptions o;
  o.args = std::move(args);
  o.env = {{"HOME", (world_->root() / "home").string()},
           {"TAVIK_CONFIG_DIR", world_->config_dir().string()},
           {"TAVIK_UPDATE_REGISTRY_URL", "http://127.0.0.1:9/"}};
  o.unset_env = {"TAVIK_LOG", "RIRADIDUD_API_KEY", "DEEPSEEK_API_KEY", "OPENAI_API_KEY"};
  o.cwd = world_->work().string();
  return test::run_binary(TAVIK_BINARY_PATH, o);
}

namespace {

// The row the view marks as selected, or "" when none shows.
std::string selected_row(const std::string& screen) {
  std::istringstream lines(screen);
  for (std::string line; std::getline(lines, line);) {
    if (line.find("\u2502>") != std::string::npos) return line;
  }
  return "";
}

// A row's age and counters change while it stays selected; what names the row does not.
std::string without_digits(std::string line) {
  // "3m 12s" and "3m 13s" both become "m s", so a ticking age does not pass for a moved selection.
  std::erase_if(line, [](char c) { return c >= '0' && c <= '9'; });
  return line;
}

}  // namespace

void TuiJobsTest::send_back(TmuxPane& pane, const std::string& id) {
  // Ctrl+C is pressed only once the session is idle.
  ASSERT_TRUE(wait_until_idle(pane)) << pane.screen();
  pane.keys({"C-c"});
  ASSERT_TRUE(pane.wait_for("backgrounded session as " + id)) << pane.screen();
  pane.keys({"Escape"});
  ASSERT_TRUE(pane.wait_gone(" Agent View ")) << pane.screen();
}

bool TuiJobsTest::select_row(TmuxPane& pane, const std::string& text) {
  // Each press waits for the selection to move before the next: on a slow machine a second press
  // sent before the first is drawn would skip the row. Where the selection stops moving, the list
  // has ended and the search turns back up.
  std::string key = "Down";
  for (int i = 0; i < 16; ++i) {
    const std::string before = selected_row(pane.screen());
    if (before.find(text) != std::string::npos) return true;
    pane.keys({key});
    const bool moved = pane.wait_until(
        [&](const std::string& s) { return without_digits(selected_row(s)) != without_digits(before); }, 5s);
    if (!moved) {
      // No movement while going up means the top is reached too, so the row is not in the list.
      if (key == "Up") return false;
      key = "Up";
    }
  }
  // The loop checks before each press, so the row reached by the sixteenth press is checked here.
  return selected_row(pane.screen()).find(text) != std::string::npos;
}

}  // namespace tavik::testing
