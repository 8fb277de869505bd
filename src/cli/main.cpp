#include <cstdio>
#include <cstring>

#include "cli/version.hpp"

int main(int argc, char** argv) {
  if (argc > 1 && std::strcmp(argv[1], "--version") == 0) {
    std::printf("tavik %s\n", tavik::cli::version_text());
    return 0;
  }
  std::fprintf(stderr, "tavik: not built yet\n");
  return 1;
}
