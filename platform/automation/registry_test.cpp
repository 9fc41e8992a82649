// The registry and late binding, against a component library that this test
// never links: it is reached only through CreateObject.
#include "platform/automation/registry.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>

#include "platform/automation/propertybag.h"
#include "platform/automation/testlib/gauge.h"
#include "platform/runtime/error.h"
#include "testing/raised_error.h"

namespace {

using automation::AutomationError;
using automation::CreateObject;
using automation::GetProperty;
using automation::Invoke;
using automation::SetProperty;
using automation::Variant;

using testing_support::RaisedError;

class Registry : public ::testing::Test {
protected:
    // Runs once before the suite's first test, because the folder must be known before a
    // CreateObject has to look for the library. The leading folder that does not exist checks that
    // the search moves on to the next one. AUTOMATION_TESTLIB_DIR must be a string literal, since
    // it is joined to the text at compile time.
    static void SetUpTestSuite() { setenv("TRELWIN_LIBRARY_PATH", "/nonexistent:" AUTOMATION_TESTLIB_DIR, 1); }
};

TEST_F(Registry, LoadsALibraryByProgIdSetsByNameAndRestoresFromItsBag) {
    // The registry belongs to the process, so this holds only while no earlier test has loaded the
    // library. This test has to stay the first that creates an AutoTest class.
    EXPECT_FALSE(automation::IsClassRegistered("AutoTest.Gauge"));  // not loaded yet
    auto gauge = CreateObject("AutoTest.Gauge");
    ASSERT_NE(gauge, nullptr);
    EXPECT_TRUE(automation::IsClassRegistered("autotest.gauge"));
    EXPECT_EQ(gauge->ClassName(), "AutoTest.Gauge");

    SetProperty(gauge, "Span", "250.5");  // a numeric text arrives as a number
    SetProperty(gauge, "label", "Left wing");  // names match in any case
    SetProperty(gauge, "Channels", 64);
    auto probe = CreateObject("AutoTest.Probe");
    SetProperty(probe, "Serial", "P-17");
    SetProperty(gauge, "Probe", probe);

    // Saving and restoring are done in separate steps here: the text is split into a class name
    // and a bag, the object is made by name, and the bag is then read into it.
    const std::string text = automation::SaveObjectToText(gauge);
    automation::PersistedObject saved = automation::PersistedFromText(text);
    EXPECT_EQ(saved.className, "AutoTest.Gauge");

    auto restored = CreateObject(saved.className);
    ASSERT_NE(restored, gauge);
    // The cast is needed because CreateObject returns a plain Object, and ReadProperties belongs
    // to Persistable.
    std::dynamic_pointer_cast<automation::Persistable>(restored)->ReadProperties(saved.bag);
    EXPECT_DOUBLE_EQ(GetProperty(restored, "Span").ToDouble(), 250.5);
    EXPECT_EQ(GetProperty(restored, "Label").ToString(), "Left wing");
    EXPECT_EQ(GetProperty(restored, "Channels").ToLong(), 64);
    auto restoredProbe = GetProperty(restored, "Probe").ToObject();
    ASSERT_NE(restoredProbe, nullptr);
    EXPECT_NE(restoredProbe, probe);  // a new object made from the nested bag
    EXPECT_EQ(restoredProbe->ClassName(), "AutoTest.Probe");
    EXPECT_EQ(GetProperty(restoredProbe, "Serial").ToString(), "P-17");

    // The same through the one-call form and through the library's interface.
    auto again = std::dynamic_pointer_cast<autotest::Gauge>(automation::RestoreObjectFromText(text));
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(again->Label(), "Left wing");
    EXPECT_DOUBLE_EQ(again->Span(), 250.5);
}

TEST_F(Registry, AnErrorRaisedInsideTheLibraryReachesTheCallerIntact) {
    auto gauge = CreateObject("AutoTest.Gauge");
    // A Long is signed, so the number travels as the same 32 bits: 0x80040207 goes in as
    // -2147220985, and Fail casts it back to unsigned before raising it.
    auto e = RaisedError([&] { Invoke(gauge, "Fail", {Variant(static_cast<int32_t>(0x80040207u)), Variant("No listeners.")}); });
    EXPECT_EQ(e.HResult(), 0x80040207u);
    EXPECT_EQ(e.Number(), -2147220985);
    EXPECT_EQ(e.Source(), "AutoTest.Gauge");
    EXPECT_EQ(e.Description(), "No listeners.");

    // The same error again, this time by a direct virtual call through the library's interface,
    // with no member table or Variant in between.
    e = RaisedError([&] { std::dynamic_pointer_cast<autotest::Gauge>(gauge)->Fail(0x887700AAu, "No connection established."); });
    EXPECT_EQ(e.HResult(), 0x887700AAu);
    EXPECT_EQ(e.Source(), "AutoTest.Gauge");
    EXPECT_EQ(e.Description(), "No connection established.");

    // SetSpan checks before it stores, so the refused -1.0 leaves the starting value of 1.0 in
    // place, which the last check of this step reads back.
    e = RaisedError([&] { SetProperty(gauge, "Span", -1.0); });  // a setter's own check
    EXPECT_EQ(e.HResult(), 0x80070057u);
    EXPECT_EQ(e.Description(), "Span must be above 0.");
    EXPECT_DOUBLE_EQ(GetProperty(gauge, "Span").ToDouble(), 1.0);  // unchanged

    // The record a catch(...) block reads.
    try {
        Invoke(gauge, "Fail", {Variant(5), Variant("five")});
    } catch (...) {
        // CurrentError describes the exception being handled, so it has to be called inside the
        // catch block.
        auto r = automation::CurrentError();
        EXPECT_EQ(r.hresult, 5u);
        EXPECT_EQ(r.source, "AutoTest.Gauge");
        EXPECT_EQ(r.description, "five");
    }
}

TEST_F(Registry, UnknownClassesAndLibraryNamesCannotBeCreated) {
    // The names fail in different ways: an unknown library, a known library without the class, no
    // dot, an empty part before or after the dot, path characters in the library name, and an
    // empty name. Each must give the same error, so a caller has one case to handle.
    for (const char* progId : {"NoSuch.Class", "AutoTest.Missing", "AutoTest", ".Gauge", "AutoTest.",
                               "../autotest.Gauge", "auto/test.Gauge", "", "lib.so"}) {
        auto e = RaisedError([&] { CreateObject(progId); });
        EXPECT_EQ(e.HResult(), automation::CANNOT_CREATE_OBJECT_HR) << progId;
        // The same number in its signed form: 0x800A01AD read as a 32-bit signed value is
        // -2146827859.
        EXPECT_EQ(e.Number(), -2146827859) << progId;
        // The source is the ProgID exactly as the caller wrote it, with no change of case or
        // trimming.
        EXPECT_EQ(e.Source(), progId);
        EXPECT_EQ(e.Description(), "ActiveX component can't create object");
    }
}

TEST_F(Registry, LateBoundMembers) {
    auto gauge = CreateObject("AutoTest.Gauge");
    // Unknown names, and a read-only property written.
    for (auto f : std::vector<std::function<void()>>{
             [&] { GetProperty(gauge, "Nope"); },
             [&] { SetProperty(gauge, "Nope", 1); },
             [&] { Invoke(gauge, "Nope"); },
             [&] { SetProperty(gauge, "Version", "2.0"); },
             [&] { Invoke(gauge, "Span", {Variant(1)}); },  // a property takes no arguments here
         }) {
        // The five calls fail for different reasons, yet each reports the same number, source and
        // text. "Version" exists but has only a getter, so writing it counts as a member that is
        // not found.
        auto e = RaisedError(f);
        EXPECT_EQ(e.HResult(), automation::MEMBER_NOT_FOUND_HR);
        EXPECT_EQ(e.Source(), "AutoTest.Gauge");
        EXPECT_EQ(e.Description(), "Object doesn't support this property or method");
    }
    // With no object there is no member table to search, so the error is "object not set" and not
    // "member not found".
    EXPECT_EQ(RaisedError([] { GetProperty(nullptr, "Span"); }).HResult(), automation::OBJECT_NOT_SET_HR);
    EXPECT_EQ(GetProperty(gauge, "Version").ToString(), "1.0");
    EXPECT_DOUBLE_EQ(Invoke(gauge, "Span").ToDouble(), 1.0);  // a property read by a call

    // The arguments must be a named vector for the new value to come back: the method returns the
    // old 21 and leaves 42 in args[0].
    std::vector<Variant> args{Variant(21.0)};  // a by-reference argument
    EXPECT_DOUBLE_EQ(Invoke(gauge, "Double", args).ToDouble(), 21.0);
    EXPECT_DOUBLE_EQ(args[0].ToDouble(), 42.0);

    SetProperty(gauge, "Label", "shown");
    // ToString on a Variant holding an object reads the object's default member, which the gauge's
    // table sets to Label.
    EXPECT_EQ(Variant(gauge).ToString(), "shown");  // the default member
}

TEST_F(Registry, PropertyChangedReachesTheContainer) {
    auto gauge = CreateObject("AutoTest.Gauge");
    // The names are collected in the order the events arrive, so the comparison below also fails
    // on a missing, repeated or swapped event.
    std::vector<std::string> changed;
    auto sub = std::dynamic_pointer_cast<automation::Persistable>(gauge)->PropertyChangedEvent.Connect(
        [&](const std::string& name) { changed.push_back(name); });
    SetProperty(gauge, "Span", 3);
    SetProperty(gauge, "Label", "x");
    EXPECT_EQ(changed, (std::vector<std::string>{"Span", "Label"}));
}

TEST_F(Registry, NewObjectsAreInitialisedAndDefaultsAreLeftOutOfTheBag) {
    // CreateNewObject also runs InitProperties, which gives 100 and "new". CreateObject alone
    // leaves the fields at their initial values of 1.0 and an empty label.
    auto fresh = automation::CreateNewObject("AutoTest.Gauge");
    EXPECT_EQ(GetProperty(fresh, "Label").ToString(), "new");
    EXPECT_DOUBLE_EQ(GetProperty(fresh, "Span").ToDouble(), 100.0);

    auto plain = CreateObject("AutoTest.Gauge");  // every setting at its default
    auto saved = automation::SaveObject(plain);
    EXPECT_TRUE(saved.bag.Empty());
    SetProperty(plain, "Channels", 8);
    // Channels is now 8 while its default is 16, so it is the one key written. The other settings
    // still equal their defaults and stay out of the bag.
    saved = automation::SaveObject(plain);
    EXPECT_EQ(saved.bag.Names(), (std::vector<std::string>{"Channels"}));
}

TEST_F(Registry, AKeyThatCannotBeRestoredIsSkippedAndTheOthersRestore) {
    // One text mixes the cases: a plain value, a value with its type spelled out (a Long 7 that
    // the gauge reads as 7.0), a text that is no number, and a nested object of an unknown class.
    // The two bad keys must not stop the two good ones.
    const char* text =
        R"({"Class":"AutoTest.Gauge","Properties":{"Label":"kept","Span":{"Type":"Long","Value":7},)"
        R"("Channels":"many","Probe":{"Class":"Gone.Probe","Properties":{}}}})";
    auto g = automation::RestoreObjectFromText(text);
    EXPECT_EQ(GetProperty(g, "Label").ToString(), "kept");
    EXPECT_DOUBLE_EQ(GetProperty(g, "Span").ToDouble(), 7.0);
    EXPECT_EQ(GetProperty(g, "Channels").ToLong(), 16);  // "many" is no number: the field keeps its value
    EXPECT_TRUE(GetProperty(g, "Probe").IsNothing());    // its class is not known

    // An object that is not persistable cannot be saved; the gauge skips the
    // key and saves the rest.
    auto gauge = CreateObject("AutoTest.Gauge");
    // Writing the Probe key fails inside the gauge's own ResumeNext, so the error ends there. Span
    // and Channels are at their defaults, which leaves Label as the only name in the bag.
    SetProperty(gauge, "Probe", CreateObject("AutoTest.Plain"));
    SetProperty(gauge, "Label", "L");
    auto saved = automation::SaveObject(gauge);
    EXPECT_EQ(saved.bag.Names(), (std::vector<std::string>{"Label"}));
    // Saved directly, the same object has no ResumeNext around it, so the error reaches the
    // caller.
    EXPECT_EQ(RaisedError([] { automation::SaveObject(CreateObject("AutoTest.Plain")); }).HResult(),
              automation::NOT_PERSISTABLE_HR);
    // A bag naming a class that is not persistable does not restore.
    EXPECT_EQ(RaisedError([] { automation::RestoreObjectFromText(R"({"Class":"AutoTest.Plain","Properties":{}})"); })
                  .HResult(),
              automation::E_NOINTERFACE_HR);
}

TEST_F(Registry, SearchFoldersAndInterfaces) {
    auto folders = automation::LibraryFolders();
    auto has = [&](const std::string& f) { return std::find(folders.begin(), folders.end(), f) != folders.end(); };
    EXPECT_TRUE(has(AUTOMATION_TESTLIB_DIR));
    // A folder that does not exist is still listed.
    EXPECT_TRUE(has("/nonexistent"));

    struct Local : automation::Object {
        std::string ClassName() const override { return "Local.Thing"; }
    };
    // A class can also be registered by the program itself, without a library. The lookup below in
    // capitals shows that names match in any case.
    automation::RegisterClass("Local.Thing", [] { return std::make_shared<Local>(); });
    EXPECT_EQ(CreateObject("LOCAL.THING")->ClassName(), "Local.Thing");
    // The object is created first and the cast to the interface fails afterwards, so the error is
    // E_NOINTERFACE_HR and not the one for an unknown class.
    auto e = RaisedError([] { automation::CreateObjectAs<autotest::Gauge>("Local.Thing"); });
    EXPECT_EQ(e.HResult(), automation::E_NOINTERFACE_HR);
    EXPECT_NE(automation::CreateObjectAs<autotest::Gauge>("AutoTest.Gauge"), nullptr);
    // Removed again because the registry outlives this test.
    automation::UnregisterClass("Local.Thing");
    EXPECT_FALSE(automation::IsClassRegistered("Local.Thing"));
}

}  // namespace

