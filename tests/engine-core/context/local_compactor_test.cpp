// The summarising compactor against the scripted model server through a real provider.
#include "engine-core/context/local_compactor.hpp"

#include <gtest/gtest.h>

#include "api/compact.hpp"
#include "api/riradidud/provider.hpp"
#include "engine-core/context/compactor_fixture.hpp"

namespace {

namespace api = tavik::api;
namespace ts = tavik::testing;
namespace cp = tavik::engine::context_prune;
using ts::compactors::assistant_text;
using ts::compactors::text_of;
using ts::compactors::user_text;

// Played with status 400 as a length rejection; the test that scripts three of them appends a word
// to the last, so that the answers can be told apart.
constexpr std::string_view kOverflow = "prompt too long: context window exceeded";

// Even positions are the user's and carry the prefix, odd ones the assistant's: "user says 0",
// "a1", "user says 2". The tests rely on these numbers to tell which messages were summarised,
// quoted or kept.
std::vector<api::ModelMessage> conversation(std::size_t n) { return ts::compactors::conversation(n, "user says "); }

// Needs a server that already has its address, because the address goes into the options before
// the provider is built from them.
std::shared_ptr<api::ModelClient> client(const ts::ModelServer& server) {
  auto options = api::riradidud::default_config();
  options.base_url = server.base_url();
  options.api_key = "sk-test";
  auto [provider, http] = api::riradidud::build_provider(options);
  return std::make_shared<api::ProviderAdapter>(provider, http);
}

// The base gets a factory instead of a finished compactor, since the compactor's client can only
// be built once there is a server to point it at.
struct Fixture : ts::compactors::ServedCompactor<cp::LocalCompactor> {
  explicit Fixture(std::vector<ts::ScriptedResponse> responses)
      : ServedCompactor(std::move(responses), [](const ts::ModelServer& server) {
          return cp::LocalCompactor("summary-model", client(server), api::ReasoningEffort::Low);
        }) {}

  // keep counts pairs of messages: the default 4 leaves the last eight alone, so 10 messages have
  // two to summarise and 12 have four.
  api::ModelResult<std::vector<api::ModelMessage>> compact(const std::vector<api::ModelMessage>& messages,
                                                           std::uint32_t keep = 4,
                                                           std::optional<std::string> instructions = std::nullopt) {
    return run(messages, std::nullopt, keep, std::move(instructions));
  }

