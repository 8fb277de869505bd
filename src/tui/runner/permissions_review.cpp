/*
 * Parses a `/permissions` line into a command and carries it out against the store of refused
 * calls. The parser touches no state; the runner holds the store's lock from its first step to its
 * return, so the list it reports on is the one it changed. A retry runs nothing here: the calls
 * come back in `replays`, and running them is left to the caller. An id that does not match gives
 * a text beginning with "!" rather than an error.
 */
#include "tui/runner/permissions_review.hpp"

#include <algorithm>
#include <vector>

#include "platform/text/text.hpp"

namespace tavik::tui::runner {

std::optional<PermissionsCommand> parse_permissions_command(std::string_view line) {
  using Kind = PermissionsCommand::Kind;
  line = text::trim_end(line);
  if (line == "/permissions") return PermissionsCommand{Kind::List, {}};
  // The space belongs to the prefix, so "/permissionsx" is not taken for this command; the 13
  // below is the prefix's length with that space.
  if (!line.starts_with("/permissions ")) return std::nullopt;
  // The words are cut at any Unicode white space, as the line's end was trimmed: an id typed after
  // an ideographic space is still the id, not a prompt for the model.
  const auto words = text::split_white_space(line.substr(13));
  if (words.empty()) return PermissionsCommand{Kind::List, {}};
  // Words after the id are ignored: "/permissions approve a b" approves "a".
  if (words[0] == "approve" || words[0] == "retry") {
    if (words.size() < 2) return std::nullopt;
    return PermissionsCommand{words[0] == "approve" ? Kind::Approve : Kind::Retry, std::string(words[1])};
  }
  if (words[0] == "clear") {
    if (words.size() == 1) return PermissionsCommand{Kind::Clear, {}};
    if (words[1] == "all") return PermissionsCommand{Kind::ClearAll, {}};
  }
  return std::nullopt;
}

PermissionsOutcome run_permissions_command(permissions::AutoModeDenialStore& store, const PermissionsCommand& command,
                                           bool turn_running) {
  using Kind = PermissionsCommand::Kind;
  using permissions::DenialStatus;
  // `held` must outlive `list`, which is a reference to what the lock guards.
  auto held = store.lock();
  permissions::DenialList& list = *held;
  switch (command.kind) {
    case Kind::List: {
      if (list.denials.empty()) return {"No auto-mode denials captured in this session.", {}};
      std::string out = "Auto-mode denials: " + std::to_string(list.denials.size()) +
                        " total. Use `/permissions approve <id>` or `/permissions retry <id>`.";
      for (const auto& d : list.denials) {
        out += "\n  [" + std::string(permissions::denial_status_label(d.status)) + "] " + d.id + " \u2014 " +
               d.denial.summary + " (" + d.denial.reason.value_or(d.denial.message) + ")";
      }
      return {std::move(out), {}};
    }
    case Kind::Approve:
      // Only a pending denial can be approved, so approving the same id a second time gives the
      // "!" answer.
      if (permissions::denial_store::set_status(list, command.id, DenialStatus::Approved, {DenialStatus::Pending}))
        return {"\u2713 marked " + command.id + " as approved", {}};
      return {"! no pending denial with id " + command.id, {}};
    case Kind::Retry: {
      if (turn_running) {
        // Marking the denial retried here, before the replay is refused, would lose it for good:
        // a later retry finds it retried and has nothing to run. The store is only read.
        const auto it = std::find_if(list.denials.begin(), list.denials.end(),
                                     [&](const permissions::StoredDenial& d) { return d.id == command.id; });
        const bool retryable = it != list.denials.end() &&
                               (it->status == DenialStatus::Pending || it->status == DenialStatus::Approved);
        if (!retryable) return {"! no pending/approved denial with id " + command.id, {}};
        return {std::string(kRetryWhileTurnRuns), {}};
      }
      // The review is asked about this one id. Empty `retries` covers both an unknown id and a
      // denial whose status does not allow a retry.
      permissions::DenialReview review = permissions::denial_store::review(list, {}, {command.id});
      if (review.retries.empty()) return {"! no pending/approved denial with id " + command.id, {}};
      PermissionsOutcome out{"\u21bb retrying " + command.id, {}};
      for (auto& r : review.retries) {
        // The replay carries the stored input of the refused call, and `message` fills in where no
        // `reason` was given.
        out.replays.push_back(session::PermissionDenial{r.id, r.tool_call_id, r.tool, r.input_json,
                                                        r.reason.value_or(r.message), std::nullopt, std::nullopt});
      }
      return out;
    }
    case Kind::Clear: {
      const std::size_t removed = permissions::denial_store::remove_resolved(list);
      return {"cleared " + std::to_string(removed) + " resolved denial(s)", {}};
    }
    case Kind::ClearAll: {
      // The count is taken before the clear, since the list has nothing left to count after it.
      const std::size_t count = list.denials.size();
      permissions::denial_store::clear(list);
      return {"cleared " + std::to_string(count) + " denial(s)", {}};
    }
  }
  // Reached only when `kind` holds none of the listed values; the outcome then has no text and no
  // replays.
  return {};
}

}  // namespace tavik::tui::runner
