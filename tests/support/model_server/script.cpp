// The JSON script format of the scripted model server (README.md).
#include <set>

#include "support/model_server/model_server.hpp"

namespace tavik::testing {

namespace {

using nlohmann::json;

// Checks and copies script values field by field. Each method returns false on a problem, so calls
// can be chained with || and stop at the first failure. An absent optional key counts as success
// and leaves the target untouched, which is how defaults survive.
struct Reader {
  std::string error;

  bool fail(std::string message) {
    // The first message is kept and later ones are dropped, so the error names the original cause.
    if (error.empty()) error = std::move(message);
    return false;
  }

  // Turns a misspelled key into an error instead of a silently ignored setting. The caller must
  // have checked that the value is an object, because it.key() throws for an array. The set is
  // sorted, so the keys in the message are listed alphabetically.
  bool known_keys(const json& obj, const std::set<std::string>& keys, const std::string& where) {
    for (auto it = obj.begin(); it != obj.end(); ++it) {
      if (!keys.count(it.key())) {
        std::string list;
        for (const auto& k : keys) list += (list.empty() ? "" : ", ") + k;
        return fail(where + ": unknown key \"" + it.key() + "\" (known keys: " + list + ")");
      }
    }
    return true;
  }

  bool string(const json& obj, const char* key, std::string& out, const std::string& where) {
    // The presence check has to come first: operator[] on a const json must not be used with a
    // missing key. An explicit null is present and fails the type check below.
    if (!obj.contains(key)) return true;
    if (!obj[key].is_string()) return fail(where + ": \"" + key + "\" must be a string");
    out = obj[key].get<std::string>();
    return true;
  }

  template <class T>
  bool number(const json& obj, const char* key, T& out, const std::string& where) {
    if (!obj.contains(key)) return true;
    // The parser stores a non-negative integer literal as unsigned, so 5 passes while -1, 1.5 and
    // 5.0 are refused.
    if (!obj[key].is_number_unsigned()) return fail(where + ": \"" + key + "\" must be a non-negative integer");
    out = obj[key].get<T>();
    return true;
  }

  bool boolean(const json& obj, const char* key, bool& out, const std::string& where) {
    if (!obj.contains(key)) return true;
    // Only JSON true and false are accepted; 0, 1 and "true" are errors.
    if (!obj[key].is_boolean()) return fail(where + ": \"" + key + "\" must be true or false");
    out = obj[key].get<bool>();
    return true;
  }

  // Appends to out rather than replacing it, so a caller whose list may already have entries must
  // clear it first. On failure the strings read so far stay in out.
  bool chunks(const json& obj, const char* key, std::vector<std::string>& out, const std::string& where) {
    if (!obj.contains(key)) return true;
    const json& v = obj[key];
    if (!v.is_array()) return fail(where + ": \"" + key + "\" must be an array of strings");
    for (const auto& c : v) {
      if (!c.is_string()) return fail(where + ": \"" + key + "\" must be an array of strings");
      out.push_back(c.get<std::string>());
    }
    return true;
  }

