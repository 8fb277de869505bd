#include "types/ultraplan/manifest.hpp"

#include <algorithm>
#include <set>

#include "platform/text/sha256.hpp"
#include "platform/text/text.hpp"

namespace tavik::ultraplan {
namespace {

// The character after "]" must be white space; it may be a multi-byte one.
bool starts_with_white_space(std::string_view s) {
  if (s.empty()) return false;
  return text::trim_start(s).size() < s.size();
}

// "- [", one of " xX", "]" and white space: the rest after "]", or none.
std::optional<std::string_view> item_rest(std::string_view line) {
  if (line.size() < 5 || !line.starts_with("- [")) return std::nullopt;
  const char mark = line[3];
  if (mark != ' ' && mark != 'x' && mark != 'X') return std::nullopt;
  if (line[4] != ']') return std::nullopt;
  std::string_view rest = line.substr(5);
  if (!starts_with_white_space(rest)) return std::nullopt;
  return rest;
}

std::vector<std::string> sorted(const std::set<std::string>& ids) { return {ids.begin(), ids.end()}; }

}  // namespace

std::string ManifestParseError::text() const {
  if (kind == Kind::DuplicateId)
    return "duplicate manifest item ID '" + message + "' on line " + std::to_string(line);
  return "invalid manifest item on line " + std::to_string(line) + ": " + message;
}

bool is_valid_requirement_id(std::string_view id) {
  if (id.empty()) return false;
  return std::all_of(id.begin(), id.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-' ||
           c == '.';
  });
}

std::variant<std::vector<ManifestItem>, ManifestParseError> parse_manifest_items(std::string_view content) {
  std::vector<ManifestItem> items;
  std::set<std::string, std::less<>> seen;
  bool fenced = false;
  std::uint64_t number = 0;
  for (std::string_view raw : text::split_lines(content)) {
    ++number;
    const std::string_view line = text::trim_start(raw);
    if (line.size() > 2 && (line.starts_with("```") || line.starts_with("~~~"))) {
      fenced = !fenced;
      continue;
    }
    if (fenced || line.size() <= 3) continue;
    const auto rest = item_rest(line);
    if (!rest) continue;
    const std::string_view body = text::trim_start(*rest);
    const std::size_t colon = body.find(':');
    const std::string_view id = colon == std::string_view::npos ? std::string_view() : text::trim(body.substr(0, colon));
    const std::string_view title = colon == std::string_view::npos ? std::string_view() : text::trim(body.substr(colon + 1));
    if (id.empty() || title.empty()) {
      return ManifestParseError{ManifestParseError::Kind::InvalidItem, number,
                                "expected '- [ ] ID: title' with a non-empty ID and title"};
    }
    if (!is_valid_requirement_id(id)) {
      return ManifestParseError{ManifestParseError::Kind::InvalidItem, number,
                                "invalid ID '" + std::string(id) + "'; use only ASCII letters, digits, '_', '-', or '.'"};
    }
    if (!seen.emplace(id).second)
      return ManifestParseError{ManifestParseError::Kind::DuplicateId, number, std::string(id)};
    items.push_back(ManifestItem{std::string(id), std::string(title), number, true});
  }
  return items;
}

std::optional<ManifestSnapshot> render_requirement_ledger(const std::vector<LedgerEntry>& ledger) {
  if (ledger.empty()) return std::nullopt;
  ManifestSnapshot snapshot{"ledger", "ledger", "Requirement ledger", text::sha256_hex(ledger_json_text(ledger)), {}};
  std::uint64_t position = 0;
  for (const auto& entry : ledger) snapshot.items.push_back(ManifestItem{entry.id, entry.title, ++position, true});
  return snapshot;
}

PlanCoverage parse_covers_markers(std::string_view plan, const ManifestSnapshot& manifest) {
  constexpr std::string_view kMarker = "[COVERS:";
  std::set<std::string> named;
  for (std::size_t at = plan.find(kMarker); at != std::string_view::npos; at = plan.find(kMarker, at)) {
    const std::size_t start = at + kMarker.size();
    const std::size_t close = plan.find(']', start);
    if (close == std::string_view::npos) break;
    if (close > start) named.emplace(plan.substr(start, close - start));
    at = close + 1;
  }
  std::set<std::string> covered, missing, unknown;
  std::set<std::string, std::less<>> known;
  for (const auto& item : manifest.items) known.insert(item.id);
  for (const auto& id : named) (known.contains(id) ? covered : unknown).insert(id);
  for (const auto& item : manifest.items)
    if (item.required && !covered.contains(item.id)) missing.insert(item.id);
  return PlanCoverage{sorted(covered), sorted(missing), sorted(unknown)};
}

}  // namespace tavik::ultraplan
