/*
 * Carries prompts between the composer's history in memory and the history file that `config`
 * handles. Loading converts each recalled prompt into the interface's own item type and keeps the
 * order `config` returned. Recording masks the text, decides whether it is worth keeping, updates
 * `App` and only then appends to disk. That one decision governs both halves, so memory and file
 * agree on which prompts were kept.
 */
#include "tui/runner/prompt_history.hpp"

#include <utility>

#include "commands/provider_command.hpp"
#include "platform/text/text.hpp"

namespace tavik::tui::runner {

std::vector<input::PromptHistoryItem> load_prompt_history(const std::filesystem::path& config_dir,
                                                          std::string_view project, std::string_view session_id) {
  std::vector<input::PromptHistoryItem> out;
  for (auto& recalled : config::load_prompt_history(config_dir, project, session_id)) {
    input::PromptHistoryItem item;
    item.display = std::move(recalled.display);
    item.timestamp = recalled.timestamp;
    for (auto& pasted : recalled.pasted) {
      protocol::StoredPastedContent stored;
      stored.id = pasted.id;
      stored.type = std::move(pasted.type);
      stored.content = std::move(pasted.content);
      stored.media_type = std::move(pasted.media_type);
      stored.filename = std::move(pasted.filename);
      item.pasted.push_back(std::move(stored));
    }
    out.push_back(std::move(item));
  }
  return out;
}

std::vector<config::HistoryCommand> history_catalogue(const App& app) {
  std::vector<config::HistoryCommand> catalogue;
  for (const auto& command : app.slash_commands) {
    config::HistoryCommand entry{command.name, command.aliases, std::nullopt};
    // A command without `input` keeps its hint as `nullopt`.
    if (command.input) entry.input_hint = command.input->hint;
    catalogue.push_back(std::move(entry));
  }
  return catalogue;
}

void record_prompt(App& app, const std::filesystem::path& config_dir, std::string_view session_id, HistoryRecord record,
                   std::uint64_t now_ms) {
  // The prompt is kept exactly as it was passed. A key typed into a command never reaches the
  // history file, nor the list Up recalls.
  std::string display = commands::mask_provider_secrets(record.display);
  const auto catalogue = history_catalogue(app);
  // Both tests read the masked text, so what is judged is what would be stored.
  const bool recorded = !text::is_blank(display) && !config::is_bare_argless_command(display, catalogue);
  std::vector<config::PastedItem> items;
  if (recorded) {
    // These copies for the disk must be made before `record.pasted` is moved into `App` below.
    // Missing content becomes an empty string.
    for (const auto& pasted : record.pasted) {
      items.push_back(config::PastedItem{pasted.id, pasted.type, pasted.content.value_or(std::string()),
                                         pasted.media_type, pasted.filename});
    }
  }
  // Called even when `recorded` is false: returning earlier would leave the user in the middle of
  // browsing after a submission.
  input::remember_prompt(app.prompt_history, display, std::move(record.pasted), now_ms, recorded);
  if (!recorded) return;
  config::append_prompt_history(config_dir, display, items, app.cwd, session_id, catalogue, now_ms);
}

}  // namespace tavik::tui::runner
