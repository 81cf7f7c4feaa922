/*
 * Feeds EnhanceService scripted event streams from the fake relay and checks which callbacks run,
 * in what order and on which thread. Events are received off the test's thread and posted to the
 * main executor, so a callback runs only while the test pumps that executor. A test therefore
 * queues an answer, attaches its callbacks, starts the service and then pumps. Held streams stop
 * after their first chunk, which gives cancel, restart and release a fixed point at which to act.
 */
#include <gtest/gtest.h>

#include <thread>

#include "support/net/RelayClientFixture.h"
#include "Services/EnhanceService.h"

namespace wistrel {
namespace {

using test::FakeHold;
using test::FakeResponse;
using namespace std::chrono_literals;

const std::string kEnhance = "/api/enhance";

// Every callback as one line, in the order they ran, each checked to run on
// the test's thread (the ManualExecutor's).
class Recorder {
public:
    // Must be built on the test's thread, whose id it takes as the expected one. The callbacks
    // capture this, so the recorder has to stay in place for as long as they can run.
    explicit Recorder(EnhanceService& service) : thread_(std::this_thread::get_id()) {
        service.onSkillDetected = [this](const std::string& id, const std::string& name) {
            add("skill " + id + " " + name);
        };
        service.onDelta = [this](const std::string& text) { add("delta " + text); };
        service.onDone = [this](std::int64_t total) { add("done " + std::to_string(total)); };
        service.onError = [this](const std::string& message) { add("error " + message); };
    }
    const std::vector<std::string>& calls() const { return calls_; }
    bool offThread() const { return offThread_; }

private:
    void add(std::string call) {
        // The flag is never cleared, so one call on a wrong thread is enough to fail the final
        // check.
        if (std::this_thread::get_id() != thread_) offThread_ = true;
        calls_.push_back(std::move(call));
    }
    std::thread::id thread_;
    std::vector<std::string> calls_;
    bool offThread_ = false;
};

class EnhanceServiceTest : public test::RelayClientFixture {
protected:
    void start(EnhanceService& service, std::optional<std::string> appId = std::nullopt,
               std::optional<std::string> context = std::nullopt,
               std::optional<std::string> sessionId = std::nullopt) {
        // The fixed values here are the ones the request test compares with, so both have to
        // change together.
        service.start("make this better", "auto", "relay-token", "INSTALL-1", std::move(appId), std::move(context),
                      std::move(sessionId));
    }
    // Queues a stream that stops after its first chunk until the hold is released.
    std::shared_ptr<FakeHold> enqueueHeldStream(std::vector<std::string> chunks) {
        // Shared with the queued response, so the test can still release the stream after the
        // local response is gone.
        auto hold = std::make_shared<FakeHold>();
        auto response = FakeResponse::eventStream(std::move(chunks));
        response.hold = hold;
        response.holdAfterChunks = 1;
        relay->enqueue(kEnhance, response);
        return hold;
    }
    // Lets the stream run to its end: the relay has answered, and what the
    // client posted has run.
    void settle(std::size_t requestIndex = 0) {
        // A failed assertion here leaves this helper only; the calling test goes on to its own
        // checks.
        ASSERT_TRUE(relay->waitForOutcome(requestIndex));
        // The condition is never true, so this pumps for the full 300 ms. That gives an unwanted
        // late callback time to show itself.
        executor->runUntil([] { return false; }, 300ms);
    }
};

TEST_F(EnhanceServiceTest, AStreamSplitInsideUtf8AndCrLfGivesExactlyTheExpectedCallbacks) {
    // The breaks fall inside the key "name", between CR and LF, after the first byte of C3 A9 and
    // before the last byte of E4 B8 AD. Decoding each chunk by itself would damage both
    // characters, and taking CR and LF in separate chunks as two line ends would add an empty
    // line.
    relay->enqueue(kEnhance, FakeResponse::eventStream({
                                 "event: message\r\ndata: {\"type\":\"skill\",\"skill\":\"auto\",\"na",
                                 "me\":\"Auto\"}\r",
                                 "\ndata: {\"type\":\"delta\",\"text\":\"caf\xC3",
                                 "\xA9 \xE4\xB8",
                                 "\xAD\"}\r\n: keep-alive\r\n\r\n",
                                 "data:{\"type\":\"delta\",\"text\":\"no space\"}\n",
                                 "data: [DONE]\n",
                                 "data: {\"type\":\"skill\",\"skill\":\"auto\"}\r",
                                 "data: {\"type\":\"error\"}\n",
                                 "data: {\"type\":\"delta\",\"text\":\"after\"}\r\n",
                                 "data: {\"type\":\"done\"}\n",
                                 "data: {\"type\":\"done\",\"total_chars\":11}",
                             }));
    EnhanceService service;
    Recorder recorder(service);
    start(service);
    settle();
    // A lone CR ends a line, or the error after it would be lost. "data:" without a space, [DONE]
    // and a skill without a name give no callback. An error without a message becomes "Unknown
    // error", and a done without a count becomes 0. Neither error nor done ends the reading, and
    // the last line counts even without a line break.
    EXPECT_EQ(recorder.calls(), (std::vector<std::string>{
                                    "skill auto Auto",
                                    "delta caf\xC3\xA9 \xE4\xB8\xAD",
                                    "error Unknown error",
                                    "delta after",
                                    "done 0",
                                    "done 11",
                                }));
    EXPECT_FALSE(recorder.offThread());
}

TEST_F(EnhanceServiceTest, TheRequestCarriesTheDocumentedHeadersAndKeys) {
    struct Case {
        const char* name;
        std::optional<std::string> appId, context, sessionId;
        nlohmann::json extraKeys;
    };
    // An absent and an empty option differ: an empty app id is still sent, and an empty session id
    // still gives a header, but an empty context is dropped.
    const Case cases[] = {
        {"no options", std::nullopt, std::nullopt, std::nullopt, nlohmann::json::object()},
        {"empty app id is sent, empty context is not", "", "", "", {{"app_id", ""}}},
        {"every option", "org.gnome.gedit", "Dear team,", "ab12cd34",
         {{"app_id", "org.gnome.gedit"}, {"context", "Dear team,"}}},
    };
    // The relay lives through all cases and numbers requests from its start, so the index must run
    // on across them.
    std::size_t index = 0;
    for (const auto& c : cases) {
        // An empty stream is enough, since only the request is examined.
        relay->enqueue(kEnhance, FakeResponse::eventStream({}));
        EnhanceService service;
        start(service, c.appId, c.context, c.sessionId);
        ASSERT_TRUE(relay->waitForOutcome(index++)) << c.name;
        const auto request = relay->requests(kEnhance).back();
        EXPECT_EQ(request.method, "POST") << c.name;
        EXPECT_EQ(request.header("Content-Type"), "application/json") << c.name;
        EXPECT_EQ(request.header("Accept"), "text/event-stream") << c.name;
        EXPECT_EQ(request.header("Authorization"), "Bearer relay-token") << c.name;
        EXPECT_EQ(request.header("X-Session-ID"), c.sessionId) << c.name;
        // These four keys are in every request. The language is not among the arguments that
        // start() passes.
        nlohmann::json expected = {
            {"text", "make this better"}, {"skill", "auto"}, {"language", "zh"}, {"install_id", "INSTALL-1"}};
        expected.update(c.extraKeys);
        // Compares whole objects, so an unexpected key fails as well as a missing one. With every
        // option set, six keys are expected.
        EXPECT_EQ(request.json(), expected) << c.name;
    }
}

TEST_F(EnhanceServiceTest, FailuresReachOnErrorOnce) {
    // The second chunk is one unfinished line of 6 + 1,048,576 bytes, so the limit is passed
    // before any line break arrives. The delta before it is still delivered; the one after it is
    // not.
    auto tooLong = FakeResponse::eventStream({"data: {\"type\":\"delta\",\"text\":\"ok\"}\n",
                                              "data: " + std::string(1024 * 1024, 'x'),
                                              "\ndata: {\"type\":\"delta\",\"text\":\"never\"}\n"});
    struct Case {
        const char* name;
        FakeResponse response;
        std::vector<std::string> calls;
    };
    // With an error status the body is not read as events, so the delta sent with the 500 never
    // appears. A body that ends without done is silent: neither onDone nor onError runs.
    const Case cases[] = {
        {"status 401", FakeResponse::json(401, {{"type", "error"}}), {"error HTTP 401"}},
        {"status 500 with an event body", FakeResponse::raw(500, "data: {\"type\":\"delta\",\"text\":\"x\"}\n"),
         {"error HTTP 500"}},
        {"connection reset", FakeResponse::connectionReset(), {"error The network connection was lost."}},
        {"body ends without done", FakeResponse::eventStream({"data: {\"type\":\"ping\"}\n"}), {}},
        {"line over 1 MiB", tooLong, {"delta ok", std::string("error ") + EnhanceService::kLineTooLongMessage}},
    };
    std::size_t index = 0;
    for (const auto& c : cases) {
        relay->enqueue(kEnhance, c.response);
        EnhanceService service;
        Recorder recorder(service);
        start(service);
        settle(index++);
        EXPECT_EQ(recorder.calls(), c.calls) << c.name;
    }
}

TEST_F(EnhanceServiceTest, CancelMidStreamDisconnectsAndNoCallbackFollows) {
    auto hold = enqueueHeldStream({"data: {\"type\":\"delta\",\"text\":\"one\"}\n",
                                               "data: {\"type\":\"delta\",\"text\":\"two\"}\n"});

    EnhanceService service;
    Recorder recorder(service);
    start(service);
    // Pumps until the first delta has run, so the cancel falls between two events of an open
    // stream.
    ASSERT_TRUE(runUntil([&] { return !recorder.calls().empty(); }));
    ASSERT_TRUE(hold->waitUntilHeld());
    service.cancel();

    // Waits until the relay has noticed the disconnect. Releasing the hold earlier would let the
    // second chunk go out and blur the result.
    ASSERT_TRUE(relay->waitForOutcome(0));
    EXPECT_TRUE(relay->requests(kEnhance)[0].clientDisconnectedEarly);
    hold->release();
    executor->runUntil([] { return false; }, 300ms);
    EXPECT_EQ(recorder.calls(), std::vector<std::string>{"delta one"});
}

TEST_F(EnhanceServiceTest, AnEventAlreadyPostedDoesNotRunAfterCancel) {
    auto hold = enqueueHeldStream({"data: {\"type\":\"delta\",\"text\":\"posted\"}\n", "unused"});

    EnhanceService service;
    Recorder recorder(service);
    start(service);
    // Waits for the job without running it. The event is then already queued, so closing the
    // connection is not enough: cancel() must also disarm what was posted.
    ASSERT_TRUE(executor->waitForJob(5000ms)) << "the event was posted to the main executor";
    service.cancel();
    executor->runUntil([] { return false; }, 200ms);
    EXPECT_TRUE(recorder.calls().empty());
    // Frees the relay, which is still waiting to send the second chunk.
    hold->release();
}

TEST_F(EnhanceServiceTest, ASecondStartReplacesTheFirstStream) {
    auto hold = enqueueHeldStream({"data: {\"type\":\"delta\",\"text\":\"first\"}\n",
                                            "data: {\"type\":\"delta\",\"text\":\"first again\"}\n"});
    // Answers for one path are used in order: the first start gets the held stream, the second
    // gets this one.
    relay->enqueue(kEnhance, FakeResponse::eventStream({"data: {\"type\":\"delta\",\"text\":\"second\"}\n",
                                                        "data: {\"type\":\"done\",\"total_chars\":6}\n"}));

    EnhanceService service;
    Recorder recorder(service);
    start(service);
    // Waits without pumping, so the first delta can be posted but cannot run before the restart.
    ASSERT_TRUE(hold->waitUntilHeld());
    start(service);
    ASSERT_TRUE(relay->waitForOutcome(0));
    EXPECT_TRUE(relay->requests(kEnhance)[0].clientDisconnectedEarly);
    hold->release();
    // The second start made request 1; request 0 is the stream that was dropped.
    settle(1);
    // "first" was posted before the restart but had not run: it never does.
    EXPECT_EQ(recorder.calls(), (std::vector<std::string>{"delta second", "done 6"}));
}

TEST_F(EnhanceServiceTest, ReleasingTheClientCancelsItsStream) {
    auto hold = enqueueHeldStream({"data: {\"type\":\"delta\",\"text\":\"one\"}\n", "data: x\n"});
    // Declared outside the block because the callback refers to it and the check comes after the
    // client is gone.
    std::vector<std::string> calls;
    {
        auto service = std::make_unique<EnhanceService>();
        service->onDelta = [&calls](const std::string& text) { calls.push_back(text); };
        start(*service);
        ASSERT_TRUE(hold->waitUntilHeld());
    }
    ASSERT_TRUE(relay->waitForOutcome(0));
    EXPECT_TRUE(relay->requests(kEnhance)[0].clientDisconnectedEarly);
    hold->release();
    executor->runUntil([] { return false; }, 200ms);
    EXPECT_TRUE(calls.empty()) << "nothing runs once the client is gone";
}

TEST_F(EnhanceServiceTest, ACallbackMayReleaseOrRestartItsClient) {
    // There is no comma between the two literals, so both deltas arrive in one chunk and the
    // second may already be waiting when the first callback runs.
    relay->enqueue(kEnhance, FakeResponse::eventStream({"data: {\"type\":\"delta\",\"text\":\"a\"}\n"
                                                        "data: {\"type\":\"delta\",\"text\":\"b\"}\n"}));
    auto service = std::make_unique<EnhanceService>();
    int deltas = 0;
    service->onDelta = [&](const std::string&) {
        ++deltas;
        // Destroys the service while its own callback is running. Nothing captured may be used
        // after this line, which is why the count goes up first.
        service.reset();
    };
    start(*service);
    settle();
    EXPECT_EQ(deltas, 1);
}

TEST_F(EnhanceServiceTest, AnUnusableBaseURLIsReportedThroughOnError) {
    useInvalidBaseURL();
    EnhanceService service;
    Recorder recorder(service);
    start(service);
    // Nothing is sent, so there is no relay outcome to wait for; emptying the executor is enough.
    executor->runUntilIdle();
    EXPECT_EQ(recorder.calls(), std::vector<std::string>{"error Invalid relay URL"});
    EXPECT_TRUE(relay->requests().empty());
}

TEST_F(EnhanceServiceTest, TheHeadMustComeWithinTheStreamTimeout) {
    // 0.005 of a 60 s timeout. The head is delayed to 1500 ms, so without the limit the recorder
    // would show "delta late" instead.
    useTimeouts(RelayTimeouts{}.scaledBy(0.005));  // 300 ms
    auto response = FakeResponse::eventStream({"data: {\"type\":\"delta\",\"text\":\"late\"}\n"});
    response.delayBeforeHead = 1500ms;
    relay->enqueue(kEnhance, response);
    EnhanceService service;
    Recorder recorder(service);
    start(service);
    ASSERT_TRUE(runUntil([&] { return !recorder.calls().empty(); }));
    EXPECT_EQ(recorder.calls(), std::vector<std::string>{"error The request timed out."});
}

}  // namespace
}  // namespace wistrel
