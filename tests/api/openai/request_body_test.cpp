// Chat Completions request bodies, compared byte for byte with golden JSON.
#include "api/openai/request_body.hpp"

#include <gtest/gtest.h>

#include "platform/json/json.hpp"

namespace {

namespace api = tavik::api;
namespace oa = tavik::api::openai;
namespace json = tavik::json;

api::ModelMessage user(std::vector<api::ContentBlock> blocks) { return {api::ModelRole::User, std::move(blocks)}; }
api::ModelMessage assistant(std::vector<api::ContentBlock> blocks) {
  return {api::ModelRole::Assistant, std::move(blocks)};
}
api::MediaSource png() { return {"base64", "image/png", "iVBOR"}; }

// The goldens are compared as text, so key order counts: they list object keys in byte order, for
// example max_tokens, messages, model, stop, stream. A new body field has to go at its sorted
// place in the expected strings.
std::string body_of(const api::ModelRequest& r, const oa::ChatProviderOptions& o = oa::default_config()) {
  return json::dump(oa::build_chat_completions_request_body(r, o));
}

// One message may turn into several wire messages or none, so the results are gathered in an array
// whose dump shows both their number and their order. A system message, for instance, gives an
// empty array.
std::string converted(api::ModelMessage m, oa::ConversionModes modes = {}) {
  json::Value out = json::Value::array();
  for (auto& v : oa::convert_messages(std::move(m), modes)) out.push_back(std::move(v));
  return json::dump(out);
}

// The parse result is dereferenced at once, so the text must be valid JSON, as the literals in
// these tests are.
json::Value parse(std::string_view text) { return *json::parse(text); }

TEST(ChatRequestBody, ConversationWithToolsImagesAndSystemPrompt) {
  api::ModelRequest r;
  r.model = "gpt-4o";
  r.system = "Be brief.";
  r.max_tokens = 1000;
  // The float is widened to a double before it is printed, and 0.7 has no exact binary form, so
  // the golden shows 0.699999988079071 rather than 0.7.
  r.temperature = 0.7f;
  r.stop_sequences = {"END"};
  r.tool_choice = api::ToolChoice::tool("Bash");
  r.tools = {{"Bash", "Run a command", parse(R"({"type":"object","properties":{"command":{"type":"string"}}})")},
             {"Noop", "", parse(R"({"type":"object"})")}};
  // Under the default options the thinking block does not reach the golden for this model, and the
  // trailing true of the tool result leaves no trace there either. The tool input is given as z,
  // command but is sent as a string with its keys sorted: command, then z.
  r.messages = {
      user({api::block::Text{"list files"}, api::block::Image{png()}}),
      assistant({api::block::Thinking{"think", "sig"}, api::block::Text{"Sure."},
                 api::block::ToolUse{"call_1", "Bash", parse(R"({"z":1,"command":"ls"})")}}),
      user({api::block::ToolResult{"call_1", std::string("a.txt\nb.txt"), true}}),
  };
  r.runtime_context = "cwd=/w";
  EXPECT_EQ(
      body_of(r),
      R"({"max_tokens":1000,"messages":[{"content":"Be brief.","role":"system"},)"
      R"({"content":[{"text":"list files","type":"text"},{"image_url":{"url":"data:image/png;base64,iVBOR"},"type":"image_url"}],"role":"user"},)"
      R"({"content":"Sure.","role":"assistant","tool_calls":[{"function":{"arguments":"{\"command\":\"ls\",\"z\":1}","name":"Bash"},"id":"call_1","type":"function"}]},)"
      R"({"content":"a.txt\nb.txt","role":"tool","tool_call_id":"call_1"},)"
      R"({"content":"<system-reminder>\n<runtime_context>\ncwd=/w\n</runtime_context>\n</system-reminder>","role":"user"}],)"
      R"("model":"gpt-4o","stop":["END"],"stream":true,"stream_options":{"include_usage":true},)"
      R"("temperature":0.699999988079071,"tool_choice":{"function":{"name":"Bash"},"type":"function"},)"
      R"("tools":[{"function":{"description":"Run a command","name":"Bash","parameters":{"properties":{"command":{"type":"string"}},"type":"object"}},"type":"function"},)"
      R"({"function":{"description":"","name":"Noop","parameters":{"type":"object"}},"type":"function"}]})");
}

