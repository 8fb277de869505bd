#pragma once
// The worker engine the sub-agent tests run on: the scripted model server at `base_url` as its
// model, `tools` as everything a worker may call.

#include <memory>
#include <string>

#include "api/client.hpp"
#include "api/riradidud/provider.hpp"
#include "coordinator/spawner.hpp"
#include "tool/registry.hpp"

namespace tavik::testing {

inline std::shared_ptr<coordinator::WorkerEngine> scripted_worker_engine(const std::string& base_url,
                                                                        std::shared_ptr<tool::ToolRegistry> tools) {
  auto options = api::riradidud::default_config();
  options.base_url = base_url;
  options.api_key = "sk-test";
  auto [provider, http] = api::riradidud::build_provider(options);
  auto engine = std::make_shared<coordinator::WorkerEngine>();
  engine->tools = std::move(tools);
  engine->client = std::make_shared<api::ProviderAdapter>(provider, http);
  engine->model = "verado-test";
  return engine;
}

}  // namespace tavik::testing
