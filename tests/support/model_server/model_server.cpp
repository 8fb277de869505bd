/*
 * Plays a scripted model over HTTP: a request on a served path is classified by its system text,
 * recorded, matched with a scripted response and answered in the wire form of that path. handle()
 * makes the choice and answer() does the writing, as plain JSON for errors and compaction and as a
 * paced event stream otherwise. Title and job summary requests are kept in lists of their own and
 * take nothing from the queue. Handlers run on the HTTP server's threads, so mutex_ guards the
 * records and counters, and one condition variable serves the different waits.
 */
#include "support/model_server/model_server.hpp"

#include <algorithm>
#include <regex>
#include <thread>
#include <utility>

namespace tavik::testing {

namespace {

using OJson = nlohmann::ordered_json;

std::string dump(const OJson& v) { return v.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace); }

// The blank line ends the event, so the data must hold no line break of its own. Compact JSON
// meets this, since it escapes newlines inside strings.
std::string sse(std::string_view name, std::string_view data) {
  std::string out = "event: ";
  out += name;
  out += "\ndata: ";
  out += data;
  out += "\n\n";
  return out;
}

// The pieces a block's content is streamed in: the explicit chunks, else the whole text.
std::vector<std::string> pieces(const std::string& whole, const std::vector<std::string>& chunks) {
  if (!chunks.empty()) return chunks;
  return {whole};
}

// Cuts the string into pieces whose byte lengths differ by at most one, dividing what is left by
// the pieces still to come: 10 bytes in 3 parts give 3, 3 and 4. The part count is capped at the
// length, so no piece of a longer string is empty; an empty string comes back as one empty piece.
std::vector<std::string> split_even(const std::string& s, std::size_t parts) {
  if (parts <= 1 || s.size() < 2) return {s};
  if (parts > s.size()) parts = s.size();
  std::vector<std::string> out;
  std::size_t at = 0;
  for (std::size_t i = 0; i < parts; ++i) {
    std::size_t len = (s.size() - at) / (parts - i);
    out.push_back(s.substr(at, len));
    at += len;
  }
  return out;
}

// Waits until event `i` (> 0) is due; false when the server stops meanwhile.
bool wait_for_event(Exchange& ex, const ScriptedResponse& r, std::chrono::steady_clock::time_point head_sent,
                    std::size_t i) {
  // A period takes precedence over the fixed delay. The delay runs from the previous event, so the
  // time spent sending adds up over the stream.
  if (r.event_period.count() <= 0) return r.delay_between_events.count() <= 0 || ex.pause(r.delay_between_events);
  // Due times are counted from the head, not from the last event, so a late event does not push
  // back the ones after it: with a 20 ms period, event 3 is due 60 ms after the head.
  const auto due = head_sent + r.event_period * static_cast<std::int64_t>(i);
  for (;;) {
    const auto left = due - std::chrono::steady_clock::now();
    if (left.count() <= 0) return true;
    const auto whole_ms = std::chrono::duration_cast<std::chrono::milliseconds>(left);
    if (whole_ms.count() == 0) {
      // Under a millisecond, too short to need the server's stop check.
      std::this_thread::sleep_for(left);
      return true;
    }
    // The cast rounds down, so 2.7 ms left asks for a pause of 2 ms, and the next turn of the loop
    // sleeps whatever remains.
    if (!ex.pause(whole_ms)) return false;
  }
}

OJson delta_event(std::size_t index, OJson delta) {
  OJson e;
  e["type"] = "content_block_delta";
  e["index"] = index;
  e["delta"] = std::move(delta);
  return e;
}

}  // namespace

ScriptedBlock text_block(std::string text, std::vector<std::string> chunks) {
  ScriptedBlock b;
  b.kind = ScriptedBlock::Kind::Text;
  b.text = std::move(text);
  b.chunks = std::move(chunks);
  return b;
}

// The chunks join back to exactly input_json. Code that changes input_json later must split it
// again, as apply_captures() does, because the renderers stream the chunks whenever there are any.
ScriptedBlock tool_use_block(std::string id, std::string name, const nlohmann::json& input, std::size_t parts) {
  ScriptedBlock b;
  b.kind = ScriptedBlock::Kind::ToolUse;
  b.id = std::move(id);
  b.name = std::move(name);
  b.input_json = input.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  b.chunks = split_even(b.input_json, parts);
  return b;
}

