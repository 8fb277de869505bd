// The team store and the inboxes: the bytes of a team file, free team keys, member changes that
// rewrite the file only when something changed, the process's current team as children see it,
// and inboxes that lose no message when several writers deliver while the member drains.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <set>
#include <thread>

#include "platform/process/inherited_env.hpp"
#include "support/temp_dir.hpp"
#include "tasks/task_list_ops.hpp"
#include "tasks/team_file.hpp"
#include "tasks/team_mailbox.hpp"
#include "platform/base/environment.hpp"

namespace tavik::tasks {
namespace {

namespace sfs = std::filesystem;

class TeamStoreTest : public ::testing::Test {
 protected:
  void SetUp() override { tavik::env::set_override("TAVIK_CONFIG_DIR", config_.path().c_str()); }
  void TearDown() override { tavik::env::set_override("TAVIK_CONFIG_DIR", std::nullopt); }
  sfs::path teams() const { return config_.path() / "teams"; }
  static TeamFile team(std::string name) {
    TeamFile t;
    t.name = name;
    t.created_at = 5;
    t.lead_agent_id = "team-lead@" + name;
    TeamMember lead;
    lead.agent_id = t.lead_agent_id;
    lead.name = "team-lead";
    lead.joined_at = 6;
    lead.cwd = "/w";
    lead.is_active = true;
    lead.mode = "default";
    t.members.push_back(lead);
    return t;
  }
  tavik::testing::TempDir config_{"tavik-team-store"};
};

TEST_F(TeamStoreTest, KeysAgentIdsAndTheFileText) {
  struct Case {
    const char* name;
    const char* key;
  };
  for (const Case& c : {Case{"My Team", "my-team"}, Case{"MY-TEAM", "my-team"}, Case{"MY_TEAM", "my_team"},
                        Case{"Q3 plan!", "q3-plan-"}, Case{"caf\xC3\xA9", "caf-"}, Case{"../x", "---x"}}) {
    EXPECT_EQ(normalize_team_name(c.name), c.key) << c.name;
    EXPECT_EQ(team_dir(c.name), teams() / c.key) << c.name;
  }
  EXPECT_EQ(format_agent_id("team-lead", "alpha"), "team-lead@alpha");
  EXPECT_EQ(format_agent_id("a@b", "x@y"), "a-b@x@y");

  TeamFile t = team("alpha");
  t.description = "";
  TeamMember mate;
  mate.agent_id = "ann@alpha";
  mate.name = "ann";
  mate.prompt = "say \"hi\"\n";
  mate.plan_mode_required = false;
  mate.joined_at = 7;
  mate.tmux_pane_id = "t12345678";
  mate.cwd = "/w";
  mate.backend_type = "in-process";
  mate.is_active = true;
  mate.mode = "plan";
  t.members.push_back(mate);
  const std::string text = team_file_text(t);
  EXPECT_EQ(text,
            "{\n  \"name\": \"alpha\",\n  \"description\": \"\",\n  \"createdAt\": 5,\n  \"leadAgentId\": "
            "\"team-lead@alpha\",\n  \"members\": [\n    {\n      \"agentId\": \"team-lead@alpha\",\n      \"name\": "
            "\"team-lead\",\n      \"joinedAt\": 6,\n      \"tmuxPaneId\": \"\",\n      \"cwd\": \"/w\",\n      "
            "\"isActive\": true,\n      \"mode\": \"default\",\n      \"subscriptions\": []\n    },\n    {\n      "
            "\"agentId\": \"ann@alpha\",\n      \"name\": \"ann\",\n      \"prompt\": \"say \\\"hi\\\"\\n\",\n      "
            "\"planModeRequired\": false,\n      \"joinedAt\": 7,\n      \"tmuxPaneId\": \"t12345678\",\n      \"cwd\": "
            "\"/w\",\n      \"backendType\": \"in-process\",\n      \"isActive\": true,\n      \"mode\": \"plan\",\n      "
            "\"subscriptions\": []\n    }\n  ]\n}");
  auto back = parse_team_file(text);
  ASSERT_TRUE(back.ok()) << back.error().message();
  EXPECT_EQ(*back, t);

  // A required member missing, or a negative time, makes the whole file unreadable.
  for (const char* bad : {R"({"name":"a","createdAt":1,"leadAgentId":"x"})",
                          R"({"name":"a","createdAt":-1,"leadAgentId":"x","members":[]})",
                          R"({"name":"a","createdAt":1,"leadAgentId":"x","members":[{"agentId":"a","name":"b","joinedAt":1,"cwd":"/"}]})"}) {
    EXPECT_FALSE(parse_team_file(bad).ok()) << bad;
  }
}

TEST_F(TeamStoreTest, FreeKeysAndBrokenTeamFiles) {
  EXPECT_EQ(unique_team_name("Alpha").value(), "alpha");
  ASSERT_TRUE(write_team_file("alpha", team("alpha")).ok());
  EXPECT_EQ(unique_team_name("Alpha").value(), "alpha-2");
  // A directory without a team file is free.
  sfs::create_directories(teams() / "alpha-2");
  EXPECT_EQ(unique_team_name("ALPHA").value(), "alpha-2");
  auto none = unique_team_name(" !!! ");
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error().message(), "team_name must contain at least one alphanumeric character");
  EXPECT_EQ(unique_team_name("x!").value(), "x-");

