// Switching sessions inside the running interface: a session another front end has open is left
// alone, and the interface always holds the lock of the session it shows, and only that one.

#include "tui/runner/resume_selection.hpp"

#include <gtest/gtest.h>

#include "engine/wiring/coordinator_switch.hpp"
#include "platform/fs/atomic_write.hpp"
#include "platform/process/inherited_env.hpp"
#include "session/active_lock.hpp"
#include "session/paths.hpp"
#include "session/transcript_file.hpp"
#include "support/temp_dir.hpp"

namespace tavik::tui::runner {
namespace {

struct Switching : ::testing::Test {
  Switching() {
    session.projects_dir = tmp.path() / "projects";
    session.cwd = (tmp.path() / "work").string();
    session.registry = std::make_shared<session::SessionRegistry>();
    session.session_id = session.registry->create_session(session.cwd, {}).session_id;
    auto locked = session::acquire_active_lock(session.projects_dir, session.cwd, session.session_id);
    EXPECT_TRUE(locked.acquired());
    session.active_lock = std::make_shared<session::ActiveSessionLock>(std::move(*locked.lock()));
    other = session.registry->create_session(session.cwd, {}).session_id;
    app::push_user_message(app, "u1", "a question in the first session");
  }

  // Whether a second front end could open `id` now.
  bool free(const std::string& id) const { return !session::is_session_active(session.projects_dir, session.cwd, id); }

  // The last line of what the user sees: an agent's conversation while one is shown.
  std::string last_line() const {
    const auto* system = app::shown_transcript(app).entries.back().get_if<protocol::SystemMessage>();
    return system ? system->content.value_or("") : std::string("<not a system line>");
  }

