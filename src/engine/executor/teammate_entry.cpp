/*
 * Stores the teammates' message first and announces it second, with one uuid for both, so the
 * stored row and the announced one are the same row.
 */
#include "engine/executor/teammate_entry.hpp"

#include <utility>
#include <vector>

#include "engine/executor/queued_entry.hpp"
#include "engine/executor/transcript_messages.hpp"
#include "engine-core/query/transcript.hpp"

namespace tavik::engine::executor {

async::Task<void> record_teammate_messages(TurnRecord& turn, const api::ModelMessage& message,
                                           std::uint64_t iteration) {
  std::string uuid = turn.uuid("u-teammates-", true);
  json::Value entry = transcript::user_message_entry(blocks_to_content_value(message.content), false, false, false);
  entry["iteration"] = iteration;
  turn.persist("user", uuid, std::move(entry), "tavik-engine failed to persist teammate messages");
  std::vector<protocol::acp::ContentBlock> visible = queued_visible_blocks(message);
  // A message with nothing visible in it is already stored for the model by now; just the
  // announcement is left out.
  if (visible.empty()) co_return;
  co_await turn.publish(protocol::SessionUpdate(protocol::QueuedUserMessage{std::move(uuid), std::move(visible), std::nullopt}));
}

}  // namespace tavik::engine::executor
