// Teammates' messages that wait for the running turn: what each is listed as, and the list
// following the lead's inbox file while a turn runs.
#include "tui/runner/teammate_queue.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "support/temp_dir.hpp"

namespace tavik::tui::runner {
namespace {

tasks::MailboxMessage message(std::string from, std::string text, std::optional<std::string> summary = std::nullopt,
                              bool read = false) {
  tasks::MailboxMessage m;
  m.from = std::move(from);
  m.text = std::move(text);
  m.timestamp = "1700000000000";
  m.read = read;
  m.summary = std::move(summary);
  return m;
}

void write_inbox(const std::filesystem::path& path, const std::vector<tasks::MailboxMessage>& messages) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::trunc) << tasks::encode_inbox(messages);
}

TEST(TeammateQueue, EachMessageIsListedAsItsRow) {
  struct Case {
    const char* name;
    tasks::MailboxMessage m;
    std::string label;
  };
  const Case cases[] = {
      {"a summary heads the message", message("bob", "hello from bob", "a greeting"), "@bob\u276F a greeting"},
      {"without one, its first line", message("bob", "  line one\nline two\n"), "@bob\u276F line one"},
      {"a plan approval request by its summary",
       message("bob", R"({"type":"plan_approval_request","from":"bob","planContent":"p"})"),
       "[Plan Approval Request from bob]"},
  };
  for (const Case& c : cases) EXPECT_EQ(teammate_queue_label(c.m), c.label) << c.name;
}

TEST(TeammateQueue, FollowsTheLeadsInboxWhileATurnRuns) {
  testing::TempDir dir("teammate-queue");
  const auto inbox = dir.path() / "teams" / "crew" / "inboxes" / "team-lead.json";
  const std::string idle = R"({"type":"idle_notification","from":"bob","idleReason":"available"})";
  write_inbox(inbox, {message("bob", "already read", std::nullopt, true), message("bob", "the answer is 42", "the answer"),
                      message("bob", idle), message("amy", R"({"type":"shutdown_approved","from":"amy"})")});
  App app;
  TeammateQueueWatch watch;

  refresh_teammate_queue(app, watch, inbox, false);
  EXPECT_TRUE(app.queued_teammate_messages.empty());

  // The drain takes the answer and the idle notice (shown or not is the list's own rule); the
  // shutdown approval is left for the part that answers it.
  refresh_teammate_queue(app, watch, inbox, true);
  ASSERT_EQ(app.queued_teammate_messages.size(), 2u);
  EXPECT_EQ(app.queued_teammate_messages[0].label, "@bob\u276F the answer");
  EXPECT_EQ(app.queued_teammate_messages[0].text, "the answer is 42");
  EXPECT_EQ(app.queued_teammate_messages[1].text, idle);

  // The turn took them: marked read, they leave the list.
  write_inbox(inbox, {message("bob", "the answer is 42", "the answer", true), message("bob", idle, std::nullopt, true)});
  refresh_teammate_queue(app, watch, inbox, true);
  EXPECT_TRUE(app.queued_teammate_messages.empty());

  write_inbox(inbox, {message("bob", "one more", "more")});
  refresh_teammate_queue(app, watch, inbox, true);
  ASSERT_EQ(app.queued_teammate_messages.size(), 1u);
  // The turn ends, or the session leads no team: nothing waits in the list.
  refresh_teammate_queue(app, watch, inbox, false);
  EXPECT_TRUE(app.queued_teammate_messages.empty());
  refresh_teammate_queue(app, watch, inbox, true);
  EXPECT_EQ(app.queued_teammate_messages.size(), 1u);
  refresh_teammate_queue(app, watch, std::nullopt, true);
  EXPECT_TRUE(app.queued_teammate_messages.empty());
}

}  // namespace
}  // namespace tavik::tui::runner