  // Fills one block according to its type, with where as the path shown in errors. The allowed
  // keys are one set shared by all types, so a key that belongs to a different type passes the
  // check and is not read.
  bool block(const json& b, ScriptedBlock& out, const std::string& where) {
    if (!b.is_object()) return fail(where + ": a block must be an object");
    if (!known_keys(b,
                    {"type", "text", "chunks", "id", "name", "input", "parts", "thinking", "signature", "data",
                     "revisedPrompt"},
                    where)) {
      return false;
    }
    // A block without a type is a text block, so {"text": "hi"} is complete.
    std::string type = "text";
    if (!string(b, "type", type, where)) return false;
    if (type == "text") {
      out.kind = ScriptedBlock::Kind::Text;
      if (!string(b, "text", out.text, where)) return false;
    } else if (type == "tool_use") {
      std::size_t parts = 1;
      if (!number(b, "parts", parts, where)) return false;
      std::string id = "toolu_scripted", name;
      if (!string(b, "id", id, where) || !string(b, "name", name, where)) return false;
      if (name.empty()) return fail(where + ": a tool_use block needs a \"name\"");
      // This assignment replaces the whole block, so anything set on it must come afterwards. A
      // missing input becomes an empty object.
      out = tool_use_block(id, name, b.contains("input") ? b["input"] : json::object(), parts);
      if (b.contains("chunks")) {
        // The helper may already have filled the chunks, and the reader appends, so the list is
        // emptied before the explicit fragments are read.
        out.chunks.clear();
        if (!chunks(b, "chunks", out.chunks, where)) return false;
        // Explicit fragments are the streamed input text.
        out.input_json.clear();
        // Rebuilding the input from the fragments keeps the deltas and the final arguments in
        // agreement. Fragments {"a": and 1} give {"a":1}, overriding any "input" key. The joined
        // text is not parsed, so a script can send malformed arguments.
        for (const auto& c : out.chunks) out.input_json += c;
      }
      // Leaves early because the shared chunks call at the end would append the same fragments a
      // second time.
      return true;
    } else if (type == "thinking") {
      out.kind = ScriptedBlock::Kind::Thinking;
      if (!string(b, "thinking", out.text, where) || !string(b, "signature", out.signature, where)) return false;
    } else if (type == "redacted_thinking") {
      out.kind = ScriptedBlock::Kind::RedactedThinking;
      if (!string(b, "data", out.data, where)) return false;
    } else if (type == "image") {
      out.kind = ScriptedBlock::Kind::GeneratedImage;
      // Set before the keys are read, so it holds only when the script gives no id.
      out.id = "ig_scripted";
      // The revised prompt is stored in the block's text field, where the Responses renderer looks
      // for it.
      if (!string(b, "id", out.id, where) || !string(b, "data", out.data, where) ||
          !string(b, "revisedPrompt", out.text, where)) {
        return false;
      }
    } else {
      return fail(where + ": unknown block type \"" + type +
                  "\" (use text, tool_use, thinking, redacted_thinking or image)");
    }
    return chunks(b, "chunks", out.chunks, where);
  }

