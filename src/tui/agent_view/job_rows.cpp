/*
 * Builds the list's data rows from job records and task snapshots, and refreshes an open view
 * while keeping the user's place. A job's group, activity and pull-request mark come from its
 * record alone, while its detail lines also draw on the state, transcript, events and log on disk.
 * Those reads sit behind a process-wide cache guarded by a mutex. open_view and reload_rows both
 * narrow the jobs to the view's directory, collect and sort the rows, place the cursor and finish
 * with sync_selection, which sets the selected row from the cursor.
 */
#include "tui/agent_view/job_rows.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <set>
#include <tuple>

#include "background/job_events.hpp"
#include "background/job_store.hpp"
#include "platform/json/json.hpp"
#include "platform/text/text.hpp"
#include "session/paths.hpp"
#include "tui/agent_view/row_filter.hpp"
#include "tui/agent_view/task_rows.hpp"

namespace tavik::tui::agent_view {
namespace {

namespace bg = background;

// The peek's budget: ten lines, of which the transcript may take five and the events three, with
// the log filling what is left. A pending permission query is listed with all its options even
// when that passes ten.
constexpr std::size_t kPeekLines = 10;
constexpr std::size_t kTranscriptLines = 5;
constexpr std::size_t kEventLines = 3;
// Limits the message text alone; the "user: " or "assistant: " in front comes on top.
constexpr std::size_t kPreviewChars = 120;
// Transcript lines first read from the end of the file when looking for the last messages; the
// window doubles until enough messages are found or it holds the whole file.
constexpr std::size_t kTranscriptScan = 60;

// A pin outranks the status, so a pinned job that failed is listed under Pinned and not under
// Failed.
RowGroup group_of(const bg::JobState& job) {
  if (job.pinned) return RowGroup::Pinned;
  switch (job.status) {
    case bg::JobStatus::Queued: return RowGroup::Idle;
    case bg::JobStatus::Running: return RowGroup::Working;
    case bg::JobStatus::NeedsInput: return RowGroup::NeedsInput;
    case bg::JobStatus::Idle: return RowGroup::Idle;
    case bg::JobStatus::Succeeded: {
      // A pull request merely mentioned in the summary counts as much as a recorded one. Without
      // either, the job goes to Completed.
      const bool refers = !job.pull_requests.empty() || (job.summary && !pull_request_refs(*job.summary).empty());
      return refers ? RowGroup::ReadyForReview : RowGroup::Completed;
    }
    case bg::JobStatus::Failed: return RowGroup::Failed;
    case bg::JobStatus::Stopped: return RowGroup::Stopped;
  }
  return RowGroup::Idle;
}

// With a process id only a running job is Active, and any other status, NeedsInput included, is
// Waiting. Without one, Running and NeedsInput are both Active, Queued is Waiting and the rest are
// Inactive.
RowActivity activity_of(const bg::JobState& job) {
  if (job.pid) return job.status == bg::JobStatus::Running ? RowActivity::Active : RowActivity::Waiting;
  switch (job.status) {
    case bg::JobStatus::Queued: return RowActivity::Waiting;
    case bg::JobStatus::Running:
    case bg::JobStatus::NeedsInput: return RowActivity::Active;
    default: return RowActivity::Inactive;
  }
}

// The numbers are the values of PullRequestDot, which pull_request_mark relies on when it compares
// them. An unknown word counts as no dot.
std::uint8_t dot_value(const std::optional<std::string>& dot) {
  if (!dot) return kNoPullRequest;
  if (*dot == "waiting") return 0;
  if (*dot == "ready") return 1;
  if (*dot == "merged") return 2;
  if (*dot == "inactive") return 3;
  return kNoPullRequest;
}

bool contains(const std::string& haystack, std::string_view needle) { return haystack.find(needle) != std::string::npos; }

// Recorded dots decide the mark; the summary's wording is consulted only when no recorded pull
// request has a known dot. With neither a dot nor a reference in the summary the row gets no mark
// and a count of zero, even if pull requests are recorded.
void pull_request_mark(const bg::JobState& job, AgentRow& row) {
  std::vector<std::uint8_t> dots;
  for (const auto& pr : job.pull_requests) {
    if (const std::uint8_t d = dot_value(pr.dot); d != kNoPullRequest) dots.push_back(d);
  }
  const std::vector<std::string> summary_refs = job.summary ? pull_request_refs(*job.summary) : std::vector<std::string>{};
  auto any = [&](PullRequestDot d) { return std::find(dots.begin(), dots.end(), std::uint8_t(d)) != dots.end(); };
  if (!dots.empty()) {
    // Merged needs all dots to agree. Otherwise one waiting dot outranks an inactive one, and
    // ready is what remains: {2, 1} gives 1, {2, 3} gives 3 and {0, 3} gives 0.
    const bool all_merged = std::all_of(dots.begin(), dots.end(), [](std::uint8_t d) { return d == 2; });
    row.pr_state = all_merged                          ? 2
                   : any(PullRequestDot::Waiting)      ? 0
                   : any(PullRequestDot::Inactive)     ? 3
                                                       : 1;
  } else if (!summary_refs.empty()) {
    // The first matching test wins, so a summary with both "approved" and "merged" gives 2. A
    // reference with none of these words counts as waiting, 0.
    const std::string lower = text::ascii_lower(*job.summary);
    row.pr_state = contains(lower, "merged")                                ? 2
                   : contains(lower, "draft") || contains(lower, "closed") ? 3
                   : contains(lower, "passed") || contains(lower, "passing") || contains(lower, "approved") ||
                           contains(lower, "ready")
                       ? 1
                       : 0;
  } else {
    row.pr_state = kNoPullRequest;
    row.pr_count = 0;
    return;
  }
  // Recorded pull requests are counted once each, ignoring case in owner and repository: Acme/App
  // 7 and acme/app 7 make one. References in the summary are counted only when nothing is
  // recorded.
  if (!job.pull_requests.empty()) {
    std::set<std::tuple<std::string, std::string, std::uint64_t>> distinct;
    for (const auto& pr : job.pull_requests)
      distinct.emplace(text::ascii_lower(pr.owner), text::ascii_lower(pr.repo), pr.number);
    row.pr_count = distinct.size();
  } else {
    row.pr_count = summary_refs.size();
  }
  row.pr_count = std::max<std::uint64_t>(row.pr_count, 1);
}

// One line of a transcript entry ("user: ..." / "assistant: ..."), or none.
std::optional<std::string> transcript_line(const std::string& raw) {
  // A line that is not a JSON object gives no text, so one broken line does not hide the messages
  // around it.
  auto parsed = json::parse(raw);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  const json::Value& entry = *parsed;
  const std::string type = entry.value("type", std::string());
  if (type != "user" && type != "assistant") return std::nullopt;
  // A flag counts only as the boolean true; a missing key or a value of another type reads as
  // unset.
  auto flag = [](const json::Value& v, const char* key) {
    auto it = v.find(key);
    return it != v.end() && it->is_boolean() && it->get<bool>();
  };
  if (flag(entry, "isMeta") || flag(entry, "runtimeContext")) return std::nullopt;
  auto message = entry.find("message");
  if (message == entry.end() || !message->is_object()) return std::nullopt;
  if (flag(*message, "isMeta")) return std::nullopt;
  auto content = message->find("content");
  if (content == message->end()) return std::nullopt;
  std::string out;
  if (content->is_string()) {
    out = content->get<std::string>();
  } else if (content->is_array()) {
    // Pieces are joined by a space: the text "Looking" and a tool_use named "Read" give "Looking
    // [Read]". Blocks of other kinds are passed over, so a message made only of those stays empty
    // and gives no line.
    for (const auto& block : *content) {
      if (!block.is_object()) continue;
      const std::string kind = block.value("type", std::string());
      std::string piece;
      if (kind == "text" && block.contains("text") && block["text"].is_string()) {
        piece = block["text"].get<std::string>();
      } else if (kind == "tool_use") {
        piece = "[" + (block.contains("name") && block["name"].is_string() ? block["name"].get<std::string>() : "tool") + "]";
      } else {
        continue;
      }
      if (!out.empty()) out += ' ';
      out += piece;
    }
  } else {
    return std::nullopt;
  }
  const std::string_view trimmed = text::trim(out);
  // Tested on the trimmed text, so white space in front of the tag does not let a reminder
  // through.
  if (trimmed.empty() || trimmed.starts_with("<system-reminder>")) return std::nullopt;
  const std::string preview = bg::single_line_preview(trimmed, kPreviewChars);
  if (preview.empty()) return std::nullopt;
  return type + ": " + preview;
}

// Dereferences the session id, so callers must first check that it is set; both callers also check
// that it is valid.
std::filesystem::path transcript_file(const std::filesystem::path& config_dir, const bg::JobState& job) {
  return session::transcript_path(config_dir / "projects", bg::job_session_cwd(config_dir, job), *job.session_id);
}

// Up to `budget` transcript lines, newest first. A long run of entries that give no line (tool
// results, progress) does not hide the messages before it: the window grows until they are found.
std::vector<std::string> transcript_tail(const std::filesystem::path& path, std::size_t budget) {
  // Each round reads the tail afresh with a larger window: 60, 120, 240 lines and so on, stopping
  // at SIZE_MAX instead of wrapping to a small number.
  for (std::size_t window = kTranscriptScan;; window = window > SIZE_MAX / 2 ? SIZE_MAX : window * 2) {
    auto lines = bg::read_last_lines(path, window);
    if (!lines) return {};
    std::vector<std::string> found;
    for (auto it = lines->rbegin(); it != lines->rend() && found.size() < budget; ++it) {
      if (auto line = transcript_line(*it)) found.push_back(std::move(*line));
    }
    // Getting fewer lines than asked for means the file has no more. Without this test a
    // transcript with too few messages would be read over and over.
    if (found.size() >= budget || lines->size() < window) return found;
  }
}

// Sources come in a fixed order, the pending permission, the last messages, the events and the
// log, each using the room left by those before it. A source that cannot be read is skipped. A job
// id that fails validation ends the work before anything is looked up by it.
std::vector<std::string> peek_lines(const std::filesystem::path& config_dir, const bg::JobState& job) {
  std::vector<std::string> p;
  if (!bg::validate_job_id(job.job_id)) return p;
  // Read again from disk, so the permission query and session id come from the current record and
  // not from the caller's copy. If that read fails, the events and the log are still tried.
  auto fresh = bg::read_job_state(config_dir, job.job_id);
  if (fresh && fresh->pending_permission) {
    const auto& q = *fresh->pending_permission;
    p.push_back("permission query " + std::to_string(q.query_id) + ": allow " + q.tool.value_or("tool") + "?");
    for (std::size_t i = 0; i < q.options.size(); ++i) {
      p.push_back("  " + std::to_string(i + 1) + ". " + q.options[i].label + " (" + q.options[i].option_id + ")");
    }
  }
  // The size test must precede the subtraction below: both numbers are unsigned, and more than ten
  // permission lines would wrap around. With seven lines present the budget is min(5, 3) = 3.
  if (fresh && fresh->session_id && p.size() <= kPeekLines - 1 && session::is_valid_id(*fresh->session_id)) {
    const std::size_t budget = std::min(kTranscriptLines, kPeekLines - p.size());
    std::vector<std::string> found = transcript_tail(transcript_file(config_dir, *fresh), budget);
    // The tail comes newest first, so walking it backwards shows the messages in reading order.
    for (auto it = found.rbegin(); it != found.rend() && p.size() < kPeekLines; ++it) p.push_back(std::move(*it));
  }
  if (p.size() < kPeekLines) {
    if (auto events = bg::read_job_events(config_dir, job.job_id, std::min(kEventLines, kPeekLines - p.size()))) {
      for (const auto& e : *events) {
        // Skipped after the read has applied its limit, so nothing replaces it: three events with
        // one permission request among them give two lines.
        if (e.kind == "permission_requested") continue;
        if (p.size() >= kPeekLines) break;
        p.push_back("event " + std::to_string(e.timestamp_ms) + ": " + e.kind);
      }
    }
  }
  if (p.size() < kPeekLines) {
    // After five messages and two events the log may still add three lines.
    if (auto log = bg::read_job_log(config_dir, job.job_id, kPeekLines - p.size())) {
      for (auto& line : *log) {
        if (p.size() >= kPeekLines) break;
        p.push_back("log: " + line);
      }
    }
  }
  return p;
}

// Without a summary only the recorded pull requests are listed. With one, the summary comes first,
// then the links found in it, then the recorded pull requests it did not link.
std::vector<std::string> summary_lines(const bg::JobState& job) {
  std::vector<std::string> s;
  const std::string summary = job.summary ? std::string(text::trim(*job.summary)) : std::string();
  if (summary.empty()) {
    for (const auto& pr : job.pull_requests) {
      s.push_back("pr: " + pr.url);
      if (auto line = pull_request_status_line(pr)) s.push_back(std::move(*line));
    }
    return s;
  }
  s.push_back("summary: " + summary);
  std::vector<std::string> given;
  for (const auto& raw : words(summary)) {
    // Quotes, brackets, commas and semicolons are peeled off both ends, so a link written in
    // parentheses is listed bare.
    std::string_view word = raw;
    constexpr std::string_view kStrip = "\"'(),;<>[]{}";
    while (!word.empty() && kStrip.find(word.front()) != std::string_view::npos) word.remove_prefix(1);
    while (!word.empty() && kStrip.find(word.back()) != std::string_view::npos) word.remove_suffix(1);
    const std::string lower = text::ascii_lower(word);
    // The lowercased copy serves only the test; the link is listed with its own spelling.
    if (!(lower.starts_with("http://") || lower.starts_with("https://")) || !contains(lower, "/pull/")) continue;
    if (pull_request_refs(word).empty()) continue;
    // Repeats within the summary are matched exactly, whereas recorded addresses are compared with
    // them below without regard to case.
    if (std::find(given.begin(), given.end(), std::string(word)) != given.end()) continue;
    given.emplace_back(word);
    s.push_back("pr: " + std::string(word));
  }
  for (const auto& pr : job.pull_requests) {
    const bool seen = std::any_of(given.begin(), given.end(), [&](const std::string& g) {
      return text::ascii_lower(g) == text::ascii_lower(pr.url);
    });
    if (!seen) {
      s.push_back("pr: " + pr.url);
      given.push_back(pr.url);
    }
    // Added whether or not the link was already listed, since the summary's links carry no status
    // of their own.
    if (auto line = pull_request_status_line(pr)) s.push_back(std::move(*line));
  }
  return s;
}

// The peek lines of a job change only when its record, its log or its transcript does: they are
// kept per job under those marks so a reload reads only what changed.
struct PeekMarks {
  std::uint64_t updated_at_ms = 0;
  std::uint64_t event_count = 0;
  // Here and for the transcript, -1 means that no size could be had, which keeps a missing file
  // apart from an empty one with size 0.
  std::int64_t log_size = -1;
  std::int64_t transcript_size = -1;
  bool pending = false;
  friend bool operator==(const PeekMarks&, const PeekMarks&) = default;
};

std::int64_t size_on_disk(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return -1;
  return static_cast<std::int64_t>(st.st_size);
}

// The mutex guards the map and must be held for every access to it. An entry is replaced whole
// when its job's marks change.
struct PeekCache {
  std::mutex lock;
  std::map<std::string, std::pair<PeekMarks, std::vector<std::string>>> entries;
};

// A function-local static is constructed once, on the first call, even when several threads arrive
// together.
PeekCache& peek_cache() {
  static PeekCache cache;
  return cache;
}

// The marks are taken before the lines are read. If the log grows in between, the lines are stored
// under the older size, so the next call sees a difference and reads again; the other order could
// keep outdated lines.
std::vector<std::string> cached_peek_lines(const std::filesystem::path& config_dir, const bg::JobState& job) {
  PeekMarks marks{job.updated_at_ms, job.event_count, -1, -1, job.pending_permission.has_value()};
  if (bg::validate_job_id(job.job_id)) {
    marks.log_size = size_on_disk(bg::job_log_path(config_dir, job.job_id));
    if (job.session_id && session::is_valid_id(*job.session_id))
      marks.transcript_size = size_on_disk(transcript_file(config_dir, job));
  }
  // The config directory is part of the key because one cache serves the whole process, where the
  // same job id may occur under two directories.
  const std::string key = config_dir.string() + '\n' + job.job_id;
  PeekCache& cache = peek_cache();
  {
    // Held only for the lookup, so slow file reads do not block other threads. Two threads may
    // then read the same job at once; each returns its own lines and the later store stays.
    std::lock_guard guard(cache.lock);
    auto it = cache.entries.find(key);
    if (it != cache.entries.end() && it->second.first == marks) return it->second.second;
  }
  std::vector<std::string> lines = peek_lines(config_dir, job);
  std::lock_guard guard(cache.lock);
  cache.entries[key] = {marks, lines};
  return lines;
}

// What the cursor stood on before a reload, with at most one member set. A row is known by kind
// and id together, since its index may change and the id alone does not tell a job from an
// in-process agent.
struct Remembered {
  std::optional<std::pair<RowKind, std::string>> row;
  std::optional<GroupKey> group;
};

}  // namespace

AgentRow build_job_row(const std::filesystem::path& config_dir, const bg::JobState& job) {
  AgentRow row;
  row.id = job.job_id;
  row.name = job.name;
  row.agent_type = job.agent_type;
  row.session_id = job.session_id;
  row.cwd = job.cwd;
  row.sort_order = job.sort_order;
  row.kind = RowKind::JobBacked;
  row.pinned = job.pinned;
  row.group = group_of(job);
  row.activity = activity_of(job);
  pull_request_mark(job, row);
  const std::string status(bg::job_status_name(job.status));
  const std::string agent = job.agent_type.value_or("default");
  const std::string summary = job.summary ? std::string(text::trim(*job.summary)) : std::string();
  // A job with no agent type, summary or session reads "agent default · session pending" after its
  // status.
  row.status_line = !summary.empty() ? status + " \u00b7 agent " + agent + " \u00b7 " + summary
                                     : status + " \u00b7 agent " + agent + " \u00b7 session " +
                                           job.session_id.value_or("pending");
  // The summary lines are rebuilt from the record on each call; only the peek lines after them
  // come through the cache.
  row.detail_lines = summary_lines(job);
  for (auto& line : cached_peek_lines(config_dir, job)) row.detail_lines.push_back(std::move(line));
  return row;
}

std::vector<AgentRow> collect_rows(const std::filesystem::path& config_dir, const std::vector<bg::JobState>& jobs,
                                   const std::vector<coordinator::TaskSnapshot>& tasks, std::string_view filter) {
  std::vector<AgentRow> rows;
  rows.reserve(jobs.size() + tasks.size());
  for (const auto& job : jobs) {
    AgentRow row = build_job_row(config_dir, job);
    // The filter is applied to the finished row, so the detail lines exist by then, even for a row
    // that is dropped.
    if (row_matches_filter(row, filter)) rows.push_back(std::move(row));
  }
  for (const auto& task : tasks) {
    auto row = build_task_row(task);
    if (row && row_matches_filter(*row, filter)) rows.push_back(std::move(*row));
  }
  // Sorted for state grouping here; callers sort again for the view's own grouping. Jobs were
  // added before tasks, and the stable sort keeps them ahead among ties.
  sort_rows(rows, false);
  return rows;
}

namespace {

// Compares the directory as an exact string, so a job in a subdirectory is dropped too. Task
// snapshots are not narrowed by it.
void keep_directory(std::vector<bg::JobState>& jobs, const std::optional<std::string>& directory) {
  if (!directory) return;
  std::erase_if(jobs, [&](const bg::JobState& j) { return j.cwd != *directory; });
}

}  // namespace

AgentView open_view(const std::filesystem::path& config_dir, std::vector<bg::JobState> jobs,
                    const std::vector<coordinator::TaskSnapshot>& tasks, std::optional<std::string> directory_filter,
                    bool group_by_directory) {
  keep_directory(jobs, directory_filter);
  AgentView view;
  view.rows = collect_rows(config_dir, jobs, tasks, "");
  view.group_by_directory = group_by_directory;
  // Must come before the move below, which leaves the local filter's text unspecified.
  if (directory_filter) view.status_message = "showing background jobs in " + *directory_filter;
  view.directory_filter = std::move(directory_filter);
  sort_rows(view.rows, group_by_directory);
  // Starts on the first data row instead of the header above it, or at 0 when no data row is
  // visible.
  view.cursor = first_item_index(view).value_or(0);
  sync_selection(view);
  return view;
}

// Notes what the cursor stands on before the rows are replaced, because the old indexes mean
// nothing in the new list, then looks for the same row or group again.
void reload_rows(AgentView& view, const std::filesystem::path& config_dir, std::vector<bg::JobState> jobs,
                 const std::vector<coordinator::TaskSnapshot>& tasks) {
  Remembered remembered;
  if (auto row = selected_row(view)) {
    if (const auto* item = std::get_if<ItemLine>(&*row)) {
      if (item->index < view.rows.size()) remembered.row = {view.rows[item->index].kind, view.rows[item->index].id};
    } else if (const auto* header = std::get_if<HeaderLine>(&*row)) {
      remembered.group = header->key;
    } else {
      // A "more" line may be gone after the reload, so its group is kept and the cursor goes to
      // that group's header.
      remembered.group = std::get<MoreLine>(*row).key;
    }
  }
  keep_directory(jobs, view.directory_filter);
  view.rows = collect_rows(config_dir, jobs, tasks, view.filter);
  sort_rows(view.rows, view.group_by_directory);
  if (remembered.row) {
    // If the row has gone, the loop leaves the cursor at its old number and sync_selection clamps
    // it, so the user stays near the same place.
    for (std::size_t i = 0; i < view.rows.size(); ++i) {
      if (view.rows[i].kind == remembered.row->first && view.rows[i].id == remembered.row->second) {
        view.selected = i;
        // A row can be in the list and still have no visible line, for instance in a collapsed
        // group; the cursor then goes to the top.
        view.cursor = visible_index_of_row(view, i).value_or(0);
        break;
      }
    }
  } else if (remembered.group) {
    view.cursor = header_index_of_group(view, *remembered.group).value_or(0);
  }
  sync_selection(view);
}

}  // namespace tavik::tui::agent_view
