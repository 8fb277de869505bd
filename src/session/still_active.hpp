#pragma once
// What a front end answers when asked to open a session that another one holds (its active lock,
// session/active_lock.hpp): the interface and the protocol server say the same.

#include <string>
#include <string_view>

namespace tavik::session {

inline std::string still_active_message(std::string_view session_id) {
  return "Cannot resume session " + std::string(session_id) + ": it is still active in another Tavik instance.";
}

}  // namespace tavik::session
