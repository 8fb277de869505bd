#include "e2e/tui/tui_jobs.hpp"

#include <chrono>
#include <sstream>
#include <thread>

namespace tavik::testing {

using namespace std::chrono_literals;
using nlohmann::json;

void TuiJobsTest::TearDown() {
  if (world_) end_processes_under(world_->config_dir());
}

json TuiJobsTest::state(const std::string& id) const { return job_state(world_->config_dir(), id); }

bool TuiJobsTest::wait_for_state(const std::string& id, const std::function<bool(const json&)>& pred) const {
  for (int i = 0; i < 600; ++i) {
    const json s = state(id);
    if (s.is_object() && pred(s)) return true;
    std::this_thread::sleep_for(50ms);
  }
  return false;
}

bool TuiJobsTest::wait_for_status(const std::string& id, const std::string& status) const {
  return wait_for_state(id, [&](const json& s) { return s.value("status", "") == status; });
}

std::string TuiJobsTest::events(const std::string& id) const {
  return read_text_file(world_->config_dir() / "jobs" / id / "events.jsonl");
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

bool TuiJobsTest::select_row(TmuxPane& pane, const std::string& text) {
  for (int i = 0; i < 8; ++i) {
    std::istringstream lines(pane.screen());
    for (std::string line; std::getline(lines, line);) {
      if (line.find(text) != std::string::npos && line.find("\u2502>") != std::string::npos) return true;
    }
    pane.keys({"Down"});
    std::this_thread::sleep_for(400ms);
  }
  return false;
}

}  // namespace tavik::testing
