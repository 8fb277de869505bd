/*
 * Separates a leading block between "---" delimiters from the body of a text and reads it as flat
 * "key: value" lines, not as full YAML. The delimiters are located first; only then does the line
 * parser fill the fields and collect `paths` entries in a list of their own. Lines it cannot use
 * are skipped without an error. A second entry point turns a list of path entries into plain
 * globs, sharing the comma splitting that leaves brace groups whole.
 */
#include "memory/frontmatter.hpp"

#include "platform/text/text.hpp"

namespace tavik::memory::frontmatter {
namespace {

constexpr std::string_view kBom = "\xEF\xBB\xBF";

std::string_view skip_boms(std::string_view s) {
  while (s.starts_with(kBom)) s.remove_prefix(kBom.size());
  return s;
}

// The dashes must be followed directly by a line end or the end of input, so neither "----" nor
// "--- x" closes a block.
bool ends_delimiter_line(std::string_view rest) { return rest.empty() || rest[0] == '\n' || rest[0] == '\r'; }

// `in_paths` is the only state between lines. An empty "paths:" sets it, "- item" lines, blank
// lines and comments keep it, and any other line clears it.
void parse_block(std::string_view block, Frontmatter& out) {
  bool in_paths = false;
  for (std::string_view raw : text::split_lines(block)) {
    // split_lines drops "\n"; a lone trailing "\r" belongs to the line ending.
    if (raw.ends_with('\r')) raw.remove_suffix(1);
    std::string_view line = text::trim(raw);
    if (line.empty() || line[0] == '#') continue;
    if (in_paths && line[0] == '-') {
      std::string item = unquote_scalar(text::trim(line.substr(1)));
      if (!item.empty()) out.paths.push_back(std::move(item));
      continue;
    }
    // Splits at the first colon, so "time: 10:30" gives the key "time" and the value "10:30".
    const auto colon = line.find(':');
    if (colon == std::string_view::npos) {
      in_paths = false;
      continue;
    }
    std::string_view key = text::trim(line.substr(0, colon));
    std::string_view value = text::trim(line.substr(colon + 1));
    if (key.empty()) {
      in_paths = false;
      continue;
    }
    if (key == "paths") {
      in_paths = false;
      if (value.empty()) {
        in_paths = true;
      } else if (value.size() >= 2 && value.front() == '[' && value.back() == ']') {
        // Commas inside braces do not separate items: "[src/{a,b}.ts, docs]" gives "src/{a,b}.ts"
        // and "docs".
        for (std::string_view piece : split_top_level_commas(value.substr(1, value.size() - 2))) {
          std::string item = unquote_scalar(text::trim(piece));
          if (!item.empty()) out.paths.push_back(std::move(item));
        }
      } else {
        // A bare value stays one entry even when it contains commas; normalize_path_globs splits
        // it later.
        out.paths.push_back(unquote_scalar(value));
      }
      continue;
    }
    in_paths = false;
    // A repeated key overwrites the earlier value, whereas repeated `paths` keys add to the list.
    out.fields[std::string(key)] = unquote_scalar(value);
  }
}

}  // namespace

Frontmatter split_frontmatter(std::string_view input) {
  Frontmatter result;
  std::string_view s = skip_boms(input);
  if (!s.starts_with("---")) {
    // Returns the input itself rather than `s`, so leading byte order marks stay in the body when
    // there is no block.
    result.body = std::string(input);
    return result;
  }
  s.remove_prefix(3);
  if (s.starts_with('\r')) s.remove_prefix(1);
  if (s.starts_with('\n')) s.remove_prefix(1);
  const std::string_view r = s;

  std::size_t block_end = std::string_view::npos;  // bytes of R that form the block
  std::size_t close_at = std::string_view::npos;   // where the closing "---" starts
  // An empty block needs its own test: the line break before the closing dashes was removed with
  // the opening line, so the search for "\n---" would miss them.
  if (r.starts_with("---") && ends_delimiter_line(r.substr(3))) {
    block_end = 0;
    close_at = 0;
  } else {
    std::size_t from = 0;
    while (true) {
      const auto at = r.find("\n---", from);
      if (at == std::string_view::npos) break;
      if (ends_delimiter_line(r.substr(at + 4))) {
        // The block keeps its last line break and the dashes start right after it. In "a:
        // 1\n---\nHi" the match is at 4, the block is the first 5 bytes, and the body starts from
        // 8, before its line break is dropped.
        block_end = at + 1;
        close_at = at + 1;
        break;
      }
      from = at + 1;
    }
  }
  if (close_at == std::string_view::npos) {
    result.body = std::string(input);
    return result;
  }
  std::string_view body = r.substr(close_at + 3);
  // Drops one line break at most, so a blank line after the delimiter remains part of the body.
  if (body.starts_with('\r')) body.remove_prefix(1);
  if (body.starts_with('\n')) body.remove_prefix(1);
  result.body = std::string(body);
  parse_block(r.substr(0, block_end), result);
  return result;
}

std::string unquote_scalar(std::string_view t) {
  if (t.size() >= 2 && t.front() == '"' && t.back() == '"') {
    std::string_view inner = t.substr(1, t.size() - 2);
    std::string out;
    out.reserve(inner.size());
    for (std::size_t i = 0; i < inner.size(); ++i) {
      const char c = inner[i];
      // A known escape consumes two characters, and its `continue` goes on with the loop, skipping
      // the append below. Other escapes, and a backslash at the very end, are kept literally: \d
      // stays \d.
      if (c == '\\' && i + 1 < inner.size()) {
        const char n = inner[i + 1];
        switch (n) {
          case '\\':
            out += '\\';
            ++i;
            continue;
          case 'n':
            out += '\n';
            ++i;
            continue;
          case 'r':
            out += '\r';
            ++i;
            continue;
          case 't':
            out += '\t';
            ++i;
            continue;
          case '"':
            out += '"';
            ++i;
            continue;
          default:
            break;
        }
      }
      out += c;
    }
    return out;
  }
  // Single quotes know one escape, the doubled quote: 'it''s' becomes it's, and backslashes are
  // ordinary characters.
  if (t.size() >= 2 && t.front() == '\'' && t.back() == '\'') {
    std::string_view inner = t.substr(1, t.size() - 2);
    std::string out;
    for (std::size_t i = 0; i < inner.size(); ++i) {
      out += inner[i];
      if (inner[i] == '\'' && i + 1 < inner.size() && inner[i + 1] == '\'') ++i;
    }
    return out;
  }
  return std::string(t);
}

// The pieces are views into `text`, which must outlive them. There is always at least one, and
// empty ones are kept ("a,,b" gives three), so callers drop them. A stray "}" is ignored; after an
// unclosed "{" no further comma splits.
std::vector<std::string_view> split_top_level_commas(std::string_view text) {
  std::vector<std::string_view> pieces;
  int depth = 0;
  std::size_t start = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '{') {
      ++depth;
    } else if (c == '}') {
      if (depth > 0) --depth;
    } else if (c == ',' && depth == 0) {
      pieces.push_back(text.substr(start, i - start));
      start = i + 1;
    }
  }
  pieces.push_back(text.substr(start));
  return pieces;
}

