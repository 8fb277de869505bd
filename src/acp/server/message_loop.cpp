#include "acp/server/message_loop.hpp"

#include <chrono>
#include <exception>
#include <memory>
#include <variant>

#include "acp/server/client_asker.hpp"
#include "acp/server/handler.hpp"
#include "platform/base/error.hpp"
#include "acp/server/jsonrpc.hpp"
#include "acp/server/transport.hpp"
#include "platform/async/condition.hpp"
#include "platform/async/join_set.hpp"
#include "platform/log/log.hpp"

namespace tavik::acp {
namespace {

constexpr std::string_view kTarget = "tavik_acp::server::loop_";

struct Reply {
  std::string body;
};
using LoopEvent = std::variant<transport::ReadOutcome, Reply>;

// Frames read but not yet handled by the loop. The reader stops reading at the limit, so a client
// that sends faster than we answer (or stops reading our answers) is held back by its own pipe
// instead of growing our memory.
struct ReadAhead {
  static constexpr std::size_t kLimit = 64;
  std::size_t pending = 0;
  async::Condition room;

  void taken() {
    if (pending > 0) --pending;
    room.notify_all();
  }
};

async::Task<void> read_frames(std::shared_ptr<transport::FrameReader> reader, std::shared_ptr<ReadAhead> ahead,
                              session::WakingSender<LoopEvent> events) {
  for (;;) {
    for (;;) {
      const auto seen = ahead->room.epoch();
      if (ahead->pending < ReadAhead::kLimit) break;
      co_await ahead->room.wait(seen);
    }
    transport::ReadOutcome outcome = co_await reader->read_frame();
    const bool last =
        std::holds_alternative<transport::EndOfInput>(outcome) || std::holds_alternative<transport::ReadError>(outcome);
    ++ahead->pending;
    if (!events.send(LoopEvent{std::move(outcome)}) || last) co_return;
  }
}

bool ends_input(const LoopEvent& event) {
  const auto* outcome = std::get_if<transport::ReadOutcome>(&event);
  return outcome && (std::holds_alternative<transport::EndOfInput>(*outcome) ||
                     std::holds_alternative<transport::ReadError>(*outcome));
}

async::Task<void> run_request(SharedServerState state, jsonrpc::JsonRpcRequest request,
                              session::WakingSender<LoopEvent> events) {
  session::RpcResult<json::Value> outcome =
      jsonrpc::make_error(session::rpc_code::kInternalError, "request handler failed");
  std::exception_ptr failure;
  try {
    outcome = co_await handler::dispatch_request(std::move(state), request.method, std::move(request.params));
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    if (async::is_cancellation(failure)) std::rethrow_exception(failure);
    const std::string what = exception_text(failure);
    log::error(kTarget, "tavik-acp request handler failed", {{"method", request.method}, {"error", what}});
    outcome = jsonrpc::make_error(session::rpc_code::kInternalError,
                                  "internal error while handling " + request.method + ": " + what);
  }
  jsonrpc::JsonRpcResponse response;
  response.id = std::move(request.id);
  if (outcome) {
    response.result = std::move(outcome).value();
  } else {
    response.error = std::move(outcome).error();
  }
  events.send(LoopEvent{Reply{jsonrpc::serialize_jsonrpc_response(response)}});
}

class Loop {
 public:
  explicit Loop(LoopInputs inputs)
      : state_(std::move(inputs.state)),
        waker_(inputs.waker ? std::move(inputs.waker) : session::make_loop_waker()),
        updates_(std::move(inputs.updates)),
        permissions_(std::move(inputs.permissions)),
        reader_(std::make_shared<transport::FrameReader>(std::move(inputs.reader), inputs.max_frame_bytes)),
        writer_(std::move(inputs.writer)),
        max_frame_bytes_(inputs.max_frame_bytes),
        write_stall_limit_(inputs.write_stall_limit) {}

