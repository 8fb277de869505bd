// The extra headers a custom provider sends: reserved names and non-text values left out,
// whole-value environment references resolved.
#include "config/provider_options.hpp"
#include "platform/base/environment.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

namespace config = tavik::config;
namespace json = tavik::json;
using Pairs = std::vector<std::pair<std::string, std::string>>;

// The parse result is dereferenced unchecked, so the text passed in has to be valid JSON.
Pairs headers_of(const char* text) { return config::extra_headers(*json::parse(text)); }

TEST(ProviderOptionHeaders, ReservedNamesAndNonTextValuesAreLeftOut) {
  // Reserved names are matched in any case, so both spellings of the authorization header go.
  EXPECT_EQ(headers_of(R"({"X-Title":"tavik","AUTHORIZATION":"Bearer other","authorization":"x"})"),
            (Pairs{{"X-Title", "tavik"}}));
  EXPECT_EQ(headers_of(R"({"CONTENT-TYPE":"text/plain","Host":"h","Accept":"a","Content-Length":"9"})"), Pairs{});
  // An empty text is dropped just like a number or null.
  EXPECT_EQ(headers_of(R"({"X-Num":5,"X-Bool":true,"X-Null":null,"X-Empty":"","X-Obj":{}})"), Pairs{});
  // Options that are not an object give no headers and no error.
  EXPECT_EQ(headers_of("[]"), Pairs{});
}

TEST(ProviderOptionHeaders, WholeValueReferencesAreResolved) {
  tavik::env::set_override("TAVIK_HEADER_TEST_ORG", "acme");
  tavik::env::set_override("TAVIK_HEADER_TEST_UNSET", std::nullopt);
  // A reference counts only if it is the whole value, so "org=$..." is sent as written. The unset
  // variable resolves to an empty text and its header is dropped. The pairs come out sorted by
  // name, not in the order written.
  EXPECT_EQ(headers_of(R"({"X-Org":"$TAVIK_HEADER_TEST_ORG","X-Org-Braced":"${TAVIK_HEADER_TEST_ORG}",)"
                       R"("X-Gone":"$TAVIK_HEADER_TEST_UNSET","X-Inline":"org=$TAVIK_HEADER_TEST_ORG"})"),
            (Pairs{{"X-Inline", "org=$TAVIK_HEADER_TEST_ORG"}, {"X-Org", "acme"}, {"X-Org-Braced", "acme"}}));
  // Cleared so that the value does not reach later tests.
  tavik::env::set_override("TAVIK_HEADER_TEST_ORG", std::nullopt);
}

TEST(ProviderOptionHeaders, OptionsAndStepwiseWalkAgree) {
  config::ProviderOptions options;
  options.headers = *json::parse(R"({"a":"1","Authorization":"no","b":2,"c":"3"})");
  // The cursor is moved by each call and passes over skipped entries within it, so two calls yield
  // "a" and "c" and the third yields nothing.
  auto cursor = options.headers.cbegin();
  Pairs walked;
  while (auto pair = config::provider_options::next_extra_header(options.headers, cursor)) walked.push_back(*pair);
  EXPECT_EQ(walked, (Pairs{{"a", "1"}, {"c", "3"}}));
  EXPECT_FALSE(config::provider_options::next_extra_header(options.headers, cursor));  // stays at the end
  EXPECT_EQ(config::provider_option_headers(options), walked);
}

}  // namespace
