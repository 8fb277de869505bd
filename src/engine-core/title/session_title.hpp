#pragma once
// Naming a session: when a prompt turn starts on a session that has no title yet, a background
// task asks the title model for a short title (a small, cheap model) and stores the answer in
// three places, in order: the session's metadata file (so listings show it after a restart), the
// in-process session registry (so the next turn sees the session as titled and asks no more),
// and the front end, as a `session_info_update`.
//
// The turn never waits for the task and never learns how it went: every failure (no title model,
// nothing to title, a failed model call, a reply without a usable title) ends the task quietly
// with one debug line; so does a title that arrives after the user named the session
// themselves (the registry marks such a name), which is kept. A failed metadata write is logged and the registry and the front end are
// still told. Two turns started close together on an untitled session may each ask; the title
// written last stays.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "session/publisher.hpp"
#include "session/session_registry.hpp"
#include "api/client.hpp"
#include "api/request.hpp"
#include "platform/async/runtime.hpp"
#include "protocol/content_block.hpp"

namespace tavik::engine::session_title {

// What the turn hands over; the job owns copies of everything.
struct SessionTitleJob {
  std::string title_model;           // empty: titles are off
  std::filesystem::path store_root;  // the session store's "projects" folder
  std::string cwd;                   // selects the project folder
  std::string session_id;
  std::size_t history_size = 0;  // messages of the session's history as the turn starts
  std::string history_text;      // what the title model is shown of it (conversation_text)
  std::string prompt_text;
  std::optional<std::string> current_title;
  std::shared_ptr<api::ModelClient> client;
  std::shared_ptr<session::SessionRegistry> registry;  // optional
  session::SharedSessionUpdatePublisher publisher;     // optional
};

// The texts of the prompt's text blocks, in order, with nothing between them.
std::string prompt_text(const std::vector<protocol::acp::ContentBlock>& prompt);

// The session's title as the registry holds it; nothing for an unknown session or one without.
std::optional<std::string> registry_title(const session::SessionRegistry& registry, std::string_view session_id);

// The title model's instructions.
std::string_view title_instructions();

// The one request the title model is sent for `input`: the instructions as system text, one user
// message with the input trimmed, 4096 output tokens, thinking disabled, nothing else.
api::ModelRequest title_request(std::string_view title_model, std::string_view input);

// What the model is shown for this job, or nothing when the job needs no title: the session is
// titled already (a blank title counts as none), the prompt is a local command's or shell
// input's echo, or there is nothing to title. With fewer than three messages of history the
// prompt itself; otherwise the conversation's text.
std::optional<std::string> title_input(const SessionTitleJob& job);

// Decides whether the session needs a title and, when it does, starts the title task on the
// running loop and returns at once.
void spawn_session_title(SessionTitleJob job);

// The task itself: asks the model once and stores and announces the title. Runs to completion on
// its own; reports only through logs, the store, the registry and the publisher.
async::Task<void> session_title_task(SessionTitleJob job, std::string input, std::shared_ptr<api::ModelClient> client);

}  // namespace tavik::engine::session_title
