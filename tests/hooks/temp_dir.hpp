#pragma once
#include "support/temp_dir.hpp"

namespace tavik::hooks::testing {
using tavik::testing::TempDir;
}  // namespace tavik::hooks::testing
