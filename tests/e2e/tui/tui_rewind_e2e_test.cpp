// Rewind end to end: the real binary in tmux, a scripted model that writes and edits real files,
// then /rewind with each choice, with and without the session's file history.

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "e2e/tui/tui_world.hpp"

namespace tavik::testing {
namespace {

class TuiRewindE2e : public TmuxTest {};

// One turn that creates new.txt with Write and changes a.txt with Edit, answered "done one".
void script_one_turn(TuiWorld& world) {
  const std::string created = (world.work() / "new.txt").string();
  const std::string edited = (world.work() / "a.txt").string();
  world.server().push(tool_use_response("toolu_read", "Read", {{"file_path", edited}}));
  world.server().push(tool_use_response("toolu_write", "Write", {{"file_path", created}, {"content", "created\n"}}));
  world.server().push(
      tool_use_response("toolu_edit", "Edit", {{"file_path", edited}, {"old_string", "alpha"}, {"new_string", "beta"}}));
  world.server().push(text_response("done one"));
}

void remove_file_history(const std::filesystem::path& config_dir) {
  std::vector<std::filesystem::path> found;
  for (const auto& e : std::filesystem::recursive_directory_iterator(config_dir))
    if (e.is_directory() && e.path().filename().string().ends_with(".file-history")) found.push_back(e.path());
  ASSERT_FALSE(found.empty()) << "the turn kept a file history";
  for (const auto& p : found) std::filesystem::remove_all(p);
}

// Code and conversation: the files as they were before the prompt (the created one gone), the
// conversation cut before it and its text back in the composer.
TEST_F(TuiRewindE2e, CodeAndConversationBringsBackWholeFilesAndThePrompt) {
  TuiWorld world(Script{});
  std::ofstream(world.work() / "a.txt") << "alpha\nsecond line\n";
  script_one_turn(world);
  auto pane = world.start("--permission-mode acceptEdits", 140, 40);
  ask(*pane, "change the files");
  ASSERT_TRUE(pane->wait_for("done one")) << pane->screen();
  ASSERT_EQ(read_text_file(world.work() / "a.txt"), "beta\nsecond line\n");
  ASSERT_TRUE(std::filesystem::exists(world.work() / "new.txt"));

  ask(*pane, "/rewind");
  ASSERT_TRUE(pane->wait_for("> change the files")) << pane->screen();
  pane->keys({"Enter"});
  ASSERT_TRUE(pane->wait_for("Restore code and conversation")) << pane->screen();
  // The file history's own account: the two lines a.txt had and the empty new.txt come back in
  // place of their three lines now.
  ASSERT_TRUE(pane->wait_for("The code will be restored +2 -3 in ")) << pane->screen();
  pane->keys({"Enter"});
  ASSERT_TRUE(pane->wait_for("Rewound code in 2 file(s).")) << pane->screen();
  EXPECT_EQ(read_text_file(world.work() / "a.txt"), "alpha\nsecond line\n");
  EXPECT_FALSE(std::filesystem::exists(world.work() / "new.txt"));
  const std::string screen = pane->screen();
  EXPECT_EQ(screen.find("done one"), std::string::npos) << screen;
  EXPECT_NE(screen.find("change the files"), std::string::npos) << "the prompt is back in the composer\n" << screen;
  pane->keys({"C-c"});  // empties the composer before leaving
  leave_cleanly(*pane);
}

// In inline mode the rewind dialog opens in the viewport, the main screen kept, and does the same:
// the files come back, the prompt is in the composer again, and the next prompt goes to the model
// without the rewound turn.
TEST_F(TuiRewindE2e, TheInlineViewportRewindsCodeAndConversation) {
  TuiWorld world(Script{});
  std::ofstream(world.work() / "a.txt") << "alpha\nsecond line\n";
  script_one_turn(world);
  world.server().push(text_response("answered afresh"));
  auto pane = world.start("--ui-mode inline --permission-mode acceptEdits", 140, 40);
  ask(*pane, "change the files");
  ASSERT_TRUE(pane->wait_for("done one")) << pane->screen();
  ASSERT_TRUE(wait_until_idle(*pane)) << pane->screen();

  ask(*pane, "/rewind");
  ASSERT_TRUE(pane->wait_for("> change the files")) << pane->screen();
  EXPECT_EQ(pane->format("#{alternate_on}"), "0");
  pane->keys({"Enter"});
  ASSERT_TRUE(pane->wait_for("Restore code and conversation")) << pane->screen();
  ASSERT_TRUE(pane->wait_for("The code will be restored +2 -3 in ")) << pane->screen();
  pane->keys({"Enter"});
  ASSERT_TRUE(pane->wait_for("Rewound code in 2 file(s).")) << pane->screen();
  EXPECT_EQ(pane->format("#{alternate_on}"), "0");
  EXPECT_EQ(read_text_file(world.work() / "a.txt"), "alpha\nsecond line\n");
  EXPECT_FALSE(std::filesystem::exists(world.work() / "new.txt"));
  ASSERT_TRUE(pane->wait_for("> change the files")) << "the prompt is back in the composer\n" << pane->screen();
  pane->keys({"Enter"});
  ASSERT_TRUE(pane->wait_for("answered afresh")) << pane->screen();
  const std::string body = world.server().request_json(world.server().requests().size() - 1).dump();
  EXPECT_EQ(body.find("done one"), std::string::npos) << body;
  leave_cleanly(*pane);
}

// Without the file history the Edit's file comes back from what its call recorded; the Write's
// file, changed by hand since the Write, is left alone and counted as skipped, and the dialog
// counts only what the restore puts back. Then "Summarize from here" keeps the prompt and says the
// rest was removed.
TEST_F(TuiRewindE2e, WithoutHistoryEditedFilesComeBackFromTheirRecordsAndNothingIsOverwritten) {
  TuiWorld world(Script{});
  std::ofstream(world.work() / "a.txt") << "alpha\nsecond line\n";
  script_one_turn(world);
  auto pane = world.start("--permission-mode acceptEdits", 140, 40);
  ask(*pane, "change the files");
  ASSERT_TRUE(pane->wait_for("done one")) << pane->screen();
  remove_file_history(world.config_dir());
  std::ofstream(world.work() / "new.txt") << "changed by hand\n";

  ask(*pane, "/rewind");
  ASSERT_TRUE(pane->wait_for("> change the files")) << pane->screen();
  pane->keys({"Enter"});
  ASSERT_TRUE(pane->wait_for("Restore code and conversation")) << pane->screen();
  ASSERT_TRUE(pane->wait_for("The code will be restored +2 -2 in a.txt.")) << pane->screen();
  pane->keys({"Down", "Down", "Enter"});  // Restore code
  ASSERT_TRUE(pane->wait_for("Rewound code in 1 file(s).")) << pane->screen();
  ASSERT_TRUE(pane->wait_for("Skipped 1 file(s) with manual/bash changes while rewinding code.")) << pane->screen();
  EXPECT_EQ(read_text_file(world.work() / "a.txt"), "alpha\nsecond line\n");
  EXPECT_EQ(read_text_file(world.work() / "new.txt"), "changed by hand\n");
  EXPECT_NE(pane->screen().find("done one"), std::string::npos) << "the conversation stays";

  // The code is back as far as it can be: the prompt offers no code restore any more.
  ask(*pane, "/rewind");
  ASSERT_TRUE(pane->wait_for("> change the files")) << pane->screen();
  pane->keys({"Enter"});
  ASSERT_TRUE(pane->wait_for("Summarize from here")) << pane->screen();
  EXPECT_EQ(pane->screen().find("Restore code"), std::string::npos) << pane->screen();
  EXPECT_EQ(pane->screen().find("Summarize up to here"), std::string::npos) << pane->screen();
  pane->keys({"Down"});
  ASSERT_TRUE(pane->wait_for("Messages after this point will be summarized.")) << pane->screen();
  pane->type("short");
  pane->keys({"Enter"});
  ASSERT_TRUE(pane->wait_for("messages after this point were removed. Feedback: short")) << pane->screen();
  EXPECT_EQ(pane->screen().find("done one"), std::string::npos) << pane->screen();
  leave_cleanly(*pane);
}

// Every call in a request the model is sent has its result in the message after it; "" when so,
// else the id of the first call without one.
std::string call_without_result(const nlohmann::json& body) {
  const nlohmann::json& messages = body["messages"];
  for (std::size_t i = 0; i < messages.size(); ++i) {
    if (messages[i].value("role", "") != "assistant" || !messages[i]["content"].is_array()) continue;
    for (const auto& block : messages[i]["content"]) {
      if (block.value("type", "") != "tool_use") continue;
      const std::string id = block.value("id", "?");
      bool answered = false;
      if (i + 1 < messages.size() && messages[i + 1]["content"].is_array())
        for (const auto& next : messages[i + 1]["content"])
          answered = answered || (next.value("type", "") == "tool_result" && next.value("tool_use_id", "") == id);
      if (!answered) return id;
    }
  }
  return "";
}

// The user's answers to the model's question are kept in the transcript for the user to read,
// never offered as a prompt to go back to, live or after --continue; a rewind to the prompt after
// them leaves the question's call with its result in what the model is sent next.
TEST_F(TuiRewindE2e, AnsweredQuestionsAreNoPromptToGoBackTo) {
  TuiWorld world(Script{});
  nlohmann::json questions = nlohmann::json::array();
  questions.push_back({{"question", "Which colour?"},
                       {"header", "Colour"},
                       {"multiSelect", false},
                       {"options", nlohmann::json::array({{{"label", "Red"}, {"description", "warm"}},
                                                          {{"label", "Blue"}, {"description", "cool"}}})}});
  world.server().push(tool_use_response("toolu_q", "AskUserQuestion", {{"questions", questions}}, 1));
  world.server().push(text_response("Blue it is."));
  world.server().push(text_response("second done"));
  world.server().push(text_response("third done"));
  world.server().push(text_response("fourth done"));
  // Up from the last prompt of the list: the prompt before it is the one the user typed.
  auto list_shows_only_typed = [](TmuxPane& pane, const std::string& last) {
    ask(pane, "/rewind");
    ASSERT_TRUE(pane.wait_for("> " + last)) << pane.screen();
    pane.keys({"Up"});
    ASSERT_TRUE(pane.wait_for("> pick a colour")) << pane.screen();
  };
  {
    auto pane = world.start("", 140, 40);
    ask(*pane, "pick a colour");
    ASSERT_TRUE(pane->wait_for("Enter: submit answer")) << pane->screen();
    pane->keys({"Down"});
    ASSERT_TRUE(pane->wait_for("\u203a ( ) Blue")) << pane->screen();
    pane->keys({"Enter"});
    ASSERT_TRUE(pane->wait_for("Blue it is.")) << pane->screen();
    ask(*pane, "second prompt");
    ASSERT_TRUE(pane->wait_for("second done")) << pane->screen();

    list_shows_only_typed(*pane, "second prompt");
    // Back to the second prompt: the conversation before it stays, the question answered.
    pane->keys({"Down", "Enter"});
    ASSERT_TRUE(pane->wait_for("Restore conversation")) << pane->screen();
    pane->keys({"Enter"});
    ASSERT_TRUE(pane->wait_gone("second done")) << pane->screen();
    pane->keys({"C-c"});  // empties the composer the prompt came back to
    ask(*pane, "third prompt");
    ASSERT_TRUE(pane->wait_for("third done")) << pane->screen();
    ASSERT_EQ(world.server().requests().size(), 4u);
    const nlohmann::json sent = world.server().request_json(3);
    EXPECT_EQ(call_without_result(sent), "") << sent.dump();
    EXPECT_NE(sent.dump().find("Blue"), std::string::npos) << sent.dump();
    EXPECT_EQ(sent.dump().find("second prompt"), std::string::npos) << sent.dump();
    leave_cleanly(*pane);
  }
  auto pane = world.start("--continue", 140, 40);
  ASSERT_TRUE(pane->wait_for("third done")) << pane->screen();
  list_shows_only_typed(*pane, "third prompt");
  pane->keys({"Escape"});
  ASSERT_TRUE(pane->wait_gone("> pick a colour")) << pane->screen();
  ask(*pane, "fourth prompt");
  ASSERT_TRUE(pane->wait_for("fourth done")) << pane->screen();
  EXPECT_EQ(call_without_result(world.server().request_json(4)), "") << world.server().request_json(4).dump();
  leave_cleanly(*pane);
}

// The session's transcript files, read whole.
std::string stored_transcripts(const TuiWorld& world) {
  std::string stored;
  for (const auto& e : std::filesystem::recursive_directory_iterator(world.config_dir() / "projects"))
    if (e.path().extension() == ".jsonl") stored += read_text_file(e.path());
  return stored;
}

// A rewind forks the conversation: the session's file keeps every row, what was dropped included,
// and a session continued right after the rewind (no turn since) or after the next turn is the
// rewound conversation, on the screen and in what the model is sent.
TEST_F(TuiRewindE2e, ARewoundSessionContinuesOnTheKeptBranchAndItsFileKeepsTheDroppedRows) {
  Script script;
  for (const char* answer : {"answer one", "answer two", "answer three"}) script.responses.push_back(text_response(answer));
  TuiWorld world(std::move(script));
  {
    auto pane = world.start("", 110, 40);
    ask(*pane, "first question");
    ASSERT_TRUE(pane->wait_for("answer one")) << pane->screen();
    ask(*pane, "second question");
    ASSERT_TRUE(pane->wait_for("answer two")) << pane->screen();
    ASSERT_TRUE(wait_until_idle(*pane)) << pane->screen();
    ask(*pane, "/rewind");
    ASSERT_TRUE(pane->wait_for("> second question")) << pane->screen();
    pane->keys({"Enter"});
    ASSERT_TRUE(pane->wait_for("> Restore conversation")) << pane->screen();
    pane->keys({"Enter"});
    ASSERT_TRUE(pane->wait_gone("answer two")) << pane->screen();
    pane->keys({"C-c"});  // empties the composer the prompt came back to
    leave_cleanly(*pane);
  }
  EXPECT_NE(stored_transcripts(world).find("answer two"), std::string::npos) << stored_transcripts(world);
  {
    auto pane = world.start("--continue", 110, 40);
    ASSERT_TRUE(pane->wait_for("answer one")) << pane->screen();
    ASSERT_TRUE(wait_until_idle(*pane)) << pane->screen();
    EXPECT_EQ(pane->screen().find("answer two"), std::string::npos) << pane->screen();
    EXPECT_EQ(pane->screen().find("second question"), std::string::npos) << pane->screen();
    ask(*pane, "third question");
    ASSERT_TRUE(pane->wait_for("answer three")) << pane->screen();
    const std::string sent = world.server().requests().back().body;
    EXPECT_NE(sent.find("answer one"), std::string::npos) << sent;
    EXPECT_EQ(sent.find("answer two"), std::string::npos) << sent;
    ASSERT_TRUE(wait_until_idle(*pane)) << pane->screen();
    // Summarize from here at the new prompt: its answer goes, the prompt stays.
    ask(*pane, "/rewind");
    ASSERT_TRUE(pane->wait_for("> third question")) << pane->screen();
    pane->keys({"Enter"});
    ASSERT_TRUE(pane->wait_for("> Restore conversation")) << pane->screen();
    pane->keys({"Down", "Enter"});
    ASSERT_TRUE(pane->wait_for("messages after this point were removed.")) << pane->screen();
    leave_cleanly(*pane);
  }
  const std::string stored = stored_transcripts(world);
  for (const char* row : {"answer two", "answer three"})
    EXPECT_NE(stored.find(row), std::string::npos) << row << "\n" << stored;
  auto pane = world.start("--continue", 110, 40);
  ASSERT_TRUE(pane->wait_for("third question")) << pane->screen();
  ASSERT_TRUE(wait_until_idle(*pane)) << pane->screen();
  const std::string screen = pane->screen();
  EXPECT_NE(screen.find("answer one"), std::string::npos) << screen;
  for (const char* gone : {"answer two", "second question", "answer three"})
    EXPECT_EQ(screen.find(gone), std::string::npos) << gone << "\n" << screen;
  leave_cleanly(*pane);
}

// The screen's line holding `needle`, its trailing blanks left out; empty when there is none.
std::string line_with(const std::string& screen, const std::string& needle) {
  std::istringstream lines(screen);
  for (std::string line; std::getline(lines, line);) {
    if (line.find(needle) == std::string::npos) continue;
    while (!line.empty() && line.back() == ' ') line.pop_back();
    return line;
  }
  return "";
}

// A rewind holds when the session is left right after it: back to the first prompt, a continued
// session shows nothing of the conversation (the file still holds it all) and the model is sent
// none of it; "Summarize from here" leaves its note, which a continued session shows as it was
// shown live.
TEST_F(TuiRewindE2e, ARewindToTheFirstPromptOrSummarizedHoldsInAContinuedSession) {
  Script script;
  for (const char* answer : {"answer one", "answer two", "answer three", "answer four"})
    script.responses.push_back(text_response(answer));
  TuiWorld world(std::move(script));
  {
    auto pane = world.start("", 110, 40);
    ask(*pane, "first question");
    ASSERT_TRUE(pane->wait_for("answer one")) << pane->screen();
    ask(*pane, "second question");
    ASSERT_TRUE(pane->wait_for("answer two")) << pane->screen();
    ASSERT_TRUE(wait_until_idle(*pane)) << pane->screen();
    ask(*pane, "/rewind");
    ASSERT_TRUE(pane->wait_for("> second question")) << pane->screen();
    pane->keys({"Up"});
    ASSERT_TRUE(pane->wait_for("> first question")) << pane->screen();
    pane->keys({"Enter"});
    ASSERT_TRUE(pane->wait_for("> Restore conversation")) << pane->screen();
    pane->keys({"Enter"});
    ASSERT_TRUE(pane->wait_gone("answer one")) << pane->screen();
    pane->keys({"C-c"});  // empties the composer the prompt came back to
    ASSERT_TRUE(pane->wait_gone("first question")) << pane->screen();
    leave_cleanly(*pane);
  }
  for (const char* row : {"first question", "answer one", "second question", "answer two"})
    EXPECT_NE(stored_transcripts(world).find(row), std::string::npos) << row << "\n" << stored_transcripts(world);
  std::string note;
  {
    auto pane = world.start("--continue", 110, 40);
    ASSERT_TRUE(wait_until_idle(*pane)) << pane->screen();
    for (const char* gone : {"first question", "answer one", "second question", "answer two"})
      EXPECT_EQ(pane->screen().find(gone), std::string::npos) << gone << "\n" << pane->screen();
    ask(*pane, "third question");
    ASSERT_TRUE(pane->wait_for("answer three")) << pane->screen();
    const std::string sent = world.server().requests().back().body;
    for (const char* gone : {"first question", "answer one", "answer two"})
      EXPECT_EQ(sent.find(gone), std::string::npos) << gone << "\n" << sent;
    ask(*pane, "fourth question");
    ASSERT_TRUE(pane->wait_for("answer four")) << pane->screen();
    ASSERT_TRUE(wait_until_idle(*pane)) << pane->screen();
    ask(*pane, "/rewind");
    ASSERT_TRUE(pane->wait_for("> fourth question")) << pane->screen();
    pane->keys({"Enter"});
    ASSERT_TRUE(pane->wait_for("> Restore conversation")) << pane->screen();
    pane->keys({"Down", "Enter"});  // Summarize from here
    ASSERT_TRUE(pane->wait_for("messages after this point were removed.")) << pane->screen();
    ASSERT_TRUE(pane->wait_gone("answer four")) << pane->screen();
    note = line_with(pane->screen(), "messages after this point were removed.");
    leave_cleanly(*pane);
  }
  ASSERT_TRUE(note.starts_with("\u276f Rewound: ")) << note;
  auto pane = world.start("--continue", 110, 40);
  ASSERT_TRUE(pane->wait_for("fourth question")) << pane->screen();
  ASSERT_TRUE(wait_until_idle(*pane)) << pane->screen();
  const std::string screen = pane->screen();
  EXPECT_EQ(line_with(screen, "messages after this point were removed."), note) << screen;
  EXPECT_LT(screen.find("fourth question"), screen.find(note)) << screen;
  for (const char* kept : {"third question", "answer three"}) EXPECT_NE(screen.find(kept), std::string::npos) << kept;
  for (const char* gone : {"answer four", "first question", "answer one"})
    EXPECT_EQ(screen.find(gone), std::string::npos) << gone << "\n" << screen;
  leave_cleanly(*pane);
}

// The screen's rows from `from` to the line holding `to`, blank lines and trailing blanks left
// out, with the interface's own report of /compact (never stored) dropped.
std::vector<std::string> rows_between(const std::string& screen, const std::string& from, const std::string& to) {
  std::vector<std::string> rows;
  const std::size_t begin = screen.find(from);
  const std::size_t end = screen.find(to, begin == std::string::npos ? 0 : begin);
  if (begin == std::string::npos || end == std::string::npos) return rows;
  std::istringstream lines(screen.substr(begin, screen.find('\n', end) - begin));
  bool report = false;
  for (std::string line; std::getline(lines, line);) {
    while (!line.empty() && line.back() == ' ') line.pop_back();
    if (line.empty()) continue;
    if (line.starts_with("\u276f ") || line.starts_with("\u25cf ") || line.starts_with("\u2500 "))
      report = line.starts_with("\u276f Manual compact triggered");
    if (!report) rows.push_back(line);
  }
  return rows;
}

std::size_t count_of(const std::vector<std::string>& rows, const std::string& needle) {
  std::size_t n = 0;
  for (const auto& r : rows) n += r.find(needle) != std::string::npos;
  return n;
}

// A compacted session rewound to its last prompt ("Summarize from here") and then continued is
// the rewound conversation: the store keeps the marks of the compaction's copies, so the answers
// it kept show once, and the conversation before the rewind point is all there.
TEST_F(TuiRewindE2e, ARewoundCompactedSessionIsContinuedAsItWasLeft) {
  Script script;
  script.responses = {tool_use_response("b1", "Bash", {{"command", "echo one"}}),
                      tool_use_response("b2", "Bash", {{"command", "echo two"}}),
                      tool_use_response("b3", "Bash", {{"command", "echo three"}})};
  for (const char* answer : {"answer one", "answer two", "answer three", "answer four", "answer five", "answer six"})
    script.responses.push_back(text_response(answer));
  script.summary = text_response("<summary>\n1. Primary Request and Intent:\n   Answer the questions.\n</summary>");
  TuiWorld world(std::move(script));
  std::vector<std::string> live;
  {
    auto pane = world.start("--permission-mode bypassPermissions", 110, 70);
    for (const auto& [prompt, answer] : {std::pair{"first question", "answer one"}, {"second question", "answer two"},
                                         {"third question", "answer three"}}) {
      ask(*pane, prompt);
      ASSERT_TRUE(pane->wait_for(answer)) << pane->screen();
    }
    ask(*pane, "/compact ");
    ASSERT_TRUE(pane->wait_for("Manual compact triggered")) << pane->screen();
    ask(*pane, "fourth question");
    ASSERT_TRUE(pane->wait_for("answer four")) << pane->screen();
    ask(*pane, "fifth question");
    ASSERT_TRUE(pane->wait_for("answer five")) << pane->screen();
    ask(*pane, "/rewind");
    ASSERT_TRUE(pane->wait_for("> fifth question")) << pane->screen();
    pane->keys({"Enter"});
    ASSERT_TRUE(pane->wait_for("> Restore conversation")) << pane->screen();
    pane->keys({"Down", "Enter"});  // Summarize from here
    ASSERT_TRUE(pane->wait_for("messages after this point were removed.")) << pane->screen();
    ask(*pane, "sixth question");
    ASSERT_TRUE(pane->wait_for("answer six")) << pane->screen();
    ASSERT_TRUE(wait_until_idle(*pane)) << pane->screen();
    live = rows_between(pane->screen(), "first question", "answer six");
    leave_cleanly(*pane);
  }
  ASSERT_FALSE(live.empty());
  EXPECT_EQ(count_of(live, "answer five"), 0u);
  std::string stored;
  for (const auto& e : std::filesystem::recursive_directory_iterator(world.config_dir() / "projects"))
    if (e.path().extension() == ".jsonl") stored += read_text_file(e.path());
  ASSERT_NE(stored.find("\"isCompactionCopy\":true"), std::string::npos) << "the session was compacted\n" << stored;
  EXPECT_NE(stored.find("answer five"), std::string::npos) << "the file keeps what the rewind dropped\n" << stored;
  auto pane = world.start("--continue", 110, 70);
  ASSERT_TRUE(pane->wait_for("answer six")) << pane->screen();
  ASSERT_TRUE(wait_until_idle(*pane)) << pane->screen();
  std::vector<std::string> continued = rows_between(pane->screen(), "first question", "answer six");
  // A continued compacted session shows where the compaction stood; nothing else is new. The
  // notice that the history shrank is the running interface's own line, never stored.
  EXPECT_EQ(count_of(live, "\u2500 [compact boundary]"), 0u);
  EXPECT_EQ(std::erase_if(continued, [](const std::string& r) { return r.starts_with("\u2500 [compact boundary]"); }),
            1u);
  EXPECT_EQ(std::erase_if(live, [](const std::string& r) {
              return r.starts_with("\u276f Context was automatically compacted via ");
            }),
            1u);
  EXPECT_EQ(continued, live);
  for (const char* answer : {"answer one", "answer two", "answer three", "answer four"})
    EXPECT_EQ(count_of(continued, answer), 1u) << answer;
  // What the model is sent next is the rewound conversation too, the compaction's copies in it.
  world.server().push(text_response("answer seven"));
  ask(*pane, "seventh question");
  ASSERT_TRUE(pane->wait_for("answer seven")) << pane->screen();
  const std::string sent = world.server().requests().back().body;
  EXPECT_EQ(sent.find("answer five"), std::string::npos) << sent.substr(0, 4000);
  EXPECT_NE(sent.find("sixth question"), std::string::npos) << sent.substr(0, 4000);
  EXPECT_NE(sent.find("answer three"), std::string::npos) << "an answer the compaction kept\n" << sent.substr(0, 4000);
  leave_cleanly(*pane);
}


// A turn that starts while the dialog is open (a background agent's report comes in) makes its
// confirm a refusal the user reads, not a dialog that closes as if it had rewound; the
// conversation stays whole and the turn goes on.
TEST_F(TuiRewindE2e, AConfirmUnderATurnThatStartedMeanwhileSaysWhyNothingWasRewound) {
  constexpr const char* kWorkerNotes = "Agent threads always have their cwd reset between bash calls";
  auto held = std::make_shared<std::atomic<bool>>(true);
  // The agent ends only once the dialog is open: its report then goes to the model at once.
  auto scanning = std::make_shared<std::atomic<bool>>(true);
  Script script;
  ScriptedResponse report = text_response("The scan reported back.");
  report.hold_while = [held] { return held->load(); };
  script.responses = {tool_use_response("toolu_bg", "Agent",
                                        {{"description", "scan"}, {"prompt", "Scan it."}, {"run_in_background", true}}),
                      text_response("Launched the scan."), report};
  ScriptRoute worker;
  worker.system_contains = kWorkerNotes;
  ScriptedResponse finished = text_response("scan finished");
  finished.hold_while = [scanning] { return scanning->load(); };
  worker.responses = {finished};
  script.routes.push_back(std::move(worker));
  TuiWorld world(std::move(script));
  auto pane = world.start("", 120, 36);
  ask(*pane, "scan in the background");
  ASSERT_TRUE(pane->wait_for("Launched the scan.")) << pane->screen();

  ask(*pane, "/rewind");
  ASSERT_TRUE(pane->wait_for("> scan in the background")) << pane->screen();
  scanning->store(false);
  // The report's turn asks the model while the dialog is still open.
  const auto main_requests = [&] {
    std::size_t n = 0;
    for (const auto& r : world.server().requests()) n += r.body.find(kWorkerNotes) == std::string::npos;
    return n;
  };
  ASSERT_TRUE(eventually([&] { return main_requests() >= 3; })) << pane->screen();
  pane->keys({"Enter"});
  ASSERT_TRUE(pane->wait_for("Restore conversation")) << pane->screen();
  pane->keys({"Enter"});
  ASSERT_TRUE(pane->wait_for("Cannot rewind while a prompt is running.")) << pane->screen();
  EXPECT_EQ(pane->screen().find("Restore conversation"), std::string::npos) << "the dialog closed\n" << pane->screen();
  EXPECT_NE(pane->screen().find("Launched the scan."), std::string::npos) << "nothing was cut\n" << pane->screen();

  held->store(false);
  ASSERT_TRUE(pane->wait_for("The scan reported back.")) << pane->screen();
  EXPECT_NE(pane->screen().find("Launched the scan."), std::string::npos) << pane->screen();
  leave_cleanly(*pane);
}

}  // namespace
}  // namespace tavik::testing
