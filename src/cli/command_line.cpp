// The one translation unit that includes CLI11 (it is slow to compile). CLI11 splits the words
// into options, values and subcommands; typing, requirements, conflicts, error texts and help
// are ours, driven by the definition table, so they read the same at every level.

#include "cli/command_line.hpp"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <map>
#include <memory>
#include <optional>

#include "cli/definition.hpp"
#include "cli/help.hpp"
#include "cli/values.hpp"
#include "platform/text/join.hpp"
#include "platform/text/text.hpp"
#include "plugins/local_plugins.hpp"

namespace tavik::cli {
namespace {

struct Level {
  const CommandDef* def = nullptr;
  CLI::App* app = nullptr;
  CommandPath path;
  std::map<std::string_view, CLI::Option*> options;  // by argument id
  CLI::Option* help_short = nullptr;
  CLI::Option* help_long = nullptr;
  CLI::Option* version = nullptr;
  CLI::App* help_command = nullptr;
  std::vector<std::unique_ptr<Level>> children;  // parallel to def->subcommands
};

void define_argument(Level& level, const ArgDef& a) {
  CLI::Option* opt = nullptr;
  std::string name;
  if (a.is_positional()) {
    if (a.kind == ArgKind::Trailing) return;  // split off before CLI11 sees the words
    name = std::string(a.id);
    opt = level.app->add_option(name);
  } else {
    name = a.short_name ? std::string("-") + a.short_name + ",--" + std::string(a.long_name)
                        : "--" + std::string(a.long_name);
    if (a.kind == ArgKind::Flag) {
      opt = level.app->add_flag(name);
    } else {
      opt = level.app->add_option(name);
      if (a.kind == ArgKind::RepeatedMulti) {
        opt->expected(1, CLI::detail::expected_max_vector_size);
        opt->allow_extra_args(true);
      }
    }
  }
  opt->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
  level.options[a.id] = opt;
}

std::unique_ptr<Level> build_level(const CommandDef& def, CLI::App* app, CommandPath path) {
  auto level = std::make_unique<Level>();
  level->def = &def;
  level->app = app;
  path.push_back(&def);
  level->path = path;
  app->set_help_flag();
  app->allow_extras(true);
  for (const ArgDef* a : level_arguments(path)) define_argument(*level, *a);
  level->help_short = app->add_flag("-h");
  level->help_long = app->add_flag("--help");
  if (path.size() == 1) level->version = app->add_flag("-V,--version");
  for (const CommandDef& sub : def.subcommands) {
    CLI::App* child = app->add_subcommand(std::string(sub.name), std::string(sub.about));
    level->children.push_back(build_level(sub, child, path));
  }
  if (!def.subcommands.empty()) {
    level->help_command = app->add_subcommand("help");
    level->help_command->set_help_flag();
    level->help_command->allow_extras(true);
  }
  return level;
}

ParseExit error_exit(const CommandPath& path, const std::string& message) {
  ParseExit e;
  e.status = 2;
  e.err = "error: " + message + "\n\nUsage: " + usage_line(path) + "\n\nFor more information, try '--help'.\n";
  return e;
}

// What the word scan before CLI11 found out.
struct Prescan {
  size_t cut = 0;                       // words [0, cut) go to CLI11
  std::vector<std::string> message;     // reply's trailing words
  std::vector<std::string> help_words;  // what follows a `help` subcommand
  std::vector<std::string> prompt;      // what follows a top-level "--": the prompt, as written
  std::vector<size_t> empty_joined;     // "--name=" words (an empty value joined by '=')
  std::optional<size_t> dropped;        // a "--" separator the parser must not see
  std::optional<ParseExit> error;
};

const ArgDef* find_long(const CommandPath& path, std::string_view name) {
  for (const ArgDef* a : level_arguments(path)) {
    if (!a->is_positional() && a->long_name == name) return a;
  }
  return nullptr;
}

const CommandDef* find_sub(const CommandDef& level, std::string_view name) {
  for (const CommandDef& s : level.subcommands) {
    if (s.name == name) return &s;
  }
  return nullptr;
}

bool looks_like_option(const std::string& word) { return word.size() > 1 && word[0] == '-'; }

// Walks the words the way the parser will, to find where reply's message begins (every word
// from there on is message text, options included) and to refuse option values that are
// really options ("--model --acp").
Prescan prescan(const std::vector<std::string>& args) {
  Prescan p;
  p.cut = args.size();
  CommandPath path{&root_command()};
  size_t positionals = 0;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& w = args[i];
    bool is_reply = path.back()->name == "reply" && path.size() == 2;
    if (w == "--") {
      if (is_reply && positionals >= 1) {
        p.cut = i;
        p.message.assign(args.begin() + static_cast<long>(i) + 1, args.end());
      } else if (path.size() == 1) {
        // The way to send a word that names a subcommand, or begins with a hyphen, as the prompt.
        p.cut = i;
        p.prompt.assign(args.begin() + static_cast<long>(i) + 1, args.end());
      } else {
        // Only positionals follow; CLI11 would keep the separator as a stray word.
        p.dropped = i;
      }
      return p;
    }
    if (w.rfind("--", 0) == 0) {
      std::string_view name = std::string_view(w).substr(2);
      if (size_t eq = name.find('='); eq != std::string_view::npos) {
        // CLI11 reads "--model=" as a missing value; it is an empty one.
        if (eq + 1 == name.size() && find_long(path, name.substr(0, eq)) != nullptr) {
          p.empty_joined.push_back(i);
        }
        continue;
      }
      const ArgDef* a = find_long(path, name);
      if (a == nullptr || !a->takes_value()) continue;
      if (i + 1 >= args.size() || looks_like_option(args[i + 1])) {
        p.error = error_exit(path, "a value is required for '" + argument_display(*a) + "' but none was supplied");
        return p;
      }
      ++i;
      if (a->kind == ArgKind::RepeatedMulti) {
        while (i + 1 < args.size() && !looks_like_option(args[i + 1]) &&
               find_sub(*path.back(), args[i + 1]) == nullptr && args[i + 1] != "help")
          ++i;
      }
      continue;
    }
    if (looks_like_option(w)) continue;
    if (const CommandDef* sub = find_sub(*path.back(), w)) {
      path.push_back(sub);
      positionals = 0;
      continue;
    }
    if (w == "help" && !path.back()->subcommands.empty()) {
      // The words after `help` name the command to describe; the parser never sees them.
      p.cut = i + 1;
      p.help_words.assign(args.begin() + static_cast<long>(i) + 1, args.end());
      return p;
    }
    if (is_reply && positionals >= 1) {
      p.cut = i;
      p.message.assign(args.begin() + static_cast<long>(i), args.end());
      return p;
    }
    ++positionals;
  }
  return p;
}

// The values of one argument id across the matched levels (global options may appear at any).
std::vector<std::string> values_of(const std::vector<Level*>& chain, std::string_view id) {
  std::vector<std::string> out;
  for (const Level* l : chain) {
    auto it = l->options.find(id);
    if (it == l->options.end()) continue;
    for (const std::string& v : it->second->results()) out.push_back(v);
  }
  return out;
}

size_t count_of(const std::vector<Level*>& chain, std::string_view id) {
  size_t n = 0;
  for (const Level* l : chain) {
    auto it = l->options.find(id);
    if (it != l->options.end()) n += it->second->count();
  }
  return n;
}

const ArgDef* def_of(const Level& l, std::string_view id) {
  for (const ArgDef* a : level_arguments(l.path)) {
    if (a->id == id) return a;
  }
  return nullptr;
}

std::string subcommand_list(const CommandDef& def) {
  std::string s;
  for (const CommandDef& sub : def.subcommands) {
    if (sub.hidden) continue;
    s += std::string(sub.name) + ", ";
  }
  return s + "help";
}

// Typed value of a single-value argument, or the parse exit that refuses it.
template <class T, class F>
std::optional<ParseExit> typed(const Level& at, const ArgDef& a, const std::string& raw, F parse,
                               std::optional<T>& out) {
  auto r = parse(raw);
  if (!r) {
    std::string msg = "invalid value '" + raw + "' for '" + argument_display(a) + "'";
    if (!a.possible_values.empty()) {
      msg += "\n  [" + r.error().message() + "]";
    } else {
      msg += ": " + r.error().message();
    }
    return error_exit(at.path, msg);
  }
  out = std::move(r).value();
  return std::nullopt;
}

SupervisorServiceCommand service_command(std::string_view name) {
  if (name == "install") return SupervisorServiceCommand::Install;
  if (name == "uninstall") return SupervisorServiceCommand::Uninstall;
  return SupervisorServiceCommand::Status;
}

UpdateServiceCommand update_service_command(std::string_view name) {
  if (name == "run-once") return UpdateServiceCommand::RunOnce;
  if (name == "install") return UpdateServiceCommand::Install;
  if (name == "uninstall") return UpdateServiceCommand::Uninstall;
  return UpdateServiceCommand::Status;
}


// The words CLI11 is given: those before the cut, without a dropped separator, with each
// "--name=" split into the name and an empty value. CLI11 takes them last word first.
std::vector<std::string> parser_words(const std::vector<std::string>& args, const Prescan& scan) {
  std::vector<std::string> words;
  for (size_t i = 0; i < scan.cut; ++i) {
    if (scan.dropped == i) continue;
    if (std::find(scan.empty_joined.begin(), scan.empty_joined.end(), i) != scan.empty_joined.end()) {
      words.push_back(args[i].substr(0, args[i].size() - 1));
      words.emplace_back();
    } else {
      words.push_back(args[i]);
    }
  }
  return std::vector<std::string>(words.rbegin(), words.rend());
}

// What CLI11 matched, with the words the prescan kept from it.
struct Parsed {
  const Prescan& scan;
  const Level& root;
  // The matched levels, root first.
  std::vector<Level*> chain;
  // The level whose `help` subcommand was given; null: none.
  const Level* help_at = nullptr;
  // The top-level prompt: the positional word and whatever followed a top-level "--".
  std::vector<std::string> prompt_words;

