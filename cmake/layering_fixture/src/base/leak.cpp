#include "base/value.hpp"
#include "top/app.hpp"
#include "top/app.hpp"
#include "topology/map.hpp"
