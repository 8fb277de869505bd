#pragma once
// The engine's hooks service: what every hook run of a session needs beside the event itself
// (how a session's transcript path is found, the known tool names for the event table). The
// settings are not held here: every run reads them afresh.

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "hooks/engine_effects.hpp"
#include "hooks/input.hpp"

namespace tavik::hooks {

class HookService {
 public:
  using TranscriptPathFn =
      std::function<std::filesystem::path(const std::filesystem::path& cwd, const std::string& session_id)>;

  // The folder whose settings files hold the hooks of work in `cwd`.
  using SettingsDirFn = std::function<std::filesystem::path(const std::filesystem::path& cwd)>;

  HookService(TranscriptPathFn transcript_path, HookMetadataContext metadata, SettingsDirFn settings_dir = {})
      : transcript_path_(std::move(transcript_path)),
        metadata_(std::move(metadata)),
        settings_dir_(std::move(settings_dir)) {}

  // The context of a session; an absent cwd is the process's current directory.
  HookContext context_for(const std::optional<std::filesystem::path>& cwd,
                          const std::optional<std::string>& session_id) const;

  async::Task<Result<HookRunSummary>> run(HookEventPayload payload, HookContext context) const {
    return run_event_hooks(std::move(payload), std::move(context));
  }

 private:
  TranscriptPathFn transcript_path_;
  HookMetadataContext metadata_;
  SettingsDirFn settings_dir_;
};

using SharedHookService = std::shared_ptr<const HookService>;

}  // namespace tavik::hooks
