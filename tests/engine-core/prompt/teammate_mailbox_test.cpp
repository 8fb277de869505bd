/*
 * Checks the way of a teammate's message from an inbox file on disk to the text the model reads.
 * The mailbox tests write a file with encode_inbox, take messages with drain_unread and read the
 * file again to see what was marked. The format tests pin the JSON layout, the refusal of damaged
 * content and the path made from team and member names. The last ones cover the reminder text, its
 * place among the turn's attachments and the team name from the environment.
 */
#include "engine-core/prompt/teammate_mailbox.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "engine-core/prompt/turn_attachments.hpp"
#include "support/temp_dir.hpp"
#include "platform/base/environment.hpp"

namespace tavik::engine::teammate_mailbox {
namespace {

namespace fs = std::filesystem;

std::string read(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

MailboxMessage msg(std::string from, std::string text, bool read = false) {
  // Every message gets the same timestamp, so any order a test sees comes from the position in the
  // file. The last two fields are the optional color and summary.
  return MailboxMessage{std::move(from), std::move(text), "1700000000000", read, std::nullopt, std::nullopt};
}

class MailboxTest : public ::testing::Test {
 protected:
  // The path is spelled out here and not taken from inbox_path, so the drain tests also prove that
  // "Alpha Team" is looked up under alpha-team.
  fs::path inbox() const { return tmp.path() / "teams" / "alpha-team" / "inboxes" / "team-lead.json"; }
  void seed(const std::vector<MailboxMessage>& messages) {
    fs::create_directories(inbox().parent_path());
    // Opening the stream truncates the file, so a second seed replaces the inbox. The temporary
    // stream closes at the end of the statement, before anything reads the file.
    std::ofstream(inbox()) << encode_inbox(messages);
  }
  std::vector<MailboxMessage> drain() { return drain_unread(tmp.path(), "Alpha Team", "team-lead"); }

  testing::TempDir tmp{"tavik-mailbox"};
};

TEST_F(MailboxTest, TakesWhatIsForTheModelAndLeavesTheProtocolUnread) {
  seed({msg("w1", "already seen", true), msg("w1", R"({"type":"shutdown_response","approve":true})"),
        msg("w1", "first"), msg("w2", R"({"type":"shutdown_request"})"), msg("w1", "second")});
  auto taken = drain();
  // Of the five messages, index 0 was already read and index 1 is protocol, which leaves 2, 3 and
  // 4 in file order.
  ASSERT_EQ(taken.size(), 3u);
  EXPECT_EQ(taken[0].text, "first");
  EXPECT_EQ(taken[1].text, R"({"type":"shutdown_request"})");  // not one of the protocol kinds
  EXPECT_EQ(taken[2].text, "second");
  EXPECT_FALSE(taken[0].read);  // handed out as they were

  auto after = read_inbox(inbox());
  ASSERT_TRUE(after.ok());
  // Draining marks messages but removes none, so all five are still in the file.
  ASSERT_EQ(after->size(), 5u);
  EXPECT_FALSE((*after)[1].read);  // the protocol message waits for its own reader
  EXPECT_TRUE((*after)[2].read && (*after)[3].read && (*after)[4].read);
  EXPECT_TRUE(drain().empty());  // each message is taken once

  // A plan approval request is the lead's to answer: the model sees it.
  seed({msg("w1", R"({"type":"plan_approval_request","requestId":"plan-approval-w1-1"})")});
  taken = drain();
  ASSERT_EQ(taken.size(), 1u);
  EXPECT_EQ(taken[0].text, R"({"type":"plan_approval_request","requestId":"plan-approval-w1-1"})");
}

TEST_F(MailboxTest, OnlyTheLatestIdleNotificationOfEachSenderIsShown) {
  auto idle = [](const char* from, int n) {
    return msg(from,
               std::string(R"({"type":"idle_notification","from":")") + from + R"(","n":)" + std::to_string(n) + "}");
  };
  seed({idle("w1", 1), idle("w2", 1), idle("w1", 2), msg("w3", "hello"), idle("w1", 3)});
  auto taken = drain();
  // The notifications w1 sent with n 1 and 2 are dropped in favour of n 3, which keeps its own
  // place at the end. That gives w2, then "hello", then w1 with n 3.
  ASSERT_EQ(taken.size(), 3u);
  EXPECT_EQ(idle_notification_sender(taken[0].text), "w2");
  EXPECT_EQ(taken[1].text, "hello");
  EXPECT_NE(taken[2].text.find(R"("n":3)"), std::string::npos);
  auto after = read_inbox(inbox());
  ASSERT_TRUE(after.ok());
  // The dropped notifications are marked read too; otherwise an outdated one would turn up in the
  // next drain.
  for (const auto& m : *after) EXPECT_TRUE(m.read);
}

TEST_F(MailboxTest, NothingToTakeLeavesTheFileAlone) {
  EXPECT_TRUE(drain().empty());  // no file: nothing, and nothing created
  EXPECT_FALSE(fs::exists(inbox().parent_path()));

  // Both messages are unread but of protocol kinds, so nothing is taken and the file must stay the
  // same byte for byte.
  seed({msg("w1", R"({"type":"permission_request"})"), msg("w1", R"({"type":"teammate_terminated"})")});
  const std::string before = read(inbox());
  EXPECT_TRUE(drain().empty());
  EXPECT_EQ(read(inbox()), before);

  std::ofstream(inbox()) << "{not json";
  EXPECT_TRUE(drain().empty());  // logged, and the damaged file is not overwritten
  EXPECT_EQ(read(inbox()), "{not json");
}

TEST(MailboxFormat, TheFileLayoutEveryWriterShares) {
  MailboxMessage full{"team-lead", "line\n\"quoted\" \\ caf\xC3\xA9 \x01", "12", true, "blue", ""};
  EXPECT_EQ(encode_inbox({msg("a", "hi"), full}),
            "[\n  {\n    \"from\": \"a\",\n    \"text\": \"hi\",\n    \"timestamp\": \"1700000000000\",\n    \"read\": "
            "false\n  },\n  {\n    \"from\": \"team-lead\",\n    \"text\": \"line\\n\\\"quoted\\\" \\\\ caf\xC3\xA9 "
            "\\u0001\",\n    \"timestamp\": \"12\",\n    \"read\": true,\n    \"color\": \"blue\",\n    \"summary\": "
            "\"\"\n  }\n]");
  EXPECT_EQ(encode_inbox({}), "[]");

  testing::TempDir tmp{"tavik-mailbox-format"};
  const fs::path file = tmp.path() / "x.json";
  std::ofstream(file) << encode_inbox({msg("a", "hi"), full});
  auto back = read_inbox(file);
  ASSERT_TRUE(back.ok());
  // What encode_inbox writes must come back equal, optional fields and escaped characters
  // included.
  EXPECT_EQ(*back, (std::vector<MailboxMessage>{msg("a", "hi"), full}));

  // Among these are an object in place of the array, an entry without "read", a timestamp given as
  // a number, and text after the closing bracket. One bad entry makes the whole file fail.
  for (const char* bad : {"", "  ", "{}", R"([{"from":"a","text":"t","timestamp":"1"}])",
                          R"([{"from":"a","text":"t","timestamp":1,"read":false}])", "[] x"}) {
    std::ofstream(file) << bad;
    auto r = read_inbox(file);
    ASSERT_FALSE(r.ok()) << bad;
    // The message is the same whatever the cause and names only the file.
    EXPECT_EQ(r.error().message(), "failed to parse mailbox " + file.string()) << bad;
  }
}

TEST(MailboxFormat, PathsAndNames) {
  EXPECT_EQ(team_key("My Team"), "my-team");
  EXPECT_EQ(team_key("Q3 plan!"), "q3-plan-");
  EXPECT_EQ(team_key("MY_TEAM"), "my_team");
  // The accented letter is two bytes but gives one dash, so replacement goes by character and not
  // by byte.
  EXPECT_EQ(team_key("caf\xC3\xA9"), "caf-");
  // Only the team is folded to a key; the member name keeps its capital letter and its dot.
  EXPECT_EQ(inbox_path("/c", "Alpha Team", "Worker.1").value(), fs::path("/c/teams/alpha-team/inboxes/Worker.1.json"));
  // The last entry gives its length because a plain literal would end at the NUL and pass as the
  // harmless name "a".
  for (std::string_view hostile :
       std::initializer_list<std::string_view>{"../lead", "a/b", "/lead", "..", ".", "", "lead/", {"a\0b", 3}}) {
    EXPECT_FALSE(inbox_path("/c", "t", hostile).ok()) << hostile;
  }
  // On Linux only "/" separates: a colon, a drive-like prefix or a backslash is part of the name.
  for (const char* plain : {"a:b", "C:lead", "a\\b", "..a", "a."}) {
    EXPECT_EQ(inbox_path("/c", "t", plain).value(), fs::path("/c/teams/t/inboxes") / (std::string(plain) + ".json"))
        << plain;
  }
}

TEST(TeammateReminder, ElementsWithEscapedAttributesAndBodies) {
  MailboxMessage quoted{"w\"1", "a < b & \"c\"", "", false, std::nullopt, ""};
  MailboxMessage plain{"w2", "done", "17", false, "red", std::nullopt};
  // Quotes are escaped inside attributes but left alone in the body, where only markup characters
  // need it.
  EXPECT_EQ(teammate_messages_text({quoted, plain}),
            "You have received the following message(s) from your teammate(s). Read them, and respond if needed "
            "\u2014 you can use the SendMessage tool to reply or forward. Do not mention this reminder.\n\n"
            "<teammate-message teammate_id=\"w&quot;1\" summary=\"\">a &lt; b &amp; \"c\"</teammate-message>\n"
            "<teammate-message teammate_id=\"w2\" color=\"red\" timestamp=\"17\">done</teammate-message>");
  EXPECT_EQ(teammate_messages_text({}), std::nullopt);
  // The apostrophe stays as it is, which works because the attributes are written in double
  // quotes.
  EXPECT_EQ(escape_xml_attr("it's <&\">"), "it's &lt;&amp;&quot;&gt;");

  // In the attachment pass the note comes after queued instruction files and before the task
  // tools reminder.
  attachments::AttachmentInput input;
  // Today and the last date agree, so no change of date should add to the three messages counted
  // below.
  input.today = "2026-12-17";
  input.state.last_date = "2026-12-17";
  input.nested_memory_triggers = {{"/p/TAVIK.md", "A"}};
  input.teammate_messages = {plain};
  input.has_task_tools = true;
  input.request_index = 10;
  auto out = attachments::build_turn_attachments(input);
  ASSERT_EQ(out.messages.size(), 3u);
  EXPECT_NE(std::get<api::block::Text>(out.messages[1].content.front()).text.find("<teammate-message"),
            std::string::npos);
}

TEST(TeamName, TrimmedAndBlankIsNone) {
  struct Case {
    const char* value;
    std::optional<std::string> team;
  };
  for (const Case& c : {Case{"  alpha  ", "alpha"}, Case{"   ", std::nullopt}, Case{"", std::nullopt}}) {
    tavik::env::set_override("TAVIK_TEAM_NAME", c.value);
    EXPECT_EQ(current_team_name(), c.team) << c.value;
  }
  // This test has no fixture to clean up after it, so it removes the override itself and checks
  // the unset case on the way.
  tavik::env::set_override("TAVIK_TEAM_NAME", std::nullopt);
  EXPECT_EQ(current_team_name(), std::nullopt);
}

}  // namespace
}  // namespace tavik::engine::teammate_mailbox
