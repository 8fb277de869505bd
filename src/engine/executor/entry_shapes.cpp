/*
 * Works out, from compact records of calls and results alone, what the pairing repair would do to
 * a stretch of messages, and hands the outcome on as events for a tally. repair_shapes decides: it
 * flags removed results and lists placeholder results without touching the shapes, so the plan
 * stays valid only while the shapes' block array stays in place. shape_events and tally_shapes
 * replay the shapes under that plan; stored_shape_events followed by repair_events give the same
 * counts in two steps. repair_joined extends the plan over shapes followed by real messages and
 * applies it to the messages, while the shapes' part goes to a callback for tallying.
 */
#include "engine/executor/entry_shapes.hpp"

#include <algorithm>
#include <optional>
#include <unordered_map>
#include <variant>

#include "engine-core/context/pairing_repair.hpp"

namespace tavik::engine::executor {
namespace {

// Moves the blocks out one by one, so `blocks` keeps its length but its elements are spent
// afterwards.
void append_blocks(api::ModelMessage& message, std::vector<api::ContentBlock>& blocks) {
  for (auto& block : blocks) message.content.push_back(std::move(block));
}

ShapeRole shape_role(api::ModelRole role) {
  return role == api::ModelRole::Assistant ? ShapeRole::Assistant : ShapeRole::User;
}
api::ModelRole model_role(ShapeRole role) {
  return role == ShapeRole::Assistant ? api::ModelRole::Assistant : api::ModelRole::User;
}

// `count` counts calls in an assistant message and results in a user message, so the role has to
// be checked too. An assistant message with only text has count 0 and is no caller.
bool has_calls(const ShapeMessage& message) { return message.role == ShapeRole::Assistant && message.count > 0; }

// Whether the pairing repair leaves messages [begin, end) as they are, seen without building a
// set: every result stands in the run of user messages right after the call it answers, and
// every call of a message is answered in that run. (Where this says no, the repair may still
// change nothing; the full reading below finds out.)
bool plainly_paired(const EntryShapes& shapes, std::size_t begin, std::size_t end) {
  // One bit of `answered` stands for one call of the current caller, so a message with more than
  // 64 calls does not fit and is left to the full reading.
  constexpr std::uint32_t kMostCalls = 64;
  const ShapeMessage* caller = nullptr;
  std::uint64_t answered = 0;
  auto all_answered = [&] {
    // With 3 calls the mask is (1 << 3) - 1 = 7. With 64 the shift would be as wide as the type,
    // which C++ leaves undefined, hence the separate all-ones case.
    return caller == nullptr || answered == (caller->count == 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << caller->count) - 1);
  };
  for (std::size_t i = begin; i < end; ++i) {
    const ShapeMessage& message = shapes.messages[i];
    if (message.role == ShapeRole::Assistant) {
      // An assistant message closes the run before it, so the previous caller must be fully
      // answered by now; a later result can no longer count for it.
      if (!all_answered()) return false;
      if (message.count > kMostCalls) return false;
      // An assistant message without calls clears the caller, so that a result after it is not
      // matched with an older call and makes the answer no.
      caller = message.count > 0 ? &message : nullptr;
      answered = 0;
      continue;
    }
    if (message.count == 0) continue;
    if (caller == nullptr) return false;
    const auto calls = shapes.blocks_of(*caller);
    for (const ShapeBlock& result : shapes.blocks_of(message)) {
      bool found = false;
      // The loop does not stop at the first match: calls sharing an id are all marked by one
      // result, just as the full reading looks for answers by id.
      for (std::uint32_t k = 0; k < calls.size(); ++k) {
        if (calls[k].id == result.id) {
          answered |= std::uint64_t{1} << k;
          found = true;
        }
      }
      if (!found) return false;
    }
  }
  // The last caller has no assistant message after it to trigger the check, so a call still open
  // at the end of the stretch is caught here.
  return all_answered();
}

}  // namespace

