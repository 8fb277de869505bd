#pragma once
// A public header that pulls Beast into every includer.
#include <boost/beast/core.hpp>
#include <boost/asio/awaitable.hpp>
