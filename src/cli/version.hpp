#pragma once

namespace tavik::cli {

// The program's version text as `--version` prints it.
const char* version_text();

}  // namespace tavik::cli
