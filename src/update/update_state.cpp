/*
 * Converts the update runner's record to and from JSON, reads and writes it on disk, and takes the
 * lock that keeps passes apart. Decoding goes from text to a document to the struct, and keys it
 * does not recognize travel along in `extra` so that encoding can write them back. Reading and
 * locking both keep an ordinary outcome, no file or a busy lock, distinct from a real failure.
 */
#include "update/update_state.hpp"

#include "platform/fs/atomic_write.hpp"
#include "platform/fs/files.hpp"
#include "platform/json/reader.hpp"

namespace tavik::update {
namespace {

json::ReadStatus read_source(const json::Node& n, InstallationSource& out) {
  std::string text;
  if (json::ReadStatus st = json::read_json(n, text); !st) return st;
  auto parsed = parse_installation_source(text);
  // An unrecognized source name is reported at its own node and fails the whole record; it is not
  // mapped to Unknown.
  if (!parsed) return json::custom_error(n, parsed.error().message());
  out = *parsed;
  return {};
}

json::ReadStatus read_state(const json::Node& n, PersistedUpdateState& out) {
  if (!n->is_object()) return json::invalid_type(n, "struct PersistedUpdateState");
  json::Value extra = json::Value::object();
  // Only "lastError" may be absent, which matches the encoder leaving it out when there is no
  // error. The remaining named keys must be present, and rest() collects the others.
  json::ReadStatus st =
      json::Record(n, "struct PersistedUpdateState")
          .required("lastRunUnixMs", out.last_run_unix_ms)
          .field("lastDetectedInstallationSource", json::Record::Presence::kRequired,
                 [&out](const json::Node& v) { return read_source(v, out.last_detected_installation_source); })
          .required("checkStatus", out.check_status)
          .defaulted("lastError", out.last_error)
          .required("autoInstallObserved", out.auto_install_observed)
          .required("installationAttempted", out.installation_attempted)
          .rest(extra)
          .no_positional()
          .finish();
  if (!st) return st;
  out.extra = std::move(extra);
  return {};
}

}  // namespace

std::string encode_update_state(const PersistedUpdateState& state) {
  json::OrderedValue doc = json::OrderedValue::object();
  doc["lastRunUnixMs"] = state.last_run_unix_ms;
  doc["lastDetectedInstallationSource"] = std::string(installation_source_name(state.last_detected_installation_source));
  doc["checkStatus"] = state.check_status;
  if (state.last_error) doc["lastError"] = *state.last_error;
  doc["autoInstallObserved"] = state.auto_install_observed;
  doc["installationAttempted"] = state.installation_attempted;
  if (state.extra.is_object()) {
    for (auto it = state.extra.begin(); it != state.extra.end(); ++it) {
      // Named fields win over a key of the same name in `extra`. Each value crosses as text
      // because `extra` and the ordered document are different JSON types.
      if (!doc.contains(it.key())) doc[it.key()] = json::OrderedValue::parse(json::dump(it.value()));
    }
  }
  return json::dump_pretty(doc) + "\n";
}

Result<PersistedUpdateState> decode_update_state(std::string_view bytes) {
  auto doc = json::parse_document(bytes);
  if (!doc) return std::move(doc).error();
  PersistedUpdateState out;
  json::ReadStatus st = read_state(json::root_node(*doc), out);
  // The error is built from the document's text, so `doc` must still be alive here.
  if (!st) return st.to_error(doc->text());
  return out;
}

Result<std::optional<PersistedUpdateState>> read_update_state(const std::filesystem::path& path) {
  auto bytes = fs::read_file_if_exists(path);
  if (!bytes) return std::move(bytes).error();
  // Two layers keep the cases apart: the outer Result carries a read failure, the inner optional
  // an absent file. An empty file is not absent and goes on to the decoder.
  if (!*bytes) return std::optional<PersistedUpdateState>();
  auto state = decode_update_state(**bytes);
  if (!state) return std::move(state).error();
  return std::optional<PersistedUpdateState>(std::move(*state));
}

Status write_update_state(const std::filesystem::path& path, const PersistedUpdateState& state) {
  return fs::write_private_file(path, encode_update_state(state));
}

std::string UpdateLockError::message() const {
  if (kind == Kind::Contended) return "another update process already holds lock " + fs::path_display(path);
  return "failed to acquire update lock " + fs::path_display(path) + ": " + source;
}

UpdateLockResult acquire_update_lock(const std::filesystem::path& lock_path) {
  UpdateLockResult out;
  // A lock the kernel holds for the open file, not a file whose presence is the lock: a run that
  // crashed leaves `update.lock` behind, and a presence lock would then refuse every later run for
  // good. Only a live holder makes another run stand aside.
  fs::LockOptions options;
  // The configuration directory may not exist yet on a first run, and the lock is taken before
  // anything else need have created it.
  options.create_parent_dirs = true;
  auto taken = fs::FileLock::try_lock(lock_path, options);
  // Exactly one of guard and error is set. A failed call is Io with its cause, a successful call
  // without a lock is Contended, and otherwise the lock moves into the guard, which releases it on
  // destruction.
  if (!taken) {
    out.error = UpdateLockError{UpdateLockError::Kind::Io, lock_path, taken.error().message()};
  } else if (!*taken) {
    out.error = UpdateLockError{UpdateLockError::Kind::Contended, lock_path, {}};
  } else {
    out.guard.emplace(std::move(**taken));
  }
  return out;
}

std::filesystem::path update_state_path(const std::filesystem::path& config_dir) {
  return config_dir / "update_state.json";
}
std::filesystem::path update_lock_path(const std::filesystem::path& config_dir) { return config_dir / "update.lock"; }

}  // namespace tavik::update
