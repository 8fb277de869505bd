/*
 * Gathers the inputs of an update check from the environment, runs the check as one registry
 * request, and renders the status lines. update_check_inputs fills the struct that
 * check_for_update consumes; the check then reads the preferences from the configuration
 * directory, picks the channel, fetches the package's metadata and compares the version its
 * dist-tag names with the running one. A failing step ends the coroutine with an Error, so a
 * result always carries a found version and a decision. The status path is separate and sends no
 * request: the view normalizes the preferences, and the formatter lays them out.
 */
#include "update/update_check.hpp"

#include <cstdlib>

#include "config/config_dir.hpp"
#include "platform/http/client.hpp"
#include "platform/json/reader.hpp"
#include "platform/text/text.hpp"
#include "platform/base/environment.hpp"

namespace tavik::update {
namespace {

constexpr std::string_view kDefaultRegistry = "https://registry.npmjs.org/";
constexpr std::string_view kDefaultPackage = "@morvatel/tavik";
// The registry's whole document of a package with many versions runs to megabytes.
constexpr std::size_t kMaxMetadataBytes = std::size_t{64} << 20;

// An unset, blank or invalid UTF-8 variable reads as absent, so callers supply defaults with
// value_or. Surrounding blanks are dropped: " x " gives "x".
std::optional<std::string> env_text(const char* name) {
  const std::optional<std::string> value = env::get(name);
  if (!value) return std::nullopt;
  std::string_view v = text::trim(*value);
  if (v.empty() || !text::is_valid_utf8(v)) return std::nullopt;
  return std::string(v);
}

struct NpmRegistryMetadata {
  std::map<std::string, std::string> dist_tags;
};

// A document that is not an object or lacks "dist-tags" is a read error, so a later lookup never
// mistakes it for a package without the wanted tag.
json::ReadStatus read_json(const json::Node& n, NpmRegistryMetadata& out) {
  if (!n->is_object()) return json::invalid_type(n, "struct NpmRegistryMetadata");
  return json::Record(n, "struct NpmRegistryMetadata").required("dist-tags", out.dist_tags).finish();
}

}  // namespace

std::string_view current_version() { return TAVIK_VERSION; }

UpdateCheckInputs update_check_inputs() {
  UpdateCheckInputs in;
  in.config_dir = config::resolve_config_dir();
  in.registry_base_url = env_text("TAVIK_UPDATE_REGISTRY_URL").value_or(std::string(kDefaultRegistry));
  // metadata_url appends the package name directly, so a base ending in "/npm" would run into the
  // name without this slash.
  if (!in.registry_base_url.ends_with('/')) in.registry_base_url += '/';
  in.package_name = env_text("TAVIK_UPDATE_PACKAGE").value_or(std::string(kDefaultPackage));
  in.current_version = std::string(current_version());
  return in;
}

// The result serves both as the dist-tag to look up and as the suffix of the install command, so
// free-form preference text reaches neither.
std::string update_channel(const config::UpdatePreferences& preferences) {
  if (preferences.channel && text::trim(*preferences.channel) == "stable") return "stable";
  return "latest";
}

std::string metadata_url(const std::string& base, const std::string& package) {
  std::string out = base;
  // The slash of a scoped name is escaped to keep the name one path segment: "@a/b" is appended as
  // "@a%2fb". Other characters pass unchanged.
  for (char c : package) {
    if (c == '/') {
      out += "%2f";
    } else {
      out += c;
    }
  }
  return out;
}

// The inputs are taken by value because the coroutine's frame must own them across its
// suspensions; a reference could outlive the caller's object.
async::Task<Result<UpdateCheckResult>> check_for_update(UpdateCheckInputs inputs) {
  auto preferences = config::read_update_preferences(inputs.config_dir);
  if (!preferences) co_return std::move(preferences).error();
  // Disabled checks end here, before a request is built, and reach the caller as an error rather
  // than as a decision.
  if (preferences->disabled) co_return Error("update checks disabled by config");
  const std::string channel = update_channel(*preferences);
  UpdateCheckResult result;
  result.current_version = inputs.current_version;
  result.package_name = inputs.package_name;
  result.metadata_url = metadata_url(inputs.registry_base_url, inputs.package_name);

  http::Client client;
  http::Request request;
  request.url = result.metadata_url;
  request.connect_timeout = inputs.deadline;
  request.total_timeout = inputs.deadline;
  auto response = co_await client.send(std::move(request));
  if (!response) co_return Error(response.error().message());
  auto body = co_await response->read_all(kMaxMetadataBytes);
  if (!body) co_return Error(body.error().message());
  auto metadata = json::read_text<NpmRegistryMetadata>(*body);
  if (!metadata) co_return std::move(metadata).error();
  auto tag = metadata->dist_tags.find(channel);
  // There is no fallback between channels: a package without a "stable" tag fails the check
  // instead of following "latest".
  if (tag == metadata->dist_tags.end()) {
    co_return Error("npm metadata for " + inputs.package_name + " had no " + channel + " dist-tag");
  }
  result.latest_version = tag->second;
  result.decision = decide_update(false, inputs.current_version, result.latest_version, std::nullopt);
  // This overrides whatever decide_update chose. The match is on exact text, so skipping 1.2.0
  // does not suppress 1.2.1, and an unset preference equals no version.
  if (result.latest_version == preferences->skipped_version || result.latest_version == preferences->dismissed_version)
    result.decision = UpdateDecision{UpdateDecision::Kind::Suppressed, {}};
  // The command names the channel, not latest_version, so npm resolves the tag again when the user
  // runs it.
  result.install_command = "npm install -g " + inputs.package_name + "@" + channel;
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  // A clock set before 1970 gives a negative count, which would wrap to a huge unsigned value; it
  // is recorded as 0.
  result.completed_at_ms = now.count() < 0 ? 0 : std::uint64_t(std::chrono::duration_cast<std::chrono::milliseconds>(now).count());
  co_return result;
}

std::string_view auto_install_support(InstallationSource source) {
  switch (source) {
    case InstallationSource::NpmGlobal:
    case InstallationSource::NpmLocal:
      return "not active yet; notify-only until updater service/lock/state support lands";
    case InstallationSource::Native:
      return "native standalone auto-install is not active yet; notify-only";
    case InstallationSource::PackageManager:
      return "package-manager installs are notify-only";
    case InstallationSource::Development:
      return "development checkout; notify-only";
    case InstallationSource::Unknown:
      return "installation source is unknown; notify-only";
  }
  // Reached only for a value outside the named enumerators; the switch has no default, so
  // compilers can warn when a new source is not handled.
  return "";
}

UpdateStatusView update_status_view(const config::UpdatePreferences& p, const DetectedInstallation& installation) {
  UpdateStatusView view;
  // This is the user's own trimmed text, not update_channel's choice: "beta" is shown as "beta"
  // while a check follows "latest".
  view.channel = p.channel ? std::string(text::trim(*p.channel)) : std::string();
  if (view.channel.empty()) view.channel = "latest";
  view.skipped_version = p.skipped_version.value_or("(none)");
  view.dismissed_version = p.dismissed_version.value_or("(none)");
  view.installation = installation;
  view.disabled = p.disabled;
  view.auto_install = p.auto_install;
  return view;
}

std::vector<std::string> format_update_status(const UpdateStatusView& view) {
  auto yes_no = [](bool b) { return std::string(b ? "yes" : "no"); };
  return {
      "disabled: " + yes_no(view.disabled),
      "autoInstall: " + yes_no(view.auto_install),
      "installationSource: " + std::string(installation_source_name(view.installation.installation_source)),
      "autoInstallSupported: no",
      "autoInstallSupport: " + std::string(auto_install_support(view.installation.installation_source)),
      "installationEvidence: " + view.installation.evidence,
      "channel: " + view.channel,
      "skippedVersion: " + view.skipped_version,
      "dismissedVersion: " + view.dismissed_version,
  };
}

std::string update_status_text(const config::UpdatePreferences& preferences, const DetectedInstallation& installation) {
  std::string out;
  for (const auto& line : format_update_status(update_status_view(preferences, installation))) {
    // The separator goes before each line but the first, so the text has no trailing newline.
    if (!out.empty()) out += '\n';
    out += line;
  }
  return out;
}

}  // namespace tavik::update
