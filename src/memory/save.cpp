/*
 * Stores each durable memory as a Markdown file with front matter and keeps one line for it in the
 * MEMORY.md of the same directory. A request enters through upsert_memory, which hands deletes on
 * to delete_memory. Both resolve the scope's directory, take its lock, settle on one file name,
 * change that file and then rewrite the index. The name comes from the caller's target_file or
 * from a search of the front matter, and more than one match is refused instead of guessed at.
 * Failures come back as MemorySaveError values, either Invalid for the request or Io for the disk.
 */
#include "memory/save.hpp"

#include <utf8proc.h>

#include <algorithm>

#include "memory/frontmatter.hpp"
#include "memory/memory_dirs.hpp"
#include "memory/path_text.hpp"
#include "platform/fs/atomic_write.hpp"
#include "platform/fs/file_lock.hpp"
#include "platform/fs/files.hpp"
#include "platform/text/text.hpp"

namespace tavik::memory::save {
namespace {

namespace stdfs = std::filesystem;

constexpr std::string_view kScopeText =
    "storage scope must be `user` or `repo`; `task`, `session`, `coordinator`, and `project` are not durable "
    "storage scopes. Use scope `repo` with type `project` for project memories.";

MemorySaveError invalid(std::string message) { return {MemorySaveError::Kind::Invalid, std::move(message)}; }
MemorySaveError io(const Error& error) { return {MemorySaveError::Kind::Io, error.message()}; }

// Only ASCII letters are lowered; bytes from 0x80 up pass through, so UTF-8 sequences stay whole
// in the error messages. " Repo " becomes "repo".
std::string fold(std::string_view text) {
  std::string v(text::trim(text));
  std::transform(v.begin(), v.end(), v.begin(),
                 [](unsigned char c) { return static_cast<char>(c < 0x80 ? std::tolower(c) : c); });
  return v;
}

// Compares with the same name_of text that is written to the files, so parsing and writing share
// one spelling. `v` must already be folded. A new enumerator is accepted only once it is also in
// the caller's array.
template <class E, std::size_t N>
std::optional<E> match_name(std::string_view v, const E (&values)[N]) {
  for (E e : values) {
    if (name_of(e) == v) return e;
  }
  return std::nullopt;
}

// An absent field and a blank one both become "", so callers need a single emptiness test.
std::string trimmed(const std::optional<std::string>& s) { return s ? std::string(text::trim(*s)) : std::string(); }

// Follows links, so a link whose target is gone counts as absent. A status that can't be read
// counts as absent too.
bool path_exists(const stdfs::path& p) {
  std::error_code ec;
  (void)stdfs::status(p, ec);
  return !ec && stdfs::exists(p, ec);
}

std::vector<std::string_view> index_lines(std::string_view text) { return text::split_lines(text); }

// The lock that serialises every change of one memory directory. Taken before the first read
// and held until the index is written. Without it two saves into one directory (two sessions, or
// a session and its agents) each read the index, add their own line and write it whole, and the
// later write drops the other's line: that memory is no longer listed to the model. The lock file
// stays; removing it after use would let a third save lock a file the second no longer sees.
SaveResult<fs::FileLock> lock_dir(const stdfs::path& dir) {
  // The name ends in ".lock", not ".md", so find_matching_memories never takes the lock file for a
  // memory.
  auto lock = fs::FileLock::lock(dir / ".MEMORY.md.lock");
  if (!lock) return io(lock.error());
  return std::move(*lock);
}

// Call with the directory's lock held, since this reads the index and writes it back whole.
// Unrelated lines keep their text and order. The first line belonging to this memory is replaced
// where it stands, further ones are dropped, and without any the entry goes at the end.
SaveResult<std::monostate> update_memory_index(const stdfs::path& index_path, std::string_view file_name,
                                               std::string_view title, std::string_view description) {
  if (auto st = fs::create_private_dirs(index_path.parent_path()); !st) return io(st.error());
  const std::string entry =
      "- [" + std::string(title) + "](" + std::string(file_name) + ") \u2014 " + std::string(description);
  auto current = fs::read_file_if_exists(index_path);
  // A missing index counts as empty and is created below, but one that can't be read stops here,
  // before it could be overwritten with a single entry.
  if (!current) return io(current.error());
  const std::string text = current->value_or("");
  const std::string link = "](" + std::string(file_name) + ")";
  const std::string title_prefix = "- [" + std::string(title) + "]";
  std::vector<std::string> lines;
  bool replaced = false;
  for (std::string_view line : index_lines(text)) {
    // The link finds the entry when the title has changed; the title prefix finds it when the file
    // name has changed.
    const bool is_entry = line.find(link) != std::string_view::npos || line.starts_with(title_prefix);
    if (!is_entry) {
      lines.emplace_back(line);
    } else if (!replaced) {
      lines.push_back(entry);
      replaced = true;
    }
  }
  if (!replaced) lines.push_back(entry);
  std::string out;
  for (const auto& l : lines) out += l + "\n";
  if (auto st = fs::write_private_file(index_path, out); !st) return io(st.error());
  return std::monostate{};
}

}  // namespace

std::string_view name_of(MemoryScope v) { return v == MemoryScope::User ? "user" : "repo"; }
std::string_view name_of(MemoryType v) {
  switch (v) {
    case MemoryType::User:
      return "user";
    case MemoryType::Feedback:
      return "feedback";
    case MemoryType::Project:
      return "project";
    case MemoryType::Reference:
      return "reference";
  }
  // Reached only by a value outside the enumerators, since each case returns.
  return "user";
}
std::string_view name_of(MemorySource v) {
  switch (v) {
    case MemorySource::ExplicitUserRequest:
      return "explicit_user_request";
    case MemorySource::DurableFeedback:
      return "durable_feedback";
    case MemorySource::CoordinatorSynthesis:
      return "coordinator_synthesis";
    case MemorySource::AssistantInferred:
      return "assistant_inferred";
    case MemorySource::ForgetRequest:
      return "forget_request";
  }
  return "explicit_user_request";
}
std::string_view name_of(MemoryAction v) { return v == MemoryAction::Upsert ? "upsert" : "delete"; }

SaveResult<MemoryAction> parse_action(std::string_view text) {
  const auto v = fold(text);
  constexpr MemoryAction all[] = {MemoryAction::Upsert, MemoryAction::Delete};
  if (auto e = match_name(v, all)) return *e;
  return invalid("unsupported action `" + v + "`; expected `upsert` or `delete`");
}

SaveResult<MemoryScope> parse_scope(std::string_view text) {
  const auto v = fold(text);
  constexpr MemoryScope all[] = {MemoryScope::User, MemoryScope::Repo};
  if (auto e = match_name(v, all)) return *e;
  // These words name other notions, and "project" is a valid memory type, so they get the
  // explanation alone without being called unsupported.
  if (v == "task" || v == "session" || v == "coordinator" || v == "project") return invalid(std::string(kScopeText));
  return invalid("unsupported storage scope `" + v + "`; " + std::string(kScopeText));
}

SaveResult<MemoryType> parse_memory_type(std::string_view text) {
  const auto v = fold(text);
  constexpr MemoryType all[] = {MemoryType::User, MemoryType::Feedback, MemoryType::Project, MemoryType::Reference};
  if (auto e = match_name(v, all)) return *e;
  return invalid("unsupported memory type `" + v + "`; expected `user`, `feedback`, `project`, or `reference`");
}

SaveResult<MemorySource> parse_source(std::string_view text) {
  const auto v = fold(text);
  constexpr MemorySource all[] = {MemorySource::ExplicitUserRequest, MemorySource::DurableFeedback,
                                  MemorySource::CoordinatorSynthesis, MemorySource::AssistantInferred,
                                  MemorySource::ForgetRequest};
  if (auto e = match_name(v, all)) return *e;
  return invalid("unsupported source `" + v +
                 "`; expected one of explicit_user_request, durable_feedback, coordinator_synthesis, "
                 "assistant_inferred, forget_request");
}

// Keeps ASCII letters and digits and turns each run of other characters into one dash, then cuts
// dashes at the ends. "Use C++ & Rust!" passes through "use-c-rust-" and ends as "use-c-rust".
std::string slugify_title(std::string_view title) {
  std::string slug;
  bool last_dash = false;
  auto append = [&](char32_t lower) {
    if (lower < 0x80 && std::isalnum(static_cast<unsigned char>(lower))) {
      slug += static_cast<char>(lower);
      last_dash = false;
    } else if (!last_dash) {
      slug += '-';
      last_dash = true;
    }
  };
  std::size_t pos = 0;
  while (pos < title.size()) {
    const auto d = text::decode_at(title, pos);
    // Advance before the special case below, whose `continue` would otherwise decode the same
    // character forever.
    pos += d.length;
    // The full lower-case mapping: the one letter whose unconditional mapping is longer than one
    // character is the capital I with dot above, which lower-cases to "i" and a combining dot.
    if (d.scalar == 0x0130) {
      append(U'i');
      // The combining dot is not ASCII and becomes a dash, so "İzmir" gives "i-zmir".
      append(0x0307);
      continue;
    }
    append(static_cast<char32_t>(utf8proc_tolower(static_cast<utf8proc_int32_t>(d.scalar))));
  }
  const auto first = slug.find_first_not_of('-');
  // A title without any ASCII letter or digit leaves at most one dash, so a fixed word keeps the
  // file name from ending in nothing.
  if (first == std::string::npos) return "memory";
  const auto last = slug.find_last_not_of('-');
  return slug.substr(first, last - first + 1);
}

std::string frontmatter_line(std::string_view key, std::string_view value) {
  // Collapse every run of Unicode white space into one space; drop it at both ends.
  std::string collapsed;
  bool pending_space = false;
  std::size_t pos = 0;
  while (pos < value.size()) {
    const auto d = text::decode_at(value, pos);
    if (text::is_white_space(d.scalar)) {
      // The space is only noted here and written before the next visible character. Leading space
      // is never noted, and trailing space is never written.
      pending_space = !collapsed.empty();
    } else {
      if (pending_space) collapsed += ' ';
      pending_space = false;
      collapsed.append(value.substr(pos, d.length));
    }
    pos += d.length;
  }
  // Inside a single-quoted YAML value a quote is written twice. The value "Don't  panic" is stored
  // as 'Don''t panic', and since line breaks were collapsed above, it can't spill into another
  // field.
  std::string quoted;
  for (char c : collapsed) {
    quoted += c;
    if (c == '\'') quoted += '\'';
  }
  return std::string(key) + ": '" + quoted + "'\n";
}

// Title, description and key are free text and go through frontmatter_line; type, scope and source
// come from fixed name lists and need no quoting. The content is trimmed and ends in exactly one
// newline.
std::string render_memory_entry(std::string_view title, std::string_view description, MemoryType type,
                                MemoryScope scope, const std::optional<std::string>& dedupe_key,
                                std::optional<MemorySource> source, std::string_view content) {
  std::string out = "---\n";
  out += frontmatter_line("name", title);
  out += frontmatter_line("description", description);
  out += "type: " + std::string(name_of(type)) + "\n";
  out += "scope: " + std::string(name_of(scope)) + "\n";
  // A blank key is left out entirely. The stored key is trimmed just as find_matching_memories
  // trims the one it looks for.
  if (dedupe_key && !text::trim(*dedupe_key).empty()) out += frontmatter_line("dedupe_key", text::trim(*dedupe_key));
  if (source) out += "source: " + std::string(name_of(*source)) + "\n";
  out += "---\n\n";
  out += std::string(text::trim(content)) + "\n";
  return out;
}

// Returns the trimmed name, which callers must use in place of the raw text.
SaveResult<std::string> validate_target_file(std::string_view raw) {
  const std::string_view v = text::trim(raw);
  // The index must not be replaced by a memory. Any letter case is refused because some file
  // systems treat "memory.md" and "MEMORY.md" as one file.
  if (text::ascii_iequals(v, "MEMORY.md")) return invalid("target_file must not be MEMORY.md (case-insensitive)");
  if (v.empty()) return invalid("target_file must not be empty");
  // The suffix is case-sensitive, so "notes.MD" is refused. The search in find_matching_memories
  // also looks only at names ending in ".md".
  if (!v.ends_with(".md")) return invalid("target_file must end with .md");
  // Two dots are refused anywhere in the name, so "a..md" fails as well.
  if (v.find('/') != std::string_view::npos || v.find('\\') != std::string_view::npos ||
      v.find("..") != std::string_view::npos) {
    return invalid("target_file must be a basename only with no path separators or `..`");
  }
  // A drive prefix needs no separator: "c:notes.md" passes the check above and is stopped here.
  if (v.size() >= 2 && (v.starts_with("//") || v.starts_with("\\\\") ||
                        (std::isalpha(static_cast<unsigned char>(v[0])) && v[1] == ':'))) {
    return invalid("target_file must not be absolute, UNC, or Windows drive-prefixed");
  }
  const stdfs::path p{std::string(v)};
  for (const auto& part : p) {
    if (part.native() == "." || part.native() == ".." || part.has_root_directory()) {
      return invalid("target_file must be a simple basename");
    }
  }
  return std::string(v);
}

// True only for a direct child: with "/m", "/m/a.md" passes and "/m/sub/a.md" does not. Both sides
// are normalised first, so a trailing slash on `dir` makes no difference. The comparison is
// lexical and does not resolve links.
bool ensure_inside_memory_dir(const stdfs::path& dir, const stdfs::path& path) {
  const auto nd = lexically_normalized(dir);
  const auto np = lexically_normalized(path);
  if (!np.has_parent_path()) return false;
  const auto parent = np.parent_path();
  return std::equal(parent.begin(), parent.end(), nd.begin(), nd.end());
}

// Returns, sorted, the files whose dedupe_key or name field matches, plus the generated name if
// that file exists. Callers treat one name as the target and several as ambiguous.
SaveResult<std::vector<std::string>> find_matching_memories(const stdfs::path& dir,
                                                            const std::optional<std::string>& dedupe_key_in,
                                                            std::string_view title, std::string_view generated_name) {
  std::optional<std::string> key;
  if (dedupe_key_in && !text::trim(*dedupe_key_in).empty()) key = std::string(text::trim(*dedupe_key_in));
  std::vector<std::string> names;
  std::error_code ec;
  // A missing directory gives no matches. Something else at that path still goes to the iterator,
  // so the listing error is reported instead of an empty result.
  if (stdfs::is_directory(dir, ec) || path_exists(dir)) {
    stdfs::directory_iterator it(dir, ec);
    if (ec) return io(fs::io_error("list", dir, ec.value()));
    for (; it != stdfs::directory_iterator(); it.increment(ec)) {
      if (ec) return io(fs::io_error("list", dir, ec.value()));
      const std::string name = it->path().filename().native();
      // The chosen name is later written as text into the index and the messages.
      if (!text::is_valid_utf8(name)) continue;
      if (name == "MEMORY.md" || !name.ends_with(".md")) continue;
      std::error_code sec;
      if (!stdfs::is_regular_file(it->path(), sec)) continue;
      // Without key and title no field can match, so the file need not be read; only the generated
      // name can still count.
      if (!key && title.empty()) continue;
      auto bytes = fs::read_file(it->path());
      // A file that can't be read or isn't UTF-8 is treated as empty text, so one bad file doesn't
      // fail the whole request.
      const std::string text = bytes && text::is_valid_utf8(*bytes) ? *bytes : std::string();
      const Frontmatter fm = frontmatter::split_frontmatter(text);
      bool match = false;
      if (key) {
        auto f = fm.fields.find("dedupe_key");
        match = f != fm.fields.end() && f->second == *key;
      }
      // The title is tried even when a key was given. If the key matches a.md and the title
      // matches b.md, both are returned and the caller sees an ambiguity.
      if (!match && !title.empty()) {
        auto f = fm.fields.find("name");
        match = f != fm.fields.end() && f->second == title;
      }
      if (match) names.push_back(name);
    }
  }
  // A file already under the generated name counts whatever its fields say. "Use tabs" and "Use
  // tabs!" share one slug, so the second finds the first's file here.
  if (!generated_name.empty() && path_exists(dir / std::string(generated_name)) &&
      std::find(names.begin(), names.end(), generated_name) == names.end()) {
    names.emplace_back(generated_name);
  }
  // Directory order is unspecified; sorting keeps the names in an ambiguity message in a stable
  // order.
  std::sort(names.begin(), names.end());
  names.erase(std::unique(names.begin(), names.end()), names.end());
  return names;
}

namespace {

// Only the repo scope depends on `cwd`. None means the directory could not be resolved, which both
// callers report as an invalid request.
std::optional<stdfs::path> scope_dir(const stdfs::path& cwd, MemoryScope scope) {
  return scope == MemoryScope::Repo ? repo_memory_dir(path_text(cwd)) : user_memory_dir();
}

std::string join_names(const std::vector<std::string>& names) {
  std::string out;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i) out += ", ";
    out += names[i];
  }
  return out;
}

}  // namespace

