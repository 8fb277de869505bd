// The interface's flow end to end, the real binary in tmux against the scripted model server:
// prompts typed during a turn, the prompt history across starts, the session hooks and the
// commands the engine answers.

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "e2e/tui/tui_world.hpp"

namespace tavik::testing {
namespace {

using namespace std::chrono_literals;

class TuiFlowE2e : public TmuxTest {};

TEST_F(TuiFlowE2e, APromptTypedDuringATurnWaitsAndRunsAfterIt) {
  Script script;
  ScriptedResponse slow = text_response("first answer arrives slowly", {"first ", "answer ", "arrives ", "slowly"});
  slow.delay_between_events = 600ms;  // room to type the next prompt while this one streams
  script.responses = {slow, text_response("second answer")};
  TuiWorld world(std::move(script));
  auto pane = world.start("");
  ask(*pane, "first prompt");
  // Only the answer proves the turn runs: "first " alone is also the composer's own text, and
  // typing at once after an Enter turns that Enter into a pasted line break.
  ASSERT_TRUE(pane->wait_for("first answer")) << pane->screen();
  submit(*pane, "queued prompt");
  ASSERT_TRUE(pane->wait_for("second answer")) << pane->screen();
  ASSERT_EQ(world.server().requests().size(), 2u);
  EXPECT_EQ(last_user_text(world.server().request_json(1)), "queued prompt");
  const std::string screen = pane->screen();
  EXPECT_LT(screen.find("first answer arrives slowly"), screen.find("queued prompt")) << screen;
  EXPECT_LT(screen.find("queued prompt"), screen.find("second answer")) << screen;
  leave_cleanly(*pane);
}

// A prompt queued behind a turn that mentions a directory runs as its own turn with the listing
// made when it was queued: a file added while it waited is not in it.
TEST_F(TuiFlowE2e, AQueuedPromptKeepsTheDirectoryListingItWasQueuedWith) {
  Script script;
  ScriptedResponse slow = text_response("first answer arrives slowly", {"first ", "answer ", "arrives ", "slowly"});
  slow.delay_between_events = 600ms;
  script.responses = {slow, text_response("second answer")};
  TuiWorld world(std::move(script));
  std::filesystem::create_directories(world.work() / "lib");
  std::ofstream(world.work() / "lib" / "a.txt") << "a\n";
  auto pane = world.start("");
  ask(*pane, "first prompt");
  ASSERT_TRUE(pane->wait_for("first answer")) << pane->screen();
  submit(*pane, "list @lib now");
  ASSERT_TRUE(pane->wait_for("Press up to edit queued messages")) << pane->screen();
  std::ofstream(world.work() / "lib" / "late.txt") << "late\n";
  ASSERT_TRUE(pane->wait_for("second answer")) << pane->screen();
  ASSERT_EQ(world.server().requests().size(), 2u);
  const std::string request = world.server().request_json(1).dump();
  EXPECT_NE(request.find("Directory listing for lib:\\na.txt"), std::string::npos) << request;
  EXPECT_EQ(request.find("late.txt"), std::string::npos) << request;
  leave_cleanly(*pane);
}

TEST_F(TuiFlowE2e, PromptsQueuedBehindAnInterruptedTurnWaitUntilTakenBack) {
  Script script;
  std::vector<std::string> words(40, "slow ");
  ScriptedResponse slow = text_response("first answer", words);
  slow.delay_between_events = 300ms;
  script.responses = {slow, text_response("second answer")};
  TuiWorld world(std::move(script));
  auto pane = world.start("");
  ask(*pane, "first prompt");
  ASSERT_TRUE(pane->wait_for("slow slow")) << pane->screen();
  submit(*pane, "queued prompt");
  ASSERT_TRUE(pane->wait_for("Press up to edit queued messages")) << pane->screen();
  // The hint is the empty composer's placeholder, in its own colour: the queue above it does not
  // dim it.
  EXPECT_EQ(drawn_dim(pane->styled_screen(), "ress up to edit queued messages", "ress up"), std::optional<bool>(false))
      << pane->styled_screen();
  pane->keys({"Escape"});
  // Held: neither lost nor sent on its own (the stopped turn would have sent it by now).
  std::this_thread::sleep_for(1500ms);
  EXPECT_EQ(world.server().requests().size(), 1u);
  EXPECT_NE(pane->screen().find("Press up to edit queued messages"), std::string::npos) << pane->screen();
  pane->keys({"Up"});
  ASSERT_TRUE(pane->wait_for("> queued prompt")) << pane->screen();
  pane->keys({"Enter"});
  ASSERT_TRUE(pane->wait_for("second answer")) << pane->screen();
  ASSERT_EQ(world.server().requests().size(), 2u);
  EXPECT_EQ(last_user_text(world.server().request_json(1)), "queued prompt");
  leave_cleanly(*pane);
}

TEST_F(TuiFlowE2e, UpRecallsPromptsOfEarlierStartsAndQueuedOnesComeBackForEditing) {
  Script script;
  // The long job's answer is held until the prompt queued behind it has been taken back, edited
  // and queued again.
  ScriptedResponse slow = text_response("working on it");
  const auto edited = std::make_shared<std::atomic<bool>>(false);
  slow.hold_while = [edited] { return !edited->load(); };
  script.responses = {text_response("noted"), text_response("again"), slow, text_response("edited ran")};
  TuiWorld world(std::move(script));
  {
    auto pane = world.start("");
    ask(*pane, "remember the milk   ");  // kept as typed, trailing blanks too
    ASSERT_TRUE(pane->wait_for("noted")) << pane->screen();
    pane->type("/help");  // a bare command is not worth recalling
    pane->keys({"Enter"});
    ASSERT_TRUE(pane->wait_for("Press Enter or Esc to close.")) << pane->screen();
    pane->keys({"Enter"});
    ASSERT_TRUE(pane->wait_gone("Press Enter or Esc to close.")) << pane->screen();
    leave_cleanly(*pane);
  }
  const std::string history = read_text_file(world.config_dir() / "history.jsonl");
  EXPECT_NE(history.find("\"display\":\"remember the milk   \""), std::string::npos) << history;
  EXPECT_EQ(history.find("/help"), std::string::npos) << history;

  auto pane = world.start("");
  ASSERT_TRUE(wait_until_idle(*pane)) << pane->screen();
  pane->type("draft");
  pane->keys({"Up"});
  ASSERT_TRUE(pane->wait_for("remember the milk")) << pane->screen();
  pane->keys({"Down"});  // back to what was being written
  ASSERT_TRUE(pane->wait_gone("remember the milk")) << pane->screen();
  EXPECT_NE(pane->screen().find("draft"), std::string::npos) << pane->screen();
  pane->keys({"C-u"});
  pane->keys({"C-c"});  // clears the draft
  pane->keys({"Up"});
  ASSERT_TRUE(pane->wait_for("remember the milk")) << pane->screen();
  pane->keys({"Enter"});
  ASSERT_TRUE(pane->wait_for("again")) << pane->screen();
  EXPECT_EQ(last_user_text(world.server().request_json(1)), "remember the milk   ");

  // During a turn, Up takes the queued prompt back into the composer instead.
  submit(*pane, "long job");
  ASSERT_TRUE(world.server().wait_for_requests(3, 30s)) << pane->screen();
  submit(*pane, "follow up");
  ASSERT_TRUE(pane->wait_for("Press up to edit queued messages")) << pane->screen();
  pane->keys({"Up"});
  ASSERT_TRUE(pane->wait_gone("Press up to edit queued messages")) << pane->screen();
  submit(*pane, " edited");
  ASSERT_TRUE(pane->wait_for("Press up to edit queued messages")) << pane->screen();
  edited->store(true);
  ASSERT_TRUE(pane->wait_for("working on it")) << pane->screen();
  ASSERT_TRUE(pane->wait_for("edited ran")) << pane->screen();
  ASSERT_EQ(world.server().requests().size(), 4u);
  EXPECT_EQ(last_user_text(world.server().request_json(3)), "follow up edited");
  leave_cleanly(*pane);
}

// The UserPromptSubmit hooks of a prompt typed while no turn runs: one that refuses the prompt
// shows its reason under the prompt and nothing reaches the model; one that speaks shows its
// message, and the context it adds reaches the model after the prompt, inside an
// additional_context element, while the prompt's row drawn as it goes stays as typed.
TEST_F(TuiFlowE2e, PromptSubmitHooksRefuseATypedPromptOrSpeakAndAddContext) {
  Script script;
  script.responses = {text_response("answered with the context")};
  TuiWorld world(std::move(script));
  const auto judge = world.root() / "judge-prompt.sh";
  std::ofstream(judge) << "#!/bin/bash\ninput=$(cat)\ncase \"$input\" in *forbidden*) echo 'no forbidden words, please' >&2; exit 2;; *) printf '%s' "
                          "'{\"systemMessage\":\"checked by the prompt hook\",\"hookSpecificOutput\":{"
                          "\"hookEventName\":\"UserPromptSubmit\",\"additionalContext\":\"ctx-from-the-hook\"}}';; "
                          "esac\nexit 0\n";
  std::filesystem::permissions(judge, std::filesystem::perms::owner_all);
  const nlohmann::json entry = {{"hooks", {{{"type", "command"}, {"command", judge.string()}}}}};
  std::ofstream(world.config_dir() / "settings.json")
      << nlohmann::json{{"hooks", {{"UserPromptSubmit", {entry}}}}}.dump();

  auto pane = world.start("");
  ASSERT_TRUE(wait_until_idle(*pane)) << pane->screen();
  submit(*pane, "say the forbidden word");
  ASSERT_TRUE(pane->wait_for("no forbidden words, please")) << pane->screen();
  EXPECT_NE(pane->screen().find("say the forbidden word"), std::string::npos) << pane->screen();
  EXPECT_EQ(pane->screen().find("Prompt turn failed"), std::string::npos) << "no turn was started: " << pane->screen();
  EXPECT_TRUE(world.server().requests().empty());
  // A slash line that is none of its command's forms is a prompt like any other, and its hooks
  // are the same.
  submit(*pane, "/permissions forbidden");
  ASSERT_TRUE(pane->wait_for("/permissions forbidden")) << pane->screen();
  ASSERT_TRUE(pane->wait_until([](const std::string& screen) {
    const auto first = screen.find("no forbidden words, please");
    return first != std::string::npos && screen.find("no forbidden words, please", first + 1) != std::string::npos;
  })) << pane->screen();
  EXPECT_EQ(pane->screen().find("Prompt turn failed"), std::string::npos) << pane->screen();
  EXPECT_TRUE(world.server().requests().empty());

  submit(*pane, "look at the build");
  ASSERT_TRUE(pane->wait_for("answered with the context")) << pane->screen();
  ASSERT_TRUE(pane->wait_for("checked by the prompt hook")) << pane->screen();
  EXPECT_EQ(pane->screen().find("ctx-from-the-hook"), std::string::npos) << pane->screen();
  ASSERT_EQ(world.server().requests().size(), 1u);
  EXPECT_EQ(last_user_text(world.server().request_json(0)),
            "look at the build\n\n<additional_context>\nctx-from-the-hook\n</additional_context>");
  leave_cleanly(*pane);
}

// A project settings file that goes bad while the interface runs turns off only its own hooks: the user's hook
// that refuses prompts still refuses them, and the screen says which file is broken and what to
// do, once while it stays broken.
TEST_F(TuiFlowE2e, ABrokenProjectSettingsFileIsShownAndTheUsersPromptHookStillRefuses) {
  Script script;
  script.responses = {text_response("answered the third prompt")};
  TuiWorld world(std::move(script));
  const auto seen = world.root() / "seen.jsonl";
  const auto judge = world.root() / "judge.sh";
  std::ofstream(judge) << "#!/bin/bash\ninput=$(cat)\nprintf '%s\\n' \"$input\" >> '" << seen.string()
                       << "'\ncase \"$input\" in *blockme*) echo 'blocked by the user hook' >&2; exit 2;; esac\nexit 0\n";
  std::filesystem::permissions(judge, std::filesystem::perms::owner_all);
  const nlohmann::json entry = {{"hooks", {{{"type", "command"}, {"command", judge.string()}}}}};
  std::ofstream(world.config_dir() / "settings.json")
      << nlohmann::json{{"hooks", {{"UserPromptSubmit", {entry}}}}}.dump();
  const std::string notice = "The hooks in " + (world.work() / ".tavik" / "settings.json").string() +
                             " are off: it is not valid JSON (key must be a string at line 1 column 2); fix the "
                             "file or move it aside.";

  auto pane = world.start("", 260, 40);
  ASSERT_TRUE(wait_until_idle(*pane)) << pane->screen();
  // Broken while the interface runs (a broken file at start is put to the user before anything).
  std::filesystem::create_directories(world.work() / ".tavik");
  std::ofstream(world.work() / ".tavik" / "settings.json") << "{bad json";
  submit(*pane, "please blockme now");
  ASSERT_TRUE(pane->wait_for("blocked by the user hook")) << pane->screen();
  ASSERT_TRUE(pane->wait_for(notice)) << pane->screen();
  EXPECT_TRUE(world.server().requests().empty());

  submit(*pane, "third prompt");
  ASSERT_TRUE(pane->wait_for("answered the third prompt")) << pane->screen();
  const std::string screen = pane->screen();
  const auto first = screen.find(notice);
  ASSERT_NE(first, std::string::npos) << screen;
  EXPECT_EQ(screen.find(notice, first + 1), std::string::npos) << "told once while it lasts: " << screen;
  ASSERT_EQ(world.server().requests().size(), 1u);
  leave_cleanly(*pane);

  std::ifstream in(seen);
  std::vector<std::string> prompts;
  for (std::string line; std::getline(in, line);) {
    if (!line.empty()) prompts.push_back(nlohmann::json::parse(line)["payload"].value("prompt", ""));
  }
  EXPECT_EQ(prompts, (std::vector<std::string>{"please blockme now", "third prompt"}));
}

// A real bash hook script sees the interface's session events in order, with the interface as
// SessionStart's source and "exit" as SessionEnd's reason; what SessionStart says is shown and
// reaches the model with the first prompt.
TEST_F(TuiFlowE2e, SessionHooksRunAtStartAndExitAroundTheTurnsOwnHooks) {
  Script script;
  script.responses = {text_response("hooked answer")};
  TuiWorld world(std::move(script));
  const auto log = world.root() / "events.jsonl";
  const auto logger = world.root() / "log-events.sh";
  std::ofstream(logger) << "#!/bin/bash\ninput=$(cat)\nprintf '%s\\n' \"$input\" >> '" << log.string()
                        << "'\ncase \"$input\" in *'\"SessionStart\"'*) printf '%s' "
                           "'{\"systemMessage\":\"hello from the start hook\",\"hookSpecificOutput\":{"
                           "\"hookEventName\":\"SessionStart\",\"additionalContext\":\"the build is red\"}}';; "
                           "esac\nexit 0\n";
  std::filesystem::permissions(logger, std::filesystem::perms::owner_all);
  const nlohmann::json all = {{"hooks", {{{"type", "command"}, {"command", logger.string()}}}}};
  const nlohmann::json settings = {
      {"hooks", {{"SessionStart", {all}}, {"UserPromptSubmit", {all}}, {"Stop", {all}}, {"SessionEnd", {all}}}}};
  std::ofstream(world.config_dir() / "settings.json") << settings.dump(2);

  auto pane = world.start("");
  ASSERT_TRUE(wait_until_idle(*pane)) << pane->screen();
  ASSERT_TRUE(pane->wait_for("hello from the start hook")) << pane->screen();
  submit(*pane, "go");
  ASSERT_TRUE(pane->wait_for("hooked answer")) << pane->screen();
  EXPECT_NE(world.server().request_json(0).dump().find("the build is red"), std::string::npos);
  leave_cleanly(*pane);

  std::vector<nlohmann::json> events;
  std::ifstream in(log);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty()) events.push_back(nlohmann::json::parse(line));
  }
  std::vector<std::string> names;
  for (const auto& e : events) names.push_back(e["hook_event_name"]);
  EXPECT_EQ(names, (std::vector<std::string>{"SessionStart", "UserPromptSubmit", "Stop", "SessionEnd"}));
  ASSERT_EQ(events.size(), 4u);
  EXPECT_EQ(events[0]["payload"]["source"], "tui");
  EXPECT_EQ(events[0]["payload"]["model"], "verado-test");
  EXPECT_EQ(events[3]["payload"]["reason"], "exit");
  for (const auto& e : events) {
    EXPECT_EQ(e["session_id"], events[0]["session_id"]);
    EXPECT_EQ(e["cwd"], world.work().string());
  }
}

