#include "permissions/policy_store.hpp"

#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <utility>

#include "permissions/git_aliases.hpp"
#include "permissions/mcp_names.hpp"
#include "permissions/rule_value.hpp"
#include "platform/fs/files.hpp"
#include "platform/log/log.hpp"
#include "platform/text/text.hpp"
#include "platform/base/environment.hpp"

namespace tavik::permissions {

void PolicyStore::append(PolicyRule rule) {
  std::unique_lock lock(mutex_);
  rules_.push_back(std::move(rule));
}

std::size_t PolicyStore::size() const {
  std::shared_lock lock(mutex_);
  return rules_.size();
}

std::vector<PolicyRule> PolicyStore::snapshot() const {
  std::shared_lock lock(mutex_);
  return rules_;
}

void PolicyStore::add_fault(RuleSourceFault fault) {
  std::unique_lock lock(mutex_);
  faults_.push_back(std::move(fault));
}

std::vector<RuleSourceFault> PolicyStore::faults() const {
  std::shared_lock lock(mutex_);
  return faults_;
}

namespace policy {
namespace {

constexpr std::string_view kTarget = "tavik_engine::policy";


bool is_one_of(std::string_view name, std::initializer_list<std::string_view> names) {
  for (std::string_view n : names) {
    if (name == n) return true;
  }
  return false;
}

bool is_shell_tool(std::string_view name) {
  return is_one_of(name, {"Bash", "BashTool", "PowerShell", "PowerShellTool"});
}
bool is_file_tool(std::string_view name) {
  return is_one_of(name, {"Read", "Edit", "Write", "FileReadTool", "FileEditTool", "FileWriteTool"});
}
bool is_search_tool(std::string_view name) { return is_one_of(name, {"Glob", "Grep", "GlobTool", "GrepTool"}); }
bool is_mcp_tool(std::string_view name) { return is_one_of(name, {"Mcp", "McpTool", "MCPTool"}); }

std::string_view string_member(const json::Value& input, std::string_view key) {
  if (!input.is_object()) return {};
  auto it = input.find(key);
  if (it == input.end() || !it->is_string()) return {};
  return it->get_ref<const std::string&>();
}

const std::string* string_member_ptr(const json::Value& input, std::string_view key) {
  auto it = input.find(key);
  if (it == input.end() || !it->is_string()) return nullptr;
  return &it->get_ref<const std::string&>();
}

std::string slashes_for(std::string_view text, PathStyle style) {
  std::string out(text);
  if (style == PathStyle::Windows) {
    for (char& c : out) {
      if (c == '\\') c = '/';
    }
  }
  return out;
}

std::vector<std::string_view> path_segments(std::string_view path) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    out.push_back(path.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

bool has_dot_segments(std::string_view path) {
  for (std::string_view seg : path_segments(path)) {
    if (seg == "." || seg == "..") return true;
  }
  return false;
}

// "." and ".." folded, repeated slashes joined; a ".." above the root of an absolute path stays
// at the root.
std::string lexically_normal(std::string_view path) {
  const bool absolute = !path.empty() && path.front() == '/';
  std::vector<std::string_view> kept;
  for (std::string_view seg : path_segments(path)) {
    if (seg.empty() || seg == ".") continue;
    if (seg == "..") {
      if (!kept.empty() && kept.back() != "..") {
        kept.pop_back();
      } else if (!absolute) {
        kept.push_back(seg);
      }
      continue;
    }
    kept.push_back(seg);
  }
  std::string out = absolute ? "/" : "";
  for (std::size_t i = 0; i < kept.size(); ++i) {
    if (i > 0) out += '/';
    out += kept[i];
  }
  if (out.empty()) out = ".";
  return out;
}

bool file_content_covers(std::string_view content, std::string_view subject) {
  if (content.size() >= 3 && content.ends_with("/**")) {
    const std::string_view base = content.substr(0, content.size() - 3);
    return subject == base ||
           (subject.size() > base.size() && subject.starts_with(base) && subject[base.size()] == '/');
  }
  if (content.size() >= 2 && content.ends_with("/*")) {
    const std::string_view base = content.substr(0, content.size() - 2);
    if (subject.size() <= base.size() + 1 || !subject.starts_with(base) || subject[base.size()] != '/') return false;
    return subject.find('/', base.size() + 1) == std::string_view::npos;
  }
  return subject == content;
}

bool word_equals(std::string_view a, std::string_view b, policy::WordCase letter_case) {
  return letter_case == policy::WordCase::Exact ? a == b : text::ascii_iequals(a, b);
}

bool words_equal(const shell_runtime::Words& a, const shell_runtime::Words& b, policy::WordCase letter_case) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (!word_equals(a[i], b[i], letter_case)) return false;
  }
  return true;
}

// A file tool's path in the forms the rules judge: as given, lexically normal and absolute
// (relative to the project directory), and real: where the system would reach it, every link on
// the way followed, a dangling one too (writing through it creates its target), with ".." taken
// after the links. `unresolved` when the links cannot be followed (they loop, or one cannot be
// read): then nobody knows where the call lands, and no allow rule may vouch for it.
struct FilePathForms {
  std::string given;
  std::string lexical;
  std::optional<std::string> real;
  bool unresolved = false;
};

FilePathForms file_path_forms(std::string_view path, std::optional<std::string_view> working_directory) {
  FilePathForms forms;
  forms.given = std::string(path);
  std::string absolute(path);
  if (!path.empty() && path.front() != '/' && working_directory && !working_directory->empty()) {
    absolute = std::string(*working_directory) + "/" + absolute;
  }
  forms.lexical = lexically_normal(absolute);
  if (!path.empty() && forms.lexical.front() == '/') {
    if (auto real = fs::where_path_leads(std::filesystem::path(absolute))) {
      forms.real = real->string();
    } else {
      forms.unresolved = true;
    }
  }
  return forms;
}

// A rule compares with the path as written. A relative deny rule also names a path inside the
// project directory: the file tools take absolute paths only, so read as text alone `Read(.env)`
// would refuse nothing at all and leave the file it was written to protect open. An allow rule
// is never anchored: it reaches no further than its text (an allow-always answer writes the
// project's absolute path, so it needs no anchoring either).
bool content_covers_any_form(std::string_view content, std::string_view subject,
                             std::optional<std::string_view> working_directory, bool anchor_relative) {
  if (file_content_covers(content, subject)) return true;
  if (!anchor_relative) return false;
  if (content.empty() || content.front() == '/' || !working_directory || working_directory->empty()) return false;
  std::string anchored = lexically_normal(std::string(*working_directory) + "/" + std::string(content));
  // lexically_normal drops a trailing "/**" or "/*" only when it is a segment of its own: keep it.
  return file_content_covers(anchored, subject);
}

bool file_rule_matches_forms(std::string_view content, const FilePathForms& path, bool for_allow,
                             std::optional<std::string_view> working_directory) {
  if (content == "**" || content == "*") return true;
  if (path.given.empty()) return false;
  if (for_allow) {
    // Every form must stay inside the rule: a symbolic link must not carry an allow elsewhere.
    if (has_dot_segments(path.given)) return false;
    if (!content_covers_any_form(content, path.given, working_directory, false) &&
        !content_covers_any_form(content, path.lexical, working_directory, false)) {
      return false;
    }
    if (path.unresolved) return false;
    return !path.real || *path.real == path.lexical ||
           content_covers_any_form(content, *path.real, working_directory, false);
  }
  return content_covers_any_form(content, path.given, working_directory, true) ||
         content_covers_any_form(content, path.lexical, working_directory, true) ||
         (path.real && content_covers_any_form(content, *path.real, working_directory, true));
}

// An existing regular file with more than one name.
struct HardLinks {
  std::string path;      // as given
  std::string absolute;  // relative paths taken from the working directory
  std::uintmax_t count = 0;
};

std::optional<HardLinks> hard_links_of(std::string_view path, std::optional<std::string_view> working_directory) {
  if (path.empty()) return std::nullopt;
  std::string absolute(path);
  if (path.front() != '/' && working_directory && !working_directory->empty()) {
    absolute = std::string(*working_directory) + "/" + absolute;
  }
  std::error_code ec;
  if (!std::filesystem::is_regular_file(absolute, ec) || ec) return std::nullopt;
  const std::uintmax_t count = std::filesystem::hard_link_count(absolute, ec);
  if (ec || count < 2) return std::nullopt;
  return HardLinks{std::string(path), absolute, count};
}

// What one match needs to know about the call, computed once for all rules.
struct CallFacts {
  std::string_view tool_name;
  const json::Value& input;
  std::optional<std::string_view> working_directory;
  std::string command;  // shell tools: the command after a leading `cd <working directory> &&`
  std::optional<shell_commands::CommandAnalysis> analysis;  // taken apart on first use
  std::size_t runnable = 0;  // commands of the analysis that run (not only another reading)
  // Whether every command is covered by some allow rule: the same for every allow rule that
  // asks, so it is worked out once per match (a store of n rules would cost n * n).
  std::optional<bool> all_allowed;
  // How the line splits: plain words joined by `&&` at most is all an allow rule judges.
  std::optional<shell_runtime::CommandChain::Kind> chain_kind;
  // File tools: the path as given, its lexical form and its real form, worked out once.
  std::optional<FilePathForms> path;
  // A call of the generic MCP tool: the model-facing name of the server tool it targets, and the
  // arguments it passes on (mcp_names.hpp).
  std::optional<std::string> generic_target;
  json::Value generic_arguments = json::Value::object();

