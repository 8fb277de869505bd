#pragma once
// Where the ripgrep executable is: an explicit override, the copies shipped beside tavik, then
// PATH (PATH first when USE_BUILTIN_RIPGREP is false). Used by the scan's `rg --files` fallback
// and by global text search; the caller decides what a miss means.
//
//   auto rg = resolve_ripgrep_path(RipgrepEnvironment::from_process());
//   if (!rg) show(fmt_ripgrep_not_found(rg.error()));

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tavik::tui::scan {

enum class RipgrepSource { Bundled, System, Override };
std::string_view ripgrep_source_name(RipgrepSource source);  // "Bundled", "System", "Override"

struct RipgrepLocation {
  std::filesystem::path path;
  RipgrepSource source;
};

struct RipgrepNotFound {
  // Shipped-copy paths the lookup tried, in order; may be empty.
  std::vector<std::filesystem::path> tried_paths;
};

// One line, no trailing line feed. Paths that are not valid UTF-8 are shown with U+FFFD.
std::string fmt_ripgrep_not_found(const RipgrepNotFound& error);

// What the lookup reads of the process. Filled at the program's edge (`from_process`) or by tests.
struct RipgrepEnvironment {
  std::optional<std::filesystem::path> executable;  // tavik's own path
  std::optional<std::string> path;                  // PATH
  std::optional<std::string> override_path;         // TAVIK_RIPGREP_PATH
  std::optional<std::string> use_builtin;           // USE_BUILTIN_RIPGREP
  static RipgrepEnvironment from_process();
};

class RipgrepLookup {
 public:
  explicit RipgrepLookup(std::variant<RipgrepLocation, RipgrepNotFound> v) : v_(std::move(v)) {}
  explicit operator bool() const { return v_.index() == 0; }
  const RipgrepLocation& operator*() const { return std::get<0>(v_); }
  const RipgrepLocation* operator->() const { return &std::get<0>(v_); }
  const RipgrepNotFound& error() const { return std::get<1>(v_); }

 private:
  std::variant<RipgrepLocation, RipgrepNotFound> v_;
};

RipgrepLookup resolve_ripgrep_path(const RipgrepEnvironment& env);

// The first `rg` that is a file in the directories of `path` (':'-separated, in order).
std::optional<std::filesystem::path> find_rg_in_path(const std::optional<std::string>& path);

}  // namespace tavik::tui::scan
