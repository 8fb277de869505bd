// The Chat Completions wire form of a scripted answer.
#include <utility>

#include "support/model_server/model_server.hpp"

namespace tavik::testing {

namespace {

using OJson = nlohmann::ordered_json;

// Invalid UTF-8 in scripted text becomes the replacement character instead of making the dump
// throw. The ordered type keeps the keys in insertion order.
std::string dump(const OJson& v) { return v.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace); }

std::string data_event(std::string_view data) {
  std::string out = "data: ";
  out += data;
  out += "\n\n";
  return out;
}

// An empty text without chunks still gives one empty piece, so the block shows up on the wire as
// one delta.
std::vector<std::string> pieces(const std::string& whole, const std::vector<std::string>& chunks) {
  if (!chunks.empty()) return chunks;
  return {whole};
}

// A scripted stop reason wins over the one inferred from the blocks. The Messages names are
// translated, so max_tokens becomes length; others pass through unchanged, which lets a script
// give a reason already in this wire's terms.
std::string finish_reason(const ScriptedResponse& r, bool any_tool) {
  if (!r.stop_reason) return any_tool ? "tool_calls" : "stop";
  const std::string& s = *r.stop_reason;
  if (s == "end_turn") return "stop";
  if (s == "tool_use") return "tool_calls";
  if (s == "max_tokens") return "length";
  return s;
}

struct ChunkWriter {
  std::string id;
  std::string model;
  std::vector<std::string> out;

  OJson base() const {
    OJson c;
    c["id"] = id;
    c["object"] = "chat.completion.chunk";
    c["created"] = 1700000000;
    c["model"] = model;
    return c;
  }

  // The finish_reason key is written even when there is no reason yet, as null; only the closing
  // chunk passes one.
  void choice(OJson delta, std::optional<std::string> finish = std::nullopt) {
    OJson ch;
    ch["index"] = 0;
    ch["delta"] = std::move(delta);
    ch["finish_reason"] = finish ? OJson(*finish) : OJson(nullptr);
    OJson c = base();
    c["choices"] = OJson::array({std::move(ch)});
    out.push_back(data_event(dump(c)));
  }

  void tool_fragment(OJson fragment) {
    OJson delta;
    delta["tool_calls"] = OJson::array({std::move(fragment)});
    choice(std::move(delta));
  }
};

// The fragments of one tool call, each a `tool_calls` element.
std::vector<OJson> tool_fragments(const ScriptedBlock& b, std::size_t index, bool args_before_id) {
  std::vector<OJson> out;
  const auto parts = pieces(b.input_json, b.chunks);
  auto args = [index](const std::string& p) {
    OJson f;
    f["index"] = index;
    f["function"]["arguments"] = p;
    return f;
  };
  // The id and the name arrive after the arguments and in separate fragments, so a client can join
  // them only by index. Two pieces give four fragments here, against three in the usual order
  // below.
  if (args_before_id) {
    for (const auto& p : parts) out.push_back(args(p));
    OJson with_id;
    with_id["index"] = index;
    with_id["id"] = b.id;
    with_id["type"] = "function";
    out.push_back(std::move(with_id));
    OJson with_name;
    with_name["index"] = index;
    with_name["function"]["name"] = b.name;
    out.push_back(std::move(with_name));
    return out;
  }
  OJson first;
  first["index"] = index;
  first["id"] = b.id;
  first["type"] = "function";
  first["function"]["name"] = b.name;
  first["function"]["arguments"] = "";
  out.push_back(std::move(first));
  for (const auto& p : parts) out.push_back(args(p));
  return out;
}

}  // namespace

std::string chat_error_body(const ScriptedResponse& r) {
  if (r.raw_body) return *r.raw_body;
  OJson error;
  error["message"] = r.error_message.empty() ? std::string("scripted error") : r.error_message;
  error["type"] = r.error_type.empty() ? default_error_type(r.status) : r.error_type;
  error["param"] = nullptr;
  error["code"] = nullptr;
  OJson body;
  body["error"] = std::move(error);
  return dump(body);
}

