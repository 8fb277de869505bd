#pragma once

#include <optional>
#include <string>

namespace tavik::messages::user_text {

struct ShutdownRequest {
  std::string sender;
  std::optional<std::string> reason;
};
struct ShutdownRejection {
  std::string name;
  std::string reason;
};

// The one-line text of a shutdown exchange between teammates. The first input present decides,
// so a caller holding several never gets a mixed text.
std::optional<std::string> shutdown_summary_text(const std::optional<ShutdownRequest>& request,
                                                 const std::optional<std::string>& approved_name,
                                                 const std::optional<ShutdownRejection>& rejection);

}  // namespace tavik::messages::user_text
