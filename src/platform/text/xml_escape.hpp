#pragma once
// Text made safe inside XML or HTML content and attribute values: & < > " ' become entities.

#include <string>
#include <string_view>

namespace tavik::text {

// The apostrophe as "&apos;".
std::string escape_xml(std::string_view text);

// The apostrophe as "&#39;", which every HTML parser reads.
std::string escape_html(std::string_view text);

}  // namespace tavik::text
