#pragma once
// How a turn ends once its query is over: the tool results still owed are written, the turn's
// entries join the session's record, and the outcome is formed from how the query ended.
//
// An interrupted turn writes "[Request interrupted by user]" as the last entry of its chain
// (after the results that arrived, so a reload keeps them) and ends Cancelled; a query error
// ends Failed with its text; a query that went away without its final event fails the turn
// rather than leaving the session's prompt slot taken for good. A withdrawn turn ends Cancelled
// and keeps its entries to itself (`written_entries`), for the caller to take out of the file.

#include "session/prompt_executor.hpp"
#include "api/client.hpp"
#include "engine/executor/query_events.hpp"
#include "engine/executor/turn_record.hpp"

namespace tavik::engine::executor {

session::PromptTurnOutcome end_turn(TurnRecord& turn, QueryEnd end, api::ModelClient& client);

}  // namespace tavik::engine::executor
