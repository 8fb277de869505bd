/*
 * Gathers the non-empty `output_file` strings from the results of a registry's local agents,
 * passing over other task kinds and results that are not objects; repeated paths stay repeated.
 */
#include "coordinator/report_files.hpp"

namespace tavik::coordinator {

std::vector<std::string> worker_report_files(const TaskRegistry& registry) {
  std::vector<std::string> out;
  for (const TaskSnapshot& task : registry.list_task_snapshots()) {
    if (task.kind != TaskKind::LocalAgent || !task.result || !task.result->is_object()) continue;
    auto file = task.result->find("output_file");
    if (file != task.result->end() && file->is_string() && !file->get_ref<const std::string&>().empty()) {
      out.push_back(file->get<std::string>());
    }
  }
  return out;
}

}  // namespace tavik::coordinator
