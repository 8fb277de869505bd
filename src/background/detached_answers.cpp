/*
 * Keeps a mutex-guarded, process-wide map from job id and query id to an answer slot. Expecting a
 * question opens the slot, sending fills it once, and the poll that finds it filled removes it, so
 * an answer is delivered at most once.
 */
#include "background/detached_answers.hpp"

#include <map>
#include <mutex>
#include <utility>

namespace tavik::background {
namespace {

struct Entry {
  std::optional<std::string> answer;  // none: still waiting
};

struct Table {
  std::mutex mutex;
  std::map<std::pair<std::string, std::uint64_t>, Entry, std::less<>> entries;
};

Table& table() {
  static Table t;
  return t;
}

}  // namespace

void expect_detached_answer(std::string_view job_id, std::uint64_t query_id) {
  Table& t = table();
  std::lock_guard lock(t.mutex);
  // Asking again under the same key discards an answer not yet polled and waits anew.
  t.entries.insert_or_assign({std::string(job_id), query_id}, Entry{});
}

bool send_detached_answer(std::string_view job_id, std::uint64_t query_id, std::string option_id) {
  Table& t = table();
  std::lock_guard lock(t.mutex);
  auto it = t.entries.find(std::pair<std::string, std::uint64_t>{std::string(job_id), query_id});
  // The first answer wins: a second send before the poll returns false and changes nothing.
  if (it == t.entries.end() || it->second.answer) return false;
  it->second.answer = std::move(option_id);
  return true;
}

DetachedAnswerPoll poll_detached_answer(std::string_view job_id, std::uint64_t query_id) {
  Table& t = table();
  std::lock_guard lock(t.mutex);
  auto it = t.entries.find(std::pair<std::string, std::uint64_t>{std::string(job_id), query_id});
  if (it == t.entries.end()) return {};
  if (!it->second.answer) return {DetachedAnswerPoll::State::Waiting, {}};
  // Moved out before the erase, which destroys the stored string.
  DetachedAnswerPoll out{DetachedAnswerPoll::State::Answered, std::move(*it->second.answer)};
  t.entries.erase(it);
  return out;
}

void forget_detached_answers(std::string_view job_id) {
  Table& t = table();
  std::lock_guard lock(t.mutex);
  // The key's first half is the job id, so this matches whatever the query id.
  std::erase_if(t.entries, [&](const auto& e) { return e.first.first == job_id; });
}

}  // namespace tavik::background
