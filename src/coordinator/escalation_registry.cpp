/*
 * Carries a worker's question to the coordinator and the answer back. Asking registers a request
 * and keeps the receiving end of a one-shot, while the registry holds the sending end in a map by
 * id, next to a queue that remembers arrival order. Resolving takes the entry out and sends
 * through it; cancelling destroys the entry, and the lost sender is what the waiter notices. The
 * map, the queue and the id counter share one mutex, and a removal has to update both map and
 * queue.
 */
#include "coordinator/escalation_registry.hpp"

#include <algorithm>

#include "platform/log/log.hpp"
#include "platform/text/xml_escape.hpp"

namespace tavik::coordinator {

namespace {

constexpr std::string_view kTarget = "tavik_tool::escalation";

bool kept_in_id(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

// One "-" per Unicode scalar value that is not kept: a multi-byte character's continuation
// bytes add nothing.
std::string agent_part(std::string_view agent_id) {
  if (agent_id.empty()) return "agent";
  std::string out;
  for (unsigned char c : agent_id) {
    // Bytes of the form 10xxxxxx continue a UTF-8 character whose lead byte has already given its
    // "-". So "wörker 1" becomes "w-rker-1": the two bytes of "ö" yield one dash and the space
    // another.
    if ((c & 0xC0) == 0x80) continue;
    out.push_back(kept_in_id(c) ? static_cast<char>(c) : '-');
  }
  return out;
}

// Takes a pointer so that the caller keeps the receiver and can still poll it after the wait has
// timed out. The receiver must therefore outlive this task.
async::Task<std::optional<tool::EscalationResolution>> receive(EscalationAnswer* answer) {
  co_return co_await answer->recv();
}

}  // namespace

std::string render_escalation_message(const EscalationRequest& request) {
  std::string out = "<question-escalation>\n";
  auto line = [&out](std::string_view tag, std::string_view value) {
    out += "<";
    out += tag;
    out += ">";
    out += text::escape_xml(value);
    out += "</";
    out += tag;
    out += ">\n";
  };
  line("escalation-id", request.escalation_id);
  line("agent-id", request.agent_id);
  if (request.agent_description && !request.agent_description->empty()) {
    line("agent-description", *request.agent_description);
  }
  out += "<status>pending</status>\n";
  line("question", request.question);
  if (request.context && !request.context->empty()) line("context", *request.context);
  if (request.options && !request.options->empty()) {
    try {
      // The dump is complete before `line` appends anything, so a throw from it leaves no
      // half-written options element in the block.
      line("options", json::dump(json::Value(*request.options)));
    } catch (const std::exception&) {
      // An options list that cannot be written is left out; the question still goes.
    }
  }
  out += "</question-escalation>";
  return out;
}

std::string EscalationRegistry::next_escalation_id(std::string_view agent_id) {
  std::uint64_t n = 0;
  {
    std::lock_guard lock(mutex_);
    // The counter stops at its maximum instead of wrapping to 0, which would start the numbering
    // over.
    if (counter_ != UINT64_MAX) ++counter_;
    n = counter_;
  }
  return "esc-" + agent_part(agent_id) + "-" + std::to_string(n);
}

EscalationAnswer EscalationRegistry::register_escalation(EscalationRequest request) {
  // The id is made before the lock below is taken: next_escalation_id locks the same non-recursive
  // mutex, and calling it with the lock held would deadlock.
  if (request.escalation_id.empty()) request.escalation_id = next_escalation_id(request.agent_id);
  auto [tx, rx] = async::oneshot<tool::EscalationResolution>();
  std::optional<Pending> replaced;
  {
    std::lock_guard lock(mutex_);
    const std::string id = request.escalation_id;
    // When the id is already pending, its older queue entry stays as well, so the new question
    // inherits the earlier place: after a, b, a the listing gives a, then b.
    order_.push_back(id);
    auto it = pending_.find(id);
    if (it != pending_.end()) {
      replaced.emplace(std::move(it->second));
      pending_.erase(it);
    }
    // The copy in `id` is the key because the request is moved away here. A replacement starts as
    // not notified, so it is delivered even if the question it replaced already was.
    pending_.emplace(id, Pending{std::move(request), std::move(tx), false});
  }
  // The replaced entry's waiter learns of its cancellation here, outside the lock.
  return std::move(rx);
}

void EscalationRegistry::mark_escalations_notified(const std::vector<std::string>& ids) {
  if (ids.empty()) return;
  std::lock_guard lock(mutex_);
  for (const auto& id : ids) {
    auto it = pending_.find(id);
    // The entry stays pending after this; the flag only hides it from the listing, and it can
    // still be answered or cancelled.
    if (it != pending_.end()) it->second.notified = true;
  }
}

std::vector<std::pair<std::string, std::string>> EscalationRegistry::pending_messages() const {
  std::vector<std::pair<std::string, std::string>> out;
  std::lock_guard lock(mutex_);
  for (const auto& id : order_) {
    auto it = pending_.find(id);
    if (it == pending_.end() || it->second.notified) continue;
    // A replaced id sits in the queue twice; it is listed once.
    if (std::any_of(out.begin(), out.end(), [&](const auto& seen) { return seen.first == id; })) continue;
    out.emplace_back(id, render_escalation_message(it->second.request));
  }
  return out;
}

void EscalationRegistry::forget(const std::string& id) {
  order_.erase(std::remove(order_.begin(), order_.end(), id), order_.end());
}

Status EscalationRegistry::resolve(tool::EscalationResolution resolution) {
  std::optional<Pending> entry;
  {
    std::lock_guard lock(mutex_);
    auto it = pending_.find(resolution.escalation_id);
    if (it == pending_.end()) {
      return Error("unknown or already resolved escalation_id `" + resolution.escalation_id + "`");
    }
    // Lookup and removal happen under one lock, so of two answers to the same id the first takes
    // the entry and the second gets the unknown-id error.
    entry.emplace(std::move(it->second));
    pending_.erase(it);
    forget(resolution.escalation_id);
    // The escalation id alone decides who gets the answer; a differing agent id is only logged.
    // The check stands before the send because the send moves the resolution away.
    if (resolution.agent_id != entry->request.agent_id) {
      log::warn(kTarget, "agent_id mismatch in ResolveEscalation",
                {{"escalation_id", resolution.escalation_id},
                 {"expected_agent", entry->request.agent_id},
                 {"received_agent", resolution.agent_id}});
    }
    if (!entry->answer.send(std::move(resolution))) {
      return Error("waiting worker is no longer available; escalation cancelled");
    }
  }
  return ok_status();
}

std::size_t EscalationRegistry::cancel_agent(std::string_view agent_id, std::string_view reason) {
  std::vector<Pending> dropped;
  {
    std::lock_guard lock(mutex_);
    for (auto it = pending_.begin(); it != pending_.end();) {
      if (it->second.request.agent_id != agent_id) {
        ++it;
        continue;
      }
      log::debug(kTarget, "dropping pending question escalation during agent cancellation",
                 {{"escalation_id", it->first}, {"agent_id", it->second.request.agent_id}, {"reason", reason}});
      // The queue is cleaned before the map entry is erased, since `it->first` is a reference into
      // that entry.
      forget(it->first);
      dropped.push_back(std::move(it->second));
      it = pending_.erase(it);
    }
  }
  return dropped.size();  // their waiters wake as the senders go
}

std::size_t EscalationRegistry::cancel_all(std::string_view reason) {
  std::unordered_map<std::string, Pending> taken;
  {
    std::lock_guard lock(mutex_);
    // The swap empties the registry in one step, and the taken entries, with their senders, are
    // destroyed only after the lock is released.
    taken.swap(pending_);
    order_.clear();
    for (const auto& [id, entry] : taken) {
      log::debug(kTarget, "dropping pending question escalation during registry cancellation",
                 {{"escalation_id", id}, {"agent_id", entry.request.agent_id}, {"reason", reason}});
    }
  }
  return taken.size();
}

EscalationRegistry::~EscalationRegistry() { cancel_all(kSessionEndedReason); }

RegistryEscalationClient::RegistryEscalationClient(SharedEscalationRegistry registry, std::string agent_id,
                                                   std::optional<std::string> agent_description,
                                                   std::chrono::steady_clock::duration timeout)
    : registry_(std::move(registry)),
      agent_id_(std::move(agent_id)),
      agent_description_(std::move(agent_description)),
      timeout_(timeout) {}

async::Task<Result<tool::EscalationResolution>> RegistryEscalationClient::ask(
    std::string question, std::optional<std::vector<json::Value>> options, std::optional<std::string> context) {
  EscalationRequest request;
  request.escalation_id = registry_->next_escalation_id(agent_id_);
  request.agent_id = agent_id_;
  request.agent_description = agent_description_;
  request.question = std::move(question);
  request.context = std::move(context);
  request.options = std::move(options);
  // Kept aside for the error texts, because the request is moved into the registry on the next
  // line.
  const std::string id = request.escalation_id;
  EscalationAnswer answer = registry_->register_escalation(std::move(request));

  auto waited = co_await async::timeout(timeout_, receive(&answer));
  std::optional<tool::EscalationResolution> got;
  // A finished wait does not yet mean an answer: a dropped sender also ends it, with an empty
  // optional that the check after this chain reports as a cancellation.
  if (waited) {
    got = std::move(*waited);
  } else if (auto late = answer.try_recv()) {
    got = std::move(late);  // an answer already waiting wins over the time-out
  } else {
    registry_->cancel_agent(agent_id_, "timed out waiting for escalation answer");
    // The cast drops fractions, so a time-out of 1500 ms is reported as 1 second.
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(timeout_).count();
    co_return Error("timed out waiting for coordinator answer to escalation `" + id + "` after " +
                    std::to_string(seconds) + " seconds");
  }
  if (!got) co_return Error("question escalation `" + id + "` was cancelled before it was answered");
  co_return std::move(*got);
}

}  // namespace tavik::coordinator
