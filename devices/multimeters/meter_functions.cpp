/*
 * Keeps a meter's functions as an ordered table and looks them up in two ways. Add appends an
 * empty function that the caller then fills in. Find goes by what the function holds, its number
 * or name, and falls back on GetShortName for long names. Item and Remove go through Position, by
 * place counted from 1 or by the key given to Add. Searches run from the front, so the earliest
 * match wins.
 */
#include "devices/multimeters/MeterFunctions.h"

#include <cctype>

#include "platform/runtime/error.h"

namespace devices {

using automation::Variant;

namespace {

constexpr int kDuplicateKey = 457;  // "This key is already associated with an element of this collection"

bool IsVowel(char c) {
    switch (std::toupper(static_cast<unsigned char>(c))) {
        case 'A': case 'E': case 'I': case 'O': case 'U': return true;
        default: return false;
    }
}

}  // namespace

std::shared_ptr<MeterFunction> MeterFunctions::Add(const Variant& Key) {
    std::string key = Key.IsEmpty() ? std::string() : Key.ToString();
    // Entries without a key are not compared, so there may be many of them.
    if (!key.empty())
        for (const auto& e : entries_)
            if (e.key == key) throw rt::RuntimeError(kDuplicateKey);
    auto f = std::make_shared<MeterFunction>();
    entries_.push_back({key, f});
    return f;
}

std::shared_ptr<MeterFunction> MeterFunctions::Find(const Variant& Key) const {
    // Text such as "1" counts as a number here, and an Empty key finds function 0.
    if (Key.IsNumeric()) {
        const double n = Key.ToDouble();
        for (const auto& e : entries_)
            if (e.function->FunctionNumber == n) return e.function;
        return nullptr;
    }
    const std::string name = Key.ToString();
    for (const auto& e : entries_)
        if (e.function->FunctionName == name) return e.function;
    const std::string shortName = GetShortName(name);
    if (shortName == name) return nullptr;
    for (const auto& e : entries_)
        if (e.function->FunctionName == shortName) return e.function;
    return nullptr;
}

// Cuts the part before the colon at the second group of vowels: VOLTAGE becomes VOLT. BEE has no
// second group and stays whole.
std::string MeterFunctions::GetShortName(const std::string& Name) {
    const size_t colon = Name.find(':');
    const std::string head = colon == std::string::npos ? Name : Name.substr(0, colon);
    const std::string tail = colon == std::string::npos ? std::string() : Name.substr(colon + 1);
    std::string shortHead = head;
    size_t i = 0;
    while (i < head.size() && !IsVowel(head[i])) ++i;  // the first vowel
    while (i < head.size() && IsVowel(head[i])) ++i;   // past its run
    if (i < head.size()) {
        while (i < head.size() && !IsVowel(head[i])) ++i;  // the next vowel
        if (i < head.size()) shortHead = head.substr(0, i);
    }
    return tail.empty() ? shortHead : shortHead + ":" + tail;
}

size_t MeterFunctions::Position(const Variant& Index) const {
    if (Index.IsNumeric() && !Index.IsString()) {
        const double n = Index.ToDouble();
        // The bounds are tested before the cast, which is undefined for negative values. A
        // fraction such as 1.5 fails the last test.
        if (n >= 1 && n <= static_cast<double>(entries_.size()) && n == static_cast<double>(static_cast<size_t>(n)))
            return static_cast<size_t>(n) - 1;
    } else {
        const std::string key = Index.ToString();
        for (size_t i = 0; i < entries_.size(); ++i)
            if (!key.empty() && entries_[i].key == key) return i;
    }
    throw rt::RuntimeError(rt::err::InvalidCall);
}

std::shared_ptr<MeterFunction> MeterFunctions::Item(const Variant& Index) const {
    return entries_[Position(Index)].function;
}

void MeterFunctions::Remove(const Variant& Index) {
    entries_.erase(entries_.begin() + static_cast<std::ptrdiff_t>(Position(Index)));
}

}  // namespace devices
