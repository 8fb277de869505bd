#pragma once
// Saving and deleting durable memories: one Markdown file with front matter per memory in the
// user or repo memory directory, and one "- [Title](file.md) — hook" line per memory in the
// directory's MEMORY.md index.
//
// An upsert finds the memory it refers to (by `target_file`, else by `dedupe_key` or title in the
// files' front matter, else the file a new memory of that title would get), writes the file and
// then the index line. A delete removes the file and every index line linking it.
//
// Every file is replaced whole through a temporary file and rename, and each operation holds an
// exclusive lock on the directory's ".MEMORY.md.lock" from the first read of the index to its
// last write: two processes saving into one directory at once both keep their entries.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tavik::memory::save {

enum class MemoryScope { User, Repo };
enum class MemoryType { User, Feedback, Project, Reference };
enum class MemorySource {
  ExplicitUserRequest,
  DurableFeedback,
  CoordinatorSynthesis,
  AssistantInferred,
  ForgetRequest
};
enum class MemoryAction { Upsert, Delete };

std::string_view name_of(MemoryScope v);
std::string_view name_of(MemoryType v);
std::string_view name_of(MemorySource v);
std::string_view name_of(MemoryAction v);

struct SaveMemoryInput {
  MemoryAction action = MemoryAction::Upsert;
  MemoryScope scope = MemoryScope::User;
  std::optional<MemoryType> type;
  std::optional<MemorySource> source;
  std::optional<std::string> title, description, content, reason, dedupe_key, target_file;
};

struct MemorySaveOutcome {
  std::string status;  // "created", "updated" or "deleted"
  MemoryAction action = MemoryAction::Upsert;
  MemoryScope scope = MemoryScope::User;
  std::filesystem::path memory_path;
  std::filesystem::path index_path;
  std::string message;
  bool dedupe_matched = false;
};

struct MemorySaveError {
  enum class Kind { Invalid, Io } kind = Kind::Invalid;
  std::string message;
};

template <class T>
using SaveResult = std::variant<T, MemorySaveError>;

// Trimmed, ASCII-lower-cased, then one of the value names; else the error message.
SaveResult<MemoryAction> parse_action(std::string_view text);
SaveResult<MemoryScope> parse_scope(std::string_view text);
SaveResult<MemoryType> parse_memory_type(std::string_view text);
SaveResult<MemorySource> parse_source(std::string_view text);

SaveResult<MemorySaveOutcome> upsert_memory(const std::filesystem::path& cwd, SaveMemoryInput request);
SaveResult<MemorySaveOutcome> delete_memory(const std::filesystem::path& cwd, SaveMemoryInput request);

// No match: empty; otherwise the matching file names in byte order.
SaveResult<std::vector<std::string>> find_matching_memories(const std::filesystem::path& dir,
                                                            const std::optional<std::string>& dedupe_key,
                                                            std::string_view title, std::string_view generated_name);
std::string render_memory_entry(std::string_view title, std::string_view description, MemoryType type,
                                MemoryScope scope, const std::optional<std::string>& dedupe_key,
                                std::optional<MemorySource> source, std::string_view content);
std::string frontmatter_line(std::string_view key, std::string_view value);
std::string slugify_title(std::string_view title);
SaveResult<std::string> validate_target_file(std::string_view text);
bool ensure_inside_memory_dir(const std::filesystem::path& dir, const std::filesystem::path& path);

}  // namespace tavik::memory::save
