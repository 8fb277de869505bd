/*
 * Checks how an extra CA file is joined to the system bundle and which texts come back when the
 * extra file is missing or holds no PEM block; the result is a variant of the joined text or an
 * Error.
 */
#include "platform/http/ca_bundle.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "support/temp_dir.hpp"

namespace tavik::http::detail {
namespace {

// The body is no complete certificate, yet joining accepts it, so these tests rest on the PEM
// markers and not on a parsed certificate.
constexpr const char* kPem = "-----BEGIN CERTIFICATE-----\nMIIB\n-----END CERTIFICATE-----\n";

void write(const std::filesystem::path& path, const std::string& text) { std::ofstream(path) << text; }

// A result that holds a bundle gives a placeholder text, so a test expecting an error fails on a
// readable string instead of a bad variant access.
std::string error_of(const std::variant<std::string, Error>& result) {
  const auto* error = std::get_if<Error>(&result);
  return error ? error->message() : std::string("<no error>");
}

TEST(CaBundle, TheSystemBundleAndTheExtraCertificatesAreJoined) {
  testing::TempDir dir("ca-bundle");
  write(dir.path() / "extra.pem", kPem);
  write(dir.path() / "system.pem", "SYSTEM");  // no final line break: one is put in
  auto joined = joined_ca_bundle((dir.path() / "extra.pem").string(), (dir.path() / "system.pem").string());
  ASSERT_TRUE(std::holds_alternative<std::string>(joined)) << error_of(joined);
  // System text comes first, with the line break added so that the BEGIN marker starts its own
  // line.
  EXPECT_EQ(std::get<std::string>(joined), std::string("SYSTEM\n") + kPem);
  // No readable system bundle: the extra certificates alone.
  auto alone = joined_ca_bundle((dir.path() / "extra.pem").string(), (dir.path() / "missing.pem").string());
  ASSERT_TRUE(std::holds_alternative<std::string>(alone));
  EXPECT_EQ(std::get<std::string>(alone), kPem);
}

TEST(CaBundle, AnExtraFileThatCannotServeNamesItselfAndTheFix) {
  testing::TempDir dir("ca-bundle");
  write(dir.path() / "not-pem.txt", "hello");
  const std::string missing = (dir.path() / "missing.pem").string();
  // With no system bundle given, the unreadable extra file is still an error and is not treated as
  // an empty bundle.
  EXPECT_NE(error_of(joined_ca_bundle(missing, std::nullopt)).find("cannot read the CA certificate file " + missing),
            std::string::npos);
  EXPECT_NE(error_of(joined_ca_bundle((dir.path() / "not-pem.txt").string(), std::nullopt))
                .find("holds no PEM certificate; give a file with -----BEGIN CERTIFICATE----- blocks"),
            std::string::npos);
}

}  // namespace
}  // namespace tavik::http::detail
