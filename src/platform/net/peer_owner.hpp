#pragma once
// Who is on the other end of a local connection. A listener that serves only its own user (the
// ACP server on a TCP port, a background worker's endpoint) asks this right after accepting and
// closes the connection, unread, unless the answer is its own user.
//
// A Unix-domain socket carries its peer's credentials. Loopback TCP carries none, but both ends
// are sockets of this machine, so the kernel knows who made the other one: its socket
// diagnostics answer for the exact pair of addresses, and /proc/net/tcp and tcp6 list the same
// owner where the diagnostics are not available. A peer's socket that no process holds any more
// (closed, lingering in its final states) has no owner to speak of, and the kernel reports such
// sockets as root's: they come back as no owner at all, so that a client which sent its request
// and closed at once is never taken for root.

#include <sys/types.h>

#include <optional>
#include <string>

#include "platform/base/error.hpp"

namespace tavik::net {

// The user owning the peer of the connected socket `fd`; none when the peer is not a socket of
// this machine held by a process (gone, orphaned, or on another host). An error only when the
// system cannot say at all.
Result<std::optional<uid_t>> peer_owner(int fd);

// The same from one source only, so that each can be checked on its own.
enum class Source { Any, SocketDiagnostics, SocketTables };
Result<std::optional<uid_t>> peer_owner_from(int fd, Source source);

// Whether the peer of `fd` is a process of this process's effective user. Anything else, an
// unanswerable lookup included, is a stranger. `why`, when given, receives the reason for a no.
bool peer_is_own_user(int fd, std::string* why = nullptr);

// The deepest listen queue the system grants (net.core.somaxconn, else SOMAXCONN). A listener
// that closes strangers' connections is asked for it: with a shallow queue, connections a
// stranger opens again as fast as they are closed keep it full, and the owner's connection is
// dropped by the kernel before the listener ever sees it.
int deepest_listen_backlog();

// Closes an accepted connection at once with a reset: nothing of it lingers on this side, so a
// stranger's re-opened connections cost only their accept.
void reset_and_close(int fd);

}  // namespace tavik::net
