#pragma once
// The analyser behind shell_commands::analyse: it reads a line (lexer.cpp), takes each simple
// command it finds apart (wrappers.cpp, which holds the table of programs that run their
// arguments and hands every other program to its family's file), and records what runs in the
// analysis. Each family of programs has a file of its own: shells, interpreters, editors, remote
// and archive programs, runners (parallel, tmux, screen, at, cmake), git; options.cpp reads
// their options.

#include <algorithm>
#include <cstddef>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "permissions/shell_commands.hpp"
#include "permissions/shell_commands/words.hpp"

namespace tavik::permissions::shell_commands::detail {

// Wrappers, scripts and aliases nest; past this depth a line is not taken apart further.
inline constexpr int kMaxDepth = 8;

class Analyser {
 public:
  Analyser(CommandAnalysis& out, const GitAliasLookup& aliases) : out_(out), aliases_(aliases) {}

  // Parses a whole script; the commands found are `derived` when the script is run by another
  // command of the line.
  void script(std::string_view s, bool derived, int level);

 private:
  // The options a program knows: short letters that stand alone, short letters that take a value
  // (the rest of the word, else the next word), short letters whose value can only be attached,
  // and long names of either kind ("--name=value" or "--name value"). A long name may be cut
  // short as long as it stays the start of a known one; one that could be a valued option counts
  // as that one.
  struct OptionTable {
    std::string_view flags;
    std::string_view valued;
    std::string_view attached_only = {};
    std::vector<std::string_view> long_flags = {};
    std::vector<std::string_view> long_valued = {};
  };

  struct OptionValue {
    std::string name;  // "-x" or "--long", in full
    Word value;
  };

  struct Options {
    std::size_t operand = 0;  // the first word after the options
    bool known = true;        // every option was one the table knows
    std::string letters;      // the short options given
    std::vector<std::string> longs;
    std::vector<OptionValue> values;

    bool has(std::string_view option) const {
      if (option.size() == 2 && option[0] == '-' && option[1] != '-') return letters.find(option[1]) != std::string::npos;
      return std::find(longs.begin(), longs.end(), option) != longs.end();
    }
  };

  // lexer.cpp
  bool list(std::string_view s, std::size_t& pos, bool until_paren, bool derived, int level);
  bool quoted_text(std::string_view s, std::size_t& i, Word& word, char close, bool derived, int level);
  void backtick(std::string_view s, std::size_t& i, bool derived, int level);
  void dollar(std::string_view s, std::size_t& i, Word& word, bool derived, int level, bool in_quotes = false);
  void finish(std::vector<Word>& words, bool derived, int level, bool stdin_fed);
  void finish_command(std::vector<Word>& words, bool derived, int level);

  // wrappers.cpp
  static std::vector<std::string> texts(const std::vector<Word>& words, std::size_t from = 0);
  void command(std::vector<Word> words, bool derived, int level);
  void inner_from(const std::vector<Word>& w, std::size_t j, int level);
  void run_inner(const std::string& name, const std::vector<Word>& w, int level, std::size_t self);
  static bool has_word(const std::vector<Word>& w, std::string_view text);
  void literal_script(const Word& word, int level);
  bool command_text_option(const std::vector<Word>& w, std::size_t j, int level);
  void clustered_command_text(const std::vector<Word>& w, std::size_t j, std::size_t k, int level);
  void flock(const std::vector<Word>& w, int level);
  void script_command(const std::vector<Word>& w, int level);
  void su(const std::vector<Word>& w, int level, bool runuser);
  void xargs(const std::vector<Word>& w, int level);
  void watch(const std::vector<Word>& w, int level);
  void find(const std::vector<Word>& w, int level);
  void setpriv(const std::vector<Word>& w, int level);
  void rlwrap(const std::vector<Word>& w, int level);
  void systemd_run(const std::vector<Word>& w, int level);
  void setarch(const std::vector<Word>& w, int level, bool takes_architecture);
  void strace(const std::vector<Word>& w, int level);