TEST_F(TuiFlowE2e, CompactAndPruneAreAnsweredWithoutTheModel) {
  Script script;
  script.responses = {text_response("fine")};
  TuiWorld world(std::move(script));
  auto pane = world.start("", 120, 40);
  ask(*pane, "/compact keep the API notes");
  ASSERT_TRUE(pane->wait_for("Manual compact triggered")) << pane->screen();
  ask(*pane, "/prune");
  ASSERT_TRUE(pane->wait_for("Context pruning commands")) << pane->screen();
  EXPECT_EQ(pane->screen().find("not available"), std::string::npos) << pane->screen();
  // The replies are the interface's own lines, not an exchange with the model: no answer row, and
  // nothing to rewind to.
  EXPECT_EQ(pane->screen().find("\u25cf Manual compact triggered"), std::string::npos) << pane->screen();
  EXPECT_EQ(pane->screen().find("\u25cf /prune"), std::string::npos) << pane->screen();
  ask(*pane, "/rewind");
  ASSERT_TRUE(pane->wait_for("No messages available to rewind.")) << pane->screen();
  pane->keys({"Escape"});
  ASSERT_TRUE(pane->wait_gone("No messages available to rewind.")) << pane->screen();
  EXPECT_TRUE(world.server().requests().empty());
  leave_cleanly(*pane);
}

