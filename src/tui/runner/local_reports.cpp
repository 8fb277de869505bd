/*
 * Turns skill entries and instruction files into plain text, one line per item. Only the step that
 * gathers a project's instruction files touches the disk; it yields path and size entries in the
 * form the memory report formats. Both reports work purely on the vector they are handed, keep its
 * order and answer an empty one with a fixed sentence.
 */
#include "tui/runner/local_reports.hpp"

#include <algorithm>
#include <array>
#include <string_view>

#include <system_error>

#include "memory/instructions.hpp"
#include "memory/memory_dirs.hpp"
#include "platform/text/compact_count.hpp"
#include "platform/text/text.hpp"

namespace tavik::tui::runner {
namespace {

std::string_view source_label(std::uint8_t source) {
  static constexpr std::array<std::string_view, 8> kLabels = {"built-in", "user", "project", "managed",
                                                              "local",    "flag", "plugin",  "mcp"};
  // The label order must match the numbering of `source`. A number past the table takes the last
  // label, so 7 and 200 both give "mcp".
  return kLabels[source < kLabels.size() ? source : kLabels.size() - 1];
}

}  // namespace

std::string skills_report(const std::vector<skills::SkillEntry>& skills) {
  if (skills.empty()) return "No skills are currently registered for this session.";
  std::string out = "Available skills (" + std::to_string(skills.size()) + "):\n";
  for (const skills::SkillEntry& skill : skills) {
    out += "- " + skill.name;
    const std::string_view description = text::trim(skill.description);
    // A description that only repeats the name is left out: name and description "lint" with
    // source 1 give "- lint [user]".
    if (!description.empty() && skill.description != skill.name) out += " \u2014 " + std::string(description);
    out += " [" + std::string(source_label(skill.source)) + "]";
    const std::string_view when = skill.when_to_use ? text::trim(*skill.when_to_use) : std::string_view();
    if (!when.empty()) out += ": " + std::string(when);
    out += "\n";
  }
  return std::string(text::trim_end(out));
}

std::vector<InstructionFileEntry> instruction_files_for_project(const std::filesystem::path& project_dir) {
  std::vector<std::string> candidates;
  for (auto& file : memory::instructions::load_instruction_files(project_dir))
    candidates.push_back(std::move(file.path));
  if (memory::instructions::auto_memory_enabled(project_dir)) {
    if (auto dir = memory::repo_memory_dir(project_dir.string())) candidates.push_back((*dir / "MEMORY.md").string());
  }
  std::vector<InstructionFileEntry> out;
  for (auto& path : candidates) {
    // The first occurrence keeps its place, so a later duplicate cannot change the order.
    if (std::any_of(out.begin(), out.end(), [&](const InstructionFileEntry& e) { return e.path == path; })) continue;
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec) || ec) continue;
    // The file can vanish after the check above; the error code turns that into a skip instead of
    // an exception.
    const std::uintmax_t size = std::filesystem::file_size(path, ec);
    if (ec) continue;
    // The raw path served the file calls; only the stored copy is made valid UTF-8. The division
    // rounds down: 4099 bytes give 1024 tokens, 3 bytes give 0.
    out.push_back({text::to_valid_utf8(path), size / 4});
  }
  return out;
}

std::string memory_report(const std::vector<InstructionFileEntry>& files) {
  if (files.empty()) return "No loaded memory or instruction files were discovered for this session.";
  std::string out = "Loaded memory/instruction files (" + std::to_string(files.size()) + "):\n";
  for (const InstructionFileEntry& file : files)
    out += "- " + file.path + " (exists, ~" + text::format_compact_count(file.tokens) + " tokens)\n";
  return std::string(text::trim_end(out));
}

}  // namespace tavik::tui::runner
