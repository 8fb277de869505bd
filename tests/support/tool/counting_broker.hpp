#pragma once
// A broker that counts the permission questions a call raises and answers each as the default
// handling would (a user choosing "allow once" where the tool's own check asks).

#include "tool/call_road.hpp"
#include "tool/permission_broker.hpp"

namespace tavik::testing {

class CountingBroker final : public permissions::PermissionBroker {
 public:
  async::Task<tool::ToolCallOutcome> request(tool::SharedTool tool, json::Value input, const tool::ToolContext& context,
                                             permissions::PermissionCheck check) override {
    ++asked;
    co_return co_await tool::default_request_handling(std::move(tool), std::move(input), context, std::move(check));
  }
  int asked = 0;
};

}  // namespace tavik::testing
