#include "lib/loop_core.hpp"
#include <CLI/CLI.hpp>