// Expands the first complete outermost group and recurses for nested and later ones: "{a,b}/{c,d}"
// gives a/c, a/d, b/c, b/d. The recursion ends because each step removes one pair of braces. A
// pattern without a complete outermost group comes back unchanged.
std::vector<std::string> expand_braces(std::string_view pattern) {
  int depth = 0;
  std::size_t open = std::string_view::npos;
  std::size_t close = std::string_view::npos;
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] == '{') {
      if (depth == 0) open = i;
      ++depth;
    } else if (pattern[i] == '}' && depth > 0) {
      if (--depth == 0) {
        close = i;
        break;
      }
    }
  }
  if (close == std::string_view::npos) return {std::string(pattern)};
  const std::string_view prefix = pattern.substr(0, open);
  const std::string_view suffix = pattern.substr(close + 1);
  std::vector<std::string> out;
  for (std::string_view alt : split_top_level_commas(pattern.substr(open + 1, close - open - 1))) {
    std::string joined;
    joined.append(prefix).append(alt).append(suffix);
    for (auto& e : expand_braces(joined)) out.push_back(std::move(e));
  }
  return out;
}

std::optional<std::vector<std::string>> normalize_path_globs(const std::vector<std::string>& paths) {
  std::vector<std::string> globs;
  for (const auto& entry : paths) {
    for (std::string_view piece : split_top_level_commas(entry)) {
      piece = text::trim(piece);
      // Quotes are removed per piece, after the split, so an entry such as 'a', "b" yields a and
      // b.
      if (piece.size() >= 2 && (piece.front() == '"' || piece.front() == '\'') && piece.back() == piece.front()) {
        piece = text::trim(piece.substr(1, piece.size() - 2));
      }
      if (piece.empty()) continue;
      for (const auto& expansion : expand_braces(piece)) {
        std::string_view e = text::trim(expansion);
        while (e.size() >= 3 && e.ends_with("/**")) e.remove_suffix(3);
        if (!e.empty()) globs.emplace_back(e);
      }
    }
  }
  if (globs.empty()) return std::nullopt;
  // A list made up solely of "**" gives the same nullopt as an empty one; with any other glob
  // beside it, the full list is returned, "**" included.
  bool all_everywhere = true;
  for (const auto& g : globs) all_everywhere = all_everywhere && g == "**";
  if (all_everywhere) return std::nullopt;
  return globs;
}

}  // namespace tavik::memory::frontmatter