TEST(ChatRequestBody, ToolChoicesAndNonFiniteTemperature) {
  api::ModelRequest r = api::user_text_request("m", "hi");
  struct Case {
    api::ToolChoice::Kind kind;
    const char* wire;
  };
  // Any is the kind whose wire word differs from its name: it is sent as "required".
  for (auto [kind, wire] :
       {Case{api::ToolChoice::Kind::Auto, R"("auto")"}, Case{api::ToolChoice::Kind::Any, R"("required")"},
        Case{api::ToolChoice::Kind::None, R"("none")"}}) {
    r.tool_choice = api::ToolChoice{kind, ""};
    EXPECT_EQ(json::dump(oa::build_chat_completions_request_body(r, oa::default_config())["tool_choice"]), wire);
  }
  r.tool_choice.reset();
  // JSON has no way to write infinity, so the key stays in the body with the value null. The 4096
  // in the golden is what the body carries when the test sets no limit.
  r.temperature = std::numeric_limits<float>::infinity();
  EXPECT_EQ(body_of(r), R"({"max_tokens":4096,"messages":[{"content":"hi","role":"user"}],"model":"m","stream":true,)"
                        R"("stream_options":{"include_usage":true},"temperature":null})");
  r.temperature = 0.5f;
  EXPECT_EQ(oa::build_chat_completions_request_body(r, oa::default_config())["temperature"].dump(), "0.5");
}

TEST(ChatRequestBody, UserMessageConversions) {
  using api::block::Text;
  using api::block::ToolResult;
  namespace tr = api::tool_result;
  struct Case {
    const char* name;
    api::ModelMessage message;
    const char* expected;
  };
  // Tool results come out as role tool messages, whose content is plain text. Several texts are
  // joined by line breaks, so A1 and B1 share one content, and the items follow again as parts of
  // a user message. There the image stands before the text S, though the input has them the other
  // way round. An empty item list adds no such user message, while a message without blocks still
  // gives one with an empty content array.
  std::vector<Case> cases = {
      {"tool result then text", user({ToolResult{"A", std::string("out")}, Text{"T"}}),
       R"([{"content":"out","role":"tool","tool_call_id":"A"},{"content":"T","role":"user"}])"},
      {"text item then image",
       user({ToolResult{"A", std::vector<api::ToolResultContentBlock>{tr::Text{"S"}, tr::Image{png()}}}}),
       R"([{"content":"S","role":"tool","tool_call_id":"A"},{"content":[{"image_url":{"url":"data:image/png;base64,iVBOR"},"type":"image_url"},{"text":"S","type":"text"}],"role":"user"}])"},
      {"two text items",
       user({ToolResult{"A", std::vector<api::ToolResultContentBlock>{tr::Text{"A1"}, tr::Text{"B1"}}}}),
       R"([{"content":"A1\nB1","role":"tool","tool_call_id":"A"},{"content":[{"text":"A1","type":"text"},{"text":"B1","type":"text"}],"role":"user"}])"},
      {"document item",
       user({ToolResult{
           "A", std::vector<api::ToolResultContentBlock>{tr::Document{{"base64", "application/pdf", "JVBE"}}}}}),
       R"([{"content":"","role":"tool","tool_call_id":"A"},{"content":[{"file":{"file_data":"data:application/pdf;base64,JVBE","filename":"document.pdf"},"type":"file"}],"role":"user"}])"},
      {"empty item list", user({ToolResult{"A", std::vector<api::ToolResultContentBlock>{}}}),
       R"([{"content":"","role":"tool","tool_call_id":"A"}])"},
      {"two results in order", user({ToolResult{"A", std::string("1")}, ToolResult{"B", std::string("2")}}),
       R"([{"content":"1","role":"tool","tool_call_id":"A"},{"content":"2","role":"tool","tool_call_id":"B"}])"},
      {"no blocks", user({}), R"([{"content":[],"role":"user"}])"},
      {"system message", api::ModelMessage{api::ModelRole::System, {Text{"x"}}}, "[]"},
  };
  for (auto& c : cases) EXPECT_EQ(converted(std::move(c.message)), c.expected) << c.name;
}

