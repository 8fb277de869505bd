// Where a workflow run finds its script host: an explicit choice first, then the program beside
// tavik, then an absolute PATH directory; a copy of tavik without the host finds none and says
// how to supply it.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <optional>
#include <string>

#include "support/temp_dir.hpp"
#include "workflow/script_driver.hpp"

namespace tavik::workflow {
namespace {

namespace stdfs = std::filesystem;

// The mode is set outright after the write, so a host that may run (0700) and one that may not
// (0600) differ in nothing else. The returned string is what the cases expect find_script_host to
// report.
std::string program(const testing::TempDir& dir, const std::string& name, bool executable = true) {
  const std::string p = dir.write(name, "#!/bin/sh\n");
  ::chmod(p.c_str(), executable ? 0700 : 0600);
  return p;
}

TEST(ScriptHost, FoundWhereItIsLookedForAndNowhereElse) {
  testing::TempDir root("script-host");
  const std::string beside = program(root, "bin/tavik-workflow");
  const stdfs::path self = root.path() / "bin" / "tavik";
  // No file is written under alone/, so a lookup beside this path finds nothing and has to go on
  // to the PATH or fail.
  const stdfs::path lonely = root.path() / "alone" / "tavik";
  const std::string on_path = program(root, "path/tavik-workflow");
  // Right name, no execute bit. Ahead of path_dir in the second case it must be passed over and
  // the search carried on; as the sole PATH entry in a later case it must end in the not-found
  // error.
  program(root, "plain/tavik-workflow", false);
  const std::string custom = program(root, "custom/my-host");
  program(root, "custom/not-runnable", false);
  const std::string path_dir = (root.path() / "path").string();
  const std::string plain_dir = (root.path() / "plain").string();
  const std::string custom_dir = (root.path() / "custom").string();

  struct Case {
    const char* name;
    // Handed to find_script_host in this order. nullopt means the value is absent, and the third
    // case requires an empty configured string to give the same result as an absent one.
    std::optional<std::string> configured;
    std::optional<stdfs::path> self;
    std::optional<std::string> path_list;
    std::string want;  // the path found, or the start of the error
  } cases[] = {
      {"beside the binary first", std::nullopt, self, path_dir, beside},
      {"then the PATH", std::nullopt, lonely, plain_dir + ":" + path_dir, on_path},
      {"an empty setting is no setting", std::string(), self, path_dir, beside},
      {"a configured path", custom, lonely, std::nullopt, custom},
      {"a configured bare name is looked up on the PATH", std::string("my-host"), self, custom_dir, custom},
      {"a relative PATH entry is never searched", std::nullopt, lonely, std::string(".:path"),
       "error: the workflow script host `tavik-workflow` was found neither beside " + lonely.string() +
           " nor on the PATH; install it beside tavik or set TAVIK_WORKFLOW_HOST to its path"},
      {"a file that cannot run does not count", std::nullopt, lonely, plain_dir,
       "error: the workflow script host `tavik-workflow` was found neither beside"},
      {"no executable and no PATH", std::nullopt, std::nullopt, std::nullopt,
       "error: the workflow script host `tavik-workflow` was found neither on the PATH"},
      {"a configured path that cannot run", custom_dir + "/not-runnable", self, path_dir,
       "error: TAVIK_WORKFLOW_HOST names `" + custom_dir +
           "/not-runnable`, which is not an executable file; point it at the `tavik-workflow` program or unset it"},
      {"a configured name missing from the PATH", std::string("nowhere-host"), self, path_dir,
       "error: TAVIK_WORKFLOW_HOST names `nowhere-host`, which is not an executable file on the PATH"},
  };
  for (const auto& c : cases) {
    auto found = find_script_host(c.configured, c.self, c.path_list);
    // Both outcomes become one string, so a single comparison covers a path and an error, and a
    // failure prints whichever came back.
    const std::string got = found ? found->string() : "error: " + found.error().message();
    // Only the first want.size() characters count, which lets a case give just the opening of a
    // long message. substr stops at the end of a shorter string, so a short result fails the
    // comparison instead of throwing.
    EXPECT_EQ(got.substr(0, c.want.size()), c.want) << c.name << ": " << got;
  }
}

}  // namespace
}  // namespace tavik::workflow
