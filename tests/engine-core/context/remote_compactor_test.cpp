// The remote compactor against the scripted model server's compaction endpoint: the window it
// sends, the request it makes, the token refresh, the classes of its failures and the reading
// of the service's answer.
#include "engine-core/context/remote_compactor.hpp"

#include <gtest/gtest.h>

#include "engine-core/context/compactor_fixture.hpp"
#include "platform/async/runtime.hpp"

namespace {

namespace api = tavik::api;
namespace async = tavik::async;
namespace json = tavik::json;
namespace ts = tavik::testing;
namespace cp = tavik::engine::context_prune;
using Kind = api::ModelClientError::Kind;

using ts::compactors::assistant_text;
using ts::compactors::conversation;
using ts::compactors::text_of;
using ts::compactors::user_text;

// Wraps the body in the two tags on lines of their own. The round-trip test plants one such
// message before the kept tail and one inside it, because the compactor leaves out the first and
// keeps the second.
api::ModelMessage runtime_context(std::string body) {
  return user_text("<system-reminder>\n<runtime_context>\n" + body + "\n</runtime_context>\n</system-reminder>");
}

// Gives the same stored answer to every refresh, a token or an error, and counts the calls so that
// a test can tell one refresh from several.
class FixedRefresher final : public api::TokenRefresher {
 public:
  explicit FixedRefresher(tavik::Result<std::string> answer) : answer_(std::move(answer)) {}
  std::string debug_text() const override { return "FixedRefresher"; }
  async::Task<tavik::Result<std::string>> refresh() override {
    ++calls;
    // answer_ is a member, so this copies it, and a second refresh would get the same answer
    // rather than an emptied one.
    co_return answer_;
  }
  int calls = 0;

 private:
  tavik::Result<std::string> answer_;
};

struct Fixture : ts::compactors::ServedCompactor<cp::RemoteCompactor> {
  std::shared_ptr<FixedRefresher> refresher;

  // The factory holds r by reference, so it has to run while the base is being constructed. Bases
  // are initialised before members, so the options get their copy of the pointer first and only
  // then does the move into refresher empty r. A null r means a compactor that cannot refresh.
  explicit Fixture(std::vector<ts::ScriptedResponse> responses, std::shared_ptr<FixedRefresher> r = nullptr)
      : ServedCompactor(std::move(responses),
                        [&r](const ts::ModelServer& server) { return cp::RemoteCompactor(options(server, r)); }),
        refresher(std::move(r)) {}

  // Static, so that a test can take these options, change one and build a compactor of its own, as
  // the fast mode test does.
  static cp::RemoteCompactor::Options options(const ts::ModelServer& server, std::shared_ptr<FixedRefresher> r) {
    cp::RemoteCompactor::Options o;
    // The trailing slash is deliberate: the request must still arrive at /v1/responses/compact,
    // without a doubled slash.
    o.base_url = server.base_url() + "/v1/";
    o.model = "compact-model";
    o.access_token = "tok-old";
    o.token_refresher = std::move(r);
    return o;
  }

  api::ModelResult<std::vector<api::ModelMessage>> compact(const std::vector<api::ModelMessage>& messages,
                                                           std::optional<std::string> instructions = std::nullopt) {
    // Keeping 4 turns means a tail of eight messages here, so conversation(10) leaves u0 and a1 as
    // the window to summarise and u2 to a9 as the tail. The system text has no effect on the
    // instructions sent, which are compared with the summary prompt alone.
    return run(messages, "ignored system", 4, std::move(instructions));
  }

