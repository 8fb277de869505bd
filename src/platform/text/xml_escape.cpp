#include "platform/text/xml_escape.hpp"

namespace tavik::text {
namespace {

std::string escape_markup(std::string_view text, std::string_view apostrophe) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += apostrophe;
        break;
      default:
        out.push_back(c);
    }
  }
  return out;
}

}  // namespace

std::string escape_xml(std::string_view text) { return escape_markup(text, "&apos;"); }

// The numeric form: older browsers' HTML parsers do not know the XML entity.
std::string escape_html(std::string_view text) { return escape_markup(text, "&#39;"); }

}  // namespace tavik::text