ScriptedBlock thinking_block(std::string thinking, std::string signature, std::vector<std::string> chunks) {
  ScriptedBlock b;
  b.kind = ScriptedBlock::Kind::Thinking;
  b.text = std::move(thinking);
  b.signature = std::move(signature);
  b.chunks = std::move(chunks);
  return b;
}

ScriptedResponse text_response(std::string text, std::vector<std::string> chunks) {
  ScriptedResponse r;
  r.blocks.push_back(text_block(std::move(text), std::move(chunks)));
  return r;
}

ScriptedResponse tool_use_response(std::string id, std::string name, const nlohmann::json& input, std::size_t parts) {
  ScriptedResponse r;
  r.blocks.push_back(tool_use_block(std::move(id), std::move(name), input, parts));
  return r;
}

ScriptedResponse error_response(int status, std::string message, std::optional<std::string> retry_after) {
  ScriptedResponse r;
  r.status = status;
  r.error_message = std::move(message);
  r.retry_after = std::move(retry_after);
  return r;
}

std::string default_error_type(int status) {
  switch (status) {
    case 400:
      return "invalid_request_error";
    case 401:
      return "authentication_error";
    case 403:
      return "permission_error";
    case 404:
      return "not_found_error";
    case 413:
      return "request_too_large";
    case 429:
      return "rate_limit_error";
    case 529:
      return "overloaded_error";
    default:
      return "api_error";
  }
}

std::string error_body(const ScriptedResponse& r) {
  if (r.raw_body) return *r.raw_body;
  OJson error;
  error["type"] = r.error_type.empty() ? default_error_type(r.status) : r.error_type;
  error["message"] = r.error_message.empty() ? std::string("scripted error") : r.error_message;
  OJson body;
  body["type"] = "error";
  body["error"] = std::move(error);
  return dump(body);
}

// Renders the whole stream up front: message_start, the blocks, then message_delta and
// message_stop. Each element of the result is one event, and these elements are what the pacing
// and disconnect_after_events count, so a ping counts as well.
std::vector<std::string> render_events(const ScriptedResponse& r, std::string_view model, std::string_view default_id) {
  std::vector<std::string> out;
  {
    OJson usage;
    usage["input_tokens"] = r.input_tokens;
    usage["cache_creation_input_tokens"] = r.cache_creation_input_tokens;
    usage["cache_read_input_tokens"] = r.cache_read_input_tokens;
    // The opening count is fixed at 1; the scripted output_tokens comes in message_delta at the
    // end, while the input counts are sent only here.
    usage["output_tokens"] = 1;
    OJson message;
    message["id"] = r.id.empty() ? std::string(default_id) : r.id;
    message["type"] = "message";
    message["role"] = "assistant";
    message["model"] = r.model.empty() ? std::string(model) : r.model;
    message["content"] = OJson::array();
    message["stop_reason"] = nullptr;
    message["stop_sequence"] = nullptr;
    message["usage"] = std::move(usage);
    OJson e;
    e["type"] = "message_start";
    e["message"] = std::move(message);
    out.push_back(sse("message_start", dump(e)));
  }
  if (r.ping) out.push_back(sse("ping", R"({"type": "ping"})"));

  bool any_tool = false;
  for (std::size_t i = 0; i < r.blocks.size(); ++i) {
    const ScriptedBlock& b = r.blocks[i];
    if (b.kind == ScriptedBlock::Kind::GeneratedImage) continue;  // no such thing on this wire
    OJson block;
    std::vector<OJson> deltas;
    switch (b.kind) {
      case ScriptedBlock::Kind::Text:
        block["type"] = "text";
        block["text"] = "";
        for (const auto& p : pieces(b.text, b.chunks)) {
          OJson d;
          d["type"] = "text_delta";
          d["text"] = p;
          deltas.push_back(std::move(d));
        }
        break;
      case ScriptedBlock::Kind::ToolUse: {
        any_tool = true;
        block["type"] = "tool_use";
        block["id"] = b.id;
        block["name"] = b.name;
        block["input"] = OJson::object();
        // The API opens every tool input with an empty fragment.
        OJson first;
        first["type"] = "input_json_delta";
        first["partial_json"] = "";
        deltas.push_back(std::move(first));
        for (const auto& p : pieces(b.input_json, b.chunks)) {
          OJson d;
          d["type"] = "input_json_delta";
          d["partial_json"] = p;
          deltas.push_back(std::move(d));
        }
        break;
      }
      case ScriptedBlock::Kind::Thinking:
        block["type"] = "thinking";
        block["thinking"] = "";
        block["signature"] = "";
        for (const auto& p : pieces(b.text, b.chunks)) {
          OJson d;
          d["type"] = "thinking_delta";
          d["thinking"] = p;
          deltas.push_back(std::move(d));
        }
        if (!b.signature.empty()) {
          OJson d;
          d["type"] = "signature_delta";
          d["signature"] = b.signature;
          deltas.push_back(std::move(d));
        }
        break;
      case ScriptedBlock::Kind::RedactedThinking:
        block["type"] = "redacted_thinking";
        block["data"] = b.data;
        break;
      case ScriptedBlock::Kind::GeneratedImage:
        break;
    }
    OJson start;
    start["type"] = "content_block_start";
    start["index"] = i;
    start["content_block"] = std::move(block);
    out.push_back(sse("content_block_start", dump(start)));
    for (auto& d : deltas) out.push_back(sse("content_block_delta", dump(delta_event(i, std::move(d)))));
    OJson stop;
    stop["type"] = "content_block_stop";
    stop["index"] = i;
    out.push_back(sse("content_block_stop", dump(stop)));
  }

  // The blocks have been rendered in full by now, so the error comes after their content and takes
  // the place of the closing events.
  if (r.stream_error) {
    OJson inner;
    inner["type"] = r.stream_error->type;
    inner["message"] = r.stream_error->message;
    // The API writes this one event with blanks after its separators.
    std::string data = R"({"type": "error", "error": {"type": )" + dump(OJson(r.stream_error->type)) +
                       R"(, "message": )" + dump(OJson(r.stream_error->message)) + "}}";
    out.push_back(sse("error", data));
    return out;
  }

  OJson delta;
  delta["stop_reason"] = r.stop_reason ? *r.stop_reason : std::string(any_tool ? "tool_use" : "end_turn");
  delta["stop_sequence"] = nullptr;
  OJson usage;
  usage["output_tokens"] = r.output_tokens;
  OJson md;
  md["type"] = "message_delta";
  md["delta"] = std::move(delta);
  md["usage"] = std::move(usage);
  out.push_back(sse("message_delta", dump(md)));
  if (!r.omit_message_stop) out.push_back(sse("message_stop", R"({"type":"message_stop"})"));
  return out;
}

