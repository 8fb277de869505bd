#pragma once
// The router a session's workers get their model from, and the factory behind it that builds a
// client for another of the user's custom providers when a worker's request, its agent
// definition or the user's routes name one.
//
// Rules a caller relies on:
// - No provider name (or a blank one): the session's own provider label, its current model
//   and one more reference to its client; nothing is built.
// - A name config.json lists under customProviders gets a client of its own, built exactly as
//   `--provider <name>` would build the session's: its stored credentials (an OAuth sign-in is
//   refreshed first when due), its default model, its headers and model profiles. Two workers
//   naming one provider get two clients. The session's fast mode is copied in once, when the
//   endpoint honours it.
// - Every failure of the build, a name config.json does not list among them, is passed on
//   unchanged, worded as `--provider <name>` would word it. Nothing here is logged, so no
//   credential can reach a log.
// - A model switch of the session is seen by the next worker that names no provider.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "coordinator/model_router.hpp"
#include "engine-core/client_chain/client_chain.hpp"
#include "oauth/token_endpoint.hpp"

namespace tavik::engine::wiring {

class SessionProviderFactory final : public coordinator::routing::WorkerProviderFactory {
 public:
  // `config_dir` holds config.json and the stored sign-in; `token_endpoint` refreshes that
  // sign-in (default: the real one).
  SessionProviderFactory(std::shared_ptr<SharedRuntimeModelConfig> runtime_model, FastModeCell fast_mode,
                         std::filesystem::path config_dir, oauth::TokenEndpoint token_endpoint = {});

  async::Task<Result<coordinator::routing::WorkerProvider>> provider_for(std::optional<std::string> name) const override;

 private:
  std::shared_ptr<SharedRuntimeModelConfig> runtime_model_;
  FastModeCell fast_mode_;
  std::filesystem::path config_dir_;
  oauth::TokenEndpoint token_endpoint_;
};

// A fresh build's fast-mode cell takes the session's setting when the build's endpoint honours
// fast mode; otherwise it keeps the value the build gave it.
void carry_fast_mode(const FastModeCell& session, BuiltProvider& fresh);

// The session's router: a `SessionProviderFactory` over the session's runtime model and fast
// mode (config.json of `config_dir`), with a copy of the user's routes.
std::shared_ptr<coordinator::routing::ResolverModelRouter> build_worker_router(
    std::shared_ptr<SharedRuntimeModelConfig> runtime_model, FastModeCell fast_mode,
    coordinator::routing::SubAgentRoutes routing, std::filesystem::path config_dir);

}  // namespace tavik::engine::wiring
