#include "permissions/shell_commands/words.hpp"

#include <algorithm>

#include "platform/text/text.hpp"

namespace tavik::permissions::shell_commands::detail {

bool is_name_start(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }

bool is_name_char(char c) { return is_name_start(c) || (c >= '0' && c <= '9'); }

std::string_view assigned_name(const Word& w) {
  const std::size_t eq = w.text.find('=');
  if (eq == std::string::npos || eq == 0 || !is_name_start(w.text[0])) return {};
  const std::size_t end = w.text[eq - 1] == '+' ? eq - 1 : eq;
  if (end == 0 || !std::all_of(w.text.begin(), w.text.begin() + static_cast<std::ptrdiff_t>(end), is_name_char)) return {};
  return std::string_view(w.text).substr(0, end);
}

bool is_assignment(const Word& w) { return !assigned_name(w).empty(); }

bool one_of(std::string_view w, std::initializer_list<std::string_view> names) {
  return std::find(names.begin(), names.end(), w) != names.end();
}

bool one_of(std::string_view w, const std::vector<std::string_view>& names) {
  return std::find(names.begin(), names.end(), w) != names.end();
}

bool is_fed_stream(const Word& w) {
  if (w.dynamic) return true;
  if (w.text == "-") return true;
  std::vector<std::string_view> segs;
  std::string_view rest(w.text);
  while (!rest.empty()) {
    const std::size_t slash = rest.find('/');
    const std::string_view seg = rest.substr(0, slash);
    if (seg == "..") {
      if (!segs.empty()) segs.pop_back();
    } else if (!seg.empty() && seg != ".") {
      segs.push_back(seg);
    }
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }
  for (std::size_t i = 0; i + 1 < segs.size(); ++i) {
    if (segs[i] == "dev" && one_of(segs[i + 1], {"stdin", "fd", "tty"})) return true;
    if (segs[i] == "proc" && std::find(segs.begin() + static_cast<std::ptrdiff_t>(i), segs.end(), "fd") != segs.end())
      return true;
  }
  return false;
}

bool names_code_variable(std::string_view name) {
  if (name.starts_with("BASH_FUNC_") || name.starts_with("GIT_CONFIG_")) return true;
  // npm reads its settings from npm_config_* in any letter case: these name what it runs.
  if (const std::string lower = text::ascii_lower(name); lower.starts_with("npm_config_")) {
    return one_of(std::string_view(lower).substr(11),
                  {"call", "script_shell", "script-shell", "shell", "editor", "git", "node_options", "node-options",
                   "userconfig", "globalconfig", "browser", "viewer", "node_gyp", "node-gyp"});
  }
  // The options and start-up code of Java, Lua and man, given in a variable.
  return one_of(name, {"BASH_ENV", "ENV", "PS4", "PROMPT_COMMAND", "SHELLOPTS", "BASHOPTS", "GIT_CONFIG",
                       "GIT_EXEC_PATH", "NODE_OPTIONS", "PERL5OPT", "RUBYOPT", "PYTHONSTARTUP", "PYTHONINSPECT",
                       "TAR_OPTIONS", "PARALLEL", "ZIPOPT", "LUA_INIT", "LUA_INIT_5_1", "LUA_INIT_5_2", "LUA_INIT_5_3",
                       "LUA_INIT_5_4", "JAVA_TOOL_OPTIONS", "_JAVA_OPTIONS", "JDK_JAVA_OPTIONS", "MANOPT"});
}

bool names_command_variable(std::string_view name) {
  return one_of(name, {"GIT_SSH_COMMAND", "GIT_SSH", "GIT_PAGER", "PAGER", "GIT_EDITOR", "GIT_SEQUENCE_EDITOR",
                       "EDITOR", "VISUAL", "GIT_EXTERNAL_DIFF", "GIT_ASKPASS", "SSH_ASKPASS", "MANPAGER",
                       "RSYNC_RSH", "RSYNC_CONNECT_PROG", "LESSOPEN", "LESSCLOSE", "GIT_PROXY_COMMAND",
                       "SUDO_ASKPASS", "SUDO_EDITOR", "FCEDIT", "SYSTEMD_PAGER", "BROWSER", "CCACHE_PREFIX",
                       "CCACHE_PREFIX_CPP", "RUSTC_WRAPPER", "RUSTC_WORKSPACE_WRAPPER", "CARGO_BUILD_RUSTC_WRAPPER",
                       "WGET_ASKPASS"});
}

bool names_library_variable(std::string_view name) {
  // Lua's module paths carry the version they are for: LUA_PATH_5_4.
  if (name.starts_with("LUA_PATH") || name.starts_with("LUA_CPATH")) return true;
  return one_of(name, {// The dynamic loader's and the C library's.
                       "LD_PRELOAD", "LD_AUDIT", "LD_LIBRARY_PATH", "GCONV_PATH", "DYLD_INSERT_LIBRARIES",
                       "DYLD_LIBRARY_PATH", "DYLD_FALLBACK_LIBRARY_PATH", "DYLD_FRAMEWORK_PATH",
                       "DYLD_FALLBACK_FRAMEWORK_PATH",
                       // Where programs, and the shell's loadable builtins, are looked for.
                       "PATH", "BASH_LOADABLES_PATH",
                       // Where interpreters find their modules, and the files they run at start-up.
                       "PYTHONPATH", "PYTHONHOME", "PYTHONUSERBASE", "PYTHONPYCACHEPREFIX", "PYTHONBREAKPOINT",
                       "PERL5LIB", "PERLLIB", "PERL5DB", "RUBYLIB", "NODE_PATH", "TCLLIBPATH", "CLASSPATH",
                       // Libraries and configuration files that load them.
                       "OPENSSL_CONF", "OPENSSL_ENGINES", "OPENSSL_MODULES", "GTK_MODULES", "GTK_PATH",
                       "GST_PLUGIN_PATH", "QT_PLUGIN_PATH", "GIO_EXTRA_MODULES", "GCC_EXEC_PREFIX",
                       "COMPILER_PATH",
                       // Folders of configuration files that name commands to run (git's core.pager,
                       // a shell's start-up files, wgetrc, psqlrc, gpg.conf, ccache.conf).
                       "HOME", "XDG_CONFIG_HOME", "ZDOTDIR", "GIT_DIR", "GIT_TEMPLATE_DIR", "WGETRC", "PSQLRC",
                       "GNUPGHOME", "CCACHE_DIR", "CCACHE_CONFIGPATH", "CURL_HOME", "RIPGREP_CONFIG_PATH",
                       // Valgrind's tools, and the library ssh loads for security keys.
                       "VALGRIND_LIB", "SSH_SK_PROVIDER"});
}

bool names_make_flags_variable(std::string_view name) { return one_of(name, {"MAKEFLAGS", "MFLAGS", "GNUMAKEFLAGS"}); }

}  // namespace tavik::permissions::shell_commands::detail
