#pragma once
#include "lib/loop_core.hpp"
