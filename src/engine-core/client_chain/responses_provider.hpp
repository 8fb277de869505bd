#pragma once
// Construction of the Responses provider for an "openai-responses" custom provider: the
// endpoint (the ChatGPT backend's Codex endpoint when none is configured), the credential, the
// headers, `useWebsocket` (which installs the WebSocket road, with HTTP/SSE as its fallback), the
// fast-mode switch, and for a provider on the stored OpenAI sign-in
// the token refresher the provider asks when the backend refuses its token.

#include <filesystem>
#include <memory>
#include <string_view>

#include "api/client.hpp"
#include "api/compact.hpp"
#include "api/responses/provider.hpp"
#include "config/provider_resolution.hpp"
#include "engine-core/client_chain/construction_helpers.hpp"

namespace tavik::engine::wiring {

inline constexpr std::string_view kChatGptCodexBaseUrl = "https://chatgpt.com/backend-api/codex";

// The provider itself (tests look inside), with the HTTP client its adapter holds.
std::pair<std::shared_ptr<api::openai_responses::ResponsesProvider>, http::Client> build_responses_provider(
    const config::ResolvedCustomProvider& provider, const FastModeCell& fast_mode,
    const std::filesystem::path& config_dir);

// The provider adapter around it.
std::shared_ptr<api::ModelClient> responses_client_for(const config::ResolvedCustomProvider& provider,
                                                       const FastModeCell& fast_mode,
                                                       const std::filesystem::path& config_dir);

// The compactor that lets the same service compact the conversation at its compaction endpoint,
// with the provider's credential, a token refresher of its own for a provider on the stored
// sign-in, and the fast-mode switch.
// The summariser behind it: the local summary over a Responses client of its own (HTTP, no
// WebSocket), so it reaches the same service as the session does.
api::SharedCompactor responses_summary_compactor(const config::ResolvedCustomProvider& provider, std::string_view model,
                                                 const FastModeCell& fast_mode,
                                                 const std::filesystem::path& config_dir);

api::SharedCompactor responses_remote_compactor(const config::ResolvedCustomProvider& provider, std::string_view model,
                                                const FastModeCell& fast_mode, const std::filesystem::path& config_dir);

}  // namespace tavik::engine::wiring
