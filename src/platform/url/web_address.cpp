#include "platform/url/web_address.hpp"

#include <boost/url/parse.hpp>
#include <boost/url/url_view.hpp>

namespace tavik::url {
namespace {

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

}  // namespace

bool WebAddress::host_is_loopback() const {
  switch (host_kind) {
    case HostKind::Name:
      return host == "localhost";
    case HostKind::Ipv4:
      return host.starts_with("127.");
    case HostKind::Ipv6:
      return host == "::1";
    case HostKind::Other:
      return false;
  }
  return false;
}

std::string WebAddress::origin() const {
  std::string out = scheme + "://" + (host_kind == HostKind::Ipv6 ? "[" + host + "]" : host);
  if (port) out += ":" + std::to_string(*port);
  return out;
}

std::variant<WebAddress, std::string> read_web_address(std::string_view text) {
  const boost::core::string_view view(text.data(), text.size());
  const auto parsed = boost::urls::parse_uri(view);
  if (!parsed) {
    // The parser's own words for text with no scheme ("need more") say nothing to the person who
    // wrote it; such text is a relative reference, which the web's URL standard reports as this.
    if (boost::urls::parse_relative_ref(view)) return std::string("relative URL without a base");
    return parsed.error().message();
  }
  const boost::urls::url_view& u = *parsed;
  // After an authority the path is empty or starts with "/". The parser of Boost 1.81 lets a
  // host run on into a path ("http://127.0.0.1.evil.example" reads as host 127.0.0.1 and path
  // ".evil.example"), where a client goes to the whole name: such text is no address at all.
  if (u.has_authority() && !u.encoded_path().empty() && u.encoded_path().front() != '/')
    return std::string("its host is followed by neither a port nor a path");
  WebAddress out;
  out.scheme = lower(std::string_view(u.scheme().data(), u.scheme().size()));
  switch (u.host_type()) {
    case boost::urls::host_type::name:
      out.host_kind = HostKind::Name;
      out.host = lower(std::string_view(u.encoded_host().data(), u.encoded_host().size()));
      break;
    case boost::urls::host_type::ipv4:
      out.host_kind = HostKind::Ipv4;
      out.host = u.host_ipv4_address().to_string();
      break;
    case boost::urls::host_type::ipv6:
      out.host_kind = HostKind::Ipv6;
      out.host = u.host_ipv6_address().to_string();
      break;
    default:
      out.host_kind = HostKind::Other;
      out.host = std::string(u.encoded_host().data(), u.encoded_host().size());
      break;
  }
  // The grammar allows only digits here, as many as are written; an empty port is the default.
  if (const auto port_text = u.port(); !port_text.empty()) {
    const std::string digits(port_text.data(), port_text.size());
    if (digits.size() > 5 || std::stoul(digits) > 65535)
      return std::string("the port is not a number from 0 to 65535");
    out.port = static_cast<std::uint16_t>(std::stoul(digits));
  }
  out.path = std::string(u.encoded_path().data(), u.encoded_path().size());
  out.has_user_info = u.has_userinfo();
  out.has_query = u.has_query();
  out.has_fragment = u.has_fragment();
  return out;
}

Result<WebAddress> parse_web_address(std::string_view text) {
  auto read = read_web_address(text);
  if (auto* reason = std::get_if<std::string>(&read))
    return Error("failed to read " + std::string(text) + " as a URL: " + *reason);
  return std::get<WebAddress>(std::move(read));
}

}  // namespace tavik::url
