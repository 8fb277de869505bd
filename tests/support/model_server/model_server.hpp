#pragma once
// A scripted model server for tests: a loopback HTTP server (on tests/support/http_server) that
// speaks the Riradidud Messages API, and the Chat Completions API (`POST /v1/chat/completions`,
// `POST /chat/completions`) from the same script queue. Each `POST /v1/messages` takes the next
// scripted response from a queue and answers it the way the real API does, byte for byte:
// Server-Sent Events (message_start, ping, content_block_start/delta/stop with text_delta, input_json_delta,
// thinking_delta and signature_delta, message_delta, message_stop, error) in chunked transfer
// encoding, or an error status with the API's JSON error body and an optional retry-after.
// Every request is recorded (headers and body) for assertions.
//
// A script can be built in C++ (ScriptedResponse and its helpers) or read from JSON
// (parse_script; format in README.md next to this file), which is also what the
// `tavik_model_server` executable serves for tests that run the program as a separate process.
//
// When the queue is empty the `fallback` response answers, if the script has one; otherwise the
// request gets a 500 api_error whose message says the script ran out (tests see it plainly).

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/http_server/http_server.hpp"

namespace tavik::testing {

// One content block of a scripted answer.
struct ScriptedBlock {
  // GeneratedImage exists on the Responses wire only (an image_generation_call item); the
  // other wires leave it out.
  enum class Kind { Text, ToolUse, Thinking, RedactedThinking, GeneratedImage };
  Kind kind = Kind::Text;
  std::string text;        // Text: the text; Thinking: the thinking text; GeneratedImage: the revised prompt
  std::string id;          // ToolUse, GeneratedImage
  std::string name;        // ToolUse
  std::string input_json;  // ToolUse: the input's JSON text as streamed
  std::string signature;   // Thinking: sent as one signature_delta when not empty
  std::string data;        // RedactedThinking: the opaque data; GeneratedImage: the base64 picture
  // How the text, thinking or tool input is split into deltas. Empty: one delta with all of it.
  std::vector<std::string> chunks;
};

ScriptedBlock text_block(std::string text, std::vector<std::string> chunks = {});
// `input` is written compactly; `parts` > 1 splits its text into that many input_json_delta
// fragments of near-equal size (a fragment may end inside a string or a number, as real
// streams do).
ScriptedBlock tool_use_block(std::string id, std::string name, const nlohmann::json& input, std::size_t parts = 1);
ScriptedBlock thinking_block(std::string thinking, std::string signature, std::vector<std::string> chunks = {});

struct StreamErrorEvent {
  std::string type = "overloaded_error";
  std::string message = "Overloaded";
};

// How a streamed answer ends on the Responses wire (`POST /v1/responses`); other wires ignore it.
// `stream_error` (an "error" event {"error":{"type","code","message"}}) and `omit_message_stop`
// (no terminal event at all) apply too.
struct ResponsesStreamShape {
  std::string response_id;  // default "resp_scripted_<n>"
  // On the "error" event: the error's `code` (e.g. "previous_response_not_found"; absent when
  // empty) and a top-level `status`.
  std::string error_code;
  std::optional<int> error_status;
  // "response.failed" with `response.error` {code: type, message} in place of "response.completed".
  std::optional<StreamErrorEvent> failed;
  // "response.incomplete" with `response.incomplete_details.reason` in place of "response.completed".
  std::optional<std::string> incomplete_reason;
  // After the events, send only keepalives (an SSE comment, a WebSocket ping) every
  // `keepalive_interval` until the client leaves: a stream that never delivers data.
  bool keepalive_stall = false;
  std::chrono::milliseconds keepalive_interval{20};
};

// How a streamed answer is shaped on the Chat Completions wire (`POST /v1/chat/completions`);
// the Riradidud wire ignores it.
struct ChatStreamShape {
  // Each tool call's argument fragments come first, then a fragment with its id, then one with
  // its name (as some compatible servers send them).
  bool tool_args_before_id = false;
  // The fragments of several tool calls alternate instead of following one another.
  bool interleave_tool_calls = false;
  bool usage_chunk = true;   // a last chunk with `usage` and empty `choices`
  bool omit_finish = false;  // no chunk carries a finish_reason
  bool omit_done = false;    // the body ends without "data: [DONE]"
};

struct ScriptedResponse {
  // ---- an error answer (status outside 200..299) -----------------------------------------
  int status = 200;
  std::string error_type;                  // default from the status (rate_limit_error for 429, ...)
  std::string error_message;               // default "scripted error"
  std::optional<std::string> retry_after;  // the retry-after header, verbatim
  HeaderList headers;                      // extra response headers (either kind of answer)
  std::optional<std::string> raw_body;     // the body verbatim, for either kind of answer

