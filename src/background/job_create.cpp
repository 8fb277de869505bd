#include "background/job_create.hpp"

#include <cstdio>

#include "background/ipc.hpp"
#include "background/job_events.hpp"
#include "background/job_store.hpp"
#include "mcp/channel_gate.hpp"
#include "permissions/rule_variables.hpp"
#include "platform/fs/files.hpp"
#include "platform/text/text.hpp"

namespace tavik::background {
namespace {

std::uint32_t random_u32() {
  std::uint32_t value = 0;
  (void)fill_random(&value, sizeof value);  // the clock in the id keeps ids apart regardless
  return value;
}

std::string channel_text(const launch::ChannelEntry& e) {
  if (e.kind == launch::ChannelEntry::Kind::Plugin) return "plugin:" + e.name + "@" + e.marketplace;
  return "server:" + e.name;
}

Result<std::vector<launch::ChannelEntry>> parse_channels(const std::vector<std::string>& texts, bool development) {
  auto parsed = mcp::parse_channel_entries(texts);
  if (auto* e = std::get_if<mcp::ChannelEntryError>(&parsed)) return Error(e->message());
  auto entries = std::get<0>(std::move(parsed));
  for (auto& entry : entries) entry.development = development;
  return entries;
}

}  // namespace

std::string new_job_id(std::uint64_t now_ms) {
  char hex[9];
  std::snprintf(hex, sizeof hex, "%08x", random_u32());
  return "bg-" + std::to_string(now_ms) + hex;
}

Result<JobState> create_job(const std::filesystem::path& config_dir, const std::string& prompt,
                            const std::filesystem::path& cwd, RuntimeFields runtime,
                            const std::optional<std::string>& name, const JobShape& shape) {
  const std::string_view trimmed = text::trim(prompt);
  const bool short_prompt = text::scalar_count(trimmed) < 4;
  JobState s;
  s.cwd = text::to_valid_utf8(cwd.string());
  s.prompt = prompt;
  const std::uint64_t now = now_unix_ms();
  s.created_at_ms = s.updated_at_ms = now;
  s.sort_order = static_cast<std::int64_t>(now);
  const std::string_view given = name ? text::trim(*name) : std::string_view();
  s.name = given.empty() ? std::string(text::take_scalars(trimmed, 80)) : std::string(given);
  if (s.name.empty()) s.name = "background job";  // a picture dispatched alone has no words to name it by
  s.runtime = std::move(runtime);
  s.job_id = new_job_id(now_unix_ms());
  // Readers of the event log have always seen the record as created, before its maker's images.
  json::Value data = {{"cwd", s.cwd}, {"name", s.name}, {"imageCount", s.prompt_images.size()}};
  if (shape) {
    const std::string id = s.job_id;
    shape(s);
    s.job_id = id;
  }
  // A picture pasted with no words (or with fewer than the minimum) is work enough: the job's
  // turn sends the images. The Agent View empties its line, pictures and all, as Enter hands it
  // over, so a refusal here would throw the paste away with nothing left to get it back by.
  if (short_prompt && s.prompt_images.empty()) return Error("background prompt is too short");
  {
    auto lock = lock_job_state(config_dir, s.job_id);
    if (!lock) return std::move(lock).error();
    if (auto st = write_job_state(config_dir, s); !st) return std::move(st).error();
  }
  if (auto st = append_job_event(config_dir, s.job_id, "created", data); !st) return std::move(st).error();
  // The append counted the event in the stored record; hand back what is on disk.
  auto stored = read_job_state(config_dir, s.job_id);
  return stored ? std::move(stored).value() : s;
}

RuntimeFields runtime_fields_from_options(const launch::LaunchOptions& o) {
  RuntimeFields r;
  r.provider = o.provider;
  r.model = o.model;
  for (const auto& c : o.channels) r.channels.push_back(channel_text(c));
  for (const auto& c : o.development_channels) r.development_channels.push_back(channel_text(c));
  if (o.ui_mode) r.ui_mode = std::string(launch::ui_mode_name(*o.ui_mode));
  if (o.effort) r.effort_level = std::string(launch::effort_level_name(*o.effort));
  if (o.permission_mode) r.permission_mode = std::string(permissions::permission_mode_name(*o.permission_mode));
  r.settings = o.settings;
  r.add_dirs = o.add_dirs;
  r.plugin_dirs = o.plugin_dirs;
  r.mcp_configs = o.mcp_configs;
  r.strict_mcp_config = o.strict_mcp_config;
  if (o.rule_variables) {
    std::map<std::string, std::string> variables;
    if (o.rule_variables->allow) variables.emplace(permissions::project_rules::kAllowRulesVariable, *o.rule_variables->allow);
    if (o.rule_variables->deny) variables.emplace(permissions::project_rules::kDenyRulesVariable, *o.rule_variables->deny);
    r.rule_variables = std::move(variables);
  }
  return r;
}

Result<std::optional<launch::EffortLevel>> parse_effort_level(const RuntimeFields& runtime) {
  if (!runtime.effort_level) return std::optional<launch::EffortLevel>();
  auto level = launch::effort_level_from_name(*runtime.effort_level);
  if (!level) return Error("unknown background job effort level `" + *runtime.effort_level + "`");
  return std::optional<launch::EffortLevel>(*level);
}

Result<std::optional<launch::PermissionMode>> parse_permission_mode(const std::optional<std::string>& name) {
  if (!name) return std::optional<launch::PermissionMode>();
  // dontAsk and bubble are stored as given but no background job runs in them: a job that would
  // is refused with the same error as a name nobody knows.
  auto mode = permissions::permission_mode_from_name(*name);
  if (!mode || *mode == launch::PermissionMode::DontAsk || *mode == launch::PermissionMode::Bubble)
    return Error("unknown background job permission mode `" + *name + "`");
  return std::optional<launch::PermissionMode>(*mode);
}

Result<launch::LaunchOptions> launch_options_from_runtime(const RuntimeFields& r) {
  launch::LaunchOptions o;
  auto channels = parse_channels(r.channels, false);
  if (!channels) return std::move(channels).error();
  o.channels = std::move(channels).value();
  auto dev = parse_channels(r.development_channels, true);
  if (!dev) return std::move(dev).error();
  o.development_channels = std::move(dev).value();
  if (r.ui_mode) {
    if (*r.ui_mode == "screen") {
      o.ui_mode = launch::UiMode::Screen;
    } else if (*r.ui_mode == "inline") {
      o.ui_mode = launch::UiMode::Inline;
    } else {
      return Error("unknown background job ui mode `" + *r.ui_mode + "`");
    }
  }
  auto effort = parse_effort_level(r);
  if (!effort) return std::move(effort).error();
  o.effort = *effort;
  auto mode = parse_permission_mode(r.permission_mode);
  if (!mode) return std::move(mode).error();
  o.permission_mode = *mode;
  o.provider = r.provider;
  o.model = r.model;
  o.settings = r.settings;
  o.add_dirs = r.add_dirs;
  o.plugin_dirs = r.plugin_dirs;
  o.mcp_configs = r.mcp_configs;
  o.strict_mcp_config = r.strict_mcp_config;
  if (r.rule_variables) {
    permissions::project_rules::RuleVariables variables;
    auto value = [&](std::string_view name) -> std::optional<std::string> {
      auto it = r.rule_variables->find(std::string(name));
      return it == r.rule_variables->end() ? std::nullopt : std::optional<std::string>(it->second);
    };
    variables.allow = value(permissions::project_rules::kAllowRulesVariable);
    variables.deny = value(permissions::project_rules::kDenyRulesVariable);
    o.rule_variables = std::move(variables);
  }
  return o;
}

Result<JobState> clone_job_for_respawn(const std::filesystem::path& config_dir, const JobState& source) {
  const std::string prompt = source.pending_prompt.value_or(source.prompt);
  // The images copied over are those of the job's first prompt, not of the reply that waited:
  // a short reply stands on its own words.
  if (source.pending_prompt && text::scalar_count(text::trim(*source.pending_prompt)) < 4)
    return Error("background prompt is too short");
  return create_job(config_dir, prompt, source.cwd, source.runtime, source.name,
                    [&source](JobState& s) { attach_images_and_agent_type(s, source.prompt_images, source.agent_type); });
}

void attach_images_and_agent_type(JobState& s, std::vector<ImageAttachment> images,
                                  std::optional<std::string> agent_type) {
  s.prompt_images = std::move(images);
  s.agent_type = std::move(agent_type);
}

}  // namespace tavik::background
