#pragma once
// The per-user log of submitted prompts, `history.jsonl` in the configuration directory, and the
// paste cache beside it, through which earlier prompts (with what was pasted into them) are
// recalled in later sessions.
//
// Appending never stops a submission: every failure is one warning. Lines are appended under an
// exclusive lock on the file, so several interface processes never interleave lines. Large
// pastes (over 1024 bytes) and non-empty images go to `paste-cache/<hash>.txt` / `.b64`, named by
// the first 8 bytes of the content's SHA-256 in hex, so equal content shares one file. Reading
// skips unreadable lines, keeps the project's newest 100 entries and puts the current session's
// last.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavik::config {

struct PastedItem {
  std::uint32_t id = 0;
  std::string type;  // "text", "image", ...
  std::string content;
  std::optional<std::string> media_type;
  std::optional<std::string> filename;

  friend bool operator==(const PastedItem&, const PastedItem&) = default;
};

// One command of the interface's slash-command catalogue, as far as recording cares.
struct HistoryCommand {
  std::string name;
  std::vector<std::string> aliases;
  std::optional<std::string> input_hint;
};

struct RecalledPrompt {
  std::string display;
  std::vector<PastedItem> pasted;  // ascending id; items whose content is lost are left out
  std::uint64_t timestamp = 0;
  std::optional<std::string> session_id;
};

inline constexpr std::size_t kPasteInlineLimit = 1024;
inline constexpr std::size_t kRecalledPrompts = 100;

// "/name" alone (white space after it allowed) naming a catalogue command that takes no argument
// (its input hint, if any, does not begin with "<").
bool is_bare_argless_command(std::string_view text, const std::vector<HistoryCommand>& catalogue);

// Whether a submitted prompt is written to the history: not blank, recording not switched off by
// KESHRO_SKIP_PROMPT_HISTORY (1, on, yes, true in any case), and not a bare catalogue command
// that takes no argument.
bool should_record_prompt(std::string_view text, const std::vector<HistoryCommand>& catalogue);

// The paste-cache name of a content: 16 lowercase hex digits of its SHA-256's first 8 bytes.
std::string paste_content_hash(std::string_view content);

// Appends one entry (when should_record_prompt allows it). Never fails; failures are logged.
// `timestamp_ms` is the moment the prompt was taken, the one its in-memory entry carries, so that
// the line on disk and the entry Up recalls name the same prompt by the same time.
void append_prompt_history(const std::filesystem::path& config_dir, std::string_view text,
                           const std::vector<PastedItem>& pasted, std::string_view project,
                           std::optional<std::string_view> session_id, const std::vector<HistoryCommand>& catalogue,
                           std::uint64_t timestamp_ms);

// The recalled prompts of `project`, oldest first, the current session's entries last.
std::vector<RecalledPrompt> load_prompt_history(const std::filesystem::path& config_dir, std::string_view project,
                                                std::optional<std::string_view> session_id);

}  // namespace tavik::config
