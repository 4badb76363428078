// The loopback bridge as a page and as an attacker see it: what it answers, what it refuses, and that
// everything it runs for a session runs on the message thread.
#include "editor/BridgeKit.h"

#include "editor/web/HttpGate.h"
#include "editor/web/ViewSession.h"

#include <gtest/gtest.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>
#include <future>
#include <vector>

namespace vantor
{
namespace
{
using namespace testing;

// Exercises the loopback bridge over real sockets: the tests write raw HTTP, run the message loop
// so that the session's callbacks can do their work, and compare the status and body that come
// back. sessionOptions wires an echo function, a function that keeps its completion, a listener
// and a small text resource to a shared Observed, which the tests read afterwards. The fixture
// builds its session from that record, so the record must outlive the session. Tests that end the
// view reset the session themselves and then look at what its open connections receive.
struct Observed
{
    // Atomic because a callback on the wrong thread is just what this counts; the expected sum is
    // 0.
    std::atomic<int> offMessageThread { 0 };
    std::atomic<int> events { 0 };
    juce::var lastPayload;
    // Each new hold call replaces the completion kept before it, so after 32 held calls only the
    // last one is still here.
    web::NativeFunctionCompletion heldCompletion;

    // Adds 1 when the caller is off the message thread or no message manager exists, so one stray
    // callback keeps the sum above zero for good.
    void note() { offMessageThread += juce::MessageManager::existsAndIsCurrentThread() ? 0 : 1; }
};

// Every callback captures observed by reference, so the caller must keep it alive for as long as
// the session can run one.
web::Options sessionOptions (Observed& observed)
{
    return web::Options()
        .withInitialisationData ("vantorHost", "quillon.vantor.native-host/1")
        .withInitialisationData ("vantorSideBrowser", true)
        .withNativeFunction ("echo", [&observed] (const juce::Array<juce::var>& args, web::NativeFunctionCompletion done) {
            observed.note();
            // Only the first argument comes back: args [7] answers 7, and an empty list answers a
            // void var.
            done (args.isEmpty() ? juce::var() : args[0]);
        })
        .withNativeFunction ("hold", [&observed] (const juce::Array<juce::var>&, web::NativeFunctionCompletion done) {
            observed.note();
            // Kept and not run, so the HTTP request stays unanswered and counts as pending until a
            // test runs the completion or the session goes away.
            observed.heldCompletion = std::move (done);
        })
        .withEventListener ("ping", [&observed] (const juce::var& payload) {
            observed.note();
            observed.lastPayload = payload;
            ++observed.events;
        })
        .withResourceProvider ([&observed] (const juce::String& url) -> std::optional<web::Resource> {
            observed.note();
            // The url starts at the slash after the token. Accepting it with and without the query
            // covers both spellings the tests ask for; any other url gives nullopt, which the
            // client is expected to see as 404.
            if (url != "/hello.txt?x=1" && url != "/hello.txt")
                return std::nullopt;
            web::Resource resource;
            resource.mimeType = "text/plain";
            // Going through std::string leaves out the literal's terminating zero, which a loop
            // over the array itself would add as a sixth byte.
            for (char c : std::string ("hello"))
                resource.data.push_back ((std::byte) c);
            return resource;
        });
}

// Members are built in declaration order and destroyed in reverse, so the order matters: the
// message loop, the record, the session that refers to the record, then the values read from the
// session. With token above session, it would be read through a pointer not yet initialised.
class Bridge : public ::testing::Test
{
protected:
    juce::ScopedJuceInitialiser_GUI messageLoop;
    Observed observed;
    // Held by pointer so that a test can end the view early with reset(); port, token and host are
    // copies and stay usable afterwards.
    std::unique_ptr<web::ViewSession> session = std::make_unique<web::ViewSession> (sessionOptions (observed));
    int port = web::bridgePort();
    std::string token = session->token().toStdString();
    std::string host = "Host: 127.0.0.1:" + std::to_string (port) + "\r\n";

