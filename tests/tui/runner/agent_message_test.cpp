// Text sent from the composer while an in-process agent's conversation is shown: what reaches
// the agent's queue, and the line shown under the conversation when the agent cannot take it.
#include <gtest/gtest.h>

#include "tui/runner/error_lines.hpp"

#include "coordinator/task_registry.hpp"
#include "coordinator/teammate_tasks.hpp"
#include "tui/runner/agent_attach.hpp"

namespace tavik::tui::runner {
namespace {

namespace co = coordinator;

co::TaskSnapshot task(std::string id, co::TaskKind kind, co::TaskStatus status = co::TaskStatus::Running) {
  co::TaskSnapshot t;
  t.id = std::move(id);
  t.kind = kind;
  t.status = status;
  t.description = "survey";
  t.started_at_ms = 1;
  if (kind == co::TaskKind::InProcessTeammate) {
    co::TeammateTaskDetail mate;
    mate.agent_name = "bob";
    t.detail = mate;
  } else if (kind == co::TaskKind::MonitorMcp) {
    t.detail = co::MonitorMcpTaskDetail{"docs", "log"};
  }
  return t;
}

// Error lines under the shown conversation, oldest first.
std::vector<std::string> shown_errors(const App& app) { return error_lines(app::shown_transcript(app)); }

std::vector<std::string> queued(const co::TaskRegistry& registry, const std::string& id) {
  const auto t = registry.get_task_snapshot(id);
  if (!t) return {};
  if (const auto* a = std::get_if<co::AgentTaskDetail>(&t->detail)) {
    std::vector<std::string> texts;
    for (const auto& message : a->pending_messages) texts.push_back(message.text);
    return texts;
  }
  if (const auto* m = std::get_if<co::TeammateTaskDetail>(&t->detail)) return m->pending_messages;
  return {};
}

protocol::StoredPastedContent pasted_image(std::string data, std::optional<std::string> media_type = std::nullopt) {
  protocol::StoredPastedContent image;
  image.id = 1;
  image.type = "image";
  image.content = std::move(data);
  image.media_type = std::move(media_type);
  return image;
}

struct Shown {
  co::TaskRegistry registry;
  App app;
  int continued = 0;
  ContinueAgent continue_agent = [this](const std::string&, std::string_view) -> Result<std::string> {
    ++continued;
    return Error("failed to start replacement agent: no model");
  };

