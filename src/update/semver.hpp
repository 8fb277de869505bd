#pragma once
// Version precedence for the update check: a lenient reader of Semantic Versioning 2.0.0 texts
// (it never fails: what cannot be read counts as zero or as an alphanumeric identifier, so any
// two texts can be ordered), and the decision whether a published version is offered.

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tavik::update {

struct AlphanumericId {
  std::string text;
  friend bool operator==(const AlphanumericId&, const AlphanumericId&) = default;
};
using PrereleaseIdentifier = std::variant<std::uint64_t, AlphanumericId>;

struct SemanticVersion {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::vector<PrereleaseIdentifier> pre;  // empty: a release
  friend bool operator==(const SemanticVersion&, const SemanticVersion&) = default;
};

// Build metadata ("+...") is dropped; one leading "v" or "V" is dropped.
SemanticVersion parse_version(std::string_view text);
// The leading run of ASCII digits as a number; none when there is no digit or it overflows.
std::optional<std::uint64_t> parse_numeric_part(std::string_view text);
std::strong_ordering compare_versions(std::string_view a, std::string_view b);
std::strong_ordering compare_prerelease(const std::vector<PrereleaseIdentifier>& a,
                                        const std::vector<PrereleaseIdentifier>& b);

struct UpdateDecision {
  enum class Kind : std::uint8_t {
    Disabled,               // the check is switched off
    CurrentVersionUnknown,  // no current version text
    LatestVersionUnknown,   // no latest version text
    UpToDate,               // current does not precede latest (no downgrade is offered)
    Suppressed,             // latest below the floor, or skipped/dismissed by the user
    Available,              // `version` is offered
  };
  Kind kind = Kind::UpToDate;
  std::string version;  // Available only: the latest text, unchanged
  friend bool operator==(const UpdateDecision&, const UpdateDecision&) = default;
};

// The name the interface prints for a decision: "Update", "AlreadyAtOrAboveLatest", ...
std::string_view decision_name(UpdateDecision::Kind kind);

// Empty texts count as absent; the emptiness test looks at the untrimmed text.
UpdateDecision decide_update(bool disabled, const std::optional<std::string>& current,
                             const std::optional<std::string>& latest, const std::optional<std::string>& floor);

}  // namespace tavik::update
