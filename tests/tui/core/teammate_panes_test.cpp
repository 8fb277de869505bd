// Teammate panes: the tmux command lines each operation runs (inside the user's tmux and on the
// team view's private server), and the same operations against a real tmux server.
#include "tui/runner/teammate_panes.hpp"

#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <deque>
#include <string>
#include <vector>

#include "platform/text/text.hpp"
#include "support/shell_run.hpp"

namespace tavik::tui::runner {
namespace {

// tmux as a script: every command line is noted and answered in turn (success with no output
// once the script runs out).
struct ScriptedTmux {
  // Arguments are joined with single spaces, so an argument holding a space looks the same here as
  // two arguments; the command line test below checks that boundary instead.
  std::vector<std::string> lines;
  std::deque<Result<TmuxRun>> answers;

  // The returned function captures this, so the script has to outlive the backend that holds it
  // and must not be moved meanwhile; the tests declare it first for that reason.
  TmuxRunner runner() {
    return [this](const std::vector<std::string>& args) -> Result<TmuxRun> {
      std::string line;
      for (const auto& a : args) line += (line.empty() ? "" : " ") + a;
      lines.push_back(line);
      if (answers.empty()) return TmuxRun{"", "", true};
      // The answer is moved out before the pop, because pop_front destroys the element it came
      // from.
      auto next = std::move(answers.front());
      answers.pop_front();
      return next;
    };
  }
};

const std::optional<std::string> kTmux = std::string("tmux");

// With -e, wsl starts tmux directly rather than through a shell, so "#{pane_id} x" must arrive as
// one element of the argument list.
TEST(TmuxCommandLine, TmuxRunsItselfOrThroughWsl) {
  using Env = std::vector<std::pair<std::string, std::string>>;
  const struct {
    const char* name;
    std::vector<std::string> args;
    bool wsl;
    TmuxCommandLine want;
  } cases[] = {
      {"no arguments, here", {}, false, {"tmux", {}, {}}},
      {"no arguments, through wsl", {}, true, {"wsl", {"-e", "tmux"}, Env{{"WSL_UTF8", "1"}}}},
      {"an argument with spaces stays one", {"display-message", "-p", "#{pane_id} x"}, true,
       {"wsl", {"-e", "tmux", "display-message", "-p", "#{pane_id} x"}, Env{{"WSL_UTF8", "1"}}}},
      {"the same here", {"display-message", "-p", "#{pane_id} x"}, false,
       {"tmux", {"display-message", "-p", "#{pane_id} x"}, {}}},
  };
  for (const auto& c : cases) EXPECT_EQ(tmux_command_line(c.args, c.wsl), c.want) << c.name;
}

TEST(TeammatePanes, OnlyTmuxTeammatesWithAPaneAreActedOn) {
  // No answers are scripted, so any command that did run would report success. A false therefore
  // shows that the backend declined by itself, and the empty list of lines at the end confirms it.
  ScriptedTmux tmux;
  TmuxPaneBackend panes(tmux.runner(), false, 4242);
  // Another backend, no backend at all, and the right word in the wrong case: the match is exact,
  // so "TMUX" is not "tmux".
  for (const std::optional<std::string>& backend :
       {std::optional<std::string>("in-process"), std::optional<std::string>(), std::optional<std::string>("TMUX")}) {
    EXPECT_EQ(panes.focus_pane("%5", backend).value(), false);
    EXPECT_EQ(panes.kill_pane("%5", backend).value(), false);
    EXPECT_EQ(panes.show_or_hide_pane("%5", backend, true).value(), false);
  }
  EXPECT_EQ(panes.focus_pane("", kTmux).value(), false);
  EXPECT_TRUE(tmux.lines.empty());

  // A blank value counts as outside tmux just like a missing one, and so do bytes that are not
  // valid UTF-8.
  EXPECT_TRUE(inside_tmux(std::string("/tmp/tmux-1000/default,42,0")));
  EXPECT_FALSE(inside_tmux(std::string("   ")));
  EXPECT_FALSE(inside_tmux(std::nullopt));
  EXPECT_FALSE(inside_tmux(std::string("\xff\xfe")));
}

TEST(TeammatePanes, EachOperationRunsItsCommandLinesOnTheRightServer) {
  struct Case {
    const char* name;
    bool inside;
    std::function<Result<bool>(TmuxPaneBackend&)> op;
    // May be shorter than the list of lines, since the script answers success with empty output
    // once it runs out. In "show inside tmux" one answer serves four commands; the empty
    // list-panes answer names no pane, so no resize-pane follows.
    std::vector<Result<TmuxRun>> answers;
    std::vector<std::string> lines;
    std::string result;  // "true", "false" or the error text
  };
  const TmuxRun ok{"", "", true};
  // tmux ran and said no. For the pane commands that is a plain false, while a tmux that could not
  // be started is an error with its text.
  const TmuxRun refused{"", "can't find pane: %5\n", false};
  auto focus = [](TmuxPaneBackend& p) { return p.focus_pane("%5", kTmux); };
  auto kill = [](TmuxPaneBackend& p) { return p.kill_pane("%5", kTmux); };
  auto hide = [](TmuxPaneBackend& p) { return p.show_or_hide_pane("%5", kTmux, true); };
  auto show = [](TmuxPaneBackend& p) { return p.show_or_hide_pane("%5", kTmux, false); };
  // In "show outside tmux" the list-panes answer begins with a blank line and pads its ids: the
  // blank is skipped, "  %1 " is trimmed, and the first id, %1, is the pane resized to 30%.
  const std::vector<Case> cases = {
      {"focus outside tmux", false, focus, {}, {"-L verado-swarm-4242 select-pane -t %5"}, "true"},
      {"focus inside tmux", true, focus, {}, {"select-pane -t %5"}, "true"},
      {"kill refused", true, kill, {refused}, {"kill-pane -t %5"}, "false"},
      {"hide: an existing hidden session does not matter",
       false,
       hide,
       {refused, ok},
       {"-L verado-swarm-4242 new-session -d -s verado-hidden",
        "-L verado-swarm-4242 break-pane -d -s %5 -t verado-hidden:"},
       "true"},
      {"hide refused by break-pane",
       true,
       hide,
       {ok, refused},
       {"new-session -d -s verado-hidden", "break-pane -d -s %5 -t verado-hidden:"},
       "false"},
      {"show outside tmux",
       false,
       show,
       {ok, ok, TmuxRun{"\r\n  %1 \r\n%5\n", "", true}, ok},
       {"-L verado-swarm-4242 join-pane -h -s %5 -t verado-swarm:swarm-view",
        "-L verado-swarm-4242 select-layout -t verado-swarm:swarm-view main-vertical",
        "-L verado-swarm-4242 list-panes -t verado-swarm:swarm-view -F #{pane_id}",
        "-L verado-swarm-4242 resize-pane -t %1 -x 30%"},
       "true"},
      {"show inside tmux joins the window the user looks at",
       true,
       show,
       {TmuxRun{"main:3\n", "", true}},
       {"display-message -p #{session_name}:#{window_index}", "join-pane -h -s %5 -t main:3",
        "select-layout -t main:3 main-vertical", "list-panes -t main:3 -F #{pane_id}"},
       "true"},
      {"show with a blank window answer",
       true,
       show,
       {TmuxRun{"  \n", "", true}},
       {"display-message -p #{session_name}:#{window_index}"},
       "tmux did not return a current window target"},
      {"show when the window cannot be found",
       true,
       show,
       {TmuxRun{"", " no current client \n", false}},
       {"display-message -p #{session_name}:#{window_index}"},
       "failed to resolve current tmux window target: no current client"},
      {"show refused by join-pane",
       false,
       show,
       {refused},
       {"-L verado-swarm-4242 join-pane -h -s %5 -t verado-swarm:swarm-view"},
       "false"},
      {"tmux cannot be run",
       true,
       kill,
       {Result<TmuxRun>(Error("failed to spawn `tmux`: No such file or directory"))},
       {"kill-pane -t %5"},
       "failed to spawn `tmux`: No such file or directory"},
  };
  for (const auto& c : cases) {
    ScriptedTmux tmux;
    for (const auto& a : c.answers) tmux.answers.push_back(a);
    TmuxPaneBackend panes(tmux.runner(), c.inside, 4242);
    const Result<bool> got = c.op(panes);
    EXPECT_EQ(got ? (*got ? "true" : "false") : got.error().message(), c.result) << c.name;
    // Comparing the whole list also catches an extra command, a missing one or a changed order.
    EXPECT_EQ(tmux.lines, c.lines) << c.name;
  }
}

// The real tmux, run as a child with the arguments quoted for the shell.
Result<TmuxRun> run_real_tmux(const std::vector<std::string>& args) {
  std::string command = "tmux";
  // Single quotes keep the shell from reading the # and braces of a format such as #{pane_id}. An
  // argument must not contain a single quote itself, as that would end the quoting.
  for (const auto& a : args) command += " '" + a + "'";
  command += " 2>/dev/null";
  const tavik::testing::ShellRun shell = tavik::testing::run_shell(command);
  if (shell.status == -1) return Error("failed to spawn `tmux`");
  TmuxRun run;
  run.out = shell.out;
  run.success = shell.succeeded();
  return run;
}

// Whether the command succeeded is not looked at: a refused one simply yields what it printed on
// standard output.
std::string tmux_out(const std::vector<std::string>& args) { return run_real_tmux(args).value().out; }

std::string trimmed(const std::string& s) { return std::string(text::trim(s)); }

// Counts line ends, so "%0\n%1\n" gives 2 and a last line without its newline is not counted. tmux
// ends each listed pane with one.
std::size_t count_lines(const std::string& text) {
  std::size_t n = 0;
  for (char c : text) n += c == '\n' ? 1 : 0;
  return n;
}

TEST(TeammatePanes, APaneIsHiddenShownFocusedAndKilledOnARealServer) {
  if (std::system("tmux -V >/dev/null 2>&1") != 0) GTEST_SKIP() << "tmux is not installed";
  const long pid = static_cast<long>(::getpid());
  // The process id in the name gives each test process a server of its own, apart from the user's.
  // The backend below gets the same id and has to arrive at the same name.
  const std::string server = swarm_server_name(pid);
  // Kills the server on every way out, including an ASSERT that returns early, and stands before
  // the session is created so that a failed start is covered too.
  struct ServerGuard {
    std::string server;
    ~ServerGuard() { (void)run_real_tmux({"-L", server, "kill-server"}); }
  } guard{server};
  // The session and window names are the target the backend joins panes back to. A detached
  // session has no terminal to take a size from, so one is given.
  ASSERT_TRUE(run_real_tmux({"-L", server, "new-session", "-d", "-s", "verado-swarm", "-n", "swarm-view", "-x", "160",
                             "-y", "40"})
                  .value()
                  .success);
  // With -P and -F, split-window prints the id of the pane it just made, which the operations
  // below act on.
  const std::string pane =
      trimmed(tmux_out({"-L", server, "split-window", "-t", "verado-swarm:swarm-view", "-P", "-F", "#{pane_id}"}));
  ASSERT_FALSE(pane.empty());
  const std::vector<std::string> view_panes = {"-L", server,      "list-panes", "-t", "verado-swarm:swarm-view",
                                               "-F", "#{pane_id}"};
  ASSERT_EQ(count_lines(tmux_out(view_panes)), 2u);

  TmuxPaneBackend panes(run_real_tmux, false, pid);
  EXPECT_EQ(panes.show_or_hide_pane(pane, kTmux, true).value(), true);
  // Hiding moves the pane and does not end it: the view drops from 2 panes to 1, and the same id
  // turns up in the hidden session, where -s lists the panes of all its windows.
  EXPECT_EQ(count_lines(tmux_out(view_panes)), 1u);
  EXPECT_NE(tmux_out({"-L", server, "list-panes", "-s", "-t", "verado-hidden", "-F", "#{pane_id}"}).find(pane),
            std::string::npos);

  EXPECT_EQ(panes.show_or_hide_pane(pane, kTmux, false).value(), true);
  EXPECT_EQ(count_lines(tmux_out(view_panes)), 2u);
  EXPECT_EQ(panes.focus_pane(pane, kTmux).value(), true);
  // Asked about a window, display-message answers for its active pane, so this shows that the
  // focus really moved.
  EXPECT_EQ(trimmed(tmux_out({"-L", server, "display-message", "-p", "-t", "verado-swarm:swarm-view", "#{pane_id}"})),
            pane);
  EXPECT_EQ(panes.kill_pane(pane, kTmux).value(), true);
  EXPECT_EQ(count_lines(tmux_out(view_panes)), 1u);
  // The pane is already gone, so tmux refuses; a second kill reports false and not an error.
  EXPECT_EQ(panes.kill_pane(pane, kTmux).value(), false);
}

}  // namespace
}  // namespace tavik::tui::runner
