#pragma once
// Global text search: one ripgrep run over the working directory for a typed string, answered
// once with at most 500 matching lines, a flag telling that more exist, or a message saying why
// searching is unavailable.
//
//   auto search = runtime.spawn(run_global_search(query, cwd, generation, env));
//   ... search.abort();   // a newer query: the superseded rg is killed with its process group
//
// The query is a fixed string, searched case-insensitively, at most 10 matching lines per file;
// "-e" introduces it, so a query starting with a dash is searched for, not read as an option.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/async/runtime.hpp"
#include "tui/scan/ripgrep_lookup.hpp"

namespace tavik::tui::scan {

struct SearchHit {
  std::string path;  // as rg printed it, '\' turned into '/'
  std::string text;  // the matching line, after the second separator, untrimmed
  std::uint64_t line = 0;
  bool operator==(const SearchHit&) const = default;
};

struct GlobalSearchResult {
  std::uint64_t generation = 0;
  std::vector<SearchHit> hits;
  bool truncated = false;
  std::optional<std::string> message;  // why searching is unavailable
};

inline constexpr std::size_t kMaxSearchHits = 500;

// "path:line:text", taking the first colon followed by digits and a colon (so a colon inside the
// path, a drive letter included, is passed over). Nothing for a line without that form, an empty
// path or a line number beyond 64 bits.
std::optional<SearchHit> parse_match_line(std::string_view line);

// The arguments rg gets, in order.
std::vector<std::string> global_search_args(const std::string& query);

async::Task<GlobalSearchResult> run_global_search(std::string query, std::filesystem::path cwd,
                                                  std::uint64_t generation, RipgrepEnvironment env);

}  // namespace tavik::tui::scan
