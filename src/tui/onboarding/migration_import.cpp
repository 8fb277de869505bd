/*
 * Finds markdown files in other tools' folders and copies them into the configuration folder as
 * skills or agents. scan_sources walks one category's folder and returns entries with cleaned
 * names; run_import later takes such lists, indexed by category, and writes each entry to a path
 * built from its name. Existing destinations are left alone, so a repeated import adds only what
 * is absent. A failed entry is logged and counted, and the rest continue.
 */
#include "tui/onboarding/migration_import.hpp"

#include <algorithm>
#include <system_error>

#include "platform/fs/atomic_write.hpp"
#include "platform/fs/files.hpp"
#include "platform/fs/settings_file.hpp"
#include "platform/log/log.hpp"
#include "platform/text/text.hpp"

namespace tavik::tui::onboarding {
namespace {

namespace fs = std::filesystem;
constexpr std::string_view kTarget = "tavik::tui::migration_import";

bool is_skill_category(ImportCategory c) {
  return c == ImportCategory::VeradoSkills || c == ImportCategory::CodexSkills;
}

// Walks the tree depth first, adding to `out`. A folder that cannot be opened contributes nothing,
// and the walk goes on with its siblings.
void collect_markdown(const fs::path& dir, std::vector<ImportEntry>& out) {
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return;
    const fs::directory_entry& entry = *it;
    std::error_code kind_ec;
    // This must precede the directory test, which follows links: a link to a parent folder would
    // otherwise make the recursion loop.
    if (entry.is_symlink(kind_ec)) continue;
    if (entry.is_directory(kind_ec)) {
      collect_markdown(entry.path(), out);
      continue;
    }
    // Only a regular file is taken: reading a FIFO named like a prompt would wait for a writer
    // that never comes, and the onboarding with it; a device or socket is no markdown either.
    if (!entry.is_regular_file(kind_ec)) continue;
    const std::string file = entry.path().filename().string();
    const std::size_t dot = file.rfind('.');
    // Passes over names without an extension: "README", ".md" and "notes." all stop here.
    if (dot == std::string::npos || dot == 0 || dot + 1 == file.size()) continue;
    const std::string stem = file.substr(0, dot);
    // The extension must be lower-case "md", so "A.MD" is not taken.
    if (file.substr(dot + 1) != "md" || !text::is_valid_utf8(stem)) continue;
    std::string name = stem;
    // Skill files share one file name, so the folder tells them apart: "pdf/SKILL.md" becomes
    // "pdf". A folder name that is not UTF-8 leaves the stem as the name.
    if (text::ascii_lower(stem) == "skill") {
      const std::string folder = entry.path().parent_path().filename().string();
      if (text::is_valid_utf8(folder)) name = folder;
    }
    out.push_back({sanitise_import_name(name), entry.path()});
  }
}

}  // namespace

fs::path import_source_dir(const fs::path& home, ImportCategory c) {
  switch (c) {
    case ImportCategory::VeradoSkills:
      return home / ".verado" / "skills";
    case ImportCategory::VeradoAgents:
      return home / ".verado" / "agents";
    case ImportCategory::CodexSkills:
      return home / ".codex" / "skills";
    case ImportCategory::CodexPrompts:
      return home / ".codex" / "prompts";
  }
  // Reached only for a value outside the enumeration; scan_sources then finds no directory and
  // returns an empty list.
  return {};
}

// These texts spell out the paths of import_source_dir, so a change to one needs the same change
// in the other.
const char* import_category_label(ImportCategory c) {
  switch (c) {
    case ImportCategory::VeradoSkills:
      return "Verado skills (~/.verado/skills)";
    case ImportCategory::VeradoAgents:
      return "Verado agents (~/.verado/agents)";
    case ImportCategory::CodexSkills:
      return "Codex skills (~/.codex/skills)";
    case ImportCategory::CodexPrompts:
      return "Codex prompts (~/.codex/prompts)";
  }
  return "";
}

// Categories with the same destination share one folder, so on a name clash the category imported
// first keeps the name.
const char* import_destination(ImportCategory c) { return is_skill_category(c) ? "skills" : "agents"; }