  // ---- a streamed answer -------------------------------------------------------------------
  std::string id;     // message id; default "msg_scripted_<n>"
  std::string model;  // default: the request's model
  std::uint32_t input_tokens = 10;
  std::uint32_t output_tokens = 5;
  std::uint32_t cache_read_input_tokens = 0;
  std::uint32_t cache_creation_input_tokens = 0;
  std::vector<ScriptedBlock> blocks;
  std::optional<std::string> stop_reason;        // default tool_use when a block is a tool use, else end_turn
  std::optional<StreamErrorEvent> stream_error;  // an error event in place of message_delta/message_stop
  bool ping = true;                              // a ping after message_start, as the API sends
  bool omit_message_stop = false;                // end the body after message_delta
  std::chrono::milliseconds delay_before_head{0};
  // HTTP wires only: when set, the answer also waits, after `delay_before_head`, while this
  // returns true (asked every 10 ms, from the server's thread): a test lets it go once what must come first has
  // happened, instead of guessing a delay long enough for it.
  std::function<bool()> hold_while;
  std::chrono::milliseconds delay_between_events{0};
  // HTTP wires only: when not zero, event i goes out at (head sent) + i * event_period instead of
  // a sleep between events. A sleep per event has a millisecond's grain (and rounds down, so
  // a 1 ms delay does not pause at all) and drifts by every late wake-up; a schedule makes up a
  // late wake-up on the events after it, so the stream keeps its rate.
  std::chrono::microseconds event_period{0};
  // Drop the connection mid-body after this many events (0: before the first one).
  std::optional<std::size_t> disconnect_after_events;
  // After the last event, keep the connection open and silent until the client goes away.
  bool hang = false;
  // Chat Completions only (`stream_error` becomes an `error` chunk there).
  ChatStreamShape chat;
  // Responses only. An error status answers {"error":{"message","type","param","code"}} with
  // `error_code` as its code (null when empty).
  ResponsesStreamShape responses;
  std::string error_code;
  // Values read from the request that answers with this response: each (name, pattern) pair puts
  // the pattern's first group (else its whole match) in the request's body wherever "{{name}}"
  // appears in a tool use's input. A pattern that finds nothing leaves the placeholder.
  std::vector<std::pair<std::string, std::string>> captures;
  // HTTP wires only: when not empty, the answer waits until the server has recorded another
  // request whose body contains this text: a step of one conversation that must come after a
  // step of another (a teammate that speaks only once the lead has sent its last request).
  // Nothing comes within `after_request_limit`: a 500 naming the text.
  std::string after_request_containing;
  std::chrono::milliseconds after_request_limit{60000};
};

ScriptedResponse text_response(std::string text, std::vector<std::string> chunks = {});
ScriptedResponse tool_use_response(std::string id, std::string name, const nlohmann::json& input,
                                   std::size_t parts = 1);
ScriptedResponse error_response(int status, std::string message = {}, std::optional<std::string> retry_after = {});

// Answers for the requests of one conversation among several on one server (a sub-agent beside
// the main conversation): a request whose system text contains `system_contains` takes the next
// of `responses` (then `fallback`, then a 500 saying the route ran out) and leaves the main queue
// alone. The first matching route wins.
//
// With `prompt_starts_with`, a route takes only the requests of turns whose prompt is made of
// texts that each start with it (see turn_prompt_texts): the turns a program starts by itself
// with what it read (a teammate's message, whenever that comes), and every request of such a
// turn, tool calls and system reminders included. A typed prompt that carries such texts along
// with its own is not one of them.
struct ScriptRoute {
  std::string system_contains;
  std::string prompt_starts_with;
  std::vector<ScriptedResponse> responses;
  std::optional<ScriptedResponse> fallback;
  std::size_t served = 0;
};

struct Script {
  std::vector<ScriptedResponse> responses;
  std::optional<ScriptedResponse> fallback;
  // The answer to every session-title request (see ModelServer); absent: default_title_response().
  std::optional<ScriptedResponse> title;
  // When given, the answer to every conversation-summary request: recorded with the others but
  // not taken from the queue, so a test need not know when the program decides to compact.
  std::optional<ScriptedResponse> summary;
  std::vector<ScriptRoute> routes;
  // The answer to every background job's one-line summary request, which is likewise kept out of
  // the queue; absent: an answer that holds no summary, so the job keeps its own.
  std::optional<ScriptedResponse> job_summary;
};

// The opening of the instructions of the program's session-title requests.
inline constexpr std::string_view kTitleInstructionsStart = "Generate a concise, sentence-case title";
// Whether a request body (any of the three wires) is a session-title request: its system text
// (Messages `system`, a Chat Completions system message, Responses `instructions`) starts with
// kTitleInstructionsStart.
bool is_title_request(std::string_view body);
// The system text of a request body of any of the three wires; empty when it has none.
std::string request_system_text(std::string_view body);
std::string request_system_text_of(const nlohmann::json& doc);
// The texts of the prompt of the turn a request belongs to (any of the three wires): the last
// user message that holds no tool result and is not only system reminders (texts that begin
// "<system-reminder>"), its texts in order with the reminders left out. The assistant's answers,
// the tool results and the reminders that follow it within the turn do not change it. Nothing
// when the request holds no such message (a Responses request chained to an earlier response
// carries only what is new).
std::optional<std::vector<std::string>> turn_prompt_texts(std::string_view body);
// The opening of the system text of a background job's one-line summary requests.
inline constexpr std::string_view kJobSummarySystemStart = "Summarize this completed background coding job";
// The opening of the system text of the program's conversation-summary requests.
inline constexpr std::string_view kSummarySystemStart = "You are a helpful AI assistant tasked with summarizing";
// Whether a request body's system text starts with `start` (any of the three wires).
bool system_starts_with(std::string_view body, std::string_view start);
// {"title": "Scripted session"} as one text block.
ScriptedResponse default_title_response();

// Reads the JSON script format; errors name the entry and the key to fix.
struct ScriptParse {
  std::optional<Script> script;
  std::string error;
};
ScriptParse parse_script(std::string_view json_text);

// The SSE events of a streamed answer, each one "event: <name>\ndata: <json>\n\n".
std::vector<std::string> render_events(const ScriptedResponse& response, std::string_view model,
                                       std::string_view default_id);
// The Chat Completions form of a streamed answer: "data: <chunk>\n\n" per chunk (the role
// chunk, text, reasoning and tool-call deltas, the finish chunk, the usage chunk, or an `error`
// chunk), then "data: [DONE]\n\n" unless the shape omits it. Riradidud stop reasons map to
// finish reasons (end_turn stop, tool_use tool_calls, max_tokens length; others verbatim).
std::vector<std::string> render_chat_chunks(const ScriptedResponse& response, std::string_view model,
                                            std::string_view default_id);
// The Chat Completions error body: {"error":{"message","type","param":null,"code":null}}.
std::string chat_error_body(const ScriptedResponse& response);

// The Responses form of a streamed answer: the JSON text of each event, in order, each with its
// "type" (response.created, response.in_progress, per block response.output_item.added, its
// deltas and done events, response.output_item.done, then response.completed, or
// response.failed / response.incomplete / an "error" event). Text blocks are "message" items,
// tool uses "function_call" items (the block id is the call_id), thinking "reasoning" items with
// summary text. Over SSE each text goes out as "event: <type>\ndata: <json>\n\n"; a WebSocket
// server sends each as one text frame.
std::vector<std::string> render_responses_events(const ScriptedResponse& response, std::string_view model,
                                                 std::string_view default_id);
// Those events framed for SSE, with the default id "resp_scripted_<number>".
std::vector<std::string> render_responses_sse(const ScriptedResponse& response, std::string_view model,
                                              std::size_t number);
// The Responses API error body: {"error":{"message","type","param":null,"code"}}.
std::string responses_error_body(const ScriptedResponse& response);
// The answer of the Responses compaction endpoint (`POST /v1/responses/compact`), one JSON
// document: {"output": [...]} with one {"type":"compaction","summary"} item per text block
// (`rawBody` replaces it).
std::string responses_compact_body(const ScriptedResponse& response);

// The JSON error body of the API for an error answer.
std::string error_body(const ScriptedResponse& response);
// The API's error type for a status: invalid_request_error, authentication_error, ...
std::string default_error_type(int status);

// When a streamed answer went out: for benchmarks that need the sender's view of a stream's
// rate, which the receiving side cannot see through its own rendering.
struct StreamRecord {
  std::size_t number = 0;  // the answer's serial (title answers count from 1000001)
  bool title = false;
  std::size_t events = 0;  // events written before the stream ended or the client left
  bool complete = false;   // every event was written (the body may still hang or stall after)
  std::chrono::steady_clock::time_point head_sent;
  std::chrono::steady_clock::time_point last_event_sent;
};

class ModelServer {
 public:
  ModelServer();
  explicit ModelServer(Script script);
  explicit ModelServer(std::vector<ScriptedResponse> responses);
  ~ModelServer();
  ModelServer(const ModelServer&) = delete;
  ModelServer& operator=(const ModelServer&) = delete;