// A /compact of a five-exchange conversation whose summary would not make it smaller falls to the
// cut without a model: the first exchange gives way to the user's quoted text and a note, two
// messages for two. The model reads the note from then on, and the line the cut leaves counts the
// conversation as it now stands (the same number as before).
TEST_F(TuiFlowE2e, ACompactCutOfAShortConversationIsToldWithItsCount) {
  Script script;
  for (int i = 1; i <= 6; ++i) script.responses.push_back(text_response("answer " + std::to_string(i)));
  script.summary = text_response("no summary in this");
  TuiWorld world(std::move(script));
  auto pane = world.start("", 120, 50);
  for (int i = 1; i <= 5; ++i) {
    ask(*pane, "prompt " + std::to_string(i));
    ASSERT_TRUE(pane->wait_for("answer " + std::to_string(i))) << pane->screen();
    ASSERT_TRUE(wait_until_idle(*pane)) << pane->screen();
  }
  ask(*pane, "/compact ");
  ASSERT_TRUE(pane->wait_for("Manual compact triggered")) << pane->screen();
  ask(*pane, "prompt 6");
  ASSERT_TRUE(pane->wait_for("answer 6")) << pane->screen();
  ASSERT_TRUE(pane->wait_for(
      "\u276f Context was automatically compacted via truncation. History reduced to 11 messages."))
      << pane->screen();
  // What the model reads with the sixth prompt: each message's first text, the runtime context
  // left out.
  const auto sixth = world.server().request_json(world.server().requests().size() - 1);
  std::vector<std::string> firsts;
  for (const auto& m : sixth["messages"]) {
    const std::string text = m["content"][0].value("text", "");
    if (!text.starts_with("<system-reminder>")) firsts.push_back(m["role"].get<std::string>() + ": " + text);
  }
  EXPECT_EQ(firsts, (std::vector<std::string>{
                        "user: prompt 1",
                        "user: [CONTEXT COMPACTION: 2 earlier messages were compacted to stay within the context "
                        "window. The user messages above are preserved from the original conversation. The most "
                        "recent 4 turns follow below.]\n\nHere is the summary from the previous work:\n\nanswer 1",
                        "user: prompt 2", "assistant: answer 2", "user: prompt 3", "assistant: answer 3",
                        "user: prompt 4", "assistant: answer 4", "user: prompt 5", "assistant: answer 5",
                        "user: prompt 6"}))
      << sixth.dump();
  leave_cleanly(*pane);
}

