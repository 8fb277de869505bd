#pragma once
// `config.json` in the configuration directory: the user's main configuration document.
//
// Two keys have a typed form (`activeCustomProvider`, `customProviders`); every other top-level
// key is held as a JSON value and survives every rewrite unchanged. A rewrite is read, change,
// write: a file that cannot be read or parsed stops the change before anything is written, so a
// damaged file is never replaced by a save that would lose the user's content. The file holds API
// keys: the directory is created owner-only (0700) and the file is written 0600, whole, through a
// temporary file renamed over the target, so readers see the old or the new file, never a torn one.
//
// Written form: pretty-printed, two-space indentation, no final line break; `activeCustomProvider`
// (when set), `customProviders` (when not empty), then the other keys in byte order, with objects
// at every depth in key order.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "config/custom_provider.hpp"
#include "platform/base/error.hpp"
#include "platform/json/json.hpp"

namespace tavik::config {

// The typed view used where only the provider keys matter (resolution, listing).
struct TavikConfig {
  std::optional<std::string> active_custom_provider;
  std::vector<CustomProvider> custom_providers;
};

// The record through which config.json is rewritten.
struct TavikConfigRoundTrip {
  std::optional<std::string> active_custom_provider;
  std::vector<CustomProvider> custom_providers;
  json::Value rest = json::Value::object();  // every other top-level key, ordered by key
};

json::ReadStatus read_json(const json::Node& n, TavikConfig& out);
json::ReadStatus read_json(const json::Node& n, TavikConfigRoundTrip& out);
json::OrderedValue to_json(const TavikConfigRoundTrip& record);

// `<dir>/config.json`.
std::filesystem::path config_file_path(const std::filesystem::path& dir);

// The typed view of the file at `path`; nullopt when it does not exist. Errors:
// "failed to read tavik config.json at <path>" (with the OS error as cause) and
// "failed to parse tavik config.json at <path>: <reader message>; <fix>".
Result<std::optional<TavikConfig>> read_config_json(const std::filesystem::path& path);

// The whole document of `<dir>/config.json`; the empty record when the file does not exist.
// Errors: "failed to read config at ..." / "failed to parse config at ...: ...".
Result<TavikConfigRoundTrip> read_config_document(const std::filesystem::path& dir);

// The parsing step of read_config_document: the text must hold one JSON object. The error is
// the reader's message (with its line and column); callers add the path.
Result<TavikConfigRoundTrip> parse_config_document(std::string_view text);

// Writes the record to `<dir>/config.json` (see the header comment).
Status write_config_file(const std::filesystem::path& dir, const TavikConfigRoundTrip& record);

// Read, let `change` edit the record, write. Nothing is written when the read fails or `change`
// returns an error.
Status update_config_file(const std::filesystem::path& dir, const std::function<Status(TavikConfigRoundTrip&)>& change);

// {"customProviders": []}: what a reset of a damaged file writes.
json::Value default_config_document();

struct ConfigFileCheck {
  enum class Kind { Missing, Valid, Invalid };
  Kind kind = Kind::Missing;
  // Invalid only:
  std::filesystem::path path;
  std::string error;  // the reader's message with line and column, or the OS error
  json::Value default_document;
};

// Whether config.json parses as any JSON value. Never fails.
ConfigFileCheck check_config_file(const std::filesystem::path& dir);

// A start that goes on without the interface's reset dialog (the protocol host, a background
// job's submission) refuses a config.json that cannot be read, or that holds JSON other than an
// object, with the file, the reader's message and the fix: read as empty, it would lose the
// providers, the trusted folders and the preferences, and a later write would replace the file.
// A missing file passes.
Status require_readable_config(const std::filesystem::path& dir);

enum class RoundTripCheck { Missing, Ok };

// Reads the file into a TavikConfigRoundTrip and serialises it again (compact), without writing.
Result<RoundTripCheck> check_config_round_trip(const std::filesystem::path& dir);

// Sets `uiMode` ("inline" or "screen") in the user-level `settings.json` of the resolved
// configuration directory, keeping its other members. A file that does not hold a JSON object
// is reported and left alone.
Status persist_ui_mode(bool inline_mode);

// Writes one of the configuration directory's own files (`what` is "config", "settings" or
// "credentials") owner-only, whole, through a temporary file; a failure names the temporary file
// or the rename that failed.
Status write_private_config_file(const std::filesystem::path& path, std::string_view text, std::string_view what);

// How a configuration or settings file is named in an error: quoted and escaped, so a blank at
// either end, a quote or a line break in a folder's name is seen for what it is.
std::string path_text(const std::filesystem::path& path);

}  // namespace tavik::config
