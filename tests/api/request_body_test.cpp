/*
 * Compares the JSON bodies built from a `ModelRequest` with exact strings, then checks the URL and
 * headers that go with such a body. The golden and cache tests start from `full_request`, while
 * the others start from a small text request and change a few fields at a time. The expected
 * strings have their object keys in alphabetical order, so they depend on `json::dump` writing
 * them that way.
 */
#include "api/riradidud/request_body.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "api/riradidud/provider.hpp"
#include "platform/json/json.hpp"

namespace {

namespace api = tavik::api;
namespace json = tavik::json;
namespace rr = tavik::api::riradidud;
using Mode = rr::PromptCacheMode;

// Mixes parts that reach the body with parts that must be left out. The system-role message, the
// server tool use and its search result have no trace in the golden string; the system prompt
// comes from `system` alone.
api::ModelRequest full_request() {
  api::ModelRequest r;
  r.model = "rira-large";
  r.system = "You are terse.";
  r.max_tokens = 8192;
  // The float is widened to double when written, so 0.7f appears in the golden body as
  // 0.699999988079071. The 0.5 used in a later test is exact in binary and prints as it stands.
  r.temperature = 0.7f;
  r.stop_sequences = {"STOP"};
  r.metadata = json::Value{{"user_id", "u1"}};
  // The second tool has an empty description, which is still written as "" and not dropped.
  r.tools = {{"Bash", "Runs a command", json::Value{{"type", "object"}}},
             {"Read", "", json::Value{{"type", "object"}}}};
  r.tool_choice = api::ToolChoice::tool("Bash");
  r.messages = {
      {api::ModelRole::System, {api::block::Text{"never sent"}}},
      {api::ModelRole::User, {api::block::Text{"list files"}}},
      {api::ModelRole::Assistant,
       {api::block::Thinking{"hmm", "sig"}, api::block::Text{"ok"},
        api::block::ToolUse{"toolu_1", "Bash", json::Value{{"command", "ls"}}},
        api::block::ServerToolUse{"srv_1", "web_search", json::Value::object()},
        api::block::WebSearchResult{"srv_1", {}, std::nullopt}}},
      {api::ModelRole::User, {api::block::ToolResult{"toolu_1", std::string(""), false}}},
  };
  // Becomes an extra user message at the very end, wrapped in reminder tags, and is not joined to
  // the system prompt or to the tool result before it.
  r.runtime_context = "cwd: /work";
  return r;
}

TEST(RiradidudBody, GoldenFullRequest) {
  const std::string got = json::dump(rr::build_riradidud_request_body(full_request(), Mode::None));
  const std::string expected =
      R"({"max_tokens":8192,"messages":[)"
      R"({"content":[{"text":"list files","type":"text"}],"role":"user"},)"
      R"({"content":[{"signature":"sig","thinking":"hmm","type":"thinking"},{"text":"ok","type":"text"},)"
      R"({"id":"toolu_1","input":{"command":"ls"},"name":"Bash","type":"tool_use"}],"role":"assistant"},)"
      R"({"content":[{"tool_use_id":"toolu_1","type":"tool_result"}],"role":"user"},)"
      R"({"content":[{"text":"<system-reminder>\n<runtime_context>\ncwd: /work\n</runtime_context>\n</system-reminder>","type":"text"}],"role":"user"}],)"
      R"("metadata":{"user_id":"u1"},"model":"rira-large","stop_sequences":["STOP"],"stream":true,)"
      R"("system":"You are terse.","temperature":0.699999988079071,"tool_choice":{"name":"Bash","type":"tool"},)"
      R"("tools":[{"description":"Runs a command","input_schema":{"type":"object"},"name":"Bash"},)"
      R"({"description":"","input_schema":{"type":"object"},"name":"Read"}]})";
  EXPECT_EQ(got, expected);
}

TEST(RiradidudBody, PromptCacheBreakpoints) {
  // A null pointer stands for a setting that is absent and gives `None`. Letter case and
  // surrounding spaces do not matter in the other values.
  EXPECT_EQ(rr::prompt_cache_mode(nullptr), Mode::None);
  EXPECT_EQ(rr::prompt_cache_mode("  FALSE "), Mode::None);
  EXPECT_EQ(rr::prompt_cache_mode(" System-Tools "), Mode::SystemAndTools);
  EXPECT_EQ(rr::prompt_cache_mode("1"), Mode::SystemAndTools);
  EXPECT_EQ(rr::prompt_cache_mode("tools"), Mode::Tools);
  EXPECT_EQ(rr::prompt_cache_mode("system"), Mode::System);

  auto r = full_request();
  r.web_search = api::WebSearchOptions{};
  r.web_search->max_uses = 3;
  r.web_search->allowed_domains = std::vector<std::string>{"example.com"};
  auto body = rr::build_riradidud_request_body(r, Mode::SystemAndTools);
  // A cache marker needs an object to sit on, so the system prompt changes from a plain string to
  // a list with one text block. In `Tools` mode it stays a string, as the end of this test checks.
  EXPECT_EQ(json::dump(body["system"]),
            R"([{"cache_control":{"type":"ephemeral"},"text":"You are terse.","type":"text"}])");
  // The web search entry comes after the request's own tools and carries no marker. The marker
  // goes on the last ordinary tool, here index 1 of 3.
  ASSERT_EQ(body["tools"].size(), 3u);
  EXPECT_FALSE(body["tools"][0].contains("cache_control"));
  EXPECT_EQ(json::dump(body["tools"][1]["cache_control"]), R"({"type":"ephemeral"})");
  EXPECT_EQ(json::dump(body["tools"][2]),
            R"({"allowed_domains":["example.com"],"max_uses":3,"type":"web_search_20250305"})");

  auto none = rr::build_riradidud_request_body(r, Mode::None);
  EXPECT_EQ(json::dump(none).find("cache_control"), std::string::npos);

  // With no ordinary tools left there is nothing to mark: the web search entry stands alone and
  // unmarked even though the mode asks for tool caching.
  r.tools.clear();
  auto tools_only = rr::build_riradidud_request_body(r, Mode::Tools);
  EXPECT_EQ(json::dump(tools_only["tools"]),
            R"([{"allowed_domains":["example.com"],"max_uses":3,"type":"web_search_20250305"}])");
  EXPECT_TRUE(tools_only["system"].is_string());
}

TEST(RiradidudBody, ThinkingBudgetAndTemperature) {
  auto r = api::user_text_request("m", "q");
  r.temperature = 0.5f;
  // The budget must stay below `max_tokens`. The text request has 4096 by default, so 10000 is
  // lowered to 4095. While thinking is on the temperature is left out, and it returns once
  // thinking is disabled below.
  r.thinking = api::ThinkingConfig::enabled(10000);
  auto body = rr::build_riradidud_request_body(r, Mode::None);
  EXPECT_EQ(json::dump(body["thinking"]), R"({"budget_tokens":4095,"type":"enabled"})");
  EXPECT_FALSE(body.contains("temperature"));

  r.thinking = api::ThinkingConfig::enabled(1024);
  r.max_tokens = 8192;
  EXPECT_EQ(rr::build_riradidud_request_body(r, Mode::None)["thinking"]["budget_tokens"], 1024);

  // Zero is the edge of the "one less than `max_tokens`" rule: the budget has to stop at 0 and not
  // wrap round to a huge unsigned number.
  r.max_tokens = 0;
  EXPECT_EQ(rr::build_riradidud_request_body(r, Mode::None)["thinking"]["budget_tokens"], 0);

  r.thinking = api::ThinkingConfig::disabled();
  body = rr::build_riradidud_request_body(r, Mode::None);
  EXPECT_FALSE(body.contains("thinking"));
  EXPECT_EQ(json::dump(body["temperature"]), "0.5");

  // JSON has no way to write infinity, so the key stays and its value is null.
  r.temperature = std::numeric_limits<float>::infinity();
  EXPECT_TRUE(rr::build_riradidud_request_body(r, Mode::None)["temperature"].is_null());
}

TEST(RiradidudBody, ToolChoicesAndContextEdits) {
  auto r = api::user_text_request("m", "q");
  // The choice is written even though this request has no tools.
  r.tool_choice = api::ToolChoice{api::ToolChoice::Kind::None, {}};
  EXPECT_EQ(json::dump(rr::build_riradidud_request_body(r, Mode::None)["tool_choice"]), R"({"type":"none"})");

  // A list that is set but empty still gives an `edits` key. Only a request that never set the
  // list omits `context_management`, as the last part of this test shows.
  r.context_management = std::vector<api::ContextEdit>{};
  EXPECT_EQ(json::dump(rr::build_riradidud_request_body(r, Mode::None)["context_management"]), R"({"edits":[]})");

  api::edit::ClearToolUses clear;
  clear.trigger = api::EditLimit{"input_tokens", 100000};
  clear.exclude_tools = std::vector<std::string>{"Read"};
  // What to keep is either a word or a limit: the first is written as a bare string, the second as
  // an object with `type` and `value`. Fields left unset on `clear` do not appear in the output.
  r.context_management = std::vector<api::ContextEdit>{clear, api::edit::ClearThinking{std::string("all")},
                                                       api::edit::ClearThinking{api::EditLimit{"thinking_turns", 2}}};
  EXPECT_EQ(
      json::dump(rr::build_riradidud_request_body(r, Mode::None)["context_management"]),
      R"({"edits":[{"exclude_tools":["Read"],"trigger":{"type":"input_tokens","value":100000},"type":"clear_tool_uses_20250919"},)"
      R"({"keep":"all","type":"clear_thinking_20251015"},)"
      R"({"keep":{"type":"thinking_turns","value":2},"type":"clear_thinking_20251015"}]})");

  api::ModelRequest none = api::user_text_request("m", "q");
  EXPECT_FALSE(rr::build_riradidud_request_body(none, Mode::None).contains("context_management"));
  EXPECT_FALSE(rr::build_riradidud_request_body(none, Mode::None).contains("tools"));
}

// Only a message that is nothing but an empty result drops its content; one beside other blocks,
// or one whose blocks are an empty list, is written as any result is.
TEST(RiradidudBody, EmptyToolResultKeepsItsContentBesideOtherBlocks) {
  api::ModelRequest r = api::user_text_request("m", "q");
  // Index 1 of `ToolResultContent` is the block list, empty here, which differs from an empty
  // string. "toolu_3" and "toolu_4" hold the same empty list, but the first shares its message and
  // is written as `[]`, while the second is alone and comes out without a `content` key.
  r.messages = {
      {api::ModelRole::User,
       {api::block::Text{"note"}, api::block::ToolResult{"toolu_1", std::string(""), false}}},
      {api::ModelRole::User,
       {api::block::ToolResult{"toolu_2", std::string(""), false},
        api::block::ToolResult{"toolu_3", api::ToolResultContent{std::in_place_index<1>}, false}}},
      {api::ModelRole::User, {api::block::ToolResult{"toolu_4", api::ToolResultContent{std::in_place_index<1>}, false}}},
  };
  const auto body = rr::build_riradidud_request_body(r, Mode::None);
  EXPECT_EQ(json::dump(body["messages"][0]["content"][1]),
            R"({"content":"","tool_use_id":"toolu_1","type":"tool_result"})");
  EXPECT_EQ(json::dump(body["messages"][1]["content"][0]["content"]), R"("")");
  EXPECT_EQ(json::dump(body["messages"][1]["content"][1]["content"]), R"([])");
  EXPECT_FALSE(body["messages"][2]["content"][0].contains("content"));
}

TEST(RiradidudRequest, UrlAndHeaders) {
  EXPECT_EQ(rr::messages_url("http://h:1"), "http://h:1/v1/messages");
  // However many slashes end the base URL, the path is joined with exactly one.
  EXPECT_EQ(rr::messages_url("http://h:1///"), "http://h:1/v1/messages");

  rr::RiradidudProviderOptions o;
  o.base_url = "http://h/";
  o.api_key = "sk-test";
  auto plain = rr::build_http_request(o, api::user_text_request("m", "q"));
  EXPECT_EQ(plain.method, "POST");
  // Entries are read by index below, so the order of the headers is fixed by this test as well as
  // their number.
  ASSERT_EQ(plain.headers.size(), 4u);
  EXPECT_EQ(plain.headers.entries()[0].name, "x-api-key");
  EXPECT_EQ(plain.headers.entries()[1].value, "2023-06-01");
  EXPECT_EQ(plain.headers.get("accept"), "text/event-stream");
  EXPECT_FALSE(plain.headers.contains("riradidud-beta"));

  auto r = api::user_text_request("m", "q");
  r.thinking = api::ThinkingConfig::enabled(1000);
  r.web_search = api::WebSearchOptions{};
  // Each feature in use adds its own beta name: thinking the first, web search the second.
  EXPECT_EQ(rr::build_http_request(o, r).headers.get("riradidud-beta"),
            "interleaved-thinking-2025-05-14,web-search-2025-03-05");
  // Configured names come first in their given order, and a name a feature needs is added only if
  // it is not there yet. So web search is not repeated and only the thinking name is appended.
  o.betas = {"web-search-2025-03-05", "other"};
  EXPECT_EQ(rr::build_http_request(o, r).headers.get("riradidud-beta"),
            "web-search-2025-03-05,other,interleaved-thinking-2025-05-14");
}

}  // namespace
