#pragma once
#include <top/app.hpp>
