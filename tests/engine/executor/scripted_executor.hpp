#pragma once
// What the turn executor's tests share: executor options that talk to the scripted model server
// through the Riradidud provider with the built-in tools, and a working folder with one session
// in a fresh registry whose transcripts lie under config/projects.

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "api/client.hpp"
#include "api/riradidud/provider.hpp"
#include "engine/executor/turn_executor.hpp"
#include "engine/policy/builtin_registry.hpp"
#include "session/paths.hpp"
#include "session/session_registry.hpp"
#include "session/transcript_load.hpp"
#include "support/model_server/model_server.hpp"
#include "support/temp_dir.hpp"

namespace tavik::testing {

// A model client on the scripted server. `durable_in_conversation`: the provider does not carry
// runtime context with each request, so the workspace context is written into the conversation.
inline std::shared_ptr<api::ModelClient> scripted_model_client(ModelServer& server,
                                                               bool durable_in_conversation = false) {
  auto options = api::riradidud::default_config();
  options.base_url = server.base_url();
  options.api_key = "sk-test-key";
  if (durable_in_conversation) options.request_scoped_transient_context = false;
  auto [provider, http_client] = api::riradidud::build_provider(options);
  return std::make_shared<api::ProviderAdapter>(provider, http_client);
}

// Options of an executor on the scripted server: the built-in tools and their broker, a fixed
// prompt environment, and the given registry and transcript folder. Tests change what they need.
inline engine::TurnExecutorOptions scripted_executor_options(ModelServer& server, std::filesystem::path sessions_root,
                                                             std::shared_ptr<session::SessionRegistry> sessions,
                                                             bool durable_in_conversation = false) {
  auto registry = tool_registry::build_default_registry();
  engine::TurnExecutorOptions o;
  o.sessions_root = std::move(sessions_root);
  o.model_name = "scripted-model";
  o.model_client = scripted_model_client(server, durable_in_conversation);
  o.tools = std::shared_ptr<const tool::ToolRegistry>(registry, &registry->tools);
  o.fallback_broker = registry->broker;
  o.sessions = std::move(sessions);
  o.environment = engine::PromptEnvironment{"scripted-model", {}, {}, "linux", "bash", "Linux 6", {}, {}};
  return o;
}

// A working folder "work" with one session in a fresh registry.
struct ExecutorSession {
  explicit ExecutorSession(std::string_view tmp_prefix) : tmp(tmp_prefix) {
    workspace = tmp.path() / "work";
    std::filesystem::create_directories(workspace);
    sessions_root = tmp.path() / "config" / "projects";
    sessions = std::make_shared<session::SessionRegistry>();
    session_id = sessions->create_session(workspace.string(), {}).session_id;
  }

  // The session's transcript as stored on disk.
  std::vector<session::TranscriptEntry> reload() const {
    auto loaded = session::read_transcript(session::transcript_path(sessions_root, workspace.string(), session_id));
    EXPECT_TRUE(loaded.ok());
    if (!loaded.ok() || !loaded.value()) return {};
    return loaded.value()->entries;
  }

  // The session's transcript as the registry holds it.
  std::vector<session::TranscriptEntry> registry_entries() const {
    auto found = sessions->lookup_session(session_id);
    return found ? session::to_entries(*found->transcript_entries) : std::vector<session::TranscriptEntry>{};
  }

  TempDir tmp;
  std::filesystem::path workspace;
  std::filesystem::path sessions_root;
  std::shared_ptr<session::SessionRegistry> sessions;
  std::string session_id;
};

}  // namespace tavik::testing
