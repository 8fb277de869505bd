#include "oauth/callback_listener_error.hpp"

namespace tavik::oauth::listener {
namespace {

std::string os_text(const std::error_code& ec) {
  if (ec.category() == std::system_category() || ec.category() == std::generic_category()) {
    return ec.message() + " (os error " + std::to_string(ec.value()) + ")";
  }
  return ec.message();
}

struct Texts {
  std::string operator()(const Bind& e) const { return "failed to bind OAuth callback listener: " + os_text(e.error); }
  std::string operator()(const TimedOut&) const { return "OAuth callback listener timed out"; }
  std::string operator()(const Malformed& e) const { return "malformed OAuth callback request: " + e.detail; }
  std::string operator()(const CodeMissing&) const { return "OAuth callback missing `code` query param"; }
  std::string operator()(const StateMissing&) const { return "OAuth callback missing `state` query param"; }
  std::string operator()(const StateMismatch& e) const {
    return "OAuth callback state mismatch: expected `" + e.expected + "`, got `" + e.got +
           "` (possible CSRF or stale browser tab)";
  }
  std::string operator()(const Io& e) const { return "OAuth callback IO error: " + os_text(e.error); }
  std::string operator()(const Cancelled&) const { return "OAuth callback listener was cancelled"; }
};

}  // namespace

std::string fmt_callback_error(const OAuthCallbackError& error) { return std::visit(Texts{}, error); }

}  // namespace tavik::oauth::listener
