/*
 * Builds the paths of a run's files, writes the script copy, the journal lines and the closing
 * snapshot, and reads the journal back. Nothing is kept in memory between calls: what ties the
 * files together is the run id, which becomes part of the paths. The path builders and writers
 * join ids as given, so path_component_error has to pass them beforehand. The writers create
 * missing directories first and return failures as errors naming the step; the journal reader
 * returns an empty map instead.
 */
#include "workflow/run_files.hpp"

#include <chrono>

#include "platform/fs/append.hpp"
#include "platform/fs/atomic_write.hpp"
#include "platform/fs/files.hpp"
#include "platform/text/text.hpp"

namespace tavik::workflow {

// The check matters because joining a path that starts with "/" drops everything to its left, and
// ".." climbs out of the projects directory.
std::optional<std::string> path_component_error(std::string_view id, std::string_view what) {
  const std::string shown(what);
  if (id.empty()) return "The workflow " + shown + " is empty";
  // "/" is the one separator on Linux; a backslash is an ordinary file-name byte here.
  if (id == "." || id == ".." || id.find('/') != std::string_view::npos || id.find('\0') != std::string_view::npos) {
    return "The workflow " + shown + " \"" + std::string(id) +
           "\" must be one plain name (no path separators, not \".\" or \"..\")";
  }
  return std::nullopt;
}

Path session_workflows_dir(const Path& projects, std::string_view session_id) {
  return projects / std::string(session_id) / "workflows";
}

Path run_transcript_dir(const Path& projects, std::string_view session_id, std::string_view run_id) {
  return projects / std::string(session_id) / "subagents" / "workflows" / std::string(run_id);
}

// Works by character, not byte, so "Fix né.1" becomes "Fix_n__1": the two bytes of "é" give one
// underscore. The result holds no "/" or ".", whatever the script calls itself.
std::string sanitize_script_name(std::string_view name) {
  std::string out;
  for (std::size_t i = 0; i < name.size();) {
    const auto d = text::decode_at(name, i);
    const char c = name[i];
    const bool keep = d.length == 1 && ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-');
    out += keep ? c : '_';
    i += d.length;
  }
  // Every character yields one byte of output, so this is empty only for an empty name.
  return out.empty() ? "inline" : out;
}

Result<Path> persist_script(const Path& dir, std::string_view name, std::string_view run_id,
                                std::string_view script) {
  if (auto made = tavik::fs::create_private_dirs(dir); !made) {
    return Error("Failed to create workflow script dir " + tavik::fs::path_display(dir) + ": " + made.error().message());
  }
  // Only the name is sanitized. Different names can become equal ("a.b" and "a_b"), so it is the
  // run id that keeps the copies of different runs apart.
  const Path path = dir / (sanitize_script_name(name) + "_" + std::string(run_id) + ".js");
  if (auto written = tavik::fs::write_private_file(path, script); !written) {
    return Error("Failed to persist workflow script " + tavik::fs::path_display(path) + ": " + written.error().message());
  }
  return path;
}

namespace {

// The append's failure as the journal's own: its open when opening failed, else its write, with
// the system's reason.
Error journal_failure(const Path& journal, const Error& appended, const tavik::fs::AppendFailure& failure) {
  const std::string shown = tavik::fs::path_display(journal);
  // With no system error number there is no system reason to quote, so the append's own message is
  // used and the step is left out.
  if (failure.error == 0) return Error("Failed to write workflow journal " + shown + ": " + appended.message());
  const char* step = failure.step == tavik::fs::AppendStep::Open ? "Failed to open" : "Failed to write";
  return Error(std::string(step) + " workflow journal " + shown + ": " + tavik::fs::os_error_text(failure.error));
}

}  // namespace

Status append_journal_record(const Path& journal, const json::Value& record) {
  // A bare file name has no parent, and there is then no directory to create.
  if (journal.has_parent_path()) {
    if (auto made = tavik::fs::create_private_dirs(journal.parent_path()); !made) {
      return Error("Failed to create workflow journal dir " + tavik::fs::path_display(journal.parent_path()) + ": " +
                   made.error().message());
    }
  }
  tavik::fs::AppendFailure failure;
  // JSON escapes line feeds inside strings, so a compact record stays on one line, as
  // load_journal_results needs.
  if (auto appended =
          tavik::fs::append_line(journal, json::dump(record), {.mode = tavik::fs::kPrivateFileMode, .failure = &failure});
      !appended) {
    return journal_failure(journal, appended.error(), failure);
  }
  return ok_status();
}

std::map<std::string, json::Value> load_journal_results(const Path& journal) {
  std::map<std::string, json::Value> out;
  auto text = tavik::fs::read_file(journal);
  // A journal that is not text as a whole is not trusted line by line: the run starts afresh.
  if (!text || !text::is_valid_utf8(*text)) return out;
  json::for_each_line(*text, [&](std::size_t, std::string_view line) {
    line = text::trim(line);
    if (line.empty()) return;
    auto parsed = json::parse(line);
    // A line cut short by a kill fails to parse and is skipped alone; the lines around it still
    // count.
    if (!parsed || !parsed->is_object()) return;
    auto type = parsed->find("type");
    auto key = parsed->find("key");
    if (type == parsed->end() || !type->is_string() || *type != "result") return;
    if (key == parsed->end() || !key->is_string()) return;
    // The key is copied out before the record is moved into the map, since `key` points into that
    // record. The map keeps the whole record, and a later line with the same key replaces the
    // earlier one.
    std::string k = key->get<std::string>();
    out.insert_or_assign(std::move(k), std::move(*parsed));
  });
  return out;
}

Status write_snapshot(const SnapshotFacts& facts, std::string_view status, const std::optional<json::Value>& result,
                      const std::optional<std::string>& error) {
  Path dir = facts.script_path.parent_path();
  // A script path without a directory falls back to the transcript directory's parent: "w.js" with
  // "/p/s/subagents/workflows/r1" gives "/p/s/subagents/workflows".
  if (dir.empty()) dir = facts.transcript_dir.has_parent_path() ? facts.transcript_dir.parent_path() : facts.transcript_dir;
  if (auto made = tavik::fs::create_private_dirs(dir); !made) {
    return Error("Failed to create workflow snapshot dir: " + made.error().message());
  }
  if (auto made = tavik::fs::create_private_dirs(facts.transcript_dir); !made) {
    return Error("Failed to create workflow transcript dir: " + made.error().message());
  }
  json::Value phases = json::Value::array();
  for (const auto& p : facts.meta.phases) phases.push_back(phase_json(p));
  // An absent error, result or title is written as null, so the snapshot has the same keys however
  // the run ended.
  json::Value snapshot = {
      {"args", facts.args},
      {"error", error ? json::Value(*error) : json::Value(nullptr)},
      {"phases", std::move(phases)},
      {"result", result ? *result : json::Value(nullptr)},
      {"runId", facts.run_id},
      {"script", facts.script},
      {"scriptPath", tavik::fs::path_display(facts.script_path)},
      {"status", std::string(status)},
      {"summary", facts.meta.description},
      {"taskId", facts.task_id},
      {"timestamp", unix_ms()},
      {"title", facts.meta.title ? json::Value(*facts.meta.title) : json::Value(nullptr)},
      {"workflowName", facts.meta.name},
  };
  const Path path = dir / (facts.run_id + ".json");
  // Written whole through a temporary file: a snapshot read during a resume is never half there.
  if (auto written = tavik::fs::write_private_file(path, json::dump_pretty(snapshot)); !written) {
    return Error("Failed to write workflow snapshot " + tavik::fs::path_display(path) + ": " + written.error().message());
  }
  return ok_status();
}

std::uint64_t unix_ms() {
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now).count();
  // A negative count cast straight to unsigned would wrap: -5 would become 18446744073709551611.
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

}  // namespace tavik::workflow
