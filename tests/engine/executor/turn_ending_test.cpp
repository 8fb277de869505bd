// How a turn ends once its query is over, told to the log: the end of the event stream says when
// the session its entries go to has left the registry, whether the query's final event came or
// its channel simply closed; a cancelled or failed turn drops that answer without a word.
#include "engine/executor/turn_ending.hpp"

#include <gtest/gtest.h>

#include "api/client.hpp"
#include "api/riradidud/provider.hpp"
#include "platform/async/runtime.hpp"
#include "support/log_capture.hpp"
#include "support/temp_dir.hpp"

namespace tavik::engine::executor {
namespace {

using session::PromptExecutorError;
using session::TurnStopReason;

constexpr std::string_view kMissing = "tavik-engine: session not found when pushing transcript entries";

// The log line of `message` that names `session_id`, or empty.
std::string line_of(const std::string& log, std::string_view message, const std::string& session_id) {
  std::size_t at = 0;
  while ((at = log.find(message, at)) != std::string::npos) {
    const std::size_t start = log.rfind('\n', at) + 1;
    const std::size_t end = log.find('\n', at);
    std::string line = log.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (line.find(session_id) != std::string::npos) return line;
    at += message.size();
  }
  return {};
}

TEST(TurnEndingRecord, OnlyTheEndOfTheStreamLogsASessionMissingFromTheRegistry) {
  tavik::testing::LogCapture capture("tavik_engine::query::executor=warn");
  ASSERT_TRUE(capture.installed());
  tavik::testing::TempDir root("tavik-turn-ending");
  auto options = api::riradidud::default_config();
  options.base_url = "http://127.0.0.1:9";  // never asked: no ending sends a request
  options.api_key = "sk-test";
  auto [provider, http] = api::riradidud::build_provider(options);
  api::ProviderAdapter client(provider, http);

  struct Case {
    const char* name;
    QueryEnding ending;
    bool registered;  // whether the registry still holds the session when the turn ends
    bool warned;
    unsigned answers = 1;  // assistant messages the turn recorded before its query ended
  };
  const Case cases[] = {
      {"finished", QueryEnding::Finished, false, true},
      {"vanished", QueryEnding::Vanished, false, true},
      {"cancelled", QueryEnding::Cancelled, false, false},
      {"failed", QueryEnding::Failed, false, false},
      {"finished-known", QueryEnding::Finished, true, false},
      {"vanished-known", QueryEnding::Vanished, true, false},
      {"vanished-unanswered", QueryEnding::Vanished, true, false, 0},
  };
  auto registry = std::make_shared<session::SessionRegistry>();
  struct Ended {
    std::string session_id;
    session::PromptTurnOutcome outcome;
    std::size_t recorded = 0;
  };
  std::vector<Ended> ended;
  async::Runtime rt;
  for (const Case& c : cases) {
    rt.block_on([&]() -> async::Task<void> {
      session::PromptTurnRequest request;
      request.cwd = root.path().string();
      request.session_id =
          c.registered ? registry->create_session(request.cwd, {}).session_id : std::string("gone-") + c.name;
      TurnRecord turn(root.path() / "projects", registry, request);
      turn.recorded_answers->count = c.answers;
      turn.persist("user", "u-prompt-" + request.session_id,
                   json::Value{{"message", {{"content", "hi"}, {"role", "user"}}}}, "prompt not written");
      QueryEnd end;
      end.ending = c.ending;
      if (c.ending == QueryEnding::Failed) end.error_text = "the provider said no";
      session::PromptTurnOutcome outcome = end_turn(turn, std::move(end), client);
      co_await turn.settle_transcript();
      EXPECT_TRUE(turn.written_entries.empty()) << c.name << ": the entries were not handed over";
      std::size_t recorded = 0;
      registry->read_transcript_entries(request.session_id, [&](const auto& entries) { recorded = entries.size(); });
      ended.push_back({request.session_id, std::move(outcome), recorded});
    }());
  }
  const std::string log = capture.finish();

  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    const Ended& e = ended[i];
    const std::string line = line_of(log, kMissing, e.session_id);
    if (c.warned) {
      EXPECT_NE(line.find("WARN"), std::string::npos) << c.name << "\n" << log;
      EXPECT_NE(line.find("session_id=" + e.session_id), std::string::npos) << c.name << ": " << line;
    } else {
      EXPECT_EQ(line, "") << c.name;
    }
    if (c.registered) EXPECT_GE(e.recorded, 1u) << c.name << ": the session's record never got the entries";

    // The outcome stays what the query's ending makes it.
    const auto* error = std::get_if<PromptExecutorError>(&e.outcome.value);
    switch (c.ending) {
      case QueryEnding::Finished:
        ASSERT_TRUE(std::holds_alternative<TurnStopReason>(e.outcome.value)) << c.name;
        EXPECT_EQ(std::get<TurnStopReason>(e.outcome.value), TurnStopReason::EndTurn) << c.name;
        break;
      case QueryEnding::Vanished:
        ASSERT_NE(error, nullptr) << c.name;
        EXPECT_EQ(error->kind, PromptExecutorError::Kind::Failed) << c.name;
        if (c.answers == 0) {
          // Nothing was answered: the stream's end is told as any answerless end is.
          EXPECT_EQ(error->text, "model stream ended without producing any assistant message") << c.name;
          EXPECT_EQ(line_of(log, "tavik-engine: query event stream closed without a final event", e.session_id), "")
              << c.name;
        } else {
          EXPECT_NE(line_of(log, "tavik-engine: query event stream closed without a final event", e.session_id), "")
              << c.name;
        }
        break;
      case QueryEnding::Cancelled:
        ASSERT_NE(error, nullptr) << c.name;
        EXPECT_EQ(error->kind, PromptExecutorError::Kind::Cancelled) << c.name;
        break;
      case QueryEnding::Failed:
        ASSERT_NE(error, nullptr) << c.name;
        EXPECT_EQ(error->kind, PromptExecutorError::Kind::Failed) << c.name;
        EXPECT_EQ(error->text, "the provider said no") << c.name;
        break;
    }
  }
}

}  // namespace
}  // namespace tavik::engine::executor
