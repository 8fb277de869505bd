#include "tasks/task_store.hpp"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <fstream>
#include <sstream>
#include <system_error>

#include "config/config_dir.hpp"
#include "platform/json/reader.hpp"
#include "platform/text/text.hpp"

namespace tavik::tasks {

namespace fs = std::filesystem;

namespace {

std::optional<std::uint64_t> numeric_id(std::string_view id) {
  if (!id.empty() && id.front() == '+') id.remove_prefix(1);
  if (id.empty()) return std::nullopt;
  for (char c : id) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  std::uint64_t value = 0;
  auto [end, ec] = std::from_chars(id.data(), id.data() + id.size(), value);
  if (ec != std::errc() || end != id.data() + id.size()) return std::nullopt;
  return value;
}

json::ReadStatus read_status(const json::Node& node, TaskListStatus& out) {
  std::string word;
  if (json::ReadStatus st = json::read_json(node, word); !st) return st;
  if (word == "pending") {
    out = TaskListStatus::Pending;
  } else if (word == "in_progress") {
    out = TaskListStatus::InProgress;
  } else if (word == "completed") {
    out = TaskListStatus::Completed;
  } else {
    return json::ReadStatus::failure("unknown task status `" + word +
                                     "`, expected `pending`, `in_progress` or `completed`");
  }
  return {};
}

}  // namespace

json::ReadStatus read_json(const json::Node& n, Task& out) {
  return json::Record(n, "struct Task")
      .required("id", out.id)
      .required("subject", out.subject)
      .required("description", out.description)
      .defaulted("activeForm", out.active_form)
      .defaulted("owner", out.owner)
      .field("status", json::Record::Presence::kRequired,
             [&out](const json::Node& node) { return read_status(node, out.status); })
      .defaulted("blocks", out.blocks)
      .defaulted("blockedBy", out.blocked_by)
      .defaulted("metadata", out.metadata)
      .finish();
}

std::string_view status_text(TaskListStatus status) {
  switch (status) {
    case TaskListStatus::Pending:
      return "pending";
    case TaskListStatus::InProgress:
      return "in_progress";
    case TaskListStatus::Completed:
      return "completed";
  }
  return "pending";
}

std::string sanitize_path_component(std::string_view input) {
  std::string out;
  out.reserve(input.size());
  for (std::size_t i = 0; i < input.size();) {
    const unsigned char c = static_cast<unsigned char>(input[i]);
    const bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
    out += keep ? static_cast<char>(c) : '-';
    // One hyphen for a whole multi-byte character: skip its continuation bytes.
    ++i;
    if (c >= 0x80) {
      while (i < input.size() && (static_cast<unsigned char>(input[i]) & 0xC0) == 0x80) ++i;
    }
  }
  return out;
}

fs::path task_list_dir(std::string_view list_id) { return config::resolve_config_dir() / "tasks" / sanitize_path_component(list_id); }

Result<Task> parse_task(std::string_view text) {
  auto task = json::read_text<Task>(text);
  if (!task) return std::move(task).error();
  if (task->metadata && task->metadata->is_null()) task->metadata.reset();
  if (task->metadata && !task->metadata->is_object()) return Error("`metadata` must be a JSON object");
  return task;
}

Result<std::optional<Task>> read_task_file(const fs::path& path) {
  std::error_code ec;
  if (!fs::exists(path, ec)) return std::optional<Task>{};
  std::ifstream in(path, std::ios::binary);
  std::ostringstream buffer;
  if (!in || !(buffer << in.rdbuf()) || !text::is_valid_utf8(buffer.view())) {
    return Error("failed to read task file " + path.string());
  }
  auto task = parse_task(buffer.view());
  if (!task) return std::move(task).error().context("failed to parse task file " + path.string());
  return std::optional<Task>(std::move(task).value());
}

bool task_id_less(std::string_view a, std::string_view b) {
  const auto x = numeric_id(a);
  const auto y = numeric_id(b);
  if (x && y) return *x < *y;
  return a < b;
}

Result<std::vector<Task>> list_tasks(std::string_view list_id) {
  const fs::path dir = task_list_dir(list_id);
  std::vector<Task> out;
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) {
    if (ec == std::errc::no_such_file_or_directory) return out;
    return Error("failed to list tasks dir " + dir.string() + ": " + ec.message());
  }
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return Error("failed to read entry in " + dir.string() + ": " + ec.message());
    const std::string name = it->path().filename().string();
    const auto dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0 || name.substr(dot + 1) != "json") continue;
    auto task = read_task_file(it->path());
    if (!task) return std::move(task).error();
    if (*task) out.push_back(std::move(**task));
  }
  if (ec) return Error("failed to read entry in " + dir.string() + ": " + ec.message());
  std::stable_sort(out.begin(), out.end(), [](const Task& a, const Task& b) { return task_id_less(a.id, b.id); });
  return out;
}

}  // namespace tavik::tasks
