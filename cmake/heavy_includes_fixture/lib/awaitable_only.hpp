#pragma once
// The coroutine type alone is allowed.
#include <boost/asio/awaitable.hpp>
