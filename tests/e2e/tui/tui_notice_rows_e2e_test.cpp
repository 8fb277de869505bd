// Rows the program writes itself (a failed request's error, a local command's report, a hook's
// message) are never drawn as prompts the user typed: none of them takes the prompt glyph.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "e2e/tui/tui_world.hpp"

namespace tavik::testing {
namespace {

class TuiNoticeRowsE2e : public TmuxTest {};

bool shows(const std::string& screen, const std::string& piece) { return screen.find(piece) != std::string::npos; }

// The screen row that holds `piece`, or empty.
std::string row_with(const std::string& screen, const std::string& piece) {
  std::size_t at = screen.find(piece);
  if (at == std::string::npos) return {};
  std::size_t from = screen.rfind('\n', at);
  from = from == std::string::npos ? 0 : from + 1;
  std::size_t to = screen.find('\n', at);
  return screen.substr(from, to == std::string::npos ? std::string::npos : to - from);
}

constexpr const char* kPromptGlyph = "\u276f";

// Live the failed turn ends with the line that names its failure; the session stores the prompt
// and no row of the failure. A row of an older session that stored the error as the assistant's
// notice is drawn as that notice with its advice once the session is continued, and such a notice
// with nothing to say ("No response requested.") leaves no row at all.
TEST_F(TuiNoticeRowsE2e, AFailedRequestIsToldLiveAndDrawnAsTheAssistantsNoticeOnceContinued) {
  Script script;
  // The provider's own words for a conversation that no longer fits: the program shrinks what it
  // can, and when that does not help the turn ends on the overflow.
  script.fallback = error_response(400, "prompt is too long: 210000 tokens > 200000 maximum");
  TuiWorld world(std::move(script));
  {
    auto pane = world.start("", 250, 40);
    ask(*pane, "summarise the repository");
    ASSERT_TRUE(pane->wait_for("Prompt turn failed: ")) << pane->screen();
    ASSERT_TRUE(wait_until_idle(*pane)) << pane->screen();
    const std::string screen = pane->screen();
    const std::string row = row_with(screen, "Prompt turn failed: ");
    EXPECT_TRUE(shows(row, "prompt is too long: 210000 tokens > 200000 maximum\"}}.")) << screen;
    EXPECT_FALSE(shows(row, kPromptGlyph)) << screen;
    EXPECT_TRUE(shows(screen, std::string(kPromptGlyph) + " summarise the repository")) << screen;
    leave_cleanly(*pane);
  }
  std::filesystem::path file;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(world.config_dir() / "projects"))
    if (entry.path().extension() == ".jsonl") file = entry.path();
  ASSERT_FALSE(file.empty());
  std::vector<nlohmann::json> rows;
  {
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);)
      if (!line.empty()) rows.push_back(nlohmann::json::parse(line));
  }
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].value("type", ""), "user") << rows[0].dump();
  // The older shape: the failure's notice as an assistant row after the prompt, here once with
  // words and once with none to say.
  nlohmann::json parent = rows[0]["uuid"];
  for (const char* text : {"Prompt is too long", "No response requested."}) {
    nlohmann::json notice = rows[0];
    notice.erase("iteration");
    notice["type"] = "assistant";
    notice["uuid"] = std::string("a-api-error-older-") + (*text == 'P' ? "words" : "silent");
    notice["parentUuid"] = parent;
    notice["isApiErrorMessage"] = true;
    notice["isVisibleInTranscriptOnly"] = true;
    notice["message"] = {{"role", "assistant"}, {"content", {{{"type", "text"}, {"text", text}}}}};
    parent = notice["uuid"];
    std::ofstream(file, std::ios::app) << notice.dump() << "\n";
  }
  // Continued: the stored row is the assistant's notice.
  auto pane = world.start("--continue", 200, 40);
  ASSERT_TRUE(pane->wait_for("Context limit reached")) << pane->screen();
  const std::string screen = pane->screen();
  const std::string row = row_with(screen, "Context limit reached");
  EXPECT_TRUE(shows(row, "Context limit reached \u00b7 /compact or /clear to continue")) << screen;
  EXPECT_FALSE(shows(row, kPromptGlyph)) << screen;
  EXPECT_TRUE(shows(row, "\u25cf")) << screen;
  // The silent notice has no words: its row is the bullet alone, after the notice with words.
  std::vector<std::string> bare;
  std::istringstream lines(screen);
  for (std::string line; std::getline(lines, line);) {
    const auto first = line.find_first_not_of(' ');
    if (first != std::string::npos && line.substr(first, line.find_last_not_of(' ') - first + 1) == "\u25cf")
      bare.push_back(line);
  }
  EXPECT_EQ(bare.size(), 1u) << screen;
  EXPECT_LT(screen.find("Context limit reached"), screen.rfind("\n\u25cf")) << screen;
  leave_cleanly(*pane);
}