TEST(ChatRequestBody, AssistantMessagesUnderTheConversionModes) {
  using api::block::Text;
  using api::block::Thinking;
  using api::block::ToolUse;
  using RM = oa::ReasoningContentMode;
  using CM = oa::ToolCallContentMode;
  auto only_call = [] { return assistant({Thinking{"why", {}}, ToolUse{"c", "Read", parse(R"({"b":1,"a":2})")}}); };
  const char* call =
      R"("tool_calls":[{"function":{"arguments":"{\"a\":2,\"b\":1}","name":"Read"},"id":"c","type":"function"}])";
  // With the default modes a message that holds a tool call but no text has no content key at all,
  // and its thinking is dropped.
  EXPECT_EQ(converted(only_call()), std::string(R"([{"role":"assistant",)") + call + "}]");
  EXPECT_EQ(converted(only_call(), {RM::Unset, CM::Null}),
            std::string(R"([{"content":null,"role":"assistant",)") + call + "}]");
  EXPECT_EQ(converted(only_call(), {RM::WithToolCalls, CM::EmptyText}),
            std::string(R"([{"content":"","reasoning_content":"why","role":"assistant",)") + call + "}]");
  // Reasoning with WithToolCalls travels only beside tool calls.
  EXPECT_EQ(converted(assistant({Thinking{"why", {}}, Text{"a"}, Text{"b"}}), {RM::WithToolCalls, CM::Unset}),
            R"([{"content":"ab","role":"assistant"}])");
  // Neighbouring thinking blocks are joined with nothing between them, so "w" and "hy" give "why".
  // Always sends it even though the message has no tool call.
  EXPECT_EQ(converted(assistant({Thinking{"w", {}}, Thinking{"hy", {}}, Text{"ab"}}), {RM::Always, CM::Unset}),
            R"([{"content":"ab","reasoning_content":"why","role":"assistant"}])");
  // Only thinking: content is the empty text, never left out.
  EXPECT_EQ(converted(assistant({Thinking{"why", {}}})), R"([{"content":"","role":"assistant"}])");
}

TEST(ChatRequestBody, DeepSeekModelsGetReasoningContentAndThinking) {
  struct Name {
    const char* model;
    bool deepseek;
  };
  // The name is trimmed, compared without regard to case and has to begin with deepseek, so
  // my-deepseek does not count. The literal with the no-break space is split in two because a hex
  // escape takes in the hex digits after it, and D, E and E would be read as part of the escape.
  for (const auto& n : {Name{"  DeepSeek-Chat", true}, Name{"deepseek-reasoner", true},
                        // Unicode white space (no-break, ideographic) is trimmed like a blank.
                        Name{"\xC2\xA0" "DEEPSEEK-v4\xE3\x80\x80", true}, Name{"\tdeepseek\n", true},
                        Name{"my-deepseek", false}, Name{"deep seek", false}, Name{"", false}}) {
    EXPECT_EQ(oa::is_deepseek_model(n.model), n.deepseek) << n.model;
  }
  api::ModelRequest r;
  // The blanks matter for detection alone: the golden carries the model name exactly as given,
  // spaces included.
  r.model = "  DeepSeek-Chat";
  // Missing from the golden below: with thinking enabled the temperature is not sent to a DeepSeek
  // model. It comes back once thinking is disabled.
  r.temperature = 0.5f;
  // The budget of 1000 does not reach the wire; the body says just that thinking is enabled.
  r.thinking = api::ThinkingConfig::enabled(1000);
  r.messages = {user({api::block::Text{"q"}}),
                assistant({api::block::Thinking{"t", {}}, api::block::ToolUse{"c", "X", json::Value::object()}})};
  EXPECT_EQ(
      body_of(r),
      R"({"max_tokens":4096,"messages":[{"content":"q","role":"user"},{"content":"","reasoning_content":"t","role":"assistant",)"
      R"("tool_calls":[{"function":{"arguments":"{}","name":"X"},"id":"c","type":"function"}]}],"model":"  DeepSeek-Chat",)"
      R"("stream":true,"stream_options":{"include_usage":true},"thinking":{"type":"enabled"}})");
  r.thinking = api::ThinkingConfig::disabled();
  auto body = oa::build_chat_completions_request_body(r, oa::default_config());
  EXPECT_EQ(body["thinking"].dump(), R"({"type":"disabled"})");
  EXPECT_EQ(body["temperature"].dump(), "0.5");
  // The same request under another name shows that the special treatment hangs on the model: no
  // thinking field, and the tool call message loses both content and reasoning_content.
  r.model = "gpt-4o";
  body = oa::build_chat_completions_request_body(r, oa::default_config());
  EXPECT_FALSE(body.contains("thinking"));
  EXPECT_FALSE(body["messages"][1].contains("content"));
  EXPECT_FALSE(body["messages"][1].contains("reasoning_content"));
}

