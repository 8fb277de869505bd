#include "engine/query/formatting.hpp"
#include "engine/query/run_loop.hpp"
