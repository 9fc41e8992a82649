#pragma once
// Connection points: an object's event that clients subscribe to. Handlers run
// on the raising thread, in the order they subscribed. A handler may
// unsubscribe itself or others, subscribe new handlers, or release the object
// that owns the event while the event is being raised: a raise works on a
// snapshot, skips handlers removed meanwhile and does not call handlers added
// meanwhile. Arguments declared as references (Event<int32_t&>) reach every
// handler as the same variable, the by-reference arguments of an event.
#include <cstdint>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace automation {

template <class... Args>
class Event {
    struct Slot {
        uint64_t id;
        std::function<void(Args...)> handler;
        bool active = true;
    };
    struct State {
        std::vector<std::shared_ptr<Slot>> entries;
        uint64_t nextId = 1;
    };

public:
    using Handler = std::function<void(Args...)>;
    using Token = uint64_t;

    // Keeps one handler subscribed for as long as it lives; safe to destroy
    // after the event itself is gone.
    class Subscription {
    public:
        Subscription() = default;
        Subscription(std::weak_ptr<State> s, Token t) : state_(std::move(s)), token_(t) {}
        Subscription(Subscription&& o) noexcept
            : state_(std::move(o.state_)), token_(std::exchange(o.token_, 0)) {}
        Subscription& operator=(Subscription&& o) noexcept {
            if (this != &o) {
                Reset();
                state_ = std::move(o.state_);
                token_ = std::exchange(o.token_, 0);
            }
            return *this;
        }
        Subscription(const Subscription&) = delete;
        Subscription& operator=(const Subscription&) = delete;
        ~Subscription() { Reset(); }
        void Reset() {
            if (auto s = state_.lock()) Event::Remove(*s, token_);
            state_.reset();
            token_ = 0;
        }

    private:
        std::weak_ptr<State> state_;
        Token token_ = 0;
    };

    Event() : state_(std::make_shared<State>()) {}
    Event(const Event&) = delete;
    Event& operator=(const Event&) = delete;

    Token Subscribe(Handler h) {
        auto slot = std::make_shared<Slot>(Slot{state_->nextId++, std::move(h)});
        state_->entries.push_back(slot);
        return slot->id;
    }
    // Subscribes and returns an owner that unsubscribes when it goes.
    [[nodiscard]] Subscription Connect(Handler h) {
        Token t = Subscribe(std::move(h));
        return Subscription(state_, t);
    }
    void Unsubscribe(Token t) { Remove(*state_, t); }

    // Calls every handler subscribed when the raise begins and still
    // subscribed when its turn comes.
    void Raise(Args... args) const {
        auto state = state_;  // the owner may be released by a handler
        auto snapshot = state->entries;
        for (auto& slot : snapshot) {
            if (slot->active && slot->handler) slot->handler(args...);
        }
    }

    size_t Count() const { return state_->entries.size(); }
    bool Empty() const { return state_->entries.empty(); }

private:
    static void Remove(State& s, Token t) {
        for (auto it = s.entries.begin(); it != s.entries.end(); ++it) {
            if ((*it)->id == t) {
                (*it)->active = false;
                s.entries.erase(it);
                return;
            }
        }
    }

    std::shared_ptr<State> state_;
};

}  // namespace automation
