#include "bridge/remote_control.hpp"

#include <mutex>

#include "config/config_document.hpp"
#include "platform/async/interrupt.hpp"
#include "platform/http/client.hpp"
#include "platform/json/json.hpp"
#include "platform/json/reader.hpp"
#include "platform/log/log.hpp"
#include "platform/url/web_address.hpp"

namespace tavik::bridge {
namespace {

constexpr std::string_view kTarget = "tavik::bridge";

struct Registration {
  std::string environment_id;
  std::string session_id;
  std::string web_url;
  std::string app_url;
};

json::ReadStatus read_json(const json::Node& n, Registration& out) {
  if (!n->is_object()) return json::invalid_type(n, "struct Registration");
  return json::Record(n, "struct Registration")
      .required("environmentId", out.environment_id)
      .required("sessionId", out.session_id)
      .required("webUrl", out.web_url)
      .required("appUrl", out.app_url)
      .finish();
}

struct SettingsSerde {
  std::optional<std::string> server_url;
  std::optional<std::uint32_t> heartbeat_seconds;
};

json::ReadStatus read_json(const json::Node& n, SettingsSerde& out) {
  if (!n->is_object()) return json::invalid_type(n, "struct RemoteControlSettings");
  return json::Record(n, "struct RemoteControlSettings")
      .defaulted("serverUrl", out.server_url)
      .defaulted("heartbeatSeconds", out.heartbeat_seconds)
      .finish();
}

// The address, read once by the URL parser and judged by the host it names. A user name or
// password before the host is refused outright: it is what makes an address look like one host
// and go to another, and the registration has no use for it. A query or fragment would swallow
// the paths appended to the address.
Result<std::string> checked_server_address(std::string text) {
  while (text.ends_with('/')) text.pop_back();
  auto address = url::parse_web_address(text);
  if (!address) return std::move(address).error().context("Remote Control server address is not a usable URL");
  if (address->has_user_info) {
    return Error("Remote Control server address must not hold a user name or password before its host; remove the "
                 "part up to \"@\" from the address of " + address->origin());
  }
  if (address->has_query || address->has_fragment) {
    return Error("Remote Control server address must not have a query or fragment (\"?\" or \"#\"): " + text);
  }
  const bool allowed = address->scheme == "https" || (address->scheme == "http" && address->host_is_loopback());
  if (!allowed) {
    return Error("Remote Control server address must use https (plain http only on a loopback address): " + text);
  }
  return text;
}

class HttpRuntime final : public RemoteControlRuntime {
 public:
  void disconnect() override { stop.raise(); }
  std::uint8_t status() const override {
    std::lock_guard lock(mutex_);
    return status_;
  }
  std::optional<std::string> last_error() const override {
    std::lock_guard lock(mutex_);
    return error_;
  }
  std::optional<std::string> session_id() const override {
    std::lock_guard lock(mutex_);
    return session_;
  }
  void set(std::uint8_t status, std::optional<std::string> error) {
    std::lock_guard lock(mutex_);
    status_ = status;
    error_ = std::move(error);
  }
  void set_session(std::string id) {
    std::lock_guard lock(mutex_);
    session_ = std::move(id);
  }

  async::InterruptSignal stop;

 private:
  mutable std::mutex mutex_;
  std::uint8_t status_ = 1;
  std::optional<std::string> error_;
  std::optional<std::string> session_;
};

class FailedRuntime final : public RemoteControlRuntime {
 public:
  explicit FailedRuntime(std::string error) : error_(std::move(error)) {}
  void disconnect() override {}
  std::uint8_t status() const override { return 1; }
  std::optional<std::string> last_error() const override { return error_; }
  std::optional<std::string> session_id() const override { return std::nullopt; }

