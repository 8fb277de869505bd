#pragma once
// What the compactor tests share: small conversations and a compactor that talks to a scripted
// model server of its own, run on a runtime of its own for each call.

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "api/request.hpp"
#include "platform/async/runtime.hpp"
#include "support/model_server/model_server.hpp"

namespace tavik::testing::compactors {

inline api::ModelMessage user_text(std::string t) { return {api::ModelRole::User, {api::block::Text{std::move(t)}}}; }
inline api::ModelMessage assistant_text(std::string t) {
  return {api::ModelRole::Assistant, {api::block::Text{std::move(t)}}};
}
inline std::string text_of(const api::ModelMessage& m) { return std::get<api::block::Text>(m.content.at(0)).text; }

// n messages: user "<user_says><i>" and assistant "a<i>" alternating, user first.
inline std::vector<api::ModelMessage> conversation(std::size_t n, std::string_view user_says = "u") {
  std::vector<api::ModelMessage> out;
  for (std::size_t i = 0; i < n; ++i) {
    out.push_back(i % 2 == 0 ? user_text(std::string(user_says) + std::to_string(i))
                             : assistant_text("a" + std::to_string(i)));
  }
  return out;
}

// A compactor made for a server that answers `responses` in order.
template <class Compactor>
struct ServedCompactor {
  ModelServer server;
  Compactor compactor;

  template <class Make>
  ServedCompactor(std::vector<ScriptedResponse> responses, Make&& make)
      : server(std::move(responses)), compactor(std::forward<Make>(make)(server)) {}

  api::ModelResult<std::vector<api::ModelMessage>> run(const std::vector<api::ModelMessage>& messages,
                                                       std::optional<std::string> system, std::uint32_t keep,
                                                       std::optional<std::string> instructions) {
    async::Runtime rt;
    return rt.block_on(compactor.compact(messages, std::move(system), keep, std::move(instructions), {}));
  }
};

}  // namespace tavik::testing::compactors