// Header names are lowered (ASCII only) so that a reader can look them up in one spelling, and the
// first value wins when a name repeats.
nlohmann::json request_to_json(const RecordedRequest& request) {
  nlohmann::json headers = nlohmann::json::object();
  for (const auto& [name, value] : request.headers) {
    std::string lower = name;
    for (char& c : lower) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    if (!headers.contains(lower)) headers[lower] = value;
  }
  nlohmann::json body = nlohmann::json::parse(request.body, nullptr, false);
  // A body that is not JSON is kept as a string rather than dropped, so the record still shows
  // what was sent.
  if (body.is_discarded()) body = request.body;
  return nlohmann::json{{"method", request.method}, {"path", request.path()}, {"headers", headers}, {"body", body}};
}

std::string responses_compact_body(const ScriptedResponse& response) {
  if (response.raw_body) return *response.raw_body;
  nlohmann::json output = nlohmann::json::array();
  for (const auto& block : response.blocks) {
    if (block.kind == ScriptedBlock::Kind::Text) output.push_back({{"type", "compaction"}, {"summary", block.text}});
  }
  return nlohmann::json{{"output", output}}.dump();
}

ModelServer::ModelServer() : ModelServer(Script{}) {}

ModelServer::ModelServer(std::vector<ScriptedResponse> responses)
    : ModelServer(Script{std::move(responses), {}, {}, {}, {}, {}}) {}

