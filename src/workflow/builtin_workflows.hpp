#pragma once
// The workflow scripts that ship with the program, in library order.

#include <string_view>
#include <vector>

namespace tavik::workflow {

const std::vector<std::string_view>& builtin_workflow_sources();

}  // namespace tavik::workflow
