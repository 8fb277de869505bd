#include "config/preferences.hpp"

#include <functional>

#include "config/config_dir.hpp"
#include "config/config_document.hpp"
#include "platform/fs/files.hpp"
#include "platform/log/log.hpp"
#include "platform/text/text.hpp"

namespace tavik::config {
namespace {

constexpr std::string_view kTarget = "tavik::tavik_config";
constexpr std::string_view kPathsTarget = "tavik::tavik_config::paths";

// The top-level keys other than the provider keys; nullopt when the file cannot be read.
std::optional<json::Value> read_rest(const std::filesystem::path& dir) {
  auto record = read_config_document(dir);
  if (!record || !record->rest.is_object()) return std::nullopt;
  return std::move(record->rest);
}

const json::Value* member(const json::Value& object, const char* key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

json::Value& rest_of(TavikConfigRoundTrip& record) {
  if (!record.rest.is_object()) record.rest = json::Value::object();
  return record.rest;
}

// Read, change one key, write; the two warnings of a logging writer.
void persist_logged(std::string_view read_warning, std::string_view write_warning,
                    const std::function<void(json::Value&)>& change) {
  const auto dir = resolve_config_dir();
  auto record = read_config_document(dir);
  if (!record) {
    log::warn(kTarget, read_warning, {{"error", record.error().message()}});
    return;
  }
  change(rest_of(*record));
  if (auto st = write_config_file(dir, *record); !st)
    log::warn(kTarget, write_warning, {{"error", st.error().message()}});
}

void replace_all(std::string& text, std::string_view from, std::string_view to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

}  // namespace

std::optional<std::string> read_theme(const std::filesystem::path& config_dir) {
  auto rest = read_rest(config_dir);
  if (!rest) return std::nullopt;
  const json::Value* theme = member(*rest, "theme");
  if (theme == nullptr || !theme->is_string()) return std::nullopt;
  return theme->get<std::string>();
}
std::optional<std::string> read_theme() { return read_theme(resolve_config_dir()); }

void persist_theme(const std::string& theme) {
  persist_logged("failed to read config for theme save", "failed to write theme to config",
                 [&](json::Value& rest) { rest["theme"] = theme; });
}

bool read_onboarding_completed(const std::filesystem::path& config_dir) {
  auto rest = read_rest(config_dir);
  const json::Value* flag = rest ? member(*rest, "hasCompletedOnboarding") : nullptr;
  return flag != nullptr && flag->is_boolean() && flag->get<bool>();
}
bool read_onboarding_completed() { return read_onboarding_completed(resolve_config_dir()); }

void persist_onboarding_completion() {
  persist_logged("failed to read config for onboarding completion", "failed to write onboarding completion to config",
                 [](json::Value& rest) { rest["hasCompletedOnboarding"] = true; });
}

bool read_service_tier(const std::filesystem::path& config_dir) {
  auto rest = read_rest(config_dir);
  if (!rest) return false;
  if (const json::Value* tier = member(*rest, "serviceTier");
      tier != nullptr && tier->is_string() && text::ascii_iequals(tier->get_ref<const std::string&>(), "fast")) {
    return true;
  }
  const json::Value* features = member(*rest, "features");
  const json::Value* fast = features != nullptr ? member(*features, "fastMode") : nullptr;
  return fast != nullptr && fast->is_boolean() && fast->get<bool>();
}
bool read_service_tier() { return read_service_tier(resolve_config_dir()); }

Status write_service_tier(const std::filesystem::path& config_dir, bool fast) {
  return update_config_file(config_dir, [&](TavikConfigRoundTrip& record) {
    json::Value& rest = rest_of(record);
    if (fast) {
      rest["serviceTier"] = "fast";
    } else {
      rest.erase("serviceTier");
    }
    json::Value features = json::Value::object();
    if (auto it = rest.find("features"); it != rest.end()) {
      if (it->is_object()) features = std::move(*it);
      rest.erase(it);  // any other type is discarded
    }
    if (fast) {
      features["fastMode"] = true;
    } else {
      features.erase("fastMode");
    }
    if (!features.empty()) rest["features"] = std::move(features);
    return ok_status();
  });
}
Status write_service_tier(bool fast) { return write_service_tier(resolve_config_dir(), fast); }

bool read_sub_agents_enabled(const std::filesystem::path& config_dir) {
  auto rest = read_rest(config_dir);
  const json::Value* flag = rest ? member(*rest, "subAgentsEnabled") : nullptr;
  return flag == nullptr || !flag->is_boolean() || flag->get<bool>();
}
bool read_sub_agents_enabled() { return read_sub_agents_enabled(resolve_config_dir()); }

Status write_sub_agents_enabled(const std::filesystem::path& config_dir, bool enabled) {
  return update_config_file(config_dir, [&](TavikConfigRoundTrip& record) {
    rest_of(record)["subAgentsEnabled"] = enabled;
    return ok_status();
  });
}

void persist_sub_agents_flag(bool enabled) {
  if (auto st = write_sub_agents_enabled(resolve_config_dir(), enabled); !st) {
    log::warn(kTarget, "failed to persist sub_agents flag", {{"error", st.error().message()}});
  }
}

bool read_coordinator_use_worktree(const std::filesystem::path& config_dir) {
  auto rest = read_rest(config_dir);
  if (!rest) return false;
  auto camel_or_snake = [](const json::Value& object) {
    const json::Value* v = member(object, "useWorktree");
    return v != nullptr ? v : member(object, "use_worktree");
  };
  if (const json::Value* coordinator = member(*rest, "coordinator");
      coordinator != nullptr && coordinator->is_object()) {
    if (const json::Value* v = camel_or_snake(*coordinator); v != nullptr && v->is_boolean()) return v->get<bool>();
  }
  const json::Value* top = camel_or_snake(*rest);
  return top != nullptr && top->is_boolean() && top->get<bool>();
}
bool read_coordinator_use_worktree() { return read_coordinator_use_worktree(resolve_config_dir()); }

std::filesystem::path generated_images_dir(const std::filesystem::path& config_dir, const std::filesystem::path& cwd) {
  const std::filesystem::path fallback = config_dir / "generated_images";
  auto record = read_config_document(config_dir);
  if (!record) {
    log::warn(kPathsTarget, "failed to read config for generated image output dir; using default",
              {{"error", record.error().message()}});
    return fallback;
  }
  const json::Value* value = member(record->rest, "generatedImagesDir");
  if (value == nullptr) value = member(record->rest, "generated_images_dir");
  if (value == nullptr || !value->is_string()) return fallback;
  std::string dir(text::trim(value->get_ref<const std::string&>()));
  if (dir.empty()) return fallback;
  const std::optional<std::filesystem::path> home = home_directory();
  // A "~" and a backslash is the home shorthand too, as it is written on other platforms.
  if (home && (dir == "~" || dir.starts_with("~/") || dir.starts_with("~\\"))) {
    dir = text::to_valid_utf8(dir.size() <= 2 ? home->native() : (*home / dir.substr(2)).native());
  }
  replace_all(dir, "{cwd}", text::to_valid_utf8(cwd.native()));
  if (home) replace_all(dir, "{home}", text::to_valid_utf8(home->native()));
  replace_all(dir, "{config}", text::to_valid_utf8(config_dir.native()));
  std::filesystem::path out(dir);
  return out.is_absolute() ? out : cwd / out;
}
std::filesystem::path generated_images_dir(const std::filesystem::path& cwd) {
  return generated_images_dir(resolve_config_dir(), cwd);
}

std::vector<std::string> paths_to_strings(const std::vector<std::filesystem::path>& paths) {
  std::vector<std::string> out;
  out.reserve(paths.size());
  for (const auto& p : paths) out.push_back(text::to_valid_utf8(p.native()));
  return out;
}

}  // namespace tavik::config
