#include "engine-core/query/run_loop.hpp"

#include <exception>
#include <utility>

#include "engine-core/permission/channel_broker.hpp"
#include "engine-core/prompt/session_prompt.hpp"
#include "engine-core/prompt/tool_projection.hpp"
#include "engine-core/query/formatting.hpp"
#include "engine-core/query/query_loop.hpp"
#include "platform/async/abort_on_exit.hpp"
#include "platform/base/error.hpp"
#include "platform/log/log.hpp"
#include "tool/tool_search.hpp"

// The query task: runs the loop until it hands back no replacement conversation, and makes sure
// the turn's final event goes out whatever happens.
namespace tavik::engine {

namespace {

constexpr std::string_view kTarget = "tavik_engine::query::run_loop";

async::Task<std::optional<std::vector<api::ModelMessage>>> drive_query_with(
    std::shared_ptr<const tool::ToolRegistry> registry, std::shared_ptr<api::ModelClient> client, QueryParams params,
    tool::ToolContext context, async::InterruptSignal interrupt, EventSink sink) {
  QueryLoop loop(std::move(registry), std::move(client), std::move(params), std::move(context), std::move(interrupt),
                 std::move(sink));
  co_return co_await loop.run();
}

// Forwards the questions of the turn's channel broker onto the query event channel.
async::Task<void> relay_permission_queries(async::Receiver<permissions::PermissionQuery> queries,
                                           QueryEventSender events) {
  for (;;) {
    auto query = co_await queries.recv();
    if (!query) co_return;
    events.send(query_event::PermissionRequest{std::move(*query)});
  }
}

}  // namespace

namespace run_loop {

async::Task<std::optional<std::vector<api::ModelMessage>>> drive_query(
    std::shared_ptr<const tool::ToolRegistry> registry, std::shared_ptr<api::ModelClient> client, QueryParams params,
    tool::ToolContext context, async::InterruptSignal interrupt, QueryEventSender events) {
  co_return co_await drive_query_with(std::move(registry), std::move(client), std::move(params), std::move(context),
                                      std::move(interrupt), EventSink(std::move(events)));
}

async::Task<void> query_task(std::shared_ptr<const tool::ToolRegistry> registry,
                             std::shared_ptr<api::ModelClient> client, QueryParams params, tool::ToolContext context,
                             async::InterruptSignal interrupt, QueryEventSender events) {
  EventSink sink(std::move(events));
  std::exception_ptr failure;
  try {
    // Each pass starts from the turn's settings as they came; its conversation is the turn's
    // first, then the replacement the last pass handed back. The conversation goes into the pass
    // whole rather than copied: a long one takes a while to copy, and a pass only ever ends with
    // a conversation of its own.
    std::vector<api::ModelMessage> conversation = std::move(params.messages);
    params.messages.clear();
    for (;;) {
      QueryParams pass = params;
      pass.messages = std::move(conversation);
      auto replacement = co_await drive_query_with(registry, client, std::move(pass), context, interrupt, sink);
      if (!replacement) break;
      // A fresh context: nothing of the old conversation's provider state, filter or discovered
      // tools carries over; the file read-state table does. The system text stays the turn's
      // unless one of its own is given: a fresh context sent none would lose the instructions it
      // works under.
      client->reset_session_state();
      params.tool_filter = params.base_tool_filter;
      if (params.fresh_context_system_text) params.request.system = params.fresh_context_system_text;
      // The tools are offered afresh under the filter the fresh context starts with, with an
      // index of their own for ToolSearch: the old index went with the old filter, and without
      // one ToolSearch fails and InvokeDeferredTool no longer asks for a discovery first.
      tool_projection::TurnToolSetInputs tool_inputs{*registry};
      tool_inputs.deferral = params.defer_tools;
      if (!params.direct_tools.empty()) tool_inputs.loaded = &params.direct_tools;
      tool_inputs.filter = params.tool_filter ? &*params.tool_filter : nullptr;
      tool_inputs.mcp_tools = params.mcp_tool_listings.get();
      tool_projection::TurnToolSet tools = co_await prompt::turn_tool_set_on_pool(tool_inputs);
      // The old definitions are let go of on the pool, as at the turn's end.
      async::spawn(async::blocking([old = std::make_shared<std::vector<api::ToolDefinition>>(
                                        std::exchange(params.request.tools, std::move(tools.definitions)))]() mutable {
        old.reset();
      })).detach();
      context.tool_filter = params.tool_filter;
      // The set of fetched tools is the session's, and the session's later turns go on from the
      // fresh conversation: the set must hold what is found in it and nothing found before. So it
      // is emptied where it is. A new set of the fresh context's own would end with this turn:
      // in the next one a tool the fresh conversation shows as found would be refused, while one
      // found only in the cleared conversation would still be let through.
      if (context.loaded_tools) context.loaded_tools->clear();
      context.tool_search_index.reset();
      if (!tools.catalogue->empty()) {
        context = std::move(context).with_tool_search_index(std::make_shared<tool::DeferredToolIndex>(tools.catalogue));
      } else {
        context.loaded_tools.reset();
      }
      conversation = std::move(*replacement);
    }
  } catch (...) {
    failure = std::current_exception();
  }
  // The turn always gets its final event: its caller waits for one, and the session's prompt
  // slot stays taken until it comes.
  if (failure) {
    if (async::is_cancellation(failure)) {
      sink.send(query_event::Interrupted{});
    } else {
      std::string what = exception_text(failure);
      log::error(kTarget, "drive_query: query loop failed", {{"error", what}});
      sink.send(query_event::Error{"query loop failed: " + what});
    }
  } else if (!sink.final_sent()) {
    log::error(kTarget, "drive_query: query loop ended without a final event");
    sink.send(query_event::Error{"query loop ended without a final event"});
  }
  // The turn's tool schemas, descriptions and deferred-tool catalogue, plain data built anew each
  // turn, are let go of on the blocking pool: freeing every schema's nodes took a while on the
  // loop thread, beside sessions still preparing their requests.
  async::spawn(async::blocking(
                   [settings = std::make_shared<prompt::QueryRequestSettings>(std::move(params.request)),
                    index = std::move(context.tool_search_index)]() mutable {
                     settings.reset();
                     index.reset();
                   }))
      .detach();
}

SpawnedQuery spawn_query_task(std::shared_ptr<const tool::ToolRegistry> registry,
                              std::shared_ptr<api::ModelClient> client, QueryParams params, tool::ToolContext context,
                              async::InterruptSignal interrupt) {
  auto [sender, receiver] = async::channel<QueryEvent>();

  if (params.file_read_state) {
    context.read_state = *params.file_read_state;
  } else if (!context.read_state) {
    context.read_state = tool::ReadStateTable();
  }

  // The turn's channel broker (behind whatever wraps it) asks the person through this turn's
  // event channel.
  std::vector<async::AbortHandle> relays;
  for (const auto& broker : {context.permission_broker, params.turn_broker}) {
    if (!broker) continue;
    auto channel_broker =
        std::dynamic_pointer_cast<permissions::ChannelPermissionBroker>(formatting::find_channel_broker(broker));
    if (!channel_broker) continue;
    auto [query_sender, query_receiver] = async::channel<permissions::PermissionQuery>();
    channel_broker->set_direct_sender(std::move(query_sender));
    relays.push_back(async::spawn(relay_permission_queries(std::move(query_receiver), sender)).abort_handle());
  }

  auto task = async::spawn([](std::shared_ptr<const tool::ToolRegistry> registry,
                              std::shared_ptr<api::ModelClient> client, QueryParams params, tool::ToolContext context,
                              async::InterruptSignal interrupt, QueryEventSender events,
                              std::vector<async::AbortHandle> relays) -> async::Task<void> {
    async::AbortOnExit stop_relays{std::move(relays)};
    co_await query_task(std::move(registry), std::move(client), std::move(params), std::move(context),
                        std::move(interrupt), std::move(events));
  }(std::move(registry), std::move(client), std::move(params), std::move(context), std::move(interrupt),
                                                                      std::move(sender), std::move(relays)));
  return SpawnedQuery{std::move(receiver), std::move(task)};
}

QueryEventReceiver spawn_query(std::shared_ptr<const tool::ToolRegistry> registry,
                               std::shared_ptr<api::ModelClient> client, QueryParams params, tool::ToolContext context,
                               async::InterruptSignal interrupt) {
  auto spawned = spawn_query_task(std::move(registry), std::move(client), std::move(params), std::move(context),
                                  std::move(interrupt));
  spawned.task.detach();
  return std::move(spawned.events);
}

std::vector<std::string> enabled_tool_names(const tool::ToolRegistry& registry) {
  std::vector<std::string> names;
  for (const auto& t : registry.tools()) {
    if (t->is_enabled()) names.push_back(t->name());
  }
  return names;
}

}  // namespace run_loop

}  // namespace tavik::engine
