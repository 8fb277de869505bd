#pragma once
// Text made safe inside XML content and attribute values: & < > " ' become entities.

#include <string>
#include <string_view>

namespace tavik::text {

std::string escape_xml(std::string_view text);

}  // namespace tavik::text
