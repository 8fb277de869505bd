#include <base/value.hpp>
#include "top/app.hpp"