// The pairing repair (context/pairing_repair.hpp) read off the shapes: results no call of the
// stretch has are removed, then each calling message is matched with the run of user messages
// after it (results of other calls removed there, a placeholder error for each call left
// unanswered, in the run's first message or in a user message of its own).
RepairedShapes repair_shapes(const EntryShapes& shapes, std::size_t begin, std::size_t end) {
  RepairedShapes out;
  end = std::min(end, shapes.size());
  begin = std::min(begin, end);
  out.begin = begin;
  out.end = end;
  out.count = end - begin;
  // On this path `removed` and `added` stay empty and `count` is the plain number of messages.
  // Past it `removed` is always sized, even if no flag ends up set, so a non-empty `removed` does
  // not prove that something was removed.
  if (begin == end || plainly_paired(shapes, begin, end)) return out;

  auto& repairs = out.repairs;
  const auto& messages = shapes.messages;
  const std::size_t first_block = messages[begin].first;
  auto& removed = out.removed;
  // The flags run from the first block of message `begin` to the end of all blocks, not just to
  // the stretch's end. If message `begin` starts at block 40 of 100, there are 60 flags and block
  // 45 has flag 5.
  removed.assign(shapes.blocks.size() - first_block, 0);
  // The index comes from the block's address, so both lambdas need a reference into shapes.blocks
  // itself; a copy of a block would give a meaningless index.
  auto is_removed = [&](const ShapeBlock& block) { return removed[&block - shapes.blocks.data() - first_block] != 0; };
  auto remove = [&](const ShapeBlock& block) { removed[&block - shapes.blocks.data() - first_block] = 1; };
  auto among = [](std::string_view id, std::span<const ShapeBlock> calls) {
    return std::any_of(calls.begin(), calls.end(), [&](const ShapeBlock& call) { return call.id == id; });
  };

  // Results that answer no call of the stretch. Almost every result answers a call of the
  // message its run follows; the others (strays) are looked for among all the calls at once, in
  // one walk over them that looks each call's id up among the strays' ids.
  struct Stray {
    const ShapeBlock* result;
    std::size_t message;
  };
  std::vector<Stray> strays;
  const ShapeMessage* caller = nullptr;
  for (std::size_t i = begin; i < end; ++i) {
    const ShapeMessage& message = messages[i];
    if (message.role == ShapeRole::Assistant) {
      caller = has_calls(message) ? &message : nullptr;
      continue;
    }
    for (const ShapeBlock& result : shapes.blocks_of(message)) {
      // The usual result is settled by comparing it with the few calls of its own caller, which
      // keeps the map below down to the strays.
      if (caller != nullptr && among(result.id, shapes.blocks_of(*caller))) continue;
      strays.push_back({&result, i});
    }
  }
  std::vector<std::string_view> ids;
  if (!strays.empty()) {
    std::unordered_map<std::string_view, bool> called;  // by stray id: whether a call has it
    for (const Stray& stray : strays) called.emplace(stray.result->id, false);
    for (std::size_t i = begin; i < end; ++i) {
      if (!has_calls(messages[i])) continue;
      for (const ShapeBlock& call : shapes.blocks_of(messages[i])) {
        if (auto it = called.find(call.id); it != called.end()) it->second = true;
      }
    }
    // Strays were collected in message order, so those of one message lie side by side and the
    // inner loop takes them as a group.
    for (std::size_t k = 0; k < strays.size();) {
      const std::size_t message = strays[k].message;
      ids.clear();  // of the results removed from this message, each once
      for (; k < strays.size() && strays[k].message == message; ++k) {
        const ShapeBlock& result = *strays[k].result;
        // Each stray's id was put in the map above, so the lookup cannot miss. A stray whose id
        // some call of the stretch has is kept here; if it stands in another caller's run, the
        // matching below removes it as an extra.
        if (called.find(result.id)->second) continue;
        remove(result);
        if (std::find(ids.begin(), ids.end(), result.id) == ids.end()) ids.push_back(result.id);
      }
      // Ids are counted, not blocks: a message with orphaned results x, x and y loses three blocks
      // but adds 2 here.
      repairs.globally_orphaned += ids.size();
    }
  }

  auto& added = out.added;
  std::vector<std::string_view> extra;
  std::size_t p = begin;
  while (p < end) {
    if (!has_calls(messages[p])) {
      ++p;
      continue;
    }
    std::size_t run_end = p + 1;
    while (run_end < end && messages[run_end].role == ShapeRole::User) ++run_end;
    const auto calls = shapes.blocks_of(messages[p]);
    ids.clear();  // the results of the run, each once
    extra.clear();
    for (std::size_t r = p + 1; r < run_end; ++r) {
      for (const ShapeBlock& result : shapes.blocks_of(messages[r])) {
        // Results already removed as orphans must not be seen again, or they would be counted a
        // second time as local ones. A repeated id is noted only once, and a repeat of a matching
        // result is not removed.
        if (is_removed(result) || std::find(ids.begin(), ids.end(), result.id) != ids.end()) continue;
        ids.push_back(result.id);
        if (!among(result.id, calls)) extra.push_back(result.id);
      }
    }
    // With the caller at 4 and its run at 5 and 6, placeholders go after the blocks of message 5.
    // With no user message after it, `at` stays 4 and own_message is set, which asks for a new
    // message right after the caller.
    RepairedShapes::Placeholders missing{run_end > p + 1 ? p + 1 : p, run_end == p + 1, {}};
    for (const ShapeBlock& call : calls) {
      // The pointer goes into shapes.blocks, so the returned plan must not outlive that array or
      // see it reallocated.
      if (std::find(ids.begin(), ids.end(), call.id) == ids.end()) missing.calls.push_back(&call);
    }
    if (missing.calls.empty() && extra.empty()) {
      p = run_end;
      continue;
    }
    repairs.synthesized += missing.calls.size();
    repairs.locally_orphaned += extra.size();
    // `extra` holds each id once, so the run is walked again to flag every result with such an id,
    // repeats included.
    for (std::size_t r = p + 1; r < run_end && !extra.empty(); ++r) {
      for (const ShapeBlock& result : shapes.blocks_of(messages[r])) {
        if (std::find(extra.begin(), extra.end(), result.id) != extra.end()) remove(result);
      }
    }
    if (!missing.calls.empty()) added.push_back(std::move(missing));
    // The whole run belongs to this caller, so the walk resumes at the next assistant message or
    // the end. This also keeps the `at` values of `added` strictly rising, which lets readers
    // follow them with a single cursor.
    p = run_end;
  }

  // Placeholders put into an existing message leave the count alone; only those in a message of
  // their own add one.
  for (const auto& placeholders : added) out.count += placeholders.own_message ? 1 : 0;
  return out;
}

