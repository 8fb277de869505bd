#include "cli/version.hpp"

namespace tavik::cli {

const char* version_text() { return TAVIK_VERSION; }

}  // namespace tavik::cli