// A model whose answer is word for word one of the provider's known messages said it: the answer
// is shown as written, live and once continued, neither swapped for the notice a failed request
// gets nor hidden.
TEST_F(TuiNoticeRowsE2e, AnAnswerThatReadsLikeAProviderMessageIsShownAsWritten) {
  Script script;
  script.responses = {text_response("Prompt is too long"), text_response("(no content)")};
  TuiWorld world(std::move(script));
  const std::string glyph = "\u25cf ";
  {
    auto pane = world.start("", 120, 40);
    ask(*pane, "what does the error say?");
    ASSERT_TRUE(pane->wait_for(glyph + "Prompt is too long")) << pane->screen();
    ASSERT_TRUE(wait_until_idle(*pane)) << pane->screen();
    ask(*pane, "and the placeholder?");
    ASSERT_TRUE(pane->wait_for(glyph + "(no content)")) << pane->screen();
    ASSERT_TRUE(wait_until_idle(*pane)) << pane->screen();
    EXPECT_FALSE(shows(pane->screen(), "Context limit reached")) << pane->screen();
    leave_cleanly(*pane);
  }
  auto pane = world.start("--continue", 120, 40);
  ASSERT_TRUE(pane->wait_for(glyph + "(no content)")) << pane->screen();
  EXPECT_TRUE(shows(pane->screen(), glyph + "Prompt is too long")) << pane->screen();
  EXPECT_FALSE(shows(pane->screen(), "Context limit reached")) << pane->screen();
  leave_cleanly(*pane);
}

// A local command's report and a SessionStart hook's message for the user: each is shown as its
// text behind the prompt glyph, and the hook's message is not the model's to read.
TEST_F(TuiNoticeRowsE2e, LocalReportsAndHookMessagesAreShownAndStayLocal) {
  Script script;
  script.responses = {text_response("Here to help.")};
  TuiWorld world(std::move(script));
  const auto hook = world.root() / "say-hello.sh";
  std::ofstream(hook) << "#!/bin/bash\ncat > /dev/null\nprintf '%s' '{\"systemMessage\":\"hook-says-welcome\"}'\n";
  std::filesystem::permissions(hook, std::filesystem::perms::owner_all);
  const nlohmann::json entry = {{"hooks", {{{"type", "command"}, {"command", hook.string()}}}}};
  std::ofstream(world.config_dir() / "settings.json") << nlohmann::json{{"hooks", {{"SessionStart", {entry}}}}}.dump();
  auto pane = world.start("", 120, 70);
  ASSERT_TRUE(pane->wait_for("hook-says-welcome")) << pane->screen();
  ASSERT_TRUE(wait_until_idle(*pane)) << pane->screen();
  EXPECT_TRUE(row_with(pane->screen(), "hook-says-welcome").starts_with(std::string(kPromptGlyph) + " hook-says-welcome"))
      << pane->screen();

  ask(*pane, "/doctor");
  ASSERT_TRUE(pane->wait_for("Doctor diagnostics")) << pane->screen();
  {
    const std::string screen = pane->screen();
    EXPECT_TRUE(row_with(screen, "Doctor diagnostics").starts_with(std::string(kPromptGlyph) + " Doctor diagnostics"))
        << screen;
  }

  ask(*pane, "hello");
  ASSERT_TRUE(pane->wait_for("Here to help.")) << pane->screen();
  ASSERT_EQ(world.server().requests().size(), 1u);
  EXPECT_EQ(world.server().request_json(0).dump().find("hook-says-welcome"), std::string::npos)
      << "a message for the user is not sent to the model";
  leave_cleanly(*pane);
}

}  // namespace
}  // namespace tavik::testing
