#include "mcp/stdio.hpp"

#include <array>

#include "platform/async/runtime.hpp"
#include "platform/log/log.hpp"
#include "platform/text/text.hpp"

namespace tavik::mcp {
namespace {

constexpr std::string_view kTarget = "tavik_tool::mcp_stdio";
constexpr std::size_t kStderrLogLines = 64;
constexpr std::size_t kStderrLogChars = 2048;
// Enough bytes for 2048 characters of any width; the rest of a longer line is read and dropped.
constexpr std::size_t kStderrLineBytes = 4 * kStderrLogChars + 4;
// A reply line longer than this ends the reader instead of growing memory without bound.
constexpr std::size_t kMaxReplyLine = std::size_t{64} << 20;
// A time-out too large for a deadline waits without limit.
constexpr auto kLongestWait = std::chrono::hours(24 * 365 * 100);

std::chrono::milliseconds request_timeout(const StdioServerConfig& config) {
  return config.timeout.value_or(kDefaultTimeout);
}

// Waits for a one-shot with a time limit; nullopt in the outer optional on time-out.
async::Task<std::optional<std::optional<ReplyOutcome>>> wait_reply(async::OneshotReceiver<ReplyOutcome>& rx,
                                                                   std::chrono::milliseconds limit) {
  if (limit >= kLongestWait) co_return std::optional<std::optional<ReplyOutcome>>(co_await rx.recv());
  auto answer = co_await async::timeout(limit, rx.recv());
  if (!answer) co_return std::nullopt;
  co_return std::optional<std::optional<ReplyOutcome>>(std::move(*answer));
}

// Bytes that are not UTF-8 do not end the drain: a drain that stopped reading would leave the
// server blocked on a full stderr pipe at its next write, hanging every call to it. Such a line is
// logged with the bad bytes replaced.
async::Task<void> drain_stderr(process::ChildOutput err, std::string name) {
  std::size_t logged = 0;
  std::string line;
  bool cut_short = false;
  // A carriage return is part of the line ending only right before a line feed.
  auto finish_line = [&](bool at_line_feed) {
    if (logged < kStderrLogLines) {
      if (at_line_feed && !line.empty() && line.back() == '\r') line.pop_back();
      log::debug(kTarget, "stdio mcp server stderr", {{"server", name}, {"stderr", stderr_log_text(line, cut_short)}});
      if (++logged == kStderrLogLines) {
        log::debug(kTarget, "stdio mcp server stderr log limit reached; continuing to drain silently",
                   {{"server", name}});
      }
    }
    line.clear();
    cut_short = false;
  };
  for (;;) {
    auto chunk = co_await err.read_some();
    if (!chunk) break;
    std::string_view rest = *chunk;
    while (!rest.empty()) {
      const auto nl = rest.find('\n');
      std::string_view piece = rest.substr(0, nl);
      if (logged < kStderrLogLines) {
        const std::size_t room = kStderrLineBytes - std::min(kStderrLineBytes, line.size());
        if (piece.size() > room) cut_short = true;
        line.append(piece.substr(0, room));
      }
      if (nl == std::string_view::npos) break;
      finish_line(true);
      rest.remove_prefix(nl + 1);
    }
  }
  if (auto error = err.read_error()) {
    log::debug(kTarget, "stdio mcp stderr drain exiting on read error", {{"server", name}, {"error", *error}});
    co_return;
  }
  if (!line.empty()) finish_line(false);
}

}  // namespace

std::string stderr_log_text(std::string_view line, bool cut_short) {
  std::string valid = text::to_valid_utf8(line);
  std::string_view head = text::take_scalars(valid, kStderrLogChars);
  std::string out(head);
  if (cut_short || head.size() < valid.size()) out += "...[truncated]";
  return out;
}

StdioServer::StdioServer(StdioServerConfig config, std::shared_ptr<ChannelQueue> queue)
    : config_(std::move(config)), channel_queue_(std::move(queue)) {}

StdioServer::~StdioServer() {
  // Dropping the child kills its process group; the tasks must not outlive the record.
  reader_task_.abort();
  stderr_task_.abort();
}

std::optional<int> StdioServer::pid() const {
  if (!child_) return std::nullopt;
  return child_->pid();
}

async::Task<McpStatus> StdioServer::write_message(json::Value message) {
  std::string line = json::dump(message);
  line.push_back('\n');
  auto guard = co_await stdin_lock_.lock();
  if (!stdin_) co_return McpCallError::transport("stdin write: the server's input is closed");
  auto written = co_await stdin_->write_all(std::move(line));
  if (!written) co_return McpCallError::transport("stdin write: " + written.error().reason());
  co_return Unit{};
}

async::Task<ReplyOutcome> StdioServer::send_request(std::string method, json::Value params) {
  auto self = shared_from_this();
  const std::uint64_t id = next_id_++;
  auto [tx, rx] = async::oneshot<ReplyOutcome>();
  pending_.insert_or_assign(static_cast<std::int64_t>(id), std::move(tx));
  auto written = co_await write_message(request_message(id, method, std::move(params)));
  if (!written) {
    pending_.erase(static_cast<std::int64_t>(id));
    co_return std::move(written).error();
  }
  auto answer = co_await wait_reply(rx, request_timeout(config_));
  if (!answer) {
    pending_.erase(static_cast<std::int64_t>(id));
    co_return McpCallError::transport("request `" + method + "` timed out");
  }
  if (!*answer) co_return McpCallError::transport("response channel dropped");
  co_return std::move(**answer);
}

void StdioServer::fail_pending(const McpCallError& error) {
  auto taken = std::move(pending_);
  pending_.clear();
  for (auto& [id, tx] : taken) tx.send(error);
}

void StdioServer::complete(std::int64_t id, JsonRpcReply reply) {
  auto it = pending_.find(id);
  if (it == pending_.end()) return;
  auto tx = std::move(it->second);
  pending_.erase(it);
  tx.send(std::move(reply));
}

void StdioServer::enqueue_channel_notification(const json::Value* params) {
  if (!channel_registered) {
    log::debug(kTarget, "stdio mcp reader ignoring unregistered verado/channel notification",
               {{"server", config_.name}});
    return;
  }
  if (!params) {
    log::warn(kTarget, "stdio mcp reader ignoring malformed verado/channel notification without params",
              {{"server", config_.name}});
    return;
  }
  const json::Value* content = nullptr;
  if (params->is_object()) {
    if (auto it = params->find("content"); it != params->end() && it->is_string()) content = &*it;
  }
  if (!content) {
    log::warn(kTarget, "stdio mcp reader ignoring malformed verado/channel notification without string content",
              {{"server", config_.name}});
    return;
  }
  std::map<std::string, std::string> meta;
  if (auto it = params->find("meta"); it != params->end() && it->is_object()) {
    for (auto m = it->begin(); m != it->end(); ++m) {
      if (m.value().is_string()) meta.emplace(m.key(), m.value().get<std::string>());
    }
  }
  std::string message = format_channel_message(config_.name, content->get_ref<const std::string&>(), meta);
  std::lock_guard lock(channel_queue_->mutex);
  ChannelQueue& queue = *channel_queue_;
  if (queue.items.size() >= ChannelQueue::kMaxItems || queue.bytes + message.size() > ChannelQueue::kMaxBytes) {
    if (!queue.overflowed) {
      log::warn(kTarget, "stdio mcp channel queue full; dropping notifications until the session takes them",
                {{"server", config_.name},
                 {"queued", std::to_string(queue.items.size())},
                 {"queued_bytes", std::to_string(queue.bytes)}});
    }
    queue.overflowed = true;
    return;
  }
  queue.bytes += message.size();
  queue.items.push_back(std::move(message));
}

async::Task<void> StdioServer::handle_line(std::string line) {
  // Servers pad their output with empty lines and stray spaces; that is no message and no fault.
  if (text::is_blank(line)) co_return;
  auto parsed = json::parse(line);
  if (!parsed) {
    log::debug(kTarget, "stdio mcp reader dropping non-json line: " + line);
    co_return;
  }
  json::Value& value = parsed.value();
  if (value.is_object()) {
    if (auto method = value.find("method"); method != value.end()) {
      const std::string method_text = method->is_string() ? method->get<std::string>() : "<non-string>";
      auto id = value.find("id");
      if (id == value.end()) {
        if (method->is_string() && method_text == "notifications/verado/channel") {
          auto params = value.find("params");
          enqueue_channel_notification(params == value.end() ? nullptr : &*params);
        } else {
          log::debug(kTarget, "stdio mcp reader ignoring server notification", {{"method", method_text}});
        }
        co_return;
      }
      // A request of the server: we offer no methods, and its id never touches our table.
      log::debug(kTarget, "stdio mcp reader rejecting unsupported server request", {{"method", method_text}});
      auto written = co_await write_message(method_not_found_reply(*id));
      if (!written) {
        log::debug(kTarget, "stdio mcp reader failed to send unsupported-request response",
                   {{"error", written.error().text()}});
      }
      co_return;
    }
  }
  if (!value.is_object()) co_return;
  auto id = value.find("id");
  if (id == value.end()) co_return;
  auto key = as_i64(*id);
  if (!key) co_return;
  complete(*key, read_stdio_reply(value));
}

async::Task<void> StdioServer::read_stdout(process::ChildOutput out, std::weak_ptr<StdioServer> weak) {
  std::string name;
  if (auto s = weak.lock()) name = s->config_.name;
  for (;;) {
    auto line = co_await out.read_line(kMaxReplyLine);
    auto server = weak.lock();
    if (!server) co_return;
    // A read that failed hands out what it had as a last line, then the end: the unfinished line
    // is no message, and the failure is no clean end.
    const bool at_line_feed = line && line.value() && out.line_ended_at_line_feed();
    std::optional<std::string> read_error;
    if (!line) read_error = line.error().message();
    else if (!at_line_feed) read_error = out.read_error();
    if (read_error) {
      log::debug(kTarget, "stdio mcp reader exiting on read error", {{"server", name}, {"error", *read_error}});
      server->fail_pending(McpCallError::transport("stdio mcp reader read error: " + *read_error));
      co_return;
    }
    if (!line.value()) {
      server->fail_pending(McpCallError::transport("stdio mcp reader reached EOF"));
      log::debug(kTarget, "stdio mcp reader exiting on EOF", {{"server", name}});
      co_return;
    }
    std::string text = std::move(*line.value());
    // A carriage return is part of the line ending only right before a line feed.
    if (at_line_feed && !text.empty() && text.back() == '\r') text.pop_back();
    if (!text::is_valid_utf8(text)) {
      const std::string error = "stream did not contain valid UTF-8";
      log::debug(kTarget, "stdio mcp reader exiting on read error", {{"server", name}, {"error", error}});
      server->fail_pending(McpCallError::transport("stdio mcp reader read error: " + error));
      co_return;
    }
    co_await server->handle_line(std::move(text));
  }
}

async::Task<void> StdioServer::shutdown() {
  fail_pending(McpCallError::transport("stdio mcp server shutting down"));
  std::array<async::JoinHandle<void>, 2> tasks{std::move(reader_task_), std::move(stderr_task_)};
  for (auto& task : tasks) {
    if (!task.valid()) continue;
    task.abort();
    (void)co_await task.join();
  }
  if (child_) {
    auto child = std::move(*child_);
    child_.reset();
    (void)co_await child.terminate(std::chrono::milliseconds(0));
  }
  stdin_.reset();
}

StdioMcpClient::StdioMcpClient(std::vector<ChannelEntry> channel_entries)
    : channel_entries_(std::move(channel_entries)) {}

std::vector<std::string> StdioMcpClient::drain_channel_notifications() {
  std::lock_guard lock(channel_queue_->mutex);
  std::vector<std::string> out(std::make_move_iterator(channel_queue_->items.begin()),
                               std::make_move_iterator(channel_queue_->items.end()));
  channel_queue_->items.clear();
  channel_queue_->bytes = 0;
  channel_queue_->overflowed = false;
  return out;
}

async::Task<McpStatus> StdioMcpClient::spawn_server(StdioServerConfig config) {
  if (auto namesake = take_server(config.name)) co_await namesake->shutdown();

  process::Command command;
  command.program = config.command;
  command.args = config.args;
  command.env = config.env;
  if (config.cwd) command.cwd = std::filesystem::path(*config.cwd);
  auto spawned = co_await process::Child::spawn(std::move(command));
  if (!spawned) {
    co_return McpCallError::transport("spawn failed: " + spawned.error().reason());
  }
  process::Child child = std::move(spawned).value();
  auto in = child.take_stdin();
  if (!in) co_return McpCallError::transport("no stdin on child");
  auto out = child.take_stdout();
  if (!out) co_return McpCallError::transport("no stdout on child");
  auto err = child.take_stderr();
  if (!err) co_return McpCallError::transport("no stderr on child");

  auto server = std::make_shared<StdioServer>(config, channel_queue_);
  server->stdin_ = std::move(*in);
  server->child_ = std::move(child);
  server->reader_task_ = async::spawn(StdioServer::read_stdout(std::move(*out), server));
  server->stderr_task_ = async::spawn(drain_stderr(std::move(*err), config.name));

  std::optional<McpCallError> failure;
  auto reply = co_await server->send_request("initialize", initialize_params());
  if (!reply) {
    failure = std::move(reply).error();
  } else if (reply->error) {
    failure = McpCallError::transport(initialize_failure(*reply->error));
  } else {
    const bool declared = reply->result && channel_capability(*reply->result);
    ChannelGateContext gate;
    gate.entries = channel_entries_;
    gate.feature_available = !channel_entries_.empty();
    gate.signed_in = true;
    if (auto denial = check_server(config.name, declared, std::nullopt, gate)) {
      log::debug(kTarget, "stdio mcp skipped verado/channel notification registration",
                 {{"server", config.name}, {"kind", std::string(to_string(denial->kind))}, {"reason", denial->reason}});
    } else {
      server->channel_registered = true;
      log::debug(kTarget, "stdio mcp registered verado/channel notifications", {{"server", config.name}});
    }
    auto sent = co_await server->write_message(initialized_notification());
    if (!sent) failure = std::move(sent).error();
  }
  if (failure) {
    co_await server->shutdown();
    co_return std::move(*failure);
  }
  insert_server(config.name, std::move(server));
  co_return Unit{};
}

}  // namespace tavik::mcp
