// Teammates' messages to the lead read while no turn runs: what kind each is, how it is shown and
// forwarded, and the approval a plan approval request gets by itself.
#include "tui/runner/team_messages.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "engine-core/prompt/teammate_mailbox.hpp"
#include "platform/json/json.hpp"
#include "support/log_capture.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"
#include "support/tui_log_directives.hpp"
#include "tasks/team_file.hpp"

namespace tavik::tui::runner {
namespace {

tasks::MailboxMessage message(std::string from, std::string text, std::optional<std::string> summary = std::nullopt,
                              std::optional<std::string> color = std::nullopt) {
  tasks::MailboxMessage m;
  m.from = std::move(from);
  m.text = std::move(text);
  m.timestamp = "1700000000000";
  m.summary = std::move(summary);
  m.color = std::move(color);
  return m;
}

TEST(TeamMessages, KindsFollowTheStringTypeOfAJsonObjectText) {
  using K = TeamMessageKind;
  const struct {
    const char* name;
    const char* text;
    K kind;
  } cases[] = {
      {"plan approval request", R"({"type":"plan_approval_request","requestId":"r1"})", K::PlanApprovalRequest},
      {"shutdown approved", R"({"type":"shutdown_approved"})", K::ShutdownApproved},
      {"teammate terminated", R"({"type":"teammate_terminated"})", K::TeammateTerminated},
      {"idle notification", R"({"type":"idle_notification","from":"bob"})", K::IdleNotification},
      {"another type", R"({"type":"permission_request"})", K::Regular},
      {"no type", R"({"from":"bob"})", K::Regular},
      {"type not a string", R"({"type":7})", K::Regular},
      {"a JSON array", R"(["shutdown_approved"])", K::Regular},
      {"plain text", "hello lead", K::Regular},
  };
  for (const auto& c : cases) EXPECT_EQ(classify_team_message(c.text), c.kind) << c.name;
}

TEST(TeamMessages, RenderedAsATeammateMessageElementWithItsTextEscaped) {
  const struct {
    const char* name;
    tasks::MailboxMessage m;
    std::string rendered;
  } cases[] = {
      {"plain", message("bob", "hi"), R"(<teammate-message teammate_id="bob">hi</teammate-message>)"},
      {"summary and colour, in that order", message("bob", "hi", "greeting", "blue"),
       R"(<teammate-message teammate_id="bob" summary="greeting" color="blue">hi</teammate-message>)"},
      {"attributes escape quotes too", message(R"(b"o<b>&)", "x", R"(say "hi")"),
       R"(<teammate-message teammate_id="b&quot;o&lt;b&gt;&amp;" summary="say &quot;hi&quot;">x</teammate-message>)"},
      {"the text keeps its quotes", message("bob", R"(a < b & "c" > d)"),
       R"(<teammate-message teammate_id="bob">a &lt; b &amp; "c" &gt; d</teammate-message>)"},
  };
  for (const auto& c : cases) EXPECT_EQ(render_teammate_message(c.m), c.rendered) << c.name;
  EXPECT_EQ(engine::teammate_mailbox::escape_xml_attr("&\"<>"), "&amp;&quot;&lt;&gt;");
}

TEST(TeamMessages, APlanApprovalAnswerNeedsAStringRequestId) {
  EXPECT_EQ(plan_approval_answer(R"({"type":"plan_approval_request","requestId":"r-9"})", 1234),
            R"({"approved":true,"permissionMode":"default","requestId":"r-9","timestamp":"1234","type":"plan_approval_response"})");
  EXPECT_EQ(plan_approval_answer(R"({"type":"plan_approval_request","requestId":9})", 1), std::nullopt);
  EXPECT_EQ(plan_approval_answer(R"({"type":"plan_approval_request"})", 1), std::nullopt);
  EXPECT_EQ(plan_approval_answer("not json", 1), std::nullopt);
}

// Two plan requests in one read get an answer each, in their senders' inboxes; lifecycle
// messages are read and dropped; the rest is shown as rows and kept for the model, in order.
TEST(TeamMessages, DrainingTheLeadsInboxAnswersShowsAndKeepsItsMessages) {
  testing::TempDir dir("team-messages");
  const testing::ScopedEnv config("TAVIK_CONFIG_DIR", dir.path().string());
  const std::string team = "crew";
  for (auto m : {message("amy", R"({"type":"plan_approval_request","requestId":"ra"})"),
                 message("bo\"b", "the answer is 42", "the answer"),
                 message("amy", R"({"type":"shutdown_approved","from":"amy"})"),
                 message("cy", R"({"type":"plan_approval_request","requestId":"rc"})"),
                 message("cy", R"({"type":"teammate_terminated"})"), message("bo\"b", "and one more")}) {
    ASSERT_TRUE(tasks::append_to_inbox(team, tasks::kTeamLead, m));
  }
  App app;
  drain_lead_inbox(app, team, 5000);

  ASSERT_EQ(app.pending_teammate_messages.size(), 4u);
  EXPECT_EQ(app.pending_teammate_messages[1],
            R"(<teammate-message teammate_id="bo&quot;b" summary="the answer">the answer is 42</teammate-message>)");
  // Two messages of one sender in one read are two rows, though they were read in the same
  // millisecond.
  ASSERT_EQ(app.transcript.entries.size(), 4u);
  const auto* later = app.transcript.entries[3].get_if<protocol::UserMessage>();
  ASSERT_NE(later, nullptr);
  EXPECT_EQ(later->uuid, "u-teammate-bo\"b-5000-2");
  const auto* row = app.transcript.entries[1].get_if<protocol::UserMessage>();
  ASSERT_NE(row, nullptr);
  EXPECT_EQ(row->uuid, "u-teammate-bo\"b-5000") << "the id names the sender unescaped";
  EXPECT_EQ(row->timestamp, "1700000000000");

  for (const std::string who : {"amy", "cy"}) {
    auto inbox = tasks::read_inbox(team, who);
    ASSERT_TRUE(inbox) << who;
    ASSERT_EQ(inbox->size(), 1u) << who;
    const tasks::MailboxMessage& answer = inbox->front();
    EXPECT_EQ(answer.from, "team-lead");
    EXPECT_EQ(answer.summary, "plan approved");
    EXPECT_EQ(answer.timestamp, "5000");
    EXPECT_FALSE(answer.read);
    const json::Value body = json::Value::parse(answer.text);
    EXPECT_EQ(body["requestId"], who == "amy" ? "ra" : "rc");
    EXPECT_EQ(body["approved"], true);
  }
  // Everything was marked read: the next idle look finds nothing new.
  drain_lead_inbox(app, team, 6000);
  EXPECT_EQ(app.pending_teammate_messages.size(), 4u);
  EXPECT_EQ(app.transcript.entries.size(), 4u);
}

// An inbox that cannot be read is looked at again on every idle pass, and logged each time: the
// user is told once, told
// again only when the fault changes or comes back after a read that worked, and nothing in it is
// lost.
TEST(TeamMessages, AnUnreadableInboxIsToldOnceAndItsMessagesComeOnceItReads) {
  testing::TempDir dir("team-messages");
  const testing::ScopedEnv config("TAVIK_CONFIG_DIR", dir.path().string());
  const std::string team = "crew";
  ASSERT_TRUE(tasks::append_to_inbox(team, tasks::kTeamLead, message("amy", "kept while damaged")));
  const auto path = tasks::inbox_path(team, tasks::kTeamLead);
  ASSERT_TRUE(path);
  std::ifstream in(*path, std::ios::binary);
  const std::string sound((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_FALSE(sound.empty());
  const auto warnings = [](const App& app) {
    std::size_t n = 0;
    for (const auto& entry : app.transcript.entries) {
      const auto* system = entry.get_if<protocol::SystemMessage>();
      if (system && system->content && system->content->find("Teammates' messages cannot be read") != std::string::npos) ++n;
    }
    return n;
  };

  const auto logged = [](const std::string& log) {
    std::size_t n = 0;
    for (auto at = log.find("tavik-cli: failed to drain team mailbox"); at != std::string::npos;
         at = log.find("tavik-cli: failed to drain team mailbox", at + 1))
      ++n;
    return n;
  };

  App app;
  std::ofstream(*path, std::ios::trunc) << sound.substr(0, sound.size() / 2) << "{not json";
  {
    // Every idle pass logs the failure; the user is told once.
    testing::LogCapture capture(testing::kTuiTestLogDirectives);
    ASSERT_TRUE(capture.installed());
    for (std::uint64_t pass = 0; pass < 5; ++pass) drain_lead_inbox(app, team, 5000 + pass);
    const std::string log = capture.finish();
    EXPECT_EQ(logged(log), 5u) << log;
    EXPECT_NE(log.find("team_name=crew"), std::string::npos) << log;
  }
  EXPECT_EQ(warnings(app), 1u);
  EXPECT_TRUE(app.pending_teammate_messages.empty());

  std::ofstream(*path, std::ios::trunc) << sound;
  drain_lead_inbox(app, team, 6000);
  ASSERT_EQ(app.pending_teammate_messages.size(), 1u);
  EXPECT_NE(app.pending_teammate_messages[0].find("kept while damaged"), std::string::npos);

  std::ofstream(*path, std::ios::trunc) << "{not json";
  drain_lead_inbox(app, team, 7000);
  drain_lead_inbox(app, team, 7001);
  EXPECT_EQ(warnings(app), 2u) << "a fault after a read that worked is told again";
}

}  // namespace
}  // namespace tavik::tui::runner