void shape_events(const EntryShapes& shapes, const RepairedShapes& repaired,
                  const context_prune::ToolCallTally::EventSink& sink) {
  // An empty stretch may begin at shapes.size(), where there is no message to read, hence the test
  // before the lookup.
  const std::size_t first_block = repaired.begin < repaired.end ? shapes.messages[repaired.begin].first : 0;
  auto is_removed = [&](const ShapeBlock& block) {
    return !repaired.removed.empty() && repaired.removed[&block - shapes.blocks.data() - first_block] != 0;
  };
  auto next_added = repaired.added.begin();
  for (std::size_t i = repaired.begin; i < repaired.end; ++i) {
    const ShapeMessage& message = shapes.messages[i];
    for (const ShapeBlock& block : shapes.blocks_of(message)) {
      if (message.role == ShapeRole::Assistant) {
        sink({block.id, block.name, true, false});
      } else if (!is_removed(block)) {
        sink({block.id, {}, false, block.is_error});
      }
    }
    // Placeholders follow the blocks of message `at` whether or not they get their own message,
    // since the order of events is the same in both cases.
    if (next_added != repaired.added.end() && next_added->at == i) {
      for (const ShapeBlock* call : next_added->calls) sink({call->id, {}, false, true});
      ++next_added;
    }
  }
}

// Needs no repair plan, so it can run before the repair is known. Unlike repair_shapes it does not
// clamp, so `end` must not exceed the number of messages.
void stored_shape_events(const EntryShapes& shapes, std::size_t begin, std::size_t end,
                         const context_prune::ToolCallTally::EventSink& sink) {
  for (std::size_t i = begin; i < end; ++i) {
    const ShapeMessage& message = shapes.messages[i];
    for (const ShapeBlock& block : shapes.blocks_of(message)) {
      if (message.role == ShapeRole::Assistant) {
        sink({block.id, block.name, true, false});
      } else {
        sink({block.id, {}, false, block.is_error});
      }
    }
  }
}

void repair_events(const EntryShapes& shapes, const RepairedShapes& repaired,
                   const context_prune::ToolCallTally::EventSink& sink) {
  if (!repaired.removed.empty()) {
    const std::size_t first_block = shapes.messages[repaired.begin].first;
    for (std::size_t i = repaired.begin; i < repaired.end; ++i) {
      const ShapeMessage& message = shapes.messages[i];
      if (message.role == ShapeRole::Assistant) continue;
      for (const ShapeBlock& block : shapes.blocks_of(message)) {
        if (repaired.removed[&block - shapes.blocks.data() - first_block] != 0) {
          // The event repeats the stored id and error flag of the result, with the last field set
          // to mark it as taken back.
          sink({block.id, {}, false, block.is_error, true});
        }
      }
    }
  }
  for (const auto& placeholders : repaired.added) {
    for (const ShapeBlock* call : placeholders.calls) sink({call->id, {}, false, true});
  }
}