  async::Task<Status> run() {
    auto [events_tx, events_rx] = session::waking_channel<LoopEvent>(waker_);
    events_tx_.emplace(events_tx);
    // The client's frames come on a channel of their own, so they can be served between updates.
    auto [frames_tx, frames_rx] = session::waking_channel<LoopEvent>(waker_);
    auto reading = async::spawn(read_frames(reader_, read_ahead_, frames_tx));
    Status result = ok_status();
    for (;;) {
      const auto seen = waker_->epoch();
      while (requests_.try_join_next()) {
      }
      // One frame of the client, then one update: a turn that publishes without pause (a script
      // logging in a loop) must not keep the client's session/cancel, or its answer to a
      // question, waiting behind its own output. A frame has no order to keep against the
      // updates; the replies of finished requests still follow every update published before.
      bool took_frame = false;
      if (!input_closing_) {
        if (auto frame = frames_rx.try_recv()) {
          took_frame = true;
          if (ends_input(*frame)) {
            // The end of the input keeps its place after the replies already on their way.
            input_closing_ = std::move(frame);
          } else if (std::optional<Status> end = co_await handle_event(std::move(*frame))) {
            result = std::move(*end);
            break;
          }
        }
      }
      if (auto update = updates_.try_recv()) {
        if (auto st = co_await write_update(*update); !st) {
          result = std::move(st);
          break;
        }
        continue;
      }
      if (auto item = permissions_.try_recv()) {
        // After the input ended nobody can answer: the asker sees its question dropped.
        if (input_ended_) continue;
        if (auto st = co_await forward_permission_request(std::move(*item)); !st) {
          result = std::move(st);
          break;
        }
        continue;
      }
      if (auto event = events_rx.try_recv()) {
        std::optional<Status> end = co_await handle_event(std::move(*event));
        if (end) {
          result = std::move(*end);
          break;
        }
        continue;
      }
      if (input_closing_) {
        LoopEvent last = std::move(*input_closing_);
        input_closing_.reset();
        if (std::optional<Status> end = co_await handle_event(std::move(last))) {
          result = std::move(*end);
          break;
        }
        continue;
      }
      // More frames may be waiting that came before `seen`.
      if (took_frame) continue;
      if (input_ended_) {
        if (requests_.empty()) break;
        if (!co_await waker_->wait(seen, drain_deadline_)) break;
        continue;
      }
      co_await waker_->wait(seen);
    }
    reading.abort();
    requests_.abort_all();
    co_return result;
  }

 private:
  // The client closed its side: requests already received still get their replies, running turns
  // are cancelled (nobody can answer their questions any more), and after a short grace period
  // whatever still runs is abandoned.
  void begin_drain() {
    input_ended_ = true;
    drain_deadline_ = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    pending_ = PendingPermissions{};
    for (const auto& id : state_->registry->session_ids()) state_->registry->cancel_prompt_turn(id);
  }

  async::Task<Status> write_update(const protocol::SessionUpdateParams& update) {
    auto texts = announced_calls_.notification(update);
    if (!texts) co_return std::move(texts).error();
    for (const auto& text : *texts) {
      if (auto written = co_await write(text); !written) co_return std::move(written);
    }
    co_return ok_status();
  }

  // A client that takes none of a message for the whole stall limit has stopped reading: the
  // connection is dropped rather than keeping everything meant for it.
  async::Task<Status> write(std::string_view body) {
    auto written =
        co_await async::timeout(write_stall_limit_, transport::write_message(*writer_, body, reader_->mode()));
    if (written) co_return std::move(*written);
    const std::string waited =
        std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(write_stall_limit_).count());
    log::warn(kTarget, "tavik-acp client stopped reading; closing the connection",
              {{"waited_ms", waited}, {"bytes", std::to_string(body.size())}});
    co_return Status(Error("the ACP client read nothing for " + waited +
                           " ms; closing the connection (a client must keep reading the agent's output)"));
  }

  async::Task<Status> forward_permission_request(PermissionRequestItem item) {
    auto text = encode_permission_request(item.id, item);
    if (!text) co_return std::move(text).error();  // the item and its waiter are dropped
    jsonrpc::RequestId id = item.id;
    pending_.register_pending(std::move(id), std::move(item.waiter));
    co_return co_await write(*text);
  }

  // Success or failure when the loop must end; nothing to go on.
  async::Task<std::optional<Status>> handle_event(LoopEvent event) {
    if (auto* reply = std::get_if<Reply>(&event)) {
      if (auto st = co_await write(reply->body); !st) co_return std::optional<Status>(std::move(st));
      co_return std::nullopt;
    }
    read_ahead_->taken();
    auto& outcome = std::get<transport::ReadOutcome>(event);
    if (std::holds_alternative<transport::EndOfInput>(outcome)) {
      begin_drain();
      co_return std::nullopt;
    }
    if (auto* failed = std::get_if<transport::ReadError>(&outcome)) {
      co_return std::optional<Status>(Status(std::move(failed->error)));
    }
    if (auto* oversize = std::get_if<transport::OversizeFrame>(&outcome)) {
      const std::string declared = std::to_string(oversize->declared);
      log::warn(kTarget, "tavik-acp message too large", {{"bytes", declared}});
      auto response = jsonrpc::error_response(
          std::nullopt, jsonrpc::make_error(session::rpc_code::kInvalidRequest,
                                            "Message too large: " + declared + " bytes exceeds the limit of " +
                                                std::to_string(max_frame_bytes_) +
                                                " bytes; send large content as a resource link instead of inline"));
      if (auto st = co_await write(jsonrpc::serialize_jsonrpc_response(response)); !st) {
        co_return std::optional<Status>(std::move(st));
      }
      co_return std::nullopt;
    }
    auto& frame = std::get<transport::Frame>(outcome);
    if (auto st = co_await handle_frame(std::move(frame.body)); !st) co_return std::optional<Status>(std::move(st));
    co_return std::nullopt;
  }

