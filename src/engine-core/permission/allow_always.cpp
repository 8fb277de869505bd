#include "engine-core/permission/allow_always.hpp"

#include <algorithm>
#include <utility>

#include "permissions/project_rules.hpp"
#include "permissions/rule_value.hpp"
#include "permissions/shell_runtime.hpp"
#include "platform/log/log.hpp"
#include "platform/text/text.hpp"

namespace tavik::permissions::allow_always {
namespace {

// Only the terminal interface's person answers through here (an editor remembers its own answers),
// so the lines are the interface's permission flow's.
constexpr std::string_view kTarget = "tavik::tui::runner::permission_flow";

std::string project_dir_text(std::string_view project_dir, PathStyle style) {
  std::string dir(project_dir);
  // Only a Windows path separates with a backslash. On Linux it is an ordinary byte of a folder's
  // name: turning `/work/a\b` into `/work/a/b/**` would allow another folder, not the project.
  if (style == PathStyle::Windows) std::replace(dir.begin(), dir.end(), '\\', '/');
  // "/work/app/" must give /work/app/**, not /work/app//**, which no path would match.
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  if (dir == "/") dir.clear();
  return dir;
}

// The command with a leading change into the project directory removed, trimmed.
std::string effective_command(std::string_view command, std::string_view project_dir, PathStyle style) {
  std::optional<std::string> rest = policy::strip_cd_prefix(command, project_dir, style);
  return std::string(text::trim(rest ? std::string_view(*rest) : command));
}

std::optional<AllowAlwaysSuggestion> generalized(std::string_view command) {
  const shell_runtime::CommandChain chain = shell_runtime::split_command_chain(command);
  if (chain.unsupported()) return std::nullopt;
  AllowAlwaysSuggestion suggestion{std::string(kGeneralizedId), {}};
  for (const shell_runtime::Words& segment : chain.segments) {
    std::string joined;
    for (const std::string& word : segment) {
      if (!joined.empty()) joined += ' ';
      joined += word;
    }
    std::optional<std::string> prefix = shell_runtime::generalizable_program_and_subcommand(joined);
    if (!prefix) {
      if (chain.segments.size() > 1) return std::nullopt;
      prefix = shell_runtime::generalizable_program(joined);
      if (!prefix) return std::nullopt;
    }
    const std::optional<std::string> program = shell_runtime::first_command_word(*prefix);
    if (program && shell_runtime::is_shell_or_launcher(*program)) return std::nullopt;
    PermissionRuleValue rule{"Bash", *prefix + ":*"};
    // The rule must read back as a prefix of this very command: a ':' in the prefix (`a:b c:*`
    // reads as the program a) or a quoted blank in a word (`'my prog' run` gives my prog:*, the
    // program my) would allow another program than the one asked about.
    const std::string& content = *rule.rule_content;
    const std::size_t colon = content.find(':');
    if (!policy::prefix_rule_matches(std::string_view(content).substr(0, colon),
                                     std::string_view(content).substr(colon + 1), segment,
                                     policy::WordCase::Exact)) {
      return std::nullopt;
    }
    if (std::find(suggestion.rules.begin(), suggestion.rules.end(), rule) == suggestion.rules.end()) {
      suggestion.rules.push_back(std::move(rule));
    }
  }
  if (suggestion.rules.empty()) return std::nullopt;
  return suggestion;
}

// The content of a rule that allows `command` and nothing else, for a command holding ':'. In a
// rule's content the first ':' ends a run of words compared one by one (letter case aside) and
// starts a text the rest of the command's words must equal, so the command is written as its first
// word, ':', then its other words: `echo a:b` gives echo:a:b, which `echo a b` and `echo a:b c` do
// not match. Written as it stands, `rm -rf :` would read as rm -rf followed by anything.
std::optional<std::string> exact_content_with_colon(std::string_view command) {
  // Only a line of plain words: a rule compares words, so one made from `rm 'a:*'` would also
  // allow `rm a:*`, whose glob the quotes kept from the shell.
  if (command.find_first_of("'\"\\") != std::string_view::npos) return std::nullopt;
  const shell_runtime::CommandChain chain = shell_runtime::split_command_chain(command);
  if (chain.kind != shell_runtime::CommandChain::Kind::Single || chain.segments.size() != 1) return std::nullopt;
  const shell_runtime::Words& words = chain.segments.front();
  if (words.size() < 2 || words.front().find(':') != std::string::npos) return std::nullopt;
  std::string content = words.front() + ":";
  for (std::size_t i = 1; i < words.size(); ++i) {
    if (i > 1) content += ' ';
    content += words[i];
  }
  return content;
}

// Whether a rule stored as `rule` would let `command` run unasked: it reads back from its text as
// itself, the store keeps it, and it matches the command. An "allow always" that stores a rule
// that does not would ask the same call again.
bool rule_allows_command(const PermissionRuleValue& rule, std::string_view command) {
  const PermissionRuleValue stored = rule_value::parse_rule(rule_value::format_rule(rule));
  if (stored != rule || !stored.rule_content) return false;
  const std::string_view content = text::trim(*stored.rule_content);
  if (content.empty() || content == "*" || policy::is_broad_shell_rule_content(content)) return false;
  PolicyStore scratch;
  if (!policy::add_allow_rules(scratch, PolicyRule{stored, PermissionBehavior::Allow, RuleSource::ProjectSettings})) {
    return false;
  }
  const json::Value input = {{"command", std::string(command)}};
  return policy::match_tool_call(scratch, stored.tool_name, input, std::nullopt).kind == PolicyMatch::Kind::Allowed;
}

// The exact suggestion for a shell command, when a rule can allow just that command.
std::optional<AllowAlwaysSuggestion> exact_shell_suggestion(std::string_view tool_name, const std::string& command) {
  std::optional<std::string> content;
  if (command.find(':') == std::string::npos) {
    content = command;
  } else {
    content = exact_content_with_colon(command);
  }
  if (!content) return std::nullopt;
  PermissionRuleValue rule{std::string(tool_name), std::move(*content)};
  if (!rule_allows_command(rule, command)) return std::nullopt;
  return AllowAlwaysSuggestion{std::string(kExactId), {std::move(rule)}};
}

class RememberingAsker final : public ClientPermissionAsker {
 public:
  RememberingAsker(SharedClientPermissionAsker inner, SharedPolicyStore store, std::filesystem::path project_dir)
      : inner_(std::move(inner)), store_(std::move(store)), project_dir_(std::move(project_dir)) {}