  config_.write("teams/beta/config.json", "{not json");
  auto broken = unique_team_name("beta");
  ASSERT_FALSE(broken.ok());
  EXPECT_EQ(broken.error().message(), "failed to parse team file " + (teams() / "beta" / "config.json").string());
  // One damaged team file fails the whole listing with the error that names it; its file stays
  // as it was, and once it is gone the other teams list again.
  auto listed = list_teams();
  ASSERT_FALSE(listed.ok());
  EXPECT_EQ(listed.error().message(), "failed to parse team file " + (teams() / "beta" / "config.json").string());
  EXPECT_FALSE(listed.error().causes().empty());
  EXPECT_EQ(tavik::testing::TempDir::read(config_.file("teams/beta/config.json")), "{not json");
  // By name; a plain file and a folder without a team file (alpha-2) are passed over.
  sfs::remove_all(teams() / "beta");
  ASSERT_TRUE(write_team_file("delta", team("delta")).ok());
  ASSERT_TRUE(write_team_file("Crew", team("crew")).ok());
  config_.write("teams/notes.txt", "{not json");
  listed = list_teams();
  ASSERT_TRUE(listed.ok()) << listed.error().message();
  std::string names;
  for (const auto& t : *listed) names += t.name + " ";
  EXPECT_EQ(names, "alpha crew delta ");
}

TEST_F(TeamStoreTest, MemberChangesAnswerWhetherTheyChangedTheFile) {
  ASSERT_TRUE(write_team_file("alpha", team("alpha")).ok());
  TeamMember ann = team("alpha").members[0];
  ann.agent_id = "ann@alpha";
  ann.name = "ann";
  ann.tmux_pane_id = "t1";
  ASSERT_TRUE(upsert_member("alpha", ann).ok());
  ann.cwd = "/elsewhere";
  ASSERT_TRUE(upsert_member("alpha", ann).ok());
  auto read = read_team_file("Alpha");
  ASSERT_TRUE(read.ok() && *read);
  ASSERT_EQ((*read)->members.size(), 2u);
  EXPECT_EQ((*read)->members[1].cwd, "/elsewhere");

  // A member written again replaces the entry whole: a colour the file held for it goes with it,
  // and the answer is the member as written.
  TeamMember coloured = (*read)->members[1];
  coloured.color = "success";
  auto file = **read;
  file.members[1] = coloured;
  ASSERT_TRUE(write_team_file("alpha", file).ok());
  auto replaced = upsert_member("alpha", ann);
  ASSERT_TRUE(replaced.ok()) << replaced.error().message();
  EXPECT_FALSE(replaced->color);
  EXPECT_FALSE((*read_team_file("alpha"))->members[1].color);
  ann.color = "warning";
  EXPECT_EQ(upsert_member("alpha", ann)->color, "warning");
  EXPECT_EQ((*read_team_file("alpha"))->members[1].color, "warning");
  ann.color.reset();

  struct Case {
    const char* what;
    std::function<Result<bool>()> change;
    bool changed;
  };
  const std::vector<Case> cases = {
      {"same mode", [] { return set_member_mode("alpha", "ann", "default"); }, false},
      {"new mode", [] { return set_member_mode("alpha", "ann", "plan"); }, true},
      {"hide", [] { return hide_pane("alpha", "t1"); }, true},
      {"hide again", [] { return hide_pane("alpha", "t1"); }, false},
      {"empty pane", [] { return hide_pane("alpha", ""); }, false},
      {"remove by unknown pane", [] { return remove_member_by_pane("alpha", "t9"); }, false},
      {"remove by pane", [] { return remove_member_by_pane("alpha", "t1"); }, true},
      {"remove gone", [] { return remove_member("alpha", "ann@alpha"); }, false},
      {"no team file", [] { return remove_member("nobody", "ann@nobody"); }, false},
  };
  for (const Case& c : cases) {
    auto changed = c.change();
    ASSERT_TRUE(changed.ok()) << c.what << ": " << changed.error().message();
    EXPECT_EQ(*changed, c.changed) << c.what;
  }
  read = read_team_file("alpha");
  EXPECT_EQ((*read)->members.size(), 1u);
  EXPECT_TRUE((*read)->hidden_pane_ids.empty());

  auto missing = upsert_member("nobody", ann);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().message(), "team `nobody` does not exist");
  EXPECT_FALSE(sfs::exists(teams() / "nobody"));
}

