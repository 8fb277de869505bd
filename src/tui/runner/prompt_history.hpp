#pragma once
// The interface's prompt history: loaded from the per-user `history.jsonl` at start (this
// project's prompts, the current session's last) and extended by every submitted prompt, in
// memory for Up/Down and as one appended line on disk. Disk failures are logged and never stop
// a submission.

#include <cstdint>
#include <filesystem>
#include <string_view>
#include <vector>

#include "config/prompt_history.hpp"
#include "protocol/history_entry.hpp"
#include "tui/app/app.hpp"

namespace tavik::tui::runner {

// The recalled prompts of `project`, oldest first, the session's own last.
std::vector<input::PromptHistoryItem> load_prompt_history(const std::filesystem::path& config_dir,
                                                          std::string_view project, std::string_view session_id);

// The commands a bare "/name" of which is not worth recalling: the interface's own and those the
// engine offers, with their argument hints.
std::vector<config::HistoryCommand> history_catalogue(const App& app);

// What a submitted composer held, for the history: the text as typed (chips unexpanded) and the
// pasted contents it still shows a chip for.
struct HistoryRecord {
  std::string display;
  std::vector<protocol::StoredPastedContent> pasted;
};

// Records one submitted prompt as passed: in App's history unless it is blank or
// a bare command, then on disk (where KESHRO_SKIP_PROMPT_HISTORY may switch it off). Browsing
// ends either way.
void record_prompt(App& app, const std::filesystem::path& config_dir, std::string_view session_id, HistoryRecord record,
                   std::uint64_t now_ms);

}  // namespace tavik::tui::runner
