#include "workflow/kept_log.hpp"

namespace tavik::workflow {

bool KeptLog::add(std::string line) {
  // Quoted and escaped as it will be written, with the comma before it; a line too long to fit
  // at all is not escaped to find that out.
  const bool may_fit = dropped_lines_ == 0 && line.size() < kByteBudget - kept_bytes_;
  const std::size_t json_bytes = may_fit ? json::dump(json::Value(line)).size() + 1 : 0;
  if (may_fit && json_bytes <= kByteBudget - kept_bytes_) {
    kept_bytes_ += json_bytes;
    lines_.push_back(std::move(line));
    return true;
  }
  ++dropped_lines_;
  dropped_bytes_ += line.size();
  return false;
}

json::Value KeptLog::to_json() const {
  json::Value out = json::Value::array();
  for (const auto& l : lines_) out.push_back(l);
  if (dropped_lines_ > 0) {
    out.push_back("[" + std::to_string(dropped_lines_) + " more log line" + (dropped_lines_ == 1 ? "" : "s") + " (" +
                  std::to_string(dropped_bytes_) + " bytes) not kept]");
  }
  return out;
}

}  // namespace tavik::workflow