TEST_F(TeamStoreTest, ConcurrentJoinsLoseNoMember) {
  ASSERT_TRUE(write_team_file("crowd", team("crowd")).ok());
  std::vector<std::thread> threads;
  for (int t = 0; t < 6; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < 5; ++i) {
        TeamMember m;
        m.name = "m" + std::to_string(t) + "-" + std::to_string(i);
        m.agent_id = m.name + "@crowd";
        ASSERT_TRUE(upsert_member("crowd", m).ok());
      }
    });
  }
  for (auto& th : threads) th.join();
  auto read = read_team_file("crowd");
  ASSERT_TRUE(read.ok() && *read);
  EXPECT_EQ((*read)->members.size(), 31u);
}

TEST_F(TeamStoreTest, TheCurrentTeamIsWhatChildrenSee) {
  tavik::env::set_override("TAVIK_TEAM_NAME", "  from-env  ");
  EXPECT_EQ(current_team_name(), "from-env");
  set_current_team("alpha");
  EXPECT_EQ(current_team_name(), "alpha");
  EXPECT_EQ(process::child_variable("TAVIK_TEAM_NAME"), "alpha");
  clear_current_team();
  // Removed for this process and its children, even though the environment still names one.
  EXPECT_EQ(current_team_name(), std::nullopt);
  EXPECT_EQ(process::child_variable("TAVIK_TEAM_NAME"), std::nullopt);
  tavik::env::set_override("TAVIK_TEAM_NAME", std::nullopt);
}

MailboxMessage message(std::string from, std::string text) {
  return MailboxMessage{std::move(from), std::move(text), "1", false, std::nullopt, std::nullopt};
}

