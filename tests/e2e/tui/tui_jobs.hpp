#pragma once
// The fixture of the interface's background-job tests: the world the binary runs in, the job
// records read and waited on, the headless job commands run in that world, and the Agent View's
// selection moved to a row. Every process the test's jobs started (supervisor, workers) is
// ended afterwards.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "e2e/tui/tui_world.hpp"
#include "support/run_binary/run_binary.hpp"

namespace tavik::testing {

class TuiJobsTest : public TmuxTest {
 protected:
  void TearDown() override;

  nlohmann::json state(const std::string& id) const;
  // Polls the record for up to 30 s.
  bool wait_for_state(const std::string& id, const std::function<bool(const nlohmann::json&)>& pred) const;
  bool wait_for_status(const std::string& id, const std::string& status) const;
  std::string events(const std::string& id) const;
  // The kinds of the job's events in order, without the session updates and the progress lines
  // they gave the summary (those depend on streaming and timing).
  std::vector<std::string> event_kinds(const std::string& id) const;
  // Makes the job's record look untouched for a long time, under the lock the program takes for
  // every change of it, written whole. False when the record cannot be read.
  bool age_job(const std::string& id) const;

  // `tavik <args>` in the world's work tree, with its home and configuration.
  test::RunResult tavik(std::vector<std::string> args) const;

  // Moves the Agent View's cursor until the row naming `text` is the selected one.
  static bool select_row(TmuxPane& pane, const std::string& text);

  // Ctrl+C on the empty composer of a session taken over from job `id` sends it back there; the
  // Agent View that shows is closed, leaving the terminal in a fresh session.
  static void send_back(TmuxPane& pane, const std::string& id);

  std::unique_ptr<TuiWorld> world_;
};

}  // namespace tavik::testing
