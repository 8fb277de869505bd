#include "update/semver.hpp"

#include "platform/text/text.hpp"

namespace tavik::update {

std::optional<std::uint64_t> parse_numeric_part(std::string_view text) {
  std::size_t n = 0;
  while (n < text.size() && text[n] >= '0' && text[n] <= '9') ++n;
  if (n == 0) return std::nullopt;
  std::uint64_t value = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint64_t digit = std::uint64_t(text[i] - '0');
    if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

namespace {

PrereleaseIdentifier identifier(std::string_view piece) {
  bool digits = !piece.empty();
  for (char c : piece) digits = digits && c >= '0' && c <= '9';
  if (digits) {
    if (auto n = parse_numeric_part(piece)) return *n;
  }
  return AlphanumericId{std::string(piece)};
}

}  // namespace

SemanticVersion parse_version(std::string_view text) {
  std::string_view t = text::trim(text);
  if (!t.empty() && (t.front() == 'v' || t.front() == 'V')) t.remove_prefix(1);
  if (auto plus = t.find('+'); plus != std::string_view::npos) t = t.substr(0, plus);
  std::string_view core = t;
  std::optional<std::string_view> pre;
  if (auto dash = t.find('-'); dash != std::string_view::npos) {
    core = t.substr(0, dash);
    pre = t.substr(dash + 1);
  }
  SemanticVersion v;
  std::uint64_t* parts[] = {&v.major, &v.minor, &v.patch};
  std::size_t index = 0;
  std::size_t start = 0;
  while (index < 3) {
    const std::size_t dot = core.find('.', start);
    const std::string_view part = core.substr(start, dot == std::string_view::npos ? core.npos : dot - start);
    *parts[index++] = parse_numeric_part(part).value_or(0);
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  if (pre && !pre->empty()) {
    std::size_t from = 0;
    while (true) {
      const std::size_t dot = pre->find('.', from);
      v.pre.push_back(identifier(pre->substr(from, dot == std::string_view::npos ? pre->npos : dot - from)));
      if (dot == std::string_view::npos) break;
      from = dot + 1;
    }
  }
  return v;
}

std::strong_ordering compare_prerelease(const std::vector<PrereleaseIdentifier>& a,
                                        const std::vector<PrereleaseIdentifier>& b) {
  for (std::size_t i = 0;; ++i) {
    if (i == a.size()) return i == b.size() ? std::strong_ordering::equal : std::strong_ordering::less;
    if (i == b.size()) return std::strong_ordering::greater;
    const auto* na = std::get_if<std::uint64_t>(&a[i]);
    const auto* nb = std::get_if<std::uint64_t>(&b[i]);
    std::strong_ordering o = std::strong_ordering::equal;
    if (na && nb) {
      o = *na <=> *nb;
    } else if (na) {
      o = std::strong_ordering::less;
    } else if (nb) {
      o = std::strong_ordering::greater;
    } else {
      // std::string compares its bytes as unsigned characters: ASCII order.
      const int c = std::get<AlphanumericId>(a[i]).text.compare(std::get<AlphanumericId>(b[i]).text);
      o = c < 0 ? std::strong_ordering::less : c > 0 ? std::strong_ordering::greater : std::strong_ordering::equal;
    }
    if (o != std::strong_ordering::equal) return o;
  }
}

std::strong_ordering compare_versions(std::string_view a, std::string_view b) {
  const SemanticVersion x = parse_version(a);
  const SemanticVersion y = parse_version(b);
  if (auto o = x.major <=> y.major; o != 0) return o;
  if (auto o = x.minor <=> y.minor; o != 0) return o;
  if (auto o = x.patch <=> y.patch; o != 0) return o;
  if (x.pre.empty() && y.pre.empty()) return std::strong_ordering::equal;
  if (y.pre.empty()) return std::strong_ordering::less;
  if (x.pre.empty()) return std::strong_ordering::greater;
  return compare_prerelease(x.pre, y.pre);
}

std::string_view decision_name(UpdateDecision::Kind kind) {
  using K = UpdateDecision::Kind;
  switch (kind) {
    case K::Disabled:
      return "AutoUpdatesDisabled";
    case K::CurrentVersionUnknown:
      return "NoCurrentVersion";
    case K::LatestVersionUnknown:
      return "NoLatestVersion";
    case K::UpToDate:
      return "AlreadyAtOrAboveLatest";
    case K::Suppressed:
      return "SkippedByMinimumVersion";
    case K::Available:
      return "Update";
  }
  return "";
}

UpdateDecision decide_update(bool disabled, const std::optional<std::string>& current,
                             const std::optional<std::string>& latest, const std::optional<std::string>& floor) {
  using K = UpdateDecision::Kind;
  if (disabled) return {K::Disabled, {}};
  if (!current || current->empty()) return {K::CurrentVersionUnknown, {}};
  if (!latest || latest->empty()) return {K::LatestVersionUnknown, {}};
  if (compare_versions(*current, *latest) == std::strong_ordering::less) {
    if (floor && !floor->empty() && compare_versions(*latest, *floor) == std::strong_ordering::less)
      return {K::Suppressed, {}};
    return {K::Available, *latest};
  }
  return {K::UpToDate, {}};
}

}  // namespace tavik::update
