#include <gtest/gtest.h>

#include <cstdio>
#include <string>

TEST(CliVersion, PrintsVersionAndExitsZero) {
  FILE* p = popen(TAVIK_BINARY_PATH " --version", "r");
  ASSERT_NE(p, nullptr);
  std::string out;
  char buf[256];
  while (size_t n = fread(buf, 1, sizeof buf, p)) out.append(buf, n);
  int status = pclose(p);
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(out.rfind("tavik ", 0), 0u) << out;
}
