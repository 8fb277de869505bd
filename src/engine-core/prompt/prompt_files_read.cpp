/*
 * Turns the files behind a prompt into read-state entries: the loaders supply path and text, and
 * record stores a digest, a modification time and an altered flag for each. Instruction files go
 * first; memory indexes follow only when automatic memory is on.
 */
#include "engine-core/prompt/prompt_files_read.hpp"

#include <sys/stat.h>

#include <system_error>

#include "memory/instructions.hpp"
#include "memory/memory_prompt.hpp"

namespace tavik::engine::prompt {

namespace {

// Milliseconds as the file tools read them, so their staleness check compares like with like.
std::uint64_t modified_ms(const std::filesystem::path& path) {
  struct stat st {};
  // A failed stat or a time before 1970 gives 0. Otherwise 12 s and 345678901 ns give 12345.
  if (::stat(path.c_str(), &st) != 0 || st.st_mtim.tv_sec < 0) return 0;
  return static_cast<std::uint64_t>(st.st_mtim.tv_sec) * 1000u +
         static_cast<std::uint64_t>(st.st_mtim.tv_nsec) / 1000000u;
}

void record(const tool::ReadStateTable& table, const std::filesystem::path& path, std::string text, bool altered) {
  std::error_code ec;
  std::filesystem::path canonical = std::filesystem::canonical(path, ec);
  // The same path serves as table key and for reading the time, so both describe one file.
  const std::filesystem::path& key = ec ? path : canonical;
  tool::FileReadState state;
  state.content = tool::content_digest(text);
  state.timestamp_ms = modified_ms(key);
  state.injected_view = altered;
  table.record(key.string(), std::move(state));
}

}  // namespace

void mark_prompt_files_read(const tool::ReadStateTable& table, const std::filesystem::path& cwd,
                            const std::optional<std::string>& repository_root) {
  for (auto& file : memory::instructions::load_instruction_files(cwd)) {
    // Prefers file_text and falls back to content when it is empty; the digest is taken from
    // whichever was chosen.
    std::string text = file.file_text.empty() ? std::move(file.content) : std::move(file.file_text);
    record(table, file.path, std::move(text), file.content_differs_from_disk);
  }
  if (!memory::instructions::auto_memory_enabled(cwd)) return;
  for (auto& index :
       memory::prompt::load_memory_indexes(cwd.string(), true, 1200, memory::RepositoryRoot{repository_root})) {
    record(table, index.path, std::move(index.content), index.partial);
  }
}

}  // namespace tavik::engine::prompt
