/*
 * Copies each query into a client request, puts it to the asker in a detached task of its own, and
 * sends back only successful answers.
 */
#include "engine-core/permission/channel_answers.hpp"

#include <utility>

#include "platform/text/text.hpp"

namespace tavik::permissions {
namespace {

// Both parameters are taken by value: the detached task can outlive the loop pass that started it,
// and the query must keep its responder until the answer is in.
async::Task<void> answer_one(PermissionQuery query, SharedClientPermissionAsker asker) {
  Result<PermissionResponse> answer = co_await asker->ask(client_request_for(query));
  if (answer) query.responder.send(std::move(answer).value());
}

}  // namespace

ClientPermissionRequest client_request_for(const PermissionQuery& query) {
  ClientPermissionRequest request;
  request.session_id = query.session_id;
  request.tool_call_id = query.tool_call_id;
  request.options = query.options;
  if (!text::is_blank(query.message)) request.message = query.message;
  request.tool_name = query.tool;
  request.tool_input = query.input;
  request.metadata = query.metadata;
  return request;
}

async::Task<void> answer_queries(QueryReceiver inbox, SharedClientPermissionAsker asker) {
  while (auto query = co_await inbox.recv()) async::spawn(answer_one(std::move(*query), asker)).detach();
}

}  // namespace tavik::permissions
