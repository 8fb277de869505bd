#pragma once
// What a background job did, as its output: the worker's standard output is the job's
// `log.jsonl`, which `tavik logs` and the Agent View show. One JSON object a line, written when a
// piece is finished, never while it streams:
//
//   {"text":"All tests pass now.","type":"message"}
//   {"kind":"execute","status":"completed","title":"cargo test","type":"tool_call"}
//
// An answer's text is whole in its line (the chunks of one reply joined); a reply ends when a tool
// call starts or the run ends. Tool calls are written when they complete or fail. The worker's
// diagnostics go to its log file, never here, so a job that succeeded does not read as failed.

#include <map>
#include <string>
#include <vector>

#include "protocol/session_update.hpp"

namespace tavik::background {

class JobOutput {
 public:
  void add(const protocol::SessionUpdate& update);
  // The finished lines since the last call, without line ends.
  std::vector<std::string> take_lines();
  // Ends the reply in progress, if any, and gives what is left.
  std::vector<std::string> finish();

 private:
  void end_reply();

  std::string reply_;
  struct Call {
    std::string title;
    protocol::ToolKind kind = protocol::ToolKind::Other;
  };
  std::map<std::string, Call> calls_;
  std::vector<std::string> lines_;
};

}  // namespace tavik::background