  json::Value body(std::size_t i) const { return json::Value::parse(server.request_json(i).dump()); }
};

ts::ScriptedResponse summary(std::string text) { return ts::text_response(std::move(text)); }

TEST(RemoteCompactor, EndpointFollowsTheBaseUrl) {
  // All trailing slashes go before the path is added. A base that already ends in the segment
  // "responses" gets only "/compact", while "responses-beta" merely starts like it and gets the
  // full path.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"https://api.example.com/v1", "https://api.example.com/v1/responses/compact"},
      {"https://h/api", "https://h/api/responses/compact"},
      {"https://h/api/", "https://h/api/responses/compact"},
      {"https://h/api//", "https://h/api/responses/compact"},
      {"https://h/backend/responses", "https://h/backend/responses/compact"},
      {"https://h/backend/responses/", "https://h/backend/responses/compact"},
      {"https://h/responses-beta", "https://h/responses-beta/responses/compact"},
      {"https://h/x?q=1", "https://h/x?q=1/responses/compact"},
  };
  for (const auto& [base, url] : cases) EXPECT_EQ(cp::compact_endpoint_url(base), url) << base;
}

TEST(RemoteCompactor, WindowEstimateCountsEachKindOfBlock) {
  api::block::GeneratedImage no_prompt;
  api::block::GeneratedImage with_prompt;
  // 41 bytes give 10 tokens, less than the flat 32 of an image without a prompt, which shows that
  // the prompt's cost replaces the flat charge instead of adding to it.
  with_prompt.revised_prompt = std::string(41, 'p');
  // Four bytes make a token, and each part of a block is rounded down on its own. The search
  // result shows it: a title of 5 bytes and a URL of 11 cost 1 + 2 = 3, where their 16 bytes taken
  // together would cost 4.
  const std::vector<std::pair<api::ContentBlock, std::uint64_t>> cases = {
      {api::block::Text{std::string(7, 'x')}, 1},  // rounded down
      {api::block::Thinking{std::string(8, 't'), std::nullopt}, 2},
      {api::block::Image{}, 1000},
      {api::block::ToolUse{"id", "Bash", json::Value{{"c", "ls"}}}, 1 + 2},  // {"c":"ls"} is 10 bytes
      {api::block::ServerToolUse{"id", "web_search", json::Value::object()}, 2 + 0},
      {api::block::ToolResult{"id", std::string(12, 'r'), false}, 3},
      {api::block::WebSearchResult{"id", {{"title", "https://a.b", std::nullopt}}, std::nullopt}, 1 + 2},
      {no_prompt, 32},
      {with_prompt, 10},
  };
  for (const auto& [block, expected] : cases) {
    EXPECT_EQ(cp::window_estimate(api::ModelMessage{api::ModelRole::User, {block}}), expected)
        << api::content_block_to_json(block).dump();
  }
  // No charge per message: an empty message costs nothing.
  EXPECT_EQ(cp::window_estimate(api::ModelMessage{api::ModelRole::User, {}}), 0u);
}

// window_start takes the messages before the end index and walks back from the newest, adding
// estimates until the next one would pass the budget. With end 4 it adds 100,000 and 1, then stops
// because another 100,000 would make 200,001, over 150,000. The result is the index of the first
// message that fits.
TEST(RemoteCompactor, WindowStopsBeforeTheMessageThatWouldOverflow) {
  const std::string big(400000, 'b');  // 100,000 estimated tokens
  std::vector<api::ModelMessage> m = {user_text(big), user_text(big), user_text("small"), user_text(big)};
  EXPECT_EQ(cp::window_start(m, 4, 150000), 2u);  // big and small fit; the next big would not
  EXPECT_EQ(cp::window_start(m, 3, 150000), 1u);
  EXPECT_EQ(cp::window_start(m, 2, 150000), 1u);  // an older message never reopens the window
  // 600,004 bytes are 150,001 tokens, one over the budget. "old" would fit by itself but is not
  // reached, since the window must run without a gap up to the end index; the start then equals
  // the end.
  std::vector<api::ModelMessage> huge = {user_text("old"), user_text(std::string(600004, 'h'))};
  EXPECT_EQ(cp::window_start(huge, 2, 150000), 2u);  // the newest alone is too large: empty window
  EXPECT_EQ(cp::window_start(conversation(6), 6, 150000), 0u);
}

