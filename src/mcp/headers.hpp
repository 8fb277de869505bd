#pragma once
// The request headers of the HTTP-based transports, built and checked once per server, and the
// POST address an SSE server announces.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "mcp/error.hpp"
#include "platform/http/types.hpp"

namespace tavik::mcp {

using HeaderPairs = std::vector<std::pair<std::string, std::string>>;

// Content-Type application/json, Accept "application/json, text/event-stream", then the pairs.
McpResult<http::Headers> build_http_post_headers(const HeaderPairs& pairs);
// Content-Type application/json, Accept application/json, then the pairs.
McpResult<http::Headers> build_sse_post_headers(const HeaderPairs& pairs);
// The SSE POST set with Accept text/event-stream and no Content-Type.
http::Headers build_sse_stream_headers(const http::Headers& post_headers);

// The endpoint resolved against the stream's URL as the URL Standard joins and writes URLs (host
// in lower case, a name in other letters in its "xn--" form, an IPv4 address in any number form as
// four decimals, no default port, "." and ".." segments gone, unsafe bytes percent-encoded): an
// absolute URL on its own, a path, query or fragment joined onto the base, and a text that makes
// no URL unchanged.
std::string resolve_endpoint_url(std::string_view base, std::string_view endpoint);

// Scheme, host and port of a URL (the port defaulted from the scheme), lower-cased; empty when
// the text is no absolute http(s) URL.
std::string url_origin(std::string_view url);

// The standard reason phrase of a status code, or "<unknown status code>".
std::string status_text(int status);

}  // namespace tavik::mcp
