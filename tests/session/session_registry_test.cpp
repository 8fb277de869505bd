/*
 * Drives one registry at a time through its public calls and checks what comes back. A session is
 * created first, its id then keys the later reads and updates, and lookups hand out copies whose
 * lists are shared handles, so much of the checking is about what an older copy may still see.
 * Prompt turns form a second protocol on the same id: begin claims the session's single slot,
 * cancel raises the turn's signal, and end frees the slot. Two tests run these calls from several
 * threads at once.
 */
#include "session/session_registry.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <limits>
#include <thread>
#include <vector>

namespace tavik::session {
namespace {

// Returns the text after the last dash, e.g. "1f" for "sess-0-1f". An id without a dash comes back
// whole, because npos + 1 wraps to 0.
std::string suffix(const std::string& id) { return id.substr(id.rfind('-') + 1); }

TEST(SessionRegistry, IdsCountInHexadecimal) {
  SessionRegistry registry;
  std::vector<std::string> ids;
  // Seventeen ids are the fewest that show a second hexadecimal digit: the counter runs from 0 to
  // 16, and 16 is written "10".
  for (int i = 0; i < 17; ++i) ids.push_back(registry.create_session("/w", {}).session_id);
  EXPECT_EQ(suffix(ids[0]), "0");
  EXPECT_EQ(suffix(ids[10]), "a");
  EXPECT_EQ(suffix(ids[16]), "10");
  // rfind with position 0 can match only at the start, so this is a prefix test.
  EXPECT_EQ(ids[0].rfind("sess-", 0), 0u);
  EXPECT_EQ(make_session_id(0, 0x1f), "sess-0-1f");  // a clock before 1970 reads as 0
  // The clock part is written in full: all sixteen hexadecimal digits survive, with no loss to a
  // signed or narrower type.
  EXPECT_EQ(make_session_id(0x18a2b3c4d5e6f708ULL, 2), "sess-18a2b3c4d5e6f708-2");
}

TEST(SessionRegistry, NewRecordsAndCopies) {
  SessionRegistry registry;
  json::Value server = {{"name", "fs"}, {"transport", "stdio"}, {"command", "srv"}};
  const SessionState made = registry.create_session("/w/p", {server});
  auto found = registry.lookup_session(made.session_id);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->cwd, "/w/p");
  EXPECT_EQ(found->permission_mode, "default");
  // Mode and title start unset, which is different from being set to empty text.
  EXPECT_FALSE(found->mode || found->title);
  ASSERT_EQ(found->mcp_servers.size(), 1u);
  EXPECT_EQ(found->mcp_servers[0], server);
  // The command list handle is non-null from creation on, so a reader may dereference it before
  // any list was set.
  EXPECT_TRUE(found->available_commands && found->available_commands->empty());

  // A copy taken before the command list is replaced keeps the old list; later copies share the new.
  ASSERT_TRUE(
      registry.set_available_commands(made.session_id, {protocol::SlashCommand{"help", "Show help", {}, {}, {}}}));
  // This holds only if the setter installs a new list. Editing the shared one in place would
  // change what earlier copies show.
  EXPECT_TRUE(found->available_commands->empty());
  auto a = registry.lookup_session(made.session_id);
  auto b = registry.lookup_session(made.session_id);
  ASSERT_EQ(a->available_commands->size(), 1u);
  // Compares addresses, not contents: two equal but separate lists would fail here.
  EXPECT_EQ(a->available_commands.get(), b->available_commands.get());

  // Copies do not see later changes.
  ASSERT_TRUE(registry.set_title(made.session_id, "T"));
  EXPECT_FALSE(a->title);
  EXPECT_EQ(registry.lookup_session(made.session_id)->title, "T");

