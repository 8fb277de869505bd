// The session option "context_prune" reaches the pruning layer of a built client chain: what the
// scripted model server receives changes with it.
#include "acp/host/prune_option.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

#include "acp/server/handler.hpp"
#include "api/riradidud/provider.hpp"
#include "engine-core/client_chain/client_chain.hpp"
#include "engine-core/context/prune_layer.hpp"
#include "platform/async/runtime.hpp"
#include "support/model_server/model_server.hpp"
#include "platform/base/environment.hpp"

namespace tavik::acp {
namespace {

namespace block = api::block;
namespace cp = engine::context_prune;
using api::ModelRole;

// A chain as the host builds it, over a Riradidud provider on the scripted server.
engine::wiring::BuiltProvider chain_to(const tavik::testing::ModelServer& server) {
  for (const char* name : {"TAVIK_PRUNE_PROTECTED_TURNS", "TAVIK_PRUNE_MAX_AGE_TURNS", "TAVIK_CONTEXT_WINDOW"}) {
    tavik::env::set_override(name, std::nullopt);
  }
  auto options = api::riradidud::default_config();
  options.base_url = server.base_url();
  options.api_key = "sk-test";
  auto [provider, http] = api::riradidud::build_provider(std::move(options));
  engine::wiring::ProviderParts parts;
  parts.source_label = "local";
  parts.model = "verado-zodiro-4-6";
  parts.small_model = parts.model;
  parts.provider_client = std::make_shared<api::ProviderAdapter>(std::move(provider), std::move(http));
  return engine::wiring::assemble_model_runtime(std::move(parts));
}

// 15 calls with their results and thinking, then a question: 31 messages. The first call is
// repeated later, and the second and third read the same file.
api::ModelRequest long_session() {
  api::ModelRequest request;
  request.model = "verado-zodiro-4-6";
  auto input = [](int i) -> json::Value {
    if (i == 0 || i == 12) return {{"command", "git status"}};
    if (i == 1 || i == 2) return {{"file_path", "/repo/main.cpp"}};
    return {{"command", "step " + std::to_string(i)}};
  };
  for (int i = 0; i < 15; ++i) {
    const std::string id = "toolu_" + std::to_string(i);
    const std::string name = (i == 1 || i == 2) ? "Read" : "Bash";
    request.messages.push_back(
        {ModelRole::Assistant, {block::Thinking{"why " + id, "sig"}, block::ToolUse{id, name, input(i)}}});
    request.messages.push_back({ModelRole::User, {block::ToolResult{id, "output of " + id, false}}});
  }
  request.messages.push_back({ModelRole::User, {block::Text{"what next?"}}});
  return request;
}

// For each message of a sent body: its tool results' contents and whether it has thinking, as
// one line ("A thinking toolu_0" / "U toolu_0=<content>").
std::vector<std::string> body_lines(const json::Value& body) {
  std::vector<std::string> out;
  for (const auto& message : body.at("messages")) {
    std::string line = message.at("role") == "user" ? "U" : "A";
    for (const auto& b : message.at("content")) {
      const auto& type = b.at("type");
      if (type == "thinking") line += " thinking";
      if (type == "tool_use") line += " " + b.at("id").get<std::string>();
      if (type == "tool_result") {
        line += " " + b.at("tool_use_id").get<std::string>() + "=" + b.at("content").get<std::string>();
      }
      if (type == "text") line += " text";
    }
    out.push_back(line);
  }
  return out;
}

TEST(PruneOption, TheSessionOptionSteersWhatTheModelReceives) {
  tavik::testing::ModelServer server(
      {tavik::testing::text_response("a"), tavik::testing::text_response("b"), tavik::testing::text_response("c")});
  auto built = chain_to(server);
  auto state = AcpServerState::make();
  std::vector<std::string> seen;
  state->on_config_change = [&seen](const std::string& id, const std::string& value) {
    seen.push_back(id + "=" + value);
    return ok_status();
  };
  connect_prune_option(*state, built.client->prune_state());
  async::Runtime rt;
  auto send = [&] {
    auto answer = rt.block_on(built.client->complete(long_session()));
    ASSERT_TRUE(answer.ok()) << answer.error().display();
  };

  // Conservative, the option's initial value: with 31 messages the first 7 are older than the
  // 12 turns kept whole. Their results are cleared, except the latest read of main.cpp
  // (toolu_2), and their thinking is gone.
  send();
  const std::string marker(cp::kClearedMarker);
  const std::vector<std::string> conservative = body_lines(server.request_json(0));
  ASSERT_EQ(conservative.size(), 31u);
  EXPECT_EQ(conservative[0], "A toolu_0");
  EXPECT_EQ(conservative[1], "U toolu_0=" + marker);
  EXPECT_EQ(conservative[3], "U toolu_1=" + marker);
  EXPECT_EQ(conservative[4], "A toolu_2");
  EXPECT_EQ(conservative[5], "U toolu_2=output of toolu_2");
  EXPECT_EQ(conservative[7], "U toolu_3=output of toolu_3");
  EXPECT_EQ(conservative[8], "A thinking toolu_4");
  EXPECT_EQ(conservative[9], "U toolu_4=output of toolu_4");

  // "off" through the protocol: the whole conversation goes out as the session holds it.
  handler::set_session_config_option(*state, "s1", "context_prune", "off");
  EXPECT_EQ(cp::read_level(*built.client->prune_state()), cp::PruneLevel::Off);
  send();
  const std::vector<std::string> off = body_lines(server.request_json(1));
  ASSERT_EQ(off.size(), 31u);
  EXPECT_EQ(off[0], "A thinking toolu_0");
  EXPECT_EQ(off[1], "U toolu_0=output of toolu_0");

  // A value the option does not offer changes nothing; "aggressive" also drops the older copies
  // of repeated calls (the first "git status", the first read of main.cpp) with their results.
  handler::set_session_config_option(*state, "s1", "context_prune", "Aggressive");
  EXPECT_EQ(cp::read_level(*built.client->prune_state()), cp::PruneLevel::Off);
  handler::set_session_config_option(*state, "s1", "context_prune", "aggressive");
  send();
  const std::vector<std::string> aggressive = body_lines(server.request_json(2));
  ASSERT_EQ(aggressive.size(), 27u);
  EXPECT_EQ(aggressive[0], "A toolu_2");
  EXPECT_EQ(aggressive[1], "U toolu_2=output of toolu_2");

  // The listener installed before keeps hearing every accepted change.
  EXPECT_EQ(seen, (std::vector<std::string>{"context_prune=off", "context_prune=aggressive"}));
  EXPECT_EQ(built.client->prune_state()->stats->snapshot().requests_seen, 3u);
}

// "auto_compact" is one switch for the server: a session's own context, forked before or after
// the change, follows it.
TEST(PruneOption, TheAutoCompactOptionReachesEverySessionsContext) {
  tavik::testing::ModelServer server({tavik::testing::text_response("unused")});
  auto built = chain_to(server);
  auto state = AcpServerState::make();
  connect_prune_option(*state, built.client->prune_state());
  const auto before = built.client->fork_session()->prune_state();
  ASSERT_TRUE(before && before->context);
  EXPECT_TRUE(before->context->auto_compact());

  handler::set_session_config_option(*state, "s1", "auto_compact", "off");
  EXPECT_FALSE(built.client->prune_state()->context->auto_compact());
  EXPECT_FALSE(before->context->auto_compact());
  EXPECT_FALSE(built.client->fork_session()->prune_state()->context->auto_compact());

  handler::set_session_config_option(*state, "s1", "auto_compact", "on");
  EXPECT_TRUE(before->context->auto_compact());
}

}  // namespace
}  // namespace tavik::acp
