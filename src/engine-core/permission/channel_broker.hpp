#pragma once
// ChannelPermissionBroker: the broker through which the terminal interface (and a background
// job's worker) asks a person. It puts PermissionQuery values on an unbounded channel the front
// end drains and waits on each query's one-shot responder.
//
// Decision for one call (`request`):
//   allow   run the tool with the check's updated input (else the input as received)
//   deny    permission denied with the check's message or "tool permission denied"; in auto mode
//           the denial is also handed to the auto-mode recorder
//   ask     1. a prompt for a "file_path" inside an additional directory offers allow_once first
//           2. the session's mode may settle it (settle_ask_by_mode): auto mode runs the call
//              without asking unless auto_mode_approves() says no; bypassPermissions and
//              acceptEdits run what they let through, plan and dontAsk refuse what they refuse
//           3. no prompt: permission denied with the check's message or "permission request
//              missing payload"
//           4. a query goes to the turn's relay (direct) channel, or when that is gone to the
//              front end's inbox; neither: "permission request receiver gone" (execution failed)
//           5. the answer: dropped -> "permission response dropped" (execution failed); a
//              failure the front end gives -> its text (execution failed);
//              cancelled -> "permission request cancelled"; an allow option runs the tool with the
//              answer's input, else the check's, else the received one (a "yes_clear_context_*"
//              answer adds "clearContext": true to an object input; a trimmed non-empty note goes
//              under "permissionExtraText" of an object result); a reject option or an unknown id
//              -> "permission denied (option: <id>)" with ". User note: <note>", except that a
//              reject_once-kind answer to a Workflow call asking for a revision yields
//              workflow_revision_reply().
// The broker never changes the permission mode and never stores a rule. Cancelling the request
// while it waits drops the one-shot receiver; the front end's later answer is lost.
//
// State (each handle behind its own mutex, held only to copy, replace or use it once; no lock is
// held across an await): the inbox sender, the session id, the shared query counter, the turn's
// direct sender, and the shared auto-mode cell (recorder and mode source).

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "engine-core/permission/auto_mode.hpp"
#include "tool/permission_broker.hpp"
#include "permissions/mode_cell.hpp"
#include "permissions/permission.hpp"
#include "platform/async/channel.hpp"

namespace tavik::permissions {

using QuerySender = async::Sender<PermissionQuery>;
using QueryReceiver = async::Receiver<PermissionQuery>;

class ChannelPermissionBroker final : public PermissionBroker {
 public:
  explicit ChannelPermissionBroker(QuerySender inbox, std::string session_id = {});

  async::Task<tool::ToolCallOutcome> request(tool::SharedTool tool, json::Value input, const tool::ToolContext& context,
                                             PermissionCheck check) override;

  // The turn's copy: a copy of the current inbox sender, the turn's session id, the shared
  // query counter and auto-mode cell, and an empty direct slot.
  std::shared_ptr<ChannelPermissionBroker> per_turn_copy(std::string session_id) const;

  // Sends an already built query on the inbox. When the front end is gone the query (and so its
  // responder) is dropped and a warning logged; false then.
  bool forward_direct(PermissionQuery query) const;

  // Points the broker at another front-end channel (the old sender is dropped).
  void replace_inbox_sender(QuerySender sender);

  struct SwappedInbox {
    QuerySender old_sender;  // still reaches the old channel's receiver
    QueryReceiver receiver;  // the new channel: questions raised from now on arrive here
  };
  SwappedInbox swap_inbox();

  // The turn's relay channel, read by the turn executor; an earlier one is dropped.
  void set_direct_sender(QuerySender sender);

  // The auto-mode recorder and mode source; an earlier pair is dropped.
  void set_auto_mode(SharedAutoModeDenialRecorder recorder, PermissionModeReader mode_source);

  std::string session_id() const;
  void set_session_id(std::string session_id);

 private:
  struct InboxSlot {
    std::mutex mutex;
    QuerySender sender;
    explicit InboxSlot(QuerySender s) : sender(std::move(s)) {}
  };
  struct SessionSlot {
    mutable std::mutex mutex;
    std::string id;
  };
  struct DirectSlot {
    std::mutex mutex;
    std::optional<QuerySender> sender;
  };
  struct AutoModeCell {
    std::mutex mutex;
    SharedAutoModeDenialRecorder recorder;
    PermissionModeReader mode_source;
  };

  ChannelPermissionBroker(std::shared_ptr<InboxSlot> inbox, std::shared_ptr<SessionSlot> session,
                          std::shared_ptr<std::atomic<std::uint64_t>> counter, std::shared_ptr<DirectSlot> direct,
                          std::shared_ptr<AutoModeCell> auto_mode);

  std::shared_ptr<InboxSlot> inbox_;
  std::shared_ptr<SessionSlot> session_;
  std::shared_ptr<std::atomic<std::uint64_t>> counter_;
  std::shared_ptr<DirectSlot> direct_;
  std::shared_ptr<AutoModeCell> auto_mode_;
};

// The broker at the bottom of a chain that asks a person: walks through wrapping brokers and
// returns the first ChannelPermissionBroker or ClientPermissionBroker; any other broker ends
// the walk with null.
SharedPermissionBroker find_front_end_broker(SharedPermissionBroker outermost);

}  // namespace tavik::permissions
