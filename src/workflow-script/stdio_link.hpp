#pragma once
// The script host's end of the pipe to its run: JSON lines on standard input and output. A reader
// thread takes every line as it arrives, so an `abort` reaches the engine while a script runs
// (or never yields); the other lines are replies, handed to the one waiting `call`.

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

#include "workflow-script/script_engine.hpp"

namespace tavik::workflow_script {

class StdioLink final : public RunLink {
 public:
  // `on_abort` runs on the reader thread when the run sends `abort` or its end of the pipe
  // closes.
  StdioLink(int in_fd, int out_fd, std::function<void()> on_abort);
  ~StdioLink() override;

  // The next line that is not an abort; nullopt once the input has ended or the run aborted.
  std::optional<json::Value> receive();

  json::Value call(json::Value request) override;
  void notify(json::Value notice) override;
  void stop_waiting() override;

 private:
  void read_loop();
  void write_line(const json::Value& message);

  int in_fd_;
  int out_fd_;
  std::function<void()> on_abort_;
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<json::Value> lines_;
  bool ended_ = false;
  std::thread reader_;
};

}  // namespace tavik::workflow_script