// Through a Chat Completions provider, which has no session of its own to fork, the session-title
// request goes through the session's client ahead of each turn (its answer holds no title, so
// every prompt asks again). A /compact with instructions still belongs to the next turn: the
// model summarises the old history with the instructions, the turn's request carries the summary
// in place of it, and the transcript says the history was summarised.
TEST_F(TuiFlowE2e, ACompactSummarisesTheNextTurnWhileTitleRequestsGoAhead) {
  Script script;
  script.responses.push_back(text_response("answer 1 " + std::string(3000, 'L')));
  for (int i = 2; i <= 6; ++i) script.responses.push_back(text_response("answer " + std::to_string(i)));
  script.title = text_response("no title in this");
  script.summary = text_response("<analysis>\nnotes\n</analysis>\n\n<summary>\nThe user counted to five.\n</summary>");
  TuiWorld world(std::move(script));
  const auto config_path = world.config_dir() / "config.json";
  auto config = nlohmann::json::parse(read_text_file(config_path));
  config["customProviders"][0]["format"] = "openai";
  config["customProviders"][0]["baseUrl"] = world.server().base_url() + "/v1";
  std::ofstream(config_path) << config.dump(2);
  auto pane = world.start("", 120, 50);
  for (int i = 1; i <= 5; ++i) {
    ask(*pane, "prompt " + std::to_string(i));
    ASSERT_TRUE(pane->wait_for("answer " + std::to_string(i))) << pane->screen();
    ASSERT_TRUE(wait_until_idle(*pane)) << pane->screen();
  }
  ask(*pane, "/compact keep the numbers");
  ASSERT_TRUE(pane->wait_for("Manual compact triggered")) << pane->screen();
  ask(*pane, "prompt 6");
  ASSERT_TRUE(pane->wait_for("answer 6")) << pane->screen();
  ASSERT_TRUE(pane->wait_for(
      "\u276f Context was automatically compacted via model-based summarisation. History reduced to 11 messages."))
      << pane->screen();
  EXPECT_EQ(world.server().title_requests().size(), 6u) << "no title request went ahead of the sixth turn";

  const auto requests = world.server().requests();
  ASSERT_EQ(requests.size(), 7u);
  EXPECT_TRUE(system_starts_with(requests[5].body, kSummarySystemStart)) << requests[5].body.substr(0, 300);
  const std::string asked = last_user_text(world.server().request_json(5));
  EXPECT_NE(asked.find("\n\nAdditional Instructions:\nkeep the numbers\n\nREMINDER: "), std::string::npos)
      << asked.substr(0, 300);
  const auto sixth = world.server().request_json(6);
  const std::string sent = sixth["messages"].dump();
  EXPECT_EQ(sent.find(std::string(100, 'L')), std::string::npos) << "the summarised history went out again";
  EXPECT_NE(sent.find("Summary:\\nThe user counted to five."), std::string::npos) << sent.substr(0, 800);
  EXPECT_EQ(last_user_text(sixth), "prompt 6");
  leave_cleanly(*pane);
}