  // Appends to the queue (any time, any thread).
  void push(ScriptedResponse response);
  void set_fallback(std::optional<ScriptedResponse> response);
  std::size_t remaining() const;

  std::uint16_t port() const;
  std::string base_url() const;  // what a provider's base URL should be

  // The recorded model requests (`POST /v1/messages`, `/v1/chat/completions`, `/v1/responses`,
  // and those given to `record_request`), in arrival order.
  std::vector<RecordedRequest> requests() const;
  // The body of request `i`, parsed.
  nlohmann::json request_json(std::size_t i) const;
  bool wait_for_requests(std::size_t count, std::chrono::milliseconds limit) const;

  // Session-title requests run beside a turn, in no fixed order with its requests, so they are
  // kept out of the queue and out of `requests()`: each is answered with the script's `title`
  // response (default_title_response() without one) and recorded here.
  std::vector<RecordedRequest> title_requests() const;
  bool wait_for_title_requests(std::size_t count, std::chrono::milliseconds limit) const;
  void on_title_request(std::function<void(const RecordedRequest&)> observer);
  // For another transport: the title response when `body` is a title request (recording it as
  // one), else nothing. Thread-safe.
  std::optional<ScriptedResponse> take_title_response(const RecordedRequest& request, std::size_t* number = nullptr);

