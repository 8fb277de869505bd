#include "loop_core.hpp"