TEST_F(TeamStoreTest, AnInboxIsCreatedByItsFirstDeliveryAndDrainedOneAtATime) {
  EXPECT_TRUE(read_inbox("Alpha Team", "ann").value().empty());
  EXPECT_TRUE(take_unread("Alpha Team", "ann").value().empty());
  EXPECT_FALSE(sfs::exists(teams()));

  ASSERT_TRUE(append_to_inbox("Alpha Team", "ann", message("team-lead", "first")).ok());
  ASSERT_TRUE(append_to_inbox("alpha team", "ann", message("bob", "second")).ok());
  const sfs::path file = teams() / "alpha-team" / "inboxes" / "ann.json";
  EXPECT_EQ(tavik::testing::TempDir::read(file.string()),
            "[\n  {\n    \"from\": \"team-lead\",\n    \"text\": \"first\",\n    \"timestamp\": \"1\",\n    \"read\": "
            "false\n  },\n  {\n    \"from\": \"bob\",\n    \"text\": \"second\",\n    \"timestamp\": \"1\",\n    "
            "\"read\": false\n  }\n]");

  // Acting on one message marks only that one read; the other waits for the next drain.
  auto one = take_unread("alpha-team", "ann", {}, 1);
  ASSERT_TRUE(one.ok());
  ASSERT_EQ(one->size(), 1u);
  EXPECT_EQ(one->front(), message("team-lead", "first"));
  auto rest = mark_inbox_messages_read("alpha-team", "ann");
  ASSERT_TRUE(rest.ok());
  ASSERT_EQ(rest->size(), 1u);
  EXPECT_EQ(rest->front().text, "second");
  EXPECT_TRUE(mark_inbox_messages_read("alpha-team", "ann").value().empty());
  auto all = read_inbox("alpha-team", "ann").value();
  ASSERT_EQ(all.size(), 2u);
  EXPECT_TRUE(all[0].read && all[1].read);

  for (const char* hostile : {"../team-lead", "a/b", "..", ".", ""}) {
    EXPECT_FALSE(append_to_inbox("alpha-team", hostile, message("x", "y")).ok()) << hostile;
  }
  // A damaged inbox is never overwritten by a delivery.
  config_.write("teams/alpha-team/inboxes/ann.json", "  ");
  auto damaged = append_to_inbox("alpha-team", "ann", message("x", "y"));
  ASSERT_FALSE(damaged.ok());
  EXPECT_EQ(damaged.error().message(), "failed to parse mailbox " + file.string());
  EXPECT_EQ(tavik::testing::TempDir::read(file.string()), "  ");
}

