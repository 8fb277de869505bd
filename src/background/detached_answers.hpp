#pragma once
// The answers to the permission questions of turns that run detached inside this process (a
// terminal interface whose running session went to the background). Such a job has no worker
// endpoint: whoever answers its question in this process (the Agent View) leaves the chosen
// option here, and the interface's loop picks it up on its next pass and hands it to the turn.
// The table lives in this process's memory only, so only this process can answer these questions.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tavik::background {

// The turn of `job_id` waits on question `query_id` (query ids are unique within a job's turn).
void expect_detached_answer(std::string_view job_id, std::uint64_t query_id);

// Leaves the chosen option for a question that waits; false when none waits under that key.
bool send_detached_answer(std::string_view job_id, std::uint64_t query_id, std::string option_id);

struct DetachedAnswerPoll {
  enum class State : std::uint8_t { Waiting, Answered, Gone } state = State::Gone;
  std::string option_id;  // when answered
};

// Non-blocking. An answer is taken out with its entry; Gone: the entry was dropped or replaced.
DetachedAnswerPoll poll_detached_answer(std::string_view job_id, std::uint64_t query_id);

// Drops every question of the job (its turn has ended).
void forget_detached_answers(std::string_view job_id);

}  // namespace tavik::background
