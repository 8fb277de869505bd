/*
 * Searches file contents for a regex and answers with paths, matching lines or counts per file,
 * one page at a time. The validators parse the request and test the path; call parses it again,
 * compiles the regex and the optional glob, and then reads either the one file named or the files
 * met by a walk on the pool. Hits gather in a shared list, in no fixed order when the walk's
 * threads add them. build_result then sorts them by path, which gives the offset and limit the
 * same meaning from one call to the next as long as the files do not change.
 */
#include "tools-search/grep_tool.hpp"

#include <algorithm>
#include <cmath>
#include <mutex>

#include "platform/text/text.hpp"
#include "tool/tool_context.hpp"
#include "tools-core/file_common.hpp"
#include "tools-search/line_search.hpp"
#include "tools-search/search_paths.hpp"
#include "walk/glob.hpp"
#include "walk/pool_walk.hpp"

namespace tavik::tools_search {

using tool::ToolError;
using tool::ValidationResult;

namespace {

constexpr std::string_view kTool = "Grep";

// Only what the search does is offered: it filters by glob alone, shows no context lines and
// matches within a line, so the model is not told of a type filter, context lines or multiline
// matching, and the schema refuses their keys rather than letting a search that ignores them
// report nothing found.
constexpr std::string_view kDescription =
    "A powerful search tool built on ripgrep\n"
    "\n"
    "Usage:\n"
    "- ALWAYS use Grep for search tasks. NEVER invoke `grep` or `rg` as a Bash command. The Grep tool has been "
    "optimized for correct permissions and access.\n"
    "- Supports full regex syntax (e.g., \"log.*Error\", \"function\\s+\\w+\")\n"
    "- Filter files with glob parameter (e.g., \"*.js\", \"**/*.tsx\")\n"
    "- Output modes: \"content\" shows matching lines, \"files_with_matches\" shows only file paths (default), "
    "\"count\" shows match counts\n"
    "- Use the Agent tool for open-ended searches that require multiple rounds\n"
    "- Pattern syntax: Uses ripgrep (not grep) - literal braces need escaping (use `interface\\{\\}` to find "
    "`interface{}` in Go code)\n"
    "- Patterns match within single lines only";

ToolError input_error(std::string message) {
  return ToolError::invalid_input(std::string(kTool), std::move(message), 400);
}

std::string quoted_key(std::string_view key) { return "`" + std::string(key) + "`"; }

// Missing, null or blank: none; another string: as given; another type: an error.
tool::ToolResult<std::optional<std::string>> read_optional_string(const json::Value& input, std::string_view key) {
  auto it = input.find(std::string(key));
  if (it == input.end() || it->is_null()) return std::optional<std::string>{};
  if (!it->is_string()) return input_error(quoted_key(key) + " must be a string when provided");
  const auto& s = it->get_ref<const std::string&>();
  if (text::is_blank(s)) return std::optional<std::string>{};
  return std::optional<std::string>(s);
}

// Null counts as missing and yields the fallback. Strings and numbers are refused, so "false" or 0
// is an error and not a silent true or false.
tool::ToolResult<bool> read_optional_bool(const json::Value& input, std::string_view key, bool fallback) {
  auto it = input.find(std::string(key));
  if (it == input.end() || it->is_null()) return fallback;
  if (!it->is_boolean()) return input_error(quoted_key(key) + " must be a boolean when provided");
  return it->get<bool>();
}

tool::ToolResult<std::optional<std::uint64_t>> read_optional_count(const json::Value& input, std::string_view key) {
  auto it = input.find(std::string(key));
  if (it == input.end() || it->is_null()) return std::optional<std::uint64_t>{};
  if (it->is_number_unsigned()) return std::optional<std::uint64_t>(it->get<std::uint64_t>());
  // A value held as a signed integer may still be zero or more, so the sign is tested before the
  // cast; -1 would otherwise turn into the largest 64-bit number.
  if (it->is_number_integer()) {
    const auto v = it->get<std::int64_t>();
    if (v < 0) return input_error(quoted_key(key) + " must be an integer >= 0");
    return std::optional<std::uint64_t>(static_cast<std::uint64_t>(v));
  }
  if (it->is_number_float()) {
    const double v = it->get<double>();
    // NaN is caught by the comparison with its floor, as it equals nothing. Infinity equals its
    // own floor and needs the isfinite test, since it cannot be cast to an integer.
    if (v < 0 || std::floor(v) != v || !std::isfinite(v))
      return input_error(quoted_key(key) + " must be an integer >= 0");
    return std::optional<std::uint64_t>(static_cast<std::uint64_t>(v));
  }
  return input_error(quoted_key(key) + " must be an integer when provided");
}

// A file is added only when the search returned a result for it, so the number of these is the
// number of matching files.
struct FileHit {
  std::string path;
  FileMatches matches;
};

// A root that is a plain file is accepted here, unlike in Glob, because a single file can be
// searched. The kind is tested first, so a missing path gets code 1 and not an execution error.
std::optional<tool::ToolResult<ValidationResult>> check_root(const std::string& root) {
  const RootState state = inspect_root(root);
  if (state.kind == RootKind::Missing) return ValidationResult::invalid(1, "Path does not exist: " + root);
  if (state.error) return ToolError::execution_failed(std::string(kTool), *state.error);
  return std::nullopt;
}

// Asks the matcher for no more than the output mode shows: a list of paths needs just proof of one
// match, a count needs no line text. The return after the switch covers a value outside the
// enumerators.
LineDetail detail_for(GrepOutputMode mode) {
  switch (mode) {
    case GrepOutputMode::FilesWithMatches:
      return LineDetail::FirstMatch;
    case GrepOutputMode::Count:
      return LineDetail::Count;
    case GrepOutputMode::Content:
      return LineDetail::Lines;
  }
  return LineDetail::Lines;
}

// Gives null when the limit or offset had no effect, so the reply keeps both keys in either case.
json::Value optional_number(const std::optional<std::uint64_t>& v) {
  return v ? json::Value(*v) : json::Value(nullptr);
}

// Sorts `hits` in place and then pairs it with `shown` by index: shown[i] is the display path of
// hits[i]. What a page holds depends on the mode: paths, lines or one count per file.
json::Value build_result(const GrepInput& in, std::vector<FileHit>& hits, const std::string& cwd,
                         const std::string& root) {
  // Must come before `shown` is filled, or names and matches would no longer line up.
  std::sort(hits.begin(), hits.end(), [](const FileHit& a, const FileHit& b) { return path_less(a.path, b.path); });
  std::vector<std::string> shown;
  shown.reserve(hits.size());
  std::uint64_t total = 0;
  for (const auto& hit : hits) {
    shown.push_back(search_display_path(hit.path, cwd, root));
    // Summed over the hits before any paging and reported by the Count mode alone.
    total += hit.matches.count;
  }

  json::Value out = json::Value::object();
  auto page_fields = [&](const Page& page) {
    out["appliedLimit"] = optional_number(page.applied_limit);
    out["appliedOffset"] = optional_number(page.applied_offset);
  };
  auto content_text = [](const std::vector<std::string>& entries) -> json::Value {
    // Null tells "nothing on this page" from text. It also occurs when files did match but the
    // offset lies past the last entry.
    if (entries.empty()) return nullptr;
    std::string joined;
    for (std::size_t i = 0; i < entries.size(); ++i) {
      // Newlines stand between entries, with none after the last.
      if (i) joined.push_back('\n');
      joined += entries[i];
    }
    return joined;
  };
  switch (in.mode) {
    case GrepOutputMode::FilesWithMatches: {
      // Works on a copy of the paths. numFiles and filenames both come from the page here, so with
      // 30 files and a limit of 10 numFiles is 10; the other modes report the number of files
      // before paging.
      Page page = apply_head_limit(shown, in.head_limit, in.offset);
      page_fields(page);
      out["mode"] = "files_with_matches";
      out["numFiles"] = static_cast<std::uint64_t>(page.entries.size());
      out["filenames"] = page.entries;
      break;
    }
    case GrepOutputMode::Content: {
      std::vector<std::string> lines;
      // Builds entries such as "src/a.cpp:12:text", or "src/a.cpp:text" when line numbers are off.
      // Files come in path order, and within a file the order is the matcher's.
      for (std::size_t i = 0; i < hits.size(); ++i) {
        for (const auto& line : hits[i].matches.lines) {
          std::string entry = shown[i];
          entry.push_back(':');
          if (in.line_numbers) {
            entry += std::to_string(line.number);
            entry.push_back(':');
          }
          entry += line.text;
          lines.push_back(std::move(entry));
        }
      }
      // The limit counts lines across files, so one file with many matches can fill the page.
      // numLines is the size of the page, while numFiles and filenames still cover files whose
      // lines were cut off.
      Page page = apply_head_limit(std::move(lines), in.head_limit, in.offset);
      page_fields(page);
      out["mode"] = "content";
      out["numFiles"] = static_cast<std::uint64_t>(shown.size());
      out["numLines"] = static_cast<std::uint64_t>(page.entries.size());
      out["content"] = content_text(page.entries);
      out["filenames"] = shown;
      break;
    }
    case GrepOutputMode::Count: {
      std::vector<std::string> counts;
      for (std::size_t i = 0; i < hits.size(); ++i)
        counts.push_back(shown[i] + ":" + std::to_string(hits[i].matches.count));
      // Pages the per-file counts but not the totals: two files with 3 and 5 matches and a limit
      // of 1 give one entry in content, yet numFiles 2 and numMatches 8.
      Page page = apply_head_limit(std::move(counts), in.head_limit, in.offset);
      page_fields(page);
      out["mode"] = "count";
      out["numFiles"] = static_cast<std::uint64_t>(shown.size());
      out["numMatches"] = total;
      out["content"] = content_text(page.entries);
      out["filenames"] = shown;
      break;
    }
  }
  return out;
}

}  // namespace

// Returns the first problem found, in the order the members are read. The regex and the glob are
// taken as text here and compiled in call.
tool::ToolResult<GrepInput> parse_grep_input(const json::Value& input) {
  if (!input.is_object()) return input_error("Grep input must be an object");
  GrepInput out;
  auto pattern = input.find("pattern");
  if (pattern == input.end() || !pattern->is_string() || text::is_blank(pattern->get_ref<const std::string&>())) {
    return input_error("Grep input requires a non-empty `pattern` string");
  }
  // Blanks at either end are dropped, so " foo" searches for "foo"; a blank that matters at the
  // edge has to be written as \s.
  out.pattern = std::string(text::trim(pattern->get_ref<const std::string&>()));

  auto path = read_optional_string(input, "path");
  if (!path.ok()) return std::move(path).error();
  out.path = std::move(path).value();
  auto glob = read_optional_string(input, "glob");
  if (!glob.ok()) return std::move(glob).error();
  out.glob = std::move(glob).value();

  auto mode = read_optional_string(input, "output_mode");
  if (!mode.ok()) return std::move(mode).error();
  // A missing, null or blank output_mode leaves the mode that a fresh GrepInput has.
  if (const auto& chosen = mode.value()) {
    if (*chosen == "content") {
      out.mode = GrepOutputMode::Content;
    } else if (*chosen == "files_with_matches") {
      out.mode = GrepOutputMode::FilesWithMatches;
    } else if (*chosen == "count") {
      out.mode = GrepOutputMode::Count;
    } else {
      return input_error("Unsupported output_mode `" + *chosen + "`");
    }
  }

  auto numbers = read_optional_bool(input, "-n", true);
  if (!numbers.ok()) return std::move(numbers).error();
  out.line_numbers = numbers.value();
  auto ignore_case = read_optional_bool(input, "-i", false);
  if (!ignore_case.ok()) return std::move(ignore_case).error();
  out.ignore_case = ignore_case.value();

  auto head_limit = read_optional_count(input, "head_limit");
  if (!head_limit.ok()) return std::move(head_limit).error();
  // Stays optional, because apply_head_limit treats a missing limit and a limit of 0 differently.
  // A missing offset is plainly 0.
  out.head_limit = head_limit.value();
  auto offset = read_optional_count(input, "offset");
  if (!offset.ok()) return std::move(offset).error();
  out.offset = offset.value().value_or(0);
  return out;
}

// Skips first and limits afterwards: 10 entries with offset 4 and limit 3 give the fifth to
// seventh, applied_offset 4 and applied_limit 3. Takes the entries by value, so callers that still
// need their list pass a copy.
Page apply_head_limit(std::vector<std::string> entries, std::optional<std::uint64_t> head_limit, std::uint64_t offset) {
  Page page;
  // Capped at the size, as erasing past the end is undefined: offset 50 on 10 entries skips 10 and
  // leaves an empty page. The minimum is taken in 64 bits before narrowing.
  const std::size_t skip = static_cast<std::size_t>(std::min<std::uint64_t>(offset, entries.size()));
  entries.erase(entries.begin(), entries.begin() + static_cast<std::ptrdiff_t>(skip));
  // Reports the offset as asked, not the capped one, so offset 50 on 10 entries is still given as
  // 50.
  if (offset > 0) page.applied_offset = offset;
  // An explicit 0 means no limit at all, and not an empty page; no limit is then reported either.
  if (head_limit && *head_limit == 0) {
    page.entries = std::move(entries);
    return page;
  }
  const std::uint64_t limit = head_limit.value_or(kGrepDefaultHeadLimit);
  // applied_limit is set only when something was cut, so its presence says that more entries
  // follow. Three entries left with a limit of 3 leave it empty.
  if (entries.size() > limit) {
    entries.resize(static_cast<std::size_t>(limit));
    page.applied_limit = limit;
  }
  page.entries = std::move(entries);
  return page;
}

std::string_view GrepTool::description() const { return kDescription; }

json::Value GrepTool::input_schema() const {
  // The minimum of 0 has to stay, since a head_limit of 0 is how a caller asks for all entries.
  auto count = [] { return json::Value{{"type", "integer"}, {"minimum", 0}}; };
  return {
      {"type", "object"},
      {"properties",
       {{"pattern", {{"type", "string"}}},
        {"path", {{"type", "string"}}},
        {"glob", {{"type", "string"}}},
        {"output_mode", {{"type", "string"}, {"enum", {"content", "files_with_matches", "count"}}}},
        {"-n", {{"type", "boolean"}}},
        {"-i", {{"type", "boolean"}}},
        {"head_limit", count()},
        {"offset", count()}}},
      {"required", {"pattern"}},
      {"additionalProperties", false},
  };
}

async::Task<tool::ToolResult<ValidationResult>> GrepTool::validate_input(const json::Value& input) const {
  auto parsed = parse_grep_input(input);
  if (!parsed.ok()) co_return ValidationResult::from_error(parsed.error());
  // Without a context only an absolute path can be checked; validate_in_context checks any.
  if (!parsed.value().path || !tools_core::is_absolute_path(*parsed.value().path)) co_return ValidationResult::valid();
  // check_root gives a value only on failure, so an existing file or directory falls through to
  // the valid result.
  if (auto failed = check_root(*parsed.value().path)) co_return std::move(*failed);
  co_return ValidationResult::valid();
}

async::Task<tool::ToolResult<ValidationResult>> GrepTool::validate_in_context(const json::Value& input,
                                                                              const tool::ToolContext& context) const {
  auto parsed = parse_grep_input(input);
  if (!parsed.ok()) co_return ValidationResult::from_error(parsed.error());
  // Passes the same check_root on, so a path found with the context meets the same rules as an
  // absolute one above.
  co_return validate_search_path(kTool, parsed.value().path, context, check_root);
}

async::Task<tool::ToolCallOutcome> GrepTool::call(json::Value input, const tool::ToolContext& context) const {
  auto parsed = parse_grep_input(input);
  if (!parsed.ok()) co_return std::move(parsed).error();
  const GrepInput in = std::move(parsed).value();

  // Compiled before the working directory is asked for, so a bad regex is reported without
  // touching the file system.
  auto matcher = LineMatcher::compile(in.pattern, in.ignore_case);
  if (!matcher.ok()) co_return input_error("Invalid regex pattern `" + in.pattern + "`: " + matcher.error().message());
  auto cwd = call_working_dir(kTool, context);
  if (!cwd.ok()) co_return std::move(cwd).error();
  const std::string root = search_root(in.path, cwd.value());
  // Has to come before inspect_root and the reads below, so that a root out of scope is refused
  // before anything in it is opened.
  if (auto denied = tools_core::check_file_access_scope(kTool, context, root, "path")) co_return *denied;

  // Null means no filter, in which case the walk's callback searches the files it meets whatever
  // their names.
  std::shared_ptr<const walk::Glob> glob;
  if (in.glob) {
    auto compiled = walk::Glob::compile(*in.glob, {walk::GlobDialect::Search, false});
    if (!compiled.ok()) co_return input_error("Invalid glob pattern `" + *in.glob + "`: " + compiled.error().message());
    glob = std::make_shared<const walk::Glob>(std::move(compiled).value());
  }

  auto shared_matcher = std::make_shared<const LineMatcher>(std::move(matcher).value());
  auto hits = std::make_shared<std::vector<FileHit>>();
  const LineDetail detail = detail_for(in.mode);

  // A root that is itself a file is searched directly: neither the glob nor the size limit given
  // to the walk is consulted for it.
  if (inspect_root(root).kind == RootKind::File) {
    co_await async::blocking([shared_matcher, hits, root, detail] {
      std::string buffer;
      // A file that cannot be read adds no hit and raises no error, in the walk below as well, so
      // one unreadable file does not end the search.
      if (!read_whole_file(root.c_str(), buffer)) return;
      if (auto found = shared_matcher->search(buffer, detail)) hits->push_back({root, std::move(*found)});
    });
  } else {
    // Needed in this branch because several pool threads add hits; the single-file branch has just
    // one task writing.
    auto guard = std::make_shared<std::mutex>();
    auto walker = std::make_shared<walk::Walk>(root, search_walk_options(kGrepMaxWalkedFileSize),
                                               [shared_matcher, hits, guard, glob, detail](const walk::WalkEntry& e) {
                                                 if (e.kind != walk::EntryKind::File) return;
                                                 // A backslash is a byte of a name here, never a
                                                 // separator: the glob sees the path as it is.
                                                 if (glob && !glob->matches(e.relative)) return;
                                                 // One buffer per thread, so it is reused from file
                                                 // to file without a new allocation and without
                                                 // sharing it between threads.
                                                 thread_local std::string buffer;
                                                 const std::string path(e.path);
                                                 if (!read_whole_file(path.c_str(), buffer)) return;
                                                 // The result is used after the buffer has been
                                                 // released or refilled, so FileMatches must hold its
                                                 // own text and not point into the buffer.
                                                 auto found = shared_matcher->search(buffer, detail);
                                                 // After a file that grew the buffer beyond 4 MiB (4
                                                 // << 20 bytes) the memory is given back; clear()
                                                 // would keep it for as long as the thread lives.
                                                 // This has to follow the search, which reads the
                                                 // buffer.
                                                 if (buffer.capacity() > (4u << 20)) std::string().swap(buffer);
                                                 if (!found) return;
                                                 // Held just for the push, so threads read and search
                                                 // files in parallel.
                                                 std::lock_guard lock(*guard);
                                                 hits->push_back({path, std::move(*found)});
                                               });
    co_await walk::walk_on_pool(walker);
  }

  // Sorting and joining may be long for many hits, so they run as a blocking task too. The walk
  // has been awaited, which is why build_result can reorder `hits` without the mutex.
  co_return co_await async::blocking(
      [in, hits, cwd_text = cwd.value(), root] { return build_result(in, *hits, cwd_text, root); });
}

}  // namespace tavik::tools_search