  // Removal hands back the final record, including the title set after the earlier copies were
  // taken. From then on the id is unknown, so lookups are empty and setters return false.
  auto removed = registry.remove_session(made.session_id);
  ASSERT_TRUE(removed);
  EXPECT_EQ(removed->title, "T");
  EXPECT_FALSE(registry.lookup_session(made.session_id));
  EXPECT_FALSE(registry.set_title(made.session_id, "U"));
}

TEST(SessionRegistry, TargetedUpdates) {
  SessionRegistry registry;
  const std::string id = registry.create_session("/w", {}).session_id;

  // Mode names are matched exactly, case included. "plan" is refused here although it is a valid
  // permission mode; the two settings are separate.
  for (const char* refused : {"Normal", "", "plan"}) EXPECT_FALSE(registry.set_session_mode(id, refused)) << refused;
  EXPECT_FALSE(registry.lookup_session(id)->mode);
  EXPECT_TRUE(registry.set_session_mode(id, "coordinator"));
  EXPECT_EQ(registry.lookup_session(id)->mode, "coordinator");
  EXPECT_FALSE(registry.set_session_mode("nope", "normal"));

  // Returns just the names that were new, in first-seen order, so a caller can announce exactly
  // those. A repeat inside one call is dropped too: a, b, a gives a, b; then b, c gives c, and the
  // record holds a, b, c.
  EXPECT_EQ(registry.add_announced_skills(id, {"a", "b", "a"}), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(registry.add_announced_skills(id, {"b", "c"}), (std::vector<std::string>{"c"}));
  EXPECT_EQ(registry.lookup_session(id)->announced_skills, (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_TRUE(registry.add_announced_skills("nope", {"x"}).empty());

  // Appending nothing to a known session still succeeds, so false here means an unknown id and not
  // an empty list.
  EXPECT_TRUE(registry.append_transcript_entries(id, {}));
  EXPECT_FALSE(registry.append_transcript_entries("nope", {}));
  auto entry = session::TranscriptEntry::make("user", {{"k", 1}});
  // The same entry given twice is stored twice: unlike skill names, transcript entries are not
  // deduplicated on append.
  EXPECT_TRUE(registry.append_transcript_entries(id, {entry, entry}));
  EXPECT_EQ(registry.lookup_session(id)->transcript_entries->size(), 2u);
  EXPECT_TRUE(registry.replace_transcript_entries(id, {entry}));
  EXPECT_EQ(registry.lookup_session(id)->transcript_entries->size(), 1u);

  EXPECT_TRUE(registry.append_prompt_blocks(id, {protocol::acp::ContentBlock::text("one")}));
  EXPECT_TRUE(registry.append_prompt_blocks(id, {protocol::acp::ContentBlock::text("two")}));
  EXPECT_EQ(registry.lookup_session(id)->prompt_history->size(), 2u);

  EXPECT_TRUE(registry.set_pending_plan_implementation(id, "plan A"));
  // Taking reads and clears in one call, so a plan is handed out once. The second take and an
  // unknown id both give nullopt, and a caller can't tell them apart.
  EXPECT_EQ(registry.take_pending_plan_implementation(id), "plan A");
  EXPECT_EQ(registry.take_pending_plan_implementation(id), std::nullopt);
  EXPECT_EQ(registry.take_pending_plan_implementation("nope"), std::nullopt);

  EXPECT_TRUE(registry.record_task_tool_use(id, 3));
  EXPECT_TRUE(registry.record_task_reminder(id, 4));
  EXPECT_TRUE(registry.set_last_announced_date(id, "2026-12-16"));
  // Copies the record out of the temporary optional, so the three checks below read one consistent
  // state.
  const auto s = *registry.lookup_session(id);
  EXPECT_EQ(s.last_task_tool_turn, 3u);
  EXPECT_EQ(s.last_task_reminder_turn, 4u);
  EXPECT_EQ(s.last_announced_date, "2026-12-16");
}

// A transcript handle is a snapshot: appends after it was taken never show through it, whether
// the registry had to copy the list (someone held it) or could extend its own.
TEST(SessionRegistry, TranscriptHandlesAreSnapshots) {
  SessionRegistry registry;
  const std::string id = registry.create_session("/w", {}).session_id;
  auto entry = [](int n) { return session::TranscriptEntry::make("user", {{"n", n}}); };
  ASSERT_TRUE(registry.append_transcript_entries(id, {entry(1)}));
  TranscriptHandle first = registry.transcript(id);
  ASSERT_TRUE(first);
  // The handle in first still shares the one-entry list, so this append must work on a copy. By
  // the next append the registry can be the sole holder of that copy and may extend it.
  ASSERT_TRUE(registry.append_transcript_entries(id, {entry(2)}));
  ASSERT_TRUE(registry.append_transcript_entries(id, {entry(3)}));
  EXPECT_EQ(first->size(), 1u);
  TranscriptHandle now = registry.transcript(id);
  ASSERT_EQ(now->size(), 3u);
  EXPECT_EQ((*now)[2].value()["n"], 3);
  // Copies of the record share the list instead of copying it.
  EXPECT_EQ(registry.lookup_session(id)->transcript_entries.get(), now.get());
  // Replacing swaps in another list, so the handle in now keeps its three entries while a fresh
  // handle sees one.
  ASSERT_TRUE(registry.replace_transcript_entries(id, {entry(9)}));
  EXPECT_EQ(now->size(), 3u);
  EXPECT_EQ(registry.transcript(id)->size(), 1u);
  EXPECT_FALSE(registry.transcript("nope"));

  // A running turn holds no handle: the entries it appends at its end extend the registry's own
  // list in place instead of copying a long session's whole transcript.
  const auto* list = registry.transcript(id).get();
  auto turn = registry.begin_prompt_turn(id);
  ASSERT_TRUE(turn);
  // The record handed to a turn carries an empty list instead of the session's one entry. If it
  // shared the real list, the turn itself would force a copy on each append.
  EXPECT_TRUE(turn->session.transcript_entries->empty());
  ASSERT_TRUE(registry.append_transcript_entries(id, {entry(10)}));
  // The pointer in list owns nothing, and the handle it came from was a temporary that is already
  // gone. Storing that handle instead would give the list a second holder and make this address
  // check fail.
  EXPECT_EQ(registry.transcript(id).get(), list);
  EXPECT_EQ(registry.transcript(id)->size(), 2u);
  registry.end_prompt_turn(id, turn->turn.turn_id);

  // A copy of the record keeps the prompt history it saw.
  ASSERT_TRUE(registry.append_prompt_blocks(id, {protocol::acp::ContentBlock::text("one")}));
  // Holds the one-block history across the next append, which therefore has to leave that list
  // alone.
  const auto before = registry.lookup_session(id);
  ASSERT_TRUE(registry.append_prompt_blocks(id, {protocol::acp::ContentBlock::text("two")}));
  EXPECT_EQ(before->prompt_history->size(), 1u);
  EXPECT_EQ(registry.lookup_session(id)->prompt_history->size(), 2u);

  // The single-field readers.
  EXPECT_EQ(registry.title(id), std::nullopt);
  ASSERT_TRUE(registry.set_title(id, "T"));
  EXPECT_EQ(registry.title(id), "T");
  EXPECT_EQ(registry.permission_mode(id), "default");
  ASSERT_TRUE(registry.set_config_value(id, "plan"));
  EXPECT_EQ(registry.permission_mode(id), "plan");
  // An unknown id reads as nullopt, the same answer as for a known session without a title.
  EXPECT_EQ(registry.title("nope"), std::nullopt);
  EXPECT_EQ(registry.permission_mode("nope"), std::nullopt);
}

TEST(SessionRegistry, PermissionModeChangeRule) {
  SessionRegistry registry;
  const std::string id = registry.create_session("/w", {}).session_id;
  ASSERT_TRUE(registry.set_config_value(id, "plan"));
  // Gives the session one counted reminder and, below, an approved plan, so the mode changes that
  // follow have state to keep or to clear.
  ASSERT_TRUE(registry.record_plan_reminder(id, 7));
  ASSERT_TRUE(registry.set_approved_plan(id, "P"));

  // plan -> plan: nothing.
  ASSERT_TRUE(registry.set_config_value(id, "plan"));
  auto s = *registry.lookup_session(id);
  EXPECT_EQ(s.plan_reminder_count, 1u);
  EXPECT_EQ(s.approved_plan, "P");

  // Leaving plan mode arms both notices and restarts the reminders.
  ASSERT_TRUE(registry.set_config_value(id, "default"));
  s = *registry.lookup_session(id);
  EXPECT_EQ(s.permission_mode, "default");
  // Both flags are armed by the one change, but they end differently: re-entering plan mode drops
  // the exit notice, while the re-entry notice waits for its own clear call.
  EXPECT_TRUE(s.plan_exit_notice_pending && s.plan_reentry_notice_pending);
  EXPECT_EQ(s.plan_reminder_count, 0u);
  EXPECT_FALSE(s.last_plan_reminder_turn);

  // Entering it again drops the pending exit notice and its plan, and keeps the re-entry flag.
  ASSERT_TRUE(registry.set_config_value(id, "plan"));
  s = *registry.lookup_session(id);
  EXPECT_FALSE(s.plan_exit_notice_pending);
  EXPECT_FALSE(s.approved_plan);
  EXPECT_TRUE(s.plan_reentry_notice_pending);
  EXPECT_TRUE(registry.clear_plan_reentry_notice(id));
  EXPECT_FALSE(registry.lookup_session(id)->plan_reentry_notice_pending);

  // The reminder count saturates and the turn index is still recorded.
  SessionState full;
  // One more increment from this value would wrap to 0 and make a long-reminded session look new.
  // The record is inserted ready-made because counting up to it isn't practical.
  full.plan_reminder_count = std::numeric_limits<std::uint64_t>::max();
  full.session_id = "full";
  registry.insert_session(full);
  EXPECT_TRUE(registry.record_plan_reminder("full", 9));
  EXPECT_EQ(registry.lookup_session("full")->plan_reminder_count, std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(registry.lookup_session("full")->last_plan_reminder_turn, 9u);
}

TEST(SessionRegistry, OnePromptTurnPerSession) {
  SessionRegistry registry;
  const std::string id = registry.create_session("/w", {}).session_id;

  auto missing = registry.begin_prompt_turn("nope");
  ASSERT_FALSE(missing.ok());
  // The two refusals carry different codes: -32602 for an unknown session, -32600 for a session
  // that is busy.
  EXPECT_EQ(missing.error(), (JsonRpcError{-32602, "Session not found: nope", std::nullopt}));
  EXPECT_FALSE(registry.active_prompt_turn("nope"));

  auto first = registry.begin_prompt_turn(id);
  ASSERT_TRUE(first.ok());
  EXPECT_EQ(first->session.session_id, id);
  auto second = registry.begin_prompt_turn(id);
  ASSERT_FALSE(second.ok());
  EXPECT_EQ(second.error(), (JsonRpcError{-32600, "Session already has an active prompt turn", std::nullopt}));
  ASSERT_TRUE(registry.active_prompt_turn(id));
  EXPECT_EQ(registry.active_prompt_turn(id)->turn_id, first->turn.turn_id);  // the first turn is untouched

  // Cancelling raises the running turn's own signal.
  EXPECT_TRUE(registry.cancel_prompt_turn(id));
  // The caller's turn and the registry's share one signal, so raising it through the registry
  // shows in the object returned by begin.
  EXPECT_TRUE(first->turn.interrupt.is_raised());

  // Without a turn id, this ends whichever turn is running. The form with an id, used below,
  // refuses when another turn holds the slot.
  registry.end_prompt_turn(id);
  EXPECT_FALSE(registry.cancel_prompt_turn(id));
  auto third = registry.begin_prompt_turn(id);
  ASSERT_TRUE(third.ok());
  EXPECT_FALSE(third->turn.interrupt.is_raised());  // a fresh signal per turn
  // A late end of the old turn does not free the new turn's slot.
  EXPECT_FALSE(registry.end_prompt_turn(id, first->turn.turn_id));
  EXPECT_TRUE(registry.active_prompt_turn(id));
  { PromptTurnGuard guard(registry, id, third->turn.turn_id); }
  // The guard's block has closed, so its destructor has already ended the third turn.
  EXPECT_FALSE(registry.active_prompt_turn(id));
}

TEST(SessionRegistry, ConcurrentBeginsAdmitExactlyOneTurn) {
  SessionRegistry registry;
  const std::string id = registry.create_session("/w", {}).session_id;
  constexpr int kThreads = 8;
  // A race may not show in a single try, so the contest is repeated on the same session.
  for (int round = 0; round < 50; ++round) {
    std::atomic<int> ready{0}, admitted{0}, refused{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&] {
        // A starting gate: each thread reports itself and spins until all eight are there, so that
        // the begin calls overlap instead of running one after another.
        ++ready;
        while (ready.load() < kThreads) std::this_thread::yield();
        auto r = registry.begin_prompt_turn(id);
        // Just the "already active" error counts as a refusal; any other error would leave the
        // refused count short of seven.
        if (r.ok())
          ++admitted;
        else if (r.error().code == -32600)
          ++refused;
      });
    }
    // Joining comes before the counters are read, and before they go out of scope, since the
    // threads hold references to them.
    for (auto& th : threads) th.join();
    ASSERT_EQ(admitted.load(), 1) << "round " << round;
    ASSERT_EQ(refused.load(), kThreads - 1);
    // Frees the slot for the next round, which would otherwise admit nobody.
    registry.end_prompt_turn(id);
  }
}

TEST(SessionRegistry, ConcurrentCreatesGetDistinctIds) {
  SessionRegistry registry;
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 100; ++i) registry.create_session("/w", {});
    });
  }
  for (auto& th : threads) th.join();
  // Eight threads times 100 creations. A lost session, or one overwriting another, would lower the
  // count.
  EXPECT_EQ(registry.session_ids().size(), 800u);
}

TEST(ResolveCwd, RequestedOrCurrent) {
  // A requested path is returned as given, without checking that it exists; an empty one stands
  // for the process's current directory.
  EXPECT_EQ(resolve_cwd("/no/such/dir").value(), "/no/such/dir");
  EXPECT_EQ(resolve_cwd("").value(), std::filesystem::current_path().string());
}

TEST(SessionRegistry, InitializeFlagIsSetOnce) {
  SessionRegistry registry;
  EXPECT_FALSE(registry.initialized());
  EXPECT_TRUE(registry.mark_initialized());
  // Just the first call reports true, so a repeated initialize can be told from the first one.
  EXPECT_FALSE(registry.mark_initialized());
  EXPECT_TRUE(registry.initialized());
}

}  // namespace
}  // namespace tavik::session