ModelServer::ModelServer(Script script) : script_(std::move(script)) {
  http_ = std::make_unique<HttpServer>([](Exchange& ex) {
    const std::string body =
        R"({"type":"error","error":{"type":"not_found_error","message":"scripted model server serves POST /v1/messages, /v1/chat/completions, /v1/responses and /v1/responses/compact only"}})";
    ex.send_head(404, {{"Content-Type", "application/json"}, {"Content-Length", std::to_string(body.size())}});
    ex.write(body);
  });
  // The Chat and Responses paths are also served without /v1, so a client works with or without it
  // in its base URL. The lambdas hold this, hence http_ must be gone before the other members are.
  http_->route("POST", "/v1/messages", [this](Exchange& ex) { handle(ex, Wire::Messages); });
  http_->route("POST", "/v1/chat/completions", [this](Exchange& ex) { handle(ex, Wire::Chat); });
  http_->route("POST", "/chat/completions", [this](Exchange& ex) { handle(ex, Wire::Chat); });
  http_->route("POST", "/v1/responses", [this](Exchange& ex) { handle(ex, Wire::Responses); });
  http_->route("POST", "/responses", [this](Exchange& ex) { handle(ex, Wire::Responses); });
  http_->route("POST", "/v1/responses/compact", [this](Exchange& ex) { handle(ex, Wire::Compact); });
  http_->route("POST", "/responses/compact", [this](Exchange& ex) { handle(ex, Wire::Compact); });
}

ModelServer::~ModelServer() {
  {
    std::lock_guard lock(mutex_);
    // A handler may be waiting in wait_for_request_containing(), which sleeps on recorded_cv_ and
    // not on the exchange. The flag is set under the lock so that a waiter cannot miss it between
    // its check and its sleep.
    closing_ = true;
  }
  recorded_cv_.notify_all();
  // Joins the handler threads while the mutex, the records and the script still exist.
  http_.reset();
}

void ModelServer::push(ScriptedResponse response) {
  std::lock_guard lock(mutex_);
  script_.responses.push_back(std::move(response));
}

void ModelServer::set_fallback(std::optional<ScriptedResponse> response) {
  std::lock_guard lock(mutex_);
  script_.fallback = std::move(response);
}

std::size_t ModelServer::remaining() const {
  std::lock_guard lock(mutex_);
  // main_served_ keeps counting after the queue has run dry; without the minimum, 2 responses and
  // 5 requests would wrap around to a huge number instead of giving 0.
  return script_.responses.size() - std::min(main_served_, script_.responses.size());
}

void ModelServer::on_request(std::function<void(const RecordedRequest&)> observer) {
  std::lock_guard lock(mutex_);
  observer_ = std::move(observer);
}

std::uint16_t ModelServer::port() const { return http_->port(); }
std::string ModelServer::base_url() const { return http_->base_url(); }

// Returns a copy, since server threads go on appending. Title and job summary requests that came
// through handle() are not in it.
std::vector<RecordedRequest> ModelServer::requests() const {
  std::lock_guard lock(mutex_);
  return recorded_;
}

// An index past the end gives null and a body that is not JSON gives a discarded value; neither
// throws.
nlohmann::json ModelServer::request_json(std::size_t i) const {
  auto all = requests();
  if (i >= all.size()) return nullptr;
  return nlohmann::json::parse(all[i].body, nullptr, false);
}

bool ModelServer::wait_for_requests(std::size_t count, std::chrono::milliseconds limit) const {
  std::unique_lock lock(mutex_);
  return recorded_cv_.wait_for(lock, limit, [&] { return recorded_.size() >= count; });
}

namespace {

bool is_reminder(std::string_view text) { return text.starts_with("<system-reminder>"); }

// The prompt texts of one user message, or nothing when it is no prompt (a tool result, only
// reminders). Text parts are "text" on the Messages and Chat wires, "input_text" on Responses.
std::optional<std::vector<std::string>> prompt_of(const nlohmann::json& message) {
  if (!message.is_object() || message.value("role", "") != "user" || !message.contains("content")) return std::nullopt;
  const auto& content = message["content"];
  std::vector<std::string> texts;
  bool other = false;  // a part that is neither text nor a tool result (an image)
  if (content.is_string()) {
    // A plain string is one text, so it is a prompt or a reminder as a whole; in an array,
    // reminders are dropped part by part.
    if (is_reminder(content.get_ref<const std::string&>())) return std::nullopt;
    return std::vector<std::string>{content.get<std::string>()};
  }
  if (!content.is_array()) return std::nullopt;
  for (const auto& part : content) {
    if (!part.is_object()) continue;
    const std::string type = part.value("type", "");
    // One tool result is enough to make the message no prompt, even with text beside it.
    // turn_prompt_texts() then looks further back, so the follow-up requests of a tool loop still
    // belong to the prompt that began them.
    if (type == "tool_result") return std::nullopt;
    if ((type == "text" || type == "input_text") && part.contains("text") && part["text"].is_string()) {
      const std::string& text = part["text"].get_ref<const std::string&>();
      if (!is_reminder(text)) texts.push_back(text);
    } else {
      other = true;
    }
  }
  // A message with only an image is a prompt with an empty list, which stops the backward search;
  // a message of reminders alone is passed over.
  if (texts.empty() && !other) return std::nullopt;
  return texts;
}

bool route_takes(const ScriptRoute& route, const std::string& system, std::string_view body) {
  // An empty system_contains is found in any text, so such a route depends on its prompt prefix
  // alone.
  if (system.find(route.system_contains) == std::string::npos) return false;
  if (route.prompt_starts_with.empty()) return true;
  const auto texts = turn_prompt_texts(body);
  // The empty list of an image prompt has to be refused here, since all_of below would accept it.
  // Otherwise every text of the prompt must carry the prefix.
  if (!texts || texts->empty()) return false;
  return std::all_of(texts->begin(), texts->end(),
                     [&](const std::string& text) { return text.starts_with(route.prompt_starts_with); });
}

}  // namespace