  tavik::testing::TempDir tmp{"tavik-tui-switch"};
  local_session::LocalEngineSession session;
  std::string other;
  App app;
};

TEST_F(Switching, ASessionOpenElsewhereIsNotResumed) {
  const std::string first = session.session_id;
  auto elsewhere = session::acquire_active_lock(session.projects_dir, session.cwd, other);
  ASSERT_TRUE(elsewhere.acquired());
  // An agent of the current session is shown, another one's view is kept.
  app.attached_agent = AttachedAgent{"agent-1", {}, 0, {}};
  app.selected_session_row = 1;
  app.composer_placeholder = "Message the reviewer";
  app.agent_transcripts["agent-2"] = {};

  EXPECT_FALSE(resume_session(app, session, other));
  // Said under the agent's conversation, where the user looks, and kept for its redraws.
  const std::string refused = "Cannot resume session " + other + ": it is still active in another Tavik instance.";
  EXPECT_EQ(last_line(), refused);
  EXPECT_EQ(app.attached_agent->refusals, std::vector<std::string>{refused});
  EXPECT_EQ(session.session_id, first);
  EXPECT_FALSE(free(first)) << "the current session stays held";
  EXPECT_TRUE(app.attached_agent.has_value()) << "a refused resume leaves the agent shown";
  EXPECT_EQ(app.agent_transcripts.size(), 1u);

  elsewhere.lock()->release();
  ASSERT_TRUE(resume_session(app, session, other));
  EXPECT_EQ(session.session_id, other);
  EXPECT_FALSE(free(other)) << "the resumed session is held";
  EXPECT_TRUE(free(first)) << "the session left is given back";
  // The agents were the session left's: the composer addresses the resumed conversation.
  EXPECT_FALSE(app.attached_agent.has_value());
  EXPECT_EQ(app.selected_session_row, 0u);
  EXPECT_EQ(app.composer_placeholder, std::nullopt);
  EXPECT_TRUE(app.agent_transcripts.empty());
  EXPECT_EQ(&app::shown_transcript(app), &app.transcript);
}

// Prompts held in the queue after a stopped turn were typed for the session left: the resumed
// one does not get them, and the user is shown which were left behind instead of seeing them go.
TEST_F(Switching, PromptsQueuedForTheSessionLeftAreNamedNotSent) {
  app::append_queued_prompt(app, "fix the failing test", {}, std::nullopt);
  app::append_queued_prompt(app, "!make check", {}, std::nullopt);
  app.queue_held = true;
  ASSERT_TRUE(resume_session(app, session, other));
  EXPECT_TRUE(app.queued_prompts.empty());
  EXPECT_EQ(last_line(),
            "2 queued prompts were left with the previous session and not sent:\n"
            "- fix the failing test\n"
            "- !make check");
  const auto* line = app.transcript.entries.back().get_if<protocol::SystemMessage>();
  ASSERT_NE(line, nullptr);
  EXPECT_EQ(line->level, protocol::SystemMessageLevel::Warning);

  // With nothing queued, resuming says nothing of the kind.
  ASSERT_TRUE(resume_session(app, session, session.registry->create_session(session.cwd, {}).session_id));
  for (const auto& entry : app.transcript.entries)
    if (const auto* system = entry.get_if<protocol::SystemMessage>())
      EXPECT_EQ(system->content.value_or("").find("queued prompt"), std::string::npos);
}

TEST_F(Switching, ANewSessionIsHeldAndTheOneLeftIsGivenBack) {
  const std::string first = session.session_id;
  app.ultraplan = ActiveUltraplan{};
  app.ultraplan->run_id = "ultraplan-1-first-0";
  app.attached_agent = AttachedAgent{"agent-1", {}, 0, {}};
  app.composer_placeholder = "Message the reviewer";
  app.agent_transcripts["agent-2"] = {};
  start_new_session(app, session);
  ASSERT_NE(session.session_id, first);
  EXPECT_FALSE(free(session.session_id));
  EXPECT_TRUE(free(first));
  EXPECT_TRUE(app.transcript.entries.empty());
  EXPECT_FALSE(app.ultraplan.has_value()) << "the run of the session left behind stays there";
  EXPECT_FALSE(app.attached_agent.has_value()) << "the new session opens on its own conversation";
  EXPECT_EQ(app.composer_placeholder, std::string(kMainPlaceholder));
  EXPECT_TRUE(app.agent_transcripts.empty());
}

// A /new whose lock cannot be taken leaves the interface where it was, the job it took the session
// over from included: /quit must still hand that session back rather than end it.
TEST_F(Switching, ANewSessionThatCannotBeLockedLeavesTheSessionAndItsJob) {
  const std::string first = session.session_id;
  const std::filesystem::path store = session.projects_dir;
  app.attached_job = "job-7";
  // A file stands where the store's folder would go, so no lock can be made under it.
  ASSERT_TRUE(fs::write_file_atomic(tmp.path() / "blocked", "not a folder"));
  session.projects_dir = tmp.path() / "blocked" / "projects";
  const auto shown_id = [] {
    for (const auto& [name, value] : process::inherited_variables())
      if (name == "TAVIK_SESSION_ID") return value;
    return std::string();
  };
  process::set_inherited_variable("TAVIK_SESSION_ID", first);

  start_new_session(app, session, /*keep_previous=*/false, /*even_when_empty=*/false, /*banner=*/true);
  EXPECT_TRUE(last_line().starts_with("Cannot start a new session: could not acquire active lock: ")) << last_line();
  EXPECT_EQ(session.session_id, first);
  EXPECT_EQ(shown_id(), first);
  EXPECT_EQ(app.attached_job, std::optional<std::string>("job-7"));
  EXPECT_NE(app.transcript.entries.front().get_if<protocol::UserMessage>(), nullptr) << "the transcript stays";

  session.projects_dir = store;
  EXPECT_FALSE(free(first)) << "the current session stays held";
  start_new_session(app, session, /*keep_previous=*/false, /*even_when_empty=*/false, /*banner=*/true);
  ASSERT_NE(session.session_id, first);
  EXPECT_EQ(shown_id(), session.session_id);
  EXPECT_EQ(app.attached_job, std::nullopt) << "the fresh session is no job's";
}

// A turn that ran in the background comes back while an agent of the session on screen is shown:
// the session taken back takes the screen and the composer, whether it comes back as it was shown
// or from its file.
TEST_F(Switching, ASessionTakenBackLeavesTheAgentShown) {
  for (const bool as_shown : {true, false}) {
    SCOPED_TRACE(as_shown ? "as it was shown" : "from its file");
    App screen;
    app::push_user_message(screen, "u0", "a question in the session taken back");
    std::optional<ShownTranscript> shown;
    if (as_shown) shown = set_aside_transcript(screen);
    screen.attached_agent = AttachedAgent{"agent-1", {}, 0, {"a refused message"}};
    screen.selected_session_row = 1;
    screen.composer_placeholder = "Message the reviewer";
    screen.agent_transcripts["agent-2"] = {};
    const std::string back = session.registry->create_session(session.cwd, {}).session_id;
    auto locked = session::acquire_active_lock(session.projects_dir, session.cwd, back);
    ASSERT_TRUE(locked.acquired());

    take_over_session(screen, session, back, std::make_shared<session::ActiveSessionLock>(std::move(*locked.lock())),
                      std::move(shown));
    EXPECT_EQ(session.session_id, back);
    EXPECT_FALSE(screen.attached_agent.has_value());
    EXPECT_EQ(screen.selected_session_row, 0u);
    EXPECT_EQ(screen.composer_placeholder, std::nullopt);
    EXPECT_TRUE(screen.agent_transcripts.empty());
    EXPECT_EQ(&app::shown_transcript(screen), &screen.transcript);
    if (as_shown) EXPECT_EQ(screen.transcript.entries.size(), 1u) << "the conversation comes back as it was shown";
  }
}

// Nothing on screen is not enough to skip: the session may have recorded what the screen no
// longer shows.
TEST_F(Switching, AnEmptyScreenSkipsTheNewSessionOnlyWhenTheSessionRecordedNothing) {
  App blank;
  const std::string first = session.session_id;
  start_new_session(blank, session);
  EXPECT_EQ(session.session_id, first) << "a fresh session is not replaced by another";

  auto said = json::Value{{"message", {{"role", "user"}, {"content", {{{"type", "text"}, {"text", "asked"}}}}}}};
  ASSERT_TRUE(session.registry->append_transcript_entries(first, {session::TranscriptEntry::make("user", said)}));
  start_new_session(blank, session);
  EXPECT_NE(session.session_id, first);
}

TEST_F(Switching, ASessionLeftAndContinuedElsewhereIsResumedAsStoredNow) {
  const std::string first = session.session_id;
  auto said = [](const char* role, const char* text) {
    return json::Value{{"message", {{"role", role}, {"content", {{{"type", "text"}, {"text", text}}}}}}};
  };
  auto user = session::TranscriptEntry::make("user", said("user", "asked here"));
  auto written = session::append_transcript_entry(session.projects_dir, session.cwd, first, std::move(user));
  ASSERT_TRUE(written);

  start_new_session(app, session);
  ASSERT_NE(session.session_id, first);
  // Another instance opens the session given back and goes on with it.
  auto answer = session::TranscriptEntry::make("assistant", said("assistant", "answered elsewhere"));
  answer.parent_uuid = written->uuid;
  ASSERT_TRUE(session::append_transcript_entry(session.projects_dir, session.cwd, first, std::move(answer)));

  ASSERT_TRUE(resume_session(app, session, first));
  // The stored conversation as it is now: the question, then the other instance's answer.
  ASSERT_EQ(app.transcript.entries.size(), 2u);
  EXPECT_NE(app.transcript.entries.back().get_if<protocol::AssistantMessage>(), nullptr);
}

// Only a stored "coordinator" or "normal" decides the mode of the session resumed; any other
// stored text leaves the mode in force, and says nothing.
TEST_F(Switching, TheStoredModeDecidesCoordinatorModeOnlyWhenItNamesOne) {
  session.coordinator = std::make_shared<engine::wiring::CoordinatorSwitch>(true, std::nullopt, std::nullopt);
  app.coordinator_mode = true;
  const auto store_mode = [&](const std::string& id, const char* mode) {
    const auto meta = session::session_meta_path(session.projects_dir, session.cwd, id);
    std::filesystem::create_directories(meta.parent_path());
    ASSERT_TRUE(fs::write_file_atomic(meta, std::string(R"({"mode":")") + mode + R"("})"));
  };
  const std::string first = session.session_id;
  // The session left must have recorded something to be offered again.
  auto said = json::Value{{"message", {{"role", "user"}, {"content", {{{"type", "text"}, {"text", "asked"}}}}}}};
  ASSERT_TRUE(session::append_transcript_entry(session.projects_dir, session.cwd, first,
                                               session::TranscriptEntry::make("user", said)));
  store_mode(other, "plan");
  const std::size_t lines = app.transcript.entries.size();
  ASSERT_TRUE(resume_session(app, session, other));
  EXPECT_TRUE(session.coordinator->on());
  EXPECT_TRUE(app.coordinator_mode);
  for (std::size_t i = lines; i < app.transcript.entries.size(); ++i) {
    const auto* system = app.transcript.entries[i].get_if<protocol::SystemMessage>();
    EXPECT_TRUE(!system || system->content.value_or("").find("coordinator mode") == std::string::npos)
        << system->content.value_or("");
  }
  store_mode(first, "normal");
  ASSERT_TRUE(resume_session(app, session, first));
  EXPECT_FALSE(session.coordinator->on());
  EXPECT_FALSE(app.coordinator_mode);
  EXPECT_EQ(last_line(), "Exited coordinator mode to match resumed session.");
}

}  // namespace
}  // namespace tavik::tui::runner
