#include "editor/os/Sockets.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <thread>

#if defined(_WIN32)
 #include <winsock2.h>
 #include <ws2tcpip.h>
 #include <windows.h>
 #include <bcrypt.h>
#else
 #include <arpa/inet.h>
 #include <netinet/in.h>
 #include <poll.h>
 #include <sys/random.h>
 #include <sys/socket.h>
 #include <unistd.h>
#endif

namespace vantor::os
{
#if defined(_WIN32)
namespace
{
SOCKET native (Socket socket) { return (SOCKET) socket; }

// Winsock has to be started before any socket is made. The static runs WSAStartup once, even when
// several threads arrive together, and its result is kept: after a failed start, later calls fail
// too without another try.
bool startWinsock()
{
    static const bool started = [] {
        WSADATA data;
        return WSAStartup (MAKEWORD (2, 2), &data) == 0;
    }();
    return started;
}
} // namespace

Socket listenOnLoopback (int& port)
{
    // Cleared first, so a caller that gets noSocket also finds port at 0.
    port = 0;
    if (! startWinsock())
        return noSocket;
    const SOCKET listener = WSASocketW (AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
    if (listener == INVALID_SOCKET)
        return noSocket;
    // Nobody else may bind the same port while this one listens.
    BOOL exclusive = TRUE;
    ::setsockopt (listener, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, (const char*) &exclusive, sizeof (exclusive));
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl (INADDR_LOOPBACK);
    // Port 0 asks the system for a free port. getsockname then writes the chosen one back into
    // address, which is why port is read from there after the call.
    address.sin_port = 0;
    int length = sizeof (address);
    if (::bind (listener, (sockaddr*) &address, sizeof (address)) != 0 || ::listen (listener, 64) != 0
        || ::getsockname (listener, (sockaddr*) &address, &length) != 0)
    {
        ::closesocket (listener);
        return noSocket;
    }
    port = ntohs (address.sin_port);
    return (Socket) listener;
}

Socket acceptConnection (Socket listener, bool& retry)
{
    const SOCKET connection = ::accept (native (listener), nullptr, nullptr);
    retry = false;
    if (connection != INVALID_SOCKET)
        return (Socket) connection;
    const int error = WSAGetLastError();
    // These errors concern one connection attempt or a passing shortage, so the listener itself is
    // still usable. Any other error leaves retry false, which tells the caller to stop accepting.
    retry = error == WSAEINTR || error == WSAECONNRESET || error == WSAEMFILE || error == WSAENOBUFS;
    // In a shortage the next accept would fail again at once, so the pause keeps a retrying caller
    // from spinning.
    if (error == WSAEMFILE || error == WSAENOBUFS)
        std::this_thread::sleep_for (std::chrono::milliseconds (50));
    return noSocket;
}

bool sendAll (Socket socket, const char* data, std::size_t size)
{
    while (size > 0)
    {
        // send may take fewer bytes than offered, so the loop moves on by what was taken. The
        // length is an int here, hence the cap at INT_MAX.
        const int written = ::send (native (socket), data, (int) std::min (size, (std::size_t) INT_MAX), 0);
        if (written <= 0)
            return false;
        data += written;
        size -= (std::size_t) written;
    }
    return true;
}

long receiveSome (Socket socket, char* buffer, std::size_t most, int timeoutMs)
{
    WSAPOLLFD polled { native (socket), POLLRDNORM, 0 };
    const int ready = WSAPoll (&polled, 1, timeoutMs);
    if (ready == 0)
        return 0;
    const int got = ready < 0 ? -1 : ::recv (native (socket), buffer, (int) std::min (most, (std::size_t) INT_MAX), 0);
    // An orderly close makes recv return 0. It is reported as -1, because 0 already means that
    // nothing arrived in time.
    return got > 0 ? got : -1;
}

Socket connectToLoopback (int port)
{
    if (! startWinsock())
        return noSocket;
    const SOCKET connection = WSASocketW (AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
    if (connection == INVALID_SOCKET)
        return noSocket;
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl (INADDR_LOOPBACK);
    address.sin_port = htons ((u_short) port);
    if (::connect (connection, (sockaddr*) &address, sizeof (address)) != 0)
    {
        ::closesocket (connection);
        return noSocket;
    }
    return (Socket) connection;
}

bool peerClosed (Socket socket)
{
    WSAPOLLFD polled { native (socket), POLLRDNORM, 0 };
    // With a timeout of 0 the poll returns at once. No event, or a failed poll, counts as a peer
    // that is still there.
    if (WSAPoll (&polled, 1, 0) <= 0)
        return false;
    if ((polled.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0)
        return true;
    // Readable: either bytes wait (the peer is there) or the orderly close reads as zero.
    char byte;
    // MSG_PEEK leaves the byte in the queue, so a later receiveSome still gets it.
    return ::recv (native (socket), &byte, 1, MSG_PEEK) == 0;
}

void closeSocket (Socket socket) { ::closesocket (native (socket)); }

void shutdownSocket (Socket socket) { ::shutdown (native (socket), SD_BOTH); }

void fillRandom (unsigned char* bytes, std::size_t size)
{
    const auto status = BCryptGenRandom (nullptr, bytes, (ULONG) size, BCRYPT_USE_SYSTEM_PREFERRED_RNG);
    (void) status; // the system's generator does not fail once the system runs
}
#else
Socket listenOnLoopback (int& port)
{
    port = 0;
    // SOCK_CLOEXEC is set as the socket is made, which leaves no moment in which a child started
    // by another thread could inherit it.
    const int listener = ::socket (AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listener < 0)
        return noSocket;
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl (INADDR_LOOPBACK);
    address.sin_port = 0;
    socklen_t length = sizeof (address);
    if (::bind (listener, (sockaddr*) &address, sizeof (address)) != 0 || ::listen (listener, 64) != 0
        || ::getsockname (listener, (sockaddr*) &address, &length) != 0)
    {
        ::close (listener);
        return noSocket;
    }
    port = ntohs (address.sin_port);
    return listener;
}

Socket acceptConnection (Socket listener, bool& retry)
{
    const int connection = ::accept4 ((int) listener, nullptr, nullptr, SOCK_CLOEXEC);
    retry = false;
    if (connection >= 0)
        return connection;
    // ECONNABORTED means the client left before it was accepted; EMFILE and ENFILE mean the
    // process or the system has run out of descriptors. The listener outlives all of them.
    retry = errno == EINTR || errno == ECONNABORTED || errno == EMFILE || errno == ENFILE;
    if (errno == EMFILE || errno == ENFILE)
        std::this_thread::sleep_for (std::chrono::milliseconds (50));
    return noSocket;
}

bool sendAll (Socket socket, const char* data, std::size_t size)
{
    while (size > 0)
    {
        // Without MSG_NOSIGNAL, writing to a closed peer raises SIGPIPE, whose default action ends
        // the whole process.
        const auto written = ::send ((int) socket, data, size, MSG_NOSIGNAL);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        data += written;
        size -= (std::size_t) written;
    }
    return true;
}

long receiveSome (Socket socket, char* buffer, std::size_t most, int timeoutMs)
{
    pollfd polled { (int) socket, POLLIN, 0 };
    const int ready = ::poll (&polled, 1, timeoutMs);
    // A wait cut short by a signal is reported like one in which nothing came, not as a broken
    // connection.
    if (ready == 0 || (ready < 0 && errno == EINTR))
        return 0;
    const auto got = ready < 0 ? -1 : ::recv ((int) socket, buffer, most, 0);
    return got > 0 ? (long) got : -1;
}

Socket connectToLoopback (int port)
{
    const int connection = ::socket (AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (connection < 0)
        return noSocket;
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl (INADDR_LOOPBACK);
    address.sin_port = htons ((uint16_t) port);
    if (::connect (connection, (sockaddr*) &address, sizeof (address)) != 0)
    {
        ::close (connection);
        return noSocket;
    }
    return connection;
}

bool peerClosed (Socket socket)
{
    pollfd polled { (int) socket, POLLIN, 0 };
    if (::poll (&polled, 1, 0) <= 0)
        return false;
    if ((polled.revents & (POLLHUP | POLLERR)) != 0)
        return true;
    char byte;
    // MSG_DONTWAIT keeps this from blocking even if the poll's answer no longer holds. An error
    // gives -1, which is not taken for a close.
    return ::recv ((int) socket, &byte, 1, MSG_PEEK | MSG_DONTWAIT) == 0;
}

void closeSocket (Socket socket) { ::close ((int) socket); }

void shutdownSocket (Socket socket) { ::shutdown ((int) socket, SHUT_RDWR); }

void fillRandom (unsigned char* bytes, std::size_t size)
{
    std::size_t filled = 0;
    while (filled < size)
    {
        // getrandom may deliver less than asked, so each round continues behind the bytes already
        // filled; an interrupted call adds nothing and is repeated.
        const auto got = ::getrandom (bytes + filled, size - filled, 0);
        if (got > 0)
            filled += (std::size_t) got;
        // else EINTR: the kernel's generator does not fail on a system that has booted
    }
}
#endif
} // namespace vantor::os
