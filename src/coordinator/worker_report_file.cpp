#include "coordinator/worker_report_file.hpp"

#include <filesystem>

#include "config/config_dir.hpp"
#include "engine-core/prompt/worker_report.hpp"
#include "platform/fs/atomic_write.hpp"
#include "platform/fs/files.hpp"
#include "platform/log/log.hpp"
#include "platform/text/text.hpp"

namespace tavik::coordinator {

namespace {

constexpr std::string_view kTarget = "tavik_coordinator::spawner";

bool keeps(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

}  // namespace

std::optional<std::string> worker_report_path(std::string_view task_id) {
  // Without a configuration directory there is no report file: one under the working directory
  // would land in the user's project.
  if (!config::configured_config_dir() && !config::home_directory()) return std::nullopt;
  const std::filesystem::path dir = config::resolve_config_dir() / "tasks";
  (void)fs::create_private_dirs(dir);
  std::string name;
  // One '_' per character, not per byte: a two-byte letter gives one.
  for (std::size_t i = 0; i < task_id.size();) {
    const auto c = static_cast<unsigned char>(task_id[i]);
    if (keeps(c)) {
      name += static_cast<char>(c);
      ++i;
      continue;
    }
    name += '_';
    const text::DecodedScalar d = text::decode_at(task_id, i);
    i += d.length == 0 ? 1 : d.length;
  }
  if (name.empty()) name = "agent-report";
  return fs::path_display(dir / (name + ".report.md"));
}

std::string explore_auto_report(std::string_view final_text) {
  const std::string_view trimmed = text::trim(final_text);
  const std::string summary = trimmed.empty()
                                  ? "Auto-report was generated from empty final text; no worker summary was provided."
                                  : std::string(trimmed);
  const std::string evidence = trimmed.empty()
                                   ? "Auto-report was generated from empty final text; no worker evidence was provided."
                                   : std::string(trimmed);
  return "# Explore Agent Report\n\n## Summary\n\n" + summary +
         "\n\n## Files Changed / Inspected\n\nNo files changed by read-only Explore worker. Files inspected are listed in "
         "the Evidence section when present in the final text.\n\n## Evidence\n\n" +
         evidence +
         "\n\n## Verification / Tests\n\nNo tests were run by the read-only Explore worker unless explicitly stated in "
         "the Evidence section.\n\n## Blockers / Assumptions\n\nNo blockers or assumptions were reported in the final "
         "text unless explicitly stated in the Evidence section.\n\n## Final Status\n\nCompleted Explore report "
         "auto-generated from the worker final text.\n";
}

Status write_auto_report(const std::string& path, std::string_view final_text) {
  auto failed = [&](const Error& cause) {
    return Error("Worker completed but the harness could not write the report file at " + path + ": " +
                 cause.message());
  };
  if (auto written = fs::write_private_file(std::filesystem::path(path), explore_auto_report(final_text)); !written) {
    return failed(written.error());
  }
  return ok_status();
}

ReportFileValidator::ReportFileValidator(std::string report_path, std::string task_kind, bool commit_required,
                                         std::shared_ptr<CoercionCounters> counters)
    : report_path_(std::move(report_path)),
      task_kind_(std::move(task_kind)),
      commit_required_(commit_required),
      counters_(std::move(counters)) {}

std::optional<engine::TurnCoercion> ReportFileValidator::validate(const api::ModelTurnResponse&) {
  // Once per worker: a model that still writes nothing after being asked ends its turn, and the
  // run's end reports the missing report.
  if (fired_.exchange(true)) return std::nullopt;
  const auto validation = engine::coordinator_mode::validate_worker_report(report_path_, task_kind_, commit_required_);
  if (validation.valid) return std::nullopt;
  log::info(kTarget, "worker ended turn without a structurally valid report file \xE2\x80\x94 injecting coercion message",
            {{"path", report_path_}, {"reason", engine::coordinator_mode::report_invalid_message(validation)}});
  if (counters_) {
    ++counters_->report_file_failures;
    ++counters_->coercions_emitted;
  }
  engine::TurnCoercion out;
  out.message = api::ModelMessage{
      api::ModelRole::User,
      {api::block::Text{engine::coordinator_mode::report_coercion_prompt(report_path_, &validation)}}};
  return out;
}

std::string invalid_report_error(std::string_view report_path, std::string_view reason) {
  return "Worker completed but did not write a structurally valid required report file at " +
         std::string(report_path.empty() ? "(unknown)" : report_path) +
         ". The harness coerced once and the file is still missing, empty, or structurally invalid. Validation "
         "failure: " +
         std::string(reason.empty() ? "report is missing, empty, or structurally invalid" : reason) +
         ". Coordinator should spawn a fresh worker with a clearer prompt.";
}

}  // namespace tavik::coordinator
