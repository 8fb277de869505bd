#include "tools-core/file_common.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <system_error>

#include "memory/memory_dirs.hpp"
#include "memory/path_text.hpp"
#include "memory/relative_path.hpp"
#include "platform/fs/atomic_write.hpp"
#include "platform/fs/files.hpp"

namespace tavik::tools_core {

using tool::ToolError;
using tool::ValidationResult;

std::optional<ToolError> require_object(const json::Value& input, std::string_view tool) {
  if (input.is_object()) return std::nullopt;
  return ToolError::invalid_input(std::string(tool), std::string(tool) + " input must be an object", 400);
}

tool::ToolResult<std::string> require_string(const json::Value& input, std::string_view key, std::string_view tool) {
  auto it = input.find(std::string(key));
  if (it == input.end() || !it->is_string()) {
    return ToolError::invalid_input(std::string(tool),
                                    std::string(tool) + " input requires a string `" + std::string(key) + "`", 400);
  }
  return it->get<std::string>();
}

tool::ToolResult<bool> optional_bool(const json::Value& input, std::string_view key, std::string_view tool) {
  auto it = input.find(std::string(key));
  if (it == input.end() || it->is_null()) return false;
  if (it->is_boolean()) return it->get<bool>();
  return ToolError::invalid_input(std::string(tool), "`" + std::string(key) + "` must be a boolean when provided", 400);
}

std::optional<std::string> string_member(const json::Value& input, std::string_view key) {
  if (!input.is_object()) return std::nullopt;
  auto it = input.find(std::string(key));
  if (it == input.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

bool is_absolute_path(std::string_view path) { return !path.empty() && path.front() == '/'; }

// The model goes on to read or edit the file by the path in a result, and a backslash is a byte
// of a file's name here: turning it into "/" would name a file that does not exist, or another.
std::string display_path(std::string_view path) { return std::string(path); }

namespace {

// The path as the file system would reach it: the longest part that exists with its symbolic
// links resolved, then the rest (which holds no link, as none of it exists) normalised onto it.
// Resolving only a path that exists whole would let `link/new-file` pass as inside the folder
// holding `link` while the write lands wherever the link points.
// A link that points nowhere yet is followed by hand: writing through it creates its target.
std::string resolved_text(const std::filesystem::path& p, int links_left = 40) {
  std::error_code ec;
  std::filesystem::path existing = p;
  std::filesystem::path rest;
  while (!existing.empty()) {
    auto canonical = std::filesystem::canonical(existing, ec);
    if (!ec) return (rest.empty() ? canonical : (canonical / rest)).lexically_normal().string();
    if (links_left > 0 && std::filesystem::is_symlink(std::filesystem::symlink_status(existing, ec))) {
      std::filesystem::path target = std::filesystem::read_symlink(existing, ec);
      if (!ec) {
        if (target.is_relative()) target = existing.parent_path() / target;
        return resolved_text(rest.empty() ? target : target / rest, links_left - 1);
      }
    }
    if (!existing.has_relative_path()) break;
    rest = rest.empty() ? existing.filename() : existing.filename() / rest;
    existing = existing.parent_path();
  }
  return p.lexically_normal().string();
}

}  // namespace

bool path_within_root(std::string_view path, std::string_view root) {
  const std::string p = resolved_text(std::filesystem::path(path));
  std::string r = resolved_text(std::filesystem::path(root));
  if (p == r) return true;
  while (!r.empty() && r.back() == '/') r.pop_back();
  r += '/';
  return p.starts_with(r);
}

std::optional<std::filesystem::path> link_target_outside(std::string_view path,
                                                         const std::optional<std::filesystem::path>& cwd) {
  if (!is_absolute_path(path)) return std::nullopt;
  const std::filesystem::path given{std::string(path)};
  auto real = fs::where_path_leads(given);
  if (!real || *real == fs::normal_directory(given)) return std::nullopt;
  if (cwd) {
    if (auto real_cwd = fs::where_path_leads(*cwd)) {
      auto rel = real->lexically_relative(*real_cwd);
      if (!rel.empty() && *rel.begin() != "..") return std::nullopt;
    }
  }
  return real;
}

std::string link_target_note(std::string_view path, const tool::ToolContext& context) {
  const auto target = link_target_outside(path, context.cwd);
  if (!target) return {};
  return " (through a symbolic link: " + fs::path_display(*target) + ")";
}

std::string format_root_list(const std::vector<std::filesystem::path>& roots) {
  std::string out = "[";
  for (std::size_t i = 0; i < roots.size(); ++i) {
    if (i) out += ", ";
    out += "`" + fs::path_display(roots[i]) + "`";
  }
  out += "]";
  return out;
}

std::optional<ToolError> check_file_access_scope(std::string_view tool, const tool::ToolContext& context,
                                                 std::string_view path, std::string_view key) {
  if (!context.subagent_scope) return std::nullopt;
  std::vector<std::filesystem::path> roots = context.allowed_roots;
  if (roots.empty()) {
    if (!context.cwd) return std::nullopt;
    roots.push_back(*context.cwd);
  }
  std::string tested(path);
  if (context.cwd && !is_absolute_path(path)) tested = (*context.cwd / std::filesystem::path(path)).string();
  for (const auto& root : roots) {
    if (path_within_root(tested, root.string())) return std::nullopt;
  }
  return ToolError::invalid_input(std::string(tool),
                                  "Sub-agent file access `" + std::string(key) + "` is limited to authorized roots " +
                                      format_root_list(roots) + "; `" + tested + "` is outside that scope.",
                                  400);
}

bool is_memory_path(std::string_view path, const tool::ToolContext& context) {
  if (!context.cwd) return false;
  return memory::path_in_memory_dirs(path, memory::path_text(*context.cwd));
}

Result<FileStat> stat_path(std::string_view path) {
  struct stat st {};
  const std::string p(path);
  if (::stat(p.c_str(), &st) != 0) {
    const int err = errno;
    if (err == ENOENT || err == ENOTDIR) return FileStat{};
    return fs::io_error("read metadata of", std::filesystem::path(p), err);
  }
  FileStat out;
  out.exists = true;
  out.regular = S_ISREG(st.st_mode);
  out.size = static_cast<std::uint64_t>(st.st_size);
  if (st.st_mtim.tv_sec >= 0) {
    out.modified_ms = static_cast<std::uint64_t>(st.st_mtim.tv_sec) * 1000u +
                      static_cast<std::uint64_t>(st.st_mtim.tv_nsec) / 1000000u;
  }
  return out;
}

Result<std::uint64_t> modified_time_ms(std::string_view path) {
  auto st = stat_path(path);
  if (!st.ok()) return st.error();
  if (!st->exists) return fs::io_error("read metadata of", std::filesystem::path(path), ENOENT);
  return st->modified_ms;
}

namespace {

struct RefusalTexts {
  std::string_view not_read_before, not_read_after, injected_after, modified_before, modified_after;
};

constexpr RefusalTexts kWriteTexts{
    "File has not been read yet. Use the Read tool with file_path=",
    " first before overwriting it. Write is destructive and requires the model to have seen the current contents.",
    " is only visible through an auto-injected view (TAVIK.md / MEMORY.md), and the injected content differs from "
    "what's on disk. Run Read on this file first to observe the real contents, then retry the Write.",
    "File ",
    " was modified since your last Read. Re-run Read before overwriting so you can merge any external changes.",
};

constexpr RefusalTexts kEditTexts{
    "File has not been read yet. Use the Read tool with file_path=",
    " first, then retry the Edit. Read establishes the baseline content that Edit matches `old_string` against.",
    " is only visible through an auto-injected view (TAVIK.md / MEMORY.md), and the injected content differs from "
    "what's on disk. Run Read on this file first to observe the real contents, then retry the Edit.",
    "File ",
    " was modified since your last Read (external edit, formatter, or linter). Re-run Read on this file before "
    "attempting Edit, then build `old_string` from the fresh contents.",
};

}  // namespace

ValidationResult check_read_before_write(WritingTool which, std::string_view path, const tool::ToolContext& context,
                                         bool old_string_nonempty) {
  if (!context.read_state) return ValidationResult::valid();
  const RefusalTexts& texts = which == WritingTool::Write ? kWriteTexts : kEditTexts;
  const std::string p(path);

  auto first = stat_path(path);
  if (!first.ok() || !first->exists) {
    if (which == WritingTool::Write || !old_string_nonempty) return ValidationResult::valid();
  }
  auto state = context.read_state->lookup(path);
  if (!state) {
    return ValidationResult::invalid(6, std::string(texts.not_read_before) + p + std::string(texts.not_read_after));
  }
  if (state->injected_view) return ValidationResult::invalid(6, p + std::string(texts.injected_after));

  auto again = stat_path(path);
  if (!again.ok() || !again->exists) return ValidationResult::valid();
  if (again->modified_ms <= state->timestamp_ms) return ValidationResult::valid();

  // The time moved on; a file that was only touched still passes.
  auto bytes = fs::read_file(std::filesystem::path(p));
  if (bytes.ok() && tool::content_digest(*bytes) == state->content) return ValidationResult::valid();
  return ValidationResult::invalid(7, std::string(texts.modified_before) + p + std::string(texts.modified_after));
}

tool::ToolResult<CommitResult> commit_file_write(std::string_view tool, std::string_view path, std::string_view text,
                                                 const tool::ToolContext& context) {
  const std::filesystem::path target{std::string(path)};
  const bool memory = is_memory_path(path, context);
  if (target.has_parent_path()) {
    std::error_code ec;
    if (!std::filesystem::is_directory(target.parent_path(), ec)) {
      if (auto made = fs::create_dir_all(target.parent_path()); !made.ok()) {
        return ToolError::execution_failed(std::string(tool), made.error());
      }
    }
  }
  if (!memory && context.pre_write_hook) {
    if (auto hooked = context.pre_write_hook->before_write(std::string(path), context.session_id); !hooked.ok()) {
      return ToolError::execution_failed(std::string(tool), hooked.error());
    }
  }
  // The rename would replace a file its owner made read-only; refuse as an in-place write would.
  if (::access(target.c_str(), F_OK) == 0 && ::access(target.c_str(), W_OK) != 0) {
    return ToolError::execution_failed(std::string(tool), fs::io_error("write", target, errno));
  }
  if (auto written = fs::write_file_atomic(target, text); !written.ok()) {
    return ToolError::execution_failed(std::string(tool), written.error());
  }
  if (context.read_state) {
    tool::FileReadState state;
    state.content = tool::content_digest(text);
    state.timestamp_ms = modified_time_ms(path).value_or(0);
    context.read_state->record(path, std::move(state));
  }
  CommitResult committed;
  if (memory) {
    committed.memory_notification = memory::relative_path::memory_updated_notice(
        path, memory::relative_path::home_text(), memory::path_text(*context.cwd));
  }
  return committed;
}

}  // namespace tavik::tools_core
