/*
 * Pins down the plain value types and helpers around a model call, where exact texts and numbers
 * matter. Content blocks are written to JSON and compared as strings, usage figures in several
 * layouts are read into one struct and merged, and stop reasons are matched by their wire text.
 * HTTP statuses and transport failures become ModelClientError values, whose kind, hint, reason
 * and overflow are read back. The remaining tests cover the Retry-After header, context-length
 * messages, placement of the runtime context and a few small text helpers.
 */
#include <gtest/gtest.h>

#include "api/client.hpp"
#include "api/content.hpp"
#include "api/error.hpp"
#include "api/provider_helpers.hpp"
#include "api/request.hpp"
#include "api/usage.hpp"
#include "api/usage_merge.hpp"
#include "platform/http/types.hpp"
#include "platform/json/json.hpp"

namespace {

namespace api = tavik::api;
namespace json = tavik::json;
using api::ModelClientError;
using K = ModelClientError::Kind;

// Goes through dump(), whose keys come out in alphabetical order in the expected texts, so whole
// strings can be compared.
std::string js(const api::ContentBlock& b) { return json::dump(api::content_block_to_json(b)); }

// An absent optional member is left out entirely, not written as null.
TEST(ContentBlockJson, WritesEachVariantWithOptionalFieldsLeftOut) {
  EXPECT_EQ(js(api::block::Text{"hi"}), R"({"text":"hi","type":"text"})");
  EXPECT_EQ(js(api::block::Thinking{"t", std::nullopt}), R"({"thinking":"t","type":"thinking"})");
  EXPECT_EQ(js(api::block::Thinking{"t", "sig"}), R"({"signature":"sig","thinking":"t","type":"thinking"})");
  EXPECT_EQ(js(api::block::ToolUse{"id1", "Bash", json::Value{{"command", "ls"}}}),
            R"({"id":"id1","input":{"command":"ls"},"name":"Bash","type":"tool_use"})");
  // is_error is written only when true, so an ordinary result has no such key. String content
  // stays a plain string.
  EXPECT_EQ(js(api::block::ToolResult{"id1", std::string("out"), false}),
            R"({"content":"out","tool_use_id":"id1","type":"tool_result"})");
  // An empty block list is still written as [], which keeps it distinct from empty text.
  EXPECT_EQ(js(api::block::ToolResult{"id1", std::vector<api::ToolResultContentBlock>{}, true}),
            R"({"content":[],"is_error":true,"tool_use_id":"id1","type":"tool_result"})");
  api::block::ToolResult doc{
      "id2",
      std::vector<api::ToolResultContentBlock>{api::tool_result::Text{"page"},
                                               api::tool_result::Document{{"base64", "application/pdf", "UERG"}}},
      false};
  EXPECT_EQ(
      js(doc),
      R"({"content":[{"text":"page","type":"text"},{"source":{"data":"UERG","media_type":"application/pdf","type":"base64"},"type":"document"}],"tool_use_id":"id2","type":"tool_result"})");
  EXPECT_EQ(js(api::block::Image{{"base64", "image/png", "iVBO"}}),
            R"({"source":{"data":"iVBO","media_type":"image/png","type":"base64"},"type":"image"})");
  // The id is never set here and is still written as an empty string, because it is not one of the
  // optional fields.
  api::block::GeneratedImage img;
  img.media_type = "image/png";
  img.data = "AAAA";
  EXPECT_EQ(js(img), R"({"data":"AAAA","id":"","media_type":"image/png","type":"generated_image"})");
  api::block::WebSearchResult ws{"srv1", {{"T", "U", std::nullopt}}, std::nullopt};
  EXPECT_EQ(js(ws), R"({"results":[{"title":"T","url":"U"}],"tool_use_id":"srv1","type":"web_search_result"})");
}

TEST(ContentBlockJson, WebSearchItems) {
  auto item = [](const char* text) { return api::parse_web_search_item(*json::parse(text)); };
  // encrypted_content takes precedence over snippet when both are there.
  EXPECT_EQ(item(R"({"title":"T","url":"U","encrypted_content":"E","snippet":"S"})")->snippet, "E");
  // Presence decides, not value: a null encrypted_content still hides the snippet, so the item
  // ends up with none.
  EXPECT_EQ(item(R"({"title":"T","url":"U","encrypted_content":null,"snippet":"S"})")->snippet, std::nullopt);
  EXPECT_EQ(item(R"({"title":"T","url":"U","snippet":"S"})")->snippet, "S");
  // Title and url must both be present, and the title must be a string; otherwise there is no item
  // at all.
  EXPECT_FALSE(item(R"({"title":1,"url":"U"})"));
  EXPECT_FALSE(item(R"({"url":"U"})"));
  EXPECT_FALSE(item(R"("string")"));
}

// Providers name the same counts differently. The first four figures are input, output, cache read
// and cache creation; the last two split the input into its cached and uncached parts.
TEST(Usage, ReadsAndNormalisesCacheFigures) {
  struct Case {
    const char* text;
    api::RawUsage expected;
  };
  // With 100 prompt tokens of which 60 are cached, the uncached part is 100 - 60 = 40. With 50
  // input and 80 cached it stops at 0, where an unsigned subtraction would wrap. Explicit hit and
  // miss counts win over cached_tokens, so 30 and 70 stand against 60. A cached count of 0 in the
  // first details object lets the second one supply 25, leaving 75. An array is read by position.
  const Case cases[] = {
      {R"({"input_tokens":10,"output_tokens":5,"cache_read_input_tokens":7,"cache_creation_input_tokens":3})",
       {10, 5, 7, 3, 0, 0}},
      {R"({"prompt_tokens":100,"completion_tokens":20,"prompt_tokens_details":{"cached_tokens":60}})",
       {100, 20, 0, 0, 60, 40}},
      {R"({"input_tokens":50,"input_tokens_details":{"cached_tokens":80}})", {50, 0, 0, 0, 80, 0}},
      {R"({"prompt_tokens":100,"prompt_cache_hit_tokens":30,"prompt_cache_miss_tokens":70,"prompt_tokens_details":{"cached_tokens":60}})",
       {100, 0, 0, 0, 30, 70}},
      {R"({"prompt_tokens_details":{"cached_tokens":0},"input_tokens_details":{"cached_tokens":25},"input_tokens":100})",
       {100, 0, 0, 0, 25, 75}},
      {R"({"prompt_tokens_details":null})", {}},
      {R"({})", {}},
      {R"({"input_tokens":5,"whatever":[1,{"a":null}]})", {5, 0, 0, 0, 0, 0}},
      {R"([1,2])", {1, 2, 0, 0, 0, 0}},
  };
  for (const auto& c : cases) {
    auto usage = api::read_usage(*json::parse(c.text));
    // Must be fatal, because the next line dereferences the result.
    ASSERT_TRUE(usage) << c.text << ": " << usage.error().message();
    EXPECT_EQ(*usage, c.expected) << c.text;
  }
}

// A stream's last delta often reports only the output count; the input and cache counts of its
// start must survive it, and a later non-zero count wins.
TEST(Usage, MergeKeepsCountsALaterPieceLeavesOut) {
  // A zero counts as not reported. The second piece changes only the output, 1 to 250; the third
  // changes input to 120 and cache creation to 9; an all-zero piece changes nothing. No merge can
  // therefore set a count back to zero.
  api::RawUsage total{100, 1, 40, 5, 30, 70};
  api::merge_usage(total, api::RawUsage{0, 250, 0, 0, 0, 0});
  EXPECT_EQ(total, (api::RawUsage{100, 250, 40, 5, 30, 70}));
  api::merge_usage(total, api::RawUsage{120, 0, 0, 9, 0, 0});
  EXPECT_EQ(total, (api::RawUsage{120, 250, 40, 9, 30, 70}));
  api::merge_usage(total, api::RawUsage{});
  EXPECT_EQ(total, (api::RawUsage{120, 250, 40, 9, 30, 70}));
}

TEST(Usage, RefusesBadCounts) {
  struct Case {
    const char* text;
    const char* error;
  };
  // input_tokens and prompt_tokens are two names for one field, so giving both is a duplicate. A
  // null count is refused, although a null details object is accepted above. 4294967296 is 2^32,
  // one more than a u32 can hold. The array has nine elements where eight are allowed, and its
  // length is what gets reported.
  const Case cases[] = {
      {R"({"input_tokens":1,"prompt_tokens":2})", "duplicate field `input_tokens`"},
      {R"({"input_tokens":null})", "invalid type: null, expected u32"},
      {R"({"input_tokens":-1})", "invalid value: integer `-1`, expected u32"},
      {R"({"input_tokens":4294967296})", "invalid value: integer `4294967296`, expected u32"},
      {R"("x")", "invalid type: string \"x\", expected struct RawUsage"},
      {R"([1,2,3,4,5,6,null,null,9])", "invalid length 9, expected struct RawUsage with 8 elements"},
  };
  for (const auto& c : cases) {
    auto usage = api::read_usage(*json::parse(c.text));
    ASSERT_FALSE(usage) << c.text;
    EXPECT_EQ(usage.error().message(), c.error) << c.text;
  }
}

// Matching is exact and case-sensitive. Text that isn't recognised, even an empty one, becomes
// Other instead of an error, and the original wording is kept for wire_text().
TEST(StopReasonText, ParsesExactWireTexts) {
  EXPECT_EQ(api::parse_stop_reason("refusal").kind(), api::StopReason::Kind::Refusal);
  EXPECT_EQ(api::parse_stop_reason("pause_turn").kind(), api::StopReason::Kind::PauseTurn);
  auto other = api::parse_stop_reason("tool_calls");
  EXPECT_EQ(other.kind(), api::StopReason::Kind::Other);
  EXPECT_EQ(other.wire_text(), "tool_calls");
  EXPECT_EQ(other.debug_text(), R"(Other("tool_calls"))");
  EXPECT_EQ(api::parse_stop_reason("END_TURN").kind(), api::StopReason::Kind::Other);
  EXPECT_EQ(api::parse_stop_reason("").kind(), api::StopReason::Kind::Other);
  EXPECT_EQ(api::parse_stop_reason("end_turn").debug_text(), "EndTurn");
}

TEST(ModelClientErrors, StatusClassesAndDisplayTexts) {
  using namespace std::chrono_literals;
  // The message is the status, a colon and the body. debug_text() escapes the quotes in it, while
  // display() shows them as they are.
  auto e = api::provider::status_error(529, "{\"x\":1}", std::chrono::nanoseconds(3s));
  EXPECT_EQ(e.kind(), K::Overloaded);
  EXPECT_EQ(e.hint().status, 529);
  EXPECT_EQ(e.hint().retry_after, std::chrono::nanoseconds(3s));
  EXPECT_EQ(e.display(), "model client overloaded: 529: {\"x\":1}");
  EXPECT_EQ(
      e.debug_text(),
      R"(Overloaded { message: "529: {\"x\":1}", hint: RetryHint { status: Some(529), retry_after: Some(3s) } })");

  // An empty body still leaves "429: " with its trailing space. The hint carries the status even
  // when there is no wait time.
  auto rate = api::provider::status_error(429, "", std::nullopt);
  EXPECT_EQ(rate.kind(), K::Transient);
  EXPECT_EQ(rate.hint(), (api::RetryHint{429, std::nullopt}));
  EXPECT_EQ(rate.display(), "model client transient failure: 429: ");

  struct Row {
    std::uint16_t status;
    K kind;
  };
  // 408 and 409 are transient although their neighbours are not, and 500 and 599 mark both ends of
  // the transient server range. 600 lies just outside it and is permanent, as are a redirect and
  // the client errors with no class of their own.
  for (auto [status, kind] :
       {Row{401, K::Unauthorized}, Row{403, K::Unauthorized}, Row{400, K::BadRequest}, Row{404, K::BadRequest},
        Row{405, K::BadRequest}, Row{408, K::Transient}, Row{409, K::Transient}, Row{500, K::Transient},
        Row{599, K::Transient}, Row{402, K::Permanent}, Row{406, K::Permanent}, Row{407, K::Permanent},
        Row{410, K::Permanent}, Row{422, K::Permanent}, Row{428, K::Permanent}, Row{600, K::Permanent},
        Row{302, K::Permanent}}) {
    EXPECT_EQ(api::provider::status_error(status, "b", std::nullopt).kind(), kind) << status;
  }

  // The kind supplies the fixed prefix. Cancelled takes no message, so its text ends without a
  // colon.
  EXPECT_EQ(ModelClientError::cancelled().display(), "model client cancelled");
  EXPECT_EQ(ModelClientError::unauthorized("x").display(), "model client unauthorized: x");
  EXPECT_EQ(ModelClientError::bad_request("x").display(), "model client bad request: x");
  EXPECT_EQ(ModelClientError::permanent("x").display(), "model client permanent failure: x");
  EXPECT_EQ(ModelClientError::protocol("x").display(), "model client protocol error: x");
  EXPECT_EQ(ModelClientError::http("x").display(), "model client http error: x");
  EXPECT_EQ(ModelClientError::io("x").display(), "model client io error: x");
  EXPECT_EQ(ModelClientError::other("x").display(), "model client error: x");
}

TEST(ModelClientErrors, SendErrorsByKind) {
  namespace http = tavik::http;
  // Timeouts and failed connections are transient and say which of the two happened. No answer
  // came back, so the hint holds neither a status nor a wait time.
  auto timeout = api::provider::send_error(http::Error(http::ErrorKind::Timeout, tavik::Error("took too long")));
  EXPECT_EQ(timeout.kind(), K::Transient);
  EXPECT_EQ(timeout.hint(), api::RetryHint{});
  EXPECT_EQ(timeout.display(), "model client transient failure: request timed out: took too long");
  auto connect = api::provider::send_error(http::Error(http::ErrorKind::Connect, tavik::Error("refused")));
  EXPECT_EQ(connect.display(), "model client transient failure: connect failed: refused");
  // Other transport errors keep the Http kind and add no words before the cause.
  auto other = api::provider::send_error(http::Error(http::ErrorKind::Other, tavik::Error("reset")));
  EXPECT_EQ(other.display(), "model client http error: reset");
  EXPECT_EQ(api::provider::send_error(http::Error(http::ErrorKind::Cancelled, tavik::Error("c"))).kind(), K::Cancelled);
  // A request that cannot be made as configured is not a transport hiccup to retry.
  EXPECT_EQ(api::provider::send_error(http::Error(http::ErrorKind::Invalid, tavik::Error("ftp://"))).kind(), K::Permanent);
}

TEST(ProviderHelpers, RetryAfterHeader) {
  auto read = [](std::string value) {
    tavik::http::Headers h;
    h.add("Retry-After", std::move(value));
    return api::provider::retry_after(h);
  };
  // White space around the number is ignored, and a leading plus sign is accepted.
  EXPECT_EQ(read(" 7 "), std::chrono::nanoseconds(std::chrono::seconds(7)));
  EXPECT_EQ(read("+5"), std::chrono::nanoseconds(std::chrono::seconds(5)));
  // Only whole, non-negative seconds count. An HTTP date gives no wait time, nor does a number
  // with a control character after it. The last value has 23 digits, too many for 64 bits, and
  // must be refused rather than wrap to a short wait.
  for (const char* bad : {"1.5", "", "Wed, 21 Oct 2015 07:28:00 GMT", "7\x7f", "-1", "99999999999999999999999"}) {
    EXPECT_EQ(read(bad), std::nullopt) << bad;
  }
  EXPECT_EQ(api::provider::retry_after(tavik::http::Headers{}), std::nullopt);
}

TEST(ProviderHelpers, ContextLengthErrors) {
  // The three numbers are taken in the order of the text: input, requested output, limit. Here
  // 190000 + 21333 = 211333 exceeds 200000.
  auto figures = api::provider::is_context_length_error(
      "input length and `max_tokens` exceed context limit: 190000 + 21333 > 200000, decrease input length");
  ASSERT_TRUE(figures);
  EXPECT_EQ(*figures, (api::provider::ContextOverflow{190000, 21333, 200000}));
  // This wording needs its figures: without the limit it is not recognised as an overflow at all.
  EXPECT_EQ(api::provider::is_context_length_error("input length and `max_tokens` exceed context limit: 1 + 2"),
            std::nullopt);
  // An empty ContextOverflow means the error was recognised but gave no figures. Callers have to
  // tell it apart from nullopt, which means some other error.
  EXPECT_EQ(api::provider::is_context_length_error("error: context_length_exceeded"), api::provider::ContextOverflow{});
  EXPECT_EQ(api::provider::is_context_length_error("Your input exceeds the context window of this model"),
            api::provider::ContextOverflow{});
  // The phrase is matched with its case, so the capitalised form isn't recognised.
  EXPECT_EQ(api::provider::is_context_length_error("Context Window Exceeded"), std::nullopt);
  // The text names no output size, so the middle figure stays empty while the tokens used and the
  // maximum are filled in. Cut short before the figures, the same phrase still counts as an
  // overflow.
  EXPECT_EQ(api::provider::is_context_length_error("prompt is too long: 210000 tokens > 200000 maximum"),
            (api::provider::ContextOverflow{210000, std::nullopt, 200000}));
  EXPECT_EQ(api::provider::is_context_length_error("prompt is too long"), api::provider::ContextOverflow{});
}

// The kind is decided where the provider's text arrives: only the kinds a provider uses for a
// refused request carry an overflow, whatever the words of the others.
TEST(ModelClientError, OverflowIsDecidedOnceFromTheProvidersText) {
  using api::ModelClientError;
  const std::string text = "400: prompt is too long: 9000 tokens > 8192 maximum";
  // Both the kind and the words must fit. Transient and protocol errors carry the very text that
  // counts as an overflow for a bad request, and the last row has the right kind with the wrong
  // words.
  const struct {
    const char* name;
    ModelClientError error;
    bool overflow;
  } rows[] = {
      {"bad request", ModelClientError::bad_request(text), true},
      {"permanent", ModelClientError::permanent("context_length_exceeded"), true},
      {"http", ModelClientError::http("context window exceeded"), true},
      {"transient with the same words", ModelClientError::transient(text), false},
      {"protocol with the same words", ModelClientError::protocol(text), false},
      {"bad request about something else", ModelClientError::bad_request("400: invalid model"), false},
  };
  for (const auto& row : rows) EXPECT_EQ(row.error.context_overflow().has_value(), row.overflow) << row.name;
}

// The reason, the status and the provider's message are read once, where the error is made
// from the provider's answer, so that nothing downstream reads the words again.
TEST(ModelClientError, ReasonStatusAndProviderMessageComeFromWhereTheErrorArrives) {
  using R = ModelClientError::Reason;
  struct Case {
    const char* name;
    ModelClientError error;
    R reason;
    std::optional<std::uint16_t> status;
    std::optional<std::string> provider_message;
  };
  // A status comes either from status_error or from a number leading the text, as in "400: No tool
  // call found"; the bad_request row has no number and so no status. The provider's message is
  // found only in a JSON body, and leading white space there does no harm. An HTML body keeps its
  // status, 502, but gives no message. The idle timeout is recognised through with_reason, set by
  // the code that makes the error.
  const Case cases[] = {
      {"a missing previous response",
       api::provider::status_error(400, R"({"error":{"code":"previous_response_not_found","message":"gone"}})",
                                   std::nullopt),
       R::PreviousResponseMissing, 400, "gone"},
      {"the words outside a refused request are not the reason",
       ModelClientError::transient("previous_response_not_found"), R::None, std::nullopt, std::nullopt},
      {"an unanchored tool output", ModelClientError::http("400: No tool call found for function call output x"),
       R::UnanchoredToolOutput, 400, std::nullopt},
      {"the same words in another case", ModelClientError::bad_request("no tool call found for function call output"),
       R::None, std::nullopt, std::nullopt},
      {"a server error with a body", api::provider::status_error(503, " {\"error\": {\"message\": \"busy\"}}", std::nullopt),
       R::None, 503, "busy"},
      {"a body that is no JSON", api::provider::status_error(502, "<html>bad gateway</html>", std::nullopt), R::None,
       502, std::nullopt},
      {"a timed-out frame is told by its maker",
       ModelClientError::http("websocket idle timeout waiting for frame").with_reason(R::IdleTimeout), R::IdleTimeout,
       std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.error.reason(), c.reason) << c.name;
    EXPECT_EQ(c.error.status(), c.status) << c.name;
    EXPECT_EQ(c.error.provider_message(), c.provider_message) << c.name;
  }
}

TEST(ProviderHelpers, RuntimeContextPlacement) {
  // The last message is from the user and holds only text, so the context is added to that message
  // as a second block, and the message count stays at one.
  api::ModelRequest r = api::user_text_request("m", "hello");
  r.runtime_context = "cwd: /x";
  auto out = api::provider::render_runtime_context(r);
  ASSERT_EQ(out.size(), 1u);
  ASSERT_EQ(out[0].content.size(), 2u);
  EXPECT_EQ(std::get<api::block::Text>(out[0].content[1]).text,
            "<system-reminder>\n<runtime_context>\ncwd: /x\n</runtime_context>\n</system-reminder>");
  // Rendering works on a copy. The context is thus never stored in the history, where it would
  // pile up from call to call.
  EXPECT_EQ(r.messages[0].content.size(), 1u) << "the request is not changed";

  // Once the last user message holds a tool result, the context goes into a message of its own
  // after it.
  r.messages[0].content.push_back(api::block::ToolResult{"t", std::string("ok"), false});
  out = api::provider::render_runtime_context(r);
  ASSERT_EQ(out.size(), 2u);
  EXPECT_TRUE(api::provider::is_runtime_context_message(out[1]));
  // Reading the body strips both wrapping tags and gives back exactly what was put in.
  EXPECT_EQ(api::provider::runtime_context_body(out[1]), "cwd: /x");

  // After an assistant message there is no user message at the end to extend, so a new one
  // follows: two messages become three.
  r.messages.push_back({api::ModelRole::Assistant, {api::block::Text{"a"}}});
  EXPECT_EQ(api::provider::render_runtime_context(r).size(), 3u);

  // An empty context adds nothing, not even an empty wrapper.
  r.runtime_context = "";
  EXPECT_EQ(api::provider::render_runtime_context(r).size(), 2u);

  // A wrapper with nothing inside still counts as a context message, and its body is an empty
  // string rather than no value.
  api::ModelMessage empty{
      api::ModelRole::User,
      {api::block::Text{"<system-reminder>\n<runtime_context>\n\n</runtime_context>\n</system-reminder>"}}};
  EXPECT_EQ(api::provider::runtime_context_body(empty), "");
  // The role is part of the test: the same text from the assistant is ordinary output, not
  // context.
  empty.role = api::ModelRole::Assistant;
  EXPECT_FALSE(api::provider::is_runtime_context_message(empty));
}

TEST(ProviderHelpers, ImageGenerationModels) {
  // Capitals in the model name make no difference, and a suffix after a supported name is
  // accepted.
  EXPECT_TRUE(api::provider::supports_image_generation(false, "GPT-5.5"));
  EXPECT_TRUE(api::provider::supports_image_generation(false, "gpt-image-2-mini"));
  // A true first argument rules image generation out even for a model that otherwise supports it.
  EXPECT_FALSE(api::provider::supports_image_generation(true, "gpt-5.5"));
  EXPECT_FALSE(api::provider::supports_image_generation(false, "gpt-image-1"));
  EXPECT_FALSE(api::provider::supports_image_generation(false, "gpt-5"));
}

TEST(OneShotHelpers, TextOfResponsesAndToolResults) {
  api::ModelTurnResponse r;
  // The response's text blocks are joined with nothing between them, and the thinking block is
  // skipped.
  r.content = {api::block::Text{"a"}, api::block::Thinking{"t", {}}, api::block::Text{"b"}};
  EXPECT_EQ(api::provider::message_text(r), "ab");
  // Tool result texts are joined by a line feed instead. The image between them leaves no trace,
  // not even an empty line.
  api::ToolResultContent blocks = std::vector<api::ToolResultContentBlock>{
      api::tool_result::Text{"x"}, api::tool_result::Image{{"base64", "image/png", ""}}, api::tool_result::Text{"y"}};
  EXPECT_EQ(api::compact::tool_result_text(blocks), "x\ny");
  EXPECT_EQ(api::effort_to_json(api::ReasoningEffort::XHigh), json::Value("xhigh"));
}

}  // namespace