// An inbox is only ever replaced whole, so a torn end is not something a writer of this program
// leaves: it is damage like any other. Damage anywhere, at the end as inside an inbox whose two
// ends look written, refuses the read, the delivery and the drain, and the file stays as it is:
// a message appended behind it would be reported sent and never be read, and a rewrite would
// silently drop the torn message.
TEST_F(TeamStoreTest, AnInboxDamagedAnywhereIsRefusedAndLeftAsItIs) {
  const std::vector<MailboxMessage> two{message("team-lead", "first"), message("bob", "sec\"ond\nline")};
  const std::string whole = encode_inbox(two);
  const std::string complete = whole.substr(0, whole.size() - 2);  // without "\n]"
  const sfs::path file = teams() / "t" / "inboxes" / "ann.json";
  struct Torn {
    const char* what;
    std::string bytes;
  };
  const std::string no_read_flag =
      "[\n  {\n    \"from\": \"x\",\n    \"text\": \"no read flag\",\n    \"timestamp\": \"1\"\n  }," +
      whole.substr(1);
  // A message that gives a key twice is not read with whichever value came last: its last read
  // flag would hide an unread message from every drain.
  auto twice = [&](std::string_view key, std::string_view again) {
    std::string text = whole;
    const std::size_t at = text.find(key);
    text.insert(text.find('\n', at), ",\n    " + std::string(again));
    return text;
  };
  const std::string parse_error = "failed to parse mailbox " + file.string();
  const std::vector<std::pair<Torn, std::string>> damaged{
      {{"a read flag given twice", twice("\"read\"", "\"read\": true")}, parse_error},
      {{"a sender given twice", twice("\"from\"", "\"from\": \"mallory\"")}, parse_error},
      {{"a summary given twice, first as none", twice("\"read\"", "\"summary\": null,\n    \"summary\": \"s\"")},
       parse_error},
      {{"comma only", complete + ","}, parse_error},
      {{"comma before the old bracket", complete + ",]"}, parse_error},
      {{"half a key", complete + ",\n  {\n    \"fr"}, parse_error},
      {{"a whole message but its close", complete + ",\n  {\n    \"from\": \"x\",\n    \"text\": \"y\",\n    "
                                                    "\"timestamp\": \"1\",\n    \"read\": false"},
       parse_error},
      {{"bytes the disk never got", complete + std::string(40, '\0')}, parse_error},
      {{"half a UTF-8 character", complete + ",\n  {\n    \"from\": \"\xC3"}, "failed to read " + file.string()},
      {{"a stray byte after the last message", complete + "x"}, parse_error},
      {{"a comma after the bracket", whole + ","}, parse_error},
      {{"cut inside the first message", complete.substr(0, 30)}, parse_error},
      {{"no closing bracket", whole.substr(0, whole.size() - 1)}, parse_error},
      {{"a message without its read flag", no_read_flag}, parse_error},
  };
  for (const auto& [t, error] : damaged) {
    SCOPED_TRACE(t.what);
    config_.write("teams/t/inboxes/ann.json", t.bytes);
    auto read = read_inbox("t", "ann");
    ASSERT_FALSE(read.ok());
    EXPECT_EQ(read.error().message(), error);
    auto delivered = append_to_inbox("t", "ann", message("cy", "third"));
    ASSERT_FALSE(delivered.ok());
    EXPECT_EQ(delivered.error().message(), error);
    auto drained = mark_inbox_messages_read("t", "ann");
    ASSERT_FALSE(drained.ok());
    EXPECT_EQ(drained.error().message(), error);
    EXPECT_EQ(tavik::testing::TempDir::read(file.string()), t.bytes);
  }
  // Another writer's spelling of the same messages (a key the format does not know, escapes this
  // one does not write) reads normally, and the inbox comes out in the one layout once it is
  // rewritten, by a delivery as by a drain: the unknown key gone, the escapes as this one writes.
  auto spelled = [&](std::string_view from, std::string_view to) {
    std::string text = whole;
    text.replace(text.find(from), from.size(), to);
    return text;
  };
  const std::vector<Torn> others{
      {"unknown key", spelled("\"read\"", "\"tag\": 1,\n    \"read\"")},
      {"escaped letter", spelled("\"first\"", "\"\\u0066irst\"")},
      {"long line feed escape", spelled("\\nline", "\\u000aline")},
      {"upper-case hex", spelled("\\nline", "\\u000Aline")},
  };
  for (const Torn& other : others) {
    for (const char* repair : {"delivery", "drain"}) {
      SCOPED_TRACE(std::string(other.what) + ", rewritten by a " + repair);
      config_.write("teams/t/inboxes/ann.json", other.bytes);
      EXPECT_EQ(read_inbox("t", "ann").value(), two);
      if (std::string(repair) == "delivery") {
        ASSERT_TRUE(append_to_inbox("t", "ann", message("cy", "third")).ok());
        EXPECT_EQ(tavik::testing::TempDir::read(file.string()), encode_inbox({two[0], two[1], message("cy", "third")}));
      } else {
        ASSERT_EQ(mark_inbox_messages_read("t", "ann").value(), two);
        auto all = two;
        for (auto& m : all) m.read = true;
        EXPECT_EQ(tavik::testing::TempDir::read(file.string()), encode_inbox(all));
      }
    }
  }
}

