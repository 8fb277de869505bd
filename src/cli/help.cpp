/*
 * Builds the help, usage and version texts from the command definitions. render_help walks the
 * arguments that level_arguments gathers for the last command in the path, turns each into an
 * Entry with a left label and its help texts, and lets render_section lay the entries out in one
 * of two styles. usage_line uses the same argument list, so the usage line and the sections agree
 * on what a level accepts. A path must hold at least one command, because its last element is read
 * without a check.
 */
#include "cli/help.hpp"

#include <algorithm>

#include "cli/version.hpp"

namespace tavik::cli {
namespace {

constexpr size_t kLongIndent = 10;
constexpr size_t kWrapWidth = 100;
constexpr size_t kMaxLeftColumn = 34;

struct Entry {
  std::string left;
  std::vector<std::string> short_help;  // one line (maybe empty)
  std::vector<std::string> long_help;   // paragraphs
};

// Six blanks stand in for a missing short name, matching the width of "  -c, ", so the long names
// line up in both cases.
std::string option_left(const ArgDef& a) {
  std::string s = a.short_name ? std::string("  -") + a.short_name + ", " : std::string("      ");
  s += "--";
  s += a.long_name;
  if (a.takes_value()) {
    s += " <";
    s += a.value_name;
    s += ">";
    if (a.kind == ArgKind::RepeatedMulti) s += "...";
  }
  return s;
}

std::string possible_values_note(const ArgDef& a) {
  if (a.possible_values.empty()) return {};
  std::string s = "[possible values: ";
  for (size_t i = 0; i < a.possible_values.size(); ++i) {
    if (i) s += ", ";
    s += a.possible_values[i];
  }
  return s + "]";
}

// The possible values join the single short line but form a paragraph of their own in the long
// help. Without long paragraphs the long form falls back to the short help.
Entry option_entry(const ArgDef& a) {
  Entry e;
  e.left = option_left(a);
  std::string line(a.help);
  std::string note = possible_values_note(a);
  if (!note.empty()) line += (line.empty() ? "" : " ") + note;
  e.short_help.push_back(line);
  if (a.long_help.empty()) {
    if (!a.help.empty()) e.long_help.emplace_back(a.help);
  } else {
    for (auto p : a.long_help) e.long_help.emplace_back(p);
  }
  if (!note.empty()) e.long_help.push_back(note);
  return e;
}

// Breaks only at spaces and counts bytes, not display columns. With an indent of 10, 90 bytes
// remain per line: at col 85 a 4-byte word still fits (85 + 1 + 4 = 90), a 5-byte word starts a
// new line. A word longer than the width is left whole on its own line. The indent must not exceed
// kWrapWidth, or the unsigned subtraction wraps around.
std::string wrap(const std::string& text, size_t indent) {
  std::string out;
  std::string pad(indent, ' ');
  size_t width = kWrapWidth - indent;
  size_t col = 0;
  size_t pos = 0;
  out += pad;
  while (pos < text.size()) {
    size_t end = text.find(' ', pos);
    if (end == std::string::npos) end = text.size();
    std::string word = text.substr(pos, end - pos);
    if (col > 0 && col + 1 + word.size() > width) {
      out += "\n" + pad;
      col = 0;
    } else if (col > 0) {
      out += ' ';
      ++col;
    }
    out += word;
    col += word.size();
    pos = end + 1;
  }
  return out;
}

bool has_visible_subcommands(const CommandDef& c) { return !c.subcommands.empty(); }

void render_section(std::string& out, std::string_view title, const std::vector<Entry>& entries, HelpKind kind) {
  if (entries.empty()) return;
  out += "\n";
  out += title;
  out += ":\n";
  if (kind == HelpKind::Short) {
    // One column for the help texts; an argument too long for it gets its text on the next line
    // rather than pushing every other text far to the right.
    size_t width = 0;
    // Labels of 12, 20 and 40 bytes give a width of 20: the first two get their help at column 22,
    // and the third gets it on the next line behind 22 blanks.
    for (const Entry& e : entries) {
      if (e.left.size() <= kMaxLeftColumn) width = std::max(width, e.left.size());
    }
    for (const Entry& e : entries) {
      std::string line = e.left;
      const std::string help = e.short_help.empty() ? std::string() : e.short_help.front();
      if (!help.empty()) {
        if (e.left.size() > width) {
          line += "\n" + std::string(width + 2, ' ') + help;
        } else {
          line += std::string(width - e.left.size() + 2, ' ') + help;
        }
      }
      out += line + "\n";
    }
  } else {
    for (size_t i = 0; i < entries.size(); ++i) {
      const Entry& e = entries[i];
      out += e.left + "\n";
      for (size_t p = 0; p < e.long_help.size(); ++p) {
        if (p) out += "\n";
        out += wrap(e.long_help[p], kLongIndent) + "\n";
      }
      if (i + 1 < entries.size()) out += "\n";
    }
  }
}

}  // namespace

// The result points into the command definitions, so it is valid only as long as they are.
std::vector<const ArgDef*> level_arguments(const CommandPath& path) {
  std::vector<const ArgDef*> out;
  const CommandDef& level = *path.back();
  for (const ArgDef& a : level.args) {
    if (!a.is_positional()) out.push_back(&a);
  }
  // The root's own arguments already include the global ones; adding them there would list each
  // twice.
  if (path.size() > 1) {
    for (const ArgDef* g : global_options()) out.push_back(g);
  }
  for (const ArgDef& a : level.args) {
    if (a.is_positional()) out.push_back(&a);
  }
  return out;
}

std::string argument_display(const ArgDef& a) {
  if (!a.is_positional()) {
    std::string s = "--" + std::string(a.long_name);
    if (a.takes_value()) s += " <" + std::string(a.value_name) + ">";
    return s;
  }
  if (a.kind == ArgKind::Trailing) return "[" + std::string(a.value_name) + "]...";
  if (a.required) return "<" + std::string(a.value_name) + ">";
  return "[" + std::string(a.value_name) + "]";
}

std::string usage_line(const CommandPath& path) {
  std::string s;
  for (size_t i = 0; i < path.size(); ++i) {
    if (i) s += ' ';
    s += path[i]->name;
  }
  s += " [OPTIONS]";
  // Required options are spelled out, since [OPTIONS] alone would not show that they must be
  // given.
  for (const ArgDef* a : level_arguments(path)) {
    if (!a->is_positional() && a->required) s += " " + argument_display(*a);
  }
  for (const ArgDef* a : level_arguments(path)) {
    if (a->is_positional()) s += " " + argument_display(*a);
  }
  const CommandDef& level = *path.back();
  if (has_visible_subcommands(level)) s += level.subcommand_required ? " <COMMAND>" : " [COMMAND]";
  return s;
}

std::string render_help(const CommandPath& path, HelpKind kind) {
  const CommandDef& level = *path.back();
  std::string out(level.about);
  out += "\n\nUsage: " + usage_line(path) + "\n";

  if (has_visible_subcommands(level)) {
    std::vector<Entry> commands;
    for (const CommandDef& sub : level.subcommands) {
      if (sub.hidden) continue;
      commands.push_back({"  " + std::string(sub.name), {std::string(sub.about)}, {std::string(sub.about)}});
    }
    commands.push_back({"  help",
                        {"Print this message or the help of the given subcommand(s)"},
                        {"Print this message or the help of the given subcommand(s)"}});
    // Commands keep the one-line layout under --help too, so only their short text is printed.
    render_section(out, "Commands", commands, HelpKind::Short);
  }

  std::vector<Entry> positionals;
  std::vector<Entry> options;
  bool has_long = false;
  for (const ArgDef* a : level_arguments(path)) {
    if (a->is_positional()) {
      Entry e{"  " + argument_display(*a), {}, {}};
      if (!a->help.empty()) e.short_help.emplace_back(a->help);
      positionals.push_back(std::move(e));
    } else {
      options.push_back(option_entry(*a));
      // One option with long paragraphs, even an inherited global one, is enough for the help line
      // to point to the other form.
      has_long = has_long || !a->long_help.empty();
    }
  }
  std::string help_short = has_long ? "Print help (see more with '--help')" : "Print help";
  std::string help_long = has_long ? "Print help (see a summary with '-h')" : "Print help";
  options.push_back({"  -h, --help", {help_short}, {help_long}});
  // Only the root level lists --version.
  if (path.size() == 1) options.push_back({"  -V, --version", {"Print version"}, {"Print version"}});

  render_section(out, "Arguments", positionals, HelpKind::Short);
  render_section(out, "Options", options, kind);
  return out;
}

std::string version_text_line() { return std::string(kProgramName) + " " + version_text() + "\n"; }

}  // namespace tavik::cli
