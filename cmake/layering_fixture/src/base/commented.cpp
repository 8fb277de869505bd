// #include "top/app.hpp" would point upward; the comment does not.
#include "base/value.hpp"