// /help, blanks around it or not, shows the commands and keys over the transcript; the next
// Enter only closes it and sends nothing to the model.
TEST_F(TuiFlowE2e, HelpOpensOverTheTranscriptAndEnterOnlyClosesIt) {
  Script script;
  script.responses = {text_response("fine")};
  TuiWorld world(std::move(script));
  auto pane = world.start("", 120, 40);
  ask(*pane, "  /help  ");
  ASSERT_TRUE(pane->wait_for("Press Enter or Esc to close.")) << pane->screen();
  const std::string shown = pane->screen();
  EXPECT_NE(shown.find("/resume"), std::string::npos) << shown;
  EXPECT_NE(shown.find("start a new session"), std::string::npos) << shown;
  EXPECT_EQ(shown.find("not available"), std::string::npos) << shown;
  pane->keys({"Enter"});
  ASSERT_TRUE(pane->wait_gone("Press Enter or Esc to close.")) << pane->screen();
  ASSERT_TRUE(wait_until_idle(*pane)) << pane->screen();
  EXPECT_TRUE(world.server().requests().empty());
  leave_cleanly(*pane);
}

// /resume lists the project's other stored sessions; Enter switches the running interface to the
// chosen one: its conversation is shown and the next prompt continues it.
TEST_F(TuiFlowE2e, ResumeSwitchesToAnotherStoredSessionWithoutARestart) {
  Script script;
  script.responses = {text_response("alpha reply"), text_response("beta reply"), text_response("back in alpha")};
  TuiWorld world(std::move(script));
  {
    auto pane = world.start("");
    ask(*pane, "alpha question");
    ASSERT_TRUE(pane->wait_for("alpha reply")) << pane->screen();
    leave_cleanly(*pane);
  }
  auto pane = world.start("", 120, 40);
  ask(*pane, "beta question");
  ASSERT_TRUE(pane->wait_for("beta reply")) << pane->screen();
  ask(*pane, "/resume");
  ASSERT_TRUE(pane->wait_for("Resume Session")) << pane->screen();
  // Only the other session is listed: the one running here is not.
  ASSERT_TRUE(pane->wait_for("(1/1 sessions)")) << pane->screen();
  pane->type("zzz");
  ASSERT_TRUE(pane->wait_for("No matching sessions.")) << pane->screen();
  pane->keys({"Delete"});
  ASSERT_TRUE(pane->wait_for("(1/1 sessions)")) << pane->screen();
  pane->keys({"Enter"});
  ASSERT_TRUE(pane->wait_gone("Resume Session")) << pane->screen();
  ASSERT_TRUE(pane->wait_for("alpha question")) << pane->screen();
  EXPECT_EQ(pane->screen().find("beta reply"), std::string::npos) << pane->screen();
  submit(*pane, "continue alpha");
  ASSERT_TRUE(pane->wait_for("back in alpha")) << pane->screen();
  const std::string body = world.server().request_json(2).dump();
  EXPECT_NE(body.find("alpha question"), std::string::npos) << body;
  EXPECT_EQ(body.find("beta question"), std::string::npos) << body;
  leave_cleanly(*pane);
  // The hint names the session the interface ended in.
  EXPECT_NE(pane->screen().find("tavik --resume"), std::string::npos) << pane->screen();
}

