#pragma once
// The SHA-256 digest of some bytes as 64 lower-case hexadecimal digits: the one form file and
// content hashes take in stored records and traces.

#include <string>
#include <string_view>

namespace tavik::text {

std::string sha256_hex(std::string_view bytes);

}  // namespace tavik::text
