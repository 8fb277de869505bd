#pragma once
// What `tavik logs` says after a job's output about where the job stands, when the output alone
// cannot say it: the failure that ended the job, or the permission question it waits on with the
// command that answers it. Records of the same JSON-lines form as the output; a job whose output
// is all there is to know gets none.

#include <string>
#include <vector>

#include "background/job_events.hpp"
#include "background/job_state.hpp"

namespace tavik::background {

// {"type":"permission_request","tool":..,"options":[labels, numbered from 1],"answer":"tavik
// permit <id> <number>"} while a question waits; {"type":"failed","error":..} for a failed job.
std::vector<std::string> job_log_status_lines(const JobState& state);

// The piece of output a worker that was ended in the middle of it never wrote, rebuilt from the
// job's newest events (oldest first): the reply it was streaming, as a "message" line, or else
// the tool call it was running, as a "tool_call" line with that call's status. Output lines are
// written only once a piece is finished, so without this a job stopped while it answered shows
// nothing of the answer.
std::vector<std::string> unfinished_output_lines(const std::vector<JobEvent>& events);

}  // namespace tavik::background