// /resume over a project with a thousand stored sessions: every one is listed, the filter finds
// one by its first prompt, and Enter opens it with its conversation and, as it was last used two
// days ago, the note that its old context goes out again.
TEST_F(TuiFlowE2e, ResumeListsAThousandSessionsAndOpensTheOneFiltered) {
  Script script;
  script.responses = {text_response("alpha reply"), text_response("continued 0777")};
  TuiWorld world(std::move(script));
  {
    auto pane = world.start("");
    ask(*pane, "alpha question");
    ASSERT_TRUE(pane->wait_for("alpha reply")) << pane->screen();
    leave_cleanly(*pane);
  }
  // The project's folder is the one the first session was stored in.
  std::filesystem::path project;
  for (const auto& e : std::filesystem::recursive_directory_iterator(world.config_dir() / "projects")) {
    if (e.path().extension() == ".jsonl") project = e.path().parent_path();
  }
  ASSERT_FALSE(project.empty());
  for (int i = 0; i < 1000; ++i) {
    char n[8];
    std::snprintf(n, sizeof n, "%04d", i);
    const std::string id = std::string("sess-bulk-") + n;
    const nlohmann::json user = {{"type", "user"},
                                 {"uuid", "u-" + id},
                                 {"timestamp", "2026-01-01T00:00:00.000Z"},
                                 {"message", {{"role", "user"}, {"content", std::string("stored question ") + n}}}};
    const nlohmann::json answer = {
        {"type", "assistant"},
        {"uuid", "a-" + id},
        {"parentUuid", "u-" + id},
        {"timestamp", "2026-01-01T00:00:01.000Z"},
        {"message",
         {{"role", "assistant"}, {"content", {{{"type", "text"}, {"text", std::string("stored reply ") + n}}}}}}};
    std::ofstream(project / (id + ".jsonl")) << user.dump() << "\n" << answer.dump() << "\n";
  }
  // The one taken up again was last used two days ago.
  std::filesystem::last_write_time(project / "sess-bulk-0777.jsonl", std::filesystem::file_time_type::clock::now() - 48h);
  auto pane = world.start("", 120, 40);
  ask(*pane, "/resume");
  ASSERT_TRUE(pane->wait_for("Resume Session")) << pane->screen();
  ASSERT_TRUE(pane->wait_for("(1001/1001 sessions)")) << pane->screen();
  pane->type("question 0777");
  ASSERT_TRUE(pane->wait_for("(1/1001 sessions)")) << pane->screen();
  pane->keys({"Enter"});
  ASSERT_TRUE(pane->wait_gone("Resume Session")) << pane->screen();
  ASSERT_TRUE(pane->wait_for("stored reply 0777")) << pane->screen();
  ASSERT_TRUE(pane->wait_for("This session is stale. Use /new to avoid resending old context.")) << pane->screen();
  submit(*pane, "go on");
  ASSERT_TRUE(pane->wait_for("continued 0777")) << pane->screen();
  const std::string body = world.server().request_json(1).dump();
  EXPECT_NE(body.find("stored question 0777"), std::string::npos) << body;
  EXPECT_EQ(body.find("alpha question"), std::string::npos) << body;
  leave_cleanly(*pane);
}

