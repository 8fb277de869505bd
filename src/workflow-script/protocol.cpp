/*
 * Serialises a message; JSON escapes inner line feeds, so one ends it.
 */
#include "workflow-script/protocol.hpp"

namespace tavik::workflow_script::protocol {

std::string encode_line(const json::Value& message) {
  std::string line = json::dump(message);
  line += '\n';
  return line;
}

}  // namespace tavik::workflow_script::protocol
