#pragma once
// What the engine tests share: rows of the catalog in memory, fake
// controllers that move on the driven clock, and a recorder of events.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "calvane/engine/Engine.h"
#include "instrumentation/generic.h"
#include "platform/automation/error.h"
#include "platform/system/clock.h"

namespace calvane::testing {

using automation::Variant;

// The catalog as rows in memory: each record comes back as a fabricated
// recordset holding its one row; a row that is not there is nullptr.
class RowSource : public RecordSource {
public:
    std::map<std::string, std::vector<std::pair<std::string, Variant>>> rows;  // "table#key"
    std::string ClassName() const override { return "Test.RowSource"; }
    std::shared_ptr<data::Connection> OpenDatabaseConnection(bool*) override {
        return std::make_shared<data::Connection>();
    }
    std::shared_ptr<data::Recordset> OpenTestRecord(const std::shared_ptr<data::Connection>&, const std::string& table,
                                                    const std::string&, int32_t key, bool) override {
        auto it = rows.find(table + "#" + std::to_string(key));
        if (it == rows.end()) return nullptr;
        auto rs = std::make_shared<data::Recordset>();
        std::vector<std::string> names;
        std::vector<Variant> values;
        for (auto& [n, v] : it->second) {
            rs->AppendField(n, data::DataType::Variant);
            names.push_back(n);
            values.push_back(v);
        }
        rs->Open();
        rs->AddNew(names, values);
        rs->MoveFirst();
        return rs;
    }
    std::shared_ptr<data::Recordset> OpenExcitationTestRecord(const std::shared_ptr<data::Connection>& c, int32_t key,
                                                              bool ro) override {
        return OpenTestRecord(c, "[Excitation Test]", "", key, ro);
    }
    std::shared_ptr<data::Recordset> OpenGroupTestDefinitionRecord(const std::shared_ptr<data::Connection>& c,
                                                                   int32_t key, bool ro) override {
        return OpenTestRecord(c, "[Group Test Definition]", "", key, ro);
    }
    // Sets one column of a stored row.
    void Set(const std::string& row, const std::string& column, const Variant& value) {
        for (auto& [n, v] : rows[row])
            if (n == column) {
                v = value;
                return;
            }
        rows[row].emplace_back(column, value);
    }
};

// What a client saw, in order: one line per event.
struct Journal {
    std::vector<std::string> lines;
    void Add(std::string line) { lines.push_back(std::move(line)); }
    // The lines with runs of the same name folded into "name xN".
    std::vector<std::string> Folded() const {
        std::vector<std::string> out;
        std::string last;
        int run = 0;
        auto flush = [&] {
            if (run == 1) out.push_back(last);
            if (run > 1) out.push_back(last + " x" + std::to_string(run));
        };
        for (const auto& l : lines) {
            const std::string name = l.substr(0, l.find(' '));
            if (name == last) {
                ++run;
                continue;
            }
            flush();
            last = name;
            run = 1;
        }
        flush();
        return out;
    }
    size_t Count(const std::string& name) const {
        size_t n = 0;
        for (const auto& l : lines)
            if (l.substr(0, l.find(' ')) == name) ++n;
        return n;
    }
};

inline std::string Pair(int32_t a, int32_t b) { return std::to_string(a) + "," + std::to_string(b); }

// A profile run on the driven clock: what it raised goes to journal_, and
// its error messages are answered from answers_ in turn (Abort when they
// run out).
class DrivenProfileFixture : public ::testing::Test {
protected:
    sys::DrivenClock clock_;
    sys::ScopedClock scoped_{clock_};
    Journal journal_;
    std::vector<int32_t> answers_;
    std::vector<std::shared_ptr<void>> subs_;

    template <class E, class F>
    void On(E& event, F f) {
        subs_.push_back(std::make_shared<typename E::Subscription>(event.Connect(f)));
    }
    template <class E>
    void AnswerErrors(E& errorMessage) {
        On(errorMessage, [this](int32_t, const std::string&, const std::string& d, int32_t& r) {
            journal_.Add("ErrorMessage " + d);
            if (!answers_.empty()) {
                r = answers_.front();
                answers_.erase(answers_.begin());
            }
        });
    }
};

// A pressure controller that reaches its target settleSeconds of driven time
// after it was set, and is busy for busySeconds after a vent or re-zero.
class FakePressureController : public instrumentation::GenericPressureController {
public:
    explicit FakePressureController(sys::DrivenClock& clock) : clock_(clock) {}
    double settleSeconds = 0;  // negative: never
    double busySeconds = 0;
    double offset = 0;         // the measured pressure is the target plus this
    int failSets = 0, failVents = 0, failReads = 0;
    std::vector<std::string> calls;
    int polls = 0;

    void SetPressure(const Variant& index, double value) override {
        calls.push_back("Pressure " + Variant(value).ToString() + Idx(index));
        if (failSets > 0 && failSets--) automation::Raise(0x80040201u, "Fake.Controller", "set failed");
        target_ = value;
        setAt_ = clock_.now();
    }
    void SetPressureSetPoint(const Variant& index, double value) override {
        calls.push_back("PressureSetPoint " + Variant(value).ToString() + Idx(index));
        target_ = value;
    }
    void Vent(const Variant& index) override {
        calls.push_back("Vent" + Idx(index));
        if (failVents > 0 && failVents--) automation::Raise(0x80040202u, "Fake.Controller", "vent failed");
        busyUntil_ = clock_.now() + busySeconds;
    }
    void ReZero(const Variant& index) override {
        calls.push_back("ReZero" + Idx(index));
        busyUntil_ = clock_.now() + busySeconds;
    }
    bool IsBusy() override { return clock_.now() < busyUntil_; }
    bool PressureIsSet(const Variant&) override {
        ++polls;
        return settleSeconds >= 0 && clock_.now() - setAt_ >= settleSeconds;
    }
    double Pressure(const Variant&) override {
        if (failReads > 0 && failReads--) automation::Raise(0x80040203u, "Fake.Reference", "no reading");
        return target_ + offset;
    }

private:
    static std::string Idx(const Variant& index) { return index.IsEmpty() ? "" : " @" + index.ToString(); }
    sys::DrivenClock& clock_;
    double target_ = 0, setAt_ = 0, busyUntil_ = 0;
};

// A chamber that reports its set point reached settleSeconds after it was
// set; its temperature is the set point plus offset once settled, else start.
class FakeChamber : public instrumentation::GenericTemperatureController {
public:
    explicit FakeChamber(sys::DrivenClock& clock) : clock_(clock) {}
    double settleSeconds = 0;  // negative: never
    double start = 20;
    double offset = 0;
    int failReads = 0;
    std::vector<double> setPoints;
    int polls = 0;

    void SetTemperature(double value) override {
        setPoints.push_back(value);
        setPoint_ = value;
        setAt_ = clock_.now();
    }
    bool TemperatureIsSet() override {
        ++polls;
        return Settled();
    }
    double Temperature() override {
        if (failReads > 0 && failReads--) automation::Raise(0x80040204u, "Fake.Chamber", "no reading");
        return Settled() ? setPoint_ + offset : start;
    }

private:
    bool Settled() const { return settleSeconds >= 0 && clock_.now() - setAt_ >= settleSeconds; }
    sys::DrivenClock& clock_;
    double setPoint_ = 0, setAt_ = 0;
};

}  // namespace calvane::testing
