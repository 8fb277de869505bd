// The conversation a session keeps converted: built a turn at a time it must be what converting
// the whole transcript gives, it reads old entries only once, and it starts over for a list that
// is not the one it read.
#include "engine/executor/conversation_cache.hpp"

#include <gtest/gtest.h>

#include <latch>
#include <thread>

#include "engine-core/context/prune.hpp"
#include "engine/executor/transcript_messages.hpp"
#include "platform/json/member_parse.hpp"
#include "session/entry_shapes.hpp"
#include "engine-core/title/session_title_text.hpp"

namespace {

namespace api = tavik::api;
namespace session = tavik::session;
namespace json = tavik::json;
namespace ex = tavik::engine::executor;
namespace cp = tavik::engine::context_prune;
namespace title = tavik::engine::session_title;
using session::StoredEntry;
using session::TranscriptEntry;

int next_uuid = 0;

TranscriptEntry entry(std::string kind, json::Value value) {
  TranscriptEntry e = TranscriptEntry::make(std::move(kind), std::move(value));
  e.uuid = "e" + std::to_string(++next_uuid);
  return e;
}

json::Value msg(json::Value content) { return json::Value{{"message", {{"content", std::move(content)}}}}; }

TranscriptEntry prompt(const std::string& text) { return entry("user", msg(text)); }
TranscriptEntry answer(const std::string& text) {
  return entry("assistant", msg(json::Value::array({{{"type", "text"}, {"text", text}}})));
}
TranscriptEntry call(const std::string& id, const std::string& name = "Bash") {
  return entry(
      "assistant",
      msg(json::Value::array({{{"type", "tool_use"}, {"id", id}, {"name", name}, {"input", {{"command", "ls"}}}}})));
}
TranscriptEntry result(const std::string& id, const std::string& text = "ok") {
  return entry("user", msg(json::Value::array({{{"type", "tool_result"}, {"tool_use_id", id}, {"content", text}}})));
}
TranscriptEntry boundary() { return entry("system", json::Value{{"subtype", "compact_boundary"}}); }
TranscriptEntry queued(const std::string& text) {
  auto v = msg(text);
  v["queuedCommand"] = true;
  return entry("user", std::move(v));
}

std::string dump_all(const std::vector<api::ModelMessage>& messages) {
  std::string out;
  for (const auto& m : messages) {
    out += m.role == api::ModelRole::User ? "user: " : "assistant: ";
    out += json::dump(api::content_blocks_to_json(m.content));
    out += "\n";
  }
  return out;
}

// A short conversation is kept whole.
std::string dump_all(const ex::LoadedConversation& conversation) {
  EXPECT_EQ(conversation.earlier.count, 0u);
  return dump_all(conversation.recent);
}

struct Transcript {
  const char* name;
  std::vector<TranscriptEntry> entries;
};

std::vector<Transcript> transcripts() {
  return {
      {"plain turns", {prompt("hi"), answer("hello"), prompt("list"), call("t1"), result("t1"), answer("done")}},
      {"a call interrupted mid-history, then more turns",
       {prompt("a"), call("t1"), prompt("[Request interrupted by user]"), answer("stopped"), prompt("b"), call("t2"),
        result("t2"), answer("ok")}},
      {"a call interrupted at the end", {prompt("a"), answer("b"), prompt("c"), call("t9")}},
      {"results split over two user messages",
       {prompt("a"),
        entry("assistant",
              msg(json::Value::array(
                  {{{"type", "tool_use"}, {"id", "x"}, {"name", "Read"}, {"input", json::Value::object()}},
                   {{"type", "tool_use"}, {"id", "y"}, {"name", "Grep"}, {"input", json::Value::object()}}}))),
        result("x"), result("y"), answer("both")}},
      {"a result of another call's run",
       {prompt("a"), call("t1"), result("t1"), call("t2"), result("t1"), answer("z")}},
      {"a result nothing asked for",
       {prompt("a"), answer("b"), prompt("c"), call("t3"), result("t3"), result("ghost")}},
      {"compaction boundary", {prompt("old"), answer("old"), boundary(), prompt("new"), call("t4"), result("t4")}},
      {"queued input and a user run", {prompt("a"), answer("b"), queued("also this"), prompt("c"), answer("d")}},
      {"starts with an answer", {answer("resumed"), prompt("a"), call("t5"), result("t5", "big"), answer("e")}},
  };
}

// The property the cache rests on: however the transcript grew, what it gives is what converting
// the whole transcript gives.
TEST(ConversationCache, GrownEntryByEntryEqualsConvertingTheWhole) {
  for (const auto& t : transcripts()) {
    const std::string expected = dump_all(ex::transcript_to_api_messages(t.entries));
    const std::vector<StoredEntry> all = session::to_stored_entries(t.entries);

    ex::ConversationCache at_once;
    EXPECT_EQ(dump_all(*at_once.conversation(all)), expected) << t.name << " (at once)";

    for (std::size_t step = 1; step <= 3; ++step) {
      ex::ConversationCache grown;
      std::vector<StoredEntry> so_far;
      ex::ReplayConversation last;
      for (std::size_t i = 0; i < all.size(); ++i) {
        so_far.push_back(all[i]);
        if ((i + 1) % step == 0 || i + 1 == all.size()) {
          last = grown.conversation(so_far);
          EXPECT_EQ(dump_all(*last), dump_all(ex::transcript_to_api_messages(session::to_entries(so_far))))
              << t.name << " after " << so_far.size() << " entries, step " << step;
        }
      }
      EXPECT_EQ(dump_all(*last), expected) << t.name << " (grown by " << step << ")";
    }
  }
}

// A long conversation: turns with calls (some failing, one interrupted, an id used again by
// another tool, a result nothing asked for), long prompts with accented letters, prompts too short
// to quote or equal to the cleared marker, queued input, answers with and without text.
std::vector<TranscriptEntry> long_transcript() {
  std::vector<TranscriptEntry> out;
  for (int turn = 0; turn < 45; ++turn) {
    const std::string n = std::to_string(turn);
    if (turn % 7 == 3) {
      out.push_back(prompt("ok"));
    } else if (turn == 11) {
      out.push_back(prompt(std::string(cp::kClearedMarker)));
    } else if (turn % 4 == 0) {
      std::string long_text = "long prompt " + n + " ";
      for (int i = 0; i < 2500 + turn * 7; ++i) long_text += i % 3 == 0 ? "\u00e9" : "a";
      out.push_back(prompt(long_text));
    } else if (turn % 9 == 5) {
      out.push_back(queued("queued " + n));
    } else {
      out.push_back(prompt("question " + n));
    }
    const std::string id = turn == 20 || turn == 30 ? "dup" : "t" + n;
    out.push_back(call(id, turn % 3 == 0 ? "Read" : (turn == 30 ? "Grep" : "Bash")));
    if (turn == 17) continue;  // interrupted: the next prompt follows the call
    auto res = result(id, "out " + n);
    if (turn % 5 == 2) res.value["message"]["content"][0]["is_error"] = true;
    out.push_back(std::move(res));
    if (turn == 25) out.push_back(result("ghost"));
    if (turn % 6 != 1) out.push_back(answer("answer " + n));
  }
  return out;
}

// The cache keeps only its latest messages whole; what it keeps of the older ones must be what
// reading them where they lie gives: the tool calls before every cut, and the title's text. (The
// replay built from it is checked against the whole conversation in history_replay_test.) A
// conversation handed out never changes, though the cache lets go of more behind it.
TEST(ConversationCache, KeepsOfOlderMessagesWhatReadingThemGives) {
  const std::vector<StoredEntry> all = session::to_stored_entries(long_transcript());
  for (std::size_t step : {1u, 7u, 1000u}) {
    ex::ConversationCache kept(ex::kConversationKeptAtLeast);
    ex::ConversationCache whole(1000000);
    std::vector<StoredEntry> so_far;
    ex::ReplayConversation held;
    std::string held_dump;
    for (std::size_t i = 0; i < all.size(); ++i) {
      so_far.push_back(all[i]);
      if ((i + 1) % step != 0 && i + 1 != all.size()) continue;
      auto got = kept.conversation(so_far);
      const auto full = whole.conversation(so_far);
      const std::string where = "step " + std::to_string(step) + ", " + std::to_string(so_far.size()) + " entries";
      ASSERT_EQ(full->earlier.count, 0u) << where;
      ASSERT_EQ(got->size(), full->size()) << where;
      ASSERT_LE(got->recent.size(), full->recent.size()) << where;
      const std::vector<api::ModelMessage> latest(full->recent.end() - static_cast<std::ptrdiff_t>(got->recent.size()),
                                                  full->recent.end());
      EXPECT_EQ(dump_all(got->recent), dump_all(latest)) << where;
      for (std::size_t end = got->earlier.count; end <= got->size(); ++end) {
        EXPECT_EQ(got->tool_calls_before(end), cp::count_tool_calls(full->recent, end)) << where << ", end " << end;
      }
      EXPECT_EQ(title::conversation_text(got->recent, got->earlier.title_text), title::conversation_text(full->recent))
          << where;
      if (held) EXPECT_EQ(dump_all(held->recent) + std::to_string(held->earlier.count), held_dump) << where;
      held = got;
      held_dump = dump_all(held->recent) + std::to_string(held->earlier.count);
    }
    EXPECT_GT(held->earlier.count, 100u) << "step " << step;
    EXPECT_EQ(held->recent.size(), ex::kConversationKeptAtLeast + 1) << "the kept stretch and the open piece";
  }
}

TEST(ConversationCache, ReadsOldEntriesOnlyOnceAndStartsOverForAnotherList) {
  std::vector<StoredEntry> entries = session::to_stored_entries({prompt("first"), answer("one")});
  ex::ConversationCache cache;
  ASSERT_EQ(cache.conversation(entries)->size(), 2u);

  // The same list extended: the entries read before are not read again (a change to one of them
  // does not show), the new ones are.
  entries[0] = StoredEntry(std::string(entries[0].entry_type()), std::string(*entries[0].uuid()),
                           json::dump(msg("rewritten")));
  auto more = session::to_stored_entries({prompt("second"), answer("two")});
  entries.insert(entries.end(), more.begin(), more.end());
  auto grown = cache.conversation(entries);
  ASSERT_EQ(grown->size(), 4u);
  EXPECT_EQ(std::get<api::block::Text>(grown->recent[0].content[0]).text, "first");
  EXPECT_EQ(std::get<api::block::Text>(grown->recent[2].content[0]).text, "second");
  EXPECT_EQ(cache.entries_read(), 4u);

  struct Case {
    const char* name;
    std::vector<StoredEntry> list;
    std::string first_text;
  };
  auto other = session::to_stored_entries({prompt("elsewhere"), answer("x"), prompt("y"), answer("z")});
  std::vector<StoredEntry> shorter(entries.begin(), entries.begin() + 2);
  const std::vector<Case> cases = {
      {"another list as long", other, "elsewhere"},
      {"a shorter list", shorter, "rewritten"},
  };
  for (const auto& c : cases) {
    ex::ConversationCache fresh;
    fresh.conversation(entries);
    auto got = fresh.conversation(c.list);
    EXPECT_EQ(dump_all(*got), dump_all(ex::transcript_to_api_messages(session::to_entries(c.list)))) << c.name;
    EXPECT_EQ(std::get<api::block::Text>(got->recent[0].content[0]).text, c.first_text) << c.name;
  }
}

TEST(ConversationCache, AListHandedOutNeverChanges) {
  std::vector<StoredEntry> entries = session::to_stored_entries({prompt("a"), call("t1")});
  ex::ConversationCache cache;
  auto held = cache.conversation(entries);
  const std::string before = dump_all(*held);
  auto more = session::to_stored_entries({result("t1", "real result"), answer("b")});
  entries.insert(entries.end(), more.begin(), more.end());
  auto next = cache.conversation(entries);
  EXPECT_EQ(dump_all(*held), before) << "the interrupted call's placeholder stays in the list the caller holds";
  EXPECT_NE(held.get(), next.get());
  EXPECT_NE(dump_all(*next).find("real result"), std::string::npos);
  EXPECT_EQ(dump_all(*next).find("interrupted"), std::string::npos);

  // Once nobody holds it, the list is extended where it lies.
  const auto* address = next.get();
  next.reset();
  held.reset();
  auto last = session::to_stored_entries({prompt("c")});
  entries.insert(entries.end(), last.begin(), last.end());
  EXPECT_EQ(cache.conversation(entries).get(), address);
}

// A session just loaded is converted on several threads: the order and content must be the same
// as one thread's.
TEST(ConversationCache, ManyEntriesConvertOnThreadsInOrder) {
  std::vector<TranscriptEntry> entries;
  for (int i = 0; i < 6000; ++i) {
    const std::string id = "c" + std::to_string(i);
    entries.push_back(prompt("question " + std::to_string(i)));
    entries.push_back(call(id));
    entries.push_back(result(id, "result " + std::to_string(i)));
  }
  const auto stored = session::to_stored_entries(entries);
  const auto threaded = ex::convert_stored_entries(stored, 0, stored.size());
  std::vector<api::ModelMessage> serial;
  for (std::size_t i = 0; i < stored.size(); i += 1000) {
    auto part = ex::convert_stored_entries(stored, i, std::min(stored.size(), i + 1000));
    serial.insert(serial.end(), part.begin(), part.end());
  }
  ASSERT_EQ(threaded.size(), stored.size());
  EXPECT_EQ(dump_all(threaded), dump_all(serial));
}

// A long session converted at its first turn (in stretches, on several threads, letting go as it
// goes) gives what the same session grown 2,000 entries at a time (one thread) gives: the
// same latest messages, and the same of the older ones.
TEST(ConversationCache, ALongSessionConvertedAtOnceGivesWhatItGivesGrownInSmallSteps) {
  std::vector<TranscriptEntry> entries = {prompt("before"), answer("old"), boundary()};
  for (int turn = 0; entries.size() < 24000; ++turn) {
    const std::string n = std::to_string(turn);
    entries.push_back(turn % 11 == 4 ? queued("queued " + n) : prompt("question " + n + " caf\u00e9"));
    entries.push_back(call("t" + n, turn % 3 == 0 ? "Read" : "Bash"));
    if (turn % 97 == 5) continue;  // interrupted: the next prompt follows the call
    auto res = result("t" + n, "out " + n);
    if (turn % 5 == 2) res.value["message"]["content"][0]["is_error"] = true;
    entries.push_back(std::move(res));
    if (turn % 89 == 7) entries.push_back(result("ghost" + n));
    if (turn % 4 != 1) entries.push_back(answer("answer " + n));
  }
  const std::vector<StoredEntry> all = session::to_stored_entries(entries);

  ex::ConversationCache at_once;
  const auto loaded = at_once.conversation(all);

  ex::ConversationCache grown;
  ex::ReplayConversation stepped;
  for (std::size_t end = 2000;; end = std::min(all.size(), end + 2000)) {
    stepped = grown.conversation(std::vector<StoredEntry>(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(end)));
    if (end == all.size()) break;
  }

  ASSERT_GT(loaded->earlier.count, 15000u);
  // Its prompts are short: a stretch of its latest entries does not use up the budget of the
  // user's texts, which the rest of is read from the older prompts alone, not by converting every
  // older entry whole.
  EXPECT_LT(at_once.entries_read_whole(), all.size());
  EXPECT_EQ(loaded->size(), stepped->size());
  EXPECT_EQ(loaded->earlier.count, stepped->earlier.count);
  EXPECT_EQ(dump_all(loaded->recent), dump_all(stepped->recent));
  EXPECT_EQ(loaded->tool_calls_before(loaded->size()), stepped->tool_calls_before(stepped->size()));
  EXPECT_EQ(loaded->earlier.user_texts, stepped->earlier.user_texts);
  EXPECT_EQ(loaded->earlier.assistant_text, stepped->earlier.assistant_text);
  EXPECT_EQ(loaded->earlier.title_text, stepped->earlier.title_text);
}

// The shapes of the entries as the store reads them while it loads the session's file (the typed
// prompts among them noted where their text lies).
std::shared_ptr<ex::EntryShapes> shapes_as_loaded(const std::vector<StoredEntry>& all) {
  auto shapes = std::make_shared<ex::EntryShapes>();
  session::EntryShapeReader reader;
  constexpr std::string_view kKeys[] = {"uuid"};
  json::StringMember members[std::size(kKeys)];
  for (std::size_t i = 0; i < all.size(); ++i) {
    reader.start(*shapes, all[i].json());
    EXPECT_TRUE(json::read_string_members(all[i].json(), kKeys, members, reader).ok());
    reader.finish(all[i].entry_type(), i, *shapes);
  }
  shapes->read_to = all.size();
  return shapes;
}

// Two conversations of the same entries give the same messages and keep the same of the older ones.
void expect_same_conversation(const ex::LoadedConversation& got, const ex::LoadedConversation& expected) {
  ASSERT_EQ(got.size(), expected.size());
  EXPECT_EQ(got.earlier.count, expected.earlier.count);
  EXPECT_EQ(dump_all(got.recent), dump_all(expected.recent));
  EXPECT_EQ(got.tool_calls_before(got.size()), expected.tool_calls_before(expected.size()));
  EXPECT_EQ(got.earlier.user_texts, expected.earlier.user_texts);
  EXPECT_EQ(got.earlier.assistant_text, expected.earlier.assistant_text);
  EXPECT_EQ(got.earlier.title_text, expected.earlier.title_text);
}

// A session loaded with its shapes looks for the user's older texts only in the entries that hold
// text: what it quotes of them is what converting every entry gives, whatever else the user's
// entries hold beside their results (a note, text inside a result, a queued input, the row's own
// text, a row shown only in the transcript).
TEST(ConversationCache, ALoadedSessionQuotesTheUsersOlderTextsAsConvertingEveryEntryDoes) {
  std::vector<TranscriptEntry> entries;
  for (int turn = 0; entries.size() < 40000; ++turn) {
    const std::string n = std::to_string(turn);
    if (turn % 13 == 6) {
      entries.push_back(entry("user", json::Value{{"text", "typed " + n}}));
    } else if (turn % 11 == 4) {
      entries.push_back(queued("queued " + n));
    } else if (turn % 3 == 0) {
      entries.push_back(prompt("q" + n + " \"said\"\n\t\u00e9\\"));  // escapes in the stored text
    } else if (turn % 19 == 2) {
      entries.push_back(prompt(""));
    } else {
      entries.push_back(prompt("q" + n));
    }
    entries.push_back(call("t" + n, turn % 3 == 0 ? "Read" : "Bash"));
    // Calls left unanswered and results nobody asked for, which the repair mends, and errors: the
    // tally of the older calls must come out as converting every entry counts it.
    if (turn % 97 == 5) continue;
    auto res = result("t" + n, "out " + n);
    auto& blocks = res.value["message"]["content"];
    if (turn % 7 == 3) blocks.push_back({{"type", "text"}, {"text", "note " + n}});
    if (turn % 5 == 1) blocks[0]["content"] = json::Value::array({{{"type", "text"}, {"text", "inner " + n}}});
    if (turn % 17 == 9) res.value["isVisibleInTranscriptOnly"] = true;
    if (turn % 23 == 4) blocks[0]["is_error"] = true;
    entries.push_back(std::move(res));
    if (turn % 89 == 7) entries.push_back(result("ghost" + n));
    entries.push_back(answer("a" + n));
  }
  const std::vector<StoredEntry> all = session::to_stored_entries(entries);
  ex::ConversationCache plain;
  ex::ConversationCache given;
  auto loaded_shapes = shapes_as_loaded(all);
  const auto prompts = std::count_if(loaded_shapes->messages.begin(), loaded_shapes->messages.end(),
                                     [](const ex::ShapeMessage& message) { return message.prompt_size > 0; });
  EXPECT_GT(prompts, 5000) << "the typed prompts are read where they lie";
  given.give_loaded_shapes(std::move(loaded_shapes));  // the cache reads shapes only it holds
  const auto expected = plain.conversation(all);
  const auto got = given.conversation(all);
  // Its latest entries settle everything but the user's texts, which are read from the older ones.
  EXPECT_LT(given.entries_read_whole(), all.size());
  ASSERT_FALSE(expected->earlier.user_texts.empty());
  expect_same_conversation(*got, *expected);
}

// A session just loaded is converted ahead of its first turn, which may ask while that is still
// under way: it waits for the conversion and reads nothing again. Whichever of the two callers
// comes first converts the entries; the other gets the same conversation.
// A long session whose latest entries do not hold the texts the older messages are kept for (no
// word of the assistant's among them) is converted whole: the shapes it was loaded with are let
// go of unread, and the conversation, and the tally later entries add to, are those of a cache
// that was given none.
TEST(ConversationCache, ShapesGivenForASessionConvertedWholeChangeNothing) {
  std::vector<TranscriptEntry> entries;
  for (int turn = 0; turn < 6000; ++turn) {
    const std::string n = std::to_string(turn);
    entries.push_back(prompt("question " + n + " " + std::string(static_cast<std::size_t>(turn % 7) * 40, 'q')));
    entries.push_back(call("t" + n, turn % 3 == 0 ? "Read" : "Bash"));
    if (turn % 101 == 7) continue;  // unanswered
    entries.push_back(result(turn % 89 == 3 ? "lost" + n : "t" + n, "out " + n));
    entries.push_back(answer("answer " + n));
  }
  for (int k = 0; k < 12000; ++k) {
    entries.push_back(call("late" + std::to_string(k)));
    entries.push_back(result("late" + std::to_string(k)));
  }
  const std::vector<StoredEntry> all = session::to_stored_entries(entries);
  ex::ConversationCache plain;
  ex::ConversationCache given;
  given.give_loaded_shapes(shapes_as_loaded(all));
  const auto expected = plain.conversation(all);
  const auto got = given.conversation(all);
  EXPECT_EQ(plain.entries_read_whole(), all.size()) << "converted whole";
  EXPECT_EQ(given.entries_read_whole(), all.size());
  expect_same_conversation(*got, *expected);

  std::vector<StoredEntry> grown = all;
  for (auto& more : session::to_stored_entries({result("t5", "again"), answer("done")})) grown.push_back(more);
  const auto got_more = given.conversation(grown);
  const auto expected_more = plain.conversation(grown);
  EXPECT_EQ(got_more->tool_calls_before(got_more->size()), expected_more->tool_calls_before(expected_more->size()));
  EXPECT_EQ(dump_all(got_more->recent), dump_all(expected_more->recent));
}

TEST(ConversationCache, TwoCallersAtOnceConvertTheEntriesOnce) {
  std::vector<TranscriptEntry> entries;
  for (int turn = 0; entries.size() < 12000; ++turn) {
    const std::string n = std::to_string(turn);
    entries.push_back(prompt("question " + n));
    entries.push_back(call("t" + n, turn % 3 == 0 ? "Read" : "Bash"));
    entries.push_back(result("t" + n, "out " + n));
    entries.push_back(answer("answer " + n));
  }
  const std::vector<StoredEntry> all = session::to_stored_entries(entries);
  ex::ConversationCache alone;
  std::size_t alone_whole = 0;
  const auto expected = alone.conversation(all, &alone_whole);
  ASSERT_GT(alone_whole, 0u);

  ex::ConversationCache shared;
  std::size_t whole[2] = {0, 0};
  ex::ReplayConversation got[2];
  std::latch start(2);
  {
    std::vector<std::jthread> callers;
    for (int k = 0; k < 2; ++k) {
      callers.emplace_back([&, k] {
        start.arrive_and_wait();
        got[k] = shared.conversation(all, &whole[k]);
      });
    }
  }
  EXPECT_EQ(whole[0] + whole[1], alone_whole) << "one of them converted, the other read nothing";
  EXPECT_TRUE(whole[0] == 0 || whole[1] == 0);
  EXPECT_EQ(shared.entries_read(), all.size());
  for (const auto& conversation : got) {
    ASSERT_NE(conversation, nullptr);
    EXPECT_EQ(conversation->size(), expected->size());
    EXPECT_EQ(conversation->earlier.count, expected->earlier.count);
    EXPECT_EQ(dump_all(conversation->recent), dump_all(expected->recent));
    EXPECT_EQ(conversation->tool_calls_before(conversation->size()), expected->tool_calls_before(expected->size()));
  }
}

TEST(ConversationCache, TheRegistryDropsItWhenTheTranscriptIsReplaced) {
  session::SessionRegistry registry;
  const std::string id = registry.create_session("/w", {}).session_id;
  EXPECT_EQ(ex::conversation_cache(registry, "nope"), nullptr);
  auto cache = ex::conversation_cache(registry, id);
  ASSERT_NE(cache, nullptr);
  EXPECT_EQ(ex::conversation_cache(registry, id), cache);
  ASSERT_TRUE(registry.append_transcript_entries(id, {prompt("a")}));
  EXPECT_EQ(ex::conversation_cache(registry, id), cache) << "an append keeps it";
  ASSERT_TRUE(registry.replace_transcript_entries(id, {prompt("b")}));
  EXPECT_NE(ex::conversation_cache(registry, id), cache);
  registry.remove_session(id);
  EXPECT_EQ(registry.transcript_derived(id), nullptr);
}

}  // namespace
