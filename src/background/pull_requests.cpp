/*
 * Turns the pull-request addresses in job summaries into status records kept with each job. A
 * refresh splits the summary into words, reads references out of them, compares these with the
 * job's stored records, and runs `gh` when the records do not cover them or are too old. Each
 * answer is folded into one record, and a query that fails yields a record too, so the list
 * written back has one entry per reference. Finding references and reading answers work on their
 * arguments alone; running the process and writing to the job store happen at the edges. The
 * caller's `now_ms` serves both for judging age and for stamping, so one refresh uses a single
 * clock reading.
 */
#include "background/pull_requests.hpp"

#include <algorithm>
#include <chrono>
#include <limits>

#include "background/job_events.hpp"
#include "background/job_store.hpp"
#include "platform/async/own_runtime.hpp"
#include "platform/json/json.hpp"
#include "platform/process/process.hpp"
#include "platform/text/text.hpp"

namespace tavik::background {
namespace {

constexpr std::size_t kErrorWidth = 160;
constexpr std::chrono::milliseconds kGhTimeout{4000};
constexpr std::size_t kGhAnswerCap = 1u << 20;
// A full stop or colon is not in this set and need not be: leading_number stops at the first
// character that is no digit, so "pull/12." still gives 12.
constexpr std::string_view kStripped = "\"'(),;<>[]`{}";

std::string_view strip_punctuation(std::string_view word) {
  while (!word.empty() && kStripped.find(word.front()) != std::string_view::npos) word.remove_prefix(1);
  while (!word.empty() && kStripped.find(word.back()) != std::string_view::npos) word.remove_suffix(1);
  return word;
}

// Empty pieces are kept, so positions stay meaningful: "a//b" gives "a", "", "b", and an empty
// text gives one empty piece. The views point into the caller's text and must not outlive it.
std::vector<std::string_view> split_slashes(std::string_view text) {
  std::vector<std::string_view> out;
  for (;;) {
    const std::size_t slash = text.find('/');
    out.push_back(text.substr(0, slash));
    if (slash == std::string_view::npos) return out;
    text.remove_prefix(slash + 1);
  }
}

// Reads the digits at the front and ignores what follows, so "42#discussion" gives 42. No digit at
// the front, or a number beyond 64 bits, gives none.
std::optional<std::uint64_t> leading_number(std::string_view piece) {
  std::uint64_t value = 0;
  std::size_t digits = 0;
  for (char c : piece) {
    if (c < '0' || c > '9') break;
    const std::uint64_t d = static_cast<std::uint64_t>(c - '0');
    // Tested before multiplying, because unsigned overflow would wrap silently to another number.
    // With value 1844674407370955161, a next digit of 5 just fits, while 6 is refused.
    if (value > (std::numeric_limits<std::uint64_t>::max() - d) / 10) return std::nullopt;
    value = value * 10 + d;
    ++digits;
  }
  if (digits == 0) return std::nullopt;
  return value;
}

std::optional<PullRequestRef> ref_of_word(std::string_view word) {
  const std::string marker = std::string(kGithubHost) + "/";
  // Lower-casing ASCII keeps every byte position, so an offset found in the lowered copy is valid
  // in the original word, whose spelling of owner and repository is kept. The scheme is not
  // required, as the host may start anywhere in the word.
  const std::size_t at = text::ascii_lower(word).find(marker);
  if (at == std::string::npos) return std::nullopt;
  const auto pieces = split_slashes(word.substr(at + marker.size()));
  if (pieces.size() < 4) return std::nullopt;
  const std::string_view owner = text::trim(pieces[0]);
  const std::string_view repo = text::trim(pieces[1]);
  if (owner.empty() || repo.empty() || owner.find(':') != std::string_view::npos) return std::nullopt;
  if (!text::ascii_iequals(text::trim(pieces[2]), "pull")) return std::nullopt;
  const auto number = leading_number(text::trim(pieces[3]));
  if (!number) return std::nullopt;
  PullRequestRef ref;
  ref.owner = std::string(owner);
  ref.repo = std::string(repo);
  ref.number = *number;
  ref.url =
      "https://" + std::string(kGithubHost) + "/" + ref.owner + "/" + ref.repo + "/pull/" + std::to_string(*number);
  return ref;
}

bool same_pull_request(std::string_view owner_a, std::string_view repo_a, std::uint64_t number_a,
                       std::string_view owner_b, std::string_view repo_b, std::uint64_t number_b) {
  return number_a == number_b && text::ascii_iequals(owner_a, owner_b) && text::ascii_iequals(repo_a, repo_b);
}

// A time ahead of `now` counts as age 0; plain unsigned subtraction would wrap to a huge age and
// make the record look stale.
std::uint64_t age(std::uint64_t now, std::uint64_t then) { return now > then ? now - then : 0; }

// Order does not matter. The references are distinct, so equal counts with a match for each also
// mean that no record of a dropped pull request is left over. A record exactly 300000 ms old is
// already stale.
bool statuses_are_fresh(const JobState& job, const std::vector<PullRequestRef>& refs, std::uint64_t now_ms) {
  if (job.pull_requests.size() != refs.size()) return false;
  return std::all_of(refs.begin(), refs.end(), [&](const PullRequestRef& ref) {
    return std::any_of(job.pull_requests.begin(), job.pull_requests.end(), [&](const PullRequestStatus& s) {
      return same_pull_request(s.owner, s.repo, s.number, ref.owner, ref.repo, ref.number) &&
             age(now_ms, s.updated_at_ms) < kPullRequestFreshMs;
    });
  });
}

// A missing key, a null and any other non-string all give none, while an empty string stays a
// present value. Upper-casing lets the callers compare with fixed words whatever case the answer
// used.
std::optional<std::string> upper_string(const json::Value& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  std::string value = it->get<std::string>();
  for (char& c : value) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return value;
}

bool passes(const std::optional<std::string>& v) {
  return v && (*v == "SUCCESS" || *v == "SKIPPED" || *v == "NEUTRAL");
}

// The parameters are taken by value because a coroutine can outlive the caller's arguments while
// suspended; its frame then holds its own copies.
async::Task<PullRequestStatus> query_pull_request(const PullRequestRef ref, const std::string cwd,
                                                  const std::uint64_t now_ms) {
  process::Command command;
  command.program = "gh";
  command.args = {"pr",
                  "view",
                  std::to_string(ref.number),
                  "--repo",
                  ref.owner + "/" + ref.repo,
                  "--json",
                  "state,isDraft,mergeStateStatus,reviewDecision,statusCheckRollup,url,number"};
  if (!cwd.empty()) command.cwd = std::filesystem::path(cwd);
  command.timeout = kGhTimeout;
  command.kill_grace = std::chrono::milliseconds(100);
  // The supervisor is one long-lived process serving every job: a `gh` (or whatever answers to
  // that name on PATH) that writes without end would otherwise grow it by everything written in
  // the four seconds it is given. A real answer is a few kilobytes (gh asks for at most a hundred
  // checks); a megabyte is far beyond any.
  command.output_cap = kGhAnswerCap;
  auto ran = co_await process::run(std::move(command));
  if (!ran) co_return pull_request_error_status(ref, "failed to start `gh pr view`", now_ms);
  // Checked ahead of the exit status, so a run that went over its limit is reported as timed out
  // and not by whatever status it ended with.
  if (ran->timed_out) co_return pull_request_error_status(ref, "`gh pr view` timed out", now_ms);
  // A status nobody could read is no answer of gh's; the platform's words say why.
  if (ran->wait_error) co_return pull_request_error_status(ref, *ran->wait_error, now_ms);
  if (ran->status != 0) {
    // A program's error output may hold any bytes, so it is made valid UTF-8 before becoming part
    // of a record. The prefix added below counts towards the width when the whole message is cut
    // again.
    const std::string err = text::to_valid_utf8(ran->err.bytes);
    co_return pull_request_error_status(ref, "`gh pr view` failed: " + single_line_preview(err, kErrorWidth), now_ms);
  }
  // Past the cap only the answer's head and tail were kept: spliced together they are no JSON of
  // gh's, and are never read as one.
  if (ran->out.truncated) co_return pull_request_error_status(ref, "failed to parse `gh pr view` JSON", now_ms);
  co_return pull_request_status_from_answer(ref, ran->out.bytes, now_ms);
}

// The queries run one after another, so their time limits add up: three references that all time
// out take about twelve seconds, and the caller waits for them.
async::Task<std::vector<PullRequestStatus>> query_all(std::vector<PullRequestRef> refs, std::string cwd,
                                                      std::uint64_t now_ms) {
  std::vector<PullRequestStatus> out;
  for (const PullRequestRef& ref : refs) out.push_back(co_await query_pull_request(ref, cwd, now_ms));
  co_return out;
}

}  // namespace

std::vector<PullRequestRef> find_pull_request_refs(std::string_view summary) {
  std::vector<PullRequestRef> out;
  for (std::string_view word : text::split_white_space(summary)) {
    auto ref = ref_of_word(strip_punctuation(word));
    if (!ref) continue;
    const bool known = std::any_of(out.begin(), out.end(), [&](const PullRequestRef& r) {
      return same_pull_request(r.owner, r.repo, r.number, ref->owner, ref->repo, ref->number);
    });
    // The first spelling wins: "Acme/tool" followed by "acme/Tool" with the same number stays one
    // reference, written "Acme/tool".
    if (!known) out.push_back(std::move(*ref));
  }
  return out;
}

bool is_failing_check_conclusion(std::string_view conclusion) {
  return conclusion == "ERROR" || conclusion == "FAILURE" || conclusion == "ACTION_REQUIRED" ||
         conclusion == "TIMED_OUT" || conclusion == "CANCELLED";
}

// Identity and time are filled in even for a failure, since the freshness check matches on them. A
// failed query is therefore left alone for as long as a good answer would be.
PullRequestStatus pull_request_error_status(const PullRequestRef& ref, std::string_view error, std::uint64_t now_ms) {
  PullRequestStatus s;
  s.url = ref.url;
  s.owner = ref.owner;
  s.repo = ref.repo;
  s.number = ref.number;
  s.error = single_line_preview(error, kErrorWidth);
  s.updated_at_ms = now_ms;
  return s;
}

PullRequestStatus pull_request_status_from_answer(const PullRequestRef& ref, std::string_view answer,
                                                  std::uint64_t now_ms) {
  if (!text::is_valid_utf8(answer))
    return pull_request_error_status(ref, "`gh pr view` returned non-utf8 JSON", now_ms);
  auto parsed = json::parse(answer);
  if (!parsed) return pull_request_error_status(ref, "failed to parse `gh pr view` JSON", now_ms);
  static const json::Value kEmpty = json::Value::object();
  // Valid JSON that is not an object is read as one with no fields: the result is a record without
  // an error, with the reference's own address and the "waiting" dot.
  const json::Value& o = parsed->is_object() ? *parsed : kEmpty;
  const auto state = upper_string(o, "state");
  const auto merge_state = upper_string(o, "mergeStateStatus");
  const auto review = upper_string(o, "reviewDecision");
  const auto draft_it = o.find("isDraft");
  const bool draft = draft_it != o.end() && draft_it->is_boolean() && draft_it->get<bool>();

  std::size_t total = 0, passed = 0, failed = 0, pending = 0;
  if (auto it = o.find("statusCheckRollup"); it != o.end() && it->is_array()) {
    for (const json::Value& check : *it) {
      ++total;
      if (!check.is_object()) {
        ++pending;
        continue;
      }
      const auto conclusion = upper_string(check, "conclusion");
      const auto check_state = upper_string(check, "state");
      const auto status = upper_string(check, "status");
      // Failure is tested first because a finished check can have the status COMPLETED and the
      // conclusion FAILURE, and the next branch would count it as passed. Each check lands in
      // exactly one of the three counts.
      if ((conclusion && is_failing_check_conclusion(*conclusion)) ||
          (check_state && is_failing_check_conclusion(*check_state))) {
        ++failed;
      } else if (passes(conclusion) || passes(check_state) || status == "COMPLETED") {
        ++passed;
      } else {
        ++pending;
      }
    }
  }

  PullRequestStatus s;
  auto url_it = o.find("url");
  s.url = url_it != o.end() && url_it->is_string() && !text::is_blank(url_it->get<std::string>())
              ? url_it->get<std::string>()
              : ref.url;
  s.owner = ref.owner;
  s.repo = ref.repo;
  s.number = ref.number;
  s.state = state;
  s.merge_state = merge_state;
  s.review_decision = review;
  // The worst news hides the rest: of ten checks with one failed and two pending, the text is "1
  // check(s) failed". With no checks the summary stays unset.
  if (total > 0) {
    if (failed > 0) {
      s.checks_summary = std::to_string(failed) + " check(s) failed";
    } else if (pending > 0) {
      s.checks_summary = std::to_string(pending) + " check(s) pending";
    } else {
      s.checks_summary = std::to_string(passed) + "/" + std::to_string(total) + " checks passed";
    }
  }
  // The order decides: a draft is "inactive" even when its checks fail, and a requested change
  // keeps a pull request "waiting" though all its checks passed. Once the "ready" branch is
  // reached, a total above zero means that every check passed.
  if (state == "MERGED") {
    s.dot = "merged";
  } else if (state == "CLOSED" || draft) {
    s.dot = "inactive";
  } else if (failed > 0 || pending > 0 || review == "CHANGES_REQUESTED") {
    s.dot = "waiting";
  } else if (total > 0 || review == "APPROVED" || merge_state == "CLEAN" || merge_state == "HAS_HOOKS" ||
             merge_state == "UNSTABLE") {
    s.dot = "ready";
  } else {
    s.dot = "waiting";
  }
  s.updated_at_ms = now_ms;
  return s;
}

void set_pull_request_statuses(JobState& state, std::vector<PullRequestStatus> statuses, std::uint64_t now_ms) {
  state.pull_requests = std::move(statuses);
  state.updated_at_ms = now_ms;
}

Result<bool> refresh_pull_request_status(const std::filesystem::path& config_dir, const std::vector<JobState>& jobs,
                                         std::uint64_t now_ms) {
  bool changed = false;
  for (const JobState& job : jobs) {
    const auto refs = job.summary ? find_pull_request_refs(*job.summary) : std::vector<PullRequestRef>{};
    if (refs.empty()) {
      if (job.pull_requests.empty()) continue;
      // The change is made to the state the store hands over, not to the listed `job`, which may
      // be older; only the statuses and the update time are touched.
      auto cleared = mutate_job_state(config_dir, job.job_id, [&](JobState s) -> Result<JobState> {
        set_pull_request_statuses(s, {}, now_ms);
        return s;
      });
      if (!cleared) return std::move(cleared).error();
      changed = true;
      continue;
    }
    // Passing over fresh jobs is what moves the work along: if two jobs are stale, this call
    // serves the first, and a later one finds it fresh and reaches the second.
    if (statuses_are_fresh(job, refs, now_ms)) continue;
    if (auto st = validate_job_id(job.job_id); !st) return std::move(st).error();
    // `gh` runs without the job's lock, so what the worker writes meanwhile survives.
    std::vector<PullRequestStatus> records = async::run_on_own_runtime(query_all(refs, job.cwd, now_ms));
    const auto errors = static_cast<std::size_t>(
        std::count_if(records.begin(), records.end(), [](const PullRequestStatus& s) { return s.error.has_value(); }));
    const std::size_t count = records.size();
    auto written = mutate_job_state(config_dir, job.job_id, [&](JobState s) -> Result<JobState> {
      set_pull_request_statuses(s, records, now_ms);
      return s;
    });
    if (!written) return std::move(written).error();
    // Written after the state, so the event never announces statuses that were not stored. Three
    // references of which one timed out give count 3 and errors 1.
    if (auto st = append_job_event(config_dir, job.job_id, "pr_status_refreshed",
                                   json::Value{{"count", count}, {"errors", errors}});
        !st) {
      return std::move(st).error();
    }
    // Ends the loop after one job has been queried; clearing statuses above runs no `gh` and so
    // does not end it.
    return true;
  }
  return changed;
}

}  // namespace tavik::background
