/*
 * GoogleTest cases for subscribing, raising and unsubscribing, mostly for what happens when
 * handlers change the event while it is being raised. Each test builds its own event and lets
 * handlers write to local variables captured by reference, which it then compares with the
 * expected calls. Those locals must therefore outlive the raises that use them.
 */
#include "platform/automation/event.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using automation::Event;

TEST(Event, HandlersRunInSubscriptionOrderWithTheArguments) {
    Event<int, const std::string&> e;
    std::vector<std::string> seen;
    e.Subscribe([&](int n, const std::string& s) { seen.push_back(std::string(1, 'a').append(std::to_string(n)).append(s)); });
    e.Subscribe([&](int n, const std::string& s) { seen.push_back(std::string(1, 'b').append(std::to_string(n)).append(s)); });
    e.Raise(7, "x");
    EXPECT_EQ(seen, (std::vector<std::string>{"a7x", "b7x"}));
}

TEST(Event, ReferenceArgumentsAreSharedByAllHandlersAndTheRaiser) {
    Event<int32_t&> e;
    e.Subscribe([](int32_t& r) { r += 1; });
    e.Subscribe([](int32_t& r) { r *= 10; });
    int32_t response = 3;  // preset, as a decision event presets Abort
    e.Raise(response);
    // The order shows in the result: (3 + 1) * 10 is 40, while the reverse order would give 31.
    EXPECT_EQ(response, 40);
}

TEST(Event, UnsubscribeStopsDelivery) {
    Event<> e;
    int calls = 0;
    auto t = e.Subscribe([&] { ++calls; });
    e.Raise();
    e.Unsubscribe(t);
    e.Unsubscribe(t);  // twice is harmless
    e.Raise();
    EXPECT_EQ(calls, 1);
    EXPECT_TRUE(e.Empty());
}

TEST(Event, HandlerMayUnsubscribeItselfAndOthersDuringARaise) {
    Event<> e;
    std::vector<int> order;
    // Declared before the handlers because the first one reads the tokens when it runs, after all
    // three are assigned.
    Event<>::Token t1 = 0, t2 = 0, t3 = 0;
    t1 = e.Subscribe([&] {
        order.push_back(1);
        e.Unsubscribe(t1);  // itself
        e.Unsubscribe(t2);  // one not yet called: it is skipped
    });
    t2 = e.Subscribe([&] { order.push_back(2); });
    t3 = e.Subscribe([&] { order.push_back(3); });
    e.Raise();
    e.Raise();
    // The first raise gives 1 and 3, the second just 3.
    EXPECT_EQ(order, (std::vector<int>{1, 3, 3}));
    EXPECT_EQ(e.Count(), 1u);
    (void)t3;
}

TEST(Event, HandlerAddedDuringARaiseRunsFromTheNextRaise) {
    Event<> e;
    int late = 0;
    bool added = false;
    // The flag limits this to one addition, so the second raise counts exactly one late call.
    e.Subscribe([&] {
        if (!added) {
            added = true;
            e.Subscribe([&] { ++late; });
        }
    });
    e.Raise();
    EXPECT_EQ(late, 0);
    e.Raise();
    EXPECT_EQ(late, 1);
}

TEST(Event, OwnerReleasedByAHandlerDuringARaise) {
    struct Owner {
        Event<> changed;
    };
    auto owner = std::make_unique<Owner>();
    int after = 0;
    // This destroys the event inside its own Raise, whose local copies keep the state and the
    // running handler alive.
    owner->changed.Subscribe([&] { owner.reset(); });
    owner->changed.Subscribe([&] { ++after; });  // still runs: the raise keeps its snapshot
    owner->changed.Raise();
    EXPECT_EQ(owner, nullptr);
    EXPECT_EQ(after, 1);
}

TEST(Event, SubscriptionUnsubscribesWhenItGoesAndOutlivesTheEvent) {
    int calls = 0;
    auto e = std::make_unique<Event<>>();
    {
        // The named variable holds the subscription until the block ends; a discarded temporary
        // would unsubscribe before the raise.
        auto s = e->Connect([&] { ++calls; });
        e->Raise();
    }
    e->Raise();
    EXPECT_EQ(calls, 1);
    auto s = e->Connect([&] { ++calls; });
    e.reset();
    s.Reset();  // the event is gone: nothing to do
}

}  // namespace
