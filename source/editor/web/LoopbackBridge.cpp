// The process-wide loopback HTTP server that carries every web view's page protocol. One server for
// the whole process, made at the first view and kept until the process ends: the web view's forked
// children inherit open descriptors, so per-editor servers would live on in other editors' children.
#include "editor/os/Sockets.h"
#include "editor/web/HttpGate.h"
#include "editor/web/SessionCore.h"
#include "editor/web/ViewSession.h"

#include "rack/processor/requests/StrictJson.h"
#include "state/InputGuard.h"


#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace vantor::web
{
namespace
{
// Each connection served has its own thread and holds a slot until that thread ends, so open event
// streams and calls waiting for a reply count as well.
constexpr int maxConnections = 32;
// The whole request, head and body, must arrive within this time; a client that trickles bytes does
// not keep its slot longer.
constexpr auto requestDeadline = std::chrono::seconds (10);
constexpr auto messageThreadLimit = std::chrono::seconds (30);
constexpr auto heartbeatInterval = std::chrono::seconds (15);

// Accepts connections on one detached thread and serves each on another, one request per
// connection. serve reads and screens the request, finds the session by its token and hands over
// to the resource, event, call or stream handler. Providers, listeners and native functions run on
// the message thread through onMessageThread, while the connection thread waits. Three kinds of
// lock guard the shared state: registryLock the sessions, readingLock the connections that may be
// dropped, and each SessionCore's own lock its messages and pending calls.
class LoopbackBridge
{
public:
    static LoopbackBridge& instance()
    {
        // Never destroyed: connection threads may outlive static destruction at process exit.
        static auto* bridge = new LoopbackBridge();
        return *bridge;
    }

    int port() const noexcept { return listenPort; }
    int connections() const noexcept { return active.load(); }

    void add (const std::shared_ptr<SessionCore>& core)
    {
        std::lock_guard guard (registryLock);
        sessions[core->token] = core;
    }
    void remove (const juce::String& token)
    {
        std::lock_guard guard (registryLock);
        sessions.erase (token);
    }
    // The returned pointer shares ownership, so a session removed from the map in the meantime
    // stays valid for the thread still serving it.
    std::shared_ptr<SessionCore> find (const juce::String& token)
    {
        std::lock_guard guard (registryLock);
        const auto found = sessions.find (token);
        return found == sessions.end() ? nullptr : found->second;
    }

private:
    // The accept thread starts last, when every member it uses has been initialised. If listening
    // fails, no thread starts and the port stays 0, but sessions can still be added and removed.
    LoopbackBridge()
    {
        listenSocket = os::listenOnLoopback (listenPort);
        if (listenSocket == os::noSocket)
            return;
        std::thread ([this] { acceptLoop(); }).detach();
    }

    void acceptLoop()
    {
        for (;;)
        {
            bool retry = false;
            const auto connection = os::acceptConnection (listenSocket, retry);
            if (connection == os::noSocket)
            {
                if (retry)
                    continue;
                return;
            }
            // When every slot is taken, the connection that has been reading its request longest gives
            // its slot up: a page's request arrives whole at once, so slow clients cannot hold them all.
            if (active.load() >= maxConnections && ! dropLongestReading())
            {
                // This connection was never counted or given a thread, so the accept thread
                // answers and closes it itself.
                answer (connection, 503);
                os::closeSocket (connection);
                continue;
            }
            // Counted here and not in the new thread, so the next pass of the loop already sees
            // the slot as taken. After a drop the count can pass the limit briefly, until the
            // dropped connection's thread subtracts itself.
            active.fetch_add (1);
            {
                std::lock_guard guard (readingLock);
                reading.push_back (connection);
            }
            std::thread ([this, connection] {
                serve (connection);
                // This must come before closeSocket. Once closed, the descriptor's number can be
                // given to a new connection, and an entry left in reading would let
                // dropLongestReading shut that one down. For requests that serve already took off
                // the list, it finds nothing to erase.
                doneReading (connection);
                os::closeSocket (connection);
                active.fetch_sub (1);
            }).detach();
        }
    }

    //==============================================================================
    static bool sendAll (os::Socket socket, const char* data, size_t size) { return os::sendAll (socket, data, size); }

    using Clock = std::chrono::steady_clock;

    /** Some bytes of the request, unless its deadline passes first. */
    static bool readSome (os::Socket socket, std::string& into, size_t most, Clock::time_point deadline)
    {
        // What remains of the one deadline becomes the timeout of this read, so many small reads
        // together get no more time than a single one. A remainder under a millisecond rounds to 0
        // and counts as expired.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds> (deadline - Clock::now()).count();
        if (left <= 0)
            return false;
        char buffer[8192];
        const auto got = os::receiveSome (socket, buffer, std::min (sizeof (buffer), most), (int) left);
        if (got <= 0)
            return false;
        into.append (buffer, (size_t) got);
        return true;
    }

    /** The connection has its whole request (or is ending): it no longer gives its slot up. */
    void doneReading (os::Socket socket)
    {
        std::lock_guard guard (readingLock);
        std::erase (reading, socket);
    }

    /** Ends the connection that has been reading its request longest; false when none is reading. Its
        thread sees the end at once and frees the slot. Under the lock, so the socket is still its own. */
    bool dropLongestReading()
    {
        std::lock_guard guard (readingLock);
        if (reading.empty())
            return false;
        os::shutdownSocket (reading.front());
        // Taken off at once, so a second drop picks another connection while this one's thread is
        // still ending. The descriptor itself is closed by that thread.
        reading.erase (reading.begin());
        return true;
    }

    static void answer (os::Socket socket, int status, const juce::String& contentType = {}, const void* body = nullptr, size_t bodySize = 0)
    {
        juce::String head;
        head << "HTTP/1.1 " << status << " " << statusText (status) << "\r\n"
             << "Content-Length: " << (juce::int64) bodySize << "\r\n"
             << "Cache-Control: no-store\r\n"
             << "X-Content-Type-Options: nosniff\r\n"
             << "Connection: close\r\n";
        if (contentType.isNotEmpty())
            head << "Content-Type: " << contentType << "\r\n";
        head << "\r\n";
        const auto text = head.toStdString();
        if (sendAll (socket, text.data(), text.size()) && bodySize > 0)
            sendAll (socket, static_cast<const char*> (body), bodySize);
    }

    static void answerJson (os::Socket socket, const juce::String& json)
    {
        const auto text = json.toStdString();
        answer (socket, 200, "application/json; charset=utf-8", text.data(), text.size());
    }

    /** Runs job on the message thread and waits for its result; none when the message thread does not
        run it in time or no longer exists. */
    template <typename Result>
    static std::optional<Result> onMessageThread (std::function<Result()> job)
    {
        struct Shared
        {
            std::mutex lock;
            std::condition_variable done;
            std::optional<Result> result;
        };
        // Owned by both sides: if the wait gives up, the job is not cancelled and may still run
        // later, and it then writes its result into memory that is still alive. For the same
        // reason jobs must capture by value, not refer to the waiting thread's variables.
        auto shared = std::make_shared<Shared>();
        if (! juce::MessageManager::callAsync ([shared, job = std::move (job)] {
                // The job runs before the lock is taken, so the waiting thread can time out even
                // while the job is still busy.
                auto result = job();
                std::lock_guard guard (shared->lock);
                shared->result = std::move (result);
                shared->done.notify_all();
            }))
            return std::nullopt;
        std::unique_lock waiting (shared->lock);
        if (! shared->done.wait_for (waiting, messageThreadLimit, [&] { return shared->result.has_value(); }))
            return std::nullopt;
        return std::move (shared->result);
    }

    //==============================================================================
    void serve (os::Socket socket)
    {
        const auto deadline = Clock::now() + requestDeadline;
        std::string bytes;
        HttpRequest request;
        size_t headLength = 0;
        for (;;)
        {
            // The first pass sees no bytes and finds the head incomplete; after each read the
            // whole text is parsed again from its start.
            const auto state = parseRequestHead (bytes, request, headLength);
            if (state == HeadState::complete)
                break;
            if (state == HeadState::tooLarge)
                return answer (socket, 431);
            if (state == HeadState::malformed)
                return answer (socket, 400);
            // An incomplete head is at most 16383 bytes long, so at least 2 are always asked for
            // here. Bytes read past the head are the start of the body and are picked up below.
            if (! readSome (socket, bytes, maxRequestHeadBytes + 1 - bytes.size(), deadline))
                return;
        }

        const auto verdict = screenRequest (request, listenPort);
        if (verdict.status != 0)
            return answer (socket, verdict.status);
        auto core = find (verdict.token);
        if (core == nullptr)
            return answer (socket, 404);

        if (verdict.endpoint == Endpoint::resource)
        {
            // Done before the handler starts, since it may take long and its connection must no
            // longer be chosen by dropLongestReading.
            doneReading (socket);
            return serveResource (socket, core, verdict.path);
        }
        if (verdict.endpoint == Endpoint::stream)
        {
            doneReading (socket);
            return serveStream (socket, core);
        }

        std::string body = bytes.substr (headLength);
        // Bytes beyond the announced length are refused, not kept for a next request: each
        // connection carries one.
        if ((juce::int64) body.size() > verdict.bodyLength)
            return answer (socket, 400);
        while ((juce::int64) body.size() < verdict.bodyLength)
            if (! readSome (socket, body, (size_t) (verdict.bodyLength - (juce::int64) body.size()), deadline))
                return;
        doneReading (socket);

        // The text was built when the session was made, so this needs no message thread. The
        // request's body has been read but is not looked at.
        if (verdict.endpoint == Endpoint::initialisation)
            return answerJson (socket, core->initialisation);

        const auto text = juce::String::fromUTF8 (body.data(), (int) body.size());
        juce::var message;
        if (! juce::CharPointer_UTF8::isValidString (body.data(), (int) body.size())
            || parseOutsideJson (text, message).failed() || ! message.isObject() || ! message["name"].isString())
            return answer (socket, 400);

        if (verdict.endpoint == Endpoint::call)
            return serveCall (socket, core, message["name"].toString(), message["args"]);
        return serveEvent (socket, core, message["name"].toString(), message["payload"]);
    }

    void serveResource (os::Socket socket, const std::shared_ptr<SessionCore>& core, const juce::String& path)
    {
        // The result is optional twice. The outer one is empty when the message thread did not
        // deliver, which gives 503; the inner one is empty when the session is closed, has no
        // provider or knows no such resource, which gives 404.
        auto resource = onMessageThread<std::optional<Resource>> ([core, path]() -> std::optional<Resource> {
            if (core->isClosed() || ! core->options.provider())
                return std::nullopt;
            return core->options.provider() (path);
        });
        if (! resource.has_value())
            return answer (socket, 503);
        if (! resource->has_value())
            return answer (socket, 404);
        const auto& served = **resource;
        answer (socket, 200, served.mimeType, served.data.data(), served.data.size());
    }

    void serveEvent (os::Socket socket, const std::shared_ptr<SessionCore>& core, const juce::String& name, const juce::var& payload)
    {
        const auto status = onMessageThread<int> ([core, name, payload] {
            if (core->isClosed())
                return 410;
            bool heard = false;
            // Every listener registered under the name hears the event, not just the first.
            for (const auto& [listenerName, listener] : core->options.listeners())
                if (listenerName == name && listener)
                {
                    listener (payload);
                    heard = true;
                }
            return heard ? 204 : 404;
        });
        answer (socket, status.value_or (503));
    }

    void serveCall (os::Socket socket, const std::shared_ptr<SessionCore>& core, const juce::String& name, const juce::var& args)
    {
        juce::Array<juce::var> arguments;
        // Missing args arrive as a void value and leave the list empty; anything else that is not
        // an array is refused.
        if (const auto* list = args.getArray())
            arguments = *list;
        else if (! args.isVoid())
            return answer (socket, 400);

        auto started = onMessageThread<std::pair<int, std::shared_ptr<PendingCall>>> ([core, name, arguments] {
            using Started = std::pair<int, std::shared_ptr<PendingCall>>;
            if (core->isClosed())
                return Started { 410, nullptr };
            const NativeFunction* function = nullptr;
            for (const auto& [functionName, candidate] : core->options.functions())
                if (functionName == name && candidate)
                    function = &candidate;
            if (function == nullptr)
                return Started { 404, nullptr };

            auto call = std::make_shared<PendingCall>();
            {
                // Listed before the function runs, because it may complete at once, inside the
                // call. Added afterwards, such a call would never be erased and pendingCalls would
                // go on counting it.
                std::lock_guard guard (core->lock);
                core->pending.push_back (call);
            }
            // A function may keep its completion for long; the weak pointer stops that from
            // keeping the whole session alive.
            std::weak_ptr<SessionCore> weakCore = core;
            (*function) (arguments, [call, weakCore] (juce::var value) {
                const auto text = toStrictJson (value).toStdString();
                {
                    std::lock_guard guard (call->lock);
                    // Only the first completion counts, and none does once the session has gone.
                    // This lock is released before the session's is taken, so the two are never
                    // held together.
                    if (call->gone || call->reply.has_value())
                        return;
                    call->reply = text;
                    call->changed.notify_all();
                }
                if (auto owner = weakCore.lock())
                {
                    std::lock_guard guard (owner->lock);
                    std::erase (owner->pending, call);
                }
            });
            return Started { 200, call };
        });
        if (! started.has_value())
            return answer (socket, 503);
        if (started->second == nullptr)
            return answer (socket, started->first);

        auto& call = *started->second;
        std::unique_lock waiting (call.lock);
        // There is no time limit: the wait ends when the function completes or when the
        // ViewSession is destroyed and sets gone.
        call.changed.wait (waiting, [&] { return call.gone || call.reply.has_value(); });
        // Tests the reply and not gone, so a result that came just before the session closed is
        // still delivered.
        if (! call.reply.has_value())
            return answer (socket, 410);
        // Copied so that the lock is free during the send, which can block on a slow client.
        const auto reply = *call.reply;
        waiting.unlock();
        answer (socket, 200, "application/json; charset=utf-8", reply.data(), reply.size());
    }

    static bool peerClosed (os::Socket socket) { return os::peerClosed (socket); }

    void serveStream (os::Socket socket, const std::shared_ptr<SessionCore>& core)
    {
        juce::uint64 generation;
        {
            std::lock_guard guard (core->lock);
            if (core->closed)
                return answer (socket, 410);
            // The newest stream wins. If one holds generation 4 and the page connects again, the
            // new stream takes 5; the notification wakes the old one, which sees the mismatch and
            // returns without taking any messages.
            generation = ++core->streamGeneration;
            core->changed.notify_all();
        }
        const std::string head = "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nCache-Control: no-store\r\n"
                                 "X-Content-Type-Options: nosniff\r\nConnection: close\r\n\r\n: open\n\n";
        if (! sendAll (socket, head.data(), head.size()))
            return;

        auto lastWrite = std::chrono::steady_clock::now();
        for (;;)
        {
            std::deque<std::string> outgoing;
            {
                std::unique_lock waiting (core->lock);
                // The half-second limit is there for quiet times: with nothing to send, each round
                // ends in a check for a closed peer, so an abandoned stream frees its slot soon.
                core->changed.wait_for (waiting, std::chrono::milliseconds (500), [&] {
                    return core->closed || core->streamGeneration != generation || ! core->messages.empty();
                });
                if (core->closed || core->streamGeneration != generation)
                    return;
                // Takes all held messages in one step and leaves the queue empty. Sending happens
                // after the lock is released, so post never waits for the network.
                outgoing.swap (core->messages);
            }
            std::string text;
            // In an event stream a line break ends the data field and a blank line ends the event,
            // so each message has to be a single line.
            for (const auto& line : outgoing)
                text += "data: " + line + "\n\n";
            // A line that starts with a colon is a comment the page's event source ignores; it
            // only shows that the connection is in use.
            if (text.empty() && std::chrono::steady_clock::now() - lastWrite >= heartbeatInterval)
                text = ": ping\n\n";
            if (! text.empty())
            {
                if (! sendAll (socket, text.data(), text.size()))
                    return;
                lastWrite = std::chrono::steady_clock::now();
            }
            else if (peerClosed (socket))
                return;
        }
    }

    os::Socket listenSocket = os::noSocket;
    int listenPort = 0;
    std::atomic<int> active { 0 };
    std::mutex readingLock;
    std::vector<os::Socket> reading; // connections still reading their request, longest first
    std::mutex registryLock;
    std::map<juce::String, std::shared_ptr<SessionCore>> sessions;
};

juce::String randomToken()
{
    unsigned char bytes[16];
    os::fillRandom (bytes, sizeof (bytes));
    // 16 bytes make 32 hexadecimal digits. The group size of 0 leaves out spaces, which
    // isTokenShaped would refuse.
    return juce::String::toHexString (bytes, (int) sizeof (bytes), 0);
}

// A snapshot taken when the session is made: the initial items with their values, but only the
// names of functions and listeners, so the page learns what it can call.
juce::String initialisationJson (const Options& options)
{
    auto items = newJsonObject();
    for (const auto& [name, value] : options.initialisationData())
        setJsonProperty (items, name, value);
    juce::Array<juce::var> functions, listeners;
    for (const auto& entry : options.functions())
        functions.add (entry.first);
    for (const auto& entry : options.listeners())
        listeners.add (entry.first);
    auto whole = newJsonObject();
    setJsonProperty (whole, "items", items);
    setJsonProperty (whole, "functions", functions);
    setJsonProperty (whole, "events", listeners);
    return toStrictJson (whole);
}
} // namespace

ViewSession::ViewSession (Options options)
{
    auto& bridge = LoopbackBridge::instance();
    // Has to be finished before options is moved from in the next statement.
    auto initialisation = initialisationJson (options);
    core = std::make_shared<SessionCore> (randomToken(), std::move (options), std::move (initialisation));
    bridge.add (core);
}

ViewSession::~ViewSession()
{
    // Unregistering comes first, so new requests no longer find the session; those already holding
    // the core meet closed instead. The pending calls are then swapped out under the session's
    // lock and woken after it is released, each under its own lock, which lets their threads
    // answer 410.
    LoopbackBridge::instance().remove (core->token);
    std::vector<std::shared_ptr<PendingCall>> waiting;
    {
        std::lock_guard guard (core->lock);
        core->closed = true;
        waiting.swap (core->pending);
        core->changed.notify_all();
    }
    for (auto& call : waiting)
    {
        std::lock_guard guard (call->lock);
        call->gone = true;
        call->changed.notify_all();
    }
}

juce::String ViewSession::token() const { return core->token; }

juce::String ViewSession::resourceRoot() const
{
    return "http://127.0.0.1:" + juce::String (LoopbackBridge::instance().port()) + "/" + core->token + "/";
}

namespace
{
// Queues one message for whichever stream is open, or for the next one to open. A full queue loses
// its oldest entry to make room, and a closed session drops the message. The JSON is written
// before the lock is taken, to hold it only briefly.
void post (SessionCore& core, const juce::var& message)
{
    auto line = toStrictJson (message).toStdString();
    std::lock_guard guard (core.lock);
    if (core.closed)
        return;
    if (core.messages.size() >= SessionCore::maxHeldMessages)
        core.messages.pop_front();
    core.messages.push_back (std::move (line));
    core.changed.notify_all();
}
} // namespace

// Visibility is not checked here: the message is queued even when no page is listening.
void ViewSession::emitEventIfBrowserIsVisible (const juce::String& eventName, const juce::var& payload)
{
    auto message = newJsonObject();
    setJsonProperty (message, "event", eventName);
    setJsonProperty (message, "payload", payload);
    post (*core, message);
}

bool ViewSession::isAllowListedPageFunction (const juce::String& functionName)
{
    return functionName == "QWPaletteOpen" || functionName == "QWPaletteClose";
}

// The message has a "call" key where events have "event", which lets the page tell them apart.
// True means the name was allowed and the message handed on, not that the page ran the function.
bool ViewSession::callPageFunction (const juce::String& functionName)
{
    if (! isAllowListedPageFunction (functionName))
        return false;
    auto message = newJsonObject();
    setJsonProperty (message, "call", functionName);
    post (*core, message);
    return true;
}

int ViewSession::pendingCalls() const
{
    std::lock_guard guard (core->lock);
    return (int) core->pending.size();
}

// Like every use of instance(), the first call starts the server if no view has done so yet.
int bridgePort() { return LoopbackBridge::instance().port(); }
int bridgeConnections() { return LoopbackBridge::instance().connections(); }
} // namespace vantor::web
