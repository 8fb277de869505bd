#pragma once
#include <string>

#include "base/other.hpp"
