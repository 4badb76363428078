#pragma once

// The few socket and random-source calls the loopback bridge makes, behind one seam: POSIX sockets
// and getrandom on Linux, Winsock and the system's generator on Windows.
#include <cstddef>
#include <cstdint>

namespace vantor::os
{
using Socket = std::intptr_t;
constexpr Socket noSocket = -1;

/** A listening TCP socket on 127.0.0.1 at a port the system picks (written to port), not inherited by
    child processes; noSocket when the system refuses. */
Socket listenOnLoopback (int& port);

/** The next connection on listener. On a passing failure (interrupted, aborted, out of descriptors)
    returns noSocket with retry set; on any other failure returns noSocket with retry clear. */
Socket acceptConnection (Socket listener, bool& retry);

/** Writes all of data, never raising a signal on a closed peer; false when the peer has gone. */
bool sendAll (Socket socket, const char* data, std::size_t size);

/** Up to most bytes into buffer once some arrive within timeoutMs: the count, 0 when none came in
    time, -1 when the peer has closed or the connection failed. */
long receiveSome (Socket socket, char* buffer, std::size_t most, int timeoutMs);

/** A connection to 127.0.0.1:port (a client of the bridge, as in tests); noSocket when refused. */
Socket connectToLoopback (int port);

/** True when the peer has closed or the connection failed, without waiting or taking bytes. */
bool peerClosed (Socket socket);

void closeSocket (Socket socket);
/** Ends both directions of a connection another thread may be waiting on (its wait returns, its
    reads see the end); the descriptor stays open until closeSocket. */
void shutdownSocket (Socket socket);

/** Fills bytes from the system's cryptographic generator. */
void fillRandom (unsigned char* bytes, std::size_t size);
} // namespace vantor::os