std::optional<std::vector<std::string>> turn_prompt_texts(std::string_view body) {
  auto doc = nlohmann::json::parse(body, nullptr, false);
  if (!doc.is_object()) return std::nullopt;
  // Messages and Chat bodies keep the conversation in messages, Responses bodies in input. An
  // input given as a plain string is no list and yields nothing.
  const char* list = doc.contains("messages") ? "messages" : "input";
  if (!doc.contains(list) || !doc[list].is_array()) return std::nullopt;
  const auto& messages = doc[list];
  for (auto it = messages.rbegin(); it != messages.rend(); ++it) {
    if (auto texts = prompt_of(*it)) return texts;
  }
  return std::nullopt;
}

// Chooses under one lock, so two concurrent requests cannot get the same queue entry. The first
// matching route takes the request even when its own responses are used up: it then gives its
// fallback or an error and never falls through to the main queue. A caller that has already parsed
// the body passes the system text, which saves a second parse.
ScriptedResponse ModelServer::next_response(std::size_t& number, std::string_view body, const std::string* system_text) {
  std::lock_guard lock(mutex_);
  if (!script_.routes.empty() && !body.empty()) {
    const std::string system = system_text != nullptr ? *system_text : request_system_text(body);
    for (auto& route : script_.routes) {
      if (!route_takes(route, system, body)) continue;
      number = ++served_;
      const std::size_t i = route.served++;
      if (i < route.responses.size()) return route.responses[i];
      if (route.fallback) return *route.fallback;
      const std::string prompt =
          route.prompt_starts_with.empty() ? "" : " (prompt \"" + route.prompt_starts_with + "\")";
      return error_response(500, "scripted model server: route \"" + route.system_contains + "\"" + prompt +
                                     " has no scripted response left for request " + std::to_string(i + 1));
    }
  }
  // served_ numbers routed and queued answers alike, while main_served_ indexes the queue: if a
  // route answers request 1, the next unrouted request gets number 2 but the response at index 0.
  number = ++served_;
  // The main queue counts its own answers: a route's requests take nothing from it.
  const std::size_t index = main_served_++;
  if (index < script_.responses.size()) return script_.responses[index];
  if (script_.fallback) return *script_.fallback;
  ScriptedResponse r =
      error_response(500, "scripted model server: no scripted response left for request " + std::to_string(number));
  return r;
}

namespace {

// Fills the response's placeholders from the request that it answers.
void apply_captures(ScriptedResponse& r, std::string_view body) {
  for (const auto& [name, pattern] : r.captures) {
    std::match_results<std::string_view::const_iterator> match;
    // A pattern that finds nothing leaves its placeholder in the input as it is.
    if (!std::regex_search(body.begin(), body.end(), match, std::regex(pattern))) continue;
    // The first group is used when it took part in the match, otherwise the whole match: job-(\d+)
    // against job-17 gives 17.
    const std::string value = match.size() > 1 && match[1].matched ? match[1].str() : match[0].str();
    const std::string placeholder = "{{" + name + "}}";
    for (auto& block : r.blocks) {
      if (block.kind != ScriptedBlock::Kind::ToolUse) continue;
      for (std::size_t at; (at = block.input_json.find(placeholder)) != std::string::npos;) {
        block.input_json.replace(at, placeholder.size(), value);
      }
      // The renderers stream the chunks, so they are cut again from the filled input. Their number
      // is kept where the length allows, but not their old boundaries; a block without chunks gets
      // one.
      block.chunks = split_even(block.input_json, std::max<std::size_t>(block.chunks.size(), 1));
    }
  }
}

}  // namespace

