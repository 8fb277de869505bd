// The session's side of an open connection: commands to the I/O task, events from it, the
// liveness probe and the frame wait of a turn.
#include "api/responses/websocket.hpp"
#include "api/responses/websocket_task_flags.hpp"

namespace tavik::api::openai_responses {

// The handle takes over one end of each channel and shares the flags with the task. The moves
// leave nothing behind in the arguments.
ResponsesWsConnection::ResponsesWsConnection(async::Sender<detail::WsCommand> commands, async::Receiver<WsEvent> events,
                                             std::shared_ptr<detail::WsTaskFlags> flags)
    : commands_(std::move(commands)), events_(std::move(events)), flags_(std::move(flags)) {}
ResponsesWsConnection::ResponsesWsConnection(ResponsesWsConnection&&) noexcept = default;
ResponsesWsConnection& ResponsesWsConnection::operator=(ResponsesWsConnection&&) noexcept = default;
ResponsesWsConnection::~ResponsesWsConnection() = default;

namespace {
constexpr const char* kAfterClose = "sending after closing: the websocket connection has already stopped";
}

// Each write carries its own oneshot sender, so the answer that arrives belongs to this text and
// to no other write.
async::Task<WsSendResult> ResponsesWsConnection::send_text(std::string text) {
  auto [reply_tx, reply_rx] = async::oneshot<WsSendResult>();
  // Built up front because two paths need it: the command channel refusing the command, and the
  // reply sender going away without an answer. SendDisconnect is the reason that makes a turn
  // reconnect and resend.
  const WsSendResult after_close{WsSendFailure{std::string(kAfterClose), TransportReason::SendDisconnect}};
  if (!commands_.send(detail::WsCommand{std::move(text), std::move(reply_tx)})) co_return after_close;
  auto reply = co_await reply_rx.recv();
  if (!reply) co_return after_close;
  co_return std::move(*reply);
}

async::Task<std::optional<WsEvent>> ResponsesWsConnection::recv() { co_return co_await events_.recv(); }

async::Task<std::optional<std::optional<WsEvent>>> ResponsesWsConnection::recv_until(
    std::chrono::steady_clock::time_point deadline) {
  // An event that is already queued wins even when the deadline has passed, so a late caller still
  // gets what was read in time.
  if (auto ready = events_.try_recv()) co_return std::optional<WsEvent>(std::move(*ready));
  if (events_.is_closed()) co_return std::optional<WsEvent>();
  auto now = std::chrono::steady_clock::now();
  if (deadline <= now) co_return std::nullopt;
  auto got = co_await async::timeout(deadline - now, events_.recv());
  if (!got) co_return std::nullopt;
  co_return std::move(*got);
}

// A handle that was moved from has null flags and counts as finished.
bool ResponsesWsConnection::task_finished() const { return !flags_ || flags_->finished(); }

// Call this only between turns, since text events taken here are lost to any reader.
bool ws_connection_alive(ResponsesWsConnection& connection) {
  for (;;) {
    auto event = connection.events_.try_recv();
    if (!event) return !connection.events_.is_closed() && !connection.task_finished();
    if (std::holds_alternative<WsReadError>(*event)) return false;
    if (std::get<WsMessage>(*event).kind == WsMessage::Kind::Close) return false;
  }
}

WsTurnClock::WsTurnClock(WsTurnDeadlines deadlines)
    : deadlines_(deadlines), data_deadline_(std::chrono::steady_clock::now() + deadlines.data) {}

// A close or a read error moves the deadline too, which has no effect on a turn that ends with it.
void WsTurnClock::saw(const WsEvent& event) {
  if (const auto* message = std::get_if<WsMessage>(&event)) {
    if (message->kind == WsMessage::Kind::Ping || message->kind == WsMessage::Kind::Pong) return;
  }
  data_deadline_ = std::chrono::steady_clock::now() + deadlines_.data;
}

async::Task<ModelResult<std::optional<WsEvent>>> next_turn_frame(ResponsesWsConnection& connection,
                                                                 WsTurnClock& clock) {
  auto now = std::chrono::steady_clock::now();
  // With the default limits and pings alone, the wait is 300 s at first; 400 s after the last real
  // frame only 200 s remain, because the data deadline is then nearer than the idle one.
  auto until = std::min(now + clock.deadlines().idle, clock.data_deadline());
  auto got = co_await connection.recv_until(until);
  if (!got) {
    // The clock is read again after the wait. If both limits have run out, the data stall is
    // reported.
    if (std::chrono::steady_clock::now() >= clock.data_deadline()) {
      co_return ModelClientError::http(std::string(kWsDataStallText)).with_reason(ModelClientError::Reason::DataStall);
    }
    co_return ModelClientError::http(std::string(kWsIdleTimeoutText)).with_reason(ModelClientError::Reason::IdleTimeout);
  }
  if (*got) clock.saw(**got);
  co_return std::move(*got);
}

}  // namespace tavik::api::openai_responses
