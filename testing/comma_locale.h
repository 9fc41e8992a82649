#pragma once
// Puts the process in another locale for a scope, and restores the one it
// found: CommaLocale is a decimal-comma locale (de_DE.UTF-8), as a Qt client
// on a German desktop has; ClassicLocale is the C locale, whatever the
// environment asked for. scripts/setup --tests generates de_DE.UTF-8; `active()` is
// false only on a machine it has not prepared, and the tests that need it
// fail there.
#include <clocale>
#include <initializer_list>
#include <string>

namespace testing_support {

class ProcessLocale {
public:
    // The first of names that the system has.
    explicit ProcessLocale(std::initializer_list<const char*> names) {
        const char* old = std::setlocale(LC_ALL, nullptr);
        saved_ = old ? old : "C";
        for (const char* name : names)
            if (std::setlocale(LC_ALL, name)) {
                set_ = true;
                break;
            }
    }
    ~ProcessLocale() { std::setlocale(LC_ALL, saved_.c_str()); }
    ProcessLocale(const ProcessLocale&) = delete;
    ProcessLocale& operator=(const ProcessLocale&) = delete;

protected:
    bool set_ = false;

private:
    std::string saved_;
};

class CommaLocale : public ProcessLocale {
public:
    CommaLocale() : ProcessLocale({"de_DE.UTF-8", "de_DE.utf8"}) {}
    bool active() const { return set_ && std::string(std::localeconv()->decimal_point) == ","; }
    static constexpr const char* kMissing = "no de_DE.UTF-8 locale here: run scripts/setup --tests";
};

class ClassicLocale : public ProcessLocale {
public:
    ClassicLocale() : ProcessLocale({"C"}) {}
};

}  // namespace testing_support
