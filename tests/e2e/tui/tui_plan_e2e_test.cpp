// The model's questions, plans and scheduled prompts end to end: the real binary in tmux against
// the scripted model server. What the user picks in the question form is what the model reads
// next, never what the model wrote for itself; the plan under review is on screen in the modal and
// in the transcript; an approval that clears the context starts the fresh context from the plan;
// a due scheduled prompt runs as a turn while the interface is idle.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <set>
#include <string>

#include <nlohmann/json.hpp>

#include "e2e/tui/tui_world.hpp"

namespace tavik::testing {
namespace {

class TuiPlanE2e : public TmuxTest {};

nlohmann::json option(const char* label, const char* description) {
  return {{"label", label}, {"description", description}};
}

TEST_F(TuiPlanE2e, QuestionAnswersWithOptionsMultiSelectAndANoteReachTheModel) {
  nlohmann::json questions = nlohmann::json::array();
  questions.push_back({{"question", "Which colour?"},
                       {"header", "Colour"},
                       {"options", {option("Red", "warm"), option("Blue", "cool")}}});
  questions.push_back({{"question", "Which sizes?"},
                       {"header", "Sizes"},
                       {"multiSelect", true},
                       {"options", {option("S", "small"), option("M", "medium"), option("L", "large")}}});
  // The model tries to answer for the user; only what the user picks may reach it.
  nlohmann::json input = {{"questions", questions},
                          {"answers", {{"Which colour?", "Red"}}},
                          {"annotations", {{"Which colour?", {{"notes", "the model's own note"}}}}}};
  TuiWorld world(Script{});
  world.server().push(tool_use_response("toolu_q", "AskUserQuestion", input, 1));
  world.server().push(text_response("Noted."));
  auto pane = world.start("");
  ask(*pane, "ask me");
  ASSERT_TRUE(pane->wait_for("Which colour?")) << pane->screen();
  pane->keys({"Down", "Enter"});  // Blue
  ASSERT_TRUE(pane->wait_for("Which sizes?")) << pane->screen();
  pane->keys({"Space", "Down", "Down", "Space", "Down"});  // S and L, then the "Other" row
  pane->type("XL too");
  ASSERT_TRUE(pane->wait_for("Other: XL too")) << pane->screen();
  pane->keys({"Enter"});
  ASSERT_TRUE(pane->wait_for("Noted.")) << pane->screen();
  ASSERT_EQ(world.server().requests().size(), 2u);
  EXPECT_EQ(tool_result_text(world.server().request_json(1), "toolu_q"),
            "User has answered your questions: \"Which colour?\" = \"Blue\", \"Which sizes?\" = \"S, L, XL too\" user "
            "notes: XL too. You can now continue with the user's answers in mind.");
  leave_cleanly(*pane);
}

// Esc closes the form wherever the keys are, the "Other" text included; the model is told no.
TEST_F(TuiPlanE2e, EscClosesTheQuestionFormWhileTyping) {
  nlohmann::json questions = nlohmann::json::array();
  questions.push_back({{"question", "Which colour?"},
                       {"header", "Colour"},
                       {"options", {option("Red", "warm"), option("Blue", "cool")}}});
  TuiWorld world(Script{});
  world.server().push(tool_use_response("toolu_q", "AskUserQuestion", {{"questions", questions}}, 1));
  world.server().push(text_response("Never mind."));
  auto pane = world.start("");
  ask(*pane, "ask me");
  ASSERT_TRUE(pane->wait_for("Which colour?")) << pane->screen();
  pane->keys({"Down", "Down"});
  pane->type("gre");
  ASSERT_TRUE(pane->wait_for("Other: gre")) << pane->screen();
  pane->keys({"Escape"});
  ASSERT_TRUE(pane->wait_for("Never mind.")) << pane->screen();
  EXPECT_EQ(pane->screen().find("Which colour?"), std::string::npos) << pane->screen();
  const std::string denied = tool_result_text(world.server().request_json(1), "toolu_q");
  EXPECT_NE(denied.find("permission denied for tool `AskUserQuestion`"), std::string::npos) << denied;
  leave_cleanly(*pane);
}

// The plan is drawn in the review modal and stays in the transcript; a rejection with a note goes
// back to the model, and the approval that clears the context starts the next request from the
// plan alone.
TEST_F(TuiPlanE2e, ThePlanIsShownRejectedWithANoteAndApprovedIntoAFreshContext) {
  const std::string first = "1. Read parser.c\n2. Fix the off-by-one";
  const std::string second = "1. Read parser.c\n2. Fix the off-by-one\n3. Add a test";
  TuiWorld world(Script{});
  world.server().push(tool_use_response("toolu_p1", "ExitPlanMode", {{"plan", first}}, 1));
  world.server().push(tool_use_response("toolu_p2", "ExitPlanMode", {{"plan", second}}, 1));
  world.server().push(text_response("Implementing."));
  // Wide enough for the footer of the bypass mode the approval leaves, with the Ctrl+C hint.
  auto pane = world.start("", 120, 40);
  ask(*pane, "plan the fix");
  ASSERT_TRUE(pane->wait_for("Plan ready for review")) << pane->screen();
  ASSERT_TRUE(pane->wait_for("2. Fix the off-by-one")) << pane->screen();
  EXPECT_NE(pane->screen().find("Would you like to proceed?"), std::string::npos) << pane->screen();
  // The last option rejects; Tab opens the note.
  pane->keys({"Down", "Down", "Down", "Tab"});
  pane->type("add a test");
  ASSERT_TRUE(pane->wait_for(", add a test")) << pane->screen();
  pane->keys({"Enter"});
  ASSERT_TRUE(pane->wait_for("3. Add a test")) << pane->screen();
  EXPECT_NE(tool_result_text(world.server().request_json(1), "toolu_p1").find("add a test"), std::string::npos);
  // Behind the modal the transcript holds the call with its plan, not only the modal.
  EXPECT_NE(pane->screen().find("\u25cf ExitPlanMode"), std::string::npos) << pane->screen();
  // "Yes, clear context and bypass permissions" is the first option.
  ASSERT_TRUE(pane->wait_for("Yes, clear context and bypass permissions")) << pane->screen();
  pane->keys({"Enter"});
  ASSERT_TRUE(pane->wait_for("Implementing.")) << pane->screen();
  ASSERT_TRUE(wait_until_idle(*pane)) << pane->screen();
  // The fresh context starts from the approved plan, on screen and in the request.
  EXPECT_NE(pane->screen().find("Plan to implement"), std::string::npos) << pane->screen();
  ASSERT_EQ(world.server().requests().size(), 3u);
  const nlohmann::json fresh = world.server().request_json(2);
  EXPECT_EQ(last_user_text(fresh), "Implement the following plan:\n\n" + second);
  const std::string body = fresh.dump();
  EXPECT_EQ(body.find("plan the fix"), std::string::npos) << "the old conversation is still in the request";
  EXPECT_EQ(body.find("toolu_p1"), std::string::npos) << "the old conversation is still in the request";
  // The fresh context works under the turn's system prompt: it is not sent without one.
  ASSERT_TRUE(fresh.contains("system")) << body;
  EXPECT_EQ(fresh["system"], world.server().request_json(0)["system"]);
  leave_cleanly(*pane);
}

// A plan that fits the screen but not the rows the modal gets under the transcript says how to
// scroll it, and scrolls with the transcript; a short plan does not.
TEST_F(TuiPlanE2e, APlanTallerThanTheModalsRowsSaysHowToScrollIt) {
  std::string tall;
  for (int i = 1; i <= 26; ++i) tall += std::to_string(i) + ". Step " + std::to_string(i) + "\n";
  TuiWorld world(Script{});
  world.server().push(tool_use_response("toolu_tall", "ExitPlanMode", {{"plan", tall}}, 1));
  world.server().push(text_response("Not yet."));
  world.server().push(tool_use_response("toolu_short", "ExitPlanMode", {{"plan", "1. Read\n2. Fix"}}, 1));
  world.server().push(text_response("Stopped."));
  const int rows = 40;
  auto pane = world.start("", 120, rows);
  ask(*pane, "plan the fix");
  const std::string hint = "Would you like to proceed?  (PgUp/PgDn \u00b7 j/k scroll plan)";
  ASSERT_TRUE(pane->wait_for(hint)) << pane->screen();
  // At the end of the transcript the question's last rows show: every option and the keys, the
  // first steps scrolled above them; scrolling up brings those back.
  const std::string keys = "Tab: append text \u00b7 Enter: submit";
  ASSERT_TRUE(pane->wait_for(keys)) << pane->screen();
  EXPECT_EQ(pane->screen().find("Plan ready for review"), std::string::npos) << pane->screen();
  pane->keys({"PageUp"});
  ASSERT_TRUE(pane->wait_for("Plan ready for review")) << pane->screen();
  EXPECT_NE(pane->screen().find(" 1. Step 1\n"), std::string::npos) << pane->screen();
  EXPECT_EQ(pane->screen().find(keys), std::string::npos) << pane->screen();
  pane->keys({"Escape"});
  ASSERT_TRUE(pane->wait_for("Not yet.")) << pane->screen();
  ASSERT_TRUE(wait_until_idle(*pane)) << pane->screen();
  ask(*pane, "a shorter one");
  ASSERT_TRUE(pane->wait_for("2. Fix")) << pane->screen();
  ASSERT_TRUE(pane->wait_for("Would you like to proceed?")) << pane->screen();
  EXPECT_EQ(pane->screen().find("scroll plan"), std::string::npos) << pane->screen();
  pane->keys({"Escape"});
  ASSERT_TRUE(pane->wait_for("Stopped.")) << pane->screen();
  leave_cleanly(*pane);
}

// After an approval that clears the context the user sees the fresh conversation, and so does
// `tavik --continue` afterwards: the plan and what came of it, not the prompt and the plan's call
// from before; the model too goes on from the fresh conversation, in the same run and after
// --continue. In the full-screen and in the inline mode.
void run_fresh_context_continued(const std::string& mode_args, bool history) {
  const std::string plan = "1. Read parser.c\n2. Fix the off-by-one";
  TuiWorld world(Script{});
  world.server().push(tool_use_response("toolu_p", "ExitPlanMode", {{"plan", plan}}, 1));
  world.server().push(text_response("Implementing."));
  world.server().push(text_response("Fixed it."));
  world.server().push(text_response("Still on the plan."));
  // The inline mode's scrollback keeps what it printed before the context was cleared; what it
  // printed since must hold the same.
  auto shown = [&](TmuxPane& pane, const char* last, bool whole) {
    EXPECT_TRUE(pane.wait_for(last, kPaneWait, history)) << pane.screen(history);
    std::string screen = pane.screen(history);
    if (!whole) screen = screen.substr(std::min(screen.size(), screen.find("Plan to implement")));
    for (const char* kept : {"Plan to implement", "2. Fix the off-by-one", "Implementing.", "Fixed it."})
      EXPECT_NE(screen.find(kept), std::string::npos) << kept << "\n" << screen;
    for (const char* gone : {"plan the fix", "ExitPlanMode"})
      EXPECT_EQ(screen.find(gone), std::string::npos) << gone << "\n" << screen;
  };
  auto fresh_request = [&](std::size_t i, const char* prompt) {
    const std::string body = world.server().request_json(i).dump();
    EXPECT_EQ(last_user_text(world.server().request_json(i)).find(prompt), 0u) << i;
    EXPECT_NE(body.find("Implement the following plan:\\n\\n1. Read parser.c"), std::string::npos) << i;
    EXPECT_EQ(body.find("plan the fix"), std::string::npos) << "the old conversation is in request " << i;
    EXPECT_EQ(body.find("toolu_p"), std::string::npos) << "the old conversation is in request " << i;
  };
  {
    // Wide enough for the footer of the bypass mode the approval leaves, with the Ctrl+C hint.
    auto pane = world.start(mode_args, 120, 40);
    ask(*pane, "plan the fix");
    ASSERT_TRUE(pane->wait_for("Yes, clear context and bypass permissions")) << pane->screen();
    pane->keys({"Enter"});
    ASSERT_TRUE(pane->wait_for("Implementing.", kPaneWait, history)) << pane->screen(history);
    ASSERT_TRUE(wait_until_idle(*pane)) << pane->screen();
    ask(*pane, "fix it");
    ASSERT_TRUE(pane->wait_for("Fixed it.", kPaneWait, history)) << pane->screen(history);
    ASSERT_TRUE(wait_until_idle(*pane)) << pane->screen();
    shown(*pane, "Fixed it.", !history);
    leave_cleanly(*pane);
  }
  ASSERT_EQ(world.server().requests().size(), 3u);
  fresh_request(2, "fix it");
  auto pane = world.start(mode_args + " --continue", 120, 40);
  ASSERT_TRUE(pane->wait_for("Fixed it.", kPaneWait, history)) << pane->screen(history);
  ASSERT_TRUE(wait_until_idle(*pane)) << pane->screen();
  shown(*pane, "Fixed it.", true);
  ask(*pane, "and now?");
  ASSERT_TRUE(pane->wait_for("Still on the plan.", kPaneWait, history)) << pane->screen(history);
  ASSERT_EQ(world.server().requests().size(), 4u);
  fresh_request(3, "and now?");
  leave_cleanly(*pane);
}

TEST_F(TuiPlanE2e, AFreshContextIsWhatContinueShowsAndGoesOnFromInTheFullScreenMode) {
  run_fresh_context_continued("--ui-mode screen", false);
}

TEST_F(TuiPlanE2e, AFreshContextIsWhatContinueShowsAndGoesOnFromInTheInlineMode) {
  run_fresh_context_continued("--ui-mode inline", true);
}

// The approval that clears the context and bypasses permissions: the implementing turn is offered
// its tools afresh, ToolSearch works there and a deferred tool found before the reset must be
// found again; the turn runs in bypassPermissions (Bash does not ask) and /config says so. The
// session's next turn goes on from the fresh conversation: what was found in it is found, what was
// found only before the reset is not.
TEST_F(TuiPlanE2e, AFreshContextSearchesItsOwnToolsAndRunsInTheModeTheAnswerChose) {
  TuiWorld world(Script{});
  world.server().push(tool_use_response("toolu_s0", "ToolSearch", {{"query", "select:Sleep"}}, 1));
  world.server().push(tool_use_response("toolu_p", "ExitPlanMode", {{"plan", "1. List the cron jobs"}}, 1));
  const nlohmann::json sleep = {{"tool_name", "Sleep"}, {"arguments", {{"duration_ms", 5}}}};
  const nlohmann::json cron_list = {{"tool_name", "CronList"}, {"arguments", nlohmann::json::object()}};
  world.server().push(tool_use_response("toolu_i1", "InvokeDeferredTool", sleep, 1));
  world.server().push(tool_use_response("toolu_s1", "ToolSearch", {{"query", "select:CronList"}}, 1));
  world.server().push(tool_use_response("toolu_i2", "InvokeDeferredTool", cron_list, 1));
  world.server().push(tool_use_response("toolu_b", "Bash", {{"command", "echo ran-unasked"}}, 1));
  world.server().push(text_response("Implemented."));
  world.server().push(tool_use_response("toolu_i3", "InvokeDeferredTool", sleep, 1));
  world.server().push(tool_use_response("toolu_i4", "InvokeDeferredTool", cron_list, 1));
  world.server().push(text_response("Listed again."));
  auto pane = world.start("", 120, 40);
  ask(*pane, "plan it");
  ASSERT_TRUE(pane->wait_for("Yes, clear context and bypass permissions")) << pane->screen();
  pane->keys({"Enter"});
  ASSERT_TRUE(pane->wait_for("Implemented.")) << pane->screen();
  ASSERT_TRUE(wait_until_idle(*pane)) << pane->screen();
  ASSERT_EQ(world.server().requests().size(), 7u);

  const nlohmann::json fresh = world.server().request_json(2);
  EXPECT_EQ(last_user_text(fresh), "Implement the following plan:\n\n1. List the cron jobs");
  const std::set<std::string> tools = offered_tools(fresh);
  EXPECT_TRUE(tools.count("ToolSearch") && tools.count("InvokeDeferredTool")) << fresh.dump();
  EXPECT_NE(tool_result_text(world.server().request_json(3), "toolu_i1").find("has not been discovered through ToolSearch"),
            std::string::npos)
      << "a tool found before the reset counts as found in the fresh context";
  const std::string searched = tool_result_text(world.server().request_json(4), "toolu_s1");
  EXPECT_NE(searched.find("CronList"), std::string::npos) << searched;
  EXPECT_EQ(searched.find("ToolSearchIndex"), std::string::npos) << searched;
  const std::string listed = tool_result_text(world.server().request_json(5), "toolu_i2");
  EXPECT_EQ(listed.find("ToolSearch"), std::string::npos) << listed;
  EXPECT_NE(tool_result_text(world.server().request_json(6), "toolu_b").find("ran-unasked"), std::string::npos);

  ask(*pane, "list them again");
  ASSERT_TRUE(pane->wait_for("Listed again.")) << pane->screen();
  ASSERT_TRUE(wait_until_idle(*pane)) << pane->screen();
  ASSERT_EQ(world.server().requests().size(), 10u);
  EXPECT_NE(tool_result_text(world.server().request_json(8), "toolu_i3").find("has not been discovered through ToolSearch"),
            std::string::npos)
      << "a tool found only in the cleared conversation counts as found in a later turn";
  const std::string relisted = tool_result_text(world.server().request_json(9), "toolu_i4");
  EXPECT_EQ(relisted.find("ToolSearch"), std::string::npos)
      << "a tool found in the fresh conversation is refused in a later turn: " << relisted;

  ask(*pane, "/config");
  ASSERT_TRUE(pane->wait_for("Permissions: Bypass Permissions")) << pane->screen();
  pane->keys({"Escape"});
  ASSERT_TRUE(pane->wait_gone("Config options")) << pane->screen();
  leave_cleanly(*pane);
}

// "Yes, auto-accept edits" keeps the conversation and leaves the session in acceptEdits: the
// plan's Write runs without a question and /config says so.
TEST_F(TuiPlanE2e, AutoAcceptingEditsLeavesTheSessionAcceptingEdits) {
  TuiWorld world(Script{});
  world.server().push(tool_use_response("toolu_p", "ExitPlanMode", {{"plan", "1. Write notes.txt"}}, 1));
  const std::string notes = (world.work() / "notes.txt").string();
  world.server().push(tool_use_response("toolu_w", "Write", {{"file_path", notes}, {"content", "noted\n"}}, 1));
  world.server().push(text_response("Written."));
  auto pane = world.start("", 120, 40);
  ask(*pane, "plan the notes");
  ASSERT_TRUE(pane->wait_for("Yes, auto-accept edits")) << pane->screen();
  pane->keys({"Down", "Enter"});
  ASSERT_TRUE(pane->wait_for("Written.")) << pane->screen();
  ASSERT_TRUE(wait_until_idle(*pane)) << pane->screen();
  EXPECT_EQ(read_text_file(world.work() / "notes.txt"), "noted\n");
  // The conversation goes on: the plan's prompt is still in the request after the approval.
  EXPECT_NE(world.server().request_json(1).dump().find("plan the notes"), std::string::npos);

  ask(*pane, "/config");
  ASSERT_TRUE(pane->wait_for("Permissions: Accept edits")) << pane->screen();
  pane->keys({"Escape"});
  ASSERT_TRUE(pane->wait_gone("Config options")) << pane->screen();
  leave_cleanly(*pane);
}

// The folder's task file, written by hand: a recurring task that is due (its last run two minutes
// ago) fires at the scheduler's first tick and, the interface being idle, runs as a turn; a
// one-shot that fell due while nothing ran is offered to the model as missed, not run. An entry
// with a typo in its cron is named to the user and outlives the rewrites.
TEST_F(TuiPlanE2e, ADueScheduledPromptRunsAsATurnAndAMissedOneIsOffered) {
  Script script;
  script.fallback = text_response("Checked the build.");
  TuiWorld world(std::move(script));
  const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count();
  const nlohmann::json tasks = {
      {"tasks",
       {{{"id", "00000000"},
         {"cron", "* * * * *"},
         {"prompt", "check the build"},
         {"createdAt", now - 3600000},
         {"lastFiredAt", now - 120000},
         {"recurring", true}},
        {{"id", "0000000a"}, {"cron", "* * * * *"}, {"prompt", "water the plants"}, {"createdAt", now - 3600000}},
        {{"id", "bad00000"}, {"cron", "not a cron"}, {"prompt", "feed the cat"}, {"createdAt", now - 3600000}}}}};
  std::filesystem::create_directories(world.work() / ".tavik");
  std::ofstream(world.work() / ".tavik" / "scheduled_tasks.json") << tasks.dump(2);
  auto pane = world.start("");
  // Nobody typed anything: the scheduler's prompts start the turn.
  ASSERT_TRUE(pane->wait_for("Checked the build.")) << pane->screen();
  ASSERT_TRUE(wait_until_idle(*pane)) << pane->screen();
  EXPECT_TRUE(pane->wait_for("Scheduled task \"bad00000\"")) << pane->screen();
  // One turn or two, as the two prompts happen to arrive.
  std::string first;
  for (std::size_t i = 0; i < world.server().requests().size(); ++i) first += world.server().request_json(i).dump();
  EXPECT_NE(first.find("check the build"), std::string::npos) << "the due prompt reached no request";
  EXPECT_NE(first.find("The following scheduled one-shot tasks were missed while tavik was not running."),
            std::string::npos)
      << "the missed one-shot is not offered";
  EXPECT_NE(first.find("Task 0000000a (* * * * *) missed prompt:\\n```\\nwater the plants\\n```"), std::string::npos)
      << "the missed one-shot is not quoted";
  const std::string file = read_text_file(world.work() / ".tavik" / "scheduled_tasks.json");
  EXPECT_EQ(file.find("water the plants"), std::string::npos) << file;
  EXPECT_NE(file.find("\"lastFiredAt\""), std::string::npos) << file;
  EXPECT_NE(file.find("\"cron\": \"not a cron\""), std::string::npos) << file;
  EXPECT_NE(file.find("feed the cat"), std::string::npos) << file;
  leave_cleanly(*pane);
  // The owner lock goes with the process.
  EXPECT_FALSE(std::filesystem::exists(world.work() / ".tavik" / ".scheduler.lock"));
}

}  // namespace
}  // namespace tavik::testing
