/*
 * Turns scripted model answers into WebSocket turns and hooks that conversion up to a WsServer.
 * The constructor installs a turn handler that builds a request record from the latest upgrade and
 * the frame, takes an answer from the shared ModelServer and passes it to responses_ws_turn. A
 * title answer is tried first; failing that, the record is stored and the next queued answer is
 * taken.
 */
#include "support/model_server/websocket.hpp"

#include <nlohmann/json.hpp>

namespace tavik::testing {

WsTurnScript responses_ws_turn(const ScriptedResponse& r, const std::string& request_text, std::size_t number) {
  WsTurnScript turn;
  if (r.status < 200 || r.status > 299) {
    // With exceptions off, bad JSON parses to a discarded value that is not an object, so the
    // event then carries an empty error object. A status of 429 gives a single event with status
    // 429, and the pacing, disconnect and stall settings below are not applied.
    auto body = nlohmann::ordered_json::parse(responses_error_body(r), nullptr, false);
    nlohmann::ordered_json event;
    event["type"] = "error";
    event["status"] = r.status;
    event["error"] = body.is_object() && body.contains("error") ? body["error"] : nlohmann::ordered_json::object();
    turn.events.push_back(event.dump());
    return turn;
  }
  std::string model = "scripted-model";
  auto request = nlohmann::json::parse(request_text, nullptr, false);
  // A frame that is not JSON, or whose model is not a string, keeps the fallback name.
  if (request.is_object() && request.contains("model") && request["model"].is_string()) model = request["model"];
  if (r.raw_body) {
    turn.events.push_back(*r.raw_body);
  } else {
    turn.events = render_responses_events(r, model, "resp_scripted_" + std::to_string(number));
  }
  turn.delay_between_events = r.delay_between_events;
  if (r.disconnect_after_events) {
    turn.end_after = *r.disconnect_after_events;
    turn.close_frame = true;
  }
  if (r.hang || r.responses.keepalive_stall) {
    turn.stall = true;
    turn.ping_interval = r.responses.keepalive_interval;
  }
  return turn;
}

ModelWebSocketServer::ModelWebSocketServer(ModelServer& script, bool tls) : script_(script) {
  WsServer::Options options;
  options.tls = tls;
  options.forward_http_port = script.port();
  ws_ = std::make_unique<WsServer>(options);
  ws_->set_turn_handler([this](const std::string& text) -> std::optional<WsTurnScript> {
    RecordedRequest recorded;
    recorded.method = "WS";
    auto upgrades = ws_->upgrades();
    if (!upgrades.empty()) {
      recorded.target = upgrades.back().target;
      for (const auto& [name, value] : upgrades.back().headers) recorded.headers.emplace_back(name, value);
    }
    recorded.version = "1.1";
    recorded.body = text;
    recorded.connection = ws_->connections();
    std::size_t number = 0;
    if (auto title = script_.take_title_response(recorded, &number)) return responses_ws_turn(*title, text, number);
    // The move gives up the record, so the title lookup has to come before it; text is a separate
    // string and still usable.
    script_.record_request(std::move(recorded));
    ScriptedResponse r = script_.take_next_response(&number, text);
    return responses_ws_turn(r, text, number);
  });
}

ModelWebSocketServer::~ModelWebSocketServer() = default;

std::string ModelWebSocketServer::base_url() const { return ws_->base_url() + "/v1"; }
std::uint16_t ModelWebSocketServer::port() const { return ws_->port(); }

}  // namespace tavik::testing
