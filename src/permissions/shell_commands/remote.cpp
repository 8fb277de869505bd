// Programs that start a command through a shell here or on another machine: ssh (the remote
// command and ProxyCommand and the like), rsync's remote shell, and the command options of tar
// and zip.

#include "permissions/shell_commands/analyser.hpp"

#include "platform/text/text.hpp"

namespace tavik::permissions::shell_commands::detail {

// ssh [options] destination [command...]: the command's words are joined and run by the remote
// user's shell (the destination may be this machine); without one that shell reads standard
// input. ProxyCommand, LocalCommand and KnownHostsCommand run here, through the shell.
void Analyser::ssh(const std::vector<Word>& w, int level) {
  static const OptionTable table{"46AaCfGgKkMNnqsTtVvXxYy", "BbcDEeFIiJLlmOoPpQRSWw"};
  Options o = wrapper_options(w, 1, table);
  const bool has_destination = o.operand < w.size();
  Options after;
  after.operand = w.size();
  if (has_destination) after = wrapper_options(w, o.operand + 1, table);
  for (const Options* part : {&o, &after}) {
    for (const OptionValue& v : part->values) {
      if (v.name == "-o") {
        ssh_setting(v.value, level);
      } else if (v.name == "-F") {
        command_file(v.value);  // a configuration may name commands of its own
      }
    }
  }
  const auto given = [&](std::string_view letter) { return o.has(letter) || after.has(letter); };
  if (!has_destination || after.operand >= w.size()) {
    // No remote command: an interactive shell on standard input, unless there is nothing to run.
    if (has_destination && !given("-N") && !given("-W") && !given("-O") && !given("-s") && !given("-G") &&
        !given("-V") && !given("-Q")) {
      out_.confident = false;
    }
    return;
  }
  if (given("-s")) return;  // a subsystem's name, not a command
  if (w[o.operand].expanded) out_.confident = false;
  shell_line(w, after.operand, level);
}

void Analyser::ssh_setting(const Word& setting, int level) {
  if (setting.expanded) {
    out_.confident = false;
    return;
  }
  const std::string& t = setting.text;
  const std::size_t end = t.find_first_of("= \t");
  const std::string key = text::ascii_lower(std::string_view(t).substr(0, end));
  if (one_of(key, {"pkcs11provider", "securitykeyprovider"})) {
    out_.script_file = true;  // a library ssh loads
    return;
  }
  if (!one_of(key, {"proxycommand", "localcommand", "knownhostscommand", "remotecommand"})) return;
  std::size_t start = end == std::string::npos ? t.size() : end;
  while (start < t.size() && (t[start] == '=' || t[start] == ' ' || t[start] == '\t')) ++start;
  script(std::string_view(t).substr(start), true, level + 1);
}

// tar runs commands given to some of its options through the shell: --checkpoint-action=exec=,
// -I/--use-compress-program, --to-command, --rsh-command, --rmt-command, -F/--info-script and
// --new-volume-script. Its options may stand anywhere, clustered, or in the old form without a
// dash whose valued letters take the next words in turn.
void Analyser::tar(const std::vector<Word>& w, int level) {
  static const std::vector<std::string_view> kCommandOptions{"use-compress-program", "to-command",   "rsh-command",
                                                             "rmt-command",          "info-script",  "new-volume-script",
                                                             "checkpoint-action"};
  static constexpr std::string_view kValued = "bCfFgHIKLNTVX";
  const auto command_option = [&](std::string_view name, const Word& value) {
    if (name != "checkpoint-action") {
      literal_script(value, level);
    } else if (value.expanded) {
      out_.confident = false;
    } else if (value.text.starts_with("exec=")) {
      script(std::string_view(value.text).substr(5), true, level + 1);
    }
  };
  const auto missing = Word{"", true, false, true};
  std::size_t pending = 0;  // words the old form's valued letters still take
  for (std::size_t j = 1; j < w.size(); ++j) {
    const std::string& t = w[j].text;
    if (t == "--") break;
    if (j == 1 && !t.empty() && t[0] != '-') {
      // The old form: "tar cIf prog archive ...".
      std::size_t next = 2;
      for (char letter : t) {
        if (kValued.find(letter) == std::string_view::npos) continue;
        if (letter == 'I' || letter == 'F') command_option("use-compress-program", next < w.size() ? w[next] : missing);
        ++next;
      }
      pending = next - 2;
      continue;
    }
    if (pending > 0) {
      --pending;
      continue;
    }
    if (t.starts_with("--")) {
      const std::size_t eq = t.find('=');
      const std::string_view given = std::string_view(t).substr(2, eq == std::string::npos ? std::string::npos : eq - 2);
      if (given.size() < 2) continue;
      for (std::string_view name : kCommandOptions) {
        if (!name.starts_with(given)) continue;
        if (eq != std::string::npos) {
          command_option(name, Word{t.substr(eq + 1), w[j].dynamic, w[j].quoted, w[j].expanded});
        } else {
          command_option(name, j + 1 < w.size() ? w[j + 1] : missing);
          // A shortened name may belong to another option whose value is only attached: the
          // next word is then read as an option of its own as well.
          if (name == given) ++j;
        }
        break;
      }
      continue;
    }
    if (t.size() < 2 || t[0] != '-') continue;
    for (std::size_t k = 1; k < t.size(); ++k) {
      if (kValued.find(t[k]) == std::string_view::npos) continue;
      const bool rest = k + 1 < t.size();
      const Word value = rest ? Word{t.substr(k + 1), w[j].dynamic, w[j].quoted, w[j].expanded}
                              : (j + 1 < w.size() ? w[j + 1] : missing);
      if (t[k] == 'I' || t[k] == 'F') command_option("use-compress-program", value);
      if (!rest) ++j;
      break;
    }
  }
}

// rsync's -e/--rsh names the remote shell it starts (a command line), and --rsync-path the
// command the remote shell runs; -M/--remote-option can set either on the other side.
void Analyser::rsync(const std::vector<Word>& w, int level) {
  static constexpr std::string_view kValued = "BfMTe";
  const auto missing = Word{"", true, false, true};
  for (std::size_t j = 1; j < w.size(); ++j) {
    const std::string& t = w[j].text;
    if (t == "--") break;
    if (t.starts_with("--")) {
      const std::size_t eq = t.find('=');
      const std::string name = t.substr(0, eq);
      if (!one_of(name, {"--rsh", "--rsync-path", "--remote-option"})) continue;
      const Word value = eq != std::string::npos ? Word{t.substr(eq + 1), w[j].dynamic, w[j].quoted, w[j].expanded}
                                                 : (j + 1 < w.size() ? w[j + 1] : missing);
      if (eq == std::string::npos) ++j;
      remote_shell_value(name == "--remote-option" ? "-M" : "-e", value, level);
      continue;
    }
    if (t.size() < 2 || t[0] != '-') continue;
    for (std::size_t k = 1; k < t.size(); ++k) {
      if (kValued.find(t[k]) == std::string_view::npos) continue;
      const bool rest = k + 1 < t.size();
      const Word value = rest ? Word{t.substr(k + 1), w[j].dynamic, w[j].quoted, w[j].expanded}
                              : (j + 1 < w.size() ? w[j + 1] : missing);
      if (!rest) ++j;
      if (t[k] == 'e' || t[k] == 'M') remote_shell_value(std::string("-") + t[k], value, level);
      break;
    }
  }
}

// zip tests the archive it wrote (-T) with the command of -TT / --unzip-command, run through the
// shell, "{}" standing for the archive's temporary name (else the name is put after it). Its
// options may stand anywhere among the operands; the long name may be cut short.
void Analyser::zip(const std::vector<Word>& w, int level) {
  const auto missing = Word{"", true, false, true};
  const auto test_command = [&](const Word& value) {
    if (value.dynamic) {
      out_.confident = false;
      return;
    }
    std::string text = value.text;
    for (std::size_t at = text.find("{}"); at != std::string::npos; at = text.find("{}", at)) text.replace(at, 2, "$ZIP_ARCHIVE");
    script(text, true, level + 1);
  };
  for (std::size_t j = 1; j < w.size(); ++j) {
    const std::string& t = w[j].text;
    if (t == "--") break;
    if (t.starts_with("--")) {
      const std::size_t eq = t.find('=');
      const std::string_view given = std::string_view(t).substr(2, eq == std::string::npos ? std::string::npos : eq - 2);
      if (given.size() < 3 || !std::string_view("unzip-command").starts_with(given)) continue;
      if (eq != std::string::npos) {
        test_command(Word{t.substr(eq + 1), w[j].dynamic, w[j].quoted, w[j].expanded});
      } else {
        test_command(j + 1 < w.size() ? w[j + 1] : missing);
        ++j;
      }
      continue;
    }
    if (t.size() < 3 || t[0] != '-') continue;
    const std::size_t at = t.find("TT", 1);
    if (at == std::string::npos) continue;
    std::string rest = t.substr(at + 2);
    if (rest.starts_with('=')) rest.erase(0, 1);
    if (!rest.empty()) {
      test_command(Word{rest, w[j].dynamic, w[j].quoted, w[j].expanded});
    } else {
      test_command(j + 1 < w.size() ? w[j + 1] : missing);
      ++j;
    }
  }
}

void Analyser::remote_shell_value(std::string_view option, const Word& value, int level) {
  if (option == "-M") {
    if (value.dynamic || value.text.find("rsh") != std::string::npos || value.text.find("rsync-path") != std::string::npos)
      out_.confident = false;
    return;
  }
  literal_script(value, level);
}

// scp and sftp start ssh, or the program -S names, with ssh's -o settings and -F configuration;
// -D has them start a local sftp server program instead. sftp runs the commands of its -b batch
// file, or of standard input, and `!command` among them runs here through the shell.
void Analyser::ssh_copy(const std::vector<Word>& w, int level, bool sftp) {
  static const OptionTable table{"346aABCfhNpqrRTv", "bBcDFiJlloPRsSX"};
  const Options o = wrapper_options(w, 1, table);
  bool batch = false;
  for (const OptionValue& v : o.values) {
    if (v.name == "-o") {
      ssh_setting(v.value, level);
    } else if (v.name == "-F") {
      command_file(v.value);
    } else if (v.name == "-S" || v.name == "-D") {
      command({v.value}, true, level + 1);
    } else if (v.name == "-b") {
      batch = true;
      command_file(v.value);
    }
  }
  if (sftp && !batch) out_.confident = false;  // its commands come from standard input
}

// wget runs the program --use-askpass names (or a wgetrc's use_askpass, given with -e or in the
// --config file) to ask for a password.
void Analyser::wget(const std::vector<Word>& w, int level) {
  const auto askpass = [&](const Word& program) { command({program}, true, level + 1); };
  for (std::size_t j = 1; j < w.size(); ++j) {
    const std::string& t = w[j].text;
    const Word next = j + 1 < w.size() ? w[j + 1] : Word{"", true};
    const auto attached = [&](std::size_t from) { return Word{t.substr(from), w[j].dynamic, w[j].quoted, w[j].expanded}; };
    if (t.starts_with("--use-askpass=")) {
      askpass(attached(14));
    } else if (t == "--use-askpass") {
      askpass(next);
      ++j;
    } else if (t.starts_with("--config=")) {
      command_file(attached(9));
    } else if (t == "--config") {
      command_file(next);
      ++j;
    } else if (t == "-e" || t == "--execute" || t.starts_with("--execute=") || (t.starts_with("-e") && t.size() > 2)) {
      const Word setting = t == "-e" || t == "--execute" ? next : attached(t.starts_with("--") ? 10 : 2);
      if (t == "-e" || t == "--execute") ++j;
      if (setting.expanded) {
        out_.confident = false;
        continue;
      }
      // "use_askpass = program", the key's dashes and underscores and case being free.
      const std::size_t eq = setting.text.find('=');
      std::string key;
      for (char c : text::ascii_lower(std::string_view(setting.text).substr(0, eq))) {
        if (c != '-' && c != '_' && c != ' ' && c != '\t') key += c;
      }
      if (key == "useaskpass" && eq != std::string::npos) {
        std::string_view value = std::string_view(setting.text).substr(eq + 1);
        while (value.starts_with(' ') || value.starts_with('\t')) value.remove_prefix(1);
        askpass(Word{std::string(value), setting.dynamic, setting.quoted, setting.expanded});
      }
    }
  }
}

}  // namespace tavik::permissions::shell_commands::detail