  const Level& deepest() const { return *chain.back(); }
};

Parsed matched_levels(const Prescan& scan, Level& root) {
  Parsed parsed{scan, root, {&root}, nullptr, {}};
  for (;;) {
    Level* cur = parsed.chain.back();
    Level* next = nullptr;
    for (auto& child : cur->children) {
      if (child->app->parsed()) next = child.get();
    }
    if (next == nullptr) {
      if (cur->help_command != nullptr && cur->help_command->parsed()) parsed.help_at = cur;
      break;
    }
    parsed.chain.push_back(next);
  }
  parsed.prompt_words = root.options.at("prompt")->results();
  parsed.prompt_words.insert(parsed.prompt_words.end(), scan.prompt.begin(), scan.prompt.end());
  return parsed;
}

// Help and version requests win over everything else.
std::optional<ParseExit> answer_help_or_version(const Parsed& p) {
  for (const Level* l : p.chain) {
    if (l->help_long->count() > 0 || l->help_short->count() > 0) {
      ParseExit e;
      e.out = render_help(l->path, l->help_long->count() > 0 ? HelpKind::Long : HelpKind::Short);
      return e;
    }
    if (l->version != nullptr && l->version->count() > 0) {
      ParseExit e;
      e.out = version_text_line();
      return e;
    }
  }
  if (p.help_at == nullptr) return std::nullopt;
  CommandPath path = p.help_at->path;
  for (const std::string& word : p.scan.help_words) {
    if (word == "help") continue;
    const CommandDef* sub = find_sub(*path.back(), word);
    if (sub == nullptr) return error_exit(path, "unrecognized subcommand '" + word + "'");
    path.push_back(sub);
  }
  ParseExit e;
  e.out = render_help(path, HelpKind::Long);
  return e;
}

// Words nobody took. At the top level a second plain word is most likely the rest of an
// unquoted prompt; the error shows the quoted form.
std::optional<ParseExit> refuse_unclaimed_words(const Parsed& p) {
  std::vector<std::string> extras = p.root.app->remaining();
  if (!p.prompt_words.empty() && std::none_of(extras.begin(), extras.end(), looks_like_option)) {
    std::vector<std::string> words = p.prompt_words;
    words.insert(words.end(), extras.begin(), extras.end());
    if (words.size() > 1) {
      return error_exit(p.root.path, "unexpected argument '" + words[1] +
                                         "' found; a prompt of several words is one argument: " +
                                         std::string(kProgramName) + " \"" + text::join(words, " ") + "\"");
    }
  }
  for (const Level* l : p.chain) {
    std::vector<std::string> left = l->app->remaining();
    if (left.empty()) continue;
    const std::string& w = left.front();
    bool as_subcommand = !looks_like_option(w) && !l->def->subcommands.empty();
    return error_exit(l->path,
                      as_subcommand ? "unrecognized subcommand '" + w + "'" : "unexpected argument '" + w + "' found");
  }
  return std::nullopt;
}

// At most one occurrence of flags and single-value options, wherever they were written.
std::optional<ParseExit> refuse_repeated_arguments(const Parsed& p) {
  for (const Level* l : p.chain) {
    for (const ArgDef* a : level_arguments(l->path)) {
      if (a->kind != ArgKind::Flag && a->kind != ArgKind::Single) continue;
      if (a->is_positional()) continue;
      size_t n = a->global ? count_of(p.chain, a->id) : l->options.at(a->id)->count();
      if (n > 1) {
        return error_exit(p.deepest().path,
                          "the argument '" + argument_display(*a) + "' cannot be used multiple times");
      }
    }
  }
  return std::nullopt;
}

// A level that needs a further subcommand: its short help when nothing was given to it, else
// the error that lists its subcommands.
std::optional<ParseExit> refuse_missing_subcommand(const Parsed& p) {
  const Level& deepest = p.deepest();
  if (!deepest.def->subcommand_required) return std::nullopt;
  bool given_anything = false;
  for (const auto& [id, opt] : deepest.options) given_anything = given_anything || opt->count() > 0;
  if (!given_anything) {
    ParseExit e;
    e.status = 2;
    e.err = render_help(deepest.path, HelpKind::Short);
    return e;
  }
  std::string name;
  for (size_t i = 0; i < deepest.path.size(); ++i) name += (i ? " " : "") + std::string(deepest.path[i]->name);
  return error_exit(deepest.path, "'" + name + "' requires a subcommand but one was not provided\n  [subcommands: " +
                                      subcommand_list(*deepest.def) + "]");
}

// Text values must be UTF-8; path values are taken as they come.
std::optional<ParseExit> refuse_invalid_utf8(const Parsed& p) {
  for (const Level* l : p.chain) {
    for (const auto& [id, opt] : l->options) {
      if (id == "cwd" || id == "add_dirs" || id == "plugin_dirs") continue;
      for (const std::string& v : opt->results()) {
        if (!text::is_valid_utf8(v)) return error_exit(l->path, "invalid UTF-8 was detected in one or more arguments");
      }
    }
  }
  for (const std::string& w : p.scan.prompt) {
    if (!text::is_valid_utf8(w)) return error_exit(p.root.path, "invalid UTF-8 was detected in one or more arguments");
  }
  for (const std::string& w : p.scan.message) {
    if (!text::is_valid_utf8(w)) {
      return error_exit(p.deepest().path, "invalid UTF-8 was detected in one or more arguments");
    }
  }
  return std::nullopt;
}

// Declared conflicts and requirements of one level.
std::optional<ParseExit> refuse_conflicts_and_missing_at(const Parsed& p, const Level& l) {
  auto given = [&](std::string_view id) {
    const ArgDef* a = def_of(l, id);
    if (a != nullptr && a->global) return count_of(p.chain, id) > 0;
    auto it = l.options.find(id);
    return it != l.options.end() && it->second->count() > 0;
  };
  for (const ArgDef* a : level_arguments(l.path)) {
    if (a->kind == ArgKind::Trailing || !given(a->id)) continue;
    if (!a->conflicts_id.empty() && given(a->conflicts_id)) {
      return error_exit(l.path, "the argument '" + argument_display(*a) + "' cannot be used with '" +
                                    argument_display(*def_of(l, a->conflicts_id)) + "'");
    }
  }
  std::vector<std::string> missing;
  for (const ArgDef* a : level_arguments(l.path)) {
    if (a->kind == ArgKind::Trailing) continue;
    bool present = given(a->id);
    if (!present && a->required) missing.push_back(argument_display(*a));
    if (!present && !a->required_unless_id.empty() && !given(a->required_unless_id)) {
      std::string shown = argument_display(*a);
      if (shown.front() == '[') shown = "<" + shown.substr(1, shown.size() - 2) + ">";
      missing.push_back(shown);
    }
    if (present && !a->requires_id.empty() && !given(a->requires_id)) {
      missing.push_back(argument_display(*def_of(l, a->requires_id)));
    }
  }
  if (missing.empty()) return std::nullopt;
  std::string msg = "the following required arguments were not provided:";
  for (const std::string& m : missing) msg += "\n  " + m;
  return error_exit(l.path, msg);
}

std::optional<ParseExit> refuse_conflicts_and_missing(const Parsed& p) {
  for (const Level* l : p.chain) {
    if (auto refused = refuse_conflicts_and_missing_at(p, *l)) return refused;
  }
  return std::nullopt;
}

// The first value of an argument across the matched levels.
std::optional<std::string> first_value(const std::vector<Level*>& chain, std::string_view id) {
  auto v = values_of(chain, id);
  if (v.empty()) return std::nullopt;
  return v.front();
}

// The options that apply at every level, into the record.
std::optional<ParseExit> fill_global_options(const Parsed& p, Cli& cli) {
  const std::vector<Level*>& chain = p.chain;
  const Level& top = p.root;
  auto single = [&](std::string_view id) { return first_value(chain, id); };
  auto def = [&](std::string_view id) -> const ArgDef& { return *def_of(top, id); };
  cli.acp = count_of(chain, "acp") > 0;
  if (auto v = single("acp_port")) {
    if (auto e = typed<std::uint16_t>(top, def("acp_port"), *v, parse_port_arg, cli.acp_port)) return *e;
  }
  cli.acp_host = single("acp_host");
  cli.provider = single("provider");
  cli.model = single("model");
  cli.resume = single("resume");
  cli.continue_session = count_of(chain, "continue_session") > 0;
  cli.bg = single("bg");
  cli.name = single("name");
  cli.agent = single("agent");
  if (auto v = single("cwd")) cli.cwd = std::filesystem::path(*v);
  if (auto v = single("ui_mode")) {
    if (auto e = typed<UiMode>(p.deepest(), def("ui_mode"), *v, parse_ui_mode_arg, cli.ui_mode)) return *e;
  }
  if (auto v = single("effort")) {
    if (auto e = typed<EffortLevel>(p.deepest(), def("effort"), *v, parse_effort_arg, cli.effort)) return *e;
  }
  if (auto v = single("permission_mode")) {
    if (auto e = typed<PermissionMode>(p.deepest(), def("permission_mode"), *v, parse_permission_mode_arg,
                                       cli.permission_mode))
      return *e;
  }
  cli.settings = values_of(chain, "settings");
  for (auto& v : values_of(chain, "add_dirs")) cli.add_dirs.emplace_back(v);
  // A relative plugin directory means one below the directory the command was typed in: it is
  // made absolute now, before --cwd moves the process and before a background job stores it.
  // A blank one stays blank, for the loader's warning about it.
  for (auto& v : values_of(chain, "plugin_dirs"))
    cli.plugin_dirs.push_back(text::is_blank(v) ? std::filesystem::path(v) : plugins::absolute_plugin_dir(v));
  cli.mcp_configs = values_of(chain, "mcp_configs");
  cli.strict_mcp_config = count_of(chain, "strict_mcp_config") > 0;
  cli.channels = values_of(chain, "channels");
  cli.development_channels = values_of(chain, "development_channels");
  if (!p.prompt_words.empty()) cli.prompt = p.prompt_words.front();
  return std::nullopt;
}

// The value of an argument given at this level itself.
std::optional<std::string> local_value(const Level& l, std::string_view id) {
  auto it = l.options.find(id);
  if (it == l.options.end() || it->second->count() == 0) return std::nullopt;
  return it->second->results().front();
}

// The name of the subcommand matched at `depth`; empty where the chain is shorter.
std::string_view nested_name(const std::vector<Level*>& chain, size_t depth) {
  return chain.size() > depth ? chain[depth]->def->name : std::string_view();
}

// The subcommand the words name, with its own arguments, into the record.
std::optional<ParseExit> fill_subcommand(const Parsed& p, Cli& cli) {
  if (p.chain.size() < 2) return std::nullopt;
  const Level& sub = *p.chain[1];
  std::string_view name = sub.def->name;
  std::string job = local_value(sub, "job_id").value_or("");
  auto nested = [&](size_t depth) { return nested_name(p.chain, depth); };
  if (name == "agents") {
    command::Agents c;
    if (nested(2) == "service") c.command = AgentsCommand{service_command(nested(3))};
    cli.subcommand = c;
  } else if (name == "attach") {
    cli.subcommand = command::Attach{job};
  } else if (name == "logs") {
    command::Logs c{job, 80};
    if (auto v = local_value(sub, "lines")) {
      std::optional<std::uint64_t> lines;
      if (auto e = typed<std::uint64_t>(sub, *def_of(sub, "lines"), *v, parse_unsigned_arg, lines)) return *e;
      c.lines = *lines;
    }
    cli.subcommand = c;
  } else if (name == "stop") {
    cli.subcommand = command::Stop{job};
  } else if (name == "kill") {
    cli.subcommand = command::Kill{job};
  } else if (name == "respawn") {
    cli.subcommand = command::Respawn{local_value(sub, "job_id"), sub.options.at("all")->count() > 0};
  } else if (name == "rm") {
    cli.subcommand = command::Rm{job};
  } else if (name == "reply") {
    cli.subcommand = command::Reply{job, p.scan.message};
  } else if (name == "permit") {
    std::optional<std::uint64_t> option;
    if (auto e = typed<std::uint64_t>(sub, *def_of(sub, "option"), local_value(sub, "option").value_or(""),
                                      parse_unsigned_arg, option))
      return *e;
    cli.subcommand = command::Permit{job, *option};
  } else if (name == "bg") {
    cli.subcommand = command::Bg{service_command(nested(2))};
  } else if (name == "__background-supervisor") {
    cli.subcommand = command::BackgroundSupervisor{};
  } else if (name == "__background-worker") {
    cli.subcommand = command::BackgroundWorker{job};
  } else if (name == "update") {
    if (nested(2) == "service") {
      cli.subcommand = command::Update{UpdateService{update_service_command(nested(3))}};
    } else {
      cli.subcommand = command::Update{UpdateStatus{}};
    }
  }
  return std::nullopt;
}

// What the parsed words are checked for, in this order; the first that refuses them (or answers
// a help or version request) decides the exit.
using Check = std::optional<ParseExit> (*)(const Parsed&);
constexpr Check kChecks[] = {
    answer_help_or_version, refuse_unclaimed_words, refuse_repeated_arguments,
    refuse_missing_subcommand, refuse_invalid_utf8, refuse_conflicts_and_missing,
};

// A lone version or top-level help request, answered from the definition table alone. Building
// the parser with every subcommand is most of what such a start costs; the answer is the one the
// parser would give.
std::optional<ParseExit> answer_without_parser(const std::vector<std::string>& args) {
  if (args.size() != 1) return std::nullopt;
  const std::string& word = args.front();
  ParseExit e;
  if (word == "--version" || word == "-V") {
    e.out = version_text_line();
  } else if (word == "--help" || word == "help") {
    e.out = render_help({&root_command()}, HelpKind::Long);
  } else if (word == "-h") {
    e.out = render_help({&root_command()}, HelpKind::Short);
  } else {
    return std::nullopt;
  }
  return e;
}

}  // namespace

ParseOutcome parse_command_line(const std::vector<std::string>& args) {
  if (auto answered = answer_without_parser(args)) return *answered;
  Prescan scan = prescan(args);
  if (scan.error) return *scan.error;

  CLI::App app{std::string(kAbout), std::string(kProgramName)};
  std::unique_ptr<Level> root = build_level(root_command(), &app, {});
  std::vector<std::string> words = parser_words(args, scan);
  try {
    app.parse(words);
  } catch (const CLI::ParseError& e) {
    return error_exit(root->path, e.what());
  }

  const Parsed parsed = matched_levels(scan, *root);
  for (Check check : kChecks) {
    if (auto exit = check(parsed)) return *exit;
  }
  Cli cli;
  if (auto refused = fill_global_options(parsed, cli)) return *refused;
  if (auto refused = fill_subcommand(parsed, cli)) return *refused;
  return cli;
}

}  // namespace tavik::cli