TEST(ChatRequestBody, BodyOptionsOmitMergeAndProtectedKeys) {
  api::ModelRequest r = api::user_text_request("m", "hi");
  r.temperature = 0.5f;
  oa::ChatProviderOptions o;
  // Names in the omit list are turned into wire names too, so maxTokens takes max_tokens out of
  // the body. Listing model and messages has no effect, as both are still in the golden.
  o.body_options.omit_body_fields = {"temperature", "maxTokens", "model", "messages"};
  o.body_options.body = parse(R"({"topP":0.9,"model":"other","stream":false,"messages":[],"presencePenalty":1})");
  EXPECT_EQ(body_of(r, o), R"({"messages":[{"content":"hi","role":"user"}],"model":"m","presence_penalty":1,)"
                           R"("stream":true,"stream_options":{"include_usage":true},"top_p":0.9})");

  o = {};
  o.body_options.body = parse(R"({"maxTokens":100,"temperature":0.2})");
  EXPECT_EQ(oa::build_chat_completions_request_body(r, o)["max_tokens"].dump(), "100");
  // extra_body is applied after body, so 50 beats 100. The expected temperature equals the
  // request's own 0.5, and an unbeaten 0.2 from body would show up.
  o.body_options.extra_body = parse(R"({"max_tokens":50,"temperature":0.5})");
  auto body = oa::build_chat_completions_request_body(r, o);
  EXPECT_EQ(body["max_tokens"].dump(), "50");
  EXPECT_EQ(body["temperature"].dump(), "0.5");
  // Two given names with one wire name: the later in byte order wins (maxTokens < max_tokens).
  o = {};
  // T is byte 0x54 and the underscore 0x5F, so max_tokens is applied second and its 2 replaces the
  // 1.
  o.body_options.body = parse(R"({"maxTokens":1,"max_tokens":2})");
  EXPECT_EQ(oa::build_chat_completions_request_body(r, o)["max_tokens"].dump(), "2");
}

TEST(ChatRequestBody, PerModelOptionsMergeOverTheProvidersAndApplyToThatModelOnly) {
  oa::ChatProviderOptions o;
  // The golden for the special model also lacks stream_options: a model's omit list adds to the
  // provider's instead of replacing it.
  o.body_options.omit_body_fields = {"stream_options"};
  o.body_options.body = parse(R"({"topP":0.5,"user":"u"})");
  oa::BodyOptions special;
  special.omit_body_fields = {"topP"};
  special.body = parse(R"({"user":"v"})");
  special.extra_body = parse(R"({"seed":7})");
  o.model_body_options["special"] = special;
  api::ModelRequest r = api::user_text_request("special", "hi");
  // The model's omitted top_p is removed before the merged body sets it again.
  EXPECT_EQ(body_of(r, o), R"({"max_tokens":4096,"messages":[{"content":"hi","role":"user"}],"model":"special",)"
                           R"("seed":7,"stream":true,"top_p":0.5,"user":"v"})");
  // Per-model options are looked up by the exact name. A capital S is enough to miss the entry, so
  // seed and v are gone and the provider's u returns.
  r.model = "Special";
  EXPECT_EQ(body_of(r, o), R"({"max_tokens":4096,"messages":[{"content":"hi","role":"user"}],"model":"Special",)"
                           R"("stream":true,"top_p":0.5,"user":"u"})");
}