  async::Task<Status> parse_error_reply(const std::string& error) {
    log::warn(kTarget, "tavik-acp parse error", {{"error", error}});
    auto response = jsonrpc::error_response(
        std::nullopt, jsonrpc::make_error(session::rpc_code::kParseError, "Parse error: " + error));
    co_return co_await write(jsonrpc::serialize_jsonrpc_response(response));
  }

  // Takes the frame's text: a response keeps it (for a reader that must see a key given twice)
  // without a copy.
  async::Task<Status> handle_frame(std::string body) {
    auto value = json::parse(body);
    if (!value) co_return co_await parse_error_reply(value.error().message());
    jsonrpc::ParsedMessage message = jsonrpc::parse_message(*value);
    if (auto* fault = std::get_if<jsonrpc::FieldError>(&message)) co_return co_await parse_error_reply(fault->text);
    if (auto* broken = std::get_if<jsonrpc::MalformedResponse>(&message)) {
      // A frame that does not read, answered like any other: the parse error goes out with a
      // null id (never under the response's id, which names one of our own requests and would
      // read on the client's side as the answer to its request of that number). The asker
      // waiting under that id is told the answer was unreadable instead of waiting for ever.
      if (broken->id) {
        pending_.deliver(jsonrpc::error_response(
            broken->id, jsonrpc::make_error(session::rpc_code::kInvalidRequest,
                                            "the client's answer could not be read: " + broken->text)));
      }
      co_return co_await parse_error_reply(broken->text);
    }
    if (std::holds_alternative<jsonrpc::NoMessage>(message)) {
      const auto id = jsonrpc::request_id_of(body);
      const std::string id_text = id ? jsonrpc::request_id_display(*id) : "null";
      log::warn(kTarget, "tavik-acp invalid JSON-RPC request", {{"id", id_text}});
      auto response = jsonrpc::error_response(
          id, jsonrpc::make_error(session::rpc_code::kInvalidRequest, "Invalid JSON-RPC 2.0 message"));
      co_return co_await write(jsonrpc::serialize_jsonrpc_response(response));
    }
    if (auto* request = std::get_if<jsonrpc::JsonRpcRequest>(&message)) {
      const std::string id_text = jsonrpc::request_id_display(request->id);
      log::debug(kTarget, "tavik-acp request", {{"method", request->method}, {"id", id_text}});
      // Each request is an arrival of its own: fifty prompts read at once are prepared side by
      // side, but the first read does not wait behind the others' steps whenever its own is ready.
      {
        async::ArrivalScope arrival;
        requests_.spawn(run_request(state_, std::move(*request), *events_tx_));
      }
      // The request's first step goes before the next frame read with it is parsed.
      co_await async::yield_now();
      co_return ok_status();
    }
    if (auto* notification = std::get_if<jsonrpc::JsonRpcNotification>(&message)) {
      log::debug(kTarget, "tavik-acp notification", {{"method", notification->method}});
      co_await handler::handle_notification(state_, std::move(notification->method), std::move(notification->params));
      co_return ok_status();
    }
    auto& response = std::get<jsonrpc::JsonRpcResponse>(message);
    response.frame = std::make_shared<const std::string>(std::move(body));
    const std::string id_text = response.id ? jsonrpc::request_id_display(*response.id) : "null";
    if (!pending_.deliver(std::move(response))) {
      log::debug(kTarget, "tavik-acp ignoring unsolicited JSON-RPC response", {{"id", id_text}});
    }
    co_return ok_status();
  }

  SharedServerState state_;
  session::LoopWaker waker_;
  async::Receiver<protocol::SessionUpdateParams> updates_;
  async::Receiver<PermissionRequestItem> permissions_;
  std::shared_ptr<transport::FrameReader> reader_;
  std::unique_ptr<ByteWriter> writer_;
  std::size_t max_frame_bytes_;
  std::chrono::steady_clock::duration write_stall_limit_;
  // Written only from the loop, one update at a time.
  transport::ToolCallAnnouncements announced_calls_;
  std::shared_ptr<ReadAhead> read_ahead_ = std::make_shared<ReadAhead>();
  PendingPermissions pending_;
  async::JoinSet<void> requests_;
  std::optional<session::WakingSender<LoopEvent>> events_tx_;
  bool input_ended_ = false;
  // The end of the input (or a failed read), read but held until the replies before it are out.
  std::optional<LoopEvent> input_closing_;
  std::chrono::steady_clock::time_point drain_deadline_;
};

}  // namespace

async::Task<Status> serve_connection(LoopInputs inputs) {
  Loop loop(std::move(inputs));
  co_return co_await loop.run();
}

ServerWiring wire_server_channels(SharedServerState state) {
  session::LoopWaker waker = session::make_loop_waker();
  session::SessionUpdateChannel updates = session::new_session_update_channel(waker);
  PermissionChannel permissions = new_permission_channel(waker);
  state->publisher = updates.publisher;
  state->permission_asker = requester_asker(permissions.requester);
  return ServerWiring{std::move(state), std::move(waker), std::move(updates.receiver), std::move(permissions.receiver)};
}

}  // namespace tavik::acp
