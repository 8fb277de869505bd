#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>
#include <functional>

#include "config/config_document.hpp"
#include "config/credentials.hpp"
#include "config/project_settings.hpp"
#include "config_fixture.hpp"
#include "platform/json/json.hpp"
#include "support/temp_dir.hpp"

namespace tavik::config {
namespace {

using testing::ConfigFixture;
using ConfigDocumentTest = ConfigFixture;

mode_t mode_of(const stdfs::path& p) {
  struct stat st {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  return st.st_mode & 0777;
}

// Read through the round-trip record and written back: the exact bytes, or the error.
TEST_F(ConfigDocumentTest, RewriteKeepsEveryKeyInItsPlace) {
  struct Case {
    const char* file;
    const char* written;  // nullptr: the read fails with `error`
    const char* error = nullptr;
  } cases[] = {
      {R"({"theme":"dark","customProviders":[]})", "{\n  \"theme\": \"dark\"\n}"},
      {R"({"zeta":1,"activeCustomProvider":"p","alpha":{"b":[true,{"z":null,"a":1.5}],"a":"x"}})",
       "{\n  \"activeCustomProvider\": \"p\",\n  \"alpha\": {\n    \"a\": \"x\",\n    \"b\": [\n      true,\n"
       "      {\n        \"a\": 1.5,\n        \"z\": null\n      }\n    ]\n  },\n  \"zeta\": 1\n}"},
      {R"({"activeCustomProvider":null,"e":{},"l":[],"u":"é\u00e9","n":1e2,"big":18446744073709551615})",
       "{\n  \"big\": 18446744073709551615,\n  \"e\": {},\n  \"l\": [],\n  \"n\": 100.0,\n  \"u\": \"éé\"\n}"},
      {R"({"customProviders":[{"name":"p","baseUrl":"u","apiKey":"k","extra":{"b":1,"a":2}}]})",
       "{\n  \"customProviders\": [\n    {\n      \"name\": \"p\",\n      \"baseUrl\": \"u\",\n      \"apiKey\": "
       "\"k\",\n"
       "      \"model\": \"\",\n      \"extra\": {\n        \"a\": 2,\n        \"b\": 1\n      }\n    }\n  ]\n}"},
      {R"({"k":1,"k":2})", "{\n  \"k\": 2\n}"},
      {"{}", "{}"},
      {R"({"customProviders":null})", nullptr, "invalid type: null, expected a sequence at line 1 column 23"},
      {R"({"customProviders":[],"customProviders":[]})", nullptr,
       "duplicate field `customProviders` at line 1 column 39"},
      {R"({"customProviders":[{"name":"p","baseUrl":"u"}]})", nullptr, "missing field `apiKey` at line 1 column 46"},
      {"[]", nullptr, "invalid type: sequence, expected struct TavikConfigRoundTrip at line 1 column 0"},
      {"", nullptr, "EOF while parsing a value at line 1 column 0"},
      {R"({"a":1,})", nullptr, "trailing comma at line 1 column 8"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    stdfs::remove_all(dir_);
    write_config(c.file);
    auto doc = read_config_document(dir_);
    if (c.written == nullptr) {
      ASSERT_FALSE(doc.ok());
      const std::string path = "\"" + (dir_ / "config.json").string() + "\"";
      EXPECT_EQ(doc.error().message(), "failed to parse config at " + path + ": " + c.error +
                                           "; fix the JSON in that file or move it aside (tavik does not "
                                           "overwrite a file it cannot parse)");
      continue;
    }
    ASSERT_TRUE(doc.ok()) << doc.error().message();
    ASSERT_TRUE(write_config_file(dir_, *doc).ok());
    EXPECT_EQ(config_text(), c.written);
    ASSERT_TRUE(check_config_round_trip(dir_).ok());
  }
}

TEST_F(ConfigDocumentTest, MissingFileAndModes) {
  auto typed = read_config_json(dir_ / "config.json");
  ASSERT_TRUE(typed.ok());
  EXPECT_FALSE(typed->has_value());
  auto doc = read_config_document(dir_);
  ASSERT_TRUE(doc.ok());
  EXPECT_FALSE(doc->active_custom_provider);
  EXPECT_TRUE(doc->custom_providers.empty());
  EXPECT_TRUE(doc->rest.empty());
  EXPECT_EQ(check_config_file(dir_).kind, ConfigFileCheck::Kind::Missing);
  EXPECT_EQ(*check_config_round_trip(dir_), RoundTripCheck::Missing);
  EXPECT_FALSE(stdfs::exists(dir_));  // checks create nothing

  ASSERT_TRUE(write_config_file(dir_ / "nested", *doc).ok());
  EXPECT_EQ(read_file(dir_ / "nested" / "config.json"), "{}");
  EXPECT_EQ(mode_of(dir_), 0700u);
  EXPECT_EQ(mode_of(dir_ / "nested"), 0700u);
  EXPECT_EQ(mode_of(dir_ / "nested" / "config.json"), 0600u);

  // A file the user opened up is closed again: it holds API keys.
  write_config("{}");
  ::chmod((dir_ / "config.json").c_str(), 0644);
  ASSERT_TRUE(update_config_file(dir_, [](TavikConfigRoundTrip& r) {
                r.rest["theme"] = "dark";
                return ok_status();
              }).ok());
  EXPECT_EQ(mode_of(dir_ / "config.json"), 0600u);
}

TEST_F(ConfigDocumentTest, TypedViewReadsOnlyTheProviderKeys) {
  write_config(R"({"other":{"x":[1,2]},"customProviders":[{"name":"a","baseUrl":"u","apiKey":"k"}],
                   "activeCustomProvider":"a"})");
  auto typed = read_config_json(dir_ / "config.json");
  ASSERT_TRUE(typed.ok() && typed->has_value());
  EXPECT_EQ((*typed)->active_custom_provider, "a");
  ASSERT_EQ((*typed)->custom_providers.size(), 1u);
  EXPECT_EQ((*typed)->custom_providers[0].name, "a");

  // The array form holds the two members in order.
  write_config(R"([null, [{"name":"b","baseUrl":"u","apiKey":"k"}]])");
  typed = read_config_json(dir_ / "config.json");
  ASSERT_TRUE(typed.ok() && typed->has_value()) << typed.error().message();
  EXPECT_FALSE((*typed)->active_custom_provider);
  EXPECT_EQ((*typed)->custom_providers.at(0).name, "b");

  write_config(R"({"activeCustomProvider": 5})");
  typed = read_config_json(dir_ / "config.json");
  ASSERT_FALSE(typed.ok());
  EXPECT_EQ(typed.error().message().rfind("failed to parse tavik config.json at \"" + (dir_ / "config.json").string() + "\"" +
                                              ": invalid type: integer `5`, expected a string at line 1 column 26",
                                          0),
            0u);
}

TEST_F(ConfigDocumentTest, DamagedFileIsReportedAndNeverOverwritten) {
  const std::string broken = "{\"customProviders\": [{\"name\": \"p\", \"apiKey\": \"sk-secret\",}]}";
  write_config(broken);
  const ConfigFileCheck check = check_config_file(dir_);
  EXPECT_EQ(check.kind, ConfigFileCheck::Kind::Invalid);
  EXPECT_EQ(check.path, dir_ / "config.json");
  EXPECT_EQ(check.error, "trailing comma at line 1 column 58");
  EXPECT_EQ(check.default_document, json::parse(R"({"customProviders":[]})").value());
  {
    // A file that cannot be read at all is told by the system's own words; the dialog names the path.
    tavik::testing::TempDir other("config-dir");
    std::filesystem::create_directories(other.path() / "config.json");
    const ConfigFileCheck unreadable = check_config_file(other.path());
    EXPECT_EQ(unreadable.kind, ConfigFileCheck::Kind::Invalid);
    EXPECT_EQ(unreadable.error.find((other.path() / "config.json").string()), std::string::npos) << unreadable.error;
    // Bytes that are not text fail the reading, not the JSON grammar.
    std::filesystem::remove(other.path() / "config.json");
    std::ofstream(other.path() / "config.json") << "{\"a\": \"\xff\"}";
    const ConfigFileCheck not_text = check_config_file(other.path());
    EXPECT_EQ(not_text.kind, ConfigFileCheck::Kind::Invalid);
    EXPECT_EQ(not_text.error, "stream did not contain valid UTF-8");
  }

  int calls = 0;
  auto st = update_config_file(dir_, [&](TavikConfigRoundTrip&) {
    ++calls;
    return ok_status();
  });
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(calls, 0);
  EXPECT_EQ(st.error().message().find("sk-secret"), std::string::npos);
  EXPECT_EQ(config_text(), broken);
  EXPECT_FALSE(check_config_round_trip(dir_).ok());

  // Any JSON value passes the health check; the round-trip record needs an object.
  write_config("[]");
  EXPECT_EQ(check_config_file(dir_).kind, ConfigFileCheck::Kind::Valid);
  EXPECT_FALSE(check_config_round_trip(dir_).ok());

  // Not UTF-8: a read error, the file stays.
  write_config("{\"a\":\"\xff\"}");
  auto bad = read_config_document(dir_);
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().message(), "failed to read config at \"" + (dir_ / "config.json").string() + "\"");
  auto bad_round_trip = check_config_round_trip(dir_);
  ASSERT_FALSE(bad_round_trip.ok());
  EXPECT_EQ(bad_round_trip.error().message(), "failed to read config at \"" + (dir_ / "config.json").string() + "\"");
  EXPECT_NE(bad_round_trip.error().debug_string().find("stream did not contain valid UTF-8"), std::string::npos)
      << bad_round_trip.error().debug_string();

  // A file that cannot be read at all: the round-trip check names the step, with the system's
  // reason as its cause.
  stdfs::remove(dir_ / "config.json");
  stdfs::create_directory(dir_ / "config.json");
  auto unreadable = check_config_round_trip(dir_);
  ASSERT_FALSE(unreadable.ok());
  EXPECT_EQ(unreadable.error().message(), "failed to read config at \"" + (dir_ / "config.json").string() + "\"");
  EXPECT_FALSE(unreadable.error().causes().empty()) << unreadable.error().debug_string();
}

template <class T>
std::string failure(const Result<T>& result) {
  return result.ok() ? std::string("(no error)") : result.error().message();
}

// A damaged file's error names its path as it is: quotes and backslashes stay, and only what
// would act on the terminal (a line break that starts a line of its own, an escape sequence, a byte
// that is not text) is written as an escape. The same for each file the configuration reads.
TEST(ConfigDocumentPaths, DamagedFileErrorsNameThePathQuotedAndEscaped) {
  ::tavik::testing::TempDir root{"config-paths"};
  const std::string odd = " odd \"name\"\\dir\nnext\r\x1b[2J\xff";
  // A blank at the start, a quote, a backslash and a line break are all seen for what they are.
  const std::string shown = "\"" + root.path().string() + "/ odd \\\"name\\\"\\\\dir\\nnext\\r\\u{1b}[2J\\xFF";
  const stdfs::path dir = root.path() / odd;
  struct Case {
    const char* file;
    std::function<std::string()> read;  // the error's message
    const char* lead;
  } cases[] = {
      {"config.json", [&] { return failure(read_config_document(dir)); }, "failed to parse config at "},
      {".credentials.json", [&] { return failure(read_credentials(dir)); }, "failed to parse tavik credentials at "},
      {".tavik/settings.json", [&] { return failure(project_settings::read_settings_json(dir)); }, "failed to parse "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    stdfs::create_directories((dir / c.file).parent_path());
    std::ofstream(dir / c.file) << "{\"a\":1,}";
    const std::string message = c.read();
    EXPECT_EQ(message.rfind(std::string(c.lead) + shown + "/" + c.file + "\": trailing comma", 0), 0u) << message;
  }
}

TEST_F(ConfigDocumentTest, WriteFailureLeavesTheFileAsItWas) {
  write_config(R"({"a":1})");
  TavikConfigRoundTrip r;
  r.rest["big"] = std::string(64 * 1024, 'x');
  // A file-size limit makes the write fail part-way, for root too.
  std::signal(SIGXFSZ, SIG_IGN);
  rlimit saved{};
  ::getrlimit(RLIMIT_FSIZE, &saved);
  rlimit small = saved;
  small.rlim_cur = 4096;
  ::setrlimit(RLIMIT_FSIZE, &small);
  auto st = write_config_file(dir_, r);
  ::setrlimit(RLIMIT_FSIZE, &saved);
  ASSERT_FALSE(st.ok());
  // The message names the temporary file the content went to, beside config.json.
  EXPECT_EQ(st.error().message().rfind("failed to write temp config at \"" + (dir_ / ".config.json.tmp-").string(), 0),
            0u)
      << st.error().message();
  EXPECT_NE(st.error().debug_string().find("File too large"), std::string::npos) << st.error().debug_string();
  EXPECT_EQ(config_text(), R"({"a":1})");
  EXPECT_EQ(std::distance(stdfs::directory_iterator(dir_), stdfs::directory_iterator()), 1);  // no temp file left
}

TEST_F(ConfigDocumentTest, UiModeInSettings) {
  ASSERT_TRUE(persist_ui_mode(true).ok());
  EXPECT_EQ(read_file(dir_ / "settings.json"), "{\n  \"uiMode\": \"inline\"\n}");
  write_file(dir_ / "settings.json", R"({"x":1,"uiMode":"inline"})");
  ASSERT_TRUE(persist_ui_mode(false).ok());
  EXPECT_EQ(read_file(dir_ / "settings.json"), "{\n  \"uiMode\": \"screen\",\n  \"x\": 1\n}");
  write_file(dir_ / "settings.json", "[1]");
  auto st = persist_ui_mode(true);
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().message(), "settings at \"" + (dir_ / "settings.json").string() + "\" must be a JSON object");
  EXPECT_EQ(read_file(dir_ / "settings.json"), "[1]");
}

}  // namespace
}  // namespace tavik::config