  async::Task<Result<PermissionResponse>> ask(ClientPermissionRequest request) const override {
    const std::string tool_name = request.tool_name;
    const std::optional<json::Value> tool_input = request.tool_input;
    prepare_allow_always_options(tool_name, tool_input, request.options, project_dir_.string());
    std::vector<std::string> offered;
    for (const PermissionOption& o : request.options) offered.push_back(o.id);
    Result<PermissionResponse> answer = co_await inner_->ask(std::move(request));
    if (!answer || answer->cancelled || !is_allow_always_option(answer->option_id)) co_return answer;
    // A question that offered no such answer is one whose call a stored rule cannot settle (its
    // line hides what it runs from the deny rules): a rule stored for it would never be used, the
    // same call would be asked again, and the settings file would hold a rule nobody was offered.
    if (std::find(offered.begin(), offered.end(), answer->option_id) == offered.end()) {
      log::warn(kTarget, "allow_always answer to a question that did not offer it; no rule stored",
                {{"tool", tool_name}, {"option", answer->option_id}});
      co_return answer;
    }

    // Stored before the tool runs, so the next call (of this turn too) is not asked again.
    const std::string option_id = answer->option_id;
    co_await async::blocking([store = store_, dir = project_dir_, tool_name, tool_input, option_id] {
      persist_allow_always_rule(*store, tool_name, tool_input, dir, option_id);
    });
    if (answer->option_id == kGeneralizedId) answer->option_id = std::string(kExactId);
    co_return answer;
  }

