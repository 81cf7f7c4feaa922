#include <memory>

#include <gtest/gtest.h>

// Xlib's macros last: they clash with GoogleTest's names.
#include "Platform/Linux/X11Connection.h"

namespace wistrel {
namespace {

int outerErrors = 0;
int countError(Display*, XErrorEvent*) {
    ++outerErrors;
    return 0;
}

// A window of the connection that no longer exists: requests on it fail.
Window goneWindow(const X11Connection& x) {
    const Window window = XCreateSimpleWindow(x.display(), x.root(), 0, 0, 1, 1, 0, 0, 0);
    XDestroyWindow(x.display(), window);
    XSync(x.display(), False);
    return window;
}

void failRequest(const X11Connection& x, Window gone) {
    XMapWindow(x.display(), gone);
    XSync(x.display(), False);
}

// The selection reader traps the errors of its own connection on a thread of
// its own while other layers trap theirs on the main thread: each trap sees
// the errors of its connection only, they may end in any order, and errors
// outside them go to the handler that was there before.
TEST(X11ErrorTrapTest, TrapsOnTwoConnectionsKeepTheirOwnErrorsAndEndInAnyOrder) {
    auto a = X11Connection::open();
    auto b = X11Connection::open();
    ASSERT_TRUE(a && b) << "no X server at $DISPLAY";
    const Window goneA = goneWindow(*a);
    const Window goneB = goneWindow(*b);
    auto* const before = XSetErrorHandler(countError);
    outerErrors = 0;

    auto trapA = std::make_unique<X11ErrorTrap>(a->display());
    auto trapB = std::make_unique<X11ErrorTrap>(b->display());
    failRequest(*b, goneB);
    EXPECT_TRUE(trapB->failed());
    EXPECT_FALSE(trapA->failed());

    trapA.reset();  // the first one ends first
    failRequest(*a, goneA);
    EXPECT_EQ(outerErrors, 1);
    failRequest(*b, goneB);
    EXPECT_TRUE(trapB->failed());
    EXPECT_EQ(outerErrors, 1);

    trapB.reset();
    failRequest(*b, goneB);
    EXPECT_EQ(outerErrors, 2);
    XSetErrorHandler(before);
}

}  // namespace
}  // namespace wistrel
