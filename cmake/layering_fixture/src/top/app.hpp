#pragma once
#include "base/value.hpp"
#include "left/l.hpp"
