#include "background/job_events.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <limits>

#include "background/job_store.hpp"
#include "platform/fs/append.hpp"
#include "platform/fs/files.hpp"
#include "platform/fs/unique_fd.hpp"
#include "platform/json/reader.hpp"
#include "platform/text/text.hpp"

namespace tavik::background {

json::ReadStatus read_json(const json::Node& n, JobEvent& out) {
  if (!n->is_object() && !n->is_array()) return json::invalid_type(n, "struct BackgroundJobEvent");
  return json::Record(n, "struct BackgroundJobEvent")
      .required("timestampMs", out.timestamp_ms)
      .required("kind", out.kind)
      .defaulted("data", out.data)
      .finish();
}

Status append_job_event(const std::filesystem::path& config_dir, std::string_view job_id, std::string_view kind,
                        const json::Value& data) {
  return append_job_events(config_dir, job_id, {PendingJobEvent{std::string(kind), data}});
}

namespace {

Status write_event_lines(const std::filesystem::path& config_dir, std::string_view job_id,
                         const std::vector<PendingJobEvent>& events, std::uint64_t now) {
  std::vector<std::string> lines;
  lines.reserve(events.size());
  for (const auto& event : events) {
    // Written by hand in the record's key order; `data` is a sorted map, so its keys (and those of
    // everything inside it) go out in byte order.
    std::string line = "{\"timestampMs\":" + std::to_string(now) + ",\"kind\":";
    json::quote_to(line, event.kind);
    line += ",\"data\":";
    json::dump_to(line, event.data);
    line += '}';
    lines.push_back(std::move(line));
  }
  fs::AppendOptions options;
  options.mode = kPrivateFileMode;
  return fs::append_lines(job_events_path(config_dir, job_id), lines, options);
}

}  // namespace

Status append_job_events(const std::filesystem::path& config_dir, std::string_view job_id,
                         const std::vector<PendingJobEvent>& events) {
  if (auto st = ensure_job_dir(config_dir, job_id); !st) return st;
  if (events.empty()) return ok_status();
  const std::uint64_t now = now_unix_ms();
  if (auto st = write_event_lines(config_dir, job_id, events, now); !st) return st;
  (void)touch_job_state_for_event(config_dir, job_id, now, events.size());
  return ok_status();
}

Result<std::uint64_t> append_job_event_lines(const std::filesystem::path& config_dir, std::string_view job_id,
                                             const std::vector<PendingJobEvent>& events) {
  if (auto st = ensure_job_dir(config_dir, job_id); !st) return std::move(st).error();
  const std::uint64_t now = now_unix_ms();
  if (auto st = write_event_lines(config_dir, job_id, events, now); !st) return std::move(st).error();
  return now;
}

Result<std::uint64_t> append_job_event_line(const std::filesystem::path& config_dir, std::string_view job_id,
                                            std::string_view kind, const json::Value& data) {
  return append_job_event_lines(config_dir, job_id, {PendingJobEvent{std::string(kind), data}});
}

void count_job_events(JobState& state, std::uint64_t timestamp_ms, std::uint64_t count) {
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  state.event_count = state.event_count > kMax - count ? kMax : state.event_count + count;
  state.updated_at_ms = std::max(state.updated_at_ms, timestamp_ms);
}

Status touch_job_state_for_event(const std::filesystem::path& config_dir, std::string_view job_id,
                                 std::uint64_t timestamp_ms, std::uint64_t count) {
  auto lock = lock_job_state(config_dir, job_id);
  if (!lock) return std::move(lock).error();
  auto state = read_job_state(config_dir, job_id);
  if (!state) return std::move(state).error();
  count_job_events(*state, timestamp_ms, count);
  // Counting is bookkeeping: a crash may lose the newest count, never the record (the rename is
  // atomic either way), so it skips the fsyncs every status change pays.
  return write_job_state(config_dir, *state, /*durable=*/false);
}

Result<std::vector<std::string>> read_last_lines(const std::filesystem::path& path, std::size_t limit,
                                                 bool skip_invalid) {
  std::vector<std::string> out;
  if (limit == 0) return out;
  fs::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) {
    // Only a file that is not there reads as empty: one that cannot be reached (a folder without
    // search permission) is named with the reason, never shown as a job that printed nothing.
    if (errno == ENOENT || errno == ENOTDIR) return out;
    return fs::io_error("open", path, errno);
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return fs::io_error("inspect", path, errno);
  // Read 8 KiB blocks from the end until the window holds `limit` whole lines (or the file). Only
  // the lines handed back are checked for UTF-8: a log of a long job is never read whole for its
  // last lines, and one damaged line early in it does not make the rest of it unreadable for good.
  constexpr off_t kBlock = 8192;
  off_t start = st.st_size;
  std::string tail;
  auto whole_lines = [&tail] {
    std::size_t feeds = static_cast<std::size_t>(std::count(tail.begin(), tail.end(), '\n'));
    if (!tail.empty() && tail.back() == '\n') --feeds;
    return feeds;  // lines after the first line feed of the window
  };
  while (start > 0 && whole_lines() < limit) {
    const off_t n = std::min(start, kBlock);
    std::string block(static_cast<std::size_t>(n), '\0');
    std::size_t got = 0;
    while (got < block.size()) {
      const ssize_t r = ::pread(fd.get(), block.data() + got, block.size() - got, start - n + static_cast<off_t>(got));
      if (r < 0 && errno == EINTR) continue;
      if (r < 0) return fs::io_error("read", path, errno);
      if (r == 0) return fs::io_error("read", path, EIO);  // shrank under us
      got += static_cast<std::size_t>(r);
    }
    start -= n;
    tail.insert(0, block);
  }
  std::string_view rest(tail);
  // A carriage return is the end of a line only before its line feed: a last line still being
  // written keeps it.
  const bool last_unended = !rest.empty() && rest.back() != '\n';
  if (!rest.empty() && rest.back() == '\n') rest.remove_suffix(1);
  if (start > 0) {  // the window begins inside a line: drop that piece
    const std::size_t nl = rest.find('\n');
    rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
  }
  if (tail.empty()) return out;
  std::vector<std::string_view> lines;
  for (std::size_t taken = 0; taken < limit; ++taken) {
    const std::size_t nl = rest.rfind('\n');
    std::string_view line = nl == std::string_view::npos ? rest : rest.substr(nl + 1);
    if (!line.empty() && line.back() == '\r' && !(taken == 0 && last_unended)) line.remove_suffix(1);
    if (text::is_valid_utf8(line)) {
      lines.push_back(line);
    } else if (!skip_invalid) {
      return Error("stream did not contain valid UTF-8").context("failed to read " + fs::path_display(path));
    }
    if (nl == std::string_view::npos) break;
    rest = rest.substr(0, nl);
  }
  for (auto it = lines.rbegin(); it != lines.rend(); ++it) out.emplace_back(*it);
  return out;
}

Result<std::vector<JobEvent>> read_job_events(const std::filesystem::path& config_dir, std::string_view job_id,
                                              std::size_t limit) {
  if (auto st = validate_job_id(job_id); !st) return std::move(st).error();
  // An event line torn inside a character (a writer caught mid-append, or a crash) is one event
  // that does not parse: failing the read for it would hide every other event of the job.
  auto lines = read_last_lines(job_events_path(config_dir, job_id), limit, /*skip_invalid=*/true);
  if (!lines) return std::move(lines).error();
  std::vector<JobEvent> out;
  for (const auto& line : *lines) {
    auto event = json::read_text<JobEvent>(line);
    if (event) out.push_back(std::move(event).value());
  }
  return out;
}

Result<std::vector<std::string>> read_job_log(const std::filesystem::path& config_dir, std::string_view job_id,
                                              std::size_t limit) {
  if (auto st = validate_job_id(job_id); !st) return std::move(st).error();
  return read_last_lines(job_log_path(config_dir, job_id), limit);
}

Status append_supervisor_log_line(const std::filesystem::path& config_dir, std::string_view text) {
  if (auto st = ensure_job_dir(config_dir, "supervisor"); !st) return st;
  fs::AppendOptions options;
  options.mode = kPrivateFileMode;
  return fs::append_line(job_log_path(config_dir, "supervisor"), text, options);
}

std::string truncate_chars(std::string_view text, std::size_t max_chars) {
  if (text::scalar_count(text) <= max_chars) return std::string(text);
  return std::string(text::take_scalars(text, max_chars)) + "\u2026";
}

std::string single_line_preview(std::string_view text, std::size_t width) {
  const std::string joined = text::collapse_white_space(text);
  width = std::max<std::size_t>(width, 1);
  if (text::scalar_count(joined) <= width) return joined;
  return std::string(text::take_scalars(joined, width - 1)) + "\u2026";
}

std::string failure_summary_line(std::string_view error) {
  const std::string_view trimmed = text::trim(error);
  if (trimmed.empty()) return "failed";
  return "failed: " + truncate_chars(trimmed, 72);
}

std::string completion_summary_line(std::string_view prompt) {
  const std::string_view trimmed = text::trim(prompt);
  if (trimmed.empty()) return "completed";
  return "completed: " + truncate_chars(trimmed, 72);
}

}  // namespace tavik::background
