#include "tui/runner/external_editor.hpp"

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <thread>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include "platform/log/log.hpp"
#include "platform/text/text.hpp"

extern char** environ;

namespace tavik::tui::external_editor {
namespace {

constexpr std::string_view kTarget = "tavik::tui::external_editor";

std::optional<std::string> usable(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || !text::is_valid_utf8(value) || text::trim(value).empty()) return std::nullopt;
  return std::string(value);
}

}  // namespace

std::string editor_command() {
  if (auto v = usable("VISUAL")) return *v;
  if (auto v = usable("EDITOR")) return *v;
  return {};
}

SplitCommand split_command(std::string_view command) {
  SplitCommand out;
  std::vector<std::string> words;
  std::string word;
  for (std::size_t i = 0; i < command.size(); i = text::next_char_boundary(command, i)) {
    const auto d = text::decode_at(command, i);
    if (text::is_white_space(d.scalar)) {
      if (!word.empty()) words.push_back(std::move(word));
      word.clear();
    } else {
      word.append(command.substr(i, d.length));
    }
  }
  if (!word.empty()) words.push_back(std::move(word));
  if (words.empty()) {
    out.program = std::string(command);
    return out;
  }
  out.program = std::move(words.front());
  out.args.assign(std::make_move_iterator(words.begin() + 1), std::make_move_iterator(words.end()));
  return out;
}

std::optional<std::string> editor_key(std::string_view program) {
  const std::size_t cut = program.find_last_of("/\\");
  const std::string name = text::ascii_lower(cut == std::string_view::npos ? program : program.substr(cut + 1));
  static constexpr std::array<std::string_view, 9> kKnown = {"code", "cursor", "windsurf", "codium", "subl",
                                                             "atom", "gedit",  "notepad++", "notepad"};
  for (std::string_view k : kKnown)
    if (name == k) return name;
  return std::nullopt;
}

std::vector<std::string> file_arguments(std::string_view key, const std::filesystem::path& path,
                                        std::optional<std::uint64_t> line) {
  const std::string p = path.string();
  if (!line) return {p};
  const std::string at = p + ":" + std::to_string(*line);
  if (key == "code" || key == "cursor" || key == "windsurf" || key == "codium") return {"-g", at};
  if (key == "subl") return {at};
  return {p};
}

bool open_detached(const std::filesystem::path& path, std::optional<std::uint64_t> line) {
  const std::string command = editor_command();
  SplitCommand split = split_command(command);
  const std::optional<std::string> key = editor_key(split.program);
  if (!key) {
    log::debug(kTarget, "tavik-cli: external editor is not a known GUI editor; skipping detached open",
               {{"editor", command}});
    return false;
  }
  std::vector<std::string> args = std::move(split.args);
  for (auto& a : file_arguments(*key, path, line)) args.push_back(std::move(a));
  std::vector<char*> argv;
  argv.push_back(split.program.data());
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  // Its own session and no terminal streams: the editor neither reads our keys nor writes over
  // the screen, and lives on after the interface ends.
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
  pid_t pid = -1;
  const int rc = ::posix_spawnp(&pid, split.program.c_str(), &actions, &attr, argv.data(), environ);
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) {
    log::warn(kTarget, "tavik-cli: failed to launch external editor",
              {{"error", std::string(std::strerror(rc))}, {"editor", split.program}});
    return false;
  }
  // Nobody waits for the editor; this reaps it when it ends so it leaves no zombie.
  std::thread([pid] {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return true;
}

}  // namespace tavik::tui::external_editor
