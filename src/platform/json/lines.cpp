/*
 * Gathers the lines for_each_line reports into vectors, as raw text or as parse results.
 */
#include "platform/json/json.hpp"

namespace tavik::json {

std::vector<Line> split_lines(std::string_view buffer) {
  std::vector<Line> lines;
  for_each_line(buffer, [&](std::size_t number, std::string_view text) { lines.push_back({number, text}); });
  return lines;
}

std::vector<ParsedLine> parse_lines(std::string_view buffer) {
  std::vector<ParsedLine> out;
  for_each_line(buffer, [&](std::size_t number, std::string_view line) {
    // Blank lines get no entry, yet later entries keep their own numbers, so numbers may skip.
    if (line.find_first_not_of(" \t\r\n") == std::string_view::npos) return;
    out.push_back({number, parse(line)});
  });
  return out;
}

}  // namespace tavik::json