// Takes a response without the steps that handle() adds: the request is not recorded here and
// after_request_containing is not waited for. Captures are filled in a copy, so a fallback that is
// used again starts from its placeholders.
ScriptedResponse ModelServer::take_next_response(std::size_t* number, std::string_view body) {
  std::size_t n = 0;
  ScriptedResponse r = next_response(n, body);
  apply_captures(r, body);
  if (number) *number = n;
  return r;
}

void ModelServer::record_request(RecordedRequest request) { observe(request); }

// Returns the request's position in the record, which handle() passes on as own so that a request
// cannot satisfy its own wait.
std::size_t ModelServer::observe(const RecordedRequest& request) {
  std::function<void(const RecordedRequest&)> observer;
  std::size_t at = 0;
  {
    std::lock_guard lock(mutex_);
    at = recorded_.size();
    recorded_.push_back(request);
    observer = observer_;
  }
  // Waits with different conditions share this variable, so waking just one thread could pick one
  // whose condition is still false.
  recorded_cv_.notify_all();
  // Called without the lock, so an observer may call back into this server; in return, the
  // observer can run for two requests at the same time.
  if (observer) observer(request);
  return at;
}

bool ModelServer::wait_for_request_containing(const ScriptedResponse& r, std::size_t own) const {
  std::unique_lock lock(mutex_);
  return recorded_cv_.wait_for(lock, r.after_request_limit, [&] {
    // Counts as success so that the handler thread gets free at once and the destructor can join
    // it.
    if (closing_) return true;
    // The whole record is searched, so a request that came before the wait began counts too.
    for (std::size_t i = 0; i < recorded_.size(); ++i) {
      if (i != own && recorded_[i].body.find(r.after_request_containing) != std::string::npos) return true;
    }
    return false;
  });
}

bool is_title_request(std::string_view body) { return system_starts_with(body, kTitleInstructionsStart); }

bool system_starts_with(std::string_view body, std::string_view start) {
  // The temporary string lives until the end of this full expression, so the view into it holds
  // for the comparison.
  return std::string_view(request_system_text(body)).starts_with(start);
}

std::string request_system_text(std::string_view body) {
  return request_system_text_of(nlohmann::json::parse(body, nullptr, false));
}

// The first key present decides, even when its text is empty: system, then instructions, then a
// leading system message. The parts of an array are joined without a separator, so ab and c read
// as abc. A document that is not an object gives an empty string, the same as one without system
// text.
std::string request_system_text_of(const nlohmann::json& doc) {
  if (!doc.is_object()) return {};
  std::string system;
  auto text_of = [](const nlohmann::json& v) {
    std::string out;
    if (v.is_string()) return v.get<std::string>();
    if (v.is_array()) {
      for (const auto& part : v) {
        if (part.is_object() && part.contains("text") && part["text"].is_string())
          out += part["text"].get<std::string>();
      }
    }
    return out;
  };
  if (doc.contains("system")) {
    system = text_of(doc["system"]);
  } else if (doc.contains("instructions")) {
    system = text_of(doc["instructions"]);
  } else if (doc.contains("messages") && doc["messages"].is_array() && !doc["messages"].empty()) {
    const auto& first = doc["messages"][0];
    if (first.is_object() && first.value("role", "") == "system" && first.contains("content")) {
      system = text_of(first["content"]);
    }
  }
  return system;
}

ScriptedResponse default_title_response() { return text_response("{\"title\": \"Scripted session\"}"); }

std::vector<RecordedRequest> ModelServer::title_requests() const {
  std::lock_guard lock(mutex_);
  return titles_;
}

bool ModelServer::wait_for_title_requests(std::size_t count, std::chrono::milliseconds limit) const {
  std::unique_lock lock(mutex_);
  return recorded_cv_.wait_for(lock, limit, [&] { return titles_.size() >= count; });
}

