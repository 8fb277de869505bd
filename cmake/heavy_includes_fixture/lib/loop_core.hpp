#pragma once
// heavy-includes: private
#include <boost/asio/io_context.hpp>
