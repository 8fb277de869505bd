#pragma once
// The session's pending question escalations. A background worker that cannot go on without a
// decision registers its question here and waits on a one-shot answer; the front end delivers
// the pending questions into the coordinator's conversation as `<question-escalation>` blocks
// (once each: a delivered question is marked notified when the turn that carried it ends); the
// coordinator's ResolveEscalation answers one by its id, which wakes the worker.
//
// A question leaves the registry only by being answered or dropped. Dropping it (the worker was
// stopped or ended, another question of the worker timed out, the session ended) wakes its
// waiter with a cancellation: the sending end of its one-shot goes away unsent.
//
// One lock guards the state; the registry is shared by the coordinator's and the workers' tool
// calls and the interface's thread. No operation waits while holding it.

#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/async/oneshot.hpp"
#include "platform/json/json.hpp"
#include "tool/escalation.hpp"

namespace tavik::coordinator {

struct EscalationRequest {
  std::string escalation_id;  // empty: the registry makes one
  std::string agent_id;
  std::optional<std::string> agent_description;
  std::string question;
  std::optional<std::string> context;
  std::optional<std::vector<json::Value>> options;  // strings or objects, kept as given
};

// The `<question-escalation>` block of one request, lines joined by "\n", no final line feed;
// every value with the five XML special characters as entities.
std::string render_escalation_message(const EscalationRequest& request);

// What a pending question is waiting for.
using EscalationAnswer = async::OneshotReceiver<tool::EscalationResolution>;

class EscalationRegistry {
 public:
  // "esc-<agent part>-<n>": n counts every id of the registry (from 1, never restarting); the
  // agent part keeps ASCII letters, digits, "-" and "_" and turns every other character into one
  // "-" ("agent" for an empty id).
  std::string next_escalation_id(std::string_view agent_id);

  // Adds the question (replacing, and so cancelling, a pending one of the same id) and returns
  // where its answer arrives.
  EscalationAnswer register_escalation(EscalationRequest request);

  // Delivered questions are not listed again; ids that are not pending are ignored.
  void mark_escalations_notified(const std::vector<std::string>& ids);

  // (id, block) of every pending question not yet delivered, oldest first.
  std::vector<std::pair<std::string, std::string>> pending_messages() const;

  // Hands the answer to the waiting worker; the question is gone afterwards in every case.
  // Errors: "unknown or already resolved escalation_id `<id>`", or
  // "waiting worker is no longer available; escalation cancelled".
  Status resolve(tool::EscalationResolution resolution);

  // Drops the agent's pending questions (their waiters see a cancellation); how many.
  std::size_t cancel_agent(std::string_view agent_id, std::string_view reason);
  std::size_t cancel_all(std::string_view reason);

  ~EscalationRegistry();

 private:
  struct Pending {
    EscalationRequest request;
    async::OneshotSender<tool::EscalationResolution> answer;
    bool notified = false;
  };
  void forget(const std::string& id);  // lock held

  mutable std::mutex mutex_;
  std::unordered_map<std::string, Pending> pending_;
  std::deque<std::string> order_;
  std::uint64_t counter_ = 0;
};

using SharedEscalationRegistry = std::shared_ptr<EscalationRegistry>;

inline constexpr std::chrono::seconds kEscalationTimeout{600};
inline constexpr std::string_view kWorkerStoppedReason = "worker was stopped by coordinator";
inline constexpr std::string_view kWorkerEndedReason =
    "worker terminated before pending question escalations were resolved";
inline constexpr std::string_view kSessionEndedReason =
    "coordinator session ended before pending question escalations were resolved";

// A worker's side: asks in the worker's name and waits up to the time-out. On time-out every
// pending question of the worker is dropped, and an answer that arrived meanwhile still wins.
class RegistryEscalationClient final : public tool::EscalationAsker {
 public:
  RegistryEscalationClient(SharedEscalationRegistry registry, std::string agent_id,
                           std::optional<std::string> agent_description,
                           std::chrono::steady_clock::duration timeout = kEscalationTimeout);

  async::Task<Result<tool::EscalationResolution>> ask(std::string question,
                                                      std::optional<std::vector<json::Value>> options,
                                                      std::optional<std::string> context) override;

 private:
  SharedEscalationRegistry registry_;
  std::string agent_id_;
  std::optional<std::string> agent_description_;
  std::chrono::steady_clock::duration timeout_;
};

// The coordinator's side.
class RegistryEscalationResolver final : public tool::EscalationAnswerer {
 public:
  explicit RegistryEscalationResolver(SharedEscalationRegistry registry) : registry_(std::move(registry)) {}
  Status resolve(tool::EscalationResolution resolution) override { return registry_->resolve(std::move(resolution)); }

 private:
  SharedEscalationRegistry registry_;
};

}  // namespace tavik::coordinator