  const shell_commands::CommandAnalysis& commands() {
    if (!analysis) {
      shell_commands::GitAliasLookup aliases;
      if (working_directory && !working_directory->empty()) {
        aliases = git_aliases::lookup(git_aliases::sources_from_environment(std::string(*working_directory)));
      }
      analysis = shell_commands::analyse(command, aliases);
      for (const auto& c : analysis->commands) runnable += c.deny_only ? 0 : 1;
    }
    return *analysis;
  }
};

// Whether a content rule covers one command for an allow. A line of one command compares an
// exact content with the whole text, as written; inside a longer line word by word. Both byte for
// byte: `Echo` or `LS` on Linux is another program than the one the rule names, so a letter-case
// variant is asked about, never run unasked.
bool allow_content_covers(std::string_view content, const shell_runtime::Words& words, CallFacts& call) {
  const std::size_t colon = content.find(':');
  if (colon != std::string_view::npos) {
    return prefix_rule_matches(content.substr(0, colon), content.substr(colon + 1), words, WordCase::Exact);
  }
  if (call.runnable == 1) return content == text::trim(call.command);
  return words_equal(shell_runtime::ascii_words(content), words, WordCase::Exact);
}

bool deny_content_matches(std::string_view content, CallFacts& call) {
  const std::size_t colon = content.find(':');
  if (colon == std::string_view::npos && content == text::trim(call.command)) return true;
  const shell_runtime::Words exact =
      colon == std::string_view::npos ? shell_runtime::ascii_words(content) : shell_runtime::Words{};
  for (const auto& command : call.commands().commands) {
    if (colon != std::string_view::npos) {
      if (prefix_rule_matches(content.substr(0, colon), content.substr(colon + 1), command.words,
                              WordCase::IgnoreAscii)) {
        return true;
      }
    } else if (words_equal(exact, command.words, WordCase::IgnoreAscii)) {
      return true;
    }
  }
  return false;
}

// Whether every command the line runs is covered by some allow rule with content whose tool name
// covers the called tool. A line that could not be taken apart with confidence never is.
bool all_commands_allowed(const std::vector<PolicyRule>& rules, CallFacts& call) {
  const shell_commands::CommandAnalysis& analysis = call.commands();
  if (!analysis.confident || call.runnable == 0) return false;
  for (const auto& command : analysis.commands) {
    if (command.deny_only) continue;
    bool covered = false;
    for (const PolicyRule& rule : rules) {
      if (rule.behavior != PermissionBehavior::Allow || !rule.value.rule_content || rule.value.rule_content->empty())
        continue;
      if (!rule_tool_matches(rule.value.tool_name, call.tool_name)) continue;
      if (allow_content_covers(*rule.value.rule_content, command.words, call)) {
        covered = true;
        break;
      }
    }
    if (!covered) return false;
  }
  return true;
}

bool shell_content_matches(const std::vector<PolicyRule>& rules, const PolicyRule& rule, CallFacts& call) {
  const std::string& content = *rule.value.rule_content;
  if (text::trim(call.command).empty()) return false;
  // A deny rule holds for every command the line runs, through pipes, lists and substitutions
  // alike: `ls | rm -rf x` must not slip past Bash(rm:*) for being more than plain words.
  if (rule.behavior == PermissionBehavior::Deny) return deny_content_matches(content, call);
  // A rule that spells out the whole line, as an "allow always" answer for that line writes it,
  // allows that line and no other, pipes and lists included: every byte of it was approved.
  // Without this the answer would be stored and the same call asked about again at once. Deny
  // rules above still hold for each command of it.
  if (content.find(':') == std::string::npos && content == text::trim(call.command)) return true;
  // Otherwise an allow rule with content judges plain words joined by `&&` only; a line with a pipe, a
  // list, a redirection, a group or a substitution is put to the user, however well each of its
  // commands is covered.
  if (!call.chain_kind) call.chain_kind = shell_runtime::split_command_chain(call.command).kind;
  if (*call.chain_kind == shell_runtime::CommandChain::Kind::Unsupported) return false;
  if (!call.all_allowed) call.all_allowed = all_commands_allowed(rules, call);
  if (!*call.all_allowed) return false;
  // The line as a whole is covered. An exact rule names one line, and that was matched above. A
  // prefix rule matches a chain joined by `&&` once each of its commands is covered, whichever
  // of them it covers itself, so the verdict names the first such allow rule in store order. A
  // single command is matched by a rule that covers it.
  if (content.find(':') == std::string::npos) return false;
  if (*call.chain_kind == shell_runtime::CommandChain::Kind::Chain) return true;
  for (const auto& command : call.commands().commands) {
    if (!command.deny_only && allow_content_covers(content, command.words, call)) return true;
  }
  return false;
}

bool mcp_content_matches(std::string_view content, const json::Value& input) {
  // The tool trims both before it calls the server: " fs " reaches fs, and a rule for fs holds.
  const std::string_view server = text::trim(string_member(input, "server"));
  const std::string_view name = text::trim(string_member(input, "name"));
  const std::size_t colon = content.find(':');
  if (colon == std::string_view::npos) return text::ascii_iequals(content, server);
  const std::string_view want_server = content.substr(0, colon);
  const std::string_view want_name = content.substr(colon + 1);
  if (!want_server.empty() && !text::ascii_iequals(want_server, server)) return false;
  return want_name.empty() || want_name == "*" || text::ascii_iequals(want_name, name);
}

bool other_content_matches(std::string_view content, const json::Value& input, bool for_allow) {
  if (!input.is_object() || input.empty()) return true;
  const std::string* subject = string_member_ptr(input, "target");
  if (!subject) subject = string_member_ptr(input, "name");
  // Nothing the content could be checked against: a deny rule still holds, an allow rule must
  // not turn into an allow-everything.
  if (!subject) return !for_allow;
  return content == "*" || *subject == content;
}

bool ascii_istarts_with(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && text::ascii_iequals(text.substr(0, prefix.size()), prefix);
}

bool ascii_iends_with(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text::ascii_iequals(text.substr(text.size() - suffix.size()), suffix);
}

// An Mcp rule's `server`, `server:tool` or `:tool` judged against a server tool's model-facing
// name. The name does not show where the server's part ends when a part holds "__", so the rule
// holds when any reading of the name fits it: only deny rules are judged this way, and they may
// refuse more, never less.
bool mcp_content_covers_name(std::string_view content, std::string_view called) {
  const std::size_t colon = content.find(':');
  const std::string_view server = colon == std::string_view::npos ? content : content.substr(0, colon);
  std::string_view tool = colon == std::string_view::npos ? std::string_view() : content.substr(colon + 1);
  if (tool == "*") tool = {};
  if (!server.empty() && !tool.empty()) return text::ascii_iequals(called, mcp_names::server_tool_name(server, tool));
  if (!server.empty()) {
    return ascii_istarts_with(called, std::string(mcp_names::kServerToolPrefix) + mcp_names::name_part(server) + "__");
  }
  if (!tool.empty()) {
    const std::string ending = "__" + mcp_names::name_part(tool);
    return called.size() > mcp_names::kServerToolPrefix.size() + ending.size() && ascii_iends_with(called, ending);
  }
  return true;
}

// A call of one MCP server tool goes by two names, and which one it arrives under depends on its
// road (a deferred tool not yet loaded is called through Mcp, a loaded one and a gateway call
// under mcp__<server>__<tool>), never on what the user meant. So a deny rule written under the
// other name holds too: mcp__s__echo stops Mcp with server s and name echo, and Mcp(s:echo) (or
// Mcp(s), or a bare Mcp) stops mcp__s__echo. Allow rules keep to the name they were written for:
// reaching further could only let more run unasked.
bool deny_rule_holds_under_other_name(const PolicyRule& rule, const CallFacts& call) {
  if (rule.behavior != PermissionBehavior::Deny) return false;
  const std::string& rule_tool = rule.value.tool_name;
  const bool has_content = rule.value.rule_content && !rule.value.rule_content->empty();
  if (is_mcp_tool(call.tool_name)) {
    if (!call.generic_target || !text::ascii_iequals(rule_tool, *call.generic_target)) return false;
    return !has_content || other_content_matches(*rule.value.rule_content, call.generic_arguments, false);
  }
  if (mcp_names::is_server_tool_name(call.tool_name) && rule_tool_matches(rule_tool, "Mcp")) {
    return !has_content || mcp_content_covers_name(*rule.value.rule_content, call.tool_name);
  }
  return false;
}

bool rule_matches(const std::vector<PolicyRule>& rules, const PolicyRule& rule, CallFacts& call) {
  if (deny_rule_holds_under_other_name(rule, call)) return true;
  if (!rule_tool_matches(rule.value.tool_name, call.tool_name)) return false;
  const bool for_allow = rule.behavior == PermissionBehavior::Allow;
  if (!rule.value.rule_content || rule.value.rule_content->empty()) {
    // A whole-tool allow still never runs a shell line that could not be taken apart.
    if (for_allow && is_shell_tool(call.tool_name)) return call.commands().confident && call.runnable > 0;
    return true;
  }
  const std::string& content = *rule.value.rule_content;
  if (is_shell_tool(call.tool_name)) return shell_content_matches(rules, rule, call);
  if (is_file_tool(call.tool_name)) {
    if (!call.path) call.path = file_path_forms(string_member(call.input, "file_path"), call.working_directory);
    return file_rule_matches_forms(content, *call.path, for_allow, call.working_directory);
  }
  if (is_search_tool(call.tool_name)) {
    return content == "*" || string_member(call.input, "pattern") == content;
  }
  if (is_mcp_tool(call.tool_name)) return mcp_content_matches(content, call.input);
  return other_content_matches(content, call.input, for_allow);
}

bool is_unsafe_broad_allow(const PolicyRule& rule) {
  if (rule.behavior != PermissionBehavior::Allow) return false;
  const PermissionRuleValue& value = rule.value;
  if (!value.rule_content) {
    const shell_runtime::Words words = shell_runtime::ascii_words(value.tool_name);
    if (words.size() == 2 && words[1] == "*" && shell_runtime::is_shell_or_launcher(words[0])) return true;
  }
  const bool shell = text::ascii_iequals(value.tool_name, "Bash") ||
                     text::ascii_iequals(value.tool_name, "BashTool") ||
                     text::ascii_iequals(value.tool_name, "PowerShell") ||
                     text::ascii_iequals(value.tool_name, "PowerShellTool");
  if (!shell) return false;
  if (!value.rule_content) return true;
  const std::string_view content = text::trim(*value.rule_content);
  return content.empty() || content == "*" || is_broad_shell_rule_content(content);
}

bool names_file_tool(std::string_view rule_tool) {
  return rule_tool_matches(rule_tool, "Read") || rule_tool_matches(rule_tool, "Edit") ||
         rule_tool_matches(rule_tool, "Write");
}

// A deny file rule's content as the path it is meant to protect. `~` and `~/...` stand for the
// home folder: the file tools take absolute paths only, so read as text `Read(~/.ssh/**)` would
// refuse nothing at all and leave open what the user wrote it to protect. Allow rules are never
// expanded: they reach no further than their text. Any other content is kept as written, as is a
// `~` rule when the home folder is not known: a deny rule kept as text can only ever refuse more,
// never allow anything, so keeping it is safe; `why` then says that it refuses only a path
// spelled that way.
std::string deny_file_rule_content(const std::string& content, std::string* why) {
  if (content.starts_with("$")) {
    *why = "variables are not expanded in permission rules; write the path out in full";
    return content;
  }
  if (!content.starts_with("~")) return content;
  if (content != "~" && !content.starts_with("~/")) {
    *why = "only ~ and ~/ (the home folder) are expanded in permission rules; write the path out in full";
    return content;
  }
  const std::optional<std::string> home = env::get("HOME");
  if (!home || !home->starts_with('/')) {
    *why = "the home folder is not known (HOME is not set to an absolute path); write the path out in full";
    return content;
  }
  std::string base = *home;
  while (base.size() > 1 && base.back() == '/') base.pop_back();
  return base + content.substr(1);
}

}  // namespace

bool add_allow_rules(PolicyStore& store, PolicyRule rule) {
  if (is_unsafe_broad_allow(rule)) {
    log::warn(kTarget, "ignoring unsafe broad shell allow rule",
              {{"tool", rule.value.tool_name}, {"content", rule.value.rule_content.value_or("")}});
    return false;
  }
  if (rule.behavior == PermissionBehavior::Deny && rule.value.rule_content && names_file_tool(rule.value.tool_name)) {
    std::string why;
    std::string content = deny_file_rule_content(*rule.value.rule_content, &why);
    if (!why.empty()) {
      log::warn(kTarget, "deny rule kept as written; it refuses only a path spelled this way: " + why,
                {{"rule", rule_display(rule.value)}});
    }
    rule.value.rule_content = std::move(content);
  }
  store.append(std::move(rule));
  return true;
}

std::size_t rule_count(const PolicyStore& store) { return store.size(); }

PolicyMatch match_tool_call(const PolicyStore& store, std::string_view tool_name, const json::Value& input,
                            std::optional<std::string_view> working_directory) {
  CallFacts call{tool_name,    input,        working_directory, {},           std::nullopt,         0,
                 std::nullopt, std::nullopt, std::nullopt,      std::nullopt, json::Value::object()};
  if (is_shell_tool(tool_name)) {
    call.command = std::string(string_member(input, "command"));
    if (working_directory && !working_directory->empty()) {
      if (auto rest = strip_cd_prefix(call.command, *working_directory)) call.command = std::move(*rest);
    }
  }
  if (is_mcp_tool(tool_name)) {
    call.generic_target = mcp_names::target_of_generic_call(input);
    if (input.is_object()) {
      if (auto it = input.find("arguments"); it != input.end()) call.generic_arguments = *it;
    }
  }
  // Hard links are looked at before the lock is taken: no file-system call under it.
  std::optional<HardLinks> links;
  if (is_file_tool(tool_name)) links = hard_links_of(string_member(input, "file_path"), working_directory);
  std::vector<PermissionRuleValue> path_denials;  // deny rules with content for a hard-linked file

  PolicyMatch match = store.read([&](const std::vector<PolicyRule>& rules) {
    const PolicyRule* allowed = nullptr;
    const PolicyRule* deny_in_force = nullptr;
    for (const PolicyRule& rule : rules) {
      if (rule.behavior == PermissionBehavior::Deny && rule.value.rule_content && !rule.value.rule_content->empty() &&
          rule_tool_matches(rule.value.tool_name, call.tool_name)) {
        if (!deny_in_force) deny_in_force = &rule;
        if (links) path_denials.push_back(rule.value);
      }
      if (!rule_matches(rules, rule, call)) continue;
      if (rule.behavior == PermissionBehavior::Deny) return PolicyMatch{PolicyMatch::Kind::Denied, rule.value, {}};
      if (rule.behavior == PermissionBehavior::Allow && !allowed) allowed = &rule;
    }
    PolicyMatch out = allowed ? PolicyMatch{PolicyMatch::Kind::Allowed, allowed->value, {}} : PolicyMatch::none();
    if (deny_in_force && is_shell_tool(call.tool_name) && !text::trim(call.command).empty() &&
        (!call.commands().confident || call.commands().inline_program || call.commands().script_file)) {
      out.unjudged = UnjudgedCall{deny_in_force->value,
                                  "the command cannot be checked against the deny rule " +
                                      rule_display(deny_in_force->value) +
                                      ": part of what it runs reaches a shell or another program out of sight of "
                                      "the line (standard input, a here-string or here-document, a process "
                                      "substitution, a variable, source, trap, an inline program, a script file, "
                                      "a program that runs commands it reads or is handed in a form the line does "
                                      "not show, or an environment variable such as BASH_ENV)",
                                  "write the command so that every program it runs is on the line, or switch the "
                                  "permission mode to default to be asked"};
    }
    return out;
  });
  if (match.kind == PolicyMatch::Kind::Denied || !links || path_denials.empty()) return match;

  // Another name of a denied file: an exact deny rule naming the same file holds outright; any
  // other deny rule could name it under a path the call does not show.
  for (const PermissionRuleValue& rule : path_denials) {
    const std::string& content = *rule.rule_content;
    if (content.find('*') != std::string::npos) continue;
    std::string rule_path = content;
    if (!rule_path.starts_with("/") && working_directory && !working_directory->empty()) {
      rule_path = std::string(*working_directory) + "/" + rule_path;
    }
    std::error_code ec;
    if (std::filesystem::equivalent(links->absolute, rule_path, ec) && !ec) {
      return PolicyMatch{PolicyMatch::Kind::Denied, rule, {}};
    }
  }
  match.unjudged = UnjudgedCall{path_denials.front(),
                                links->path + " has " + std::to_string(links->count) +
                                    " hard links, so the deny rule " + rule_display(path_denials.front()) +
                                    " may name the same file under another path",
                                "switch the permission mode to default to be asked"};
  return match;
}

PermissionRuleValue add_rule_from_text(PolicyStore& store, std::string_view text, RuleSource source) {
  PermissionRuleValue value = rule_value::parse_rule(text);
  add_allow_rules(store, PolicyRule{value, PermissionBehavior::Deny, source});
  return value;
}

PermissionRuleValue add_rule_from_text_unflagged(PolicyStore& store, std::string_view text, RuleSource source) {
  PermissionRuleValue value = rule_value::parse_rule(text);
  add_allow_rules(store, PolicyRule{value, PermissionBehavior::Allow, source});
  return value;
}

bool rule_tool_matches(std::string_view rule_tool, std::string_view called_tool) {
  if (text::ascii_iequals(rule_tool, called_tool)) return true;
  if (called_tool == "Read") return is_one_of(rule_tool, {"FileRead", "FileReadTool"});
  if (called_tool == "Edit") return is_one_of(rule_tool, {"FileEdit", "FileEditTool"});
  if (called_tool == "Write") {
    return is_one_of(rule_tool, {"Edit", "FileEdit", "FileWrite", "FileEditTool", "FileWriteTool"});
  }
  if (called_tool == "Bash") return rule_tool == "BashTool";
  if (called_tool == "PowerShell") return rule_tool == "PowerShellTool";
  if (called_tool == "Glob") return rule_tool == "GlobTool";
  if (called_tool == "Grep") return rule_tool == "GrepTool";
  if (called_tool == "Agent") return is_one_of(rule_tool, {"Task", "AgentTool"});
  if (called_tool == "Skill") return rule_tool == "SkillTool";
  if (called_tool == "Mcp") return is_one_of(rule_tool, {"McpTool", "MCPTool"});
  return false;
}

std::optional<std::string> strip_cd_prefix(std::string_view command, std::string_view working_directory,
                                           PathStyle style) {
  const std::string_view trimmed = text::trim(command);
  // `CD` is the same command only where names fold case; on Linux it is another program, and
  // stripping it would let an allow rule for the rest run it unasked.
  const bool upper_cd = style == PathStyle::Windows && trimmed.starts_with("CD ");
  if (trimmed.size() < 3 || !(trimmed.starts_with("cd ") || upper_cd)) return std::nullopt;
  const std::string_view rest = trimmed.substr(3);
  const std::size_t and_and = rest.find(" && ");
  if (and_and == std::string_view::npos) return std::nullopt;
  std::string_view dir = text::trim(rest.substr(0, and_and));
  if (dir.size() >= 2 && (dir.front() == '"' || dir.front() == '\'') && dir.back() == dir.front()) {
    dir = dir.substr(1, dir.size() - 2);
  }
  const std::string a = slashes_for(dir, style);
  const std::string b = slashes_for(working_directory, style);
  const bool same = style == PathStyle::Windows ? text::ascii_iequals(a, b) : a == b;
  if (!same) return std::nullopt;
  return std::string(rest.substr(and_and + 4));
}

bool prefix_rule_matches(std::string_view prefix, std::string_view suffix, const shell_runtime::Words& words,
                         WordCase letter_case) {
  // Walks the prefix's words in place: this runs for every shell rule at every tool call.
  auto is_space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; };
  std::size_t matched = 0;
  std::size_t i = 0;
  while (true) {
    while (i < prefix.size() && is_space(prefix[i])) ++i;
    if (i == prefix.size()) break;
    const std::size_t start = i;
    while (i < prefix.size() && !is_space(prefix[i])) ++i;
    if (matched == words.size() || !word_equals(prefix.substr(start, i - start), words[matched], letter_case)) {
      return false;
    }
    ++matched;
  }
  if (matched == 0) return false;
  if (suffix.empty() || suffix == "*") return true;
  std::string rest;
  for (std::size_t w = matched; w < words.size(); ++w) {
    if (w > matched) rest += ' ';
    rest += words[w];
  }
  return rest == suffix;
}

