// Test helper: rewinds a session's file history in a process of its own, as a later start of the
// interface would, and prints the report as one JSON line.
//
//   file_history_rewind_child <projects root> <working dir> <session id> <message id>
#include <iostream>

#include "platform/json/json.hpp"
#include "session/file_history.hpp"

int main(int argc, char** argv) {
  if (argc != 5) return 2;
  namespace session = tavik::session;
  const session::FileHistoryStore store{argv[1], argv[2], argv[2], argv[3]};
  auto outcome = session::file_history::rewind_to_snapshot(store, argv[4]);
  const auto* report = std::get_if<session::FileHistoryRewindReport>(&outcome);
  if (report == nullptr) {
    std::cout << "{\"error\":\"no report\"}" << std::endl;
    return 1;
  }
  tavik::json::Value out = {
      {"restored", report->restored_count}, {"failed", report->failed_count}, {"errors", report->error_messages}};
  std::cout << out.dump() << std::endl;
  return 0;
}
