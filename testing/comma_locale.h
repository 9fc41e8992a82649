#pragma once
// Puts the process in a decimal-comma locale (de_DE.UTF-8) for a scope, as a
// Qt client on a German desktop is, and restores the locale it found.
// scripts/setup generates the locale; `active()` is false only on a machine
// it has not prepared, and the tests that need it fail there.
#include <clocale>
#include <string>

namespace testing_support {

class CommaLocale {
public:
    CommaLocale() {
        const char* old = std::setlocale(LC_ALL, nullptr);
        saved_ = old ? old : "C";
        for (const char* name : {"de_DE.UTF-8", "de_DE.utf8"})
            if (std::setlocale(LC_ALL, name)) {
                active_ = std::string(std::localeconv()->decimal_point) == ",";
                break;
            }
    }
    ~CommaLocale() { std::setlocale(LC_ALL, saved_.c_str()); }
    CommaLocale(const CommaLocale&) = delete;
    CommaLocale& operator=(const CommaLocale&) = delete;

    bool active() const { return active_; }
    static constexpr const char* kMissing = "no de_DE.UTF-8 locale here: run scripts/setup";

private:
    std::string saved_;
    bool active_ = false;
};

// The C locale for a scope, whatever the environment asked for.
class ClassicLocale {
public:
    ClassicLocale() {
        const char* old = std::setlocale(LC_ALL, nullptr);
        saved_ = old ? old : "C";
        std::setlocale(LC_ALL, "C");
    }
    ~ClassicLocale() { std::setlocale(LC_ALL, saved_.c_str()); }
    ClassicLocale(const ClassicLocale&) = delete;
    ClassicLocale& operator=(const ClassicLocale&) = delete;

private:
    std::string saved_;
};

}  // namespace testing_support
