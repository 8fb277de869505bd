#pragma once
// Standard base64 (RFC 4648 alphabet, "=" padding), the form images and files take in requests.

#include <string>
#include <string_view>

namespace tavik::text {

std::string base64_encode(std::string_view bytes);

}  // namespace tavik::text
