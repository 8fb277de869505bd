#pragma once
// The certificate authorities a transfer trusts when a file of extra ones is configured: libcurl
// takes either a bundle file or an in-memory bundle, not both, so the system's bundle and the
// extra certificates are joined into one. Internal to the HTTP library.

#include <optional>
#include <variant>
#include <string>

#include "platform/http/types.hpp"

namespace tavik::http::detail {

// The joined bundle, or the error that names the extra file and the fix (unreadable, or no PEM
// certificate in it). A system bundle that cannot be read leaves the extra certificates alone.
std::variant<std::string, Error> joined_ca_bundle(const std::string& extra_ca_file,
                                                  const std::optional<std::string>& system_bundle_path);

}  // namespace tavik::http::detail
