#include "config/config_document.hpp"

#include "config/config_dir.hpp"
#include "platform/fs/atomic_write.hpp"
#include "platform/fs/files.hpp"
#include "platform/fs/settings_file.hpp"
#include "platform/json/reader.hpp"
#include "platform/text/control_escape.hpp"
#include "platform/text/text.hpp"
#include "protocol/debug_text.hpp"

namespace tavik::config {
namespace {

using json::Node;
using json::ReadStatus;
using json::Record;
using Presence = json::Record::Presence;

// Appended to every parse error of a user-edited file, after the reader's own message. The bare
// "failed to parse … at <path>: <reason>" would end there, but an error about bad input names the
// fix, and a user who meets this one has to know that tavik will not repair or replace the file
// for them; that rule is why the text goes on past the reader's words.
constexpr std::string_view kParseFix =
    "; fix the JSON in that file or move it aside (tavik does not overwrite a file it cannot parse)";

// The whole file as UTF-8 text, nullopt when missing: bytes that are not text fail the reading,
// with the system's own words (or the UTF-8 one) as the error.
Result<std::optional<std::string>> read_utf8_file(const std::filesystem::path& path) {
  auto text = fs::read_settings_file(path);
  if (!text) return std::move(text).error();
  if (text->has_value() && !text::is_valid_utf8(**text)) return Error("stream did not contain valid UTF-8");
  return std::move(*text);
}

// As read_utf8_file, the failure the cause of one naming the file; `what` names it in the error.
Result<std::optional<std::string>> read_text_file(const std::filesystem::path& path, std::string_view what) {
  auto text = read_utf8_file(path);
  if (!text) return std::move(text).error().context("failed to read " + std::string(what) + " at " + path_text(path));
  return std::move(*text);
}

ReadStatus read_providers(const Node& n, std::vector<CustomProvider>& out) { return json::read_json(n, out); }

// Writes `text` to `path` 0600 in a 0700 directory, whole, through a temporary file.
Status write_config_dir_file(const std::filesystem::path& dir, const std::filesystem::path& path, std::string_view text,
                             std::string_view what) {
  if (auto st = fs::create_private_dirs(dir); !st) {
    return std::move(st).error().context("failed to create " + std::string(what) + " dir " + path_text(dir));
  }
  return write_private_config_file(path, text, what);
}

}  // namespace

Status write_private_config_file(const std::filesystem::path& path, std::string_view text, std::string_view what) {
  fs::WriteTrace trace;
  if (auto st = fs::write_private_file(path, text, &trace); !st) {
    // The step that failed tells the user where to look: a folder they cannot write to, or a
    // file in the way of the rename.
    const std::string temp = trace.temp.empty() ? path_text(path) : path_text(trace.temp);
    if (trace.renaming) {
      return std::move(st).error().context("failed to rename " + temp + " to " + path_text(path) + " during " +
                                           std::string(what) + " update");
    }
    return std::move(st).error().context("failed to write temp " + std::string(what) + " at " + temp);
  }
  return ok_status();
}

std::string path_text(const std::filesystem::path& path) {
  std::string out;
  protocol::debug_text(out, path);
  return out;
}

ReadStatus read_json(const Node& n, TavikConfig& out) {
  TavikConfig c;
  ReadStatus st = Record(n, "struct TavikConfig")
                      .optional("activeCustomProvider", c.active_custom_provider)
                      .field("customProviders", Presence::kDefaulted,
                             [&c](const Node& p) { return read_providers(p, c.custom_providers); })
                      .finish();
  if (st) out = std::move(c);
  return st;
}

ReadStatus read_json(const Node& n, TavikConfigRoundTrip& out) {
  TavikConfigRoundTrip c;
  ReadStatus st = Record(n, "struct TavikConfigRoundTrip")
                      .optional("activeCustomProvider", c.active_custom_provider)
                      .field("customProviders", Presence::kDefaulted,
                             [&c](const Node& p) { return read_providers(p, c.custom_providers); })
                      .rest(c.rest)
                      .no_positional()
                      .finish();
  if (st) out = std::move(c);
  return st;
}

json::OrderedValue to_json(const TavikConfigRoundTrip& record) {
  json::OrderedValue out = json::OrderedValue::object();
  if (record.active_custom_provider) out["activeCustomProvider"] = *record.active_custom_provider;
  if (!record.custom_providers.empty()) {
    json::OrderedValue list = json::OrderedValue::array();
    for (const auto& p : record.custom_providers) list.push_back(to_json(p));
    out["customProviders"] = std::move(list);
  }
  if (record.rest.is_object()) {
    for (auto it = record.rest.begin(); it != record.rest.end(); ++it) out[it.key()] = json::OrderedValue(it.value());
  }
  return out;
}

std::filesystem::path config_file_path(const std::filesystem::path& dir) { return dir / kConfigFileName; }

Result<std::optional<TavikConfig>> read_config_json(const std::filesystem::path& path) {
  auto text = read_text_file(path, "tavik config.json");
  if (!text) return std::move(text).error();
  if (!text->has_value()) return std::optional<TavikConfig>();
  auto config = json::read_text<TavikConfig>(**text);
  if (!config) {
    return Error("failed to parse tavik config.json at " + path_text(path) + ": " + config.error().message() +
                 std::string(kParseFix));
  }
  return std::optional<TavikConfig>(std::move(*config));
}

Result<TavikConfigRoundTrip> parse_config_document(std::string_view text) {
  return json::read_text<TavikConfigRoundTrip>(text);
}

Result<TavikConfigRoundTrip> read_config_document(const std::filesystem::path& dir) {
  const std::filesystem::path path = config_file_path(dir);
  auto text = read_text_file(path, "config");
  if (!text) return std::move(text).error();
  if (!text->has_value()) return TavikConfigRoundTrip{};
  auto record = parse_config_document(**text);
  if (!record) {
    return Error("failed to parse config at " + path_text(path) + ": " + record.error().message() +
                 std::string(kParseFix));
  }
  return std::move(*record);
}

Status write_config_file(const std::filesystem::path& dir, const TavikConfigRoundTrip& record) {
  const std::string text = json::dump_pretty(to_json(record));
  return write_config_dir_file(dir, config_file_path(dir), text, "config");
}

Status update_config_file(const std::filesystem::path& dir,
                          const std::function<Status(TavikConfigRoundTrip&)>& change) {
  auto record = read_config_document(dir);
  if (!record) return std::move(record).error();
  if (auto st = change(*record); !st) return st;
  return write_config_file(dir, *record);
}

json::Value default_config_document() {
  json::Value doc = json::Value::object();
  doc["customProviders"] = json::Value::array();
  return doc;
}

ConfigFileCheck check_config_file(const std::filesystem::path& dir) {
  ConfigFileCheck check;
  const std::filesystem::path path = config_file_path(dir);
  auto invalid = [&](std::string error) {
    check.kind = ConfigFileCheck::Kind::Invalid;
    check.path = path;
    check.error = std::move(error);
    check.default_document = default_config_document();
    return check;
  };
  auto text = read_utf8_file(path);
  if (!text) return invalid(text.error().reason());
  if (!text->has_value()) return check;
  auto value = json::parse(**text);
  if (!value) return invalid(value.error().message());
  check.kind = ConfigFileCheck::Kind::Valid;
  return check;
}

namespace {

// What config.json holds when it is JSON but not the object that holds trust and providers.
std::optional<std::string> config_not_an_object(const std::filesystem::path& file) {
  auto text = fs::read_settings_file(file);
  if (!text || !*text) return std::nullopt;
  auto value = json::parse(**text);
  if (!value || value->is_object()) return std::nullopt;
  switch (value->type()) {
    case json::Value::value_t::array:
      return "a JSON array";
    case json::Value::value_t::string:
      return "a JSON string";
    case json::Value::value_t::boolean:
      return "a JSON boolean";
    case json::Value::value_t::null:
      return "JSON null";
    default:
      return "a JSON number";
  }
}

}  // namespace

Status require_readable_config(const std::filesystem::path& dir) {
  if (const auto check = check_config_file(dir); check.kind == ConfigFileCheck::Kind::Invalid) {
    return Error("the configuration file " + fs::path_display(check.path) + " cannot be read: " + check.error +
                 ". Fix the file (or run `tavik` in a terminal, which offers to reset it and keeps the damaged "
                 "copy) and start again.");
  }
  const std::filesystem::path file = config_file_path(dir);
  if (auto held = config_not_an_object(file)) {
    return Error("the configuration file " + fs::path_display(file) + " cannot be read: it holds " + *held +
                 ", where a JSON object (the providers, the trusted folders and the preferences) is expected. "
                 "Fix the file and start again.");
  }
  return ok_status();
}

Result<RoundTripCheck> check_config_round_trip(const std::filesystem::path& dir) {
  const std::filesystem::path path = config_file_path(dir);
  // The doctor reports this beside the file's own check, which already says what to do about a
  // file that does not parse: these texts say which step failed, and why a read failed.
  auto text = read_text_file(path, "config");
  if (!text) return std::move(text).error();
  if (!text->has_value()) return RoundTripCheck::Missing;
  auto record = parse_config_document(**text);
  if (!record) return Error("failed to parse config at " + path_text(path) + ": " + record.error().message());
  // The writer cannot fail (invalid UTF-8 is replaced), so serialising is the whole check.
  (void)json::dump(to_json(*record));
  return RoundTripCheck::Ok;
}

Status persist_ui_mode(bool inline_mode) {
  const std::filesystem::path dir = resolve_config_dir();
  const std::filesystem::path path = dir / kSettingsFileName;
  auto text = read_text_file(path, "settings");
  if (!text) return std::move(text).error();
  json::Value settings = json::Value::object();
  if (text->has_value()) {
    auto parsed = json::parse(**text);
    if (!parsed) {
      return Error("failed to parse settings at " + path_text(path) + ": " + parsed.error().message() +
                   std::string(kParseFix));
    }
    if (!parsed->is_object()) return Error("settings at " + path_text(path) + " must be a JSON object");
    settings = std::move(*parsed);
  }
  settings["uiMode"] = inline_mode ? "inline" : "screen";
  return write_config_dir_file(dir, path, json::dump_pretty(settings), "settings");
}

}  // namespace tavik::config
