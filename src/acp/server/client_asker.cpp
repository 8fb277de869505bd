#include "acp/server/client_asker.hpp"

namespace tavik::acp {
namespace {

class RequesterAsker final : public permissions::ClientPermissionAsker {
 public:
  explicit RequesterAsker(PermissionRequester requester) : requester_(std::move(requester)) {}

  async::Task<Result<permissions::PermissionResponse>> ask(
      permissions::ClientPermissionRequest request) const override {
    PermissionQuestion question;
    question.session_id = std::move(request.session_id);
    question.tool_call_id = std::move(request.tool_call_id);
    question.options = std::move(request.options);
    question.message = std::move(request.message);
    question.tool_name = std::move(request.tool_name);
    question.tool_input = std::move(request.tool_input);
    question.metadata = std::move(request.metadata);
    co_return co_await requester_.ask(std::move(question));
  }

 private:
  PermissionRequester requester_;
};

}  // namespace

permissions::SharedClientPermissionAsker requester_asker(PermissionRequester requester) {
  return std::make_shared<const RequesterAsker>(std::move(requester));
}

}  // namespace tavik::acp
