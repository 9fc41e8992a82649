#include "trelwin/link/reply_ways.h"

#include <algorithm>

namespace trelwin::order {

namespace {

// Every way one more thing can have come out of the units from one way
// they stood before it: which command it answers, and how they stand after.
// Only what the thing needs happens on the way (a command dropped only to
// let a later one answer, a stream started only where it must have been),
// so that the ways stay few.
class Ways {
public:
    Ways(const std::deque<Command>& owed, const Arrival& x, bool loose, std::vector<Way>& out)
        : owed_(owed), x_(x), loose_(loose), out_(out) {}

    void From(const Core& c) { Explore(c); }

private:
    const std::deque<Command>& owed_;
    const Arrival& x_;
    bool loose_;
    std::vector<Way>& out_;

    void Emit(const Core& c, std::size_t owner) { out_.push_back(Way{c, owner}); }

    // A unit with nothing ahead of a stream start in its queue starts the
    // stream before it takes another command (what runs may send meanwhile).
    // One that would end the unit's running stream of its kind may have been
    // dropped instead, leaving that stream to run: both ways.
    template <typename K>
    void Eager(Core c, const K& k) const {
        for (std::size_t i = 0; i < c.received; ++i) {
            if (c.st[i] != Pending || owed_[i].form != Form::Stream || owed_[i].atOnce) continue;
            bool ahead = false;
            for (std::size_t j = 0; j < i && !ahead; ++j)
                ahead = c.st[j] == Pending && owed_[j].unit == owed_[i].unit && !owed_[j].atOnce;
            if (ahead) continue;
            bool replaces = false;
            for (std::size_t j = 0; j < c.received && !replaces; ++j)
                replaces = c.st[j] == Running && owed_[j].unit == owed_[i].unit && owed_[j].stream == owed_[i].stream;
            if (replaces) {
                Core dropped = c;
                dropped.st[i] = Lost;
                Eager(dropped, k);
            }
            Start(c, i);
        }
        k(c);
    }

    bool Fit(const Command& e) const { return Fits(e, x_) || (loose_ && FitsLoosely(e, x_)); }
    bool Data() const { return !x_.unframed && DataPacket(StatusOf(x_)); }

    // The streams of kind k of unit u that run end (stopped, or replaced).
    void EndStreams(Core& c, int unit, const unitcmd::StreamKind* k) const {
        for (std::size_t i = 0; i < c.received; ++i)
            if (c.st[i] == Running && owed_[i].unit == unit && owed_[i].stream == k) c.st[i] = Lost;
    }
    void Start(Core& c, std::size_t i) const {
        EndStreams(c, owed_[i].unit, owed_[i].stream);
        c.st[i] = Running;
    }

    // The unit of owed_[upTo] has done, without a word, what it had queued
    // before that command (from index from on): each queued command dropped,
    // each stream start dropped or started. Then k.
    template <typename K>
    void Silently(Core c, int unit, std::size_t from, std::size_t upTo, const K& k) {
        for (std::size_t j = from; j < upTo; ++j) {
            if (c.st[j] != Pending || owed_[j].unit != unit || owed_[j].atOnce) continue;
            if (owed_[j].form == Form::Stream) {
                Core started = c;
                Start(started, j);
                Silently(started, unit, j + 1, upTo, k);
            }
            c.st[j] = Lost;
        }
        k(c);
    }

    // The queued command owed_[i], its unit's next, answers x.
    void FromQueue(Core c, std::size_t i) {
        const Command& e = owed_[i];
        if (e.form == Form::Stream) {
            if (!Fits(e, x_)) return;
            Start(c, i);
            if (Data()) return Emit(c, i);
            c.st[i] = Done;
            return Emit(c, i);
        }
        if (!Fit(e)) return;
        c.st[i] = Done;
        if (e.stops != nullptr) EndStreams(c, e.unit, e.stops);
        Emit(c, i);
    }

    // The at-once command owed_[f] is taken now and x is its answer.
    void AtOnce(const Core& before, std::size_t f) {
        const Command& e = owed_[f];
        if (!Fits(e, x_)) return;
        Core c = before;
        c.received = static_cast<uint8_t>(f + 1);
        c.st[f] = Done;
        if (e.readiness) {
            // "Ready": nothing queued before it; "busy": at work on its
            // queued command h, taken before it, what was before h done.
            if (ReadyForm(x_)) return Silently(c, e.unit, 0, f, [&](const Core& d) { Emit(d, f); });
            if (!BusyForm(x_)) return;
            // Failing every other way, a unit may be busy on its own work
            // (reading its coefficients after a start) with nothing queued.
            if (loose_) Emit(c, f);
            for (std::size_t h = 0; h < f; ++h)
                if (c.st[h] == Pending && owed_[h].unit == e.unit && !owed_[h].atOnce && owed_[h].form != Form::Stream)
                    Silently(c, e.unit, 0, h, [&](const Core& d) { Emit(d, f); });
            return;
        }
        if (e.stops != nullptr) {
            // The unit may have come to (and started) any of its queued
            // streams before it took the stop: each way, the stop ends the
            // one that runs.
            auto stop = [&](Core d) {
                EndStreams(d, e.unit, e.stops);
                Emit(d, f);
            };
            stop(c);
            for (std::size_t j = 0; j < f; ++j)
                if (c.st[j] == Pending && owed_[j].unit == e.unit && owed_[j].stream == e.stops)
                    Silently(c, e.unit, 0, j, [&](Core d) {
                        Start(d, j);
                        stop(d);
                    });
            return;
        }
        Emit(c, f);
    }

    void Explore(const Core& c) {
        // A stream that runs sends its packets and its end.
        for (std::size_t i = 0; i < c.received; ++i) {
            if (c.st[i] != Running) continue;
            if (Data()) {
                Emit(c, i);
            } else if (!x_.unframed && Fits(owed_[i], x_)) {
                Core d = c;
                d.st[i] = Done;
                Emit(d, i);
            }
        }
        // A unit's queued command answers, those queued before it dropped.
        for (std::size_t i = 0; i < c.received; ++i)
            if (c.st[i] == Pending && !owed_[i].atOnce)
                Silently(c, owed_[i].unit, 0, i, [&](const Core& d) { FromQueue(d, i); });
        // The next command is taken, the streams whose turn has come started.
        if (c.received >= owed_.size()) return;
        Eager(c, [&](const Core& e) { Take(e); });
    }

    void Take(const Core& c) {
        const std::size_t f = c.received;
        Core d = c;
        d.received = static_cast<uint8_t>(f + 1);
        if (owed_[f].atOnce) {
            AtOnce(c, f);
            d.st[f] = Lost;  // never answered
        } else {
            d.st[f] = Pending;
        }
        Explore(d);
    }
};

}  // namespace

void WaysOneMore(const std::deque<Command>& owed, const Arrival& x, bool loose, const Core& from,
                 std::vector<Way>& out) {
    Ways(owed, x, loose, out).From(from);
}

}  // namespace trelwin::order