    HttpReply send (const std::string& request)
    {
        // The exchange blocks until the server closes, while the reply may need a callback on this
        // thread; called directly here it would wait for itself. A failed connection or a reply
        // without an HTTP/1.1 status line shows up as status 0.
        return whilePumping ([this, request] { return httpExchange (port, request); });
    }
};

// A second session must get a token of its own yet share everything in front of it, which tells
// one server with many roots from one server per session.
TEST_F (Bridge, RootIsTheLoopbackAddressWithTheSessionsToken)
{
    EXPECT_TRUE (web::isTokenShaped (session->token()));
    EXPECT_EQ (session->resourceRoot(), "http://127.0.0.1:" + juce::String (port) + "/" + session->token() + "/");
    web::ViewSession other (web::Options {});
    EXPECT_NE (other.token(), session->token());
    // The first false leaves the matched text out, so both sides are cut just before the token and
    // only scheme, address and port are compared.
    EXPECT_EQ (other.resourceRoot().upToLastOccurrenceOf ("/" + other.token(), false, false),
               session->resourceRoot().upToLastOccurrenceOf ("/" + session->token(), false, false))
        << "one server for every view";
}

// Goes through what a page asks for in one session: a resource, the init description, a function
// call and an event. The thread count at the end covers all the requests before it, so that check
// must stay last.
TEST_F (Bridge, AnswersResourcesInitialisationCallsAndEvents)
{
    auto resource = send (get (port, "/" + token + "/hello.txt?x=1"));
    EXPECT_EQ (resource.status, 200);
    EXPECT_EQ (resource.body, "hello");
    EXPECT_TRUE (resource.hasHeader ("X-Content-Type-Options"));
    EXPECT_FALSE (resource.hasHeader ("Access-Control-Allow-Origin"));
    EXPECT_EQ (send (get (port, "/" + token + "/missing.txt")).status, 404);

    auto init = send (jsonPost (port, token, "init", "{}"));
    EXPECT_EQ (init.status, 200);
    // Compared as one exact string, so a change to the names in sessionOptions, or to the order of
    // the keys, has to be made here too.
    EXPECT_EQ (init.body, R"({"items":{"vantorHost":"quillon.vantor.native-host/1","vantorSideBrowser":true},)"
                          R"("functions":["echo","hold"],"events":["ping"]})");

    // In a raw string the escapes travel as six ASCII characters each. The reply must escape the
    // accented letter and the control character again, and keep 1 an integer beside 2.5.
    auto call = send (jsonPost (port, token, "call", R"({"name":"echo","args":[{"text":"caf\u00e9 \u0007","n":[1,2.5]}]})"));
    EXPECT_EQ (call.status, 200);
    EXPECT_EQ (call.body, R"({"text":"caf\u00e9 \u0007","n":[1,2.5]})") << "strict JSON, one line";
    EXPECT_EQ (send (jsonPost (port, token, "call", R"({"name":"nothing","args":[]})")).status, 404);

    auto event = send (jsonPost (port, token, "event", R"({"name":"ping","payload":{"toggle":true}})"));
    // An event has no result, hence a status without a body. The record is read straight after the
    // reply, so the listener must have run before the 204 is sent.
    EXPECT_EQ (event.status, 204);
    EXPECT_EQ (observed.events.load(), 1);
    EXPECT_TRUE ((bool) observed.lastPayload["toggle"]);
    EXPECT_EQ (observed.offMessageThread.load(), 0) << "provider, function and listener run on the message thread";
}

// Each case goes out on its own connection, and its label names the rule it breaks. Where a
// request could be refused on several grounds, the expected status also fixes which check answers:
// a chunked POST that gives a length as well must get 501.
TEST_F (Bridge, RefusesEveryRequestOutsideItsRules)
{
    const auto p = std::to_string (port);
    // The 300 opening and 300 closing brackets balance, so this is valid JSON and only a limit on
    // depth can refuse it.
    const auto deep = std::string (300, '[') + std::string (300, ']');
    struct Case
    {
        const char* why;
        std::string request;
        int status;
    };
    // 421 stands for a Host that is not exactly address and port, given once; 403 for a foreign
    // Origin, an OPTIONS on a path, or a missing or wrong token header; 404 for a path that no
    // live token, resource or endpoint matches. The size cases go just over: the declared length
    // is the cap plus 1 with no body sent, and the filler alone is as long as the head cap, so the
    // request line and other headers push it past.
    const Case cases[] {
        { "absolute-form target", "GET http://127.0.0.1:" + p + "/" + token + "/hello.txt HTTP/1.1\r\n" + host + "\r\n", 400 },
        { "asterisk target", "OPTIONS * HTTP/1.1\r\n" + host + "\r\n", 400 },
        { "no Host", "GET /" + token + "/hello.txt HTTP/1.1\r\n\r\n", 421 },
        { "Host by name", "GET /" + token + "/hello.txt HTTP/1.1\r\nHost: localhost:" + p + "\r\n\r\n", 421 },
        { "Host without port", "GET /" + token + "/hello.txt HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", 421 },
        { "two Hosts", "GET /" + token + "/hello.txt HTTP/1.1\r\n" + host + host + "\r\n", 421 },
        { "foreign Origin", "GET /" + token + "/hello.txt HTTP/1.1\r\n" + host + "Origin: http://evil.example\r\n\r\n", 403 },
        { "opaque Origin", "GET /" + token + "/hello.txt HTTP/1.1\r\n" + host + "Origin: null\r\n\r\n", 403 },
        { "preflight", "OPTIONS /" + token + "/_bridge/call HTTP/1.1\r\n" + host + "Origin: http://evil.example\r\n"
                       "Access-Control-Request-Method: POST\r\nAccess-Control-Request-Headers: x-vantor-token\r\n\r\n", 403 },
        { "own-origin preflight", "OPTIONS /" + token + "/_bridge/call HTTP/1.1\r\n" + host + "\r\n", 403 },
        { "other method", "PUT /" + token + "/hello.txt HTTP/1.1\r\n" + host + "Content-Length: 0\r\n\r\n", 405 },
        { "unknown token", get (port, "/0123456789abcdef0123456789abcdef/hello.txt"), 404 },
        { "token without slash", get (port, "/" + token), 404 },
        { "not a token", get (port, "/hello.txt"), 404 },
        { "POST as form", "POST /" + token + "/_bridge/call HTTP/1.1\r\n" + host + "Content-Type: text/plain\r\nX-Vantor-Token: " + token
                          + "\r\nContent-Length: 2\r\n\r\n{}", 415 },
        { "POST without type", "POST /" + token + "/_bridge/call HTTP/1.1\r\n" + host + "X-Vantor-Token: " + token
                               + "\r\nContent-Length: 2\r\n\r\n{}", 415 },
        { "POST without token header", "POST /" + token + "/_bridge/call HTTP/1.1\r\n" + host
                                       + "Content-Type: application/json\r\nContent-Length: 2\r\n\r\n{}", 403 },
        { "POST with another token", "POST /" + token + "/_bridge/call HTTP/1.1\r\n" + host
                                     + "Content-Type: application/json\r\nX-Vantor-Token: 0123456789abcdef0123456789abcdef\r\nContent-Length: 2\r\n\r\n{}", 403 },
        { "POST without length", "POST /" + token + "/_bridge/call HTTP/1.1\r\n" + host + "Content-Type: application/json\r\nX-Vantor-Token: " + token + "\r\n\r\n", 411 },
        { "chunked POST", "POST /" + token + "/_bridge/call HTTP/1.1\r\n" + host + "Content-Type: application/json\r\nX-Vantor-Token: " + token
                          + "\r\nTransfer-Encoding: chunked\r\nContent-Length: 2\r\n\r\n{}", 501 },
        { "body over the cap", "POST /" + token + "/_bridge/call HTTP/1.1\r\n" + host + "Content-Type: application/json\r\nX-Vantor-Token: " + token
                               + "\r\nContent-Length: " + std::to_string (web::maxRequestBodyBytes + 1) + "\r\n\r\n", 413 },
        { "head over the cap", "GET /" + token + "/hello.txt HTTP/1.1\r\n" + host + "X-Filler: " + std::string (web::maxRequestHeadBytes, 'a') + "\r\n\r\n", 431 },
        { "control byte in head", "GET /" + token + "/hello.txt HTTP/1.1\r\n" + host + "X-Bad: a\x01z\r\n\r\n", 400 },
        { "GET with a body", "GET /" + token + "/hello.txt HTTP/1.1\r\n" + host + "Content-Length: 2\r\n\r\n{}", 400 },
        { "nesting too deep", jsonPost (port, token, "call", "{\"name\":\"echo\",\"args\":" + deep + "}"), 400 },
        { "not JSON", jsonPost (port, token, "call", "{name: echo}"), 400 },
        { "not UTF-8", jsonPost (port, token, "call", "{\"name\":\"\xff\"}"), 400 },
        { "args not a list", jsonPost (port, token, "call", R"({"name":"echo","args":{"a":1}})"), 400 },
        { "unknown endpoint", jsonPost (port, token, "other", "{}"), 404 },
        { "endpoint by GET", get (port, "/" + token + "/_bridge/call"), 404 },
    };
    for (const auto& c : cases)
    {
        const auto reply = send (c.request);
        EXPECT_EQ (reply.status, c.status) << c.why;
        // Refusals are checked too, since this header would let a page of another origin read the
        // reply.
        EXPECT_FALSE (reply.hasHeader ("Access-Control-Allow-Origin")) << c.why;
    }
    EXPECT_EQ (observed.events.load(), 0);
}

// Slots go to whole requests: connections still reading theirs (idle, or trickling a header byte at
// a time) give their slot up to a newer one when all are taken, so a page's call, which arrives whole
// at once, is answered however many slow clients are connected.
TEST_F (Bridge, APageCallSucceedsWhileTwoHundredSlowClientsAreConnected)
{
    std::vector<os::Socket> slow;
    for (int i = 0; i < 200; ++i)
    {
        slow.push_back (connectLoopback (port));
        // Even-numbered clients send the first letter of GET and odd ones nothing, which makes 100
        // started heads and 100 idle connections.
        sendText (slow.back(), i % 2 == 0 ? "G" : "");
    }
    pumpFor (std::chrono::milliseconds (200));
    for (int round = 0; round < 3; ++round)
    {
        // The server may have dropped some of these sockets by now; sendText discards the result,
        // so the loop carries on over them.
        for (const auto socket : slow)
            sendText (socket, "E"); // one more header byte each, as a slow client sends them
        EXPECT_EQ (send (get (port, "/" + token + "/hello.txt")).status, 200) << "round " << round;
        const auto call = send (jsonPost (port, token, "call", R"({"name":"echo","args":[7]})"));
        EXPECT_EQ (call.status, 200) << "round " << round;
        EXPECT_EQ (call.body, "7");
    }
    for (const auto socket : slow)
        closeConnection (socket);
    // The server notices the closed sockets in its own time, so the count is polled in 10 ms steps
    // for about 5 s before it has to be 0.
    for (int i = 0; i < 500 && web::bridgeConnections() > 0; ++i)
        pumpFor (std::chrono::milliseconds (10));
    EXPECT_EQ (web::bridgeConnections(), 0);
}

// A request must arrive whole before its deadline: a client that sends a header byte every half
// second is answered nothing and its connection ends, so its slot comes free.
TEST_F (Bridge, ASlowRequestLosesItsConnectionAtItsDeadline)
{
    const auto slow = connectLoopback (port);
    const auto start = std::chrono::steady_clock::now();
    // The loop below stops one character short, so the blank line that ends the head is never
    // complete. At a byte every half second, about 80 bytes fit into the 40 s.
    const std::string head = get (port, "/" + token + "/hello.txt");
    bool ended = false;
    // The head is never finished: without a deadline each byte would keep the connection open.
    for (size_t i = 0; i + 1 < head.size() && ! ended && std::chrono::steady_clock::now() - start < std::chrono::seconds (40); ++i)
    {
        sendText (slow, head.substr (i, 1));
        // Sleeps without running the message loop, so the deadline has to end the connection
        // without help from the message thread.
        std::this_thread::sleep_for (std::chrono::milliseconds (500));
        ended = os::peerClosed (slow);
    }
    EXPECT_TRUE (ended) << "the connection was still open after 40 s";
    closeConnection (slow);
    for (int i = 0; i < 500 && web::bridgeConnections() > 0; ++i)
        pumpFor (std::chrono::milliseconds (10));
    EXPECT_EQ (web::bridgeConnections(), 0);
}

// What a slot is still refused for: every one holding a whole request that is being answered.
TEST_F (Bridge, CapsConnectionsThatHoldWholeRequests)
{
    std::vector<std::future<HttpReply>> held;
    // Each client needs a thread of its own, as httpExchange blocks until its reply and the hold
    // function gives none by itself.
    for (int i = 0; i < 32; ++i)
        held.push_back (std::async (std::launch::async, [this] { return httpExchange (port, jsonPost (port, token, "call", R"({"name":"hold","args":[]})")); }));
    for (int i = 0; i < 5000 && session->pendingCalls() < 32; ++i)
        pumpFor (std::chrono::milliseconds (1));
    // A 503 proves the cap only when all 32 slots are known to hold an accepted call, so the test
    // stops here if fewer arrived.
    ASSERT_EQ (session->pendingCalls(), 32);
    EXPECT_EQ (send (get (port, "/" + token + "/hello.txt")).status, 503);
    session.reset(); // the held calls are answered gone
    for (auto& reply : held)
        EXPECT_EQ (whilePumping ([&reply] { return reply.get(); }).status, 410);
    for (int i = 0; i < 500 && web::bridgeConnections() > 0; ++i)
        pumpFor (std::chrono::milliseconds (10));
    EXPECT_EQ (web::bridgeConnections(), 0);
}

// 410 goes to a call that was accepted before its view closed; a new call under the same token
// finds no session and gets 404.
TEST_F (Bridge, PendingCallsAreAnsweredGoneWhenTheViewCloses)
{
    // Started by hand because send() returns only with the reply, which would leave no moment to
    // close the view in between.
    auto reply = std::async (std::launch::async, [this] { return httpExchange (port, jsonPost (port, token, "call", R"({"name":"hold","args":[]})")); });
    for (int i = 0; i < 2000 && session->pendingCalls() == 0; ++i)
        pumpFor (std::chrono::milliseconds (1));
    ASSERT_EQ (session->pendingCalls(), 1);
    session.reset();
    EXPECT_EQ (whilePumping ([&reply] { return reply.get(); }).status, 410);

    // A completion that runs after its view has gone reaches nobody.
    observed.heldCompletion (juce::var (1));
    EXPECT_EQ (send (jsonPost (port, token, "call", R"({"name":"echo","args":[]})")).status, 404);
}

// The completion runs about 300 ms after the native function has returned and outside its
// callback; the client must still be waiting, get the value as its body, and leave no pending call
// behind.
TEST_F (Bridge, AHeldCallIsAnsweredWhenItsCompletionRunsLater)
{
    auto reply = std::async (std::launch::async, [this] { return httpExchange (port, jsonPost (port, token, "call", R"({"name":"hold","args":[]})")); });
    // Waits for the completion itself, since that is what runs next; the hold function stores it
    // on this same thread while the loop is pumped.
    for (int i = 0; i < 2000 && ! observed.heldCompletion; ++i)
        pumpFor (std::chrono::milliseconds (1));
    ASSERT_TRUE (observed.heldCompletion);
    pumpFor (std::chrono::milliseconds (300));
    observed.heldCompletion (juce::JSON::parse (R"({"ok":true,"saved":true})"));
    const auto answered = whilePumping ([&reply] { return reply.get(); });
    EXPECT_EQ (answered.status, 200);
    EXPECT_EQ (answered.body, R"({"ok":true,"saved":true})");
    EXPECT_EQ (session->pendingCalls(), 0);
}

TEST_F (Bridge, StreamCarriesEventsAndOnlyTheAllowListedPageFunctions)
{
    const auto stream = connectLoopback (port);
    sendText (stream, get (port, "/" + token + "/_bridge/events"));
    // A line starting with a colon is a comment in the event-stream format, which a page ignores;
    // here it shows that the stream is up before anything is emitted. readUntil does not pump, so
    // the stream must open and deliver without the message loop turning.
    const auto opened = readUntil (stream, ": open");
    EXPECT_NE (opened.find ("text/event-stream"), std::string::npos);

    session->emitEventIfBrowserIsVisible ("vantorPaletteAction", juce::JSON::parse (R"({"action":"closed","restore":false})"));
    // The name must match exactly, so the allowed one with brackets is refused. Both refusals come
    // before the allowed call: once its name has arrived, a leaked alert would already be in the
    // text.
    EXPECT_FALSE (session->callPageFunction ("alert"));
    EXPECT_FALSE (session->callPageFunction ("QWPaletteOpen()"));
    EXPECT_TRUE (session->callPageFunction ("QWPaletteOpen"));
    const auto text = readUntil (stream, "QWPaletteOpen");
    // A message is one data line and an empty line. The newlines stand outside the raw string so
    // that they are real line ends.
    EXPECT_NE (text.find (R"(data: {"event":"vantorPaletteAction","payload":{"action":"closed","restore":false}})" "\n\n"), std::string::npos);
    EXPECT_NE (text.find (R"(data: {"call":"QWPaletteOpen"})" "\n\n"), std::string::npos);
    EXPECT_EQ (text.find ("alert"), std::string::npos);

    // The stream ends with its view.
    session.reset();
    // Drains what is still buffered, so that the receive below sees the state of the connection. A
    // quiet stream that is still open would give 0 there, and only an ended one gives less.
    readAll (stream, std::chrono::milliseconds (3000));
    char byte;
    EXPECT_LT (os::receiveSome (stream, &byte, 1, 0), 0) << "the server has closed the stream";
    closeConnection (stream);
}
} // namespace
} // namespace vantor
