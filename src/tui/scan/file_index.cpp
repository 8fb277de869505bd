#include "tui/scan/file_index.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <unordered_set>
#include <utility>

#include "platform/text/letter_case.hpp"
#include "platform/text/text.hpp"
#include "tui/scan/scan_update.hpp"

namespace tavik::tui::scan {
namespace {

std::u32string scalars(std::string_view s) {
  std::u32string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    const auto d = text::decode_at(s, i);
    out.push_back(d.scalar);
    i += std::max<std::size_t>(d.length, 1);
  }
  return out;
}

bool is_ascii(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

bool boundary_before(char32_t c) { return c == U' ' || c == U'-' || c == U'.' || c == U'/' || c == U'\\' || c == U'_'; }

// A lower-case letter for the camel-case bonus; a scalar without case (a digit, a CJK character)
// is none.
bool is_lower_letter(char32_t c) {
  if (c < 0x80) return c >= U'a' && c <= U'z';
  return text::is_lower(c);
}

// A bit of its own for each letter and each digit (what paths and queries are mostly made of, so
// that a digit never passes for a letter), the other ASCII characters folded onto 27 bits and the
// top bit for any character outside ASCII: a query can only be a subsequence of an entry whose
// bits include all of its own.
std::uint64_t letter_bit(char32_t c) {
  if (c >= U'a' && c <= U'z') return std::uint64_t{1} << (c - U'a');
  if (c >= U'0' && c <= U'9') return std::uint64_t{1} << (26 + (c - U'0'));
  if (c < 0x80) return std::uint64_t{1} << (36 + c % 27);
  return std::uint64_t{1} << 63;
}

std::uint64_t letters_of(std::string_view lower) {
  std::uint64_t bits = 0;
  for (char c : lower) bits |= letter_bit(static_cast<unsigned char>(c));
  return bits;
}

bool test_like(std::string_view lower) {
  return lower.find("test") != std::string_view::npos || lower.find("spec") != std::string_view::npos;
}

// The score's end, shared by both forms: the length bonus, the test factor and the clamp.
// What the `k`th query character found at `o` adds: most at the start of a word, a little less at
// a camel-case hump, and a bonus for following the last match directly or a cost for the gap.
std::int64_t match_worth(std::size_t k, std::size_t o, std::size_t prev, bool boundary, bool camel) {
  std::int64_t worth = boundary ? 24 : camel ? 22 : 16;
  if (k >= 1) {
    const std::int64_t gap = static_cast<std::int64_t>(o) - static_cast<std::int64_t>(prev) - 1;
    worth += gap == 0 ? 4 : -(gap + 2);
  }
  return worth;
}

std::int32_t finish_score(std::int64_t score, std::size_t stored_bytes, bool tests) {
  score += 32 - std::min<std::int64_t>(static_cast<std::int64_t>(stored_bytes) / 4, 32);
  if (tests) score = static_cast<std::int64_t>(std::trunc(static_cast<double>(score) * 0.95));
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(score, std::numeric_limits<std::int32_t>::min(),
                                                            std::numeric_limits<std::int32_t>::max()));
}

// fuzzy_score for an ASCII entry and an ASCII query, byte by byte: the same score, found with
// memchr and without copying anything.
std::optional<std::int32_t> ascii_fuzzy_score(std::string_view lower, std::string_view stored, std::string_view query,
                                              bool tests) {
  const char* base = lower.data();
  const std::size_t n = lower.size();
  std::int64_t score = 0;
  std::size_t next = 0;
  std::size_t prev = 0;
  for (std::size_t k = 0; k < query.size(); ++k) {
    const void* hit = next < n ? std::memchr(base + next, query[k], n - next) : nullptr;
    if (hit == nullptr) return std::nullopt;
    const std::size_t o = static_cast<std::size_t>(static_cast<const char*>(hit) - base);
    const bool boundary = o == 0 || boundary_before(static_cast<unsigned char>(base[o - 1]));
    const bool camel =
        !boundary && stored[o - 1] >= 'a' && stored[o - 1] <= 'z' && stored[o] >= 'A' && stored[o] <= 'Z';
    score += match_worth(k, o, prev, boundary, camel);
    prev = o;
    next = o + 1;
  }
  return finish_score(score, stored.size(), tests);
}

// Sorts `v` by `less` and keeps its first `n`; only those are put in order.
template <typename T, typename Less>
void keep_first(std::vector<T>& v, std::size_t n, Less less) {
  if (v.size() > n) {
    std::partial_sort(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(n), v.end(), less);
    v.resize(n);
  } else {
    std::sort(v.begin(), v.end(), less);
  }
}

void listing_sort(std::vector<FileCandidate>& v) {
  std::stable_sort(v.begin(), v.end(), [](const FileCandidate& a, const FileCandidate& b) {
    if (a.is_dir != b.is_dir) return a.is_dir;
    return a.path < b.path;
  });
}

}  // namespace

