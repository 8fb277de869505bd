#pragma once
// The loopback endpoint a worker serves for its job: other processes of the user reply to the
// job, answer its permission question or cancel its turn. One JSON envelope per connection,
// ended by the client's half-close; one JSON answer line back.
//
//   {"jobId":…,"sessionId":…,"token":…,"request":{"reply":{"message":…}}}
//   {"jobId":…,"token":…,"request":"cancel"}
//   {"jobId":…,"token":…,"request":{"permissionAnswer":{"query_id":1,"option_id":…,"extra_text":null}}}
//   → {"ok":true} | {"ok":false,"error":"…"}
//
// Only the user's own processes are served: a connection from another user is closed at accept,
// unread and before it takes one of the bounded slots. The server checks the job id and the token
// (constant time), reads each request under a deadline and a size cap, and serves a bounded
// number of connections at once; it runs for the worker's whole life, across all of the job's
// runs.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "background/job_state.hpp"
#include "platform/base/error.hpp"

namespace tavik::background {

struct IpcRequest {
  enum class Kind : std::uint8_t { Reply, PermissionAnswer, Cancel };
  Kind kind = Kind::Cancel;
  std::string message;  // reply
  std::uint64_t query_id = 0;
  std::optional<std::string> option_id;
  std::optional<std::string> extra_text;

  static IpcRequest reply(std::string m) { return {Kind::Reply, std::move(m), 0, {}, {}}; }
  static IpcRequest cancel() { return {}; }
  static IpcRequest answer(std::uint64_t q, std::optional<std::string> option) {
    return {Kind::PermissionAnswer, {}, q, std::move(option), {}};
  }
};

struct IpcResponse {
  bool ok = true;
  std::optional<std::string> error;
  static IpcResponse success() { return {}; }
  static IpcResponse failure(std::string e) { return {false, std::move(e)}; }
};

struct IpcEnvelope {
  std::string job_id;
  std::optional<std::string> session_id;
  std::string token;
  IpcRequest request;
};

std::string envelope_text(const IpcEnvelope& envelope);
Result<IpcEnvelope> parse_envelope(std::string_view text);
std::string response_text(const IpcResponse& response);

// The client: connect (500 ms), send, half-close, read the answer (2 s per receive).
Status send_ipc_request(const JobState& state, std::uint16_t port, const std::string& token, const IpcRequest& request);

// Bytes from the system's random source.
Status fill_random(void* out, std::size_t size);

// The 64 hex digits of 32 random bytes.
Result<std::string> new_ipc_token();

class IpcServer {
 public:
  using Handler = std::function<IpcResponse(const IpcRequest&)>;
  static constexpr int kMaxConnections = 16;
  static constexpr std::size_t kMaxRequestBytes = 1 << 20;

  // Binds 127.0.0.1 on a port the system picks and starts serving. `read_session_id` gives the
  // job's stored session id (checked against the envelope's when both have one). An accept that
  // fails for good (not a connection the client dropped) ends the serving and is told to
  // `on_accept_failure`, on the serving thread, with its message.
  static Result<std::unique_ptr<IpcServer>> start(std::string job_id, std::string token,
                                                  std::function<Result<std::optional<std::string>>()> read_session_id,
                                                  Handler handler,
                                                  std::function<void(const std::string&)> on_accept_failure = {});
  ~IpcServer();
  std::uint16_t port() const { return port_; }
  // Milliseconds a connection may take to deliver its whole request.
  static constexpr int kReadDeadlineMs = 2000;

 private:
  struct Shared;
  IpcServer() = default;
  void accept_loop();
  void serve(int conn);
  std::shared_ptr<Shared> shared_;
  int listener_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace tavik::background
