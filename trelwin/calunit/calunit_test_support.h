#pragma once
// The calibration window offscreen with an operator who types scripted
// answers into its input line, a simulated unit with a calibration unit
// behind it on slot 1, a data folder of its own and a paced driven clock.
#include "platform/system/clock.h"
#include "sim/unit/simulator.h"
#include "trelwin/calunit/PCU_CAL.h"
#include "trelwin/console/launchers.h"
#include "trelwin/console/startup_state.h"
#include "trelwin/link/discovery.h"
#include "trelwin/link/units_test_support.h"
#include "trelwin/link/wait.h"

#include <QCoreApplication>
#include <QKeyEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include <deque>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace trelwin::calunit::testing_support {

// In an answer: the Left arrow key (to press Enter inside the typed text).
inline constexpr char kLeft = '\x01';
// An answer that presses EXIT instead of typing.
inline constexpr const char* kPressExit = "<EXIT>";

inline std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

inline std::string Golden(const std::string& name) { return ReadFile(std::string(CALUNIT_TESTDATA) + "/" + name); }

// The unit's command log, one command a line, a carriage return shown as "<CR>".
inline std::string LogText(const std::vector<std::string>& log) {
    std::string out;
    for (const std::string& c : log) {
        for (const char ch : c) out += ch == '\r' ? std::string("<CR>") : std::string(1, ch);
        out += "\n";
    }
    return out;
}

// Types the next scripted answer whenever the window asks, and presses a key
// whenever it waits for one.
class Operator {
public:
    explicit Operator(PCU_CAL& w) : w_(w) {
        QObject::connect(&w, &PCU_CAL::AnswerAwaited, &w, [this](const QString& p) { Answer(p.toStdString()); });
        QObject::connect(&w, &PCU_CAL::KeyAwaited, &w, [this] {
            ++keysPressed;
            Post(Qt::Key_Space, " ");
        });
    }
    Operator& operator<<(const std::string& answer) {
        answers.push_back(answer);
        return *this;
    }

    std::deque<std::string> answers;
    std::vector<std::string> prompts;
    bool ranOut = false;
    int keysPressed = 0;
    std::function<void(const std::string&)> onQuestion;  // called before the answer is typed

private:
    void Post(int key, const QString& text) {
        auto* box = w_.findChild<QPlainTextEdit*>("Text1");
        QCoreApplication::postEvent(box, new QKeyEvent(QEvent::KeyPress, key, Qt::NoModifier, text));
    }
    void Answer(const std::string& prompt) {
        prompts.push_back(prompt);
        if (onQuestion) onQuestion(prompt);
        std::string a = "-99";
        if (answers.empty()) {
            ranOut = true;  // a question the script did not expect: leave
        } else {
            a = answers.front();
            answers.pop_front();
        }
        if (a == kPressExit) {
            QTimer::singleShot(0, &w_, [this] { w_.findChild<QPushButton*>("EXIT")->click(); });
            return;
        }
        for (const char ch : a) {
            if (ch == kLeft) Post(Qt::Key_Left, QString());
            else Post(Qt::Key_unknown, QString(QChar::fromLatin1(ch)));
        }
        Post(Qt::Key_Return, "\r");
    }
    PCU_CAL& w_;
};

// A paced driven clock whose time of day stays at noon of 01-01-2026, so that
// the times written into files do not depend on how long the unit took.
class NoonClock : public sys::PacedClock {
public:
    NoonClock() : noon_(sys::PacedClock::localTime()) {}
    std::tm localTime() override { return noon_; }

private:
    std::tm noon_;
};

inline constexpr const char* kPcuRoutes = "LA4 1\r\nLA3 1\r\nOP6 1\r\nPC1 1\r\nPC3 1\r\nCV0 1\r\nPC4 1\r\n";

// A calibration unit behind unit 0 of the simulator, on slot 1.
class CalUnitFixture : public trelwin::testing_support::UnitsFixture {
protected:
    void SetUp() override {
        UnitsFixture::SetUp();
        ASSERT_TRUE(dir_.isValid());
        base = dir_.path().toStdString() + "/";
        SystemSetup.BasePath = base;
        Launchers.reset();
        Launchers.FormBusy = true;
        ClearWaitRequests();
        sys::setClock(&clock);
    }
    void TearDown() override {
        window.reset();
        sys::setClock(nullptr);
        Launchers.reset();
        UnitsFixture::TearDown();
    }
    void StartPcu(const sim::PcuConfig& pcu) {
        sim::UnitConfig unit = Unit(111);
        unit.pcu = pcu;
        Start({unit}, kPcuRoutes);
        Device(1, kDeviceOstrel, 111, 1);
        Connect(1, 0);
        window = std::make_unique<PCU_CAL>();
        window->show();
        op = std::make_unique<Operator>(*window);
    }
    void Click(const char* button) { window->findChild<QPushButton*>(button)->click(); }
    std::vector<std::string> Log() const { return sim.commandLog(0); }
    std::string File(const std::string& name) const { return ReadFile(base + name); }
    bool Exists(const std::string& name) const { return std::ifstream(base + name).good(); }
    // The file with the data folder written as "<BASE>/".
    std::string WithoutBase(std::string text) const {
        for (std::size_t at; (at = text.find(base)) != std::string::npos;) text.replace(at, base.size(), "<BASE>/");
        return text;
    }

    NoonClock clock;
    std::string base;
    std::unique_ptr<PCU_CAL> window;
    std::unique_ptr<Operator> op;

private:
    QTemporaryDir dir_;
};

// A module of the calibration unit.
inline sim::PcuModule Module(int crs, const std::string& revision, int code = 0) {
    sim::PcuModule m;
    m.crs = crs;
    m.revisionText = revision;
    m.transducerCode = code;
    for (int n = 1; n <= 60; ++n) m.parameters[n] = n + 0.5;
    return m;
}

}  // namespace trelwin::calunit::testing_support
