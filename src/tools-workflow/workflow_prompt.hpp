#pragma once
// The texts the Workflow tool shows the model: its usage prompt and its input schema's
// descriptions.

#include <string_view>

namespace tavik::tools_workflow {

std::string_view workflow_usage_prompt();
std::string_view script_field_description();

}  // namespace tavik::tools_workflow
