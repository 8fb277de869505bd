/*
 * Keeps scheduled tasks in two places, a project's JSON file and a mutex-guarded list in memory,
 * and works out when a cron expression is due. A change to the file runs through
 * update_durable_tasks, which takes the lock, loads the file, lets a callback edit the readable
 * tasks and writes the whole list back; adding, removing and stamping are such callbacks. Loading
 * splits the entries into tasks and unread ones, and serializing weaves the unread ones back
 * between the tasks that remain. Plain reads take no lock. The time functions work from their
 * arguments and touch neither store.
 */
#include "cron/tasks.hpp"

#include <sys/random.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <mutex>

#include "cron/expr.hpp"
#include "platform/fs/atomic_write.hpp"
#include "platform/fs/file_lock.hpp"
#include "platform/fs/files.hpp"
#include "platform/fs/settings_file.hpp"
#include "platform/fs/move_aside.hpp"
#include "platform/json/json.hpp"
#include "platform/log/log.hpp"
#include "platform/text/text.hpp"
#include "platform/base/environment.hpp"

namespace tavik::cron {

namespace {

constexpr std::string_view kTarget = "tavik::cron";

bool id_listed(const std::vector<std::string>& ids, const std::string& id) {
  return std::find(ids.begin(), ids.end(), id) != ids.end();
}

// Takes integers within the signed 64-bit range only. A fraction, a string or an unsigned value
// above the signed maximum gives none, which makes an entry unread when it is `createdAt` but
// merely leaves the field empty when it is `lastFiredAt`.
std::optional<std::int64_t> as_i64(const json::Value& v) {
  if (v.is_number_integer() && !v.is_number_unsigned()) return v.get<std::int64_t>();
  if (v.is_number_unsigned()) {
    const auto u = v.get<std::uint64_t>();
    if (u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return static_cast<std::int64_t>(u);
  }
  return std::nullopt;
}

// Missing and Unusable both come with no tasks, but only Unusable makes a change move the file
// aside before it saves.
enum class FileState { Missing, Usable, Unusable };

// An entry of the file that is not a task this version can run: a hand-written one with a typo,
// or one a later version wrote. It is written back as it was, where it was.
struct UnreadEntry {
  // The ids of the readable tasks before it in the file, nearest first: it goes back after the
  // nearest one still there.
  std::vector<std::string> preceding;
  // The whole element is copied, whatever its type or keys, so that a rewrite can put it back as
  // it was.
  json::Value entry;
  // The label and the reason serve the user warnings only; neither is written to the file.
  std::string label;
  std::string reason;
};

struct Loaded {
  // Stays Missing unless the loader finds something at the path, so a project without a task file
  // needs no handling of its own.
  FileState state = FileState::Missing;
  std::vector<ScheduledTask> tasks;
  std::vector<UnreadEntry> unread;
};

// How the user knows the entry: its id when it has one, else its place in the list.
std::string entry_label(const json::Value& element, std::size_t index) {
  if (element.is_object()) {
    auto it = element.find("id");
    if (it != element.end() && it->is_string() && !it->get_ref<const std::string&>().empty()) {
      return "\"" + it->get<std::string>() + "\"";
    }
  }
  // Counted from one for the reader: the element at index 0 is "number 1".
  return "number " + std::to_string(index + 1);
}

// Reads and classifies without locking or changing anything. A caller that means to write the
// result back must already hold the lock; one that only looks may call it freely.
Loaded load(const std::filesystem::path& project_dir) {
  const auto path = durable_tasks_path(project_dir);
  Loaded out;
  // A link could make the project run prompts kept anywhere, and a save would write through it:
  // it is not read, and a change moves it aside like any other file that cannot be used.
  std::error_code link_ec;
  // This looks at the link itself, so a dangling one is caught too. It has to come before the
  // read, which would otherwise be the first to touch the path.
  if (std::filesystem::is_symlink(path, link_ec)) {
    log::warn(kTarget, "[Cron] scheduled_tasks.json is a symbolic link; not read", {{"path", path.string()}});
    out.state = FileState::Unusable;
    return out;
  }
  auto read = fs::read_stored_file(path, fs::kStoredFileLimit, "a scheduled-task file");
  if (!read.ok()) {
    log::debug(kTarget, "[Cron] failed to read scheduled_tasks.json; treating as empty",
               {{"path", path.string()}, {"error", read.error().message()}});
    out.state = FileState::Unusable;
    return out;
  }
  // A successful read without a value means there is no file: the state stays Missing and a later
  // save simply creates it.
  if (!read.value()) return out;
  const std::string& text = *read.value();
  // Bytes that are not text fail the reading, not the JSON grammar.
  if (!tavik::text::is_valid_utf8(text)) {
    log::debug(kTarget, "[Cron] failed to read scheduled_tasks.json; treating as empty",
               {{"path", path.string()}, {"error", "stream did not contain valid UTF-8"}});
    out.state = FileState::Unusable;
    return out;
  }
  auto parsed = json::parse(text);
  if (!parsed.ok()) {
    log::debug(kTarget, "[Cron] malformed JSON in cron file; treating as empty", {{"error", parsed.error().message()}});
    out.state = FileState::Unusable;
    return out;
  }
  const json::Value& doc = parsed.value();
  // The lookup runs only on an object; for anything else the end iterator stands in and the next
  // test rejects the document. An object without a `tasks` array, such as `{}`, is Unusable as
  // well, not an empty list.
  auto tasks = doc.is_object() ? doc.find("tasks") : doc.end();
  if (!doc.is_object() || tasks == doc.end() || !tasks->is_array()) {
    out.state = FileState::Unusable;
    return out;
  }
  out.state = FileState::Usable;
  // Every rewrite used to keep only the tasks that loaded, so a task the user wrote by hand with
  // a typo vanished at the next change with nothing but a debug line: it is kept instead, and the
  // interface names it in a start-up warning.
  auto keep_unread = [&](const json::Value& element, std::size_t at, std::string reason) {
    UnreadEntry kept{{}, element, entry_label(element, at), std::move(reason)};
    // Relies on being called during the walk, when the task list holds just the readable entries
    // before this one. After readable A and B the list of ids is B, A.
    for (auto t = out.tasks.rbegin(); t != out.tasks.rend(); ++t) kept.preceding.push_back(t->id);
    out.unread.push_back(std::move(kept));
  };
  auto skipping = [&](std::string_view message, const json::Value& element) {
    log::debug(kTarget, message, {{"task", json::dump(element)}});
  };
  for (std::size_t at = 0; at < tasks->size(); ++at) {
    const json::Value& element = (*tasks)[at];
    if (!element.is_object()) {
      skipping("[Cron] skipping non-object task", element);
      keep_unread(element, at, "it is not an object");
      continue;
    }
    // Gives a pointer into the parsed document, valid while that lives, or null when the key is
    // absent or not a string. An empty string counts as present.
    auto str = [&](const char* key) -> const std::string* {
      auto it = element.find(key);
      return it != element.end() && it->is_string() ? &it->get_ref<const std::string&>() : nullptr;
    };
    const std::string* id = str("id");
    const std::string* cron = str("cron");
    const std::string* prompt = str("prompt");
    auto created = element.find("createdAt");
    std::optional<std::int64_t> created_at = created != element.end() ? as_i64(*created) : std::nullopt;
    // The four required fields are tested together so that the reason can name every one at fault:
    // an entry with only an id and a cron expression is reported as missing or mistyped `prompt`,
    // `createdAt`.
    if (!id || !cron || !prompt || !created_at) {
      std::string missing;
      auto note = [&](bool present, const char* key) {
        if (!present) missing += std::string(missing.empty() ? "" : ", ") + "`" + key + "`";
      };
      note(id != nullptr, "id");
      note(cron != nullptr, "cron");
      note(prompt != nullptr, "prompt");
      note(created_at.has_value(), "createdAt");
      skipping("[Cron] skipping malformed task", element);
      keep_unread(element, at, "missing or mistyped " + missing);
      continue;
    }
    // Only the verdict is used here; the task keeps the expression as text, and the time functions
    // parse it again.
    if (!expr::parse(*cron)) {
      log::debug(kTarget, "[Cron] skipping task with invalid cron", {{"task_id", *id}, {"cron", *cron}});
      keep_unread(element, at, "invalid cron expression \"" + *cron + "\"");
      continue;
    }
    ScheduledTask task{*id, *cron, *prompt, *created_at, std::nullopt, false, false};
    if (auto last = element.find("lastFiredAt"); last != element.end()) task.last_fired_at = as_i64(*last);
    // Only a JSON `true` sets a flag. The number 1 or the string "true" reads as false, the same
    // as a missing key.
    auto flag = [&](const char* key) {
      auto it = element.find(key);
      return it != element.end() && it->is_boolean() && it->get<bool>();
    };
    task.recurring = flag("recurring");
    task.permanent = flag("permanent");
    out.tasks.push_back(std::move(task));
  }
  return out;
}

// Keeps a file the change could not read out of harm's way before the change is written.
Status move_aside(const std::filesystem::path& path) {
  // Three outcomes: an error, which stops the change before anything is written over the file; a
  // new path, which is logged; or no path, when nothing was moved.
  auto moved = fs::move_aside_unreadable(path);
  if (!moved) return std::move(moved).error();
  if (*moved) {
    log::warn(kTarget, "[Cron] scheduled_tasks.json could not be read; moved aside before saving",
              {{"path", path.string()}, {"moved_to", (*moved)->string()}});
  }
  return ok_status();
}

json::Value task_json(const ScheduledTask& t) {
  json::Value o{{"createdAt", t.created_at}, {"cron", t.cron}, {"id", t.id}, {"prompt", t.prompt}};
  // The optional keys are written only when they carry something, which matches the loader: an
  // absent `lastFiredAt` reads back as none and an absent flag as false.
  if (t.last_fired_at) o["lastFiredAt"] = *t.last_fired_at;
  if (t.recurring) o["recurring"] = true;
  if (t.permanent) o["permanent"] = true;
  return o;
}

// The tasks with the entries that could not be read back in their places: each after the
// nearest task before it that is still there, or first when none is.
std::string serialize_with_unread(const std::vector<ScheduledTask>& tasks, const std::vector<UnreadEntry>& unread) {
  // For each unread entry, the position in the edited list of the task it follows, or none for the
  // head of the file. If the file held A, B, then a bad entry, and B was removed, the entry is
  // anchored to A at position 0; with A gone too it has no anchor.
  std::vector<std::optional<std::size_t>> anchor(unread.size());
  for (std::size_t u = 0; u < unread.size(); ++u) {
    for (const auto& id : unread[u].preceding) {
      auto found = std::find_if(tasks.begin(), tasks.end(), [&](const ScheduledTask& t) { return t.id == id; });
      if (found != tasks.end()) {
        anchor[u] = static_cast<std::size_t>(found - tasks.begin());
        break;
      }
    }
  }
  json::Value list = json::Value::array();
  // Entries that share an anchor come out in file order, since they are visited in the order they
  // were loaded. An empty position equals an empty anchor, which is how the first call picks the
  // entries for the head.
  auto put_unread_after = [&](std::optional<std::size_t> at) {
    for (std::size_t u = 0; u < unread.size(); ++u) {
      if (anchor[u] == at) list.push_back(unread[u].entry);
    }
  };
  put_unread_after(std::nullopt);
  for (std::size_t i = 0; i < tasks.size(); ++i) {
    list.push_back(task_json(tasks[i]));
    put_unread_after(i);
  }
  return json::dump_pretty(json::Value{{"tasks", std::move(list)}}) + "\n";
}

// Replaces the whole file from what it is given, so it must run under the lock and with the unread
// entries of the same load.
Status save(const std::filesystem::path& project_dir, const std::vector<ScheduledTask>& tasks,
            const std::vector<UnreadEntry>& unread) {
  const auto dir = project_dir / ".tavik";
  if (auto made = fs::create_dir_all(dir); !made.ok()) {
    return std::move(made).error().context("failed to create cron dir " + dir.string());
  }
  const auto path = durable_tasks_path(project_dir);
  // The temporary file's own name is in the error: a full disk and a rename refused over the
  // task file call for different fixes.
  fs::WriteTrace trace;
  if (auto written = fs::write_file_atomic(path, serialize_with_unread(tasks, unread), {.replace_links = true, .owner_write_only = true, .trace = &trace});
      !written.ok()) {
    // The trace tells which step failed, and thereby which of the two paths the message should
    // lead with.
    if (trace.renaming) {
      return std::move(written).error().context("failed to rename " + trace.temp.string() + " → " + path.string());
    }
    return std::move(written).error().context("failed to write temp cron file " + trace.temp.string());
  }
  return ok_status();
}

}  // namespace

std::int64_t now_ms() {
  const auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  // A clock set before 1970 would give a negative count; it reads as 0 instead.
  return ms < 0 ? 0 : static_cast<std::int64_t>(ms);
}

bool cron_disabled() {
  const std::optional<std::string> v = env::get("TAVIK_DISABLE_CRON");
  if (!v) return false;
  const std::string_view s(*v);
  return s == "1" || s == "true" || s == "TRUE" || s == "yes" || s == "YES";
}

std::string new_task_id() {
  std::uint32_t n = 0;
  // A failed or short read falls back to the low 32 bits of the clock's nanoseconds, so an id is
  // produced in either case.
  if (::getrandom(&n, sizeof n, 0) != static_cast<ssize_t>(sizeof n)) {
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                        std::chrono::system_clock::now().time_since_epoch())
                        .count();
    n = ns < 0 ? 0 : static_cast<std::uint32_t>(ns);
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string id(8, '0');
  // Filled from the right, one hexadecimal digit per four bits, so small numbers keep their
  // leading zeros: 42 becomes "0000002a".
  for (int i = 7; i >= 0; --i) {
    id[static_cast<std::size_t>(i)] = kHex[n & 0xF];
    n >>= 4;
  }
  return id;
}

// ---- SessionCronStore ---------------------------------------------------------------------------

std::string SessionCronStore::add(std::string cron, std::string prompt, bool recurring, std::int64_t created_at,
                                  std::optional<std::string> agent_id) {
  std::string id = new_task_id();
  std::lock_guard lock(mutex_);
  // The id is copied in because it is also returned. Tasks added here start as never fired, and as
  // neither permanent nor durable.
  tasks_.push_back(CronTask{ScheduledTask{id, std::move(cron), std::move(prompt), created_at, std::nullopt, recurring, false},
                            std::move(agent_id), false});
  return id;
}

std::vector<CronTask> SessionCronStore::snapshot() const {
  std::lock_guard lock(mutex_);
  // The copy is made under the lock, so the caller can walk it while other threads add or remove
  // tasks; later changes do not show in it.
  return tasks_;
}

std::size_t SessionCronStore::remove(const std::vector<std::string>& ids) {
  if (ids.empty()) return 0;
  std::lock_guard lock(mutex_);
  const std::size_t before = tasks_.size();
  // Ids that match nothing are ignored, so the returned count can be smaller than the number of
  // ids asked for.
  std::erase_if(tasks_, [&](const CronTask& t) { return id_listed(ids, t.task.id); });
  return before - tasks_.size();
}

void SessionCronStore::mark_fired(const std::vector<std::string>& ids, std::int64_t at) {
  if (ids.empty()) return;
  std::lock_guard lock(mutex_);
  for (auto& t : tasks_) {
    if (id_listed(ids, t.task.id)) t.task.last_fired_at = at;
  }
}

// ---- The task file ----------------------------------------------------------------------------

std::filesystem::path durable_tasks_path(const std::filesystem::path& project_dir) {
  return project_dir / ".tavik" / "scheduled_tasks.json";
}

// The lock is a file of its own because each save replaces the task file by a rename: a lock held
// on the replaced file would not keep out a process that opens the new one.
std::filesystem::path durable_tasks_lock_path(const std::filesystem::path& project_dir) {
  return project_dir / ".tavik" / ".scheduled_tasks.lock";
}

// Drops the unread entries, so this list is for looking only. Changes go through
// update_durable_tasks, which carries those entries along.
std::vector<ScheduledTask> load_durable_tasks(const std::filesystem::path& project_dir) {
  return load(project_dir).tasks;
}

std::string serialize_tasks(const std::vector<ScheduledTask>& tasks) { return serialize_with_unread(tasks, {}); }

std::vector<std::string> unreadable_task_warnings(const std::filesystem::path& project_dir) {
  const Loaded loaded = load(project_dir);
  const auto path = durable_tasks_path(project_dir);
  std::vector<std::string> out;
  // An unusable file yields no unread entries, so the user gets either this one line or a line per
  // entry, not both.
  if (loaded.state == FileState::Unusable) {
    out.push_back("Scheduled tasks in " + path.string() +
                  " could not be read; none of them will run, and the file will be moved aside when a task is next "
                  "scheduled. Fix the file to keep them.");
  }
  for (const auto& u : loaded.unread) {
    out.push_back("Scheduled task " + u.label + " in " + path.string() + " could not be read (" + u.reason +
                  "); it stays in the file but will not run until it is fixed.");
  }
  return out;
}

Status update_durable_tasks(const std::filesystem::path& project_dir,
                            const std::function<bool(std::vector<ScheduledTask>&)>& change) {
  fs::LockOptions options;
  options.create_parent_dirs = true;
  options.dir_mode = 0755;
  auto lock = fs::FileLock::lock(durable_tasks_lock_path(project_dir), options);
  if (!lock.ok()) return std::move(lock).error().context("failed to lock the scheduled tasks of " + project_dir.string());
  // Loading must follow the locking. A list read earlier could miss another process's change, and
  // the save would then erase it.
  Loaded loaded = load(project_dir);
  // The callback also runs, with an empty list, when the file is missing or unusable. Declining
  // comes before the move aside, so removing an id from a broken file finds nothing and leaves
  // that file where it is.
  if (!change(loaded.tasks)) return ok_status();
  if (loaded.state == FileState::Unusable) {
    if (auto aside = move_aside(durable_tasks_path(project_dir)); !aside.ok()) return aside;
  }
  return save(project_dir, loaded.tasks, loaded.unread);
}

Result<std::string> add_durable_task(const std::filesystem::path& project_dir, std::string cron, std::string prompt,
                                     bool recurring, std::int64_t created_at) {
  std::string id = new_task_id();
  auto st = update_durable_tasks(project_dir, [&](std::vector<ScheduledTask>& tasks) {
    // Moving the strings out of the captures is sound because the callback is run at most once per
    // update.
    tasks.push_back(ScheduledTask{id, std::move(cron), std::move(prompt), created_at, std::nullopt, recurring, false});
    return true;
  });
  if (!st.ok()) return std::move(st).error();
  return id;
}

Result<std::size_t> remove_durable_tasks(const std::filesystem::path& project_dir, const std::vector<std::string>& ids) {
  if (ids.empty()) return std::size_t{0};
  std::size_t removed = 0;
  auto st = update_durable_tasks(project_dir, [&](std::vector<ScheduledTask>& tasks) {
    const std::size_t before = tasks.size();
    std::erase_if(tasks, [&](const ScheduledTask& t) { return id_listed(ids, t.id); });
    removed = before - tasks.size();
    // Declining when nothing matched avoids a needless rewrite, which the folder watch would take
    // for a change and answer with a reload.
    return removed > 0;
  });
  if (!st.ok()) return std::move(st).error();
  return removed;
}

Status mark_durable_tasks_fired(const std::filesystem::path& project_dir, const std::vector<std::string>& ids,
                                std::int64_t at) {
  if (ids.empty()) return ok_status();
  return update_durable_tasks(project_dir, [&](std::vector<ScheduledTask>& tasks) {
    bool any = false;
    for (auto& t : tasks) {
      if (id_listed(ids, t.id)) {
        t.last_fired_at = at;
        any = true;
      }
    }
    // As with removal, the file is rewritten only if at least one task was stamped.
    return any;
  });
}

// ---- Times ------------------------------------------------------------------------------------

std::optional<std::int64_t> next_fire_after_ms(std::string_view cron, std::int64_t after_ms) {
  auto e = expr::parse(cron);
  if (!e) return std::nullopt;
  return expr::next_fire_time(*e, after_ms);
}

std::optional<std::int64_t> one_shot_fire_time(std::string_view cron, std::int64_t created_at, std::string_view id,
                                               const CronJitterConfig& jitter) {
  // The search starts at the creation time, not at the present, so the answer does not drift as
  // time passes and may already lie in the past.
  auto next = next_fire_after_ms(cron, created_at);
  if (!next) return std::nullopt;
  auto local = process_zone().local(*next / 1000);
  // The zero test must come first, as the remainder by zero is undefined. With the default modulus
  // of 30, a match at 09:00 or 09:30 local time goes on to be shifted, while one at 09:15 is
  // returned as it is.
  if (!local || jitter.one_shot_minute_modulus == 0 ||
      static_cast<std::uint32_t>(local->tm_min) % jitter.one_shot_minute_modulus != 0) {
    return next;
  }
  // A configuration whose maximum lies below its minimum gives a span of 0, leaving just the
  // minimum shift.
  const std::int64_t span = std::max<std::int64_t>(jitter.one_shot_max_early_ms - jitter.one_shot_min_early_ms, 0);
  const double raw = expr::id_jitter_fraction(id) * static_cast<double>(span);
  std::int64_t shift = 0;
  // Converting a double that is not a number or does not fit into a 64-bit integer is undefined,
  // so both cases are settled before the cast. The bound lies slightly below the largest signed
  // value, about 9.22e18.
  if (std::isnan(raw)) {
    shift = 0;
  } else if (raw >= 9.2e18) {
    shift = std::numeric_limits<std::int64_t>::max();
  } else {
    shift = static_cast<std::int64_t>(raw);
  }
  // With the defaults the span is 90000 ms, so a fraction of 0.5 shifts by 45000 ms and a 09:00:00
  // match becomes due at 08:59:15.
  const std::int64_t due = *next - (jitter.one_shot_min_early_ms + shift);
  // A task created at 08:59:30 with that same shift is due at 08:59:30, not before it existed.
  return std::max(due, created_at);
}

std::vector<ScheduledTask> select_missed_tasks(const std::vector<ScheduledTask>& tasks, std::int64_t now) {
  std::vector<ScheduledTask> out;
  for (const auto& t : tasks) {
    auto next = next_fire_after_ms(t.cron, t.created_at);
    // Judged by expression and creation time alone, without jitter. A daily 09:00 task created at
    // 08:50 is selected at 09:05 but not at exactly 09:00, as the comparison is strict; a task
    // without any match is left out.
    if (next && *next < now) out.push_back(t);
  }
  return out;
}

}  // namespace tavik::cron
