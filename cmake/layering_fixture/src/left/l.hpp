#pragma once
#include "base/value.hpp"
#include "right/r.hpp"
