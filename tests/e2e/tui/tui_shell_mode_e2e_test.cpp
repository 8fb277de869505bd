// A prompt typed in bash mode ("!" on an empty composer) through the real binary in tmux: it runs
// as the user's own shell command in the project, with no permission question and nothing sent
// to the model; its output streams into the transcript, Esc stops it (and holds what was queued
// behind it), and the model reads the command with its output in the next prompt's request. The
// rows, each beside the prompt glyph, come back as they were drawn after --continue. Scheduled prompts that fall due meanwhile
// wait for the command.

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include <unistd.h>

#include "e2e/tui/tmux_pane.hpp"
#include "e2e/tui/tui_world.hpp"
#include "support/model_server/model_server.hpp"
#include "support/shell_run.hpp"

namespace tavik::testing {
namespace {

using namespace std::chrono_literals;

class TuiShellModeE2e : public TmuxTest {};

// Every string a recorded request holds, one after the other: the messages' texts wherever the
// wire puts them.
void collect_strings(const nlohmann::json& v, std::string& out) {
  if (v.is_string()) {
    out += v.get<std::string>();
    out += '\n';
  } else if (v.is_array() || v.is_object()) {
    for (const auto& item : v) collect_strings(item, out);
  }
}

std::string request_texts(ModelServer& server, std::size_t i) {
  std::string out;
  collect_strings(server.request_json(i), out);
  return out;
}

// "!" on the empty composer switches it to bash mode; the command is typed after it.
void enter_shell_command(TmuxPane& pane, const std::string& command) {
  ASSERT_TRUE(wait_until_idle(pane)) << pane.screen();
  pane.keys({"!"});
  ASSERT_TRUE(pane.wait_for(" bash ")) << pane.screen();
  pane.type(command);
  pane.keys({"Enter"});
}

// The same while something runs: the box's title is the spinner then, its glyph the "!".
void enter_shell_command_while_busy(TmuxPane& pane, const std::string& command) {
  pane.keys({"!"});
  ASSERT_TRUE(pane.wait_for("! ")) << pane.screen();
  pane.type(command);
  ASSERT_TRUE(pane.wait_for("! " + command)) << pane.screen();
  pane.keys({"Enter"});
}

// What the interface once said of a command typed during a turn, though nothing ever ran it.
constexpr const char* kStaleNotice = "The shell command runs once the current one ends";

// The command writes a file in the project and prints to both streams; nothing goes to the model
// and no question is asked. The prompt after it carries the command and its output to the model,
// and --continue draws the two rows as live did.
TEST_F(TuiShellModeE2e, ACommandRunsInTheProjectAndTheNextPromptCarriesItToTheModel) {
  Script script;
  script.responses = {text_response("I see the file was made.")};
  TuiWorld world(std::move(script));
  const std::string command = "echo made > made.txt; echo shown-$((6*7)); echo oops-$((2+2)) 1>&2";
  const std::string input_row = "\u276f " + command;
  // The output stands beside the prompt glyph too, behind its result mark.
  const std::string output_row = "\u276f \u23bf shown-42";
  {
    auto pane = world.start("", 100, 30);
    enter_shell_command(*pane, command);
    ASSERT_TRUE(pane->wait_for("\u23bf shown-42")) << pane->screen();
    ASSERT_TRUE(pane->wait_for("oops-4")) << pane->screen();
    EXPECT_NE(pane->screen().find(input_row), std::string::npos) << pane->screen();
    EXPECT_NE(pane->screen().find(output_row), std::string::npos) << pane->screen();
    EXPECT_EQ(pane->screen().find("Allow Bash?"), std::string::npos) << pane->screen();
    EXPECT_TRUE(std::filesystem::exists(world.work() / "made.txt"));
    EXPECT_EQ(read_text_file(world.work() / "made.txt"), "made\n");
    ASSERT_TRUE(wait_until_idle(*pane)) << pane->screen();
    EXPECT_EQ(world.server().requests().size(), 0u) << "the command itself went to the model";

    ask(*pane, "what did my command print?");
    ASSERT_TRUE(pane->wait_for("I see the file was made.")) << pane->screen();
    ASSERT_EQ(world.server().requests().size(), 1u);
    const std::string sent = request_texts(world.server(), 0);
    EXPECT_NE(sent.find("<bash-input>" + command + "</bash-input>"), std::string::npos) << sent;
    EXPECT_NE(sent.find("<bash-stdout>shown-42</bash-stdout><bash-stderr>oops-4</bash-stderr>"), std::string::npos)
        << sent;
    EXPECT_NE(sent.find("what did my command print?"), std::string::npos) << sent;
    // The command's rows come before the prompt, as they were typed.
    EXPECT_LT(sent.find("<bash-input>"), sent.find("what did my command print?")) << sent;
    leave_cleanly(*pane);
  }
  auto pane = world.start("--continue", 100, 30);
  ASSERT_TRUE(pane->wait_for("I see the file was made.")) << pane->screen();
  const std::string screen = pane->screen();
  EXPECT_NE(screen.find(input_row), std::string::npos) << screen;
  EXPECT_NE(screen.find("\u23bf shown-42"), std::string::npos) << screen;
  EXPECT_NE(screen.find("oops-4"), std::string::npos) << screen;
  EXPECT_EQ(screen.find("bash-input"), std::string::npos) << screen;
  EXPECT_EQ(screen.find("BashInput"), std::string::npos) << screen;
  EXPECT_LT(screen.find(input_row), screen.find("\u23bf shown-42")) << screen;
  EXPECT_NE(screen.find(output_row), std::string::npos) << screen;
  EXPECT_LT(screen.find("\u23bf shown-42"), screen.find("what did my command print?")) << screen;
  leave_cleanly(*pane);
}

// A pasted block that begins with "!" and holds a line break keeps its "!" (the composer is not
// switched to bash mode), yet the box shows it as a shell command: Enter runs it in the shell,
// every line of it, and nothing goes to the model.
TEST_F(TuiShellModeE2e, APastedBlockShownAsAShellCommandRunsInTheShell) {
  TuiWorld world(Script{});
  auto pane = world.start("", 100, 30);
  ASSERT_TRUE(wait_until_idle(*pane)) << pane->screen();
  pane->paste("!echo first-$((3*4))\necho second-$((5+6))");
  ASSERT_TRUE(pane->wait_for(" bash ")) << pane->screen();
  ASSERT_TRUE(pane->wait_for("second-$((5+6))")) << pane->screen();
  pane->keys({"Enter"});
  ASSERT_TRUE(pane->wait_for("\u23bf first-12")) << pane->screen();
  ASSERT_TRUE(pane->wait_for("second-11")) << pane->screen();
  ASSERT_TRUE(wait_until_idle(*pane)) << pane->screen();
  EXPECT_EQ(world.server().requests().size(), 0u) << "the pasted command went to the model";
  EXPECT_EQ(pane->screen().find("!echo first"), std::string::npos) << pane->screen();
  leave_cleanly(*pane);
}

// Output shows while the command still runs; Esc stops it (its process dies) and the row says so,
// once the help the user opened meanwhile is put away: a press on the open help only closes it.
// A command and a prompt typed meanwhile wait for it, and Esc holds them as it holds what waits
// behind a stopped turn: neither runs on its own. Up takes the prompt back and Enter sends it to
// the model with what the stopped command wrote; the hold lifted, the command runs after it.
TEST_F(TuiShellModeE2e, OutputStreamsEscStopsTheCommandAndHoldsWhatWaitsBehindIt) {
  Script script;
  script.responses = {text_response("Noted the stop.")};
  TuiWorld world(std::move(script));
  const std::string seconds = "29." + std::to_string(::getpid());
  const std::string command = "echo started-$((2+3)); sleep " + seconds + "; echo never-shown";
  const std::string queued_command = "echo bbb > bbb.txt";
  auto pane = world.start("", 100, 30);
  enter_shell_command(*pane, command);
  ASSERT_TRUE(pane->wait_for("\u23bf started-5")) << pane->screen();
  const std::string pattern = "slee[p] " + seconds;
  ASSERT_TRUE(eventually([&] { return !shell_output("pgrep -f -- '" + pattern + "' || true").empty(); }))
      << "the command is not running";

  enter_shell_command_while_busy(*pane, queued_command);
  ASSERT_TRUE(pane->wait_for("!" + queued_command)) << pane->screen();
  submit(*pane, "and now?");
  ASSERT_TRUE(pane->wait_for("2 queued messages")) << pane->screen();
  EXPECT_EQ(world.server().requests().size(), 0u) << "the prompt did not wait for the command";

  // With the shortcut help open, Esc or Ctrl+C only puts the help away, as either does over a
  // running turn; the command goes on until the next press.
  for (const char* key : {"Escape", "C-c"}) {
    pane->type("?");
    ASSERT_TRUE(pane->wait_for(" Help ")) << key << "\n" << pane->screen();
    pane->keys({key});
    ASSERT_TRUE(pane->wait_gone(" Help ")) << key << "\n" << pane->screen();
    std::this_thread::sleep_for(500ms);
    EXPECT_EQ(pane->screen().find("[Command stopped by the user]"), std::string::npos) << key << "\n" << pane->screen();
    EXPECT_FALSE(shell_output("pgrep -f -- '" + pattern + "' || true").empty()) << key << " on the help stopped the command";
  }

  pane->keys({"Escape"});
  ASSERT_TRUE(pane->wait_for("[Command stopped by the user]")) << pane->screen();
  EXPECT_TRUE(eventually([&] { return shell_output("pgrep -f -- '" + pattern + "' || true").empty(); }, 10s))
      << "the command still runs";
  // Held: given the time to start, neither the queued command nor the prompt went on its own.
  std::this_thread::sleep_for(1500ms);
  EXPECT_FALSE(std::filesystem::exists(world.work() / "bbb.txt")) << "the queued command ran after the stop";
  EXPECT_EQ(world.server().requests().size(), 0u) << "the queued prompt went after the stop";
  EXPECT_NE(pane->screen().find("2 queued messages"), std::string::npos) << pane->screen();
  // Only the command's own row names it: the echo after the sleep never ran.
  EXPECT_EQ(count_of(pane->screen(), "never-shown"), 1u) << pane->screen();

  pane->keys({"Up"});
  ASSERT_TRUE(pane->wait_for("> and now?")) << pane->screen();
  ASSERT_TRUE(pane->wait_for("1 queued message")) << pane->screen();
  pane->keys({"Enter"});
  ASSERT_TRUE(pane->wait_for("Noted the stop.")) << pane->screen();
  ASSERT_TRUE(eventually([&] { return std::filesystem::exists(world.work() / "bbb.txt"); }, 10s))
      << "the command did not run once the hold was lifted\n"
      << pane->screen();
  ASSERT_TRUE(wait_until_idle(*pane)) << pane->screen();
  ASSERT_EQ(world.server().requests().size(), 1u);
  const std::string sent = request_texts(world.server(), 0);
  EXPECT_NE(sent.find("<bash-stdout>started-5</bash-stdout><bash-stderr>[Command stopped by the user]</bash-stderr>"),
            std::string::npos)
      << sent;
  EXPECT_NE(sent.find("and now?"), std::string::npos) << sent;
  EXPECT_EQ(sent.find(queued_command), std::string::npos) << "the held command went to the model\n" << sent;
  const std::string screen = pane->screen();
  EXPECT_LT(screen.find("Noted the stop."), screen.find("\u276f " + queued_command)) << screen;
  leave_cleanly(*pane);
}

// A command typed while a model turn runs waits in the queue above the composer, "!" and all; the
// turn asks the model again in between and does not take it as the user's words. Once the turn
// is over it runs in the shell, and the next prompt carries it to the model as the user's own.
TEST_F(TuiShellModeE2e, ACommandTypedDuringATurnWaitsAndRunsWhenTheTurnEnds) {
  TuiWorld world(Script{});
  const std::string notes = (world.work() / "notes.txt").string();
  std::ofstream(notes) << "alpha\n";
  // The call that keeps the turn going is held until the command waits in the queue.
  ScriptedResponse read = tool_use_response("toolu_s", "Read", {{"file_path", notes}}, 4);
  const auto queued = std::make_shared<std::atomic<bool>>(false);
  read.hold_while = [queued] { return !queued->load(); };
  world.server().push(read);
  world.server().push(text_response("read them"));
  world.server().push(text_response("zz is there"));
  const std::string command = "echo zz > zz.txt";
  auto pane = world.start("", 100, 30);
  ask(*pane, "read the notes");
  ASSERT_TRUE(world.server().wait_for_requests(1, 30s)) << pane->screen();
  enter_shell_command_while_busy(*pane, command);
  ASSERT_TRUE(pane->wait_for("Press up to edit queued messages")) << pane->screen();
  EXPECT_NE(pane->screen().find("!" + command), std::string::npos) << pane->screen();
  EXPECT_EQ(pane->screen().find(kStaleNotice), std::string::npos) << pane->screen();
  EXPECT_FALSE(std::filesystem::exists(world.work() / "zz.txt")) << "the command did not wait for the turn";
  queued->store(true);

  ASSERT_TRUE(pane->wait_for("read them")) << pane->screen();
  ASSERT_TRUE(pane->wait_for("\u276f " + command)) << pane->screen();
  ASSERT_TRUE(eventually([&] { return std::filesystem::exists(world.work() / "zz.txt"); }, 10s))
      << pane->screen();
  ASSERT_TRUE(wait_until_idle(*pane)) << pane->screen();
  EXPECT_EQ(read_text_file(world.work() / "zz.txt"), "zz\n");
  ASSERT_EQ(world.server().requests().size(), 2u) << "the command went to the model as a prompt";
  EXPECT_EQ(request_texts(world.server(), 1).find(command), std::string::npos) << request_texts(world.server(), 1);
  const std::string screen = pane->screen();
  EXPECT_EQ(screen.find("Press up to edit queued messages"), std::string::npos) << screen;
  EXPECT_EQ(screen.find(kStaleNotice), std::string::npos) << screen;
  EXPECT_LT(screen.find("read them"), screen.find("\u276f " + command)) << screen;

  ask(*pane, "is zz there?");
  ASSERT_TRUE(pane->wait_for("zz is there")) << pane->screen();
  ASSERT_EQ(world.server().requests().size(), 3u);
  const std::string sent = request_texts(world.server(), 2);
  EXPECT_NE(sent.find("<bash-input>" + command + "</bash-input>"), std::string::npos) << sent;
  EXPECT_LT(sent.find("<bash-input>"), sent.find("is zz there?")) << sent;
  leave_cleanly(*pane);
}

// Behind a running command, a second one and a prompt wait in the order typed. Up takes the
// waiting command back into an empty composer in bash mode (over a draft it walks the history
// instead); sent again it waits once more. When the first command ends the second runs, then the
// prompt goes to the model with both.
TEST_F(TuiShellModeE2e, CommandsAndPromptsQueuedBehindACommandRunInTheirOrder) {
  Script script;
  script.responses = {text_response("both ran")};
  TuiWorld world(std::move(script));
  const std::string first = "while [ ! -e go ]; do sleep 0.1; done; echo first-$((1+1))";
  const std::string second = "echo two > two.txt";
  auto pane = world.start("", 100, 30);
  enter_shell_command(*pane, first);
  ASSERT_TRUE(pane->wait_for("\u276f " + first)) << pane->screen();
  enter_shell_command_while_busy(*pane, second);
  ASSERT_TRUE(pane->wait_for("!" + second)) << pane->screen();
  ASSERT_TRUE(pane->wait_for("Press up to edit queued messages")) << pane->screen();

  // With something typed, Up walks the history and keeps the draft for Down: the queued command
  // does not take its place.
  pane->type("fresh draft never sent");
  ASSERT_TRUE(pane->wait_for("fresh draft never sent")) << pane->screen();
  pane->keys({"Up"});
  ASSERT_TRUE(pane->wait_gone("fresh draft never sent")) << pane->screen();
  EXPECT_NE(pane->screen().find("1 queued message"), std::string::npos) << pane->screen();
  pane->keys({"Down"});
  ASSERT_TRUE(pane->wait_for("fresh draft never sent")) << pane->screen();
  EXPECT_NE(pane->screen().find("1 queued message"), std::string::npos) << pane->screen();
  for (std::size_t i = 0; i < std::string("fresh draft never sent").size(); ++i) pane->keys({"BSpace"});
  ASSERT_TRUE(pane->wait_for("Press up to edit queued messages")) << pane->screen();

  pane->keys({"Up"});
  ASSERT_TRUE(pane->wait_gone("Press up to edit queued messages")) << pane->screen();
  ASSERT_TRUE(pane->wait_for("! " + second)) << pane->screen();
  EXPECT_EQ(pane->screen().find("!" + second), std::string::npos) << "taken back with its \"!\" in the text";
  pane->keys({"Enter"});
  ASSERT_TRUE(pane->wait_for("!" + second)) << pane->screen();
  submit(*pane, "did both run?");
  ASSERT_TRUE(pane->wait_for("did both run?")) << pane->screen();
  EXPECT_FALSE(std::filesystem::exists(world.work() / "two.txt"));
  EXPECT_EQ(world.server().requests().size(), 0u);

  std::ofstream(world.work() / "go") << "";
  ASSERT_TRUE(pane->wait_for("\u23bf first-2")) << pane->screen();
  ASSERT_TRUE(pane->wait_for("both ran")) << pane->screen();
  EXPECT_EQ(read_text_file(world.work() / "two.txt"), "two\n");
  ASSERT_EQ(world.server().requests().size(), 1u);
  const std::string sent = request_texts(world.server(), 0);
  EXPECT_LT(sent.find("<bash-input>" + first), sent.find("<bash-input>" + second)) << sent;
  EXPECT_LT(sent.find("<bash-input>" + second), sent.find("did both run?")) << sent;
  const std::string screen = pane->screen();
  EXPECT_LT(screen.find("\u276f " + second), screen.find("did both run?")) << screen;
  EXPECT_EQ(screen.find(kStaleNotice), std::string::npos) << screen;
  leave_cleanly(*pane);
}

// A scheduled prompt that falls due while the user's command runs waits for it as a typed prompt
// does: started meanwhile, its turn would not read the command's output, which is stored only
// when the command ends. Once the command is over the prompt runs, after the command's rows.
TEST_F(TuiShellModeE2e, AScheduledPromptDueDuringACommandWaitsForIt) {
  Script script;
  script.fallback = text_response("checked the build");
  TuiWorld world(std::move(script));
  const auto tasks_file = world.work() / ".tavik" / "scheduled_tasks.json";
  std::filesystem::create_directories(tasks_file.parent_path());
  std::ofstream(tasks_file) << R"({"tasks": []})";
  const std::string command = "while [ ! -e go ]; do sleep 0.1; done; echo built-$((2+3))";
  auto pane = world.start("", 100, 30);
  enter_shell_command(*pane, command);
  ASSERT_TRUE(pane->wait_for("\u276f " + command)) << pane->screen();

  const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count();
  const std::int64_t last_fired = now - 120000;
  const nlohmann::json due = {{"tasks",
                               {{{"id", "00000000"},
                                 {"cron", "* * * * *"},
                                 {"prompt", "check the build"},
                                 {"createdAt", now - 3600000},
                                 {"lastFiredAt", last_fired},
                                 {"recurring", true}}}}};
  std::ofstream(tasks_file) << due.dump(2);
  // The scheduler stamps the task once it has fired it.
  ASSERT_TRUE(eventually([&] {
    const auto stored = nlohmann::json::parse(read_text_file(tasks_file), nullptr, false);
    if (stored.is_discarded() || !stored.contains("tasks") || stored["tasks"].empty()) return false;
    return stored["tasks"][0].value("lastFiredAt", std::int64_t{0}) > last_fired;
  }, 15s)) << read_text_file(tasks_file);
  std::this_thread::sleep_for(1500ms);
  EXPECT_EQ(world.server().requests().size(), 0u) << "the scheduled prompt started while the command ran";

  std::ofstream(world.work() / "go") << "";
  ASSERT_TRUE(pane->wait_for("\u23bf built-5")) << pane->screen();
  ASSERT_TRUE(pane->wait_for("checked the build")) << pane->screen();
  ASSERT_TRUE(wait_until_idle(*pane)) << pane->screen();
  ASSERT_GE(world.server().requests().size(), 1u);
  const std::string sent = request_texts(world.server(), 0);
  EXPECT_NE(sent.find("built-5"), std::string::npos) << sent;
  EXPECT_LT(sent.find("<bash-input>" + command), sent.find("check the build")) << sent;
  leave_cleanly(*pane);
}

}  // namespace
}  // namespace tavik::testing