// Turns "my tool.v2!" into "my-tool-v2". No slash or dot survives, so the result is a single path
// component and ".." becomes "imported". Different names can end up equal, as "a.b" and "a b" do.
std::string sanitise_import_name(std::string_view name) {
  std::string out;
  // Other punctuation and every byte of a non-ASCII character are dropped.
  for (char c : name) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_')
      out.push_back(c);
    else if (c == '.' || c == ' ')
      out.push_back('-');
  }
  // Only hyphens are trimmed from the ends; underscores stay. A name with nothing else left gets
  // the fixed fallback.
  const std::size_t first = out.find_first_not_of('-');
  if (first == std::string::npos) return "imported";
  const std::size_t last = out.find_last_not_of('-');
  return out.substr(first, last - first + 1);
}

std::vector<ImportEntry> scan_sources(const fs::path& home, ImportCategory category) {
  const fs::path dir = import_source_dir(home, category);
  std::error_code ec;
  if (!fs::is_directory(dir, ec)) return {};
  std::vector<ImportEntry> out;
  collect_markdown(dir, out);
  // Entries with equal names keep the order the directory walk gave them, and run_import takes the
  // first that it can write.
  std::stable_sort(out.begin(), out.end(), [](const ImportEntry& a, const ImportEntry& b) { return a.name < b.name; });
  return out;
}

ImportSummary run_import(const fs::path& config_dir, const ImportSources& sources,
                         const std::vector<ImportCategory>& categories) {
  ImportSummary summary;
  for (ImportCategory category : categories) {
    // The enumerator's value is the index, so `sources` must hold one list per category in
    // enumeration order.
    const auto& entries = sources[static_cast<std::size_t>(category)];
    // Leaving early keeps an empty category from creating its destination folder.
    if (entries.empty()) continue;
    const bool skill = is_skill_category(category);
    const fs::path root = config_dir / import_destination(category);
    if (Status made = tavik::fs::create_private_dirs(root); !made) {
      log::warn(kTarget, skill ? "migration: failed to create skills dir" : "migration: failed to create agents dir",
                {{"dir", root.string()}, {"error", made.error().message()}});
      continue;
    }
    for (const ImportEntry& entry : entries) {
      // A skill named "pdf" goes to skills/pdf/SKILL.md, an agent named "pdf" to agents/pdf.md.
      const fs::path dest = skill ? root / entry.name / "SKILL.md" : root / (entry.name + ".md");
      std::error_code exists_ec;
      // The link itself is examined, so a dangling link counts as existing and is not written
      // over. A path whose status cannot be read is skipped as well, since only a plain "not
      // found" lets the copy go ahead.
      if (fs::symlink_status(dest, exists_ec).type() != fs::file_type::not_found) {
        ++summary.skipped_existing;
        continue;
      }
      if (skill) {
        if (Status made = tavik::fs::create_private_dirs(dest.parent_path()); !made) {
          log::warn(kTarget, "migration: failed to create skill dir",
                    {{"dir", dest.parent_path().string()}, {"error", made.error().message()}});
          ++summary.failed;
          continue;
        }
      }
      // Copied through the private writer: the source's permission bits are not carried over. Read
      // as any agent or skill file is: only a regular file of bounded size, opened so that
      // something that took its place since the scan (a FIFO) cannot block.
      auto bytes = tavik::fs::read_stored_file_required(entry.path, tavik::fs::kStoredFileLimit,
                                                         skill ? "a skill file" : "an agent file");
      // A read error is turned into the copy's status, so reading and writing failures share the
      // branch below.
      Status copied = bytes ? tavik::fs::write_private_file(dest, *bytes) : Status(bytes.error());
      if (!copied) {
        log::warn(kTarget, skill ? "migration: failed to copy skill" : "migration: failed to copy agent",
                  {{"source", entry.path.string()}, {"dest", dest.string()}, {"error", copied.error().message()}});
        ++summary.failed;
        continue;
      }
      ++summary.imported;
    }
  }
  return summary;
}

}  // namespace tavik::tui::onboarding