void ModelServer::on_title_request(std::function<void(const RecordedRequest&)> observer) {
  std::lock_guard lock(mutex_);
  title_observer_ = std::move(observer);
}

std::optional<ScriptedResponse> ModelServer::take_title_response(const RecordedRequest& request, std::size_t* number) {
  if (!is_title_request(request.body)) return std::nullopt;
  return title_response(request, number);
}

ScriptedResponse ModelServer::title_response(const RecordedRequest& request, std::size_t* number) {
  std::function<void(const RecordedRequest&)> observer;
  ScriptedResponse r;
  {
    std::lock_guard lock(mutex_);
    titles_.push_back(request);
    // Numbered apart from the queue's answers, so default ids never collide with theirs.
    if (number) *number = 1000000 + titles_.size();
    r = script_.title ? *script_.title : default_title_response();
    observer = title_observer_;
  }
  recorded_cv_.notify_all();
  if (observer) observer(request);
  return r;
}

void ModelServer::set_job_summary(std::optional<ScriptedResponse> response) {
  std::lock_guard lock(mutex_);
  script_.job_summary = std::move(response);
}

std::vector<RecordedRequest> ModelServer::job_summary_requests() const {
  std::lock_guard lock(mutex_);
  return job_summaries_;
}

void ModelServer::handle(Exchange& ex, Wire wire) {
  std::size_t number = 0;
  // The body is read once: a benchmark's long requests would otherwise spend the server's time,
  // not the client's, on parsing the same text again for each question asked of it.
  const nlohmann::json doc = nlohmann::json::parse(ex.request().body, nullptr, false);
  const std::string system = request_system_text_of(doc);
  std::string model = "scripted-model";
  if (doc.is_object() && doc.contains("model") && doc["model"].is_string()) model = doc["model"];
  // Requests are told apart by how the system text begins. This exit and the title one come before
  // observe(), so requests() and the on_request() observer see neither kind.
  if (system.starts_with(kJobSummarySystemStart)) {
    ScriptedResponse r;
    {
      std::lock_guard lock(mutex_);
      job_summaries_.push_back(ex.request());
      number = 3000000 + job_summaries_.size();
      r = script_.job_summary ? *script_.job_summary : text_response("no summary here");
    }
    recorded_cv_.notify_all();
    // Answered aside like a title, so the waits for the turn's own streams never count it.
    answer(ex, wire, r, number, true, model);
    return;
  }
  if (system.starts_with(kTitleInstructionsStart)) {
    answer(ex, wire, title_response(ex.request(), &number), number, true, model);
    return;
  }
  const std::size_t own = observe(ex.request());
  // A summary request is recorded like a turn but takes nothing from the queue. Its number is the
  // same each time, and so is the request id built from it.
  if (script_.summary && system.starts_with(kSummarySystemStart)) {
    answer(ex, wire, *script_.summary, 2000000, false, model);
    return;
  }
  ScriptedResponse r = next_response(number, ex.request().body, &system);
  // The wait comes after the response is taken, so a request that arrives meanwhile moves on to
  // the next entry.
  if (!r.after_request_containing.empty() && !wait_for_request_containing(r, own)) {
    r = error_response(500, "scripted model server: no request carrying \"" + r.after_request_containing +
                                "\" came within " + std::to_string(r.after_request_limit.count()) + " ms");
  }
  apply_captures(r, ex.request().body);
  answer(ex, wire, r, number, false, model);
}

// Writes the events on the response's pacing; false when the stream ends early (a scripted
// disconnect, or a client that went away).
bool ModelServer::stream_events(Exchange& ex, const ScriptedResponse& r, const std::vector<std::string>& events,
                                StreamRecord& record) {
  for (std::size_t i = 0; i < events.size(); ++i) {
    // Checked before the write, so a limit of 2 sends events 0 and 1, and a limit of 0 closes
    // right after the head. A limit at or past the end never gets here; answer() handles it.
    if (r.disconnect_after_events && i == *r.disconnect_after_events) {
      ex.close_after();
      return false;
    }
    if (i > 0 && !wait_for_event(ex, r, record.head_sent, i)) return false;
    if (!ex.send_chunk(events[i])) return false;
    ++record.events;
    record.last_event_sent = std::chrono::steady_clock::now();
  }
  return true;
}

void ModelServer::record_stream(StreamRecord record) {
  {
    std::lock_guard lock(mutex_);
    streams_.push_back(std::move(record));
  }
  recorded_cv_.notify_all();
}