TEST(RemoteCompactor, SendsTheWindowAndTailAndRebuildsFromTheSummary) {
  // The analysis part must not survive: the checks below look for the summary text in the rebuilt
  // head and for the absence of "thinking".
  Fixture f({summary("<analysis>thinking</analysis><summary>The user built a parser.</summary>")});
  auto m = conversation(10);
  m[1] = runtime_context("old cwd");  // inside the window: not sent
  m[7] = runtime_context("new cwd");  // inside the kept tail: sent and kept
  auto result = f.compact(m, std::string("focus on tests"));
  ASSERT_TRUE(result) << result.error().debug_text();

  ASSERT_EQ(f.server.requests().size(), 1u);
  const auto request = f.server.requests()[0];
  EXPECT_EQ(request.path(), "/v1/responses/compact");
  EXPECT_EQ(request.header("authorization"), "Bearer tok-old");
  EXPECT_EQ(request.header("content-type"), "application/json");
  const json::Value body = f.body(0);
  EXPECT_EQ(body["model"], "compact-model");
  EXPECT_EQ(body["tools"], json::Value::array());
  EXPECT_EQ(body["instructions"], api::compact::summary_prompt("focus on tests"));
  // The options carry no fast mode switch here, so the field is left out altogether rather than
  // sent with some default.
  EXPECT_FALSE(body.contains("service_tier"));
  const std::string input = body["input"].dump();
  EXPECT_NE(input.find("u0"), std::string::npos);
  EXPECT_EQ(input.find("old cwd"), std::string::npos);
  EXPECT_NE(input.find("new cwd"), std::string::npos);
  EXPECT_NE(input.find("a9"), std::string::npos);
  // Nine is u0 plus the eight messages of the tail; the runtime context at index 1 is the one left
  // out.
  EXPECT_EQ(body["input"].size(), 9u);

  // One summary message stands in for the window, followed by the tail unchanged, so result index
  // i + 1 matches original index i + 2.
  ASSERT_EQ(result->size(), 9u);
  const std::string head = text_of(result->front());
  EXPECT_EQ(result->front().role, api::ModelRole::User);
  EXPECT_NE(head.find("Summary:\nThe user built a parser."), std::string::npos);
  EXPECT_EQ(head.find("thinking"), std::string::npos);
  for (std::size_t i = 0; i < 8; ++i) EXPECT_EQ(text_of((*result)[i + 1]), text_of(m[i + 2]));
}

TEST(RemoteCompactor, AnOversizedNewestMessageLeavesOnlyTheTail) {
  Fixture f({summary("short")});
  auto m = conversation(10);
  // Index 1 is the newest message before the tail. At 150,001 estimated tokens it closes the
  // window at once, so u0 is not sent either and the input is the tail alone. The summary message
  // is still put in front of the tail.
  m[1] = assistant_text(std::string(600004, 'x'));
  auto result = f.compact(m);
  ASSERT_TRUE(result);
  EXPECT_EQ(f.body(0)["input"].size(), 8u);
  ASSERT_EQ(result->size(), 9u);
  EXPECT_EQ(text_of((*result)[1]), "u2");
}

TEST(RemoteCompactor, TooFewMessagesSendNothing) {
  // No responses are scripted because no request may be made. Nine messages less a tail of eight
  // leave one to summarise, which is refused, while the ten used elsewhere leave two and pass.
  Fixture f({});
  auto result = f.compact(conversation(9));
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().is(Kind::Protocol));
  EXPECT_EQ(result.error().message(), "too few messages to compact");
  EXPECT_TRUE(f.server.requests().empty());
}

