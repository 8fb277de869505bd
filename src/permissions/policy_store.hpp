#pragma once
// The stored allow and deny rules of one project, and the matching of a tool call against them.
//
// The store is an ordered list guarded by a reader-writer lock: rules are only ever appended
// (duplicates stay, nothing is removed), matches run side by side under the shared lock. Every
// holder of the shared handle sees the same list, so a rule added by an "allow always" answer
// applies to the very next tool call, also inside the same turn.
//
// Adding (policy::add_allow_rules): deny rules are always stored. An allow rule that would allow
// every shell command is refused with a warning: a shell tool (Bash, BashTool, PowerShell,
// PowerShellTool, any case) with no content, an empty or "*" content, or a content whose program
// is a shell or launcher (`bash:*`, `sudo apt:*`, a bare `bash`, `C:\...\cmd.exe`); and a
// parenthesis-less `sudo *`.
//
// Matching (policy::match_tool_call), rules in store order:
//   - a rule's tool name covers the called tool when equal ignoring ASCII case, or by alias:
//     Read <- FileRead, FileReadTool; Edit <- FileEdit, FileEditTool; Write <- Edit, FileEdit,
//     FileWrite, FileEditTool, FileWriteTool; Bash <- BashTool; PowerShell <- PowerShellTool;
//     Glob <- GlobTool; Grep <- GrepTool; Agent <- Task, AgentTool; Skill <- SkillTool;
//     Mcp <- McpTool, MCPTool (so an Edit rule also governs Write);
//   - a rule without content covers every call of its tool;
//   - shell tools: the content is the exact command, or `prefix:suffix` judged word by word on
//     every simple command the line runs (shell_commands.hpp: lists, pipelines, substitutions,
//     wrappers, -c scripts, find -exec, git aliases). A deny rule holds when it matches any of
//     them; an allow rule whose content is the whole trimmed line, byte for byte, allows that
//     line whatever it holds; any other allow rule with content only when the line is plain
//     words and quotes joined by `&&` at most (shell_runtime::split_command_chain: no pipe,
//     list, redirection, group or substitution), was taken apart with confidence, and every
//     command is covered by some allow rule. A leading `cd <working directory> && ` is ignored;
//   - file tools (file_path): `*`, `**`, `dir/**` (dir and below), `dir/*` (directly inside),
//     or the exact path. A relative deny rule is also taken relative to the project (working)
//     directory (the tools take absolute paths only); an allow rule compares as written. The
//     path is judged as given, lexically normalised and with the symbolic links of its existing
//     parents resolved: a deny rule holds on any of these forms, an allow rule only when the
//     resolved form stays inside it too;
//   - search tools (pattern): `*` or the exact pattern; Mcp: `server`, `server:tool`, `:tool`
//     (the call's server and tool trimmed, as the tool trims them);
//   - an MCP server tool goes by two names, Mcp with its server and tool in the input and
//     mcp__<server>__<tool> (mcp_names.hpp), and its road decides which one a call carries. A
//     deny rule under either name holds for both: mcp__s__echo refuses Mcp {server s, name echo},
//     and Mcp, Mcp(s), Mcp(s:echo) or Mcp(:echo) refuse mcp__s__echo. Allow rules keep to the
//     name they are written under;
//   - other tools: `*` or the exact `target` (else `name`) of the input;
//   - any matching deny rule wins over every allow rule; Allowed reports the first matching
//     allow rule in store order.
//
// What a deny rule cannot see is not let through unseen. While a deny rule with content is in
// force for the called tool, a call it did not match is reported `unjudged` when:
//   - shell tools: the line could not be taken apart (shell_commands.hpp), for example code fed
//     to a shell, `source` or an interpreter through a here-string, /dev/stdin or a process
//     substitution, awk's system(), sed's `e`, make -f, BASH_ENV, ed, at or ssh reading their
//     commands from standard input; or it hands a program of another language over on the line
//     (python -c, perl -e, node -e, vim -c, ...); or it runs a script file (bash f, . f, ./f);
//   - file tools: the path is an existing regular file with more than one hard link (another
//     name of a denied file). A hard link to the exact path of a deny rule is Denied outright.
// A deny file rule written `~/...` (or `~`) means the home folder. Every other file rule,
// allow rules with `~` included, is stored as written; a deny rule with `~user/...`, a leading
// variable, or a `~` without a known home folder is kept with a warning that it refuses only a
// path spelled that way.
//
// Hardened beyond the plain textual match, because an allow rule must never reach further than
// its text says:
//   - an allow rule never matches a file path with "." or ".." segments (`/proj/../etc/passwd`
//     is not inside `/proj/**`), and a deny rule judges both the path as given and its lexically
//     normalised form;
//   - an allow rule with content never matches a call of another tool whose input has neither
//     `target` nor `name` (the content could not be checked; a deny rule still matches);
//   - on POSIX systems a backslash in a path or a `cd` directory is an ordinary file-name byte,
//     and directories compare byte for byte; the Windows reading (backslash = separator, case
//     ignored) is kept for Windows hosts and can be asked for explicitly.

#include <cstddef>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "permissions/permission.hpp"
#include "permissions/shell_runtime.hpp"
#include "platform/json/json.hpp"

