#pragma once
// `/doctor`: a local-only report of the installation and the running session: the provider and
// its credentials, the programs search and sandbox need, config.json, the MCP servers and the
// sandbox setting. It reads files, metadata and the environment only: no network, no process,
// no token refresh, no write; a probe that would need one says it was skipped.
//
//   DoctorContext ctx{...};              // the session's figures
//   std::string report = run_doctor(ctx);  // "Doctor diagnostics (local-only)\n  Tavik version: ..."

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mcp/config.hpp"
#include "platform/base/error.hpp"

namespace tavik::commands {

enum class DoctorStatus : std::uint8_t { Ok, Warning, Error };

struct DoctorFinding {
  DoctorStatus status = DoctorStatus::Ok;
  std::string name;
  std::string message;
  friend bool operator==(const DoctorFinding&, const DoctorFinding&) = default;
};

struct DoctorContext {
  std::string version;
  std::string provider;
  std::string model;
  std::string cwd;
  std::string session_id;
  std::string permission_mode;
  std::vector<std::string> settings_values;  // --settings, in command-line order
  mcp::McpConfigInputs mcp;
  std::uint64_t now_ms = 0;
  // The ripgrep the search features use, as the shared lookup found it (none: not found).
  std::optional<std::filesystem::path> ripgrep;
};

// The whole report, trailing white space removed.
std::string run_doctor(const DoctorContext& context);

// One section: an empty line, the title, then "  <status>: <name> — <message>" per finding.
void push_doctor_section(std::string& report, std::string_view title, std::vector<DoctorFinding> findings);

// Whether the line, trimmed at both ends, is exactly "/doctor".
bool is_doctor_command(std::string_view line);

// The sections' parts, each on its own inputs.
std::vector<DoctorFinding> config_migration_findings(const std::filesystem::path& config_dir,
                                                     const std::optional<std::filesystem::path>& home);
std::vector<DoctorFinding> mcp_server_status_probe(const Result<std::vector<mcp::McpServerDefinition>>& loaded);
std::vector<DoctorFinding> sandbox_setting_findings(const std::filesystem::path& config_dir,
                                                    const std::filesystem::path& working_dir,
                                                    const std::vector<std::string>& settings_values);

struct ToolPaths {
  std::optional<std::filesystem::path> rg, bwrap, socat;
};
// `ripgrep` as the front end's lookup found it; bwrap and socat along PATH.
ToolPaths find_tool_paths(std::optional<std::filesystem::path> ripgrep);
std::vector<DoctorFinding> dependency_hints(const ToolPaths& paths);

// A bare name searched along PATH (a regular file, links followed); a path tested as it is.
std::optional<std::filesystem::path> find_executable_on_path(std::string_view name);

// None when the text is an http(s) URL with a host; else the reason.
std::optional<std::string> validate_http_url(std::string_view url);

}  // namespace tavik::commands