// Typing while an answer streams at a thousand tokens a second: every character reaches the
// composer, in order, and is sent with the next prompt. The stream lasts three seconds, so the
// typing starts while it still runs, which the server's record confirms.
TEST_F(TuiFlowE2e, TypingDuringAFastStreamLosesNoKeystroke) {
  std::vector<std::string> chunks;
  std::string all;
  for (int i = 0; i < 3000; ++i) {
    chunks.push_back("t" + std::to_string(i % 10) + " ");
    all += chunks.back();
  }
  chunks.push_back("END-OF-STREAM");
  all += chunks.back();
  ScriptedResponse fast = text_response(all, chunks);
  fast.event_period = 1ms;
  Script script;
  script.responses = {fast, text_response("got it")};
  TuiWorld world(std::move(script));
  auto pane = world.start("");
  ask(*pane, "stream please");
  ASSERT_TRUE(pane->wait_for("t1 t2 t3")) << pane->screen();
  const auto typing_started = std::chrono::steady_clock::now();
  std::string typed;
  for (int i = 0; i < 12; ++i) {
    const std::string word = "w" + std::to_string(i) + "abcdefghij ";
    pane->type(word);
    typed += word;
    std::this_thread::sleep_for(20ms);
  }
  ASSERT_TRUE(pane->wait_for("END-OF-STREAM", 60s)) << pane->screen();
  ASSERT_TRUE(world.server().wait_for_streams(1, 10s));
  for (const auto& stream : world.server().streams()) {
    if (!stream.title) EXPECT_LT(typing_started, stream.last_event_sent) << "the stream was over before the typing";
  }
  pane->keys({"Enter"});  // sent at once, or queued behind the turn's last moments

  ASSERT_TRUE(pane->wait_for("got it")) << pane->screen();
  ASSERT_EQ(world.server().requests().size(), 2u);
  EXPECT_EQ(last_user_text(world.server().request_json(1)), typed);  // as typed, trailing blank included
  leave_cleanly(*pane);
}