std::optional<std::int32_t> fuzzy_score(std::string_view lower, std::string_view stored, std::u32string_view query) {
  // ASCII paths are compared byte for byte; others as scalars.
  const bool ascii = is_ascii(lower) && is_ascii(stored);
  std::u32string wide_lower, wide_stored;
  if (!ascii) {
    wide_lower = scalars(lower);
    wide_stored = scalars(stored);
  }
  const std::size_t n_lower = ascii ? lower.size() : wide_lower.size();
  auto at_lower = [&](std::size_t i) -> char32_t {
    return ascii ? char32_t(static_cast<unsigned char>(lower[i])) : wide_lower[i];
  };
  const std::size_t n_stored = ascii ? stored.size() : wide_stored.size();
  auto at_stored = [&](std::size_t i) -> char32_t {
    return ascii ? char32_t(static_cast<unsigned char>(stored[i])) : wide_stored[i];
  };
  std::int64_t score = 0;
  std::size_t next = 0;
  std::size_t prev = 0;
  for (std::size_t k = 0; k < query.size(); ++k) {
    std::size_t o = next;
    while (o < n_lower && at_lower(o) != query[k]) ++o;
    if (o >= n_lower) return std::nullopt;
    const bool boundary = o == 0 || boundary_before(at_lower(o - 1));
    const bool camel = !boundary && o < n_stored && is_lower_letter(at_stored(o - 1)) && text::is_upper(at_stored(o));
    score += match_worth(k, o, prev, boundary, camel);
    prev = o;
    next = o + 1;
  }
  return finish_score(score, stored.size(), test_like(lower));
}

void FileIndex::add_entries(std::vector<std::string> entries, bool is_dir) {
  for (std::string& raw : entries) {
    std::string path = trim_trailing_separators(raw);
    if (path.empty()) continue;
    const auto [at, added] = position_.try_emplace(path, static_cast<std::uint32_t>(paths_.size()));
    if (!added) {
      if (is_dir) facts_[at->second].is_dir = true;
      continue;
    }
    std::string lower = text::to_lower(path);
    EntryFacts facts;
    facts.letters = letters_of(lower);
    const std::size_t slash = lower.rfind('/');
    facts.last_segment = slash == std::string::npos ? 0 : static_cast<std::uint32_t>(slash + 1);
    facts.is_dir = is_dir;
    facts.ascii = is_ascii(path) && is_ascii(lower);
    facts.test_like = test_like(lower);
    facts_.push_back(facts);
    lower_paths_.push_back(std::move(lower));
    paths_.push_back(std::move(path));
  }
}

bool FileIndex::is_dir(std::string_view path) const {
  const auto at = position_.find(path);
  return at != position_.end() && facts_[at->second].is_dir;
}

void FileIndex::apply_batch(std::vector<std::string> files) {
  std::unordered_set<std::string> seen;
  std::vector<std::string> directories;
  for (std::string& f : files) {
    f = trim_trailing_separators(f);
    std::vector<std::string> ancestors;
    for (std::size_t i = f.size(); i-- > 0;) {
      if (f[i] != '/') continue;
      if (i == 0) break;
      ancestors.emplace_back(f.substr(0, i));
    }
    for (auto it = ancestors.rbegin(); it != ancestors.rend(); ++it) {
      if (seen.insert(*it).second) directories.push_back(std::move(*it));
    }
  }
  add_entries(std::move(directories), true);
  add_entries(std::move(files), false);
}

FileCandidate FileIndex::make_candidate(std::string_view path, std::int32_t score) const {
  return FileCandidate{std::string(path), score, is_dir(path)};
}

std::vector<FileCandidate> FileIndex::list_children(std::string_view dir, std::string_view name_prefix,
                                                    std::size_t limit) const {
  const std::string d = trim_trailing_separators(dir);
  const std::string parent = d.empty() ? std::string() : d + "/";
  const std::string p = text::to_lower(name_prefix);
  std::vector<FileCandidate> out;
  for (std::size_t i = 0; i < paths_.size(); ++i) {
    const std::string& path = paths_[i];
    if (!path.starts_with(parent)) continue;
    const std::string_view rest = std::string_view(path).substr(parent.size());
    if (rest.empty() || rest.find('/') != std::string_view::npos) continue;
    if (!p.empty() && !text::to_lower(rest).starts_with(p)) continue;
    out.push_back(FileCandidate{path, 0, facts_[i].is_dir});
  }
  listing_sort(out);
  if (out.size() > limit) out.resize(limit);
  return out;
}