// All required fields are checked before anything on disk is touched, so a request lacking one
// leaves no directory or lock file behind.
SaveResult<MemorySaveOutcome> upsert_memory(const stdfs::path& cwd, SaveMemoryInput request) {
  if (request.action == MemoryAction::Delete) return delete_memory(cwd, std::move(request));
  if (!request.type) return invalid("upsert requires `type` (user, feedback, project, or reference)");
  const std::string title = trimmed(request.title);
  const std::string description = trimmed(request.description);
  const std::string content = trimmed(request.content);
  for (auto [value, field] : {std::pair{&title, "title"}, {&description, "description"}, {&content, "content"}}) {
    if (value->empty()) return invalid("upsert requires non-empty `" + std::string(field) + "`");
  }
  auto dir = scope_dir(cwd, request.scope);
  if (!dir) return invalid("could not resolve memory directory for requested scope");
  // The lock file lives inside the directory, so the directory has to exist first.
  if (auto st = fs::create_private_dirs(*dir); !st) return io(st.error());
  // `lock` stays in scope until the function returns, covering the search, the memory file and the
  // index as one step.
  auto lock = lock_dir(*dir);
  if (auto* e = std::get_if<MemorySaveError>(&lock)) return *e;

  const stdfs::path index_path = *dir / "MEMORY.md";
  // Type "feedback" with the title "Use tabs!" gives "feedback-use-tabs.md".
  const std::string generated = std::string(name_of(*request.type)) + "-" + slugify_title(title) + ".md";
  std::string chosen;
  if (request.target_file) {
    auto valid = validate_target_file(*request.target_file);
    if (auto* e = std::get_if<MemorySaveError>(&valid)) return *e;
    chosen = std::get<std::string>(valid);
  } else {
    auto found = find_matching_memories(*dir, request.dedupe_key, title, generated);
    if (auto* e = std::get_if<MemorySaveError>(&found)) return *e;
    const auto& names = std::get<std::vector<std::string>>(found);
    if (names.size() > 1) {
      return invalid("ambiguous duplicate memories matched: " + join_names(names) + "; provide target_file");
    }
    // A match keeps its existing file name even if the title or type has changed, so the memory is
    // rewritten in place instead of gaining a second file.
    chosen = names.empty() ? generated : names.front();
  }
  const bool existed = chosen != generated || path_exists(*dir / chosen);
  const stdfs::path memory_path = *dir / chosen;
  if (!ensure_inside_memory_dir(*dir, memory_path)) return invalid("resolved memory path escaped memory directory");

  const std::string entry = render_memory_entry(title, description, *request.type, request.scope, request.dedupe_key,
                                                request.source, content);
  // The file is written before the index. If the index update fails, the memory exists unlisted,
  // and no index line points at a file that was never written.
  if (auto st = fs::write_private_file(memory_path, entry); !st) return io(st.error());
  auto indexed = update_memory_index(index_path, chosen, title, description);
  if (auto* e = std::get_if<MemorySaveError>(&indexed)) return *e;

  MemorySaveOutcome out;
  out.status = existed ? "updated" : "created";
  out.action = MemoryAction::Upsert;
  out.scope = request.scope;
  out.memory_path = memory_path;
  out.index_path = index_path;
  out.dedupe_matched = existed;
  out.message = "Saved durable memory `" + title + "` to `" + path_text(memory_path) + "`";
  return out;
}