// Renders the whole stream before anything is sent, one event per element: the role, the blocks in
// script order, then either the stream error or the finish reason, the usage and the end mark,
// each of which the script can leave out.
std::vector<std::string> render_chat_chunks(const ScriptedResponse& r, std::string_view model,
                                            std::string_view default_id) {
  ChunkWriter w{r.id.empty() ? std::string(default_id) : r.id, r.model.empty() ? std::string(model) : r.model, {}};
  {
    OJson delta;
    delta["role"] = "assistant";
    delta["content"] = "";
    w.choice(std::move(delta));
  }

  bool any_tool = false;
  std::vector<std::vector<OJson>> pending_tools;  // interleaved calls, written together
  auto flush_tools = [&] {
    if (pending_tools.empty()) return;
    // Takes one fragment from each call per round. Calls with 3 and 2 fragments go out as A0 B0 A1
    // B1 A2; the next round finds nothing and ends the loop.
    for (std::size_t step = 0;; ++step) {
      bool any = false;
      for (auto& fragments : pending_tools) {
        if (step < fragments.size()) {
          w.tool_fragment(std::move(fragments[step]));
          any = true;
        }
      }
      if (!any) break;
    }
    pending_tools.clear();
  };
  std::size_t tool_index = 0;
  for (const ScriptedBlock& b : r.blocks) {
    switch (b.kind) {
      case ScriptedBlock::Kind::Text:
        // Calls held back so far must go out before this text, or the stream would lose the block
        // order of the script.
        flush_tools();
        for (const auto& p : pieces(b.text, b.chunks)) {
          OJson delta;
          delta["content"] = p;
          w.choice(std::move(delta));
        }
        break;
      case ScriptedBlock::Kind::Thinking:
        flush_tools();
        for (const auto& p : pieces(b.text, b.chunks)) {
          OJson delta;
          delta["reasoning_content"] = p;
          w.choice(std::move(delta));
        }
        break;
      case ScriptedBlock::Kind::ToolUse: {
        any_tool = true;
        // The index counts tool calls only: text, tool, tool gives 0 and 1.
        auto fragments = tool_fragments(b, tool_index++, r.chat.tool_args_before_id);
        if (r.chat.interleave_tool_calls) {
          pending_tools.push_back(std::move(fragments));
        } else {
          for (auto& f : fragments) w.tool_fragment(std::move(f));
        }
        break;
      }
      case ScriptedBlock::Kind::RedactedThinking:
      case ScriptedBlock::Kind::GeneratedImage:
        break;  // no such thing on this wire
    }
  }
  flush_tools();

  // The stream ends at the error: no finish reason, usage or [DONE] follows.
  if (r.stream_error) {
    OJson error;
    error["message"] = r.stream_error->message;
    error["type"] = r.stream_error->type;
    error["param"] = nullptr;
    error["code"] = nullptr;
    OJson chunk;
    chunk["error"] = std::move(error);
    w.out.push_back(data_event(dump(chunk)));
    // A member of a local object is not moved implicitly on return; without std::move the vector
    // would be copied.
    return std::move(w.out);
  }
  if (!r.chat.omit_finish) w.choice(OJson::object(), finish_reason(r, any_tool));
  if (r.chat.usage_chunk) {
    OJson usage;
    usage["prompt_tokens"] = r.input_tokens;
    usage["completion_tokens"] = r.output_tokens;
    usage["total_tokens"] = r.input_tokens + r.output_tokens;
    // Cached tokens are reported as a detail of the prompt and not added to the total: 100 in, 20
    // out and 80 cached still total 120.
    if (r.cache_read_input_tokens > 0) usage["prompt_tokens_details"]["cached_tokens"] = r.cache_read_input_tokens;
    OJson c = w.base();
    c["choices"] = OJson::array();
    c["usage"] = std::move(usage);
    w.out.push_back(data_event(dump(c)));
  }
  if (!r.chat.omit_done) w.out.push_back(data_event("[DONE]"));
  return std::move(w.out);
}

}  // namespace tavik::testing
