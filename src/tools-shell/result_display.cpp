/*
 * Recognises a shell result in JSON text and turns it into an ordered list of display blocks.
 * Parsing yields a record or nothing; building then cleans the standard error, splits off the
 * directory notice and shapes both streams for the given width. An image replaces all other
 * blocks, and a status line appears only when no other block was made.
 */
#include "tools-shell/result_display.hpp"

#include "platform/json/json.hpp"
#include "platform/text/text.hpp"
#include "tools-shell/output_shaping.hpp"

namespace tavik::tools_shell {

namespace {

constexpr std::string_view kSandboxOpen = "<sandbox_violations>";
constexpr std::string_view kSandboxClose = "</sandbox_violations>";

// Only line breaks go, so the indentation of the first line with content survives. The result is a
// view into the argument, which must stay alive while it is used.
std::string_view without_leading_line_breaks(std::string_view text) {
  std::size_t start = text.find_first_not_of("\r\n");
  return start == std::string_view::npos ? std::string_view{} : text.substr(start);
}

}  // namespace

std::optional<BashOutputRecord> parse_bash_output(std::string_view text) {
  auto parsed = json::parse(text::trim(text));
  if (!parsed || !parsed->is_object() || parsed->empty()) return std::nullopt;
  const json::Value& object = *parsed;
  // A member of another type counts as missing, so a null or numeric value does not reject the
  // whole record.
  auto string_member = [&](const char* key) -> std::optional<std::string> {
    auto it = object.find(key);
    if (it == object.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
  };
  // Only a JSON `true` counts; the number 1 and the text "true" both give false.
  auto bool_member = [&](const char* key) {
    auto it = object.find(key);
    return it != object.end() && it->is_boolean() && it->get<bool>();
  };
  std::optional<std::string> out = string_member("stdout");
  std::optional<std::string> err = string_member("stderr");
  // One of the two streams is enough, and it may be empty: {"stdout":""} is a record,
  // {"isImage":true} is not.
  if (!out && !err) return std::nullopt;
  BashOutputRecord record;
  record.stdout_text = out.value_or("");
  record.stderr_text = err.value_or("");
  record.is_image = bool_member("isImage");
  record.return_code_interpretation = string_member("returnCodeInterpretation");
  record.no_output_expected = bool_member("noOutputExpected");
  record.background_task_id = string_member("backgroundTaskId");
  return record;
}

std::string strip_sandbox_violations(std::string_view text) {
  std::string out;
  bool removed = false;
  std::size_t pos = 0;
  while (true) {
    std::size_t open = text.find(kSandboxOpen, pos);
    if (open == std::string_view::npos) {
      out.append(text.substr(pos));
      break;
    }
    out.append(text.substr(pos, open - pos));
    removed = true;
    std::size_t close = text.find(kSandboxClose, open + kSandboxOpen.size());
    // A report without a closing tag runs to the end, so everything after its opening tag is
    // dropped.
    if (close == std::string_view::npos) break;
    pos = close + kSandboxClose.size();
  }
  // Text without a report is returned as it came, outer white space included; trimming happens
  // only after a removal.
  if (!removed) return std::string(text);
  return std::string(text::trim(out));
}

std::pair<std::string, std::optional<std::string>> split_cwd_reset_note(std::string_view text) {
  std::optional<std::size_t> last;
  for (std::size_t pos = text.find(kCwdResetPrefix); pos != std::string_view::npos;
       pos = text.find(kCwdResetPrefix, pos + 1)) {
    // The prefix counts only at the start of a line, so a message quoting it mid-line is not taken
    // for the notice. Later matches replace earlier ones.
    if (pos == 0 || text[pos - 1] == '\n') last = pos;
  }
  // The notice must run to the very end of the text; a line feed anywhere after it means that
  // nothing is split off.
  if (!last || text.find('\n', *last) != std::string_view::npos) return {std::string(text), std::nullopt};
  return {std::string(text::trim_end(text.substr(0, *last))), std::string(text.substr(*last))};
}

std::vector<ShellResultBlock> build_result_blocks(const BashOutputRecord& record, std::size_t width, bool verbose) {
  if (record.is_image) return {result_block::Image{}};
  // Reports are removed first: when one follows the notice, removing it and trimming the end make
  // the notice the final line, which the split requires.
  auto [cleaned_stderr, note] = split_cwd_reset_note(strip_sandbox_violations(record.stderr_text));
  std::vector<ShellResultBlock> blocks;
  if (std::string_view out = without_leading_line_breaks(record.stdout_text); !out.empty()) {
    blocks.emplace_back(result_block::Stdout{shape_output_text(out, width, verbose)});
  }
  // Standard error needs something besides white space to get a block, while standard output above
  // only has to be non-empty after its leading line breaks.
  if (std::string_view err = without_leading_line_breaks(cleaned_stderr); !text::is_blank(err)) {
    blocks.emplace_back(result_block::Stderr{shape_output_text(err, width, verbose)});
  }
  if (note) blocks.emplace_back(result_block::CwdNote{*note});
  if (!blocks.empty()) return blocks;
  std::string status;
  // The order sets the priority: a background task wins over an interpretation of the return code,
  // and an empty interpretation falls through to the two fixed texts.
  if (record.background_task_id) {
    status = std::string(kRunningInBackground);
  } else if (record.return_code_interpretation && !record.return_code_interpretation->empty()) {
    status = *record.return_code_interpretation;
  } else if (record.no_output_expected) {
    status = "Done";
  } else {
    status = "(No output)";
  }
  blocks.emplace_back(result_block::Status{std::move(status)});
  return blocks;
}


}  // namespace tavik::tools_shell
