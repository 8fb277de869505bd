#include "tui/runner/runtime_switch.hpp"

#include <future>
#include <memory>
#include <utility>

#include "config/config_dir.hpp"
#include "platform/fs/atomic_write.hpp"
#include "platform/fs/files.hpp"
#include "platform/log/log.hpp"
#include "platform/text/text.hpp"

namespace tavik::tui::runner {
namespace {

// Runs the rebuild on the loop and waits for it on this (the runner's) thread.
Status rebuild_blocking(wiring::TuiEngineSession& session, const async::LoopHandle& runtime) {
  auto promise = std::make_shared<std::promise<Status>>();
  auto done = promise->get_future();
  auto run = [](std::shared_ptr<std::promise<Status>> out, wiring::TuiEngineSession* s) -> async::Task<void> {
    out->set_value(co_await wiring::rebuild_engine(*s));
  };
  auto handle = runtime.spawn(run(promise, &session));
  if (!handle.valid()) return Error("the runtime has stopped; restart tavik");
  try {
    return done.get();
  } catch (const std::future_error&) {
    return Error("the runtime has stopped; restart tavik");
  }
}

}  // namespace

bool openai_compatible_name(std::string_view name) {
  std::string lower(name);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  for (std::string_view word : {"openai", "codex", "gpt", "deepseek"}) {
    if (lower.find(word) != std::string::npos) return true;
  }
  return false;
}

bool switch_runtime_provider(App& app, wiring::TuiEngineSession& session, const async::LoopHandle& runtime,
                             const std::optional<commands::RuntimeSwitchRequest>& request) {
  if (!request) return true;
  Status rebuilt = rebuild_blocking(session, runtime);
  if (!rebuilt) {
    // The engine kept its provider and model; the screen goes on naming them.
    app::push_system_message(app, protocol::SystemMessageLevel::Error,
                             "Failed to switch runtime provider/model: " + rebuilt.error().message());
    return false;
  }
  app.provider = session.provider.value_or("");
  app.model = session.model;
  app.thinking_label = openai_compatible_name(app.provider);
  app.fast_mode = session.fast_mode_available && session.fast_mode_cell && session.fast_mode_cell->load();
  return true;
}

void run_model_command(App& app, wiring::TuiEngineSession& session, const async::LoopHandle& runtime,
                       std::string_view text) {
  run_config_command(app, session, runtime, [text] { return commands::handle_model_command(text::trim_end(text)); });
}

void run_config_command(App& app, wiring::TuiEngineSession& session, const async::LoopHandle& runtime,
                        const std::function<commands::ProviderCommandResult()>& command) {
  // The command writes the new provider or model into config.json before the engine is rebuilt
  // from it; a rebuild that fails puts the file back, so the next start uses what still works.
  const std::filesystem::path config_file = config::resolve_config_dir() / config::kConfigFileName;
  auto before = fs::read_file_if_exists(config_file);
  commands::ProviderCommandResult result = command();
  app.transcript_follow = true;
  // The reply says the model was switched: it waits until the engine really was.
  if (result.is_error || switch_runtime_provider(app, session, runtime, result.switch_request)) {
    app::push_system_message(app,
                             result.is_error ? protocol::SystemMessageLevel::Error : protocol::SystemMessageLevel::Info,
                             std::move(result.message));
  } else if (before && *before) {
    if (Status st = fs::write_file_atomic(config_file, **before); !st) {
      log::warn("tavik_tui::runtime_switch", "could not restore config.json after a failed model switch",
                {{"error", st.error().message()}});
    }
  }
}

}  // namespace tavik::tui::runner