// A drain rewrites the messages from the first unread one on; everything before it, and every
// message it leaves unread, comes out as before, and the file is the one whole encoding.
TEST_F(TeamStoreTest, ADrainRewritesOnlyFromTheFirstUnreadMessageOn) {
  std::vector<MailboxMessage> all;
  for (int i = 0; i < 6; ++i) {
    MailboxMessage m = message(i % 2 == 0 ? "amy" : "bob", "m" + std::to_string(i));
    m.read = i < 3;
    if (i == 1) m.color = "blue";
    if (i == 4) m.summary = "s\u00e9";
    all.push_back(m);
  }
  config_.write("teams/t/inboxes/ann.json", encode_inbox(all));
  auto from_bob = take_unread("t", "ann", [](const MailboxMessage& m) { return m.from == "bob"; });
  ASSERT_TRUE(from_bob.ok());
  EXPECT_EQ(*from_bob, (std::vector<MailboxMessage>{all[3], all[5]}));
  all[3].read = true;
  all[5].read = true;
  const sfs::path file = teams() / "t" / "inboxes" / "ann.json";
  EXPECT_EQ(tavik::testing::TempDir::read(file.string()), encode_inbox(all));
  auto rest = mark_inbox_messages_read("t", "ann");
  ASSERT_TRUE(rest.ok());
  EXPECT_EQ(*rest, (std::vector<MailboxMessage>{all[4]}));
  for (auto& m : all) m.read = true;
  EXPECT_EQ(tavik::testing::TempDir::read(file.string()), encode_inbox(all));
  // Nothing unread: the file is left as it is.
  const auto before = sfs::last_write_time(file);
  EXPECT_TRUE(mark_inbox_messages_read("t", "ann").value().empty());
  EXPECT_EQ(sfs::last_write_time(file), before);
}

TEST_F(TeamStoreTest, WritersAndADrainerLoseNoMessage) {
  constexpr int kWriters = 4;
  constexpr int kEach = 40;
  std::atomic<bool> writing{true};
  std::vector<std::string> seen;
  std::thread drainer([&] {
    while (true) {
      const bool last = !writing.load();
      auto got = take_unread("busy", "team-lead");
      ASSERT_TRUE(got.ok()) << got.error().message();
      for (auto& m : *got) seen.push_back(m.text);
      if (last) break;
    }
  });
  // A reader that takes no lock meets deliveries mid-write and must never see a broken inbox.
  std::atomic<int> reader_errors{0};
  std::thread reader([&] {
    while (writing.load()) {
      if (!read_inbox("busy", "team-lead").ok()) ++reader_errors;
    }
  });
  std::vector<std::thread> writers;
  for (int w = 0; w < kWriters; ++w) {
    writers.emplace_back([w] {
      for (int i = 0; i < kEach; ++i) {
        ASSERT_TRUE(append_to_inbox("busy", "team-lead", message("w", std::to_string(w) + ":" + std::to_string(i))).ok());
      }
    });
  }
  for (auto& th : writers) th.join();
  writing = false;
  drainer.join();
  reader.join();
  EXPECT_EQ(reader_errors.load(), 0);
  EXPECT_EQ(seen.size(), std::size_t(kWriters * kEach));
  EXPECT_EQ(std::set<std::string>(seen.begin(), seen.end()).size(), std::size_t(kWriters * kEach));
}

TEST_F(TeamStoreTest, AClaimTakesAPendingTaskOnceAndReleaseGivesItBack) {
  ASSERT_TRUE(create_task("T", NewTask{.subject = "a", .description = "d"}).ok());
  ASSERT_TRUE(create_task("T", NewTask{.subject = "b", .description = "d", .owner = "bob"}).ok());
  EXPECT_EQ(claim_task("T", "1", "ann").value(), ClaimOutcome::Claimed);
  EXPECT_EQ(claim_task("T", "1", "bob").value(), ClaimOutcome::Taken);  // already in progress
  EXPECT_EQ(claim_task("T", "2", "ann").value(), ClaimOutcome::Taken);  // bob's
  EXPECT_EQ(claim_task("T", "9", "ann").value(), ClaimOutcome::Gone);   // no such file
  EXPECT_EQ(release_owned_tasks("T", "ann").value(), 1u);
  auto tasks = list_tasks("T").value();
  EXPECT_EQ(tasks[0].status, TaskListStatus::Pending);
  EXPECT_EQ(tasks[0].owner, std::nullopt);
}

}  // namespace
}  // namespace tavik::tasks
