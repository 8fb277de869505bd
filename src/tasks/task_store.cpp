/*
 * Turns tasks into JSON files and back, and maps list and task ids to paths under the
 * configuration directory. Paths inside a list come from task_list_dir, so its task files and its
 * high-water mark agree on one folder. Reading runs from list_task_files through read_task_file to
 * parse_task, and list_tasks gathers the results; writing makes the folder first and then replaces
 * the file with the text from task_json_text. No state is kept between calls, so a caller that
 * reads, changes and writes back must hold the list's lock from the read to the write.
 */
#include "tasks/task_store.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <system_error>

#include "config/config_dir.hpp"
#include "platform/fs/atomic_write.hpp"
#include "platform/fs/files.hpp"
#include "platform/fs/settings_file.hpp"
#include "platform/json/reader.hpp"
#include "platform/text/text.hpp"

namespace tavik::tasks {

namespace sfs = std::filesystem;

namespace {

// Matches exactly the words status_text gives, so the two must change together or a written task
// would no longer read back. On failure `out` keeps the value it had.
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
  // The keys must match those task_json_text writes. `status` goes through field() with a callback
  // because read_status has to turn its word into the enum.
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
  // Reached only by a value outside the three enumerators, such as one made by a cast. With no
  // default case above, a compiler can warn when a new enumerator has no word yet.
  return "pending";
}

// Each pass writes one character, so the result is empty only for an empty input. "é" (bytes C3
// A9) gives a single "-", and "../x" gives "---x".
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

std::string task_list_folder_name(std::string_view list_id) {
  if (list_id.empty()) return "%";
  // A '-' maps to itself, so an id like "team-1" also passes this test and keeps its plain name.
  if (sanitize_path_component(list_id) == list_id) return std::string(list_id);
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (const char ch : list_id) {
    // Unsigned, so that a byte above 0x7F gives a table index from 0 to 15 below; a negative char
    // would index outside kHex. "é" becomes "%C3%A9".
    const auto c = static_cast<unsigned char>(ch);
    const bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
    if (keep) {
      out += ch;
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    }
  }
  return out;
}

namespace {

// Put into every list folder made since folders became one per id. A folder without it was made
// under the earlier naming, by sanitised id, and may hold the list of any id that sanitises to
// its name.
constexpr std::string_view kOwnFolderMark = ".list-id";

}  // namespace

sfs::path task_list_dir(std::string_view list_id) {
  const sfs::path root = config::resolve_config_dir() / "tasks";
  const std::string own_name = task_list_folder_name(list_id);
  sfs::path own = root / own_name;
  // An id whose folder name changed finds its list where the earlier naming put it, as long as
  // it has no folder of its own and that folder is not one made for another id since.
  const std::string earlier = sanitize_path_component(list_id);
  // `earlier` is empty only for the empty id, and root / "" would name the tasks folder itself.
  // Equal names mean there is no second place to look.
  if (earlier.empty() || earlier == own_name) return own;
  std::error_code ec;
  // symlink_status does not follow links, so even a dangling link under the list's own name counts
  // as its folder.
  if (sfs::exists(sfs::symlink_status(own, ec))) return own;
  const sfs::path old = root / earlier;
  if (!sfs::is_directory(sfs::symlink_status(old, ec))) return own;
  if (sfs::exists(sfs::symlink_status(old / kOwnFolderMark, ec))) return own;
  // For "a b" this is reached when "a%20b" does not exist and "a-b" is a real directory without
  // the mark; the result is then "tasks/a-b".
  return old;
}

Result<Task> parse_task(std::string_view text) {
  auto task = json::read_text<Task>(text);
  if (!task) return std::move(task).error();
  // A null held as metadata counts as no metadata. This has to come before the object test, which
  // would otherwise refuse it, and it keeps the rule that metadata, when present, is an object.
  if (task->metadata && task->metadata->is_null()) task->metadata.reset();
  if (task->metadata && !task->metadata->is_object()) return Error("`metadata` must be a JSON object");
  return task;
}

// Has three outcomes: an error, none for a file that is not there, or the task. Callers must test
// the outer result before the inner optional.
Result<std::optional<Task>> read_task_file(const sfs::path& path) {
  auto text = fs::read_stored_file(path, fs::kStoredFileLimit, "a task file");
  // The reason (a FIFO, a device, a dangling link, no permission) travels as the cause.
  if (!text) return Error(text.error().reason()).context("failed to read task file " + path.string());
  if (*text && !text::is_valid_utf8(**text)) {
    return Error("not valid UTF-8").context("failed to read task file " + path.string());
  }
  if (!*text) return std::optional<Task>{};
  auto task = parse_task(**text);
  if (!task) return std::move(task).error().context("failed to parse task file " + path.string());
  return std::optional<Task>(std::move(task).value());
}

bool is_internal_task(const Task& task) {
  if (!task.metadata || !task.metadata->is_object()) return false;
  auto it = task.metadata->find("_internal");
  // The type is tested before the value is taken, so metadata of another type answers false and
  // never reaches the conversion to bool.
  return it != task.metadata->end() && it->is_boolean() && it->get<bool>();
}

bool task_id_less(std::string_view a, std::string_view b) {
  const auto x = numeric_task_id(a);
  const auto y = numeric_task_id(b);
  if (x && y) return *x < *y;
  return a < b;
}

Result<std::vector<sfs::path>> list_task_files(std::string_view list_id) {
  const sfs::path dir = task_list_dir(list_id);
  std::vector<sfs::path> out;
  std::error_code ec;
  sfs::directory_iterator it(dir, ec);
  if (ec) {
    if (ec == std::errc::no_such_file_or_directory) return out;
    return Error(ec.message()).context("failed to list tasks dir " + dir.string());
  }
  for (; it != sfs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const std::string name = it->path().filename().string();
    const auto dot = name.rfind('.');
    // "7.json" passes with its dot at 1, while ".json" has its dot at 0 and "7.json.tmp" ends in
    // another extension. Only the name is tested, not whether the entry is a regular file.
    if (dot == std::string::npos || dot == 0 || name.compare(dot + 1, std::string::npos, "json") != 0) continue;
    out.push_back(it->path());
  }
  // A failed increment(ec) leaves the iterator at the end, which looks like a finished listing.
  // This test tells the two apart, so a partial list is not returned as a whole one.
  if (ec) return Error(ec.message()).context("failed to read entry in " + dir.string());
  return out;
}

Result<std::vector<Task>> list_tasks(std::string_view list_id) {
  auto files = list_task_files(list_id);
  if (!files) return std::move(files).error();
  std::vector<Task> out;
  out.reserve(files->size());
  for (const sfs::path& file : *files) {
    auto task = read_task_file(file);
    if (!task) return std::move(task).error();
    if (*task) out.push_back(std::move(**task));
  }
  std::stable_sort(out.begin(), out.end(), [](const Task& a, const Task& b) { return task_id_less(a.id, b.id); });
  return out;
}

std::optional<std::uint64_t> numeric_task_id(std::string_view id) {
  // from_chars accepts no leading '+', so it is taken off here: "+7" gives 7, and "+" alone is
  // left empty and gives none.
  if (!id.empty() && id.front() == '+') id.remove_prefix(1);
  if (id.empty()) return std::nullopt;
  for (char c : id) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  std::uint64_t value = 0;
  auto [end, ec] = std::from_chars(id.data(), id.data() + id.size(), value);
  // Digits alone can still be too large: 18446744073709551615 is the last value that fits, and one
  // more makes from_chars report out of range.
  if (ec != std::errc() || end != id.data() + id.size()) return std::nullopt;
  return value;
}

// Keys appear in the file in the order they are assigned here. An empty optional leaves its key
// out, while `blocks` and `blockedBy` are written even when they are empty.
std::string task_json_text(const Task& task) {
  json::OrderedValue record;
  record["id"] = task.id;
  record["subject"] = task.subject;
  record["description"] = task.description;
  if (task.active_form) record["activeForm"] = *task.active_form;
  if (task.owner) record["owner"] = *task.owner;
  record["status"] = status_text(task.status);
  record["blocks"] = task.blocks;
  record["blockedBy"] = task.blocked_by;
  // A sorted-key value converts member by member, so the metadata keeps byte order.
  if (task.metadata) record["metadata"] = json::OrderedValue(*task.metadata);
  // The replace handler puts U+FFFD in place of invalid UTF-8; the default handler would throw
  // from dump.
  return record.dump(2, ' ', false, json::OrderedValue::error_handler_t::replace);
}

sfs::path task_file_path(std::string_view list_id, std::string_view task_id) {
  return task_list_dir(list_id) / (sanitize_path_component(task_id) + ".json");
}

Status make_task_list_dir(const sfs::path& dir, std::string_view list_id) {
  if (Status parents = fs::create_private_dirs(dir.parent_path()); !parents) {
    return std::move(parents).error().context("failed to create tasks dir " + dir.string());
  }
  // mkdir says whether this call made the folder, even when another process makes it at once.
  const bool made = ::mkdir(dir.c_str(), fs::kPrivateDirMode) == 0;
  // errno is read straight after mkdir, before another call can change it. EEXIST is accepted,
  // since the folder may be from an earlier call or another process.
  if (!made && errno != EEXIST) {
    return fs::io_error("create directory", dir, errno).context("failed to create tasks dir " + dir.string());
  }
  // Only a folder made here is marked: one found unmarked may be shared under the earlier naming.
  if (made) {
    (void)::chmod(dir.c_str(), fs::kPrivateDirMode);  // exactly 0700, whatever the umask took away
    // The mark holds the list id as its text, but task_list_dir tests only that the file exists.
    if (Status marked = fs::write_private_file(dir / kOwnFolderMark, list_id); !marked) {
      return std::move(marked).error().context("failed to create tasks dir " + dir.string());
    }
  }
  return ok_status();
}

// A list still living in its earlier folder resolves to that folder, so nothing new is made and it
// stays unmarked.
Status ensure_task_list_dir(std::string_view list_id) { return make_task_list_dir(task_list_dir(list_id), list_id); }

Status write_task_file(std::string_view list_id, const Task& task) {
  if (Status made = ensure_task_list_dir(list_id); !made) return made;
  // Resolves the list's folder a second time. The folder exists by now, so task_list_dir settles
  // on the one just ensured.
  const sfs::path path = task_file_path(list_id, task.id);
  if (Status written = fs::write_private_file(path, task_json_text(task)); !written) {
    return std::move(written).error().context("failed to write task file " + path.string());
  }
  return ok_status();
}

Result<std::uint64_t> read_high_water_mark(std::string_view list_id) {
  const sfs::path path = task_list_dir(list_id) / ".highwatermark";
  auto text = fs::read_stored_file(path, fs::kStoredFileLimit, "a task list's high-water mark");
  if (!text) return Error(text.error().reason()).context("failed to read high-water mark " + path.string());
  if (*text && !text::is_valid_utf8(**text)) {
    return Error("not valid UTF-8").context("failed to read high-water mark " + path.string());
  }
  if (!*text) return std::uint64_t{0};
  // Trimming lets a mark saved with a line break count: "12\n" reads as 12.
  return numeric_task_id(text::trim(**text)).value_or(0);
}

// Stores `mark` as given, without comparing it with the one on disk. A caller must not pass a
// lower value than the stored one, or deleted ids could be handed out again. Unlike
// write_task_file, it does not call ensure_task_list_dir first.
Status write_high_water_mark(std::string_view list_id, std::uint64_t mark) {
  const sfs::path path = task_list_dir(list_id) / ".highwatermark";
  if (Status written = fs::write_private_file(path, std::to_string(mark)); !written) {
    return std::move(written).error().context("failed to write high-water mark " + path.string());
  }
  return ok_status();
}

}  // namespace tavik::tasks
