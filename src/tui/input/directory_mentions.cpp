/*
 * Turns "@dir" mentions in a prompt into directory listings and reads such listings back out of
 * text. Tokens are collected first, then expanded into mentions against the index and the disk,
 * and listing_block joins those into one text. parse_listing_block and listing_block_start recover
 * the parts by the same head and the ":\n" after the path, so a change of format must be made on
 * both the writing and the reading side.
 */
#include "tui/input/directory_mentions.hpp"

#include <algorithm>
#include <set>
#include <system_error>

#include "platform/text/letter_case.hpp"
#include "platform/text/text.hpp"
#include "tui/scan/scan_update.hpp"

namespace tavik::tui::input {
namespace {

// The listing of one directory: entries sorted by their lower-cased names (stable), directories
// with a trailing "/", at most kMaxListedEntries.
std::string list_directory(const std::filesystem::path& dir) {
  std::error_code ec;
  std::filesystem::directory_iterator it(dir, ec);
  // The failure text becomes the listing itself, so a directory that cannot be opened still yields
  // a mention.
  if (ec) return "Failed to list directory: " + ec.message();
  struct Entry {
    std::string name;
    std::string lower;
    bool is_dir = false;
  };
  std::vector<Entry> entries;
  for (const std::filesystem::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    std::string name = text::to_valid_utf8(it->path().filename().string());
    if (name.empty()) continue;
    std::error_code type_ec;
    // A symbolic link is listed as what it is, not as what it points at.
    const bool is_dir = it->symlink_status(type_ec).type() == std::filesystem::file_type::directory;
    std::string lower = text::to_lower(name);
    entries.push_back({std::move(name), std::move(lower), is_dir});
  }
  std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.lower < b.lower; });
  if (entries.empty()) return "(empty directory)";
  std::string out;
  // The cut comes after the sort, so the entries kept are the first by name and not the first the
  // disk returned.
  for (std::size_t i = 0; i < std::min(entries.size(), kMaxListedEntries); ++i) {
    if (i > 0) out += "\n";
    out += entries[i].name;
    if (entries[i].is_dir) out += "/";
  }
  return out;
}

}  // namespace

std::vector<std::string> collect_mention_tokens(std::string_view text) {
  std::vector<std::string> tokens;
  bool after_space = true;
  std::size_t i = 0;
  while (i < text.size()) {
    const text::DecodedScalar c = text::decode_at(text, i);
    // An at sign counts only at the start or after white space: "see @src/ @lib" gives "src/" and
    // "lib", "a@b" gives nothing, and neither does an at sign standing alone.
    if (c.scalar == U'@' && after_space) {
      const std::size_t begin = i + c.length;
      std::size_t end = begin;
      while (end < text.size()) {
        const text::DecodedScalar d = text::decode_at(text, end);
        if (text::is_white_space(d.scalar)) break;
        end += d.length;
      }
      if (end > begin) tokens.emplace_back(text.substr(begin, end - begin));
      after_space = false;
      // The white space that ended the token is read on the next pass, which sets after_space
      // again for a mention right behind it.
      i = end;
      continue;
    }
    after_space = text::is_white_space(c.scalar);
    i += c.length;
  }
  return tokens;
}

std::vector<promptinput::DirectoryMention> expand_directory_mentions(
    const std::vector<std::string>& tokens, const std::filesystem::path& cwd,
    const std::function<bool(std::string_view)>& is_indexed_dir) {
  std::vector<promptinput::DirectoryMention> out;
  std::set<std::string> seen;
  for (const std::string& token : tokens) {
    // '/' alone separates: a backslash belongs to the name it is in, as it does on disk and in the
    // index, so "@x\y" lists a folder named x\y and never a folder y inside x.
    const std::string mention = scan::trim_trailing_separators(token);
    if (mention.empty()) continue;
    // Compared after trimming, so "src" and "src/" are listed once, at the place of the first.
    if (!seen.insert(mention).second) continue;
    // Without a lookup function nothing is expanded.
    if (!is_indexed_dir || !is_indexed_dir(mention)) continue;
    // Only paths inside the workspace: no empty component (absolute or doubled separators), no "..".
    std::filesystem::path full = cwd.empty() ? std::filesystem::path(".") : cwd;
    bool inside = true;
    std::size_t start = 0;
    while (start <= mention.size()) {
      // Bringing npos down to the size lets the last component be checked like the others: "a/b"
      // gives a, then b, and start becomes 4, past the size of 3, which ends the loop.
      const std::size_t slash = std::min(mention.find('/', start), mention.size());
      const std::string_view part = std::string_view(mention).substr(start, slash - start);
      if (part.empty() || part == "..") {
        inside = false;
        break;
      }
      // A "." adds nothing to the path, so "./src" opens src under cwd while the mention keeps its
      // spelling.
      if (part != ".") full /= std::string(part);
      start = slash + 1;
    }
    if (!inside) continue;
    std::error_code ec;
    // The index may lag behind the disk; a path that is not a directory now, or cannot be
    // examined, is passed over.
    if (!std::filesystem::is_directory(full, ec)) continue;
    out.push_back({full.string(), list_directory(full), mention});
  }
  return out;
}

namespace {
constexpr std::string_view kListingHead = "\n\nDirectory listing for ";
}  // namespace

std::string listing_block(const std::vector<promptinput::DirectoryMention>& mentions) {
  std::string out;
  for (const auto& m : mentions) out += std::string(kListingHead) + m.display_path + ":\n" + m.content;
  return out;
}

// Inverse of listing_block, except that the first field stays empty because the full path is not
// in the text. The path ends at the first ":\n" and the content runs to the next head or the end:
// a head followed by "src:\na\nb" gives path "src" and content "a\nb".
std::vector<promptinput::DirectoryMention> parse_listing_block(std::string_view block) {
  std::vector<promptinput::DirectoryMention> out;
  if (!block.starts_with(kListingHead)) return out;
  while (block.starts_with(kListingHead)) {
    block.remove_prefix(kListingHead.size());
    const std::size_t colon = block.find(":\n");
    // One head without its ":\n" voids the whole block, including the mentions already read.
    if (colon == std::string_view::npos) return {};
    const std::size_t next = block.find(kListingHead, colon);
    const std::size_t end = next == std::string_view::npos ? block.size() : next;
    out.push_back(
        {std::string(), std::string(block.substr(colon + 2, end - colon - 2)), std::string(block.substr(0, colon))});
    // What is left is either empty or begins with the next head, so the loop condition settles
    // both.
    block.remove_prefix(end);
  }
  return out;
}

// Tries each head from the given offset on and returns the first from which the rest of the text
// parses. A block is thus taken to run to the end of the text, and a head that fails to parse is
// stepped over.
std::size_t listing_block_start(std::string_view text, std::size_t from) {
  for (std::size_t at = text.find(kListingHead, from); at != std::string_view::npos;
       at = text.find(kListingHead, at + 1)) {
    if (!parse_listing_block(text.substr(at)).empty()) return at;
  }
  return std::string_view::npos;
}

}  // namespace tavik::tui::input
