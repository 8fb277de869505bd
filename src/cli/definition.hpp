#pragma once
// The declarative definition of the `tavik` command line: the 21 top-level options, the optional
// first prompt of the interactive interface and the subcommand tree, with every help text. One
// table drives both the parser set-up and the help output, so the two can never disagree.

#include <string_view>
#include <vector>

namespace tavik::cli {

enum class ArgKind {
  Flag,           // no value, at most once
  Single,         // one value, at most once
  Repeated,       // one value per occurrence, any number of occurrences
  RepeatedMulti,  // one or more values per occurrence, any number of occurrences
  Positional,     // one positional word
  Trailing,       // every remaining word (reply's MESSAGE)
};

struct ArgDef {
  std::string_view id;          // field name; "acp_port"
  std::string_view long_name;   // "acp-port"; empty for positionals
  char short_name = 0;          // 'c' for --continue
  std::string_view value_name;  // "PORT", "ID"
  ArgKind kind = ArgKind::Flag;
  bool global = false;  // accepted before or after a subcommand name
  bool required = false;
  std::string_view help;                    // the short help (-h)
  std::vector<std::string_view> long_help;  // paragraphs for --help; empty: same as help
  std::vector<std::string_view> possible_values;
  std::string_view requires_id;         // another argument that must be present
  std::string_view conflicts_id;        // another argument that must be absent
  std::string_view required_unless_id;  // required unless this one is present

  bool takes_value() const { return kind != ArgKind::Flag; }
  bool is_positional() const { return kind == ArgKind::Positional || kind == ArgKind::Trailing; }
};

struct CommandDef {
  std::string_view name;
  std::string_view about;
  bool hidden = false;
  bool subcommand_required = false;
  std::vector<ArgDef> args;  // own arguments (the global options are added to every level)
  std::vector<CommandDef> subcommands;
};

inline constexpr std::string_view kProgramName = "tavik";
inline constexpr std::string_view kAbout = "`tavik` binary \u2014 ACP entrypoint and future subcommands.";

// The top-level command: its 21 options (global ones included), its PROMPT positional and the
// subcommand tree.
const CommandDef& root_command();

// The global options (those of the root marked global), in table order.
std::vector<const ArgDef*> global_options();

}  // namespace tavik::cli