std::vector<StreamRecord> ModelServer::streams() const {
  std::lock_guard lock(mutex_);
  return streams_;
}

// Streams cut short count too. Title and job summary streams do not, as both are recorded with the
// title flag set.
bool ModelServer::wait_for_streams(std::size_t count, std::chrono::milliseconds limit) const {
  std::unique_lock lock(mutex_);
  return recorded_cv_.wait_for(lock, limit, [&] {
    return static_cast<std::size_t>(std::count_if(streams_.begin(), streams_.end(),
                                                  [](const StreamRecord& s) { return !s.title; })) >= count;
  });
}

void ModelServer::answer(Exchange& ex, Wire wire, const ScriptedResponse& r, std::size_t number, bool title,
                         const std::string& model) {
  const std::string request_id = "req_scripted_" + std::to_string(number);
  if (r.delay_before_head.count() > 0 && !ex.pause(r.delay_before_head)) return;
  // The condition is polled every 10 ms. Since pause() fails when the server stops, a condition
  // that never clears cannot hold up the shutdown.
  while (r.hold_while && r.hold_while()) {
    if (!ex.pause(std::chrono::milliseconds(10))) return;
  }

  // Errors leave no StreamRecord, and neither do compaction answers, so wait_for_streams() does
  // not see them.
  if (r.status < 200 || r.status > 299) {
    const std::string body = wire == Wire::Chat                                 ? chat_error_body(r)
                             : wire == Wire::Responses || wire == Wire::Compact ? responses_error_body(r)
                                                                                : error_body(r);
    HeaderList headers{{"Content-Type", "application/json"}, {"request-id", request_id}};
    if (r.retry_after) headers.emplace_back("retry-after", *r.retry_after);
    for (const auto& h : r.headers) headers.push_back(h);
    headers.emplace_back("Content-Length", std::to_string(body.size()));
    if (ex.send_head(r.status, headers)) ex.write(body);
    return;
  }
  if (wire == Wire::Compact) {
    const std::string body = responses_compact_body(r);
    HeaderList headers{{"Content-Type", "application/json"}, {"x-request-id", request_id}};
    for (const auto& h : r.headers) headers.push_back(h);
    headers.emplace_back("Content-Length", std::to_string(body.size()));
    if (ex.send_head(r.status, headers)) ex.write(body);
    return;
  }
  std::vector<std::string> events;
  if (r.raw_body) {
    events.push_back(*r.raw_body);
  } else {
    events = wire == Wire::Chat        ? render_chat_chunks(r, model, "chatcmpl-scripted-" + std::to_string(number))
             : wire == Wire::Responses ? render_responses_sse(r, model, number)
                                       : render_events(r, model, "msg_scripted_" + std::to_string(number));
  }
  HeaderList headers{{"Content-Type", "text/event-stream; charset=utf-8"},
                     {"Cache-Control", "no-cache"},
                     {wire == Wire::Responses ? "x-request-id" : "request-id", request_id},
                     {"Transfer-Encoding", "chunked"}};
  for (const auto& h : r.headers) headers.push_back(h);
  if (!ex.send_head(r.status, headers)) return;
  StreamRecord record;
  record.number = number;
  record.title = title;
  record.head_sent = std::chrono::steady_clock::now();
  record.last_event_sent = record.head_sent;
  record.complete = stream_events(ex, r, events, record);
  const bool complete = record.complete;
  // Recorded before the stall and the hold below; otherwise a hanging answer would not reach
  // wait_for_streams() until the client had gone.
  record_stream(std::move(record));
  if (!complete) return;
  // All events are out, yet the last chunk is withheld, so the client sees the connection close in
  // the middle of a body.
  if (r.disconnect_after_events && *r.disconnect_after_events >= events.size()) {
    ex.close_after();
    return;
  }
  if (r.responses.keepalive_stall) {
    // Comments only: the connection stays busy but no event ever arrives.
    for (;;) {
      if (!ex.pause(r.responses.keepalive_interval)) return;
      if (!ex.send_chunk(": keepalive\n\n")) return;
    }
  }
  if (r.hang) {
    ex.hold_until_client_closes();
    ex.close_after();
    return;
  }
  // The last chunk ends the body and leaves the connection usable for the next request.
  ex.end_chunks();
}

}  // namespace tavik::testing
