/*
 * Loads a checklist manifest from disk and either returns a snapshot of it or a ready-to-show
 * error message. The checks run from cheap to costly: extension, existence, directory, size, then
 * content, so a file found too large is never read into memory. The digest is taken over the raw
 * bytes, and a resumed run compares its manifest file with it.
 */
#include "tui/runner/ultraplan/manifest_load.hpp"

#include <filesystem>
#include <system_error>

#include "platform/fs/files.hpp"
#include "platform/text/sha256.hpp"
#include "platform/text/text.hpp"
#include "types/ultraplan/manifest.hpp"

namespace tavik::tui::runner::ultraplan_cmd {
namespace {

std::string failure(const std::string& message) { return "/ultraplan manifest error: " + message; }

// The text after the last "." of the file name; none for "x", ".md", "x." and "..".
std::string extension_of(const std::filesystem::path& path) {
  const std::string name = path.filename().string();
  const std::size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0 || dot + 1 == name.size() || name == "..") return {};
  // Lowercased so that "PLAN.MD" passes as "md". Only the last part counts: "plan.md.txt" gives
  // "txt" and is refused.
  return text::ascii_lower(name.substr(dot + 1));
}

}  // namespace

std::variant<ultraplan::ManifestSnapshot, std::string> load_manifest(std::string_view path_as_typed,
                                                                     const std::string& cwd) {
  const std::filesystem::path typed{std::string(path_as_typed)};
  const std::string ext = extension_of(typed);
  if (ext != "md" && ext != "markdown")
    return failure(std::string(path_as_typed) + " is not a Markdown manifest (.md or .markdown)");
  const std::filesystem::path resolved = typed.is_absolute() ? typed : std::filesystem::path(cwd) / typed;
  const std::string shown = resolved.string();
  std::error_code ec;
  const auto status = std::filesystem::status(resolved, ec);
  // A missing file may show up as an error code or as a not-found status with no error, so both
  // are tested; the second case borrows the standard "no such file" message.
  if (ec || !std::filesystem::exists(status)) {
    return failure("cannot read " + shown + ": " +
                   (ec ? ec.message() : std::make_error_code(std::errc::no_such_file_or_directory).message()));
  }
  if (std::filesystem::is_directory(status)) return failure(shown + " is a directory");
  const auto size = std::filesystem::file_size(resolved, ec);
  if (ec) return failure("cannot read " + shown + ": " + ec.message());
  // A file of exactly 1048576 bytes is accepted; one byte more is refused.
  if (size > kMaxManifestBytes) {
    return failure(shown + " is too large (" + std::to_string(size) + " bytes; maximum is " +
                   std::to_string(kMaxManifestBytes) + " bytes)");
  }
  auto bytes = fs::read_file(resolved);
  if (!bytes) return failure("cannot read " + shown + ": " + bytes.error().message());
  const std::string digest = text::sha256_hex(*bytes);
  if (!text::is_valid_utf8(*bytes)) return failure(shown + " is not valid UTF-8: invalid utf-8 sequence");
  auto parsed = ultraplan::parse_manifest_items(*bytes);
  if (auto* error = std::get_if<ultraplan::ManifestParseError>(&parsed)) return failure(error->text());
  auto items = std::get<std::vector<ultraplan::ManifestItem>>(std::move(parsed));
  // Well-formed Markdown without checklist rows is an error too, since the plan would have no
  // requirements to cover.
  if (items.empty()) return failure(shown + " contains no Markdown checklist manifest items");
  // Failing to canonicalize is not fatal: the path resolved against cwd is kept instead. An
  // absolute path matters because manifest_drift_note opens it later, possibly from another
  // working directory.
  auto canonical = std::filesystem::canonical(resolved, ec);
  return ultraplan::ManifestSnapshot{std::string(path_as_typed), (ec ? resolved : canonical).string(),
                                     std::string(path_as_typed), digest, std::move(items)};
}

}  // namespace tavik::tui::runner::ultraplan_cmd