void tally_shapes(const EntryShapes& shapes, const RepairedShapes& repaired, context_prune::ToolCallTally& tally) {
  const std::size_t first = repaired.begin < repaired.end ? shapes.messages[repaired.begin].first : 0;
  const std::size_t last = repaired.end < shapes.size() ? shapes.messages[repaired.end].first : shapes.blocks.size();
  // The second argument is the number of blocks stored in the stretch: removed results are still
  // in it and placeholders are not, so it can differ from the number of events sent.
  tally.add_all([&](const auto& sink) { shape_events(shapes, repaired, sink); }, last > first ? last - first : 0);
}

std::size_t tally_repaired_shapes(const EntryShapes& shapes, std::size_t begin, std::size_t end,
                                  context_prune::ToolCallTally& tally, ShapeRepairs& repairs) {
  const RepairedShapes repaired = repair_shapes(shapes, begin, end);
  tally_shapes(shapes, repaired, tally);
  // The figures are added to what `repairs` already holds, so one object can gather them over
  // several stretches.
  repairs.synthesized += repaired.repairs.synthesized;
  repairs.globally_orphaned += repaired.repairs.globally_orphaned;
  repairs.locally_orphaned += repaired.repairs.locally_orphaned;
  return repaired.count;
}

JoinedRepair repair_joined(const EntryShapes& shapes, std::size_t begin, std::size_t end,
                           std::vector<api::ModelMessage>& messages,
                           const std::function<void(std::shared_ptr<const JoinedShapes>)>& tally_part) {
  JoinedRepair out;
  end = std::min(end, shapes.size());
  begin = std::min(begin, end);
  const std::size_t shaped = end - begin;

  // One list of shapes: those given, then those of the messages (views of their ids), with the
  // place in its message of each call or result of the messages.
  auto tallied = std::make_shared<JoinedShapes>();
  EntryShapes& joined = tallied->shapes;
  joined.messages.reserve(shaped + messages.size());
  if (shaped > 0) {
    const std::uint32_t first = shapes.messages[begin].first;
    const std::uint32_t last = end < shapes.size() ? shapes.messages[end].first : static_cast<std::uint32_t>(shapes.blocks.size());
    joined.blocks.assign(shapes.blocks.begin() + first, shapes.blocks.begin() + last);
    for (std::size_t i = begin; i < end; ++i) {
      ShapeMessage message = shapes.messages[i];
      // The copied blocks start at 0 in the joined list, so each message's first block is moved
      // down by the same amount. If the stretch began at block 40, a message starting at 43 now
      // starts at 3.
      message.first -= first;
      joined.messages.push_back(message);
    }
  }
  const std::size_t first_message_block = joined.blocks.size();
  std::vector<std::size_t> place;  // of each block of the messages, in its message's content
  for (const auto& message : messages) {
    ShapeMessage shape{.role = shape_role(message.role), .first = static_cast<std::uint32_t>(joined.blocks.size())};
    for (std::size_t k = 0; k < message.content.size(); ++k) {
      const auto& block = message.content[k];
      shape.texts = shape.texts || std::holds_alternative<api::block::Text>(block);
      if (message.role == api::ModelRole::Assistant) {
        const auto* use = std::get_if<api::block::ToolUse>(&block);
        if (use == nullptr) continue;
        joined.blocks.push_back(ShapeBlock{use->id, use->name, false});
      } else {
        const auto* result = std::get_if<api::block::ToolResult>(&block);
        if (result == nullptr) continue;
        joined.blocks.push_back(ShapeBlock{result->tool_use_id, {}, result->is_error});
      }
      // Grows in step with joined.blocks, leaving out blocks that are neither call nor result. An
      // assistant message holding text, call, text, call gets places 1 and 3 and count 2.
      place.push_back(k);
      ++shape.count;
    }
    joined.messages.push_back(shape);
  }

  RepairedShapes repaired = repair_shapes(joined, 0, joined.size());
  out.repairs = repaired.repairs;

  // The shapes' part, tallied (only read from here on: it may be tallied on another thread).
  RepairedShapes& shapes_part = tallied->part;
  shapes_part.begin = 0;
  shapes_part.end = shaped;
  // The copy also has flags for the messages' blocks, but shape_events stops at `shaped` and does
  // not read them.
  shapes_part.removed = repaired.removed;
  out.shape_count = shaped;
  std::size_t next = 0;
  // Splitting by `at` puts placeholders where they are to be inserted, not where the call is. If
  // the last shape is a caller and the first message continues its run, `at` equals `shaped`, so
  // the placeholder goes into the messages although its call is a shape.
  for (; next < repaired.added.size() && repaired.added[next].at < shaped; ++next) {
    shapes_part.added.push_back(repaired.added[next]);
    if (repaired.added[next].own_message) ++out.shape_count;
  }
  // The callback's reader must keep to the shapes' part. The later blocks of the joined list view
  // strings inside `messages`, which change below and belong to the caller.
  tally_part(tallied);  // kept here too: the messages below are read off it
  if (repaired.removed.empty() && next == repaired.added.size()) return out;

  // The messages' part, repaired where they are: the placeholders are made before anything moves.
  struct Added {
    std::size_t at;
    bool own_message;
    std::vector<api::ContentBlock> results;
  };
  std::vector<Added> added;
  for (; next < repaired.added.size(); ++next) {
    const auto& placeholders = repaired.added[next];
    Added made{placeholders.at - shaped, placeholders.own_message, {}};
    for (const ShapeBlock* call : placeholders.calls) {
      // The id is copied into a string of its own because the call may view a string inside
      // `messages`, which the erasing and appending below can move or destroy.
      made.results.emplace_back(
          api::block::ToolResult{std::string(call->id), context_prune::missing_result_text(call->name), true});
    }
    added.push_back(std::move(made));
  }
  std::vector<api::ModelMessage> repaired_messages;
  repaired_messages.reserve(messages.size() + added.size());
  auto next_added = added.begin();
  for (std::size_t j = 0; j < messages.size(); ++j) {
    api::ModelMessage& message = messages[j];
    const ShapeMessage& shape = joined.messages[shaped + j];
    if (!repaired.removed.empty()) {
      // Goes from the last block to the first so that the places still to be used stay right. To
      // erase places 1 and 3, 3 goes first; the other way round, the block at 3 would have slipped
      // to 2.
      for (std::uint32_t b = shape.count; b-- > 0;) {
        const std::size_t block = shape.first + b;
        if (repaired.removed[block] == 0) continue;
        message.content.erase(message.content.begin() +
                              static_cast<std::ptrdiff_t>(place[block - first_message_block]));
      }
    }
    if (next_added != added.end() && next_added->at == j) {
      if (next_added->own_message) {
        repaired_messages.push_back(std::move(message));
        repaired_messages.push_back(api::ModelMessage{api::ModelRole::User, std::move(next_added->results)});
      } else {
        // Runs after the erasing, because `place` describes the content as it was before anything
        // was added or removed. The placeholders end up behind what is left of the message.
        append_blocks(message, next_added->results);
        repaired_messages.push_back(std::move(message));
      }
      ++next_added;
    } else {
      repaired_messages.push_back(std::move(message));
    }
  }
  messages = std::move(repaired_messages);
  return out;
}

std::vector<api::ModelMessage> shapes_as_messages(const EntryShapes& shapes, std::size_t begin, std::size_t end) {
  std::vector<api::ModelMessage> out;
  end = std::min(end, shapes.size());
  if (begin >= end) return out;
  out.reserve(end - begin);
  for (std::size_t i = begin; i < end; ++i) {
    const ShapeMessage& shape = shapes.messages[i];
    // A message without calls or results still gets an entry with empty content, so result k
    // stands for shape begin + k and positions in the two lists can be compared.
    api::ModelMessage& message = out.emplace_back(api::ModelMessage{model_role(shape.role), {}});
    message.content.reserve(shape.count);
    for (const ShapeBlock& block : shapes.blocks_of(shape)) {
      if (shape.role == ShapeRole::Assistant) {
        message.content.emplace_back(api::block::ToolUse{std::string(block.id), std::string(block.name), {}});
      } else {
        message.content.emplace_back(api::block::ToolResult{std::string(block.id), std::string(), block.is_error});
      }
    }
  }
  return out;
}

}  // namespace tavik::engine::executor
