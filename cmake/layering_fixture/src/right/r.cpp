#include "left/l.hpp"
