#include "search/threadcount.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/system.h"

namespace {

struct ThreadCase {
    ThreadRoute route;
    const char* number;
    int processors;
    int count;  // 0: the count stays as it is
    bool capped;
};

TEST(ThreadCount, EachRouteKeepsItsOwnRule) {
    using R = ThreadRoute;
    const ThreadCase cases[] = {
        // Start-up: 0 (or nothing, or no number) is one per processor, capped
        // at MaxThreads; more than the processors is the processors.
        {R::StartUp, "", 4, 4, false},
        {R::StartUp, nullptr, 3, 3, false},
        {R::StartUp, "0", 16, 8, false},
        {R::StartUp, "none", 2, 2, false},
        {R::StartUp, "8", 2, 2, true},
        {R::StartUp, "3", 2, 2, true},
        {R::StartUp, "99999999999999999999", 6, 6, true},
        {R::StartUp, "2", 2, 2, false},
        {R::StartUp, "1", 16, 1, false},
        {R::StartUp, "-2", 4, 1, false},
        {R::StartUp, "6", 16, 6, false},
        {R::StartUp, "12", 16, 8, false},
        // UCI: the number given; none at all is 1.
        {R::Uci, "", 2, 1, false},
        {R::Uci, "0", 2, 1, false},
        {R::Uci, "4", 2, 4, false},
        {R::Uci, "20", 2, 8, false},
        {R::Uci, "-3", 2, 1, false},
        {R::Uci, "99999999999999999999", 2, 8, false},
        // xboard: the number given; none, 0 or below leaves the count.
        {R::Xboard, "", 2, 0, false},
        {R::Xboard, "0", 2, 0, false},
        {R::Xboard, "-1", 2, 0, false},
        {R::Xboard, "cores", 2, 0, false},
        {R::Xboard, "3", 2, 3, false},
        {R::Xboard, "12", 2, 8, false},
        // Console: as atoi reads it (leading blanks, a sign, the leading digits).
        {R::Console, "7", 2, 7, false},
        {R::Console, " 2", 2, 2, false},
        {R::Console, "5x", 2, 5, false},
        {R::Console, "x", 2, 1, false},
        {R::Console, "-4", 2, 1, false},
        {R::Console, "99999999", 2, 8, false},
    };
    for (const ThreadCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "route " << int(c.route) << ", \"" << (c.number ? c.number : "(null)")
                                        << "\", " << c.processors << " processors");
        ThreadChoice t = chooseThreads(c.route, c.number, c.processors);
        EXPECT_EQ(t.count, c.count);
        EXPECT_EQ(t.capped, c.capped);
        if (c.route == R::StartUp) {
            EXPECT_EQ(t.processors, c.processors);
        }
    }
}

TEST(ThreadCount, StartUpCountsTheSystemsProcessorsWhenNotTold) {
    const int processors = processorCount();
    ThreadChoice t = chooseThreads(ThreadRoute::StartUp, "0");
    EXPECT_EQ(t.processors, processors);
    EXPECT_EQ(t.count, boundedThreadCount(processors));
    EXPECT_FALSE(t.capped);
    t = chooseThreads(ThreadRoute::StartUp, std::to_string(processors + 1).c_str());
    EXPECT_TRUE(t.capped);
    EXPECT_EQ(t.count, boundedThreadCount(processors));
}

TEST(ThreadCount, TheNumberReadIsKeptForTheLog) {
    EXPECT_EQ(chooseThreads(ThreadRoute::Uci, "20").asked, 20);
    EXPECT_EQ(chooseThreads(ThreadRoute::Uci, "").asked, 1);
    EXPECT_EQ(chooseThreads(ThreadRoute::Uci, "-3").asked, -3);
}

}  // namespace
