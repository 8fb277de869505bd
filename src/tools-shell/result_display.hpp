#pragma once
// How a shell tool's result is shown: the result text is recognised as the shell output record
// (standard output, standard error and a few flags) and turned into display blocks in order.
// Sandbox reports are removed from the standard error and a trailing working-directory notice
// is split off it; a one-line status stands in when there is nothing else to show. Pure
// functions: this never produces the record, the report or the notice, it only recognises them.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace tavik::tools_shell {

struct BashOutputRecord {
  std::string stdout_text;
  std::string stderr_text;
  bool is_image = false;
  std::optional<std::string> return_code_interpretation;
  bool no_output_expected = false;
  std::optional<std::string> background_task_id;
};

namespace result_block {
struct Image {};
struct Stdout {
  std::string text;
};
struct Stderr {
  std::string text;
};
struct CwdNote {
  std::string text;
};
struct Status {
  std::string text;
};
}  // namespace result_block

using ShellResultBlock = std::variant<result_block::Image, result_block::Stdout, result_block::Stderr,
                                      result_block::CwdNote, result_block::Status>;

inline constexpr std::string_view kCwdResetPrefix = "Shell cwd was reset to ";
inline constexpr std::string_view kRunningInBackground = "Running in the background (\xE2\x86\x93 to manage)";

// The record when `text` (trimmed) is one JSON object with `stdout` or `stderr` as a string.
std::optional<BashOutputRecord> parse_bash_output(std::string_view text);

// The blocks to show for `record`, `width` columns wide (80 when the caller has no width).
std::vector<ShellResultBlock> build_result_blocks(const BashOutputRecord& record, std::size_t width, bool verbose);

// `text` without its "<sandbox_violations>" reports (trimmed when one was removed).
std::string strip_sandbox_violations(std::string_view text);

// `text` without its final line when that line starts with the cwd-reset prefix, and that line.
std::pair<std::string, std::optional<std::string>> split_cwd_reset_note(std::string_view text);

}  // namespace tavik::tools_shell
