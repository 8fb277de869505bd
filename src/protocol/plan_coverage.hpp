#pragma once
// The outcome of checking a plan draft against the manifest of an ultraplan run, kept as the
// run's last coverage and shown in the resume prompt in its debug text form.

#include <string>
#include <vector>

#include "protocol/debug_text.hpp"

namespace tavik::protocol {

struct PlanCoverageResult {
  std::vector<std::string> covered;
  std::vector<std::string> missing;
  std::vector<std::string> unknown_ids;

  friend bool operator==(const PlanCoverageResult&, const PlanCoverageResult&) = default;
};

inline void debug_text(std::string& out, const PlanCoverageResult& result) {
  DebugStruct(out, "PlanCoverageResult")
      .field("covered", result.covered)
      .field("missing", result.missing)
      .field("unknown_ids", result.unknown_ids)
      .finish();
}

}  // namespace tavik::protocol
