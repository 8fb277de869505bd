// The /ultraplan command line: every form it takes, and every way it is refused.

#include <gtest/gtest.h>

#include "session/ultraplan_store.hpp"
#include "support/temp_dir.hpp"
#include "tui/runner/error_lines.hpp"
#include "tui/runner/ultraplan/command.hpp"
#include "tui/runner/ultraplan/flow.hpp"

namespace tavik::tui::runner::ultraplan_cmd {
namespace {

std::string describe(const std::optional<Command>& c) {
  if (!c) return "not-this";
  if (std::holds_alternative<Usage>(*c)) return "usage";
  if (std::holds_alternative<List>(*c)) return "list";
  if (auto* r = std::get_if<Resume>(&*c)) return "resume:" + r->run_id;
  if (auto* i = std::get_if<Invalid>(&*c)) return "invalid:" + i->message;
  const auto& s = std::get<Start>(*c);
  return "start:" + s.task + (s.manifest_path ? "|" + *s.manifest_path : "");
}

TEST(UltraplanCommand, LinesParseToTheirCommands) {
  struct Case {
    const char* line;
    const char* expected;
  };
  const Case cases[] = {
      {"/ultraplan", "usage"},
      {"/ultraplan:   ", "usage"},
      {"/ultraplan \"\"", "usage"},
      {"/ultraplanx", "not-this"},
      {"/ultraplan\tx", "not-this"},
      {"/plan x", "not-this"},
      {"/ultraplan:tidy the parser", "start:tidy the parser"},
      {"/ultraplan fix \"the login\" page", "start:fix the login page"},
      {"/ultraplan fix 'it \"now\"'", "start:fix it \"now\""},
      {"/ultraplan fix \"the login", "invalid:/ultraplan has an unterminated \" quote"},
      {"/ultraplan fix 'x", "invalid:/ultraplan has an unterminated ' quote"},
      {"/ultraplan --list", "list"},
      {"/ultraplan --list x", "invalid:/ultraplan --list does not accept additional arguments"},
      {"/ultraplan --resume", "invalid:/ultraplan --resume requires a run id"},
      {"/ultraplan --resume --list", "invalid:/ultraplan --resume requires a run id"},
      {"/ultraplan --resume a b", "invalid:/ultraplan --resume accepts exactly one run id"},
      {"/ultraplan --resume \" \"", "invalid:/ultraplan --resume accepts exactly one run id"},
      {"/ultraplan --resume r-1", "resume:r-1"},
      {"/ultraplan x --list", "invalid:/ultraplan --list and --resume cannot be combined with --file or task text"},
      {"/ultraplan x --resume y", "invalid:/ultraplan --list and --resume cannot be combined with --file or task text"},
      {"/ultraplan --file a.md", "invalid:/ultraplan requires a prompt after any --file option"},
      {"/ultraplan --file", "invalid:/ultraplan --file requires a manifest path"},
      {"/ultraplan --file --x task", "invalid:/ultraplan --file requires a manifest path"},
      {"/ultraplan --file= task", "invalid:/ultraplan --file requires a manifest path"},
      {"/ultraplan --file=--odd.md task", "start:task|--odd.md"},
      {"/ultraplan --file a.md --file b.md task --verbose", "start:task --verbose|b.md"},
      {"/ultraplan --file \"my plan.md\" do it", "start:do it|my plan.md"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(describe(parse_ultraplan_command(c.line)), c.expected);
  }
}

TEST(UltraplanCommand, TheUsageTextHasItsNineLines) {
  const std::string usage = usage_text();
  EXPECT_EQ(std::count(usage.begin(), usage.end(), '\n'), 8);
  EXPECT_TRUE(usage.starts_with("Usage: /ultraplan [--file <manifest.md>] <prompt>\n       /ultraplan --list\n"));
  EXPECT_FALSE(usage.ends_with("\n"));
}

// A run refused while a turn runs is refused where the user looks: under an agent's conversation
// when one is shown (kept across its redraws), else in the session's transcript. Nothing starts.
TEST(UltraplanCommand, ARunRefusedWhileATurnRunsIsShownWhereTheUserLooks) {
  const std::string refusal =
      "Cannot start an ultraplan run while a prompt is running. Please retry after the current turn finishes.";
  for (const bool agent_shown : {false, true}) {
    SCOPED_TRACE(agent_shown ? "agent shown" : "main shown");
    local_session::LocalEngineSession session;
    App app;
    if (agent_shown) show_an_agent(app);
    EXPECT_FALSE(run_ultraplan_command(app, session, "/ultraplan plan the move", /*turn_running=*/true));
    if (agent_shown) {
      expect_answered_in_the_agents_view(app, refusal);
    } else {
      EXPECT_EQ(error_lines(app.transcript), std::vector<std::string>{refusal});
    }
    EXPECT_FALSE(app.ultraplan);
    EXPECT_TRUE(app.transcript_follow);
  }
}

// The subtype and text of each system line of a transcript, oldest first.
std::vector<std::pair<std::string, std::string>> system_lines(const TranscriptState& transcript) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& entry : transcript.entries)
    if (const auto* line = entry.get_if<protocol::SystemMessage>())
      out.emplace_back(line->subtype, line->content.value_or(""));
  return out;
}

// A line the command cannot carry out (malformed, a run that is not there, a manifest it will not
// read) is answered where the user looks: under an agent's conversation when one is shown, as an
// error kept across its redraws, and nothing behind it in the session's transcript; with the
// session shown, as the command's own line there. Nothing starts either way.
TEST(UltraplanCommand, AFailedLineIsAnsweredWhereTheUserLooks) {
  tavik::testing::TempDir home("ultraplan-command");
  struct Case {
    const char* line;
    std::string reply;
  } cases[] = {
      {"/ultraplan --resume", "Error: /ultraplan --resume requires a run id\n\n" + usage_text()},
      {"/ultraplan --resume r-9", "/ultraplan resume error: run r-9 was not found."},
      {"/ultraplan --file notes.txt do it",
       "/ultraplan manifest error: notes.txt is not a Markdown manifest (.md or .markdown)"},
  };
  for (const Case& c : cases) {
    for (const bool agent_shown : {false, true}) {
      SCOPED_TRACE(std::string(c.line) + (agent_shown ? ", agent shown" : ", main shown"));
      local_session::LocalEngineSession session;
      session.projects_dir = home.path() / "projects";
      session.cwd = home.path().string();
      App app;
      if (agent_shown) show_an_agent(app);
      EXPECT_FALSE(run_ultraplan_command(app, session, c.line, /*turn_running=*/false));
      if (agent_shown) {
        EXPECT_TRUE(app.transcript.entries.empty());
        expect_answered_in_the_agents_view(app, c.reply);
      } else {
        EXPECT_EQ(system_lines(app.transcript),
                  (std::vector<std::pair<std::string, std::string>>{{"local_command", c.reply}}));
      }
      EXPECT_FALSE(app.ultraplan);
      EXPECT_TRUE(app.transcript_follow);
    }
  }
}

// A run that starts or resumes while an agent's conversation is shown sends its prompt as the
// session's turn, so the session's conversation comes back first (the agent's view kept for its
// return, the composer inviting the session again): otherwise the run would go on out of sight
// and the next line typed would go to the agent. With the session shown, nothing is swapped.
TEST(UltraplanCommand, ARunThatStartsBringsTheSessionsConversationBack) {
  tavik::testing::TempDir home("ultraplan-command-view");
  for (const char* line : {"/ultraplan plan the move", "/ultraplan --resume ultraplan-1"}) {
    for (const bool agent_shown : {true, false}) {
      SCOPED_TRACE(std::string(line) + (agent_shown ? ", agent shown" : ", main shown"));
      local_session::LocalEngineSession session;
      session.session_id = "s1";
      session.projects_dir = home.path() / "projects";
      session.cwd = home.path().string();
      const ultraplan::RunState stored = ultraplan::new_run_state("ultraplan-1", "s0", "tidy", 1000, std::nullopt);
      ASSERT_TRUE(session::write_ultraplan_run_state(session.projects_dir, session.cwd, stored));
      App app;
      app.composer_placeholder.reset();
      if (agent_shown) {
        show_an_agent(app);
        app::push_system_line(app.attached_agent->view, protocol::SystemMessageLevel::Info, "the agent's own line");
        app.composer_placeholder = "Message look around";
      }
      EXPECT_TRUE(run_ultraplan_command(app, session, line, /*turn_running=*/false));
      EXPECT_TRUE(app.ultraplan);
      EXPECT_FALSE(app.attached_agent);
      if (agent_shown) {
        ASSERT_TRUE(app.agent_transcripts.contains("a1"));
        EXPECT_EQ(system_lines(app.agent_transcripts.at("a1")),
                  (std::vector<std::pair<std::string, std::string>>{{"local_command", "the agent's own line"}}));
        EXPECT_EQ(app.composer_placeholder, std::optional<std::string>(kMainPlaceholder));
      } else {
        EXPECT_FALSE(app.composer_placeholder);
      }
    }
  }
}

}  // namespace
}  // namespace tavik::tui::runner::ultraplan_cmd