 private:
  std::string error_;
};

// One request; the body on a 2xx answer, else an error naming the status or the failure.
async::Task<Result<std::string>> exchange(http::Client& client, std::string method, std::string url, std::string body,
                                          std::chrono::milliseconds deadline, async::InterruptSignal stop) {
  http::Request request;
  request.method = std::move(method);
  request.url = std::move(url);
  request.total_timeout = deadline;
  request.connect_timeout = deadline;
  if (!body.empty()) {
    request.body = std::move(body);
    request.headers.set("Content-Type", "application/json");
  }
  auto response = co_await client.send(std::move(request), stop);
  if (!response) co_return Error(response.error().message());
  auto text = co_await response->read_all(std::size_t{1} << 20);
  if (!text) co_return Error(text.error().message());
  if (response->status() < 200 || response->status() > 299) {
    co_return Error("the server answered HTTP " + std::to_string(response->status()));
  }
  co_return std::move(*text);
}

// Sleeps for `d`, or less when the connection is stopped meanwhile.
async::Task<void> pause(std::chrono::milliseconds d, const async::InterruptSignal& stop) {
  const auto until = std::chrono::steady_clock::now() + d;
  while (!stop.is_raised() && std::chrono::steady_clock::now() < until) {
    co_await async::sleep(std::min<std::chrono::steady_clock::duration>(std::chrono::milliseconds(50),
                                                                        until - std::chrono::steady_clock::now()));
  }
}

async::Task<void> run_connection(std::shared_ptr<HttpRuntime> rt, std::shared_ptr<BridgeState> state,
                                 RemoteControlSettings settings, RegistrationRequest request) {
  http::Client client;
  json::OrderedValue body = json::OrderedValue::object();
  body["workspace"] = request.workspace;
  body["branch"] = request.branch;
  body["sessionId"] = request.session_id;
  auto answer = co_await exchange(client, "POST", settings.server_url + "/v1/environments", json::dump(body),
                                  settings.request_deadline, rt->stop);
  if (rt->stop.is_raised()) co_return;
  Result<Registration> registration = answer ? json::read_text<Registration>(*answer) : Result<Registration>(answer.error());
  if (!registration) {
    rt->set(1, "Remote Control registration failed: " + registration.error().message());
    log::debug(kTarget, "remote control registration failed", {{"error", registration.error().message()}});
    co_return;
  }
  const std::string env = registration->environment_id;
  rt->set_session(registration->session_id);
  rt->set(2, std::nullopt);
  state->set_connected(rt.get(), BridgeInfo{env, registration->session_id, registration->web_url, registration->app_url,
                                  settings.server_url},
                       true);
  const std::string base = settings.server_url + "/v1/environments/" + env;
  while (true) {
    co_await pause(settings.heartbeat, rt->stop);
    if (rt->stop.is_raised()) break;
    auto beat = co_await exchange(client, "POST", base + "/heartbeat", "{}", settings.request_deadline, rt->stop);
    if (rt->stop.is_raised()) break;
    if (beat) {
      rt->set(2, std::nullopt);
    } else {
      // The connection stays attached while it tries again; the dialog shows it reconnecting.
      log::debug(kTarget, "remote control heartbeat failed", {{"error", beat.error().message()}});
      rt->set(0, std::nullopt);
    }
  }
  // Unregistering is a courtesy to the server: a fresh signal, so the stop does not cut it short.
  auto gone = co_await exchange(client, "DELETE", base, "", settings.request_deadline, async::InterruptSignal());
  if (!gone) log::debug(kTarget, "remote control unregistration failed", {{"error", gone.error().message()}});
}

}  // namespace

Result<std::optional<RemoteControlSettings>> read_remote_control_settings(const std::filesystem::path& config_dir) {
  auto doc = config::read_config_document(config_dir);
  if (!doc) return std::move(doc).error();
  if (!doc->rest.is_object()) return std::optional<RemoteControlSettings>();
  auto it = doc->rest.find("remoteControl");
  if (it == doc->rest.end()) return std::optional<RemoteControlSettings>();
  SettingsSerde serde;
  if (json::ReadStatus st = read_json(json::Node(*it), serde); !st) {
    return Error("invalid remoteControl section in config.json: " + st.text());
  }
  if (!serde.server_url || serde.server_url->empty()) return std::optional<RemoteControlSettings>();
  RemoteControlSettings settings;
  auto address = checked_server_address(*serde.server_url);
  if (!address) return std::move(address).error();
  settings.server_url = std::move(address).value();
  if (serde.heartbeat_seconds && *serde.heartbeat_seconds > 0)
    settings.heartbeat = std::chrono::seconds(*serde.heartbeat_seconds);
  return std::optional<RemoteControlSettings>(std::move(settings));
}

void start_remote_control(const async::LoopHandle& loop, std::shared_ptr<BridgeState> state,
                          RemoteControlSettings settings, RegistrationRequest request) {
  auto rt = std::make_shared<HttpRuntime>();
  state->set_runtime(rt);
  loop.spawn(run_connection(rt, std::move(state), std::move(settings), std::move(request)));
}

std::shared_ptr<RemoteControlRuntime> failed_runtime(std::string error) {
  return std::make_shared<FailedRuntime>(std::move(error));
}

}  // namespace tavik::bridge
