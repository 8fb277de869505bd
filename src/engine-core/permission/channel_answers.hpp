#pragma once
// The front end's side of a ChannelPermissionBroker for a front end that shows its questions
// through a ClientPermissionAsker (the terminal interface's permission modal): every query that
// arrives on the broker's inbox is put to the asker as a ClientPermissionRequest, and its answer
// goes back through the query's responder. Questions are answered concurrently: a second one may
// arrive while the first waits for the person. An asker that fails (the interface has gone)
// drops the query's responder, which the asking call reads as "permission response dropped".
// The task ends when every sender of the inbox is gone.

#include "engine-core/permission/channel_broker.hpp"
#include "permissions/client_asker.hpp"

namespace tavik::permissions {

ClientPermissionRequest client_request_for(const PermissionQuery& query);

async::Task<void> answer_queries(QueryReceiver inbox, SharedClientPermissionAsker asker);

}  // namespace tavik::permissions