namespace {

// These checks need no library and no search folder, so they stand outside the Registry fixture.
TEST(AutomationErrorRecord, NumbersTextsAndWhatACatchSees) {
    automation::AutomationError e(0x80004005u, "Devices.Keithley192Multimeter", "Wrong device.");
    EXPECT_EQ(e.Number(), -2147467259);
    EXPECT_EQ(automation::NumberText(0x80040207u), "-2147220985");
    EXPECT_EQ(automation::NumberText(5), "5");
    EXPECT_STREQ(e.what(), "-2147467259 (Devices.Keithley192Multimeter): Wrong device.");

    // Each case raises in its own way and must come out as the same kind of record. A run-time
    // error keeps its small number, here 13, and has no source; a std::runtime_error becomes
    // 0x80004005 with its what() text as description.
    struct Case {
        std::function<void()> raise;
        uint32_t number;
        std::string source, description;
    } cases[] = {
        {[] { automation::RaiseNotImplemented("Lib.A"); }, 0x80004001u, "Lib.A", ""},
        {[] { automation::RaiseFail("Lib.B", "failed"); }, 0x80004005u, "Lib.B", "failed"},
        {[] { automation::RaiseInvalidArgument("Lib.C", "bad"); }, 0x80070057u, "Lib.C", "bad"},
        {[] { throw rt::RuntimeError(13); }, 13u, "", "Type mismatch"},
        {[] { throw std::runtime_error("odd"); }, 0x80004005u, "", "odd"},
    };
    for (const auto& c : cases) {
        try {
            c.raise();
            // Reached only when nothing was raised. It records a failure without leaving the loop,
            // so the remaining cases still run.
            ADD_FAILURE();
        } catch (...) {
            auto r = automation::CurrentError();
            EXPECT_EQ(r.hresult, c.number);
            EXPECT_EQ(r.source, c.source);
            EXPECT_EQ(r.description, c.description);
        }
    }
    // A null argument gives a record with number 0, which stands for no error.
    EXPECT_EQ(automation::RecordOf(nullptr).hresult, 0u);
    // ResumeNext swallows the error and tells by its result whether the body ran to its end: false
    // after a raise, true otherwise.
    EXPECT_FALSE(automation::ResumeNext([] { automation::RaiseFail("x"); }));
    EXPECT_TRUE(automation::ResumeNext([] {}));
}

}  // namespace