// Needs no type, title or content when target_file is given. Otherwise a key or title must lead to
// exactly one file.
SaveResult<MemorySaveOutcome> delete_memory(const stdfs::path& cwd, SaveMemoryInput request) {
  auto dir = scope_dir(cwd, request.scope);
  if (!dir) return invalid("could not resolve memory directory for requested scope");
  const stdfs::path index_path = *dir / "MEMORY.md";
  // The lock file lives in the directory; a delete never creates the directory, so without one
  // there is nothing to serialise against.
  std::optional<fs::FileLock> held;
  if (path_exists(*dir)) {
    auto lock = lock_dir(*dir);
    if (auto* e = std::get_if<MemorySaveError>(&lock)) return *e;
    // Moved out of the block's variable so that the lock lasts until the function returns, past
    // the removal and the index rewrite.
    held.emplace(std::move(std::get<fs::FileLock>(lock)));
  }
  std::string name;
  bool dedupe_matched = false;
  if (request.target_file) {
    auto valid = validate_target_file(*request.target_file);
    if (auto* e = std::get_if<MemorySaveError>(&valid)) return *e;
    name = std::get<std::string>(valid);
  } else {
    const std::string title = trimmed(request.title);
    const std::string key = trimmed(request.dedupe_key);
    if (title.empty() && key.empty()) return invalid("delete requires `target_file`, `dedupe_key`, or `title`");
    // The empty generated name switches that rule off, so only a stored key or title can select a
    // file for deletion.
    auto found = find_matching_memories(*dir, request.dedupe_key, title, "");
    if (auto* e = std::get_if<MemorySaveError>(&found)) return *e;
    const auto& names = std::get<std::vector<std::string>>(found);
    if (names.size() > 1) {
      return invalid("ambiguous delete matched multiple memories: " + join_names(names) + "; provide target_file");
    }
    if (names.empty()) return invalid("no memory matched delete request");
    name = names.front();
    dedupe_matched = true;
  }
  const stdfs::path memory_path = *dir / name;
  // A target_file was checked only for its form, so its existence is tested here.
  if (!path_exists(memory_path)) return invalid("memory file `" + path_text(memory_path) + "` does not exist");
  std::error_code ec;
  // remove returns false without an error when the file has vanished since the check; ENOENT then
  // gives the message a cause.
  if (!stdfs::remove(memory_path, ec) || ec) return io(fs::io_error("remove", memory_path, ec ? ec.value() : ENOENT));

  auto current = fs::read_file_if_exists(index_path);
  if (!current) return io(current.error());
  // Without an index there is nothing to unlist, and none is created.
  if (*current) {
    const std::string file_name = path_text(memory_path.filename());
    const std::string link = "](" + file_name + ")";
    std::string out;
    for (std::string_view line : index_lines(**current)) {
      // Only the link decides here, so another memory with the same title keeps its line. The
      // brackets around the name demand a whole match: deleting "tabs.md" leaves the line for
      // "user-tabs.md" alone.
      if (line.find(link) == std::string_view::npos) out += std::string(line) + "\n";
    }
    if (auto st = fs::write_private_file(index_path, out); !st) return io(st.error());
  }

  MemorySaveOutcome result;
  result.status = "deleted";
  result.action = MemoryAction::Delete;
  result.scope = request.scope;
  result.memory_path = memory_path;
  result.index_path = index_path;
  result.dedupe_matched = dedupe_matched;
  result.message = "Deleted durable memory `" + path_text(memory_path) + "`";
  return result;
}

}  // namespace tavik::memory::save
