#include "hooks/executors/http.hpp"

#include <cstdlib>

#include <gtest/gtest.h>

#include "support/http_server/http_server.hpp"
#include "platform/base/environment.hpp"

namespace tavik::hooks {
namespace {

HookHandlerConfig http_handler(std::string url) {
  HookHandlerConfig handler;
  handler.kind = HookHandlerKind::Http;
  handler.url = std::move(url);
  return handler;
}

HookExecution run(const HookHandlerConfig& handler, const HookRunOptions& options = {}) {
  HookInput input = HookInput::build(HookContext{"/p", "/t", "sid", {}},
                                     HookEventPayload::pre_tool_use("Bash", json::Value{{"command", "ls"}}, "t"));
  async::Runtime rt;
  return rt.block_on(HttpHookExecutor().execute(handler, input, options));
}

TEST(HttpHookExecutor, PostsTheInputAndReadsTheReply) {
  tavik::testing::Reply answer;
  answer.status = 500;
  answer.headers = {{"Content-Type", "application/json"}};
  answer.chunks = {R"({"decision":"block","reason":"no"})"};
  tavik::testing::HttpServer server(tavik::testing::reply(answer));
  auto handler = http_handler(server.url("/hook"));
  handler.headers =
      std::vector<std::pair<std::string, std::string>>{{"Content-Type", "application/x-hook"}, {"X-Team", "a\tb"}};
  tavik::env::set_override("TAVIK_HOOKS_TEST_TOKEN", "t0k");
  handler.allowed_env_vars = std::vector<std::string>{"TAVIK_HOOKS_TEST_TOKEN", "TAVIK_HOOKS_TEST_UNSET"};
  auto result = run(handler);
  ASSERT_TRUE(std::holds_alternative<HookRunOutput>(result)) << std::get<HookError>(result).display();
  const auto& out = std::get<HookRunOutput>(result);
  EXPECT_EQ(out.exit_code, 500);
  EXPECT_EQ(out.stderr_text, "HTTP 500 \u2014 {\"decision\":\"block\",\"reason\":\"no\"}");
  EXPECT_TRUE(out.output.has_value());
  EXPECT_EQ(out.command, server.url("/hook"));
  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].header("Content-Type"), "application/x-hook");
  EXPECT_EQ(requests[0].header("X-Team"), "a\tb");
  EXPECT_EQ(requests[0].header("X-Hook-Env-TAVIK_HOOKS_TEST_TOKEN"), "t0k");
  EXPECT_FALSE(requests[0].header("X-Hook-Env-TAVIK_HOOKS_TEST_UNSET"));
  auto body = json::parse(requests[0].body);
  ASSERT_TRUE(body.ok());
  EXPECT_EQ((*body)["payload"]["tool_input"]["command"], "ls");
  tavik::env::set_override("TAVIK_HOOKS_TEST_TOKEN", std::nullopt);
}

TEST(HttpHookExecutor, BadHeadersAndUnreachableUrls) {
  tavik::testing::Reply no_content;
  no_content.status = 204;
  tavik::testing::HttpServer server(tavik::testing::reply(no_content));
  auto handler = http_handler(server.url("/hook"));
  handler.headers = std::vector<std::pair<std::string, std::string>>{{"X-Bad", "a\nb"}};
  auto bad = run(handler);
  ASSERT_TRUE(std::holds_alternative<HookError>(bad));
  EXPECT_EQ(std::get<HookError>(bad).display().rfind(
                "hook transport error: build headers: invalid header value for `X-Bad`", 0),
            0u);
  EXPECT_TRUE(server.requests().empty()) << "nothing is sent with a bad header";

  auto empty = run(http_handler(server.url("/hook")));
  ASSERT_TRUE(std::holds_alternative<HookRunOutput>(empty));
  EXPECT_EQ(std::get<HookRunOutput>(empty).exit_code, 204);
  EXPECT_EQ(std::get<HookRunOutput>(empty).stderr_text, "");

  auto refused = run(http_handler("not a url"));
  ASSERT_TRUE(std::holds_alternative<HookError>(refused));
  EXPECT_EQ(std::get<HookError>(refused).display().rfind("hook transport error: send: ", 0), 0u)
      << std::get<HookError>(refused).display();
}

TEST(HttpHookExecutor, StatusTextExcerpt) {
  EXPECT_EQ(http_status_text(503, ""), "HTTP 503 \u2014 ");
  EXPECT_EQ(http_status_text(404, std::string(512, 'x')), "HTTP 404 \u2014 " + std::string(512, 'x'));
  EXPECT_EQ(http_status_text(404, std::string(513, 'x')), "HTTP 404 \u2014 " + std::string(512, 'x') + "\u2026");
  EXPECT_EQ(http_status_text(201, "x"), "");
}

}  // namespace
}  // namespace tavik::hooks