  // options.cpp
  static std::size_t skip_options(const std::vector<Word>& w, std::size_t j, std::string_view valued,
                                  const std::vector<std::string_view>& long_valued, std::string* seen = nullptr);
  static std::string_view long_option_name(std::string_view given, const OptionTable& table, bool& valued);
  static Options read_options(const std::vector<Word>& w, std::size_t j, const OptionTable& table);
  Options wrapper_options(const std::vector<Word>& w, std::size_t j, const OptionTable& table);
  void assignment_value(const Word& value, int level);
  void command_file(const Word& file);
  void shell_line(const std::vector<Word>& w, std::size_t from, int level);

  // shells.cpp
  void assignment(const Word& w, int level);
  void assignment(std::string_view name, const Word& w, int level);
  void make_flags(const Word& w, std::string_view value, int level);
  void trap(const std::vector<Word>& w, int level);
  void joined_script(const std::vector<Word>& w, std::size_t from, int level);
  void shell(const std::vector<Word>& w, int level);

  // interpreters.cpp
  void gdb(const std::vector<Word>& w, int level);
  void awk(const std::vector<Word>& w);
  void make(const std::vector<Word>& w, int level);
  static bool is_versioned(std::string_view name, std::string_view base);
  static bool is_interpreter(std::string_view name);
  void interpreter(std::string_view name, const std::vector<Word>& w);

  // editors.cpp
  void sed(const std::vector<Word>& w);
  static bool sed_script_runs_commands(std::string_view s);
  void editor(std::string_view name, const std::vector<Word>& w);
  void ed(const std::vector<Word>& w);

  // remote.cpp
  void ssh(const std::vector<Word>& w, int level);
  void ssh_setting(const Word& setting, int level);
  void tar(const std::vector<Word>& w, int level);
  void rsync(const std::vector<Word>& w, int level);
  void zip(const std::vector<Word>& w, int level);
  void remote_shell_value(std::string_view option, const Word& value, int level);
  void ssh_copy(const std::vector<Word>& w, int level, bool sftp);
  void wget(const std::vector<Word>& w, int level);

  // runners.cpp
  void parallel(const std::vector<Word>& w, int level);
  static std::string with_replacements_unknown(const std::string& text, const std::vector<std::string>& replacements);
  void cmake(const std::vector<Word>& w, int level);
  void tmux(const std::vector<Word>& w, int level);
  void tmux_command(const std::vector<Word>& c, int level);
  void screen(const std::vector<Word>& w, int level);
  void at(const std::vector<Word>& w);
  void package_runner(std::string_view name, const std::vector<Word>& w, int level);

  // builtins.cpp
  void arithmetic(std::string_view text, bool derived, int level);
  void parameter_expansion(std::string_view inner);
  void completion(const std::vector<Word>& w, int level);
  void mapfile(const std::vector<Word>& w, int level);
  void declare(const std::vector<Word>& w, int level);
  void variable_name_operands(std::string_view name, const std::vector<Word>& w);

  // loaders.cpp
  void sqlite(const std::vector<Word>& w);
  void sort(const std::vector<Word>& w, int level);
  void openssl(const std::vector<Word>& w);
  static bool is_c_compiler(std::string_view name);
  void compiler(const std::vector<Word>& w, int level);
  void dynamic_loader(const std::vector<Word>& w, int level);
  bool runs_project_code(std::string_view name, const std::vector<Word>& w);
  static bool asks_only_version_or_help(const std::vector<Word>& w);
  void option_code(std::string_view name, const std::vector<Word>& w, int level);
  void start_stop_daemon(const std::vector<Word>& w, int level);
  void psql(const std::vector<Word>& w);
  void perf(const std::vector<Word>& w);
  void package_tool(std::string_view name, const std::vector<Word>& w, int level);

  // git.cpp
  void git(const std::vector<Word>& w, int level, std::size_t self);
  void git_subcommand(const std::vector<Word>& w, std::size_t j, int level);

  CommandAnalysis& out_;
  const GitAliasLookup& aliases_;
  bool stdin_fed_ = false;  // the command being judged reads what the line feeds it
};

}  // namespace tavik::permissions::shell_commands::detail