bool is_broad_shell_rule_content(std::string_view content) {
  std::string_view rest = content;
  bool suffixed = false;
  if (rest.size() > 1 && rest.ends_with(":*")) {
    rest.remove_suffix(2);
    suffixed = true;
  } else if (rest.ends_with(":")) {
    rest.remove_suffix(1);
    suffixed = true;
  }
  const std::optional<std::string> first = shell_runtime::first_command_word(rest);
  if (!first || first->empty() || !shell_runtime::is_shell_or_launcher(*first)) return false;
  if (suffixed) return true;
  const std::string_view after = text::trim_start(rest).substr(first->size());
  return text::trim(after).empty();
}

bool file_rule_matches(std::string_view content, std::string_view path, bool for_allow, PathStyle style) {
  const std::string c = slashes_for(content, style);
  const std::string s = slashes_for(path, style);
  if (c == "**" || c == "*") return true;
  if (for_allow) return !has_dot_segments(s) && file_content_covers(c, s);
  return file_content_covers(c, s) || file_content_covers(c, lexically_normal(s));
}

std::string rule_display(const PermissionRuleValue& value) {
  if (!value.rule_content) return value.tool_name;
  return value.tool_name + "(" + *value.rule_content + ")";
}

}  // namespace policy
}  // namespace tavik::permissions