namespace tavik::permissions {

enum class RuleSource : std::uint8_t { ProjectSettings, Environment };

struct PolicyRule {
  PermissionRuleValue value;
  PermissionBehavior behavior = PermissionBehavior::Allow;  // Allow or Deny only
  RuleSource source = RuleSource::ProjectSettings;
};

// A call the deny rules in force for its tool cannot judge: no rule matched, but one could hold
// on what the call really does (a shell line that hands code to a shell or interpreter out of
// sight, a file with other hard links). Such a call must not run unasked.
struct UnjudgedCall {
  PermissionRuleValue deny_rule;  // the first deny rule with content for the tool
  std::string reason;             // why it cannot be judged, for the question or the refusal
  std::string fix;                // what the model can do instead, for the refusal
};

struct PolicyMatch {
  enum class Kind : std::uint8_t { NoMatch, Allowed, Denied };
  Kind kind = Kind::NoMatch;
  std::optional<PermissionRuleValue> rule;  // the matched rule (Allowed, Denied)
  std::optional<UnjudgedCall> unjudged;     // with NoMatch or Allowed

  static PolicyMatch none() { return {}; }
};

// A settings document that should have supplied rules but could not be read whole (damaged JSON,
// a list that is not a list, a file that cannot be read). While a store holds one, its rules are
// not the ones the user wrote, so no call may run unasked on them (rules_broker.hpp).
struct RuleSourceFault {
  std::string source;   // the file's path as displayed, or "--settings[N]" for inline text
  std::string problem;  // what is wrong, with the line and column where the reader gives them

  friend bool operator==(const RuleSourceFault&, const RuleSourceFault&) = default;
};

class PolicyStore {
 public:
  PolicyStore() = default;
  PolicyStore(const PolicyStore&) = delete;
  PolicyStore& operator=(const PolicyStore&) = delete;

  // Appends without any check (policy::add_allow_rules is the checked way in).
  void append(PolicyRule rule);
  std::size_t size() const;
  // A copy of the rules, in store order.
  std::vector<PolicyRule> snapshot() const;

  // The sources whose rules are missing from the store; empty when every source was read whole.
  void add_fault(RuleSourceFault fault);
  std::vector<RuleSourceFault> faults() const;

  // Calls `fn` with the rules under the shared lock; `fn` must neither block nor throw.
  template <class F>
  auto read(F&& fn) const {
    std::shared_lock lock(mutex_);
    return fn(static_cast<const std::vector<PolicyRule>&>(rules_));
  }

 private:
  mutable std::shared_mutex mutex_;
  std::vector<PolicyRule> rules_;
  std::vector<RuleSourceFault> faults_;
};

using SharedPolicyStore = std::shared_ptr<PolicyStore>;

// How paths and `cd` directories read: POSIX (backslash is a file-name byte, case counts) or
// Windows (backslash is a separator, case is ignored).
enum class PathStyle : std::uint8_t { Posix, Windows };
#ifdef _WIN32
inline constexpr PathStyle kHostPathStyle = PathStyle::Windows;
#else
inline constexpr PathStyle kHostPathStyle = PathStyle::Posix;
#endif

namespace policy {

// Adds one rule; an unsafe broad shell allow rule is dropped with a warning. True when stored.
bool add_allow_rules(PolicyStore& store, PolicyRule rule);
std::size_t rule_count(const PolicyStore& store);

// `working_directory`: the session's working directory when known.
PolicyMatch match_tool_call(const PolicyStore& store, std::string_view tool_name, const json::Value& input,
                            std::optional<std::string_view> working_directory);

// Parses the text and adds it as a deny rule (never refused); returns the parsed value.
PermissionRuleValue add_rule_from_text(PolicyStore& store, std::string_view text, RuleSource source);
// The same for an allow rule (the store may refuse it); the parsed value is returned regardless.
PermissionRuleValue add_rule_from_text_unflagged(PolicyStore& store, std::string_view text, RuleSource source);

bool rule_tool_matches(std::string_view rule_tool, std::string_view called_tool);

// The rest of a command that begins by changing into the working directory
// ("cd <dir> && rest", with Windows paths also "CD <dir> && rest"; the directory may be quoted);
// none otherwise.
std::optional<std::string> strip_cd_prefix(std::string_view command, std::string_view working_directory,
                                           PathStyle style = kHostPathStyle);

// How a rule's command words compare with the words of a call. An allow rule compares them
// byte for byte: on Linux `Echo` or `ＬＳ` is another program than `echo` or `ls`, and a rule
// must not let run a program the user never approved. A deny rule ignores ASCII letter case,
// which can only refuse more.
enum class WordCase { Exact, IgnoreAscii };

// `prefix` words equal (per `letter_case`) the first command words, and the remaining words
// joined by single blanks equal `suffix` byte for byte (an empty or "*" suffix accepts any rest).
bool prefix_rule_matches(std::string_view prefix, std::string_view suffix, const shell_runtime::Words& words,
                         WordCase letter_case);

bool is_broad_shell_rule_content(std::string_view content);

// Whether a file rule's content covers `path` (see the header comment). `for_allow` applies the
// allow-side hardening.
bool file_rule_matches(std::string_view content, std::string_view path, bool for_allow,
                       PathStyle style = kHostPathStyle);

// The rule's text form for messages: the tool name, then "(" content ")" as stored (unescaped).
std::string rule_display(const PermissionRuleValue& value);

}  // namespace policy
}  // namespace tavik::permissions
