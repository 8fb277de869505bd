#include "lib/loop_core.hpp"
#include "loop_core.hpp"
