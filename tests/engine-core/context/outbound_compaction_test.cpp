#include "engine-core/context/outbound_compaction.hpp"

#include <gtest/gtest.h>

#include "api/compact.hpp"
#include "api/content.hpp"

namespace {

namespace api = tavik::api;
namespace json = tavik::json;
namespace cp = tavik::engine::context_prune;

api::ModelMessage user_text(std::string t) { return {api::ModelRole::User, {api::block::Text{std::move(t)}}}; }
api::ModelMessage assistant_text(std::string t) {
  return {api::ModelRole::Assistant, {api::block::Text{std::move(t)}}};
}
api::ModelMessage call(std::string id, std::string name) {
  return {api::ModelRole::Assistant, {api::block::ToolUse{std::move(id), std::move(name), json::Value::object()}}};
}
api::ModelMessage result(std::string id, bool error = false) {
  return {api::ModelRole::User, {api::block::ToolResult{std::move(id), std::string("out"), error}}};
}
std::string text_of(const api::ModelMessage& m) { return std::get<api::block::Text>(m.content.at(0)).text; }
// What a compaction with a model leaves as the user message that stands for the earlier part.
std::string cp_summary(std::string_view said) { return api::compact::summary_message(said, {}); }

// Thirty messages cut at ten: the user texts, the tool statistics and the note stand in for the
// first ten; the rest follows unchanged.
TEST(PruneOutbound, CondensesThePartBeforeTheBoundary) {
  std::vector<api::ModelMessage> messages = {
      user_text("first request"), call("r1", "Read"), result("r1"), call("r2", "Read"),
      result("r2", true),         call("b1", "Bash"), result("b1"), user_text("second request"),
      assistant_text("did it"),   user_text("ok"),
  };
  for (int i = 0; i < 20; ++i) messages.push_back(i % 2 ? assistant_text("a" + std::to_string(i)) : user_text("u"));

  auto out = cp::prune_outbound(messages, 10, 10);
  ASSERT_EQ(out.size(), 23u);
  EXPECT_EQ(text_of(out[0]), "first request\n\n---\n\nsecond request");
  EXPECT_EQ(text_of(out[1]),
            "[EXECUTION HISTORY COMPACTION: 3 older tool calls were summarized. Tool calls by name: Bash=1, Read=2. "
            "Results: 2 succeeded, 1 errored. Raw old tool outputs and thinking blocks were omitted.]");
  EXPECT_EQ(text_of(out[2]),
            "[CONTEXT COMPACTION: 10 earlier messages were compacted to stay within the context window. The user "
            "messages above are preserved from the original conversation. The most recent 10 turns follow below.]"
            "\n\nHere is the summary from the previous work:\n\ndid it");
  EXPECT_EQ(text_of(out[3]), "u");
  EXPECT_EQ(text_of(out.back()), "a19");

  // The assistant's last words are cut to 32000 characters.
  std::vector<api::ModelMessage> chatty = {user_text("q"), assistant_text(std::string(40000, 'w')), user_text("next")};
  EXPECT_TRUE(text_of(cp::prune_outbound(chatty, 2, 1)[0]).ends_with("work:\n\n" + std::string(32000, 'w')));
}

TEST(PruneOutbound, BoundariesThatChangeNothingOrMoveBack) {
  const std::vector<api::ModelMessage> plain = {user_text("x"), assistant_text("y"), user_text("z")};
  EXPECT_EQ(cp::prune_outbound(plain, 0, 4).size(), 3u);
  EXPECT_EQ(cp::prune_outbound(plain, 3, 4).size(), 3u);
  EXPECT_EQ(cp::prune_outbound(plain, 9, 4).size(), 3u);

  // A boundary on the results of the call before it keeps both: at 1 that makes it 0.
  const std::vector<api::ModelMessage> paired = {call("c", "Bash"), result("c"), assistant_text("done")};
  auto unchanged = cp::prune_outbound(paired, 1, 4);
  ASSERT_EQ(unchanged.size(), 3u);
  EXPECT_TRUE(std::holds_alternative<api::block::ToolUse>(unchanged[0].content[0]));

  const std::vector<api::ModelMessage> later = {user_text("hello"), assistant_text("a"), call("c", "Bash"), result("c"),
                                                assistant_text("done")};
  auto moved = cp::prune_outbound(later, 3, 2);
  ASSERT_EQ(moved.size(), 2u + 3u);
  EXPECT_TRUE(text_of(moved[1]).starts_with("[CONTEXT COMPACTION: 2 earlier messages"));
  EXPECT_TRUE(std::holds_alternative<api::block::ToolUse>(moved[2].content[0]));

  // Nothing to quote, count or repeat: only the note.
  const std::vector<api::ModelMessage> bare = {user_text("ab"), assistant_text(""), user_text("next")};
  auto noted = cp::prune_outbound(bare, 2, 1);
  ASSERT_EQ(noted.size(), 2u);
  EXPECT_TRUE(text_of(noted[0]).ends_with("The most recent 1 turns follow below.]"));
}

// A cut writes no summary of its own: an earlier compaction's summary among the dropped messages
// is quoted, or what it stood for would be sent nowhere.
TEST(PruneOutbound, QuotesAnEarlierSummaryItDrops) {
  const std::string summary = cp_summary("The user is Ada; the build is fixed.");
  std::vector<api::ModelMessage> messages = {user_text(summary), assistant_text("a1")};
  for (int i = 2; i < 8; ++i)
    messages.push_back(i % 2 ? assistant_text("a" + std::to_string(i)) : user_text("p" + std::to_string(i)));

  for (const auto& out : {cp::prune_outbound(messages, 2, 3), cp::pruned_copy(messages, 2, 3)}) {
    ASSERT_EQ(out.size(), 2u + 6u);
    EXPECT_EQ(text_of(out[0]), summary);
    EXPECT_TRUE(text_of(out[1]).ends_with("work:\n\na1"));
    EXPECT_EQ(text_of(out[2]), "p2");
  }
}

// Beside a new summary the earlier ones are left out, also where a cut quoted them among the
// user's words; without one (a cut) every text is quoted.
TEST(RecentUserTexts, EarlierSummariesBesideANewOne) {
  const std::string summary = cp_summary("Earlier work.") + "\n\nRecent messages are preserved verbatim.";
  const std::string runtime =
      "<system-reminder>\n<runtime_context>\nnow: today, cwd /work, more context "
      "here\n</runtime_context>\n</system-reminder>";
  struct Case {
    std::vector<std::string> texts;  // user messages, oldest first
    std::vector<std::string> beside_summary;
  };
  const Case cases[] = {
      {{summary, "next prompt"}, {"next prompt"}},
      {{"first prompt\n\n---\n\n" + summary + "\n\n---\n\nthird prompt"}, {"first prompt\n\n---\n\nthird prompt"}},
      {{summary + "\n\n---\n\nthird prompt"}, {"third prompt"}},
      {{"first prompt\n\n---\n\n" + summary}, {"first prompt"}},
      {{summary + "\n\n---\n\n" + summary + "\n\n---\n\nlast"}, {"last"}},
      // An opening tag without its closing one is the user's own text.
      {{"<system-generated-history-summary>\nno end"}, {}},
      {{"quote: \n\n---\n\n<system-generated-history-summary>\nno end"},
       {"quote: \n\n---\n\n<system-generated-history-summary>\nno end"}},
      {{runtime, "typed"}, {"typed"}},
  };
  for (const auto& c : cases) {
    std::vector<api::ModelMessage> messages;
    for (const auto& t : c.texts) messages.push_back(user_text(t));
    EXPECT_EQ(cp::recent_user_texts(messages, messages.size(), cp::QuoteFor::NewSummary), c.beside_summary)
        << c.texts.front().substr(0, 60);
    EXPECT_EQ(cp::recent_user_texts(messages, messages.size(), cp::QuoteFor::Cut), c.texts);
  }
}

TEST(RecentUserTexts, BudgetMarkerAndCharacterCut) {
  struct Case {
    std::vector<std::string> texts;  // user messages, oldest first
    std::vector<std::string> taken;
  };
  const std::string huge(100000, 'h');
  std::string accented;
  for (int i = 0; i < 40000; ++i) accented += "\xC3\xA9";
  const Case cases[] = {
      // The newest huge text is cut to 80000 characters and ends the walk.
      {{"older text", huge}, {std::string(80000, 'h')}},
      // The cleared marker is never quoted; another 33-byte text is, and so are 4-byte ones.
      {{"[Old tool result content cleared]", std::string(33, 'm'), "abc", "abcd"}, {std::string(33, 'm'), "abcd"}},
      // Spent budget: the walk stops at the text that fills it exactly.
      {{"never", std::string(80000, 'f')}, {std::string(80000, 'f')}},
      // The cut counts characters: 19999 tokens left allow 79996 characters, more than the
      // 40000 two-byte characters of the older text, so it is taken whole.
      {{accented, "abcd"}, {accented, "abcd"}},
  };
  for (const auto& c : cases) {
    std::vector<api::ModelMessage> messages;
    for (const auto& t : c.texts) messages.push_back(user_text(t));
    EXPECT_EQ(cp::recent_user_texts(messages, messages.size(), cp::QuoteFor::Cut), c.taken)
        << c.texts.front().substr(0, 20);
  }
}

// A conversation that keeps only its latest messages walks them and then the texts an earlier
// walk took of the older ones (perhaps itself built that way): whatever the budget and wherever
// the stretches end, the texts are the ones a single walk over all the messages takes, including
// a text cut inside a two-byte letter down to fewer than four bytes.
TEST(UserTextWalk, TextsTakenInStretchesAreTheOnesTakenInOneWalk) {
  std::vector<api::ModelMessage> messages;
  const char* texts[] = {"abcdefgh",
                         "\xC3\xA9\xC3\xA9\xC3\xA9x",
                         "no",
                         "[Old tool result content cleared]",
                         "\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9",
                         "abcdefghijklm",
                         "xyz1",
                         "a\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9"};
  for (int i = 0; i < 16; ++i) {
    messages.push_back(user_text(texts[i % 8]));
    messages.push_back(i % 3 ? call("c" + std::to_string(i), "Bash") : assistant_text("said"));
  }
  // The texts of a stretch, given those of the stretches before it; read in place or copied, and
  // joined as the condensed head quotes them.
  auto walk_over = [&](std::size_t from, std::size_t to, std::uint64_t budget, const std::vector<std::string>* older) {
    std::vector<std::string> texts[2];
    for (const auto reading : {cp::UserTextWalk::Reading::Copies, cp::UserTextWalk::Reading::InPlace}) {
      cp::UserTextWalk walk(budget, reading);
      for (std::size_t i = to; i-- > from && !walk.done();) walk.take(messages[i]);
      if (older) walk.take_taken(*older);
      texts[reading == cp::UserTextWalk::Reading::InPlace] = walk.texts();
      const auto quoted = cp::preserved_texts_message(walk.texts());
      EXPECT_EQ(walk.joined(), std::get<api::block::Text>(quoted.content.front()).text);
      // Written over the older list itself, as a conversation keeps its older texts, or over another.
      std::vector<std::string> other = {"stale text"};
      walk.texts_into(other);
      EXPECT_EQ(other, walk.texts());
      if (older && reading == cp::UserTextWalk::Reading::InPlace) {
        std::vector<std::string> kept = *older;
        kept.insert(kept.begin() + static_cast<std::ptrdiff_t>(kept.size() / 2), "ab");  // too short to count
        cp::UserTextWalk again(budget, reading);
        for (std::size_t i = to; i-- > from && !again.done();) again.take(messages[i]);
        again.take_taken(kept);
        const auto expected_texts = again.texts();
        again.texts_into(kept);
        EXPECT_EQ(kept, expected_texts);
      }
    }
    EXPECT_EQ(texts[0], texts[1]);
    return texts[0];
  };
  for (std::uint64_t budget = 1; budget <= 14; ++budget) {
    for (std::size_t end = 0; end <= messages.size(); end += 3) {
      const auto expected = cp::recent_user_texts(messages, end, cp::QuoteFor::Cut, budget);
      for (std::size_t first = 0; first <= end; ++first) {
        for (std::size_t second = first; second <= end; second += 2) {
          const auto oldest = walk_over(0, first, budget, nullptr);
          const auto middle = walk_over(first, second, budget, &oldest);
          EXPECT_EQ(walk_over(second, end, budget, &middle), expected)
              << "budget " << budget << ", stretches end at " << first << ", " << second << ", " << end;
        }
      }
    }
  }
}

}  // namespace