  // The rendered conversation the summary request carried.
  std::string summarised(std::size_t i) const {
    const auto body = server.request_json(i);
    const std::string text = body["messages"][0]["content"][0]["text"];
    constexpr std::string_view kMarker = "\n\n--- CONVERSATION TO SUMMARISE ---\n\n";
    // Cuts behind the first marker, so the tests compare the conversation alone, without the
    // prompt in front of it. The marker has to be in the request for the offset to mean anything.
    return text.substr(text.find(kMarker) + kMarker.size());
  }
};

TEST(LocalCompactor, SummarisesTheHeadAndKeepsTheTail) {
  Fixture f({ts::text_response("<analysis>x</analysis><summary>It went well.</summary>")});
  const auto input = conversation(10);
  // The spaces around the instructions matter: the search below expects the words directly between
  // line breaks, so they must arrive trimmed.
  auto out = f.compact(input, 4, " focus on tests ");
  ASSERT_TRUE(out.ok()) << out.error().display();

  const auto body = f.server.request_json(0);
  EXPECT_EQ(body["model"], "summary-model");
  EXPECT_EQ(body["system"], "You are a helpful AI assistant tasked with summarizing conversations.");
  EXPECT_EQ(body["max_tokens"], 4096);
  EXPECT_EQ(body["temperature"], 0.0);
  EXPECT_FALSE(body.contains("tools"));
  ASSERT_EQ(body["messages"].size(), 1u);
  const std::string asked = body["messages"][0]["content"][0]["text"];
  EXPECT_NE(asked.find("Additional Instructions:\nfocus on tests\n\nREMINDER:"), std::string::npos);
  // Being an exact match, this also shows that none of the eight kept messages was sent to the
  // model.
  EXPECT_EQ(f.summarised(0), "[User]: user says 0\n\n[Assistant]: a1\n\n");

  // Quoted user texts, the summary message, then the last eight unchanged.
  ASSERT_EQ(out->size(), 10u);
  EXPECT_EQ(text_of((*out)[0]), "user says 0");
  EXPECT_TRUE(text_of((*out)[1]).find("\n\nSummary:\nIt went well.\n</system-generated-history-summary>") !=
              std::string::npos);
  // Two head messages gave way to two new ones, so a kept message has the same index in both
  // lists.
  for (std::size_t i = 2; i < 10; ++i) EXPECT_EQ(text_of((*out)[i]), text_of(input[i]));
}

TEST(LocalCompactor, RefusesTooShortConversationsBeforeAnyRequest) {
  Fixture f(std::vector<ts::ScriptedResponse>{});
  // Nine messages less the eight kept leave one to summarise, which is refused; the ten of the
  // test above leave two and pass.
  auto out = f.compact(conversation(9));
  ASSERT_FALSE(out.ok());
  EXPECT_EQ(out.error(), api::ModelClientError::protocol("too few messages to compact"));
  EXPECT_TRUE(f.server.requests().empty());
}

// With keep 0 everything is summarised; a result without an assistant message gets the
// acknowledgement at its end.
TEST(LocalCompactor, KeepZeroEndsWithTheAcknowledgement) {
  Fixture f({ts::text_response("all of it")});
  auto out = f.compact({user_text("only question"), user_text("more")}, 0);
  ASSERT_TRUE(out.ok()) << out.error().display();
  // Both user texts share one message, followed by the summary and the acknowledgement. The answer
  // had no summary tags and is accepted all the same.
  ASSERT_EQ(out->size(), 3u);
  EXPECT_EQ(text_of((*out)[0]), "only question\n\n---\n\nmore");
  EXPECT_EQ(out->back().role, api::ModelRole::Assistant);
  EXPECT_EQ(text_of(out->back()), cp::kSummaryAcknowledged);
}

// A length rejection drops the oldest quarter of the range and asks again: 10 messages with
// keep 0 summarise 0..9, then 2..9, then 4..9; the third rejection is the result.
TEST(LocalCompactor, LengthRejectionsShrinkTheRangeThreeTimesAtMost) {
  // A quarter of 10 comes out as 2, and a quarter of the remaining 8 is 2 again, hence the starts
  // at 0, 2 and 4. The word "third" shows that the last rejection is returned, not the first.
  Fixture f({ts::error_response(400, std::string(kOverflow)), ts::error_response(400, std::string(kOverflow)),
             ts::error_response(400, std::string(kOverflow) + " third")});
  auto out = f.compact(conversation(10), 0);
  ASSERT_FALSE(out.ok());
  EXPECT_EQ(out.error().kind(), api::ModelClientError::Kind::BadRequest);
  EXPECT_NE(out.error().message().find("third"), std::string::npos);
  ASSERT_EQ(f.server.requests().size(), 3u);
  EXPECT_TRUE(f.summarised(0).starts_with("[User]: user says 0\n\n"));
  EXPECT_TRUE(f.summarised(1).starts_with("[User]: user says 2\n\n"));
  EXPECT_TRUE(f.summarised(2).starts_with("[User]: user says 4\n\n"));
}

TEST(LocalCompactor, OtherFailuresEndAtOnce) {
  struct Case {
    ts::ScriptedResponse answer;
    api::ModelClientError::Kind kind;
    std::string message_part;
  };
  // A successful answer without any text block: there is nothing to put in place of the head, so
  // the compactor has to report an error instead of dropping those messages.
  ts::ScriptedResponse thinking_only;
  thinking_only.blocks.push_back(ts::thinking_block("pondering", "sig"));
  std::vector<Case> cases = {
      {ts::error_response(401, "invalid key"), api::ModelClientError::Kind::Unauthorized, "invalid key"},
      {thinking_only, api::ModelClientError::Kind::Protocol, "compact model returned empty summary"},
  };
  for (auto& c : cases) {
    // The second answer is bait: a retry would receive it and succeed, which the failed result and
    // the request count of one rule out.
    Fixture f({c.answer, ts::text_response("never asked")});
    const auto input = conversation(12);
    auto out = f.compact(input);
    ASSERT_FALSE(out.ok());
    EXPECT_EQ(out.error().kind(), c.kind);
    EXPECT_NE(out.error().message().find(c.message_part), std::string::npos) << out.error().display();
    EXPECT_EQ(f.server.requests().size(), 1u);
  }
}

// Runtime-context messages are neither summarised nor kept; other tail messages stay as they are.
TEST(LocalCompactor, RuntimeContextIsLeftOut) {
  Fixture f({ts::text_response("sum")});
  auto input = conversation(10);
  const std::string reminder = "<system-reminder>\n<runtime_context>\nfacts\n</runtime_context>\n</system-reminder>";
  input.insert(input.begin(), user_text(reminder));
  // One reminder now leads the head and the other sits second to last, inside the kept tail, so
  // both halves are covered.
  input.insert(input.end() - 1, user_text(reminder));
  auto out = f.compact(input);
  ASSERT_TRUE(out.ok()) << out.error().display();
  EXPECT_EQ(f.summarised(0).find("facts"), std::string::npos);
  for (const auto& m : *out) EXPECT_NE(text_of(m), reminder);
  // Of the 12 messages the last eight are the tail; one of them is a reminder, which leaves seven
  // behind the quoted texts and the summary.
  EXPECT_EQ(out->size(), 2u + 7u);
}

// A second compaction: the earlier summary, whether kept as it was or quoted by a cut made
// without a model, is summarised again and not quoted, so its continuation note appears once;
// the user's words quoted beside it are.
TEST(LocalCompactor, AnEarlierSummaryIsSummarisedNotQuoted) {
  const std::string earlier = api::compact::summary_message("<summary>First.</summary>", {});
  for (const bool quoted_by_a_cut : {false, true}) {
    auto input = conversation(12);
    // Either the summary is the whole message, or it is joined to the user's words with the
    // separator that a cut puts between quoted texts.
    input[0] = user_text(quoted_by_a_cut ? earlier + "\n\n---\n\nuser says 0" : earlier);
    Fixture f({ts::text_response("<summary>Second.</summary>")});
    auto out = f.compact(input);
    ASSERT_TRUE(out.ok()) << out.error().display();
    std::size_t notes = 0;
    for (const auto& m : *out) {
      const std::string text = text_of(m);
      // Moves on by one character after each hit, so two notes inside one message count as two.
      for (std::size_t at = text.find("This session is being continued"); at != std::string::npos;
           at = text.find("This session is being continued", at + 1)) {
        ++notes;
      }
      // The scripted second summary does not repeat "First.", so finding it would mean that the
      // old summary had been quoted.
      EXPECT_EQ(text.find("First."), std::string::npos) << text;
    }
    EXPECT_EQ(notes, 1u) << quoted_by_a_cut;
    // Messages 0 to 3 are summarised, so the user texts at 0 and 2 are candidates. The plain
    // summary at 0 drops out whole; the quoted one loses the summary and keeps "user says 0".
    EXPECT_EQ(text_of((*out)[0]), quoted_by_a_cut ? "user says 0\n\n---\n\nuser says 2" : "user says 2");
  }
}

}  // namespace
