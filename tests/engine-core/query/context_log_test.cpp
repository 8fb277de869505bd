// Log lines of the context bookkeeping and of a replayed denial, read back from the program's own
// logging (which a process installs once: a binary of its own).
#include <gtest/gtest.h>

#include <fstream>

#include "engine-core/query/history_budget.hpp"
#include "engine-core/query/transcript.hpp"
#include "session/transcript_writer.hpp"
#include "platform/async/runtime.hpp"
#include "support/log_capture.hpp"
#include "support/temp_dir.hpp"
#include "tool/call_road.hpp"
#include "tool/registry.hpp"

namespace {

namespace api = tavik::api;
namespace async = tavik::async;
namespace json = tavik::json;
namespace tool = tavik::tool;
namespace cm = tavik::engine::context_manager;
namespace cp = tavik::engine::context_prune;

// Returns its input unchanged, so a call that gets past the gate succeeds and the test is left
// with just the log line to examine.
class Echo final : public tool::Tool {
 public:
  std::string name() const override { return "Echo"; }
  std::string_view description() const override { return "echo"; }
  std::string_view prompt() const override { return "echo"; }
  json::Value input_schema() const override { return {{"type", "object"}}; }
  async::Task<tool::ToolCallOutcome> call(json::Value input, const tool::ToolContext&) const override {
    co_return input;
  }
};

// The line of the log holding `message`, or empty.
std::string line_with(const std::string& log, std::string_view message) {
  // Takes the first occurrence and widens it to the line breaks on both sides; npos on the left
  // means the log's first line, npos on the right its last. In "a\nb msg\nc" a search for "msg"
  // hits index 4, the break before it is at 1 and the one after at 7, so substr(2, 5) yields "b
  // msg".
  const auto at = log.find(message);
  if (at == std::string::npos) return {};
  const auto begin = log.rfind('\n', at);
  const auto start = begin == std::string::npos ? 0 : begin + 1;
  const auto end = log.find('\n', at);
  return log.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

// Drives three sources of log lines in turn, then ends the capture and checks them all against one
// text. Fields are matched as substrings, so their order within a line is free.
TEST(ContextLogLines, UsageRecomputationAndDenialReplayNameTheirFields) {
  // Debug lines pass only for the context manager's own target: the usage line proves it has it.
  tavik::testing::LogCapture capture("tavik_engine=info,tavik_engine::context_manager=debug");
  ASSERT_TRUE(capture.installed());

  cp::ContextState budget(32000);
  const std::vector<api::ModelMessage> messages = {{api::ModelRole::User, {api::block::Text{std::string(400, 'x')}}}};
  // The baseline covers one message, which is the whole conversation, so nothing is left to
  // estimate and the result is exactly 5000; without it the 400-byte text would count as 4 + 100
  // tokens.
  cm::recompute_usage(messages, std::nullopt, cm::UsageBaseline{1, 5000}, budget, nullptr);

  tool::ToolRegistry registry;
  registry.add(std::make_shared<Echo>());
  // The call id and the replay reason travel on the context, not as arguments of the call; the log
  // line checked below has to carry the id given here.
  auto context = tool::ToolContext{}.with_tool_call_id("toolu_replayed_7").with_denial_replay("user approved");
  async::Runtime rt;
  auto out = rt.block_on(tool::run_tool_call(registry, "Echo", json::Value{{"k", 1}}, context, nullptr));
  ASSERT_TRUE(out.ok());

  // A labelled transcript entry whose write fails (the projects root is a file).
  tavik::testing::TempDir dir("tavik-persist");
  // The temporary stream is destroyed at the end of this statement, so the file exists and is
  // closed before the writer starts. A regular file where a directory is needed makes every path
  // beneath it impossible to create.
  std::ofstream(dir.path() / "blocked") << "x";
  std::vector<tavik::session::TranscriptEntry> written;
  // The root is taken by value and so lives in the coroutine frame. `written` is a reference,
  // which holds because block_on returns after the coroutine has ended and the vector outlives
  // both.
  rt.block_on([](std::filesystem::path root, std::vector<tavik::session::TranscriptEntry>& written)
                  -> async::Task<void> {
    tavik::session::TranscriptWriter blocked(root, "/work/project", "session-9");
    tavik::engine::transcript::persist_entry(
        blocked, tavik::session::TranscriptEntry::make("user", json::Value{{"message", {{"content", "hi"}}}}), written,
        "durable runtime context");
    // The trailing 3 is what the log must show as iteration=3; the next append leaves that member
    // out.
    blocked.append(tavik::session::TranscriptEntry::make("assistant", json::Value{{"iteration", 3}}),
                   tavik::session::TranscriptWriteWarning{"tavik-engine failed to persist assistant message to transcript",
                                                          "tavik_engine::query::executor", std::nullopt, 3});
    blocked.append(tavik::session::TranscriptEntry::make("user", json::Value{{"isMeta", true}}),
                   tavik::session::TranscriptWriteWarning{"tavik-engine failed to persist attachment injection",
                                                          "tavik_engine::query::executor", std::nullopt});
    // Awaited while the writer is still alive and before the capture is finished, so the failures
    // of the three entries can reach the text that is searched.
    co_await blocked.settle();
  }(dir.path() / "blocked", written));
  // The entry is kept in memory although its write to disk failed. The two direct appends are not
  // given this vector, so the count stays at one.
  EXPECT_EQ(written.size(), 1u);

  const std::string log = capture.finish();
  const std::string usage = line_with(log, "context manager: recomputed estimated context usage");
  ASSERT_FALSE(usage.empty()) << log;
  EXPECT_NE(usage.find("estimated_input_tokens=5000"), std::string::npos) << usage;
  EXPECT_NE(usage.find("has_baseline=true"), std::string::npos) << usage;

  const std::string replay = line_with(log, "bypassing permission gate for explicit denial replay");
  ASSERT_FALSE(replay.empty()) << log;
  EXPECT_NE(replay.find("tool=Echo"), std::string::npos) << replay;
  EXPECT_NE(replay.find("tool_use_id=toolu_replayed_7"), std::string::npos) << replay;
  EXPECT_NE(replay.find("reason"), std::string::npos) << replay;

  const std::string persist = line_with(log, "tavik-engine failed to persist transcript entry");
  ASSERT_FALSE(persist.empty()) << log;
  EXPECT_NE(persist.find("label=\"durable runtime context\""), std::string::npos) << persist;
  EXPECT_NE(persist.find("session_id=session-9"), std::string::npos) << persist;
  EXPECT_NE(persist.find("error="), std::string::npos) << persist;
  // An assistant answer's failed write names the query loop's iteration too.
  const std::string answer = line_with(log, "tavik-engine failed to persist assistant message to transcript");
  ASSERT_FALSE(answer.empty()) << log;
  EXPECT_NE(answer.find("iteration=3"), std::string::npos) << answer;
  EXPECT_NE(answer.find("session_id=session-9"), std::string::npos) << answer;
  // The turn's other entries name the error and the session, nothing more.
  const std::string injection = line_with(log, "tavik-engine failed to persist attachment injection");
  ASSERT_FALSE(injection.empty()) << log;
  EXPECT_NE(injection.find("session_id=session-9"), std::string::npos) << injection;
  EXPECT_NE(injection.find("error="), std::string::npos) << injection;
  for (const std::string& line : {answer, injection}) EXPECT_EQ(line.find("uuid="), std::string::npos) << line;
}

}  // namespace
