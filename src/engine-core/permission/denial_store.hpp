#pragma once
// The most recent calls refused while the session ran in auto mode, kept so the person can review
// them later: approve one, have one retried, clear them.
//
//   auto store = denial_store::make();         // shared by the recorder and the front end
//   store->record(denial)                      -> "auto-mode-denial-0", newest first, 20 kept
//   { auto held = store->lock(); denial_store::review(*held, {"...-3"}, {"...-1"}); }
//
// Ids are never reused within a store: the counter survives clearing. Statuses move pending ->
// approved (approve), pending or approved -> retried (retry); nothing here sets resolved.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "engine-core/permission/auto_mode.hpp"

namespace tavik::permissions {

enum class DenialStatus : std::uint8_t { Pending, Approved, Retried, Resolved };

// "pending", "approved", "retried", "resolved".
std::string_view denial_status_label(DenialStatus status);

struct StoredDenial {
  std::string id;
  AutoModeDenial denial;
  DenialStatus status = DenialStatus::Pending;
};

struct DenialRetry {
  std::string id;
  std::string tool_call_id;
  std::string tool;
  std::string input_json;
  std::string message;
  std::optional<std::string> rule;
  std::optional<std::string> reason;
};

struct DenialReview {
  std::vector<DenialRetry> retries;
  std::vector<std::string> approved;
  std::vector<std::string> failed;
};

// The store's contents; reached only through AutoModeDenialStore::lock().
struct DenialList {
  static constexpr std::size_t kLimit = 20;
  std::deque<StoredDenial> denials;  // newest first
  std::uint64_t next_id = 0;
};

class AutoModeDenialStore final : public AutoModeDenialRecorder {
 public:
  std::optional<std::string> record(AutoModeDenial denial) override;

  class Held {
   public:
    explicit Held(AutoModeDenialStore& store) : lock_(store.mutex_), list_(store.list_) {}
    DenialList& operator*() { return list_; }
    DenialList* operator->() { return &list_; }

   private:
    std::unique_lock<std::mutex> lock_;
    DenialList& list_;
  };
  Held lock() { return Held(*this); }

 private:
  std::mutex mutex_;
  DenialList list_;
};

using SharedAutoModeDenialStore = std::shared_ptr<AutoModeDenialStore>;

namespace denial_store {

SharedAutoModeDenialStore make();

// The first denial with `id`, newest first: set `status` when its status is one of `allowed`.
bool set_status(DenialList& list, std::string_view id, DenialStatus status,
                std::initializer_list<DenialStatus> allowed);
std::size_t remove_resolved(DenialList& list);
void clear(DenialList& list);
// Retries first, then approvals (an id also given to retry is skipped).
DenialReview review(DenialList& list, const std::vector<std::string>& approve, const std::vector<std::string>& retry);

}  // namespace denial_store
}  // namespace tavik::permissions
