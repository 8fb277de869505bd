// A rewind carried out while an agent's conversation is shown: the session's own conversation
// comes back, with what the rewind did to it.
#include <gtest/gtest.h>

#include "support/temp_dir.hpp"
#include "tui/runner/rewind.hpp"

namespace tavik::tui::runner {
namespace {

using namespace protocol;
using input::RewindChoice;

// The prompt, and a call after it whose record names a folder as the file it changed: any code
// restore to the prompt fails, reading it.
std::vector<Message> conversation(const std::string& folder) {
  UserMessage prompt;
  prompt.uuid = "u1";
  prompt.message.content.push_back(UserContentBlock(UserTextBlock{"change things"}));
  AssistantMessage answer;
  answer.uuid = "a1";
  AssistantToolUseBlock use;
  use.id = "t1";
  use.name = "Write";
  use.input = json::Value{{"file_path", folder}, {"content", "x"}};
  use.status = ToolCallStatus::Completed;
  use.raw_output = json::Value{{"filePath", folder}, {"content", "x"}, {"type", "create"}};
  answer.message.content.push_back(AssistantContentBlock(std::move(use)));
  return {Message(std::move(prompt)), Message(std::move(answer))};
}

std::vector<std::string> notes_in(const TranscriptState& transcript) {
  std::vector<std::string> out;
  for (const auto& entry : transcript.entries)
    if (const auto* line = entry.get_if<SystemMessage>()) out.push_back(line->content.value_or(""));
  return out;
}

// Every choice works on the session's conversation and files, so it brings that conversation
// back in place of the agent's: the cut, the notes (a failed code restore's among them) and the
// prompt put back in the composer are the session's, and Enter sends that prompt to the session,
// not to the agent. The agent's view is kept for its return. With the session already shown, the
// composer's placeholder is left as it was.
TEST(RewindWhileAnAgentIsShown, TheSessionsConversationComesBackWithWhatTheRewindDid) {
  tavik::testing::TempDir work("rewind-shown-agent");
  const std::string folder = work.path().string();
  const std::string failed = "Failed to restore code: ";
  struct Case {
    const char* name;
    RewindChoice choice;
    std::size_t prompts_kept;
    std::string composer;
    std::string note;  // the start of the one note left
  } cases[] = {
      {"code", RewindChoice::Code, 1, "", failed},
      {"code and conversation", RewindChoice::CodeAndConversation, 0, "change things", failed},
      {"conversation", RewindChoice::Conversation, 0, "change things", ""},
      {"summarize from here", RewindChoice::SummarizeFromHere, 1, "", "Rewound: 1 messages after this point"},
  };
  for (const Case& c : cases) {
    for (const bool agent_shown : {true, false}) {
      SCOPED_TRACE(std::string(c.name) + (agent_shown ? ", agent shown" : ", session shown"));
      local_session::LocalEngineSession session;
      session.working_dir = work.path();
      App app;
      app.transcript = transcript::from_entries(conversation(folder));
      app.composer_placeholder.reset();
      app.transcript_follow = false;
      if (agent_shown) {
        app.attached_agent = AttachedAgent{};
        app.attached_agent->id = "a1";
        app::push_system_line(app.attached_agent->view, SystemMessageLevel::Info, "the agent's own line");
        app.composer_placeholder = "Message look around";
      }
      rewind_to(app, session, 0, c.choice, std::nullopt);

      EXPECT_FALSE(app.attached_agent);
      if (agent_shown) {
        ASSERT_TRUE(app.agent_transcripts.contains("a1"));
        EXPECT_EQ(notes_in(app.agent_transcripts.at("a1")), std::vector<std::string>{"the agent's own line"});
        EXPECT_EQ(app.composer_placeholder, std::optional<std::string>(kMainPlaceholder));
      } else {
        EXPECT_FALSE(app.composer_placeholder);
      }
      std::size_t prompts = 0;
      for (const auto& entry : app.transcript.entries) prompts += entry.get_if<UserMessage>() != nullptr;
      EXPECT_EQ(prompts, c.prompts_kept);
      EXPECT_EQ(app.composer.text, c.composer);
      const std::vector<std::string> notes = notes_in(app.transcript);
      if (c.note.empty()) {
        EXPECT_TRUE(notes.empty());
      } else {
        ASSERT_EQ(notes.size(), 1u);
        EXPECT_TRUE(notes[0].starts_with(c.note)) << notes[0];
      }
      // The session's conversation, back in place of the agent's, is shown at its end; a code-only
      // rewind with the session shown leaves the view where it was.
      EXPECT_EQ(app.transcript_follow, agent_shown || c.choice != RewindChoice::Code);
    }
  }
}

}  // namespace
}  // namespace tavik::tui::runner