// /clear leaves the conversation behind: the screen is emptied and the next prompt reaches the
// model without the earlier exchange, in a session of its own.
TEST_F(TuiFlowE2e, ClearStartsAFreshSession) {
  Script script;
  script.responses = {text_response("first reply"), text_response("fresh reply")};
  TuiWorld world(std::move(script));
  auto pane = world.start("");
  ask(*pane, "old topic");
  ASSERT_TRUE(pane->wait_for("first reply")) << pane->screen();
  ask(*pane, "/clear");
  ASSERT_TRUE(pane->wait_gone("first reply")) << pane->screen();
  submit(*pane, "new topic");
  ASSERT_TRUE(pane->wait_for("fresh reply")) << pane->screen();
  const std::string body = world.server().request_json(1).dump();
  EXPECT_EQ(body.find("old topic"), std::string::npos) << body;
  EXPECT_EQ(last_user_text(world.server().request_json(1)), "new topic");
  leave_cleanly(*pane);
}

// The model moves the permission mode itself, and the interface follows the session: EnterPlanMode
// allowed puts the footer in plan mode; ExitPlanMode approved with "auto-accept edits" leaves the
// session accepting edits, as the answer says, so the footer shows that pill and the next Write is
// let through without a question.
TEST_F(TuiFlowE2e, ThePlanModeToolsMoveTheModeTheInterfaceShowsAndApplies) {
  TuiWorld world(Script{});
  const std::string notes = (world.work() / "notes.md").string();
  world.server().push(tool_use_response("toolu_enter", "EnterPlanMode", nlohmann::json::object()));
  world.server().push(tool_use_response("toolu_exit", "ExitPlanMode", {{"plan", "1. Write notes.md"}}));
  world.server().push(text_response("Plan approved."));
  world.server().push(tool_use_response("toolu_write", "Write", {{"file_path", notes}, {"content", "n\n"}}));
  world.server().push(text_response("Written."));
  auto pane = world.start("");
  ask(*pane, "plan first");
  ASSERT_TRUE(pane->wait_for("Enter plan mode?")) << pane->screen();
  pane->keys({"Enter"});
  ASSERT_TRUE(pane->wait_for("Yes, auto-accept edits")) << pane->screen();
  EXPECT_NE(pane->screen().find("Plan mode"), std::string::npos) << pane->screen();
  pane->keys({"Down", "Enter"});
  ASSERT_TRUE(pane->wait_for("Plan approved.")) << pane->screen();
  ASSERT_TRUE(wait_until_idle(*pane)) << pane->screen();
  const std::string after = pane->screen();
  EXPECT_EQ(after.find("Plan mode"), std::string::npos) << after;
  EXPECT_NE(after.find("Accept edits"), std::string::npos) << after;

  submit(*pane, "now write it");
  ASSERT_TRUE(pane->wait_for("Written.")) << pane->screen();
  EXPECT_EQ(pane->screen().find("Allow Write?"), std::string::npos) << pane->screen();
  EXPECT_TRUE(std::filesystem::exists(notes));
  leave_cleanly(*pane);
}

// Two writes in one answer run one after the other: while the first is asked about, the second
// is not asked about and writes nothing; once the first is done the second is asked about in
// turn, and both files are written.
TEST_F(TuiFlowE2e, ASecondWriteWaitsToStartUntilTheFirstIsDone) {
  TuiWorld world(Script{});
  const std::string first = (world.work() / "first.txt").string();
  const std::string second = (world.work() / "second.txt").string();
  ScriptedResponse both = tool_use_response("toolu_w1", "Write", {{"file_path", first}, {"content", "one\n"}});
  ScriptedResponse more = tool_use_response("toolu_w2", "Write", {{"file_path", second}, {"content", "two\n"}});
  both.blocks.insert(both.blocks.end(), more.blocks.begin(), more.blocks.end());
  world.server().push(both);
  world.server().push(text_response("Both written."));
  auto pane = world.start("", 120, 45);
  ask(*pane, "write two files");
  ASSERT_TRUE(pane->wait_for("Allow Write?")) << pane->screen();
  ASSERT_TRUE(pane->wait_for("first.txt\")")) << pane->screen();
  EXPECT_FALSE(std::filesystem::exists(first));
  EXPECT_FALSE(std::filesystem::exists(second));
  pane->keys({"Enter"});
  // The second call starts only now, and asks in its turn.
  ASSERT_TRUE(pane->wait_for("second.txt\")")) << pane->screen();
  ASSERT_TRUE(pane->wait_for("Allow Write?")) << pane->screen();
  EXPECT_TRUE(std::filesystem::exists(first));
  EXPECT_FALSE(std::filesystem::exists(second));
  pane->keys({"Enter"});
  ASSERT_TRUE(pane->wait_for("Both written.")) << pane->screen();
  EXPECT_TRUE(std::filesystem::exists(second));
  leave_cleanly(*pane);
}

}  // namespace
}  // namespace tavik::testing
