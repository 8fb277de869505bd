#pragma once
// The report files finished workers named in their results: the only files a coordinator reads.

#include <string>
#include <vector>

#include "coordinator/task_registry.hpp"

namespace tavik::coordinator {

// Each finished local agent's `output_file`, in no particular order; agents without one are skipped.
std::vector<std::string> worker_report_files(const TaskRegistry& registry);

}  // namespace tavik::coordinator