  explicit Shown(co::TaskSnapshot t) {
    const std::string id = t.id;
    registry.register_task(id, std::move(t), {});
    if (!attach_agent_transcript(app, registry, id)) {
      // Only agents attach; a task of another kind is shown as if it had been one a moment ago.
      app.attached_agent = AttachedAgent{};
      app.attached_agent->id = id;
    }
  }
  void send(std::string_view text, bool images = false) {
    std::vector<protocol::StoredPastedContent> pasted;
    if (images) pasted.push_back(pasted_image("iVBORw0K"));
    send_to_attached_agent(app, registry, text, pasted, continue_agent);
  }
};

TEST(AgentMessage, ALocalAgentAndATeammateQueueTheTextAsTyped) {
  for (co::TaskKind kind : {co::TaskKind::LocalAgent, co::TaskKind::InProcessTeammate}) {
    Shown shown(task("a1", kind));
    shown.send("  also check the docs ");
    EXPECT_EQ(queued(shown.registry, "a1"), std::vector<std::string>{"  also check the docs "});
    EXPECT_TRUE(shown_errors(shown.app).empty());
    EXPECT_EQ(shown.app.attached_agent->id, "a1");
  }
}

// The images pasted with the text go into the agent's queue with it, in paste order; one with no
// media type is taken as PNG and a paste that lost its data sends nothing.
TEST(AgentMessage, ALocalAgentTakesTheImagesPastedWithTheText) {
  Shown shown(task("a1", co::TaskKind::LocalAgent));
  protocol::StoredPastedContent empty = pasted_image("");
  empty.content.reset();
  send_to_attached_agent(shown.app, shown.registry, "[Image #1] [Image #2] compare these",
                         {pasted_image("R0lGOD", "image/gif"), empty, pasted_image("iVBORw0K")},
                         shown.continue_agent);
  EXPECT_TRUE(shown_errors(shown.app).empty());
  const auto t = shown.registry.get_task_snapshot("a1");
  const auto& pending = std::get<co::AgentTaskDetail>(t->detail).pending_messages;
  ASSERT_EQ(pending.size(), 1u);
  EXPECT_EQ(pending[0].text, "[Image #1] [Image #2] compare these");
  EXPECT_EQ(pending[0].images,
            (std::vector<co::MessageImage>{{"image/gif", "R0lGOD"}, {"image/png", "iVBORw0K"}}));
}

TEST(AgentMessage, WhatCannotBeSentIsRefusedByALineUnderTheConversation) {
  struct Case {
    const char* name;
    co::TaskKind kind;
    std::string text;
    bool images;
    std::string line;  // empty: nothing is shown
  };
  const Case cases[] = {
      {"empty", co::TaskKind::LocalAgent, "", false, ""},
      {"blanks only", co::TaskKind::LocalAgent, "   ", false, "Background agent messages must include text."},
      {"images only", co::TaskKind::LocalAgent, "", true, "Background agent messages must include text."},
      {"images for a teammate", co::TaskKind::InProcessTeammate, "see this", true,
       "Images cannot be sent to a teammate; send the message as text."},
      {"interrupt alone", co::TaskKind::LocalAgent, "/interrupt   ", false,
       "`/interrupt` requires a new instruction for the replacement agent."},
      {"redirect alone, any case", co::TaskKind::InProcessTeammate, "/ReDirect", false,
       "`/interrupt` requires a new instruction for the replacement agent."},
      {"a kind that takes no messages", co::TaskKind::MonitorMcp, "hello", false,
       "Agent \"a1\" is a monitor_mcp task and cannot receive messages from the agent footer"},
  };
  for (const Case& c : cases) {
    Shown shown(task("a1", c.kind));
    shown.send(c.text, c.images);
    EXPECT_EQ(shown_errors(shown.app), c.line.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.line})
        << c.name;
    EXPECT_TRUE(queued(shown.registry, "a1").empty()) << c.name;
    EXPECT_EQ(shown.continued, 0) << c.name;
  }
}

TEST(AgentMessage, ARefusingQueueOrAnEndedAgentTakesNothing) {
  // A teammate whose queue refuses it (its record lost its queue after the view was drawn): the
  // refusal names the task.
  Shown mate(task("t1", co::TaskKind::InProcessTeammate));
  (void)mate.registry.update("t1", [](co::TaskSnapshot& t) { t.detail = co::LocalBashTaskDetail{}; });
  mate.send("hello");
  EXPECT_EQ(shown_errors(mate.app), std::vector<std::string>{"failed to queue message for teammate task `t1`"});

  // An agent that ended: the main session comes back saying so, and nothing is queued.
  Shown ended(task("a2", co::TaskKind::LocalAgent));
  (void)ended.registry.update("a2", [](co::TaskSnapshot& t) { t.status = co::TaskStatus::Completed; });
  ended.send("hello");
  EXPECT_FALSE(ended.app.attached_agent.has_value());
  EXPECT_TRUE(queued(ended.registry, "a2").empty());
}

TEST(AgentMessage, AnInterruptStartsTheReplacementAndShowsIt) {
  Shown shown(task("a1", co::TaskKind::LocalAgent));
  std::string asked;
  shown.continue_agent = [&](const std::string& id, std::string_view instruction) -> Result<std::string> {
    asked = id + ": " + std::string(instruction);
    shown.registry.register_task("a1-cont", task("a1-cont", co::TaskKind::LocalAgent), {});
    return std::string("a1-cont");
  };
  shown.send("/INTERRUPT   fix the tests instead ");
  EXPECT_EQ(asked, "a1: fix the tests instead");
  ASSERT_TRUE(shown.app.attached_agent.has_value());
  EXPECT_EQ(shown.app.attached_agent->id, "a1-cont");
  EXPECT_TRUE(queued(shown.registry, "a1").empty());

  // A replacement that cannot start: its reason is the line, and the agent stays shown.
  Shown failing(task("a1", co::TaskKind::LocalAgent));
  failing.send("/redirect try again");
  EXPECT_EQ(failing.continued, 1);
  EXPECT_EQ(shown_errors(failing.app), std::vector<std::string>{"failed to start replacement agent: no model"});
  EXPECT_EQ(failing.app.attached_agent->id, "a1");
}

TEST(AgentMessage, RefusalsStayThroughRedrawsUntilAMessageGoesThrough) {
  Shown shown(task("a1", co::TaskKind::LocalAgent));
  shown.send("  ");
  // The agent does something: its conversation is drawn afresh, the refusal still under it.
  (void)shown.registry.update("a1", [](co::TaskSnapshot& t) { t.description = "survey more"; });
  refresh_attached_agent(shown.app, &shown.registry);
  EXPECT_EQ(shown_errors(shown.app), std::vector<std::string>{"Background agent messages must include text."});
  shown.send("go on");
  EXPECT_TRUE(shown_errors(shown.app).empty());
  EXPECT_EQ(queued(shown.registry, "a1"), std::vector<std::string>{"go on"});
}

}  // namespace
}  // namespace tavik::tui::runner
