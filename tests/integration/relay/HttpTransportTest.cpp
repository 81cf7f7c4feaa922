/*
 * Drives a BeastHttpTransport over loopback connections against a scripted relay, and compares
 * what the client reports with what the relay saw. A test queues a response for a path, then sends
 * a request either through send, which gives one result, or through stream, which gives a head,
 * pieces of the body and an end. Callbacks arrive on the network thread, so the test thread waits
 * on a recorder, a hold or the relay's outcome before it looks at the results. The response has to
 * be queued before the request goes out, because the relay answers an unscripted request with an
 * error status.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "Platform/Network/BeastHttpTransport.h"
#include "Platform/Network/NetworkThread.h"
#include "support/net/FakeRelay.h"
#include "support/ManualExecutor.h"
#include "support/net/HttpRecorder.h"

namespace wistrel::test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The relay is declared before the transport, so it is built first and destroyed last. Each test
// gets a fresh pair, which is why request indexes start at 0 in each of them, while the network
// thread is shared by all tests.
class HttpTransportTest : public ::testing::Test {
protected:
    // Leaves the method at its default, which reaches the relay as POST. Both deadlines are 5 s,
    // far more than a loopback exchange needs, so a test about timeouts has to shorten one itself.
    HttpRequest post(const std::string& path, std::string body = "{}") {
        HttpRequest request;
        request.url = relay.baseURL() + path;
        request.headers = {{"Content-Type", "application/json"}};
        request.body = std::move(body);
        request.timeout = 5s;
        request.idleTimeout = 5s;
        return request;
    }

    // Blocks the test thread until the result is there. If no completion comes, the caller gets an
    // ordinary error and its ok() check fails, instead of an empty value being dereferenced.
    Result<HttpResponse> send(HttpRequest request) {
        auto result = sendAndWait(transport, std::move(request));
        if (!result) return Error("test", 0, "no completion");
        return std::move(*result);
    }

    FakeRelay relay;
    BeastHttpTransport transport{NetworkThread::shared()};
};

TEST_F(HttpTransportTest, PostArrivesAsSentAndTheAnswerComesBackWhole) {
    // The explicit length keeps the bytes after the embedded zero, where a plain C string would
    // stop. The 19 bytes are 16 of JSON, with the accented letter taking two, then a zero, 0xFF
    // and the literal's own terminating zero.
    const std::string body = std::string("{\"text\":\"caf\xC3\xA9\"}\0\xFF", 19);
    HttpRequest request = post("/api/polish?mode=x", body);
    request.headers = {{"Content-Type", "application/json"},
                       {"Authorization", "Bearer relay-token"},
                       {"X-Session-ID", ""},
                       {"X-Repeat", "a"},
                       {"X-Repeat", "b"}};
    auto answer = FakeResponse::raw(201, "not json \xFF\xFE", "text/plain");
    answer.headers.push_back({"X-Empty", ""});
    relay.enqueue("/api/polish", answer);

    auto result = send(request);
    ASSERT_TRUE(result.ok()) << result.error().description();
    EXPECT_EQ(result.value().status, 201);
    EXPECT_EQ(result.value().body, "not json \xFF\xFE");
    EXPECT_EQ(findHeader(result.value().headers, "content-type"), "text/plain");
    // An empty header value and a missing header are different answers: the first is an empty
    // string, the second is nullopt.
    EXPECT_EQ(findHeader(result.value().headers, "X-Empty"), "");
    EXPECT_EQ(findHeader(result.value().headers, "X-Absent"), std::nullopt);

    auto seen = relay.requests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].method, "POST");
    EXPECT_EQ(seen[0].path, "/api/polish");
    EXPECT_EQ(seen[0].query, "mode=x");
    EXPECT_EQ(seen[0].body, body);
    EXPECT_EQ(seen[0].header("Host"), "127.0.0.1:" + std::to_string(relay.port()));
    EXPECT_EQ(seen[0].header("Content-Length"), std::to_string(body.size()));
    // A header with an empty value is still sent, not dropped. Accept was not among the caller's
    // headers, so the relay must not see one.
    EXPECT_EQ(seen[0].header("X-Session-ID"), "");
    EXPECT_EQ(seen[0].header("Accept"), std::nullopt);
    // The caller's headers keep their order and duplicates, after Host.
    std::vector<HttpHeader> callerHeaders;
    // Host and Content-Length are the two headers the transport adds by itself. With them taken
    // out, the comparison is exact, so a further header added by the transport would fail the test
    // as surely as a lost or reordered one.
    for (const auto& h : seen[0].headers) {
        if (h.name != "Host" && h.name != "Content-Length") callerHeaders.push_back(h);
    }
    EXPECT_EQ(callerHeaders, request.headers);
    EXPECT_EQ(seen[0].headers.front().name, "Host");
}

TEST_F(HttpTransportTest, EmptyBodyIsSentWithContentLengthZero) {
    relay.enqueue("/api/token", FakeResponse::empty(200));
    HttpRequest request = post("/api/token", "");
    // Replaces the Content-Type set by post(), so the check below shows that the transport does
    // not supply one of its own.
    request.headers = {{"Authorization", "Bearer d"}};
    auto result = send(request);
    ASSERT_TRUE(result.ok());
    EXPECT_EQ(result.value().body, "");
    auto seen = relay.requests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].body, "");
    EXPECT_EQ(seen[0].header("Content-Length"), "0");
    EXPECT_EQ(seen[0].header("Content-Type"), std::nullopt);
}

TEST_F(HttpTransportTest, EveryStatusIsAResponseWithItsBody) {
    // A case without a scripted response relies on the relay's built-in answers: 404 for a path it
    // does not know, 405 for a wrong method and 500 when nothing is queued. An HTTP error status
    // is a successful result for the transport, and callers have to look at the status themselves.
    struct Case {
        std::string path;
        std::string method;
        std::optional<FakeResponse> scripted;
        int status;
    };
    const std::vector<Case> cases = {
        {"/api/token", "POST", FakeResponse::json(200, {{"token", "t"}}), 200},
        {"/api/devices/register", "POST", FakeResponse::json(409, {{"error", "exists"}}), 409},
        {"/api/token", "POST", FakeResponse::json(401, {{"error", "no"}}), 401},
        {"/api/events", "POST", FakeResponse::raw(500, "oops", "text/plain"), 500},
        {"/api/polish", "POST", FakeResponse::raw(599, "", ""), 599},
        {"/api/corrections", "POST", FakeResponse::empty(204), 204},
        {"/api/unknown", "POST", std::nullopt, 404},
        {"/api/token", "GET", std::nullopt, 405},
        {"/api/enhance", "POST", std::nullopt, 500},  // nothing scripted
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.method + " " + c.path);
        // Each queued response is used up by the request that follows, so the two scripted
        // /api/token cases do not mix and the later GET finds nothing left over.
        if (c.scripted) relay.enqueue(c.path, *c.scripted);
        HttpRequest request = post(c.path);
        request.method = c.method;
        auto result = send(request);
        ASSERT_TRUE(result.ok()) << result.error().description();
        EXPECT_EQ(result.value().status, c.status);
        if (c.scripted) {
            EXPECT_EQ(result.value().body, c.scripted->body);
        }
    }
}

TEST_F(HttpTransportTest, TotalDeadlineCoversTheHeadAndTheBody) {
    struct Case {
        const char* name;
        FakeResponse response;
    };
    FakeResponse slowHead = FakeResponse::json(200, {});
    slowHead.delayBeforeHead = 3s;
    FakeResponse slowBody;
    slowBody.chunks = std::vector<std::string>{"{", "\"a\"", ":1}"};
    // The chunks leave at about 0, 120 and 240 ms. Each gap is shorter than the 150 ms deadline,
    // so a timer restarted by every chunk would let this answer through. A deadline for the whole
    // exchange expires between the second and the third chunk.
    slowBody.delayBetweenChunks = 120ms;
    for (auto& c : std::vector<Case>{{"slow head", slowHead}, {"slow body", slowBody}}) {
        SCOPED_TRACE(c.name);
        relay.enqueue("/api/polish", c.response);
        // Taken before sending, so it is the index this request will get in the relay's list.
        const std::size_t index = relay.requests().size();
        HttpRequest request = post("/api/polish");
        request.timeout = 150ms;
        const auto start = Clock::now();
        auto result = send(request);
        const auto took = Clock::now() - start;
        ASSERT_FALSE(result.ok());
        EXPECT_TRUE(isHttpError(result.error(), HttpErrorCode::timedOut)) << result.error().description();
        EXPECT_EQ(result.error().description(), "The request timed out.");
        // The lower bound allows 10 ms of timer slack under the 150 ms deadline. The upper bound
        // is generous for a slow machine, yet half of the 3 s head delay, so it shows that the
        // client did not wait for the relay.
        EXPECT_GE(took, 140ms);
        EXPECT_LT(took, 1500ms);
        // The relay notices the closed connection on its own time, so its verdict may be read only
        // after this wait.
        ASSERT_TRUE(relay.waitForOutcome(index));
        EXPECT_TRUE(relay.requests()[index].clientDisconnectedEarly);
    }
}

TEST_F(HttpTransportTest, StreamDeliversChunksAsTheyArriveAndEnds) {
    // Split inside a UTF-8 sequence, inside a CRLF and inside a line; no final line break.
    const std::vector<std::string> chunks = {"data: {\"type\":\"delta\",\"text\":\"\xE4", "\xBD\xA0\"}\r",
                                             "\ndata: {\"ty", "pe\":\"done\"}"};
    auto hold = std::make_shared<FakeHold>();
    FakeResponse response = FakeResponse::eventStream(chunks);
    response.hold = hold;
    // The relay sends one chunk and then stops until release(). A transport that collected the
    // whole body before reporting it would get stuck at the first wait below.
    response.holdAfterChunks = 1;
    relay.enqueue("/api/enhance", response);

    StreamRecorder recorder;
    HttpRequest request = post("/api/enhance");
    request.headers.push_back({"Accept", "text/event-stream"});
    auto handle = transport.stream(request, recorder.handler());

    // The first chunk is delivered while the relay still holds the rest.
    ASSERT_TRUE(recorder.waitForBody(chunks[0].size()));
    ASSERT_TRUE(hold->waitUntilHeld());
    EXPECT_EQ(recorder.body(), chunks[0]);
    // No end may be reported while the relay still has chunks to send.
    EXPECT_FALSE(recorder.end());
    ASSERT_TRUE(recorder.head());
    EXPECT_EQ(recorder.head()->status, 200);
    EXPECT_EQ(findHeader(recorder.head()->headers, "Content-Type"), "text/event-stream");
    hold->release();

    ASSERT_TRUE(recorder.waitForEnd());
    EXPECT_TRUE(recorder.end()->ok());
    // The pieces are joined before comparing, because the transport passes bytes on without
    // mending the split character or line ending. How the later chunks are grouped into callbacks
    // is left open.
    EXPECT_EQ(recorder.body(), chunks[0] + chunks[1] + chunks[2] + chunks[3]);
    auto calls = recorder.calls();
    EXPECT_EQ(calls.front().kind, StreamRecorder::Kind::head);
    EXPECT_EQ(calls.back().kind, StreamRecorder::Kind::end);
}

// The end is ok even for a 401, because it tells whether the transfer completed and not what the
// server decided. The reason for the refusal is in the body, so that has to be delivered too.
TEST_F(HttpTransportTest, StreamOfAnErrorStatusStillGivesHeadAndBody) {
    relay.enqueue("/api/enhance", FakeResponse::json(401, {{"error", "expired"}}));
    StreamRecorder recorder;
    auto handle = transport.stream(post("/api/enhance"), recorder.handler());
    ASSERT_TRUE(recorder.waitForEnd());
    EXPECT_EQ(recorder.head()->status, 401);
    EXPECT_EQ(recorder.body(), R"({"error":"expired"})");
    EXPECT_TRUE(recorder.end()->ok());
}

TEST_F(HttpTransportTest, StreamHeadDeadline) {
    FakeResponse response = FakeResponse::eventStream({"data: x\n"});
    response.delayBeforeHead = 3s;
    relay.enqueue("/api/enhance", response);
    StreamRecorder recorder;
    HttpRequest request = post("/api/enhance");
    // For a stream, this deadline limits the wait for the head. The idle deadline stays at 5 s, so
    // it cannot be the one that fires within the 1500 ms allowed below.
    request.timeout = 150ms;
    request.idleTimeout = 5s;
    const auto start = Clock::now();
    auto handle = transport.stream(request, recorder.handler());
    ASSERT_TRUE(recorder.waitForEnd());
    EXPECT_LT(Clock::now() - start, 1500ms);
    // The single call is the end with its error. A head that never came is not reported.
    EXPECT_EQ(recorder.callCount(), 1u);
    EXPECT_TRUE(isHttpError(recorder.end()->error(), HttpErrorCode::timedOut));
}

TEST_F(HttpTransportTest, StreamIdleDeadlineIsPerGapNotTotal) {
    // Gaps shorter than the idle deadline: the stream lasts longer than either deadline and succeeds.
    FakeResponse steady = FakeResponse::eventStream({"a", "b", "c", "d", "e", "f", "g", "h"});
    // Eight chunks have seven gaps of 80 ms, 560 ms in total, which is longer than the 400 ms of
    // either deadline. The check for at least 550 ms proves that the stream really outlasted them.
    steady.delayBetweenChunks = 80ms;
    relay.enqueue("/api/enhance", steady);
    StreamRecorder ok;
    HttpRequest request = post("/api/enhance");
    request.timeout = 400ms;
    request.idleTimeout = 400ms;
    const auto start = Clock::now();
    auto first = transport.stream(request, ok.handler());
    ASSERT_TRUE(ok.waitForEnd());
    EXPECT_TRUE(ok.end()->ok()) << ok.end()->error().description();
    EXPECT_EQ(ok.body(), "abcdefgh");
    EXPECT_GE(Clock::now() - start, 550ms);

    // One gap longer than the idle deadline fails the stream after what came before it.
    FakeResponse stalled = FakeResponse::eventStream({"a", "b"});
    stalled.delayBetweenChunks = 3s;
    relay.enqueue("/api/enhance", stalled);
    StreamRecorder timedOut;
    // The roles are now apart: with 5 s for the head and 150 ms for a gap, the 3 s pause can only
    // trip the idle deadline.
    request.idleTimeout = 150ms;
    request.timeout = 5s;
    auto second = transport.stream(request, timedOut.handler());
    ASSERT_TRUE(timedOut.waitForEnd(3s));
    EXPECT_EQ(timedOut.body(), "a");
    EXPECT_TRUE(isHttpError(timedOut.end()->error(), HttpErrorCode::timedOut));
    // Index 1 is the second request of this test. The steady stream was index 0.
    ASSERT_TRUE(relay.waitForOutcome(1));
    EXPECT_TRUE(relay.requests()[1].clientDisconnectedEarly);
}

TEST_F(HttpTransportTest, CancelMidStreamClosesTheConnectionAndSilencesCallbacks) {
    auto hold = std::make_shared<FakeHold>();
    FakeResponse response = FakeResponse::eventStream({"data: 1\n", "data: 2\n", "data: 3\n"});
    response.hold = hold;
    response.holdAfterChunks = 1;
    relay.enqueue("/api/enhance", response);

    StreamRecorder recorder;
    auto handle = transport.stream(post("/api/enhance"), recorder.handler());
    // The first chunk is 8 bytes long, so the stream is known to be running when it is cancelled.
    ASSERT_TRUE(recorder.waitForBody(8));
    handle.cancel();
    // Counted right after cancel() returns. The test demands that no callback is made from this
    // point on, not even one for data already on its way.
    const std::size_t callsAtCancel = recorder.callCount();

    // Waiting before the release shows that the connection was closed by the cancel itself, while
    // the relay was still holding back the other chunks.
    ASSERT_TRUE(relay.waitForOutcome(0));
    EXPECT_TRUE(relay.requests()[0].clientDisconnectedEarly);
    hold->release();
    // The absence of a callback cannot be waited for, so late ones get some time to show up. A
    // cancelled stream does not report an end either, and its owner must not wait for one.
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(recorder.callCount(), callsAtCancel);
    EXPECT_FALSE(recorder.end());
    handle.cancel();  // twice is harmless
}

TEST_F(HttpTransportTest, CancelledSendNeverCompletes) {
    auto hold = std::make_shared<FakeHold>();
    FakeResponse response = FakeResponse::json(200, {});
    response.hold = hold;
    relay.enqueue("/api/events", response);
    std::atomic<int> completions{0};
    auto handle = transport.send(post("/api/events"), [&](Result<HttpResponse>) { ++completions; });
    // Once the relay holds the answer, the request has surely arrived, so the cancel hits an
    // exchange in progress and not one that has yet to start.
    ASSERT_TRUE(hold->waitUntilHeld());
    handle.cancel();
    ASSERT_TRUE(relay.waitForOutcome(0));
    EXPECT_TRUE(relay.requests()[0].clientDisconnectedEarly);
    hold->release();
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(completions.load(), 0);
}

TEST_F(HttpTransportTest, BrokenAnswersAreErrorsNotCrashes) {
    // The expected codes follow one rule. A connection that ends too soon is connectionLost,
    // whether it was closed or reset and whether or not a head had arrived. Bytes that cannot be
    // read as HTTP are badResponse.
    struct Case {
        const char* name;
        FakeResponse response;
        HttpErrorCode expected;
    };
    FakeResponse resetAfterBody = FakeResponse::truncated(200, "{\"te", 40);
    resetAfterBody.ending = FakeResponse::Ending::reset;
    // A chunked body is complete only when its last, empty chunk arrives. Without that, a closed
    // connection has to count as a loss, or a cut-off stream would pass for a finished one.
    FakeResponse unfinishedStream = FakeResponse::eventStream({"data: 1\n"});
    unfinishedStream.ending = FakeResponse::Ending::close;
    FakeResponse closeBeforeHead;
    closeBeforeHead.ending = FakeResponse::Ending::closeBeforeHead;
    const std::vector<Case> cases = {
        {"truncated body", FakeResponse::truncated(200, "{\"text\":", 100), HttpErrorCode::connectionLost},
        {"reset after part of the body", resetAfterBody, HttpErrorCode::connectionLost},
        {"reset before the head", FakeResponse::connectionReset(), HttpErrorCode::connectionLost},
        {"closed before the head", closeBeforeHead, HttpErrorCode::connectionLost},
        {"chunked body without its last chunk", unfinishedStream, HttpErrorCode::connectionLost},
        {"not HTTP", FakeResponse::garbage("SSH-2.0-OpenSSH_9.2\r\n\r\n"), HttpErrorCode::badResponse},
        {"bad status line", FakeResponse::garbage("HTTP/1.1 2x0 OK\r\nContent-Length: 0\r\n\r\n"),
         HttpErrorCode::badResponse},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        relay.enqueue("/api/polish", c.response);
        auto result = send(post("/api/polish"));
        ASSERT_FALSE(result.ok());
        EXPECT_TRUE(isHttpError(result.error(), c.expected)) << result.error().description();

        // The same broken answer is queued again for the streaming call, which must report the
        // same code through its end callback.
        relay.enqueue("/api/enhance", c.response);
        StreamRecorder recorder;
        auto handle = transport.stream(post("/api/enhance"), recorder.handler());
        ASSERT_TRUE(recorder.waitForEnd());
        EXPECT_TRUE(isHttpError(recorder.end()->error(), c.expected)) << recorder.end()->error().description();
    }
}

TEST_F(HttpTransportTest, ConnectionFailuresNeverQuoteTheRequest) {
    const std::string secret = "SECRET-TOKEN-123";
    // The secret sits in the places a request can carry one: the query, a header value and the
    // user part of the URL. The cases fail at different stages, from parsing the URL to the TLS
    // handshake, and each stage builds its own chance to quote its input.
    struct Case {
        const char* name;
        std::string url;
        HttpHeaders headers;
        HttpErrorCode expected;
    };
    // A port that was open a moment ago and is closed now.
    std::string closedPort;
    {
        // Leaving this block destroys the relay and frees its port, so a later connection to that
        // number is refused.
        FakeRelay gone;
        closedPort = std::to_string(gone.port());
    }
    const std::string loopback = "127.0.0.1:" + std::to_string(relay.port());
    const std::vector<Case> cases = {
        {"https to a plain HTTP port", "https://" + loopback + "/api/token?token=" + secret,
         {{"Authorization", "Bearer " + secret}}, HttpErrorCode::secureConnectionFailed},
        {"refused", "http://127.0.0.1:" + closedPort + "/api/token?token=" + secret,
         {{"Authorization", "Bearer " + secret}}, HttpErrorCode::cannotConnect},
        {"not a URL", "relay/api/token?token=" + secret, {}, HttpErrorCode::invalidURL},
        {"unsupported scheme", "ftp://" + loopback + "/?token=" + secret, {}, HttpErrorCode::invalidURL},
        {"user information", "http://user:" + secret + "@" + loopback + "/", {}, HttpErrorCode::invalidURL},
        {"empty label in the host name", "https://a..b/api/token?token=" + secret, {}, HttpErrorCode::invalidURL},
        {"header value with a line break", "http://" + loopback + "/api/token",
         {{"Authorization", "Bearer " + secret + "\r\nX-Injected: 1"}}, HttpErrorCode::invalidRequest},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HttpRequest request;
        request.url = c.url;
        request.headers = c.headers;
        request.timeout = 3s;
        auto result = send(request);
        ASSERT_FALSE(result.ok());
        EXPECT_TRUE(isHttpError(result.error(), c.expected)) << result.error().description();
        EXPECT_THAT(result.error().description(), ::testing::Not(::testing::HasSubstr(secret)));
        EXPECT_THAT(result.error().description(), ::testing::Not(::testing::HasSubstr("127.0.0.1")));

        StreamRecorder recorder;
        auto handle = transport.stream(request, recorder.handler());
        ASSERT_TRUE(recorder.waitForEnd());
        // Even a request that fails before connecting is reported through the handler, as one end
        // and no head.
        EXPECT_EQ(recorder.callCount(), 1u);
        EXPECT_TRUE(isHttpError(recorder.end()->error(), c.expected));
    }
    // Nothing with a line break ever reached the relay.
    for (const auto& seen : relay.requests()) EXPECT_EQ(seen.header("X-Injected"), std::nullopt);
}

TEST_F(HttpTransportTest, CallbacksRunOnTheNetworkThread) {
    relay.enqueue("/api/token", FakeResponse::json(200, {}));
    std::promise<bool> onNetworkThread;
    // The thread is checked inside the callback and handed over through the promise, since the
    // test thread cannot observe it from outside. The future may be fetched after sending, because
    // the promise keeps a value that was set earlier.
    auto handle = transport.send(post("/api/token"), [&](Result<HttpResponse>) {
        onNetworkThread.set_value(NetworkThread::shared().isCurrentThread());
    });
    auto future = onNetworkThread.get_future();
    ASSERT_EQ(future.wait_for(5s), std::future_status::ready);
    EXPECT_TRUE(future.get());
}

// Takes the request by value so that the coroutine owns it across the suspension. The transport
// and the resumedOn target are not owned and must outlive the task. The thread is noted after
// co_await, which shows where the coroutine was resumed.
Task<Result<HttpResponse>> awaitSend(HttpTransport& transport, HttpRequest request, std::thread::id* resumedOn) {
    auto result = co_await sendRequest(transport, std::move(request));
    *resumedOn = std::this_thread::get_id();
    co_return result;
}

TEST_F(HttpTransportTest, AwaitedRequestResumesOnTheExecutorAndStopCancelsIt) {
    ManualExecutor executor;
    std::thread::id resumedOn;

    relay.enqueue("/api/polish", FakeResponse::json(200, {{"text", "ok"}}));
    auto done = spawn(executor, awaitSend(transport, post("/api/polish"), &resumedOn));
    // The executor runs on the test thread, and only while it is driven like this. The network
    // thread finishes the request, but the coroutine continues here, which is why resumedOn equals
    // the current thread.
    ASSERT_TRUE(executor.runUntil([&] { return done.isDone(); }));
    ASSERT_TRUE(done.value()->ok());
    EXPECT_EQ(done.value()->value().body, R"({"text":"ok"})");
    EXPECT_EQ(resumedOn, std::this_thread::get_id());

    auto hold = std::make_shared<FakeHold>();
    FakeResponse held = FakeResponse::json(200, {});
    held.hold = hold;
    relay.enqueue("/api/polish", held);
    auto cancelled = spawn(executor, awaitSend(transport, post("/api/polish"), &resumedOn));
    // Takes the coroutine up to its co_await so that the request goes out. The next wait blocks
    // the only thread that drives the executor, so without this step the relay would have nothing
    // to hold.
    executor.runUntilIdle();
    ASSERT_TRUE(hold->waitUntilHeld());
    cancelled.cancel();
    ASSERT_TRUE(executor.runUntil([&] { return cancelled.isDone(); }));
    // Unlike a cancelled transport.send, whose callback stays silent, a cancelled task still
    // finishes and returns a cancellation error. The executor has to be driven once more for that.
    EXPECT_TRUE(cancelled.value()->error().isCancelled());
    ASSERT_TRUE(relay.waitForOutcome(1));
    EXPECT_TRUE(relay.requests()[1].clientDisconnectedEarly);
    hold->release();
}

}  // namespace
}  // namespace wistrel::test
