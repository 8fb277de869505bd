/*
 * Folds a model's stream events into one complete response. Events go through push in arrival
 * order: a block start opens a slot by index, deltas fill that slot, and message events update the
 * id, model, usage and stop reason. Finish then turns the open slots, in index order, into the
 * final content blocks and moves their data out, so it comes last. Deltas that fit no block are
 * logged and dropped, while a far-off block index or an error event is returned to the caller as
 * an error.
 */
#include "api/accumulator.hpp"
#include "api/usage_merge.hpp"

#include "platform/json/json.hpp"
#include "platform/log/log.hpp"
#include "platform/text/text.hpp"
#include "platform/base/overloaded.hpp"

namespace tavik::api {

namespace {

constexpr std::string_view kTarget = "tavik_api::events";

// Text that does not parse, such as the cut-off {"a":1, is kept as a JSON string value, so the
// turn still completes and what the model sent is not lost.
json::Value parse_or_string(const std::string& text) {
  auto parsed = json::parse(text);
  if (parsed) return std::move(*parsed);
  return json::Value(text);
}

}  // namespace

std::optional<ModelClientError> StreamAccumulator::start_block(std::uint64_t index, const ModelContentStart& start) {
  // Providers may leave a few slots unused (items that carry no content), but an index far past
  // the next free slot would make us allocate empty blocks up to it: a malformed stream.
  if (index > blocks_.size() + kMaxIndexGap) {
    return ModelClientError::protocol("content block index " + std::to_string(index) +
                                      " is far beyond the next free slot " + std::to_string(blocks_.size()) +
                                      "; the provider sent a malformed stream");
  }
  // The start event's own content seeds the block, so text or thinking already sent there stays in
  // front of what the deltas append. Tool input starts as an empty string because it arrives as
  // JSON fragments. A server tool also keeps the input from its start event, which finish uses
  // when no fragments came. An image counts as PNG until a delta names another type.
  OpenBlock block = std::visit(Overloaded{
                                   [](const start::Text& s) -> OpenBlock { return OpenText{s.text}; },
                                   [](const start::ToolUse& s) -> OpenBlock {
                                     return OpenToolUse{s.id, s.name, {}};
                                   },
                                   [](const start::Thinking& s) -> OpenBlock {
                                     return OpenThinking{s.thinking, std::nullopt};
                                   },
                                   [](const start::ServerToolUse& s) -> OpenBlock {
                                     return OpenServerToolUse{s.id, s.name, {}, s.input};
                                   },
                                   [](const start::WebSearchResult& s) -> OpenBlock {
                                     return OpenWebSearch{s.tool_use_id, s.content};
                                   },
                                   [](const start::GeneratedImage& s) -> OpenBlock {
                                     return OpenImage{s.id, "image/png", {}, s.status, std::nullopt};
                                   },
                               },
                               start);
  // A start for a slot that already exists replaces it along with anything gathered in it. This
  // also lets starts come out of order: a start for index 2 may create fillers at 0 and 1, and a
  // later start for 0 takes over its filler.
  if (index < blocks_.size()) {
    blocks_[index] = std::move(block);
    return std::nullopt;
  }
  while (blocks_.size() < index) blocks_.emplace_back(OpenText{});
  // The loop has brought the size up to exactly `index`, so the new block lands in its own slot.
  // With 2 blocks and an accepted index of 4, slots 2 and 3 become empty text blocks. Fillers that
  // are never replaced come out of finish as empty text, which keeps later positions equal to the
  // provider's indexes.
  blocks_.push_back(std::move(block));
  return std::nullopt;
}

void StreamAccumulator::apply_delta(std::uint64_t index, const ModelContentDelta& delta) {
  const std::string index_text = std::to_string(index);
  // Must come before the access below, since a delta, unlike a start, never creates a slot. A
  // stray one is dropped without failing the turn.
  if (index >= blocks_.size()) {
    log::debug(kTarget, "content_block_delta for unknown block; dropping", {{"index", index_text}});
    return;
  }
  OpenBlock& block = blocks_[index];
  // Each handler accepts only the delta kinds that suit its block and returns whether it used one,
  // so a mismatch changes nothing and is logged once, after the visit.
  bool applied = std::visit(Overloaded{
                                [&](OpenText& b) {
                                  // The comma operator appends first and then yields true as the
                                  // handler's result.
                                  if (auto* d = std::get_if<delta::Text>(&delta)) return b.text += d->text, true;
                                  return false;
                                },
                                [&](OpenToolUse& b) {
                                  // Fragments are joined unparsed, since one piece such as {"pa is
                                  // not valid JSON by itself; parsing waits for finish.
                                  if (auto* d = std::get_if<delta::InputJson>(&delta))
                                    return b.input_json += d->partial_json, true;
                                  return false;
                                },
                                [&](OpenServerToolUse& b) {
                                  if (auto* d = std::get_if<delta::InputJson>(&delta))
                                    return b.input_json += d->partial_json, true;
                                  return false;
                                },
                                [&](OpenThinking& b) {
                                  if (auto* d = std::get_if<delta::Thinking>(&delta))
                                    return b.thinking += d->thinking, true;
                                  // Thinking text is appended, but a signature replaces the
                                  // earlier one, so the last received counts.
                                  if (auto* d = std::get_if<delta::Signature>(&delta))
                                    return b.signature = d->signature, true;
                                  return false;
                                },
                                [&](OpenImage& b) {
                                  auto* d = std::get_if<delta::GeneratedImage>(&delta);
                                  if (!d) return false;
                                  // Image data is replaced, not appended: each delta's data stands
                                  // in for the previous one. The prompt and media type change only
                                  // when the delta carries them, so earlier values survive a delta
                                  // without them.
                                  b.data = d->data;
                                  if (d->revised_prompt) b.revised_prompt = d->revised_prompt;
                                  if (d->media_type) b.media_type = *d->media_type;
                                  return true;
                                },
                                [&](OpenWebSearch&) { return false; },
                            },
                            block);
  if (!applied) log::debug(kTarget, "mismatched content_block_delta; dropping", {{"index", index_text}});
}

// Applies one event and returns an error only for an error event or a rejected block start. The
// stop events change nothing: a block is not closed by its stop, and the response is completed by
// finish instead.
std::optional<ModelClientError> StreamAccumulator::push(const ModelStreamEvent& ev) {
  return std::visit(Overloaded{
                        [&](const event::MessageStart& e) -> std::optional<ModelClientError> {
                          id_ = e.id;
                          model_ = e.model;
                          usage_ = e.usage;
                          return std::nullopt;
                        },
                        [&](const event::ContentBlockStart& e) -> std::optional<ModelClientError> {
                          return start_block(e.index, e.block);
                        },
                        [&](const event::ContentBlockDelta& e) -> std::optional<ModelClientError> {
                          apply_delta(e.index, e.delta);
                          return std::nullopt;
                        },
                        [&](const event::ContentBlockStop&) -> std::optional<ModelClientError> { return std::nullopt; },
                        [&](const event::MessageDelta& e) -> std::optional<ModelClientError> {
                          // A delta without a stop reason must not erase one that came earlier.
                          if (e.stop_reason) stop_reason_ = e.stop_reason;
                          merge_usage(usage_, e.usage);
                          return std::nullopt;
                        },
                        [&](const event::MessageStop&) -> std::optional<ModelClientError> { return std::nullopt; },
                        [&](const event::Error& e) -> std::optional<ModelClientError> {
                          // A provider error inside the stream is handed back as a permanent
                          // error. What has been gathered so far stays in place.
                          return ModelClientError::permanent(e.error_type + ": " + e.message);
                        },
                    },
                    ev);
}

// Callable only on an rvalue, because it moves the contents out and leaves the accumulator unfit
// for further use.
ModelTurnResponse StreamAccumulator::finish() && {
  ModelTurnResponse out;
  // A stream that never sent a message start still gives a response, with an empty id and model.
  out.id = id_.value_or("");
  out.model = model_.value_or("");
  out.stop_reason = std::move(stop_reason_);
  out.usage = usage_;
  out.content.reserve(blocks_.size());
  // The loop variable is a non-const reference so that the handlers can move strings out of the
  // blocks rather than copy them.
  for (auto& open : blocks_) {
    out.content.push_back(std::visit(
        Overloaded{
            [](OpenText& b) -> ContentBlock { return block::Text{std::move(b.text)}; },
            [](OpenThinking& b) -> ContentBlock {
              return block::Thinking{std::move(b.thinking), std::move(b.signature)};
            },
            [](OpenToolUse& b) -> ContentBlock {
              // A tool called without arguments may send no fragments or only white space; it gets
              // an empty object, not the string that parsing blank text would leave.
              json::Value input = text::is_blank(b.input_json) ? json::Value::object() : parse_or_string(b.input_json);
              return block::ToolUse{std::move(b.id), std::move(b.name), std::move(input)};
            },
            [](OpenServerToolUse& b) -> ContentBlock {
              // Fragments take precedence over the input from the start event, which is used only
              // when nothing was streamed.
              json::Value input = b.input_json.empty() ? std::move(b.start_input) : parse_or_string(b.input_json);
              return block::ServerToolUse{std::move(b.id), std::move(b.name), std::move(input)};
            },
            [](OpenWebSearch& b) -> ContentBlock {
              block::WebSearchResult r;
              r.tool_use_id = std::move(b.tool_use_id);
              // Content that is not an array gives no results but is still kept in raw_content.
              // Elements that cannot be read as a search item are skipped one by one.
              if (b.content.is_array()) {
                for (const auto& element : b.content) {
                  if (auto item = parse_web_search_item(element)) r.results.push_back(std::move(*item));
                }
              }
              // Must follow the loop, which still reads the content that is moved away here.
              r.raw_content = std::move(b.content);
              return r;
            },
            [](OpenImage& b) -> ContentBlock {
              block::GeneratedImage g;
              g.id = std::move(b.id);
              g.status = std::move(b.status);
              g.revised_prompt = std::move(b.revised_prompt);
              g.media_type = std::move(b.media_type);
              g.data = std::move(b.data);
              return g;
            },
        },
        open));
  }
  return out;
}

namespace events {
std::optional<ModelClientError> accumulate_stream_event(StreamAccumulator& acc, const ModelStreamEvent& event) {
  return acc.push(event);
}
// Takes the accumulator by value, so a caller that passes a copy keeps its own, while one that
// moves it in gives it up.
ModelTurnResponse finish_stream(StreamAccumulator acc) { return std::move(acc).finish(); }
}  // namespace events

}  // namespace tavik::api
