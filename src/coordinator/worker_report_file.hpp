#pragma once
// A coordinator worker's report file: where it lies, the check that keeps a worker's turn going
// once when it ended without a valid report, and the report written from an explore worker's
// final answer when it left none.

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "coordinator/worker_stats.hpp"
#include "engine-core/query/session_control.hpp"
#include "platform/base/error.hpp"

namespace tavik::coordinator {

// <configuration directory>/tasks/<task id>.report.md (none without a configuration directory:
// neither TAVIK_CONFIG_DIR nor a home); the id
// keeps ASCII letters, digits, '-' and '_' (every other character becomes '_'; nothing left:
// "agent-report"). The directory is made here; a failure shows when the worker writes.
std::optional<std::string> worker_report_path(std::string_view task_id);

// The report made of an explore worker's final answer: its six sections, the trimmed answer as
// Summary and as Evidence.
std::string explore_auto_report(std::string_view final_text);

// Writes the auto-report to `path` (missing parent directories made first). The error reads
// "Worker completed but the harness could not write the report file at <path>: <cause>".
Status write_auto_report(const std::string& path, std::string_view final_text);

// The first time the worker ends its turn, an invalid report at `report_path` brings one more
// turn with a message asking for it; a valid one, and every later end of turn, lets it end.
class ReportFileValidator final : public engine::PostTurnValidator {
 public:
  ReportFileValidator(std::string report_path, std::string task_kind, bool commit_required,
                      std::shared_ptr<CoercionCounters> counters);
  std::optional<engine::TurnCoercion> validate(const api::ModelTurnResponse& response) override;

 private:
  std::string report_path_;
  std::string task_kind_;
  bool commit_required_;
  std::shared_ptr<CoercionCounters> counters_;
  std::atomic<bool> fired_{false};
};

// "Worker completed but did not write a structurally valid required report file at ..."
std::string invalid_report_error(std::string_view report_path, std::string_view reason);

}  // namespace tavik::coordinator
