/*
 * Keeps a bounded, newest-first list of calls refused in auto mode and moves its entries from one
 * status to the next. record() takes the store's mutex itself, whereas the functions in
 * denial_store take a DenialList that the caller already holds through lock(). A thread holding
 * that lock must therefore not call record().
 */
#include "engine-core/permission/denial_store.hpp"

#include <algorithm>
#include <limits>

namespace tavik::permissions {

std::string_view denial_status_label(DenialStatus status) {
  switch (status) {
    case DenialStatus::Pending:
      return "pending";
    case DenialStatus::Approved:
      return "approved";
    case DenialStatus::Retried:
      return "retried";
    case DenialStatus::Resolved:
      return "resolved";
  }
  return "pending";
}

std::optional<std::string> AutoModeDenialStore::record(AutoModeDenial denial) {
  std::lock_guard lock(mutex_);
  const std::uint64_t n = list_.next_id;
  // Stops at the maximum rather than wrapping, so numbering never restarts at 0.
  if (list_.next_id != std::numeric_limits<std::uint64_t>::max()) ++list_.next_id;
  std::string id = "auto-mode-denial-" + std::to_string(n);
  // The id is copied because it is also returned. With 20 entries held, a 21st pushes out the
  // oldest, whatever its status.
  list_.denials.push_front(StoredDenial{id, std::move(denial), DenialStatus::Pending});
  while (list_.denials.size() > DenialList::kLimit) list_.denials.pop_back();
  return id;
}

namespace denial_store {
namespace {

StoredDenial* find(DenialList& list, std::string_view id) {
  for (auto& d : list.denials) {
    if (d.id == id) return &d;
  }
  return nullptr;
}

}  // namespace

SharedAutoModeDenialStore make() { return std::make_shared<AutoModeDenialStore>(); }

bool set_status(DenialList& list, std::string_view id, DenialStatus status,
                std::initializer_list<DenialStatus> allowed) {
  StoredDenial* d = find(list, id);
  // An unknown id and a status outside `allowed` both give false and change nothing.
  if (!d || std::find(allowed.begin(), allowed.end(), d->status) == allowed.end()) return false;
  d->status = status;
  return true;
}

std::size_t remove_resolved(DenialList& list) {
  const std::size_t before = list.denials.size();
  std::erase_if(list.denials, [](const StoredDenial& d) { return d.status == DenialStatus::Resolved; });
  return before - list.denials.size();
}

void clear(DenialList& list) { list.denials.clear(); }

DenialReview review(DenialList& list, const std::vector<std::string>& approve, const std::vector<std::string>& retry) {
  DenialReview out;
  for (const auto& id : retry) {
    StoredDenial* d = find(list, id);
    // The pointer stays valid because set_status changes only a field. An id given twice in
    // `retry` yields one retry and one failure, since Retried is not an allowed starting status.
    if (d && set_status(list, id, DenialStatus::Retried, {DenialStatus::Pending, DenialStatus::Approved})) {
      out.retries.push_back(DenialRetry{d->id, d->denial.tool_call_id, d->denial.tool, d->denial.input_json,
                                        d->denial.message, d->denial.rule, d->denial.reason});
    } else {
      out.failed.push_back(id);
    }
  }
  for (const auto& id : approve) {
    // The retry pass has already reported this id, as a retry or as failed.
    if (std::find(retry.begin(), retry.end(), id) != retry.end()) continue;
    if (set_status(list, id, DenialStatus::Approved, {DenialStatus::Pending})) {
      out.approved.push_back(id);
    } else {
      out.failed.push_back(id);
    }
  }
  return out;
}

}  // namespace denial_store
}  // namespace tavik::permissions
