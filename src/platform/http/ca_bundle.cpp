/*
 * Reads the extra file, refuses it unless a PEM certificate header occurs in it, and appends it to
 * whatever the system bundle yielded, so only the extra file can make the call fail.
 */
#include "platform/http/ca_bundle.hpp"

#include "platform/fs/files.hpp"
#include "platform/http/error_map.hpp"

namespace tavik::http::detail {

std::variant<std::string, Error> joined_ca_bundle(const std::string& extra_ca_file,
                                                  const std::optional<std::string>& system_bundle_path) {
  auto extra = fs::read_file(extra_ca_file);
  if (!extra) {
    return make_error(ErrorKind::Other, "cannot read the CA certificate file " + extra_ca_file +
                                            "; check that it exists and is readable");
  }
  if (extra->find("-----BEGIN CERTIFICATE-----") == std::string::npos) {
    return make_error(ErrorKind::Other, "the CA certificate file " + extra_ca_file +
                                            " holds no PEM certificate; give a file "
                                            "with -----BEGIN CERTIFICATE----- blocks");
  }
  std::string bundle;
  if (system_bundle_path) {
    if (auto system = fs::read_file(*system_bundle_path)) bundle = std::move(*system);
  }
  // Without this newline a system bundle ending in "-----END CERTIFICATE-----" would share that
  // line with the first extra BEGIN marker; an empty bundle needs no separator.
  if (!bundle.empty() && bundle.back() != '\n') bundle += '\n';
  bundle += *extra;
  return bundle;
}

}  // namespace tavik::http::detail