  // Reads one scripted answer, used for the main list, fallbacks, routes, title and summary alike.
  // Fields are checked in the order of this code, not of the script, so with several mistakes the
  // one tested earliest here is reported. On failure out may be partly filled and must be
  // discarded, as parse_script does.
  bool response(const json& r, ScriptedResponse& out, const std::string& where) {
    if (!r.is_object()) return fail(where + ": a response must be an object");
    if (!known_keys(r,
                    {"status",
                     "errorType",
                     "message",
                     "retryAfter",
                     "headers",
                     "rawBody",
                     "id",
                     "model",
                     "usage",
                     "text",
                     "textChunks",
                     "blocks",
                     "stopReason",
                     "streamError",
                     "ping",
                     "omitMessageStop",
                     "delayBeforeMs",
                     "delayMs",
                     "disconnectAfterEvents",
                     "hang",
                     "chat",
                     "errorCode",
                     "responses",
                     "captures",
                     "afterRequestContaining",
                     "afterRequestLimitMs"},
                    where)) {
      return false;
    }
    if (r.contains("captures")) {
      const json& c = r["captures"];
      if (!c.is_object()) return fail(where + ": \"captures\" must be an object of names and patterns");
      // A json object iterates in key order, so captures are stored sorted by name, not in the
      // order they were written.
      for (auto it = c.begin(); it != c.end(); ++it) {
        if (!it.value().is_string()) return fail(where + ": capture \"" + it.key() + "\" must be a pattern text");
        out.captures.emplace_back(it.key(), it.value().get<std::string>());
      }
    }
    if (r.contains("status")) {
      if (!r["status"].is_number_unsigned()) return fail(where + ": \"status\" must be an HTTP status code");
      out.status = r["status"].get<int>();
    }
    if (!string(r, "errorType", out.error_type, where) || !string(r, "message", out.error_message, where) ||
        !string(r, "id", out.id, where) || !string(r, "model", out.model, where)) {
      return false;
    }
    if (r.contains("retryAfter")) {
      const json& v = r["retryAfter"];
      // Both forms end up as header text: the number 5 becomes "5", while a string is passed on
      // unchanged, which leaves room for a date or a deliberately odd value.
      if (v.is_string()) {
        out.retry_after = v.get<std::string>();
      } else if (v.is_number_unsigned()) {
        out.retry_after = std::to_string(v.get<std::uint64_t>());
      } else {
        return fail(where + ": \"retryAfter\" must be a string or a number of seconds");
      }
    }
    if (r.contains("headers")) {
      if (!r["headers"].is_object()) return fail(where + ": \"headers\" must be an object of strings");
      for (auto it = r["headers"].begin(); it != r["headers"].end(); ++it) {
        if (!it->is_string()) return fail(where + ": \"headers\" must be an object of strings");
        out.headers.emplace_back(it.key(), it->get<std::string>());
      }
    }
    if (r.contains("rawBody")) {
      std::string raw;
      if (!string(r, "rawBody", raw, where)) return false;
      // Assigned only when the key is present, so an empty string still counts as a scripted raw
      // body.
      out.raw_body = std::move(raw);
    }
    if (r.contains("usage")) {
      const json& u = r["usage"];
      // Nested objects extend the path, so a bad count is reported as, for example,
      // responses[2].usage.
      const std::string uw = where + ".usage";
      if (!u.is_object()) return fail(uw + ": must be an object");
      if (!known_keys(u, {"inputTokens", "outputTokens", "cacheReadInputTokens", "cacheCreationInputTokens"}, uw) ||
          !number(u, "inputTokens", out.input_tokens, uw) || !number(u, "outputTokens", out.output_tokens, uw) ||
          !number(u, "cacheReadInputTokens", out.cache_read_input_tokens, uw) ||
          !number(u, "cacheCreationInputTokens", out.cache_creation_input_tokens, uw)) {
        return false;
      }
    }
    // Shorthand for a single text block. It is added before the explicit blocks, so "text"
    // together with one tool_use block gives the text index 0 and the tool call index 1.
    if (r.contains("text")) {
      ScriptedBlock b;
      if (!string(r, "text", b.text, where) || !chunks(r, "textChunks", b.chunks, where)) return false;
      out.blocks.push_back(std::move(b));
    }
    if (r.contains("blocks")) {
      if (!r["blocks"].is_array()) return fail(where + ": \"blocks\" must be an array");
      for (std::size_t i = 0; i < r["blocks"].size(); ++i) {
        ScriptedBlock b;
        if (!block(r["blocks"][i], b, where + ".blocks[" + std::to_string(i) + "]")) return false;
        out.blocks.push_back(std::move(b));
      }
    }
    if (r.contains("stopReason")) {
      std::string s;
      if (!string(r, "stopReason", s, where)) return false;
      out.stop_reason = std::move(s);
    }
    if (r.contains("streamError")) {
      const json& e = r["streamError"];
      const std::string ew = where + ".streamError";
      if (!e.is_object()) return fail(ew + ": must be an object");
      // Keys missing from the script keep the defaults of this type, so an empty object is enough
      // to request a stream error.
      StreamErrorEvent se;
      if (!known_keys(e, {"type", "message"}, ew) || !string(e, "type", se.type, ew) ||
          !string(e, "message", se.message, ew)) {
        return false;
      }
      out.stream_error = std::move(se);
    }
    // Both delays start at zero and are written back even when their keys are absent, so no delay
    // is the script's default.
    std::uint64_t before = 0, between = 0;
    if (!boolean(r, "ping", out.ping, where) || !boolean(r, "omitMessageStop", out.omit_message_stop, where) ||
        !boolean(r, "hang", out.hang, where) || !number(r, "delayBeforeMs", before, where) ||
        !number(r, "delayMs", between, where)) {
      return false;
    }
    out.delay_before_head = std::chrono::milliseconds(before);
    out.delay_between_events = std::chrono::milliseconds(between);
    // Seeded with the current limit, not zero, because the value is written back unconditionally;
    // starting from 0 would erase the default whenever the key is missing.
    std::uint64_t after_limit = static_cast<std::uint64_t>(out.after_request_limit.count());
    if (!string(r, "afterRequestContaining", out.after_request_containing, where) ||
        !number(r, "afterRequestLimitMs", after_limit, where)) {
      return false;
    }
    out.after_request_limit = std::chrono::milliseconds(after_limit);
    if (r.contains("chat")) {
      const json& c = r["chat"];
      const std::string cw = where + ".chat";
      if (!c.is_object()) return fail(cw + ": must be an object");
      // Each switch is optional and keeps its own default, so a script names only the ones it
      // changes.
      if (!known_keys(c, {"toolArgsBeforeId", "interleaveToolCalls", "usageChunk", "omitFinish", "omitDone"}, cw) ||
          !boolean(c, "toolArgsBeforeId", out.chat.tool_args_before_id, cw) ||
          !boolean(c, "interleaveToolCalls", out.chat.interleave_tool_calls, cw) ||
          !boolean(c, "usageChunk", out.chat.usage_chunk, cw) || !boolean(c, "omitFinish", out.chat.omit_finish, cw) ||
          !boolean(c, "omitDone", out.chat.omit_done, cw)) {
        return false;
      }
    }
    if (!string(r, "errorCode", out.error_code, where)) return false;
    if (r.contains("responses")) {
      const json& c = r["responses"];
      const std::string cw = where + ".responses";
      if (!c.is_object()) return fail(cw + ": must be an object");
      if (!known_keys(c,
                      {"responseId", "errorCode", "errorStatus", "failed", "incompleteReason", "keepaliveStall",
                       "keepaliveIntervalMs"},
                      cw) ||
          !string(c, "responseId", out.responses.response_id, cw) ||
          !string(c, "errorCode", out.responses.error_code, cw) ||
          !boolean(c, "keepaliveStall", out.responses.keepalive_stall, cw)) {
        return false;
      }
      // Assigned only when present, since the renderer writes a status into the error event only
      // if one was set.
      if (c.contains("errorStatus")) {
        int status = 0;
        if (!number(c, "errorStatus", status, cw)) return false;
        out.responses.error_status = status;
      }
      if (c.contains("keepaliveIntervalMs")) {
        std::uint64_t ms = 0;
        if (!number(c, "keepaliveIntervalMs", ms, cw)) return false;
        out.responses.keepalive_interval = std::chrono::milliseconds(ms);
      }
      // Presence alone selects the incomplete ending; even an empty reason makes the renderer
      // close with response.incomplete.
      if (c.contains("incompleteReason")) {
        std::string reason;
        if (!string(c, "incompleteReason", reason, cw)) return false;
        out.responses.incomplete_reason = std::move(reason);
      }
      if (c.contains("failed")) {
        const json& f = c["failed"];
        const std::string fw = cw + ".failed";
        if (!f.is_object()) return fail(fw + ": must be an object");
        StreamErrorEvent failed;
        // The defaults of the shared error type are cleared here, so a missing code or message is
        // sent as an empty string instead of a stream-error default.
        failed.type.clear();
        failed.message.clear();
        // The script's "code" is stored in the type field, which the renderer writes back out as
        // the error's code.
        if (!known_keys(f, {"code", "message"}, fw) || !string(f, "code", failed.type, fw) ||
            !string(f, "message", failed.message, fw)) {
          return false;
        }
        out.responses.failed = std::move(failed);
      }
    }
    if (r.contains("disconnectAfterEvents")) {
      std::size_t n = 0;
      if (!number(r, "disconnectAfterEvents", n, where)) return false;
      out.disconnect_after_events = n;
    }
    return true;
  }
};

}  // namespace

// Returns either an error text or a complete script. The first problem ends the parse. Sections
// are checked as fallback, routes, title, summary and finally the main responses, wherever they
// stand in the document.
ScriptParse parse_script(std::string_view json_text) {
  ScriptParse out;
  // With exceptions off, bad JSON yields a discarded value, which is tested at once and reported
  // as an ordinary error.
  json doc = json::parse(json_text, nullptr, false);
  if (doc.is_discarded()) {
    out.error = "the script is not valid JSON";
    return out;
  }
  Reader reader;
  Script script;
  // Points into doc and copies nothing, so doc must stay alive and unchanged until the list is
  // read. It stays null when an object has no "responses" key, which is valid and leaves the main
  // list empty.
  const json* list = nullptr;
  if (doc.is_array()) {
    // A bare array is shorthand for an object with only "responses"; fallback, routes, title and
    // summary need the object form.
    list = &doc;
  } else if (doc.is_object()) {
    if (!reader.known_keys(doc, {"responses", "fallback", "title", "summary", "routes"}, "script")) {
      out.error = reader.error;
      return out;
    }
    if (doc.contains("responses")) list = &doc["responses"];
    if (doc.contains("fallback")) {
      ScriptedResponse r;
      if (!reader.response(doc["fallback"], r, "fallback")) {
        out.error = reader.error;
        return out;
      }
      script.fallback = std::move(r);
    }
    if (doc.contains("routes")) {
      if (!doc["routes"].is_array()) {
        out.error = "script: \"routes\" must be an array";
        return out;
      }
      for (std::size_t i = 0; i < doc["routes"].size(); ++i) {
        const json& entry = doc["routes"][i];
        const std::string where = "routes[" + std::to_string(i) + "]";
        // The object test guards the lookups after it and the key check below. Since the required
        // key is tested before unknown ones, a misspelled "systemContains" is reported as missing,
        // not as unknown.
        if (!entry.is_object() || !entry.contains("systemContains") || !entry["systemContains"].is_string()) {
          out.error = where + ": needs a string \"systemContains\"";
          return out;
        }
        if (!reader.known_keys(entry, {"systemContains", "promptStartsWith", "responses", "fallback"}, where)) {
          out.error = reader.error;
          return out;
        }
        ScriptRoute route;
        route.system_contains = entry["systemContains"].get<std::string>();
        // Optional: without it the route keeps its default prompt prefix.
        if (!reader.string(entry, "promptStartsWith", route.prompt_starts_with, where)) {
          out.error = reader.error;
          return out;
        }
        if (entry.contains("responses")) {
          if (!entry["responses"].is_array()) {
            out.error = where + ": \"responses\" must be an array";
            return out;
          }
          // Order is kept, and the nested path pins down the faulty entry, such as
          // routes[0].responses[2].
          for (std::size_t k = 0; k < entry["responses"].size(); ++k) {
            ScriptedResponse r;
            if (!reader.response(entry["responses"][k], r, where + ".responses[" + std::to_string(k) + "]")) {
              out.error = reader.error;
              return out;
            }
            route.responses.push_back(std::move(r));
          }
        }
        if (entry.contains("fallback")) {
          ScriptedResponse r;
          if (!reader.response(entry["fallback"], r, where + ".fallback")) {
            out.error = reader.error;
            return out;
          }
          route.fallback = std::move(r);
        }
        // A route is added only once all its parts have been read, and routes keep their order
        // from the script.
        script.routes.push_back(std::move(route));
      }
    }
    // Title and summary are single answers kept apart from the response list, and each is set only
    // if the script has it.
    if (doc.contains("title")) {
      ScriptedResponse r;
      if (!reader.response(doc["title"], r, "title")) {
        out.error = reader.error;
        return out;
      }
      script.title = std::move(r);
    }
    if (doc.contains("summary")) {
      ScriptedResponse r;
      if (!reader.response(doc["summary"], r, "summary")) {
        out.error = reader.error;
        return out;
      }
      script.summary = std::move(r);
    }
  } else {
    out.error = "the script must be an object {\"responses\": [...]} or an array of responses";
    return out;
  }
  // Serves both the bare array and the object form. The array test matters for the latter, where
  // "responses" can hold any JSON value.
  if (list) {
    if (!list->is_array()) {
      out.error = "script: \"responses\" must be an array";
      return out;
    }
    for (std::size_t i = 0; i < list->size(); ++i) {
      ScriptedResponse r;
      if (!reader.response((*list)[i], r, "responses[" + std::to_string(i) + "]")) {
        out.error = reader.error;
        return out;
      }
      script.responses.push_back(std::move(r));
    }
  }
  // Reached only when every section was accepted, so a result with an error never carries a
  // half-read script.
  out.script = std::move(script);
  return out;
}

}  // namespace tavik::testing
