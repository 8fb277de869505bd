#pragma once
// Bringing skills, agents and prompts kept for other coding agents (under ~/.verado and ~/.codex)
// into the configuration directory: a scan that lists the markdown files of each source, and a
// copy that never overwrites anything and reports three counts. Links are never followed.

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace tavik::tui::onboarding {

enum class ImportCategory : std::uint8_t { VeradoSkills, VeradoAgents, CodexSkills, CodexPrompts };
inline constexpr std::size_t kImportCategories = 4;

struct ImportEntry {
  std::string name;  // letters, digits, '-' and '_'; never empty
  std::filesystem::path path;

  friend bool operator==(const ImportEntry&, const ImportEntry&) = default;
};

using ImportSources = std::array<std::vector<ImportEntry>, kImportCategories>;

struct ImportSummary {
  std::size_t imported = 0;
  std::size_t skipped_existing = 0;
  std::size_t failed = 0;

  friend bool operator==(const ImportSummary&, const ImportSummary&) = default;
};

// The category's folder under the home directory (".verado/skills", ...).
std::filesystem::path import_source_dir(const std::filesystem::path& home, ImportCategory category);
// "Verado skills (~/.verado/skills)", ...
const char* import_category_label(ImportCategory category);
// "skills" or "agents".
const char* import_destination(ImportCategory category);

// The sanitised name a file's stem (or a SKILL.md's folder name) gets.
std::string sanitise_import_name(std::string_view name);

// The markdown files of one source, sorted by name; empty when the folder is missing.
std::vector<ImportEntry> scan_sources(const std::filesystem::path& home, ImportCategory category);

// Copies the chosen categories' entries into `config_dir`/skills/<name>/SKILL.md and
// `config_dir`/agents/<name>.md; an existing destination is skipped, a failure counted and logged.
ImportSummary run_import(const std::filesystem::path& config_dir, const ImportSources& sources,
                         const std::vector<ImportCategory>& categories);

}  // namespace tavik::tui::onboarding