TEST(RemoteCompactor, FailuresAreClassedForRetryAndFallback) {
  struct Case {
    int status;
    std::optional<std::string> retry_after;
    Kind kind;
  };
  // 529 has a class of its own, apart from the other retryable statuses 429 and 500. 409 counts as
  // a bad request, so it is not retried as a passing conflict. 403 is Unauthorized like a 401.
  const std::vector<Case> cases = {
      {529, "2", Kind::Overloaded},          {404, std::nullopt, Kind::BadRequest},
      {429, "3", Kind::Transient},           {500, std::nullopt, Kind::Transient},
      {409, std::nullopt, Kind::BadRequest}, {403, std::nullopt, Kind::Unauthorized},
  };
  for (const auto& c : cases) {
    Fixture f({ts::error_response(c.status, "nope", c.retry_after)});
    auto result = f.compact(conversation(10));
    ASSERT_FALSE(result) << c.status;
    EXPECT_TRUE(result.error().is(c.kind)) << c.status << ": " << result.error().debug_text();
    EXPECT_TRUE(result.error().message().starts_with("compact endpoint returned " + std::to_string(c.status) + ": "))
        << result.error().message();
    if (c.retry_after) {
      EXPECT_EQ(result.error().hint().retry_after, std::chrono::seconds(std::stoi(*c.retry_after))) << c.status;
    }
  }
  // Nobody listening: a transient failure the retry schedule covers.
  cp::RemoteCompactor::Options o;
  o.base_url = "http://127.0.0.1:9";
  o.model = "m";
  cp::RemoteCompactor closed(std::move(o));
  async::Runtime rt;
  auto result = rt.block_on(closed.compact(conversation(10), std::nullopt, 4, std::nullopt, {}));
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().is(Kind::Transient)) << result.error().debug_text();
  // The prefix differs from "compact endpoint returned <status>: ", so a failure to connect can be
  // told from an answer with an error status.
  EXPECT_TRUE(result.error().message().starts_with("compact endpoint: "));
}

TEST(RemoteCompactor, ARefusedTokenIsRefreshedOnceAndKept) {
  auto refresher = std::make_shared<FixedRefresher>(std::string("tok-new"));
  // The first call uses up two responses, the 401 and "s1", and the second call only "s2". Had the
  // new token not been kept, the second call would have started with tok-old again.
  Fixture f({ts::error_response(401, "expired"), summary("s1"), summary("s2")}, refresher);
  ASSERT_TRUE(f.compact(conversation(10)));
  ASSERT_EQ(f.server.requests().size(), 2u);
  EXPECT_EQ(f.server.requests()[1].header("authorization"), "Bearer tok-new");
  EXPECT_EQ(f.server.requests()[1].body, f.server.requests()[0].body);
  // The new token serves every later request.
  ASSERT_TRUE(f.compact(conversation(10)));
  EXPECT_EQ(f.server.requests()[2].header("authorization"), "Bearer tok-new");
  EXPECT_EQ(refresher->calls, 1);
}

TEST(RemoteCompactor, RefreshFailuresAndASecondRefusalAreReported) {
  auto failing = std::make_shared<FixedRefresher>(tavik::Error("no refresh token stored"));
  Fixture f({ts::error_response(401, "expired")}, failing);
  auto result = f.compact(conversation(10));
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().is(Kind::Unauthorized));
  // The refresher's error takes the place of the server's "expired" text, and no second request is
  // sent.
  EXPECT_EQ(result.error().message(), "token refresh failed: no refresh token stored");

  auto working = std::make_shared<FixedRefresher>(std::string("tok-new"));
  // The retry after a refresh happens once. A second 401 ends the call with that answer's own
  // text, so a server that keeps refusing cannot cause a loop.
  Fixture g({ts::error_response(401, "expired"), ts::error_response(401, "still no")}, working);
  auto again = g.compact(conversation(10));
  ASSERT_FALSE(again);
  EXPECT_TRUE(again.error().is(Kind::Unauthorized));
  EXPECT_NE(again.error().message().find("still no"), std::string::npos);
  EXPECT_EQ(g.server.requests().size(), 2u);

  // Without a refresher the first refusal is the answer.
  Fixture h({ts::error_response(401, "expired")});
  EXPECT_FALSE(h.compact(conversation(10)));
  EXPECT_EQ(h.server.requests().size(), 1u);
}

