// The README's list of the classes a client creates by name: every name it
// gives is made by CreateObject, and every class the component libraries
// register is in it.
#include "platform/automation/registry.h"

#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>
#include <string>

namespace {

// "- Library: `A`, `B`" lines between the list's heading and its closing
// sentence, as "Library.A", "Library.B".
std::set<std::string> ReadmeClasses(std::set<std::string>& libraries) {
    std::ifstream in(TRELWIN_README);
    std::set<std::string> names;
    std::string line;
    bool inList = false;
    while (std::getline(in, line)) {
        if (line.find("Classes created by") != std::string::npos) {
            inList = true;
            continue;
        }
        if (!inList) continue;
        if (line.rfind("(the name is", 0) == 0) break;
        if (line.rfind("- ", 0) != 0) continue;
        const std::size_t colon = line.find(':');
        if (colon == std::string::npos) continue;
        const std::string library = line.substr(2, colon - 2);
        libraries.insert(library);
        for (std::size_t at = line.find('`', colon); at != std::string::npos;) {
            const std::size_t end = line.find('`', at + 1);
            if (end == std::string::npos) break;
            names.insert(library + "." + line.substr(at + 1, end - at - 1));
            at = line.find('`', end + 1);
        }
    }
    return names;
}

TEST(Readme, EveryClassItListsIsCreatedAndEveryRegisteredClassIsListed) {
    std::set<std::string> libraries;
    const std::set<std::string> listed = ReadmeClasses(libraries);
    ASSERT_FALSE(listed.empty()) << "no class list in " << TRELWIN_README;
    EXPECT_EQ(libraries, (std::set<std::string>{"Communications", "Instrumentation", "Netrova", "Devices", "Calvane"}));
    for (const std::string& name : listed) {
        try {
            EXPECT_NE(automation::CreateObject(name), nullptr) << name;
        } catch (const automation::AutomationError& e) {
            ADD_FAILURE() << name << ": " << e.Description();
        }
    }
    // Every library is loaded now; what they registered is what the list names.
    std::set<std::string> registered;
    for (const std::string& name : automation::RegisteredClasses())
        if (libraries.count(name.substr(0, name.find('.')))) registered.insert(name);
    EXPECT_EQ(registered, listed);
}

}  // namespace
