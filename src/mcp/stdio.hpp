#pragma once
// MCP servers run as child processes, one JSON-RPC message per line on their stdin and stdout.
//
// - Each child runs in its own process group; shutdown, a failed start-up (a time-out included)
//   and dropping the last handle on a server kill the whole group, so a server's own children
//   never outlive it.
// - One reader task per server routes replies to the waiting request by id; requests the server
//   sends us are refused with -32601 "Method not found" and never touch the pending table.
// - The stderr drain keeps the child's error output flowing whatever it writes: it logs the
//   first 64 lines (2048 characters each) at debug level and holds at most one bounded line in
//   memory, so a chatty server can neither block on a full pipe nor grow our memory.
// - When the child's output ends, every request waiting on it fails at once with a transport
//   error. Nothing else is marked: the server stays in the table, and a later call fails on the
//   closed pipe of a child that exited, or waits out its time-out when the child lives on with its
//   input open (the user can interrupt a tool call meanwhile).

#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "mcp/channel_gate.hpp"
#include "mcp/client.hpp"
#include "platform/async/mutex.hpp"
#include "platform/async/oneshot.hpp"
#include "platform/process/child.hpp"

namespace tavik::mcp {

struct StdioServerConfig {
  std::string name;
  std::string command;
  std::vector<std::string> args;
  std::vector<std::pair<std::string, std::string>> env;  // set on top of the inherited environment
  std::optional<std::string> cwd;
  std::optional<std::chrono::milliseconds> timeout;  // absent: 30 seconds
};

// The finished texts of channel notifications of every server of one client. The queue is only
// emptied while the session is idle, so a server that floods it during a long turn must not grow
// our memory without end: past the limits further messages are dropped (with one warning per
// overflow) until the next drain makes room.
struct ChannelQueue {
  static constexpr std::size_t kMaxItems = 1000;
  static constexpr std::size_t kMaxBytes = 16u << 20;
  std::mutex mutex;
  std::deque<std::string> items;
  std::size_t bytes = 0;
  bool overflowed = false;
};

class StdioServer : public std::enable_shared_from_this<StdioServer> {
 public:
  StdioServer(StdioServerConfig config, std::shared_ptr<ChannelQueue> queue);
  ~StdioServer();
  StdioServer(const StdioServer&) = delete;
  StdioServer& operator=(const StdioServer&) = delete;

  const StdioServerConfig& config() const { return config_; }
  std::optional<int> pid() const;

  async::Task<ReplyOutcome> send_request(std::string method, json::Value params);
  async::Task<McpStatus> write_message(json::Value message);
  // Every waiting request ends with `error`; later requests get new entries.
  void fail_pending(const McpCallError& error);
  // Fails the waiting requests, stops both tasks and kills the child's process group.
  async::Task<void> shutdown();

  std::optional<std::vector<McpToolDescriptor>> tools_cache;
  bool channel_registered = false;

 private:
  friend class StdioMcpClient;
  static async::Task<void> read_stdout(process::ChildOutput out, std::weak_ptr<StdioServer> server);
  async::Task<void> handle_line(std::string line);
  void complete(std::int64_t id, JsonRpcReply reply);
  void enqueue_channel_notification(const json::Value* params);

  StdioServerConfig config_;
  std::shared_ptr<ChannelQueue> channel_queue_;
  async::Mutex stdin_lock_;
  std::optional<process::ChildStdin> stdin_;
  std::optional<process::Child> child_;
  std::uint64_t next_id_ = 1;
  std::unordered_map<std::int64_t, async::OneshotSender<ReplyOutcome>> pending_;
  async::JoinHandle<void> reader_task_;
  async::JoinHandle<void> stderr_task_;
};

class StdioMcpClient final : public ServerTableClient<StdioServer> {
 public:
  explicit StdioMcpClient(std::vector<ChannelEntry> channel_entries = {});

  // Starts the child, performs the handshake and enters the server under its name; a running
  // server of that name is shut down first. Errors are Transport errors.
  async::Task<McpStatus> spawn_server(StdioServerConfig config);

  std::vector<std::string> drain_channel_notifications() override;

  const std::vector<ChannelEntry>& channel_entries() const { return channel_entries_; }
  const std::shared_ptr<ChannelQueue>& channel_queue() const { return channel_queue_; }

 private:
  std::vector<ChannelEntry> channel_entries_;
  std::shared_ptr<ChannelQueue> channel_queue_ = std::make_shared<ChannelQueue>();
};

// The line the drain logs for one stderr line: its first 2048 characters, and "...[truncated]"
// when it had more.
std::string stderr_log_text(std::string_view line, bool cut_short);

}  // namespace tavik::mcp
