#pragma once
// Reading the Markdown manifest named by `/ultraplan --file`: a .md or .markdown file of at most
// 1 MiB whose checklist rows become the requirements the run's plan must cover.

#include <string>
#include <string_view>
#include <variant>

#include "types/ultraplan/run_state.hpp"

namespace tavik::tui::runner::ultraplan_cmd {

inline constexpr std::uint64_t kMaxManifestBytes = 1048576;

// The snapshot, or the whole message to show ("/ultraplan manifest error: ..."). A relative path
// is taken from `cwd`; the snapshot keeps the path as typed for messages.
std::variant<ultraplan::ManifestSnapshot, std::string> load_manifest(std::string_view path_as_typed,
                                                                     const std::string& cwd);

}  // namespace tavik::tui::runner::ultraplan_cmd
