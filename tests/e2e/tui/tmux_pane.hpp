#pragma once
// The real binary in a real terminal: a tmux server of its own (a private socket, so tests never
// touch the user's tmux or each other), one pane of a fixed size running a shell command, keys
// sent as a person types them, and the screen read back as text.

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace tavik::testing {

class TmuxPane {
 public:
  // Starts `command` (run by /bin/sh) in a detached session of `columns` x `rows`.
  TmuxPane(const std::string& command, int columns = 100, int rows = 30);
  ~TmuxPane();
  TmuxPane(const TmuxPane&) = delete;
  TmuxPane& operator=(const TmuxPane&) = delete;

  static bool available();

  // tmux key names ("Enter", "C-c", "Down") or literal text.
  void keys(const std::vector<std::string>& keys);
  void type(const std::string& text);

  // The visible screen; with `history`, the scrollback above it too.
  std::string screen(bool history = false) const;
  // The visible screen with the colours and attributes of its cells as SGR escape sequences.
  std::string styled_screen() const;
  bool wait_for(const std::string& needle, std::chrono::milliseconds timeout = std::chrono::seconds(15),
                bool history = false) const;
  bool wait_gone(const std::string& needle, std::chrono::milliseconds timeout = std::chrono::seconds(15)) const;
  // A pane format value, e.g. "#{alternate_on}".
  std::string format(const std::string& fmt) const;

 private:
  std::string tmux(const std::string& args) const;
  std::string socket_;
};

// The output of `sh -c command`.
std::string shell_output(const std::string& command);

}  // namespace tavik::testing
