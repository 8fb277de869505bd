/*
 * Finds the files below a directory that match one glob and answers with a JSON list of them,
 * newest first and cut at a fixed limit. Both validators and call start from the same parser, so
 * they agree on what a request means; the validators then test the directory, while the glob
 * itself is compiled in call. There, a walk on the pool collects matches into a list shared under
 * a mutex. Once the walk has been awaited, a second blocking task sorts that list, cuts it and
 * builds the reply.
 */
#include "tools-search/glob_tool.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <mutex>

#include "platform/text/text.hpp"
#include "tool/tool_context.hpp"
#include "tools-core/file_common.hpp"
#include "tools-search/search_paths.hpp"
#include "walk/glob.hpp"
#include "walk/pool_walk.hpp"

namespace tavik::tools_search {

using tool::ToolError;
using tool::ValidationResult;

namespace {

constexpr std::string_view kTool = "Glob";

constexpr std::string_view kDescription =
    "- Fast file pattern matching tool that works with any codebase size\n"
    "- Supports glob patterns like \"**/*.js\" or \"src/**/*.ts\"\n"
    "- Returns matching file paths sorted by modification time\n"
    "- Use this tool when you need to find files by name patterns\n"
    "- When you are doing an open ended search that may require multiple rounds of globbing and grepping, use the "
    "Agent tool instead";

ToolError input_error(std::string message) {
  return ToolError::invalid_input(std::string(kTool), std::move(message), 400);
}

// One file found by the walk. `modified` is empty when stat failed on it; the file is still
// listed, but behind those with a time.
struct Match {
  std::string path;
  std::optional<struct timespec> modified;
};

// Orders by seconds, then nanoseconds, latest first, with files of unknown time at the end. The
// path decides ties, so files with equal times come out in the same order however the walk's
// threads happened to add them.
bool newer_first(const Match& a, const Match& b) {
  if (a.modified.has_value() != b.modified.has_value()) return a.modified.has_value();
  if (a.modified) {
    const auto& x = *a.modified;
    const auto& y = *b.modified;
    if (x.tv_sec != y.tv_sec) return x.tv_sec > y.tv_sec;
    if (x.tv_nsec != y.tv_nsec) return x.tv_nsec > y.tv_nsec;
  }
  return path_less(a.path, b.path);
}

// The root checks: code 1 when it does not exist, code 2 when it is not a directory.
std::optional<tool::ToolResult<ValidationResult>> check_root(const std::string& root) {
  // No value means the directory can be searched. A value ends the validation, either as an
  // invalid result or, when the inspection itself reported an error, as a failed execution.
  const RootState state = inspect_root(root);
  switch (state.kind) {
    case RootKind::Missing:
      return ValidationResult::invalid(1, "Directory does not exist: " + root);
    case RootKind::Directory:
      return std::nullopt;
    case RootKind::File:
      return ValidationResult::invalid(2, "Path is not a directory: " + root);
    case RootKind::Other:
      if (state.error) return ToolError::execution_failed(std::string(kTool), *state.error);
      return ValidationResult::invalid(2, "Path is not a directory: " + root);
  }
  return std::nullopt;
}

}  // namespace

// A missing or null `path` means none was given, but a blank one is an error here, unlike in the
// Grep parser, which reads it as absent.
tool::ToolResult<GlobInput> parse_glob_input(const json::Value& input) {
  if (!input.is_object()) return input_error("Glob input must be an object");
  GlobInput out;
  auto pattern = input.find("pattern");
  if (pattern == input.end() || !pattern->is_string() || text::is_blank(pattern->get_ref<const std::string&>())) {
    return input_error("Glob input requires a non-empty `pattern` string");
  }
  // The pattern loses its outer blanks, while the path below is kept byte for byte: " *.js "
  // becomes "*.js", but a directory name may really begin or end with a space.
  out.pattern = std::string(text::trim(pattern->get_ref<const std::string&>()));
  auto path = input.find("path");
  if (path != input.end() && !path->is_null()) {
    if (!path->is_string() || text::is_blank(path->get_ref<const std::string&>())) {
      return input_error("`path` must be a string when provided");
    }
    out.path = path->get<std::string>();
  }
  return out;
}

std::string_view GlobTool::description() const { return kDescription; }

json::Value GlobTool::input_schema() const {
  return {
      {"type", "object"},
      {"properties",
       {{"pattern", {{"type", "string"}, {"description", "The glob pattern to match files against"}}},
        {"path",
         {{"type", "string"},
          {"description", "Optional directory to search in. Defaults to the current working directory."}}}}},
      {"required", {"pattern"}},
      {"additionalProperties", false},
  };
}

async::Task<tool::ToolResult<ValidationResult>> GlobTool::validate_input(const json::Value& input) const {
  auto parsed = parse_glob_input(input);
  if (!parsed.ok()) co_return ValidationResult::from_error(parsed.error());
  // Without a context only an absolute path can be checked; validate_in_context checks any.
  if (!parsed.value().path || !tools_core::is_absolute_path(*parsed.value().path)) co_return ValidationResult::valid();
  // Reaches the file system, so the answer holds for this moment only; call copes with a directory
  // that has gone since.
  if (auto failed = check_root(*parsed.value().path)) co_return std::move(*failed);
  co_return ValidationResult::valid();
}

async::Task<tool::ToolResult<ValidationResult>> GlobTool::validate_in_context(const json::Value& input,
                                                                              const tool::ToolContext& context) const {
  auto parsed = parse_glob_input(input);
  if (!parsed.ok()) co_return ValidationResult::from_error(parsed.error());
  // Hands check_root over as a callback, so the path found with the context gets the same codes 1
  // and 2 as an absolute path in validate_input.
  co_return validate_search_path(kTool, parsed.value().path, context, check_root);
}

async::Task<tool::ToolCallOutcome> GlobTool::call(json::Value input, const tool::ToolContext& context) const {
  auto parsed = parse_glob_input(input);
  if (!parsed.ok()) co_return std::move(parsed).error();
  auto cwd = call_working_dir(kTool, context);
  if (!cwd.ok()) co_return std::move(cwd).error();
  // From here on `root` is used for the access check, the walk and the display paths alike; all
  // three must get the same string.
  const std::string root = search_root(parsed.value().path, cwd.value());
  // The root's existence was settled by the validation; one that vanished since is walked empty.
  if (auto denied = tools_core::check_file_access_scope(kTool, context, root, "path")) co_return *denied;

  // Compiled after the access check and before the walk, so a bad pattern is reported as an input
  // error and no directory is read for it.
  auto glob = walk::Glob::compile(parsed.value().pattern, {walk::GlobDialect::Search, false});
  if (!glob.ok()) {
    co_return input_error("Invalid glob pattern `" + parsed.value().pattern + "`: " + glob.error().message());
  }

  // Taken before the walk, so durationMs covers walking, sorting and building the list of names.
  const auto started = std::chrono::system_clock::now();
  auto matches = std::make_shared<std::vector<Match>>();
  auto guard = std::make_shared<std::mutex>();
  auto matcher = std::make_shared<const walk::Glob>(std::move(glob).value());
  // The callback owns its list, mutex and glob through shared pointers, so they live as long as
  // the walker needs them on the pool's threads.
  auto walker =
      std::make_shared<walk::Walk>(root, search_walk_options(), [matches, guard, matcher](const walk::WalkEntry& e) {
        // Directories that match the glob are not reported, only files are.
        if (e.kind != walk::EntryKind::File) return;
        // A backslash is a byte of a name here, never a separator: turning it into "/" would let
        // "a/b.txt" match a file named "a\b.txt" and keep "a\b.txt" from matching it.
        if (!matcher->matches(text::to_valid_utf8(e.relative))) return;
        Match m{std::string(e.path), std::nullopt};
        // stat follows a symbolic link, so a linked file is ranked by the time of its target. It
        // runs before the lock is taken, which keeps other threads from waiting on the disk.
        struct stat st {};
        if (::stat(m.path.c_str(), &st) == 0) m.modified = st.st_mtim;
        std::lock_guard lock(*guard);
        matches->push_back(std::move(m));
      });
  co_await walk::walk_on_pool(walker);

  auto result = co_await async::blocking([matches, cwd_text = cwd.value(), root, started]() {
    // No lock is needed any more, as the walk has been awaited. Sorting must precede the cut, or
    // the limit would keep arbitrary files instead of the newest.
    std::sort(matches->begin(), matches->end(), newer_first);
    // Judged on the full count: 250 matches give numFiles 100 and truncated true, while exactly
    // 100 give truncated false.
    const bool truncated = matches->size() > kGlobLimit;
    json::Value filenames = json::Value::array();
    for (std::size_t i = 0; i < matches->size() && i < kGlobLimit; ++i) {
      filenames.push_back(search_display_path((*matches)[i].path, cwd_text, root));
    }
    const auto elapsed = std::chrono::system_clock::now() - started;
    // The system clock can be set back during the search; a negative time cast to an unsigned
    // number would become huge, so it is reported as 0.
    const auto ms = elapsed.count() < 0 ? 0 : std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count();
    json::Value out = json::Value::object();
    out["durationMs"] = static_cast<std::uint64_t>(ms);
    // Must be read before `filenames` is moved out on the next line.
    out["numFiles"] = static_cast<std::uint64_t>(filenames.size());
    out["filenames"] = std::move(filenames);
    out["truncated"] = truncated;
    return out;
  });
  co_return result;
}

}  // namespace tavik::tools_search