// Each rebuilt message before the tail as "<role letter>:<text>|<text>...".
std::vector<std::string> head_of(const std::vector<api::ModelMessage>& messages, std::size_t tail) {
  std::vector<std::string> out;
  // Written as i + tail < size because size() - tail would wrap around to a huge unsigned number
  // if the list were shorter than the tail.
  for (std::size_t i = 0; i + tail < messages.size(); ++i) {
    std::string line = messages[i].role == api::ModelRole::User ? "U:" : "A:";
    for (std::size_t b = 0; b < messages[i].content.size(); ++b) {
      if (b > 0) line += "|";
      // std::get throws on any block that is not text, so an unexpected kind of block in the head
      // fails the test.
      line += std::get<api::block::Text>(messages[i].content[b]).text;
    }
    out.push_back(std::move(line));
  }
  return out;
}

TEST(RemoteCompactor, AnswersAreReadByTheirItems) {
  // Builds a fresh copy of the last eight messages, u2 to a9, for each call, so no case can see
  // what an earlier one did to its tail.
  const auto tail = [] {
    auto m = conversation(10);
    return std::vector<api::ModelMessage>(m.end() - 8, m.end());
  };
  const std::string empty_summary = "U:" + api::compact::summary_message("", {});
  // Reading is lenient inside the array: unknown items, items that are not objects and parts
  // without string text are skipped, and a message left with no text adds nothing. A system role
  // comes back as a user message. A compaction item with an empty summary still yields the summary
  // message, but a numeric summary adds none.
  const std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
      {R"({"output":[]})", {}},
      {R"({"output":[{"type":"reasoning","summary":[]},{"type":"message","role":"assistant","content":[{"text":""}]}]})",
       {}},
      {R"({"output":[{"type":"message","role":"system","content":[{"type":"output_text","text":"one"},{"text":"two"}]}]})",
       {"U:one|two"}},
      {R"({"output":[{"type":"message","role":"assistant","content":[{"text":"hi"},7,{"text":5}]},"x",{"type":3}]})",
       {"A:hi"}},
      {R"({"output":[{"type":"message","role":"assistant","content":"flat"}]})", {}},
      {R"({"output":[{"type":"compaction","summary":""},{"type":"compaction","summary":7}]})", {empty_summary}},
  };
  for (const auto& [body, head] : cases) {
    auto result = cp::RemoteCompactor::read_answer(body, tail(), {});
    ASSERT_TRUE(result) << body;
    EXPECT_EQ(head_of(*result, 8), head) << body;
    ASSERT_GE(result->size(), 8u);
    EXPECT_EQ(text_of((*result)[result->size() - 8]), "u2");
    EXPECT_EQ(text_of(result->back()), "a9");
  }
  // Strictness applies to the outer form only: valid JSON whose root is not an object, or whose
  // output is absent or not an array, gives this one error. Text that is not JSON gets the
  // separate parse message below.
  for (const std::string bad : {R"({"outputs":[]})", R"({"output":{}})", R"([1])", R"("text")"}) {
    auto result = cp::RemoteCompactor::read_answer(bad, tail(), {});
    ASSERT_FALSE(result) << bad;
    EXPECT_TRUE(result.error().is(Kind::Protocol));
    EXPECT_EQ(result.error().message(), "compact response missing 'output' array") << bad;
  }
  auto broken = cp::RemoteCompactor::read_answer("{not json", tail(), {});
  ASSERT_FALSE(broken);
  EXPECT_TRUE(broken.error().is(Kind::Protocol));
  EXPECT_TRUE(broken.error().message().starts_with("compact response parse: ")) << broken.error().message();
}

TEST(RemoteCompactor, TheFastModeSwitchReachesTheBody) {
  ts::ModelServer server({summary("s")});
  auto o = Fixture::options(server, nullptr);
  // The switch is a shared atomic flag handed over in the options; when it is true the body asks
  // for the "priority" tier.
  o.service_tier = std::make_shared<std::atomic<bool>>(true);
  cp::RemoteCompactor compactor(std::move(o));
  async::Runtime rt;
  ASSERT_TRUE(rt.block_on(compactor.compact(conversation(10), std::nullopt, 4, std::nullopt, {})));
  EXPECT_EQ(server.request_json(0)["service_tier"], "priority");
}

}  // namespace
