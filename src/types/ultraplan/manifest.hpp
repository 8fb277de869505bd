#pragma once
// The three text operations around a run's manifest: reading the "- [ ] ID: title" rows of a
// Markdown checklist, turning the requirement ledger into a manifest of its own, and checking the
// "[COVERS:ID]" markers of a plan against a manifest.

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "types/ultraplan/run_state.hpp"

namespace tavik::ultraplan {

struct ManifestParseError {
  enum class Kind : std::uint8_t { InvalidItem, DuplicateId };
  Kind kind = Kind::InvalidItem;
  std::uint64_t line = 0;
  std::string message;  // InvalidItem: what is wrong; DuplicateId: the id

  // "invalid manifest item on line {line}: {message}" or
  // "duplicate manifest item ID '{id}' on line {line}".
  std::string text() const;
};

// The checklist rows in file order (every one required, whatever its box), or the first bad row.
// Rows inside ``` or ~~~ fences are skipped; other lines are prose and skipped without error.
std::variant<std::vector<ManifestItem>, ManifestParseError> parse_manifest_items(std::string_view text);

// The ledger as a manifest ("ledger", "ledger", "Requirement ledger", the digest of its compact
// JSON); none for an empty ledger.
std::optional<ManifestSnapshot> render_requirement_ledger(const std::vector<LedgerEntry>& ledger);

// Which items the plan's "[COVERS:ID]" markers name, which required ones none names, and which
// marker ids name no item; each list without repeats, ascending.
PlanCoverage parse_covers_markers(std::string_view plan, const ManifestSnapshot& manifest);

// Whether an id uses only ASCII letters, digits, '_', '-' and '.' (and is not empty).
bool is_valid_requirement_id(std::string_view id);

}  // namespace tavik::ultraplan