  // Background jobs ask for their summary while they run and once after each turn, in no fixed
  // order with the turn's requests: those requests are kept out of the queue and out of
  // `requests()`, answered with `set_job_summary`'s response and recorded here.
  void set_job_summary(std::optional<ScriptedResponse> response);
  std::vector<RecordedRequest> job_summary_requests() const;

  // Called for every messages request after it is recorded, before it is answered (the
  // executable writes its record file here).
  void on_request(std::function<void(const RecordedRequest&)> observer);

  // For a server on another transport (the WebSocket one) serving the same script: takes the
  // next scripted response off the shared queue (the fallback, or the 500 "ran out" answer, when
  // it is empty); `number` receives its 1-based serial, which names default ids
  // ("resp_scripted_<n>"). Thread-safe.
  ScriptedResponse take_next_response(std::size_t* number = nullptr, std::string_view body = {});
  // Records a request that arrived on another transport: it appears in `requests()` (in arrival
  // order with the HTTP ones) and is passed to the `on_request` observer. Thread-safe.
  void record_request(RecordedRequest request);

  // The streamed answers on the HTTP wires, in the order they ended.
  std::vector<StreamRecord> streams() const;
  // Waits until `count` streamed answers other than title answers have ended.
  bool wait_for_streams(std::size_t count, std::chrono::milliseconds limit) const;

  HttpServer& http() { return *http_; }

 private:
  enum class Wire { Messages, Chat, Responses, Compact };
  void handle(Exchange& ex, Wire wire);
  void answer(Exchange& ex, Wire wire, const ScriptedResponse& r, std::size_t number, bool title,
              const std::string& model);
  // Records a title request and gives the title answer.
  ScriptedResponse title_response(const RecordedRequest& request, std::size_t* number);
  bool stream_events(Exchange& ex, const ScriptedResponse& r, const std::vector<std::string>& events,
                     StreamRecord& record);
  void record_stream(StreamRecord record);
  // Records the request; returns its place in `recorded_`.
  std::size_t observe(const RecordedRequest& request);
  // Holds a response that must follow another conversation's request; false when that never came.
  bool wait_for_request_containing(const ScriptedResponse& r, std::size_t own) const;
  // `system`: the request's system text when the caller has it already.
  ScriptedResponse next_response(std::size_t& number, std::string_view body = {}, const std::string* system = nullptr);

  mutable std::mutex mutex_;
  // Every model request in arrival order: HTTP ones as they are handled, others through
  // record_request.
  std::vector<RecordedRequest> recorded_;
  mutable std::condition_variable recorded_cv_;
  Script script_;
  std::size_t served_ = 0;       // every answer, for the message ids
  std::size_t main_served_ = 0;  // answers taken from the main queue
  bool closing_ = false;         // the server is going: held answers stop waiting
  std::function<void(const RecordedRequest&)> observer_;
  std::vector<RecordedRequest> titles_;
  std::vector<RecordedRequest> job_summaries_;
  std::function<void(const RecordedRequest&)> title_observer_;
  std::vector<StreamRecord> streams_;
  std::unique_ptr<HttpServer> http_;
};

// A recorded request as JSON: {"method","path","headers":{lower-case name: value},"body"}
// with the body parsed when it is JSON, else as a string.
nlohmann::json request_to_json(const RecordedRequest& request);

}  // namespace tavik::testing
