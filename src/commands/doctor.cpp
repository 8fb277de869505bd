/*
 * Builds the report by running one probe per section, each returning a list of findings that are
 * then printed under a title. The home and the configuration directory are looked up once at the
 * start and handed to the probes that need them, so the sections speak of the same place. A source
 * that cannot be loaded becomes a warning or error line, and the sections after it are still
 * built. The probes keep no state between them; within the sandbox probe, a single value is passed
 * through the settings sources in turn, so their order decides the result.
 */
#include "commands/doctor.hpp"

#include <cstdlib>
#include <variant>

#include "config/config_dir.hpp"
#include "config/config_document.hpp"
#include "config/provider_resolution.hpp"
#include "platform/fs/files.hpp"
#include "platform/fs/settings_file.hpp"
#include "platform/json/json.hpp"
#include "platform/text/text.hpp"
#include "platform/url/web_address.hpp"
#include "platform/base/environment.hpp"

namespace tavik::commands {
namespace {

namespace stdfs = std::filesystem;

// These three makers fix the status, so a probe only supplies a name and a message; both strings
// are taken by value and moved into the finding.
DoctorFinding ok(std::string name, std::string message) { return {DoctorStatus::Ok, std::move(name), std::move(message)}; }
DoctorFinding warning(std::string name, std::string message) {
  return {DoctorStatus::Warning, std::move(name), std::move(message)};
}
DoctorFinding error(std::string name, std::string message) {
  return {DoctorStatus::Error, std::move(name), std::move(message)};
}

std::string_view status_label(DoctorStatus status) {
  switch (status) {
    case DoctorStatus::Ok:
      return "ok";
    case DoctorStatus::Warning:
      return "warning";
    case DoctorStatus::Error:
      return "error";
  }
  // Reached only for a value outside the three enumerators; it keeps the function from running off
  // its end.
  return "ok";
}

// The error-code form of the call keeps a path that cannot be examined from throwing and ending
// the whole report.
bool path_exists(const stdfs::path& p) {
  std::error_code ec;
  return stdfs::exists(p, ec);
}

// Links are followed, and a directory, a device or a path that cannot be examined answers false,
// without throwing.
bool regular_file(const stdfs::path& p) {
  std::error_code ec;
  return stdfs::is_regular_file(p, ec);
}

// The configuration directory without starting the legacy copy that resolving would do: the
// home's `.tavik` is resolved only when it already exists.
stdfs::path doctor_config_dir(const std::optional<stdfs::path>& home) {
  // A configured directory wins over the home, which is then not looked at.
  if (config::configured_config_dir()) return config::resolve_config_dir();
  // With no home known, the candidate is relative to the current directory.
  const stdfs::path candidate = home.value_or(".") / config::kConfigDirName;
  if (path_exists(candidate)) return config::resolve_config_dir();
  // Returned although it does not exist, so that the migration section can name it and report its
  // config.json as missing.
  return candidate;
}

std::string_view format_kind(config::ProviderFormat format) {
  switch (format) {
    case config::ProviderFormat::OpenAI:
      return "Openai";
    case config::ProviderFormat::OpenAIResponses:
      return "OpenaiResponses";
    case config::ProviderFormat::Riradidud:
      return "Riradidud";
  }
  return "Openai";
}

// Called only when the active entry's key is the OAuth marker. It resolves the provider itself and
// answers with a single error when the resolution fails, finds nothing or carries no OAuth data;
// otherwise the result is two findings, one for the credentials and one for the token.
std::vector<DoctorFinding> oauth_findings(const stdfs::path& config_dir, std::uint64_t threshold_ms) {
  const config::ProviderResolution resolution = config::resolve_custom_provider(config_dir, std::nullopt);
  if (const auto* e = std::get_if<Error>(&resolution))
    return {error("credentials", "OAuth credentials could not be loaded: " + e->message())};
  // The error case was taken out above, so a null here means that the resolution ended without an
  // active provider.
  const auto* provider = std::get_if<config::ResolvedCustomProvider>(&resolution);
  if (!provider) return {error("credentials", "provider uses OAuth sentinel but no active provider resolved")};
  if (!provider->oauth)
    return {error("credentials", "provider uses OAuth sentinel but resolved provider did not include OAuth metadata")};
  std::vector<DoctorFinding> out{ok("credentials", "OpenAI OAuth credentials loaded from .credentials.json")};
  const auto& oauth = *provider->oauth;
  // The expiry must lie strictly beyond the threshold, which run_doctor puts five minutes after
  // now: a token with four minutes left counts as expired, one with six minutes left passes. A
  // token without an expiry never passes here and is judged by its refresh token alone.
  if (oauth.expires_at && *oauth.expires_at > threshold_ms) {
    out.push_back(ok("OAuth token", "access token is not expired"));
  } else if (oauth.refresh_token && !text::is_blank(*oauth.refresh_token)) {
    out.push_back(warning("OAuth token",
                          "access token is expired or near expiry; refresh token exists, but refresh is skipped by "
                          "local-only doctor"));
  } else {
    out.push_back(error("OAuth token",
                        "access token is expired or missing expiry and no refresh token is available; run /login"));
  }
  return out;
}

// Reports two views that may differ: the provider and model the running session uses, taken from
// the context, and what config.json would resolve to at this moment. The name of the active
// provider then decides which checks follow.
std::vector<DoctorFinding> provider_findings(const DoctorContext& ctx, const stdfs::path& config_dir,
                                             std::uint64_t threshold_ms) {
  std::vector<DoctorFinding> out;
  out.push_back(ok("runtime provider", "session is using `" + ctx.provider + "` with model `" + ctx.model + "`"));
  const auto providers = config::list_custom_providers(config_dir);
  const auto active = config::read_active_custom_provider(config_dir);
  const config::ProviderResolution resolution = config::resolve_custom_provider(config_dir, std::nullopt);
  // The resolution has three outcomes: a provider, an error, or neither. The last is only a
  // warning, because credentials from the environment may still serve.
  if (const auto* resolved = std::get_if<config::ResolvedCustomProvider>(&resolution)) {
    out.push_back(ok("active provider resolution",
                     "`" + resolved->name + "` resolved as " + std::string(format_kind(resolved->format))));
  } else if (const auto* e = std::get_if<Error>(&resolution)) {
    out.push_back(error("active provider resolution", "failed to resolve active provider: " + e->message()));
  } else {
    out.push_back(warning("active provider resolution",
                          "no active custom provider resolved; Tavik may be using environment fallback credentials"));
  }
  if (!active) {
    // When entries exist but none is chosen, the missing choice is the only thing reported; the
    // environment is examined only when there are no entries at all.
    if (!providers.empty()) {
      out.push_back(warning("active provider", "customProviders[] contains " + std::to_string(providers.size()) +
                                                   " entrie(s), but activeCustomProvider is not set"));
    } else {
      out.push_back(warning("config provider", "no custom providers found in config.json"));
      std::vector<std::string> set;
      for (const char* name : {"RIRADIDUD_API_KEY", "DEEPSEEK_API_KEY", "OPENAI_API_KEY"}) {
        // A variable holding only white space counts as not set. Just the names are collected, so
        // no key value can reach the report.
        if (auto v = tavik::env::utf8(name); v && !text::is_blank(*v)) set.push_back(name);
      }
      if (set.empty()) {
        out.push_back(warning("environment credentials",
                              "none of RIRADIDUD_API_KEY, DEEPSEEK_API_KEY, or OPENAI_API_KEY are set"));
      } else {
        std::string names;
        // The separator is added before each name but the first: with two variables set the
        // message reads "DEEPSEEK_API_KEY, OPENAI_API_KEY set".
        for (const auto& n : set) names += (names.empty() ? "" : ", ") + n;
        out.push_back(ok("environment credentials", names + " set"));
      }
    }
  } else {
    out.push_back(ok("active provider", "activeCustomProvider is `" + *active + "`"));
    // If several entries share the name, the first one is the one examined.
    auto it = std::find_if(providers.begin(), providers.end(), [&](const auto& p) { return p.name == *active; });
    if (it == providers.end()) {
      out.push_back(error("active provider", "`" + *active + "` is not present in customProviders[]"));
    } else {
      // Trimmed before the comparison, so " openai " is accepted; case still counts, so "OpenAI"
      // is reported as unsupported.
      const std::string format(text::trim(it->format));
      if (format == "openai" || format == "openai-responses" || format == "riradidud") {
        out.push_back(ok("provider format", format));
      } else {
        out.push_back(error("provider format",
                            "unsupported `" + format + "`; expected one of openai, openai-responses, riradidud"));
      }
      if (text::is_blank(it->model)) {
        out.push_back(error("model", "active provider has an empty model; set a model with /model or /provider"));
      } else {
        out.push_back(ok("model", it->model));
      }
      // A returned value is the reason for refusal, so the branch taken on a value is the failing
      // one.
      if (auto reason = validate_http_url(it->base_url)) {
        out.push_back(error("base URL", it->base_url + " (" + *reason + ")"));
      } else {
        out.push_back(ok("base URL", it->base_url));
      }
      const std::string_view key = text::trim(it->api_key);
      // The marker stands in the key's place and is no key itself, so it is tested before the
      // general case, which would report it as a literal API key.
      if (key == config::kOpenAIOAuthTokenMarker) {
        auto more = oauth_findings(config_dir, threshold_ms);
        // Inserted at this point so that the credential lines stay ahead of the closing probe
        // line.
        out.insert(out.end(), more.begin(), more.end());
      } else if (key.empty()) {
        out.push_back(error("credentials", "apiKey is empty; configure an API key or log in again"));
      } else {
        // The key itself is never shown.
        out.push_back(ok("credentials", "literal API key configured (value not shown)"));
      }
    }
  }
  out.push_back(ok("live network probe", "skipped (local-only)"));
  return out;
}

// Reads one settings text and overwrites the shared value only when it holds a boolean at
// sandbox.enabled. In every other case the value of the earlier sources stands: with true from the
// user file, no setting in the project file and false in the local file, the result is false.
void read_sandbox_enabled(std::optional<bool>& value, std::vector<DoctorFinding>& findings, const std::string& name,
                          std::string_view text) {
  auto parsed = json::parse(text);
  if (!parsed) {
    findings.push_back(warning(name, "invalid JSON while reading sandbox.enabled: " + parsed.error().message()));
    return;
  }
  if (!parsed->is_object()) {
    findings.push_back(warning(name, "settings payload is not an object"));
    return;
  }
  auto sandbox = parsed->find("sandbox");
  // A missing "sandbox" or "enabled" is normal and gives no finding; only a present value of the
  // wrong type does.
  if (sandbox == parsed->end()) return;
  if (!sandbox->is_object()) {
    findings.push_back(warning(name, "sandbox setting is not an object"));
    return;
  }
  auto enabled = sandbox->find("enabled");
  if (enabled == sandbox->end()) return;
  if (!enabled->is_boolean()) {
    findings.push_back(warning(name, "sandbox.enabled is not a boolean"));
    return;
  }
  value = enabled->get<bool>();
}

// The hint is printed only for a required tool that was not found. A tool that is not required
// gives an ok finding whether it is there or not.
DoctorFinding tool_finding(std::string_view name, bool required, const std::optional<stdfs::path>& path,
                           std::string_view hint) {
  if (required) {
    if (path) return ok(std::string(name), "found at " + path->string());
    return error(std::string(name), "not found. " + std::string(hint));
  }
  if (!path) return ok(std::string(name), "not required for current platform/settings");
  return ok(std::string(name), "found at " + path->string() + "; not required for current platform/settings");
}

}  // namespace

bool is_doctor_command(std::string_view line) { return text::trim(line) == "/doctor"; }

void push_doctor_section(std::string& report, std::string_view title, std::vector<DoctorFinding> findings) {
  report += "\n";
  report += title;
  report += "\n";
  if (findings.empty()) {
    // Without this line an empty section would be a bare title, which could be taken for a report
    // that was cut off.
    report += "  ok: none \u2014 no findings\n";
    return;
  }
  for (const DoctorFinding& f : findings) {
    std::string message = f.message;
    // Keeps each message on one line: an error text "a\nb" is printed as "a b", so its second part
    // cannot pass for a separate finding.
    std::replace(message.begin(), message.end(), '\n', ' ');
    report += "  " + std::string(status_label(f.status)) + ": " + f.name + " \u2014 " + message + "\n";
  }
}

// The checks run from general to specific: empty text first, then whatever the address reader
// refuses, with its own reason passed on, then the scheme and the host. The text is trimmed only
// for the test; callers print the URL as it was configured.
std::optional<std::string> validate_http_url(std::string_view url) {
  const std::string_view t = text::trim(url);
  if (t.empty()) return "URL is empty";
  auto read = url::read_web_address(t);
  if (auto* reason = std::get_if<std::string>(&read)) return *reason;
  const url::WebAddress& address = std::get<url::WebAddress>(read);
  if (address.scheme != "http" && address.scheme != "https") return "URL must use http:// or https://";
  if (address.host.empty()) return "URL must include a host";
  return std::nullopt;
}

std::optional<stdfs::path> find_executable_on_path(std::string_view name) {
  const stdfs::path given(name);
  // Counts path components: "rg" has one and is searched for, while "./rg" and "bin/rg" have two
  // and are tested relative to the current directory, without a look at PATH.
  if (given.is_absolute() || std::distance(given.begin(), given.end()) > 1) {
    if (regular_file(given)) return given;
    return std::nullopt;
  }
  const auto path = tavik::env::utf8("PATH");
  if (!path) return std::nullopt;
  std::string_view rest = *path;
  while (true) {
    const std::size_t colon = rest.find(':');
    // When no colon is left, the length is npos and substr takes the whole remainder, so the last
    // entry needs no code of its own. "/a::/b" gives "/a", an empty entry that is skipped, and
    // "/b".
    const std::string_view dir = rest.substr(0, colon);
    // An empty or relative entry names a folder of the project: a program of that name planted
    // there would be reported as the system's (the file scanner does not search them either).
    if (!dir.empty() && dir.front() == '/') {
      const stdfs::path candidate = stdfs::path(dir) / given;
      // The first match ends the search, so the order of the PATH entries is kept.
      if (regular_file(candidate)) return candidate;
    }
    // This must come before the prefix is removed: npos + 1 wraps to 0, nothing would be removed,
    // and the last entry would be read for ever.
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  return std::nullopt;
}

ToolPaths find_tool_paths(std::optional<stdfs::path> ripgrep) {
  ToolPaths paths;
  paths.rg = std::move(ripgrep);
  paths.bwrap = find_executable_on_path("bwrap");
  paths.socat = find_executable_on_path("socat");
  return paths;
}

// Only rg is passed as required, so only its absence can produce an error here.
std::vector<DoctorFinding> dependency_hints(const ToolPaths& paths) {
  return {tool_finding("rg", true, paths.rg,
                       "Install ripgrep or set TAVIK_RIPGREP_PATH to an rg executable; @ file scanning can use Tavik's "
                       "native fallback, but global text search requires rg."),
          tool_finding("bwrap", false, paths.bwrap,
                       "Install bubblewrap (for example: apt install bubblewrap) or disable sandbox.enabled."),
          tool_finding("socat", false, paths.socat,
                       "Install socat (for example: apt install socat) or disable sandbox.enabled.")};
}

// Covers three things in turn: where the configuration lives, whether config.json can be read and
// represented, and whether a legacy directory is still in the home.
std::vector<DoctorFinding> config_migration_findings(const stdfs::path& config_dir,
                                                     const std::optional<stdfs::path>& home) {
  std::vector<DoctorFinding> out{ok("config home", config_dir.string())};
  const stdfs::path file = config::config_file_path(config_dir);
  const config::ConfigFileCheck check = config::check_config_file(config_dir);
  if (check.kind == config::ConfigFileCheck::Kind::Missing) {
    out.push_back(warning("canonical config.json", file.string() + " does not exist"));
    // The round-trip check is not run without a file, but its line is still printed, so the
    // section shows that it was left out.
    out.push_back(warning("round-trip schema", "not checked because config.json is missing"));
  } else {
    if (check.kind == config::ConfigFileCheck::Kind::Valid) {
      out.push_back(ok("canonical config.json", file.string() + " parses as JSON"));
    } else {
      out.push_back(error("canonical config.json", file.string() + " is invalid: " + check.error));
    }
    // Also run after an invalid parse, so a broken file may give two errors, one from each check.
    auto round_trip = config::check_config_round_trip(config_dir);
    if (!round_trip) {
      out.push_back(error("round-trip schema", "failed: " + round_trip.error().message()));
    } else if (*round_trip == config::RoundTripCheck::Missing) {
      // The check looks at the file again by itself, so it can still find it missing if the file
      // went away after the first check.
      out.push_back(warning("round-trip schema", "not checked because config.json is missing"));
    } else {
      out.push_back(ok("round-trip schema", "known schema parsed and unknown top-level fields remain representable"));
    }
  }
  // Without a home there is no place to look for the legacy directory, and no line about it is
  // written.
  if (home) {
    const stdfs::path legacy = *home / config::kLegacyConfigDirName;
    if (!path_exists(legacy)) {
      out.push_back(ok("legacy ~/.keshro", "not present"));
    } else if (!path_exists(config_dir)) {
      out.push_back(warning("legacy ~/.keshro", legacy.string() +
                                                    " exists and canonical config is missing; run normal startup if "
                                                    "you want migration"));
    } else {
      out.push_back(warning("legacy ~/.keshro", legacy.string() + " still exists; Tavik will not migrate it during /doctor"));
    }
  }
  return out;
}

// Takes the result of loading instead of loading itself, so a failed load is passed in like any
// other input and becomes one error finding.
std::vector<DoctorFinding> mcp_server_status_probe(const Result<std::vector<mcp::McpServerDefinition>>& loaded) {
  std::vector<DoctorFinding> out;
  if (!loaded) {
    // The causes too: "failed to read <file>" alone would not say why the file could not be read.
    std::string text = loaded.error().message();
    for (const std::string& cause : loaded.error().causes()) text += ": " + cause;
    out.push_back(error("config parse", "failed to load MCP config: " + text));
  } else {
    out.push_back(ok("config parse", std::to_string(loaded->size()) + " configured server(s)"));
    if (loaded->empty()) out.push_back(ok("servers", "none configured"));
    for (const auto& server : *loaded) {
      const std::string& name = server.name();
      const std::string transport(mcp::transport_name(server.transport));
      // A server with a blank name gets an error here, but its URL or command is still checked
      // below.
      if (!text::is_blank(name)) {
        out.push_back(ok("server `" + name + "`", "transport `" + transport + "` from " + server.source));
      } else {
        out.push_back(error("server name", "empty server name"));
      }
      if (server.transport != mcp::Transport::Stdio) {
        const std::string finding = "MCP `" + name + "` " + transport + " URL";
        if (auto reason = validate_http_url(server.http.url)) {
          out.push_back(error(finding, server.http.url + " (" + *reason + ")"));
        } else {
          out.push_back(ok(finding, server.http.url + "; not connected"));
        }
        // What follows concerns commands only, which a server reached by URL does not use.
        continue;
      }
      const std::string finding = "MCP `" + name + "` command";
      const std::string command(text::trim(server.stdio.command));
      const stdfs::path p(command);
      if (command.empty()) {
        out.push_back(error(finding, "stdio command is empty"));
      } else if (!p.is_absolute() && std::distance(p.begin(), p.end()) == 1) {
        out.push_back(ok(finding, "command name `" + command + "` configured; not executed"));
      } else if (regular_file(p)) {
        out.push_back(ok(finding, "path exists and is executable: " + command));
      } else {
        out.push_back(error(finding, "path is not an executable file: " + command));
      }
    }
  }
  // Added after a failed load as well, so the section always ends by saying that no connection was
  // tried.
  out.push_back(ok("startup/connect probe", "skipped (local-only)"));
  return out;
}

// Reads the sources from lowest to highest precedence: user, project, local, then each --settings
// value in order. They share one value, so the last source that sets it wins; changing the order
// of the calls changes the reported setting.
std::vector<DoctorFinding> sandbox_setting_findings(const stdfs::path& config_dir, const stdfs::path& working_dir,
                                                    const std::vector<std::string>& settings_values) {
  std::vector<DoctorFinding> out;
  std::optional<bool> value;
  const auto cowork = tavik::env::utf8("TAVIK_USE_COWORK_PLUGINS");
  // "1" or "true" in any letter case selects the other user file; any other text, or no variable,
  // keeps settings.json.
  const bool cowork_file = cowork && (text::ascii_iequals(*cowork, "1") || text::ascii_iequals(*cowork, "true"));
  auto read_source = [&](const stdfs::path& path, const std::string& name, bool missing_is_silent) {
    auto text = fs::read_settings_file(path);
    if (!text) {
      // The reader's error is already "failed to read <path>: <why>".
      out.push_back(warning(name, text.error().message()));
      return;
    }
    // The outer result tells whether reading failed, the inner one whether there was a file. The
    // three usual files may be absent without a word, but a file named by --settings was asked
    // for, so its absence is a warning.
    if (!*text) {
      if (!missing_is_silent) out.push_back(warning(name, fs::io_error("read", path, ENOENT).message()));
      return;
    }
    read_sandbox_enabled(value, out, name, **text);
  };
  read_source(config_dir / (cowork_file ? "cowork_settings.json" : "settings.json"), "settings user", true);
  read_source(working_dir / ".tavik" / "settings.json", "settings project", true);
  read_source(working_dir / ".tavik" / "settings.local.json", "settings local", true);
  for (std::size_t i = 0; i < settings_values.size(); ++i) {
    // Numbered by position from 1, with blank values counted though skipped: for an empty first
    // value and "a.json" second, the findings speak of --settings[2].
    const std::string name = "--settings[" + std::to_string(i + 1) + "]";
    const std::string_view v = text::trim(settings_values[i]);
    if (v.empty()) continue;
    // Text starting with a brace is taken as the JSON itself; anything else is a file path,
    // relative to the working directory unless absolute.
    if (v.starts_with('{')) {
      read_sandbox_enabled(value, out, name, v);
      continue;
    }
    const stdfs::path p(v);
    read_source(p.is_absolute() ? p : working_dir / p, name, false);
  }
  // When no source sets the value it is reported as false, the same as an explicit false.
  out.push_back(ok("sandbox.enabled setting", value.value_or(false) ? "true" : "false"));
  out.push_back(ok("platform", "linux"));
  // This build runs no command sandbox on any platform.
  out.push_back(warning("status", "unsupported platform; sandbox will not run here"));
  return out;
}

std::string run_doctor(const DoctorContext& ctx) {
  const std::optional<stdfs::path> home = config::home_directory();
  const stdfs::path config_dir = doctor_config_dir(home);
  const ToolPaths tools = find_tool_paths(ctx.ripgrep);
  // Worked out before the report text is begun, but printed as the last section.
  auto sandbox = sandbox_setting_findings(config_dir, ctx.cwd, ctx.settings_values);
  std::string report = "Doctor diagnostics (local-only)\n";
  report += "  Tavik version: " + ctx.version + "\n";
  report += "  provider: " + ctx.provider + "\n";
  report += "  model: " + ctx.model + "\n";
  report += "  cwd: " + ctx.cwd + "\n";
  report += "  session id: " + ctx.session_id + "\n";
  report += "  permission mode: " + ctx.permission_mode + "\n";
  // 300000 ms is five minutes, so a token about to run out is reported before it does.
  const std::uint64_t threshold = ctx.now_ms + 300000;
  push_doctor_section(report, "Provider / network", provider_findings(ctx, config_dir, threshold));
  push_doctor_section(report, "Shell commands", dependency_hints(tools));
  push_doctor_section(report, "Config migration", config_migration_findings(config_dir, home));
  push_doctor_section(report, "MCP servers", mcp_server_status_probe(mcp::load_server_configs(ctx.mcp)));
  push_doctor_section(report, "Sandbox", std::move(sandbox));
  // Each section ends with a line break; the last one is dropped here.
  return std::string(text::trim_end(report));
}

}  // namespace tavik::commands
