// What goes with each prompt the interface sends, end to end: the real binary in tmux against the
// scripted model server, then the requests it received and the session's file history on disk.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <nlohmann/json.hpp>

#include "e2e/tui/tui_world.hpp"

namespace tavik::testing {
namespace {

class TuiDispatchE2e : public TmuxTest {};

// The one "<session>.file-history" folder under the configuration's projects folder.
std::filesystem::path history_folder(const std::filesystem::path& config_dir) {
  std::filesystem::path found;
  for (const auto& e : std::filesystem::recursive_directory_iterator(config_dir / "projects")) {
    const std::string name = e.path().filename().string();
    if (e.is_directory() && name.size() > 13 && name.ends_with(".file-history")) {
      EXPECT_TRUE(found.empty()) << "two histories: " << found << " and " << e.path();
      found = e.path();
    }
  }
  return found;
}

// Each prompt gets one snapshot when its turn starts, and an Edit during the turn first backs the
// file up for that prompt, so a rewind to the prompt can bring back what the Edit replaced.
TEST_F(TuiDispatchE2e, EachPromptIsSnapshottedOnceAndItsEditsBackedUpBeforeTheyChangeAFile) {
  TuiWorld world(Script{});
  const std::filesystem::path notes = world.work() / "notes.txt";
  std::ofstream(notes) << "alpha\n";
  world.server().push(tool_use_response("toolu_r", "Read", {{"file_path", notes.string()}}, 1));
  world.server().push(tool_use_response(
      "toolu_e", "Edit", {{"file_path", notes.string()}, {"old_string", "alpha"}, {"new_string", "beta"}}, 1));
  world.server().push(text_response("Edited the note."));
  world.server().push(text_response("Nothing to change."));
  auto pane = world.start("");
  ask(*pane, "change the note");
  ASSERT_TRUE(pane->wait_for("Allow Edit?")) << pane->screen();
  pane->keys({"Enter"});
  ASSERT_TRUE(pane->wait_for("Edited the note.")) << pane->screen();
  ask(*pane, "anything else?");
  ASSERT_TRUE(pane->wait_for("Nothing to change.")) << pane->screen();
  leave_cleanly(*pane);

  const std::filesystem::path folder = history_folder(world.config_dir());
  ASSERT_FALSE(folder.empty()) << "no file history was written";
  const auto manifest = nlohmann::json::parse(read_text_file(folder / "manifest.json"));
  ASSERT_EQ(manifest["snapshots"].size(), 2u) << "one snapshot per prompt\n" << manifest.dump(2);
  for (const auto& snapshot : manifest["snapshots"])
    EXPECT_TRUE(snapshot["messageId"].get<std::string>().starts_with("u-user-")) << manifest.dump(2);
  EXPECT_NE(manifest["snapshots"][0]["messageId"], manifest["snapshots"][1]["messageId"]);
  EXPECT_EQ(manifest["trackedFiles"], nlohmann::json::array({"notes.txt"})) << manifest.dump(2);
  const auto& before_edit = manifest["snapshots"][0]["trackedFileBackups"]["notes.txt"];
  ASSERT_TRUE(before_edit["backupFileName"].is_string()) << manifest.dump(2);
  EXPECT_EQ(read_text_file(folder / "backups" / before_edit["backupFileName"].get<std::string>()), "alpha\n");
  EXPECT_EQ(read_text_file(notes), "beta\n");
}

// The effort level of the project's settings sets how much the model may think and answer; the
// scripted provider is not OpenAI-style, so no reasoning effort goes with it.
TEST_F(TuiDispatchE2e, TheEffortLevelSetsTheThinkingBudgetAndOutputLimitOfEveryRequest) {
  TuiWorld world(Script{});
  world.server().push(text_response("Thought a little."));
  std::filesystem::create_directories(world.work() / ".tavik");
  std::ofstream(world.work() / ".tavik" / "settings.json") << R"({"effortLevel": "Low"})";
  auto pane = world.start("");
  ask(*pane, "think briefly");
  ASSERT_TRUE(pane->wait_for("Thought a little.")) << pane->screen();
  leave_cleanly(*pane);
  const nlohmann::json body = world.server().request_json(0);
  EXPECT_EQ(body["max_tokens"], 16000) << body.dump();
  EXPECT_EQ(body["thinking"], (nlohmann::json{{"type", "enabled"}, {"budget_tokens", 4096}})) << body.dump();
  EXPECT_FALSE(body.contains("reasoning_effort")) << body.dump();
}

}  // namespace
}  // namespace tavik::testing