std::vector<FileCandidate> FileIndex::rank_candidates(std::string_view query, std::size_t limit) const {
  if (query.empty()) return list_children("", "", limit);
  // On Linux a backslash is a byte of a file's name, not a separator: the query keeps it, so that
  // a file named with one is found under its own name.
  const std::string q(query);
  if (const std::size_t slash = q.rfind('/'); slash != std::string::npos) {
    const std::string_view dir = std::string_view(q).substr(0, slash);
    const std::string_view rest = std::string_view(q).substr(slash + 1);
    std::vector<FileCandidate> out = list_children(dir, rest, limit);
    if (!rest.empty() && out.empty()) {
      const std::string lq = text::to_lower(q);
      std::vector<FileCandidate> fallback;
      for (std::size_t i = 0; i < paths_.size(); ++i)
        if (lower_paths_[i].starts_with(lq)) fallback.push_back(FileCandidate{paths_[i], 0, facts_[i].is_dir});
      listing_sort(fallback);
      for (auto& c : fallback) {
        if (out.size() >= limit) break;
        out.push_back(std::move(c));
      }
    }
    return out;
  }
  const std::string lq = text::to_lower(q);
  // Entries by index, so that only the ones returned are copied.
  auto listing_before = [this](std::uint32_t a, std::uint32_t b) {
    if (facts_[a].is_dir != facts_[b].is_dir) return facts_[a].is_dir;
    return paths_[a] < paths_[b];
  };
  auto starts_last_segment = [&](std::size_t i) {
    return std::string_view(lower_paths_[i]).substr(facts_[i].last_segment).starts_with(lq);
  };
  std::vector<std::uint32_t> named;
  for (std::size_t i = 0; i < paths_.size(); ++i)
    if (starts_last_segment(i)) named.push_back(static_cast<std::uint32_t>(i));
  keep_first(named, limit, listing_before);
  std::vector<FileCandidate> out;
  out.reserve(std::min(limit, paths_.size()));
  for (std::uint32_t i : named) out.push_back(FileCandidate{paths_[i], 0, facts_[i].is_dir});
  if (out.size() >= limit) return out;

  const std::u32string wq = scalars(lq);
  std::uint64_t needed = 0;
  for (char32_t c : wq) needed |= letter_bit(c);
  const bool ascii_query = is_ascii(lq);
  struct Scored {
    std::int32_t score;
    std::uint32_t index;
  };
  auto better = [this](const Scored& a, const Scored& b) {
    if (a.score != b.score) return a.score > b.score;
    const EntryFacts& fa = facts_[a.index];
    const EntryFacts& fb = facts_[b.index];
    if (fa.is_dir != fb.is_dir) return fa.is_dir;
    const std::string& pa = paths_[a.index];
    const std::string& pb = paths_[b.index];
    if (pa.size() != pb.size()) return pa.size() < pb.size();
    return pa < pb;
  };
  // Only the best `wanted` are kept while scoring, in a heap whose top is the worst of them, so a
  // keystroke that many entries match neither stores nor sorts them all.
  const std::size_t wanted = limit - out.size();
  std::vector<Scored> best;
  best.reserve(std::min(wanted, paths_.size()));
  for (std::size_t i = 0; i < paths_.size(); ++i) {
    const EntryFacts& f = facts_[i];
    if ((f.letters & needed) != needed || starts_last_segment(i)) continue;
    const auto s = f.ascii && ascii_query ? ascii_fuzzy_score(lower_paths_[i], paths_[i], lq, f.test_like)
                                          : fuzzy_score(lower_paths_[i], paths_[i], wq);
    if (!s) continue;
    const Scored scored{*s, static_cast<std::uint32_t>(i)};
    if (best.size() < wanted) {
      best.push_back(scored);
      std::push_heap(best.begin(), best.end(), better);
    } else if (better(scored, best.front())) {
      std::pop_heap(best.begin(), best.end(), better);
      best.back() = scored;
      std::push_heap(best.begin(), best.end(), better);
    }
  }
  std::sort_heap(best.begin(), best.end(), better);
  for (const Scored& s : best) out.push_back(FileCandidate{paths_[s.index], s.score, facts_[s.index].is_dir});
  return out;
}

}  // namespace tavik::tui::scan
