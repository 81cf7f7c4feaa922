#include <gtest/gtest.h>

#include <optional>

#include "Platform/HttpTransport.h"
#include "support/ManualExecutor.h"

namespace wistrel {
namespace {

// A transport that keeps the last request open until the test answers it.
class PendingTransport : public HttpTransport {
public:
    struct Op : HttpHandle::Operation {
        bool cancelled = false;
        void cancel() override { cancelled = true; }
    };

    HttpHandle send(HttpRequest request, HttpCompletion done) override {
        last = std::move(request);
        completion = std::move(done);
        op = std::make_shared<Op>();
        return HttpHandle(op);
    }
    HttpHandle stream(HttpRequest, HttpStreamHandler) override { return {}; }

    std::optional<HttpRequest> last;
    HttpCompletion completion;
    std::shared_ptr<Op> op;
};

HttpRequest post(std::string url) {
    HttpRequest request;
    request.url = std::move(url);
    return request;
}

HttpResponse answer(int status) {
    HttpResponse response;
    response.status = status;
    return response;
}

Task<Result<HttpResponse>> fetch(HttpTransport& transport, HttpRequest request) {
    co_return co_await sendRequest(transport, std::move(request));
}

TEST(SendRequest, ResumesWithTheResponseOnTheExecutor) {
    test::ManualExecutor executor;
    PendingTransport transport;
    auto handle = spawn(executor, fetch(transport, post("http://127.0.0.1:1/api/token")));
    executor.runUntilIdle();
    ASSERT_TRUE(transport.last);
    EXPECT_EQ(transport.last->url, "http://127.0.0.1:1/api/token");

    transport.completion(answer(201));
    EXPECT_FALSE(handle.isDone());
    executor.runUntilIdle();
    ASSERT_TRUE(handle.isDone());
    const auto& result = *handle.value();
    ASSERT_TRUE(result.ok());
    EXPECT_EQ(result.value().status, 201);
    EXPECT_FALSE(transport.op->cancelled);
}

TEST(SendRequest, StopTokenCancelsTheRequestAndIgnoresALateAnswer) {
    test::ManualExecutor executor;
    PendingTransport transport;
    auto handle = spawn(executor, fetch(transport, post("http://127.0.0.1:1/")));
    executor.runUntilIdle();
    handle.cancel();
    EXPECT_TRUE(transport.op->cancelled);
    transport.completion(answer(200));
    executor.runUntilIdle();
    ASSERT_TRUE(handle.isDone());
    ASSERT_FALSE(handle.value()->ok());
    EXPECT_TRUE(handle.value()->error().isCancelled());
}

TEST(SendRequest, DroppedCompletionGivesAbandoned) {
    test::ManualExecutor executor;
    PendingTransport transport;
    auto handle = spawn(executor, fetch(transport, post("http://127.0.0.1:1/")));
    executor.runUntilIdle();
    transport.completion = nullptr;
    executor.runUntilIdle();
    ASSERT_TRUE(handle.isDone());
    EXPECT_TRUE(handle.value()->error().is(Error::kRuntimeDomain, Error::kAbandoned));
}

TEST(HttpHeaders, FindIgnoresCaseAndTellsAbsentFromEmpty) {
    HttpHeaders headers{{"Content-Type", "text/event-stream"}, {"X-Session-ID", ""}};
    EXPECT_EQ(findHeader(headers, "content-type"), "text/event-stream");
    EXPECT_EQ(findHeader(headers, "x-session-id"), "");
    EXPECT_EQ(findHeader(headers, "Authorization"), std::nullopt);
}

}  // namespace
}  // namespace wistrel