 private:
  SharedClientPermissionAsker inner_;
  SharedPolicyStore store_;
  std::filesystem::path project_dir_;
};

}  // namespace

std::vector<AllowAlwaysSuggestion> generalize_allow_rule(std::string_view tool_name,
                                                         const std::optional<json::Value>& tool_input,
                                                         std::string_view project_dir, PathStyle style) {
  if (tool_name == "Edit" || tool_name == "Read" || tool_name == "Write") {
    return {{std::string(kExactId), {{std::string(tool_name), project_dir_text(project_dir, style) + "/**"}}}};
  }
  if (tool_name != "Bash" && tool_name != "PowerShell") return {};
  if (!tool_input || !tool_input->is_object()) return {};
  auto command_it = tool_input->find("command");
  if (command_it == tool_input->end() || !command_it->is_string()) return {};

  const std::string command = effective_command(command_it->get_ref<const std::string&>(), project_dir, style);
  if (command.empty()) return {};
  // A bare interpreter or wrapper (bash, sudo, env alone) would allow anything at all.
  if (const auto first = shell_runtime::first_command_word(command); first && !first->empty()) {
    const std::string_view after = std::string_view(command).substr(first->size());
    if (text::trim(after).empty() && shell_runtime::is_shell_or_launcher(*first)) return {};
  }
  std::vector<AllowAlwaysSuggestion> suggestions;
  if (auto exact = exact_shell_suggestion(tool_name, command)) suggestions.push_back(std::move(*exact));
  if (tool_name == "Bash") {
    if (auto more = generalized(command)) suggestions.push_back(std::move(*more));
  }
  return suggestions;
}

std::string allow_always_option_label(const AllowAlwaysSuggestion& suggestion) {
  std::vector<std::string> contents;
  for (const PermissionRuleValue& rule : suggestion.rules) {
    if (!rule.rule_content) continue;
    std::string content = *rule.rule_content;
    if (content.size() >= 2 && content.ends_with(":*")) content.resize(content.size() - 2);
    contents.push_back(std::move(content));
  }
  if (suggestion.id != kGeneralizedId || contents.empty()) return "allow always exact command";
  std::string label = "allow always ";
  for (std::size_t i = 0; i < contents.size(); ++i) {
    if (i > 0) label += " + ";
    label += contents[i];
  }
  return label + " commands";
}

void prepare_allow_always_options(std::string_view tool_name, const std::optional<json::Value>& tool_input,
                                  std::vector<PermissionOption>& options, std::string_view project_dir) {
  auto exact = std::find_if(options.begin(), options.end(), [](const PermissionOption& o) {
    return o.id == kExactId && o.kind == PermissionOptionKind::AllowAlways;
  });
  if (exact == options.end()) return;
  const std::vector<AllowAlwaysSuggestion> suggestions = generalize_allow_rule(tool_name, tool_input, project_dir);
  // Choosing "allow always" for a call no rule can be stored for would remember nothing and ask
  // the same call again: the option is not offered at all.
  if (suggestions.empty()) {
    options.erase(exact);
    return;
  }
  if (tool_name != "Bash") return;
  // With no exact rule for the command (`git commit -m 'fix: x'`), the one allow-always answer is
  // the generalised one, under its own id, so that choosing it stores the rules its label names.
  exact->id = suggestions.front().id;
  exact->label = allow_always_option_label(suggestions.front());
  auto at = exact + 1;
  for (std::size_t i = 1; i < suggestions.size(); ++i) {
    at = options.insert(at, PermissionOption{suggestions[i].id, allow_always_option_label(suggestions[i]),
                                             PermissionOptionKind::AllowAlways}) +
         1;
  }
}

bool is_allow_always_option(std::string_view option_id) { return option_id == kExactId || option_id == kGeneralizedId; }

std::vector<std::string> persist_allow_always_rule(PolicyStore& store, std::string_view tool_name,
                                                   const std::optional<json::Value>& tool_input,
                                                   const std::filesystem::path& project_dir,
                                                   std::string_view option_id) {
  const std::vector<AllowAlwaysSuggestion> suggestions =
      generalize_allow_rule(tool_name, tool_input, project_dir.string());
  auto chosen = std::find_if(suggestions.begin(), suggestions.end(),
                             [&](const AllowAlwaysSuggestion& s) { return s.id == option_id; });
  if (chosen == suggestions.end() || chosen->rules.empty()) {
    log::warn(kTarget, "skipping unsafe or unsupported allow_always rule", {{"tool", std::string(tool_name)}});
    return {};
  }
  std::vector<std::string> texts;
  std::vector<std::string> stored;
  for (const PermissionRuleValue& rule : chosen->rules) {
    const std::string text = rule_value::format_rule(rule);
    texts.push_back(text);
    if (policy::add_allow_rules(
            store, PolicyRule{rule_value::parse_rule(text), PermissionBehavior::Allow, RuleSource::ProjectSettings})) {
      stored.push_back(text);
    }
  }
  // Every rule the user chose goes to the file, also one the store refused: the file says what was
  // answered, and the same check refuses the rule again whenever the file is loaded.
  for (const std::string& text : texts) {
    if (Status written = project_rules::add_allow_rule_to_settings(project_dir, text); !written) {
      log::warn(kTarget, "failed to persist allow_always rule to settings", {{"error", written.error().message()}});
    }
  }
  return stored;
}

SharedClientPermissionAsker remembering_asker(SharedClientPermissionAsker inner, SharedPolicyStore store,
                                              std::filesystem::path project_dir) {
  return std::make_shared<const RememberingAsker>(std::move(inner), std::move(store), std::move(project_dir));
}

}  // namespace tavik::permissions::allow_always