// Option names take their wire names at any depth, and effort words are normalised wherever they
// sit; what holds the user's own data (a schema, metadata) reaches the endpoint as written.
TEST(ChatRequestBody, OptionValuesAreNormalised) {
  api::ModelRequest r = api::user_text_request("m", "hi");
  oa::ChatProviderOptions o;
  // Holds maxTokens and topP as property names, which a blind renaming would change. Its keys are
  // already in byte order, so the same text can serve as input and as expected output.
  const char* schema =
      R"({"name":"out","schema":{"properties":{"maxTokens":{"type":"integer"},"topP":{"type":"number"}},)"
      R"("required":["maxTokens"],"type":"object"}})";
  struct Case {
    std::string option;    // one body option object
    std::string key;       // the body key to look at
    std::string expected;  // its value as sent
  };
  // Known effort words are trimmed and lowered under reasoningEffort, so " HIGH " becomes high,
  // while X-High matches no known word and keeps its spelling. A key spelled plain effort keeps
  // its value untouched, blanks included.
  const std::vector<Case> cases = {
      {R"({"reasoningEffort":"X-High"})", "reasoning_effort", R"("X-High")"},
      {R"({"reasoning":{"reasoningEffort":" HIGH "}})", "reasoning", R"({"reasoning_effort":"high"})"},
      // At any depth, through arrays; a text element is never rewritten, an unknown word stays.
      {R"({"reasoning":{"nested":[{"maxTokens":1,"deeper":{"reasoningEffort":"Low "}},"maxTokens"]}})", "reasoning",
       R"({"nested":[{"deeper":{"reasoning_effort":"low"},"max_tokens":1},"maxTokens"]})"},
      {R"({"reasoning":{"effort":" HIGH ","reasoningEffort":"X-High"}})", "reasoning",
       R"({"effort":" HIGH ","reasoning_effort":"X-High"})"},
      // Two keys with one wire name: the later in byte order before renaming wins.
      {R"({"limits":{"maxTokens":1,"max_tokens":2}})", "limits", R"({"max_tokens":2})"},
      // The schema the model is asked to fill keeps its property names, however they are spelled.
      {std::string(R"({"responseFormat":{"json_schema":)") + schema + R"(,"type":"json_schema"}})", "response_format",
       std::string(R"({"json_schema":)") + schema + R"(,"type":"json_schema"})"},
      {std::string(R"({"provider":{"topP":0.5,"json_schema":)") + schema + "}}", "provider",
       std::string(R"({"json_schema":)") + schema + R"(,"top_p":0.5})"},
      {R"({"functions":[{"name":"f","parameters":{"properties":{"topP":{}},"type":"object"}}]})", "functions",
       R"([{"name":"f","parameters":{"properties":{"topP":{}},"type":"object"}}])"},
      {R"({"guided":{"schema":{"properties":{"maxTokens":{}}}}})", "guided",
       R"({"schema":{"properties":{"maxTokens":{}}}})"},
      {R"({"metadata":{"maxTokens":"tag","reasoningEffort":" HIGH "}})", "metadata",
       R"({"maxTokens":"tag","reasoningEffort":" HIGH "})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.option);
    o.body_options.body = parse(c.option);
    auto body = oa::build_chat_completions_request_body(r, o);
    EXPECT_EQ(body[c.key].dump(), c.expected);
    // Several cases put max_tokens inside a nested object; such a value must not override the
    // limit at the top level.
    EXPECT_EQ(body["max_tokens"].dump(), "4096");
  }
  o.body_options.body = json::Value::object();
  o.body_options.extra_body = parse(std::string(R"({"responseFormat":{"json_schema":)") + schema +
                                    R"(,"type":"json_schema"}})");
  auto body = oa::build_chat_completions_request_body(r, o);
  EXPECT_FALSE(body.contains("responseFormat"));
  EXPECT_EQ(body["response_format"].dump(), std::string(R"({"json_schema":)") + schema + R"(,"type":"json_schema"})");
  EXPECT_EQ(body["max_tokens"].dump(), "4096");
  o.body_options.extra_body = json::Value::object();
  o.body_options.body = parse(R"({"reasoningEffort":" Medium "})");
  EXPECT_EQ(oa::build_chat_completions_request_body(r, o)["reasoning_effort"].dump(), R"("medium")");
  // A plain literal, since a raw one would keep the hex escapes as text. The bytes are a no-break
  // space before and an em space after the word, and both are trimmed.
  o.body_options.body = parse("{\"reasoningEffort\":\"\xC2\xA0low\xE2\x80\x83\"}");
  EXPECT_EQ(oa::build_chat_completions_request_body(r, o)["reasoning_effort"].dump(), R"("low")");
  // The request's own effort wins, even over an omitted field.
  o.body_options.omit_body_fields = {"reasoningEffort"};
  r.reasoning_effort = api::ReasoningEffort::XHigh;
  EXPECT_EQ(oa::build_chat_completions_request_body(r, o)["reasoning_effort"].dump(), R"("xhigh")");
}

TEST(ChatRequestBody, PromptCacheKeyAndServiceTier) {
  api::ModelRequest r = api::user_text_request("m", "hi");
  oa::ChatProviderOptions o;
  o.body_options.body = parse(R"({"serviceTier":"flex","prompt_cache_key":"configured"})");
  o.prompt_cache_key = "";
  auto body = oa::build_chat_completions_request_body(r, o);
  EXPECT_EQ(body["service_tier"].dump(), R"("flex")");
  EXPECT_EQ(body["prompt_cache_key"].dump(), R"("")");
  // Without a switch the flex from body went through; a switch that is present and off removes
  // service_tier altogether.
  o.priority_switch = std::make_shared<std::atomic<bool>>(false);
  EXPECT_FALSE(oa::build_chat_completions_request_body(r, o).contains("service_tier"));
  // The builder reads the shared flag when it builds, so flipping it takes effect for the next
  // body without new options. It then overrides flex with priority.
  o.priority_switch->store(true);
  EXPECT_EQ(oa::build_chat_completions_request_body(r, o)["service_tier"].dump(), R"("priority")");
}

}  // namespace
