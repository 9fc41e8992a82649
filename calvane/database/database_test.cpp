/*
 * Exercises the connection-string builder, the two login dialogs built around it, and the TestData
 * object that stores a string, shows a dialog and opens the database. Dialog tests load a form
 * without showing it, change its child widgets by object name and read back the resulting string;
 * tests that need the modal loop queue an action with WhenModal before the call that blocks.
 * Message boxes and file pickers are answered by a scripted backend, which the Login fixture
 * installs before each test and removes afterwards. The fixtures point the process-wide
 * calvane::Settings() at a scratch folder, so default strings name files there.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>

#include <functional>

#include "calvane/Calvane.h"
#include "calvane/database/ConnectionStringBuilder.h"
#include "calvane/database/DatabaseSettings.h"
#include "calvane/database/LoginFields.h"
#include "calvane/database/frmDatabaseLogin.h"
#include "calvane/database/frmEquipmentCalibrationsLogin.h"
#include "platform/automation/registry.h"
#include "platform/data/test_backends.h"
#include "platform/ui/ui.h"
#include "testing/raised_error.h"

using calvane::ConnectionStringBuilder;
using calvane::frmDatabaseLogin;
using calvane::frmEquipmentCalibrationsLogin;
using testing_support::RaisedError;

namespace {

// Looks a widget up by both its Qt type and its object name, so the names in the dialogs are part
// of what these tests depend on. A miss is recorded as a failure that names the widget, and null
// is returned to the caller.
template <class T>
T* Child(QWidget* w, const char* name) {
    T* c = w->findChild<T*>(name);
    EXPECT_NE(c, nullptr) << name;
    return c;
}

// Runs act on the modal window as soon as it is up (bounded: a test that
// opens none fails instead of hanging).
void WhenModal(std::function<void(QWidget*)> act, int tries = 0) {
    // The timer fires inside the modal window's own event loop, so WhenModal must be called before
    // the blocking call. It returns at once, which is why the callback is held by value; anything
    // that callback captured by reference must live until the modal call ends. The first look
    // comes after 0 ms and later ones 10 ms apart, so with a limit of 300 tries it gives up after
    // about three seconds.
    QTimer::singleShot(tries ? 10 : 0, [act, tries] {
        if (QWidget* w = QApplication::activeModalWidget()) {
            act(w);
        } else if (tries > 300) {
            ADD_FAILURE() << "no modal window came up";
        } else {
            WhenModal(act, tries + 1);
        }
    });
}

// ---- Connection-string builder

TEST(ConnectionStringBuilder, RoundTrips) {
    // Each output shows the fixed writing order: Provider, Data Source, User ID, Password, Initial
    // Catalog, Persist Security Info, Integrated Security. Server, Database, UID and PWD are read
    // as aliases and written under their long names. For the Jet and ACE file providers the
    // catalog and both security items are left out. Integrated Security counts as on for "sspi"
    // and "True" but not for "yes".
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"Provider=SQLNCLI.1;Server=srv;Database=Cat;UID=me;PWD=pw",
         "Provider=SQLNCLI.1;Data Source=srv;User ID=me;Password=pw;Initial Catalog=Cat;Persist Security Info=False"},
        {"Provider=SQLNCLI.1;Data Source=srv;Initial Catalog=Cat;User ID=me;Password=pw",
         "Provider=SQLNCLI.1;Data Source=srv;User ID=me;Password=pw;Initial Catalog=Cat;Persist Security Info=False"},
        {"Provider=SQLOLEDB;Persist Security Info=True;User ID=u;Initial Catalog=C;Data Source=h",
         "Provider=SQLOLEDB;Data Source=h;User ID=u;Initial Catalog=C;Persist Security Info=True"},
        {"Provider=Microsoft.Jet.OLEDB.4.0;  data source =  /db/x.mdb  ;Initial Catalog=dropped",
         "Provider=Microsoft.Jet.OLEDB.4.0;Data Source=/db/x.mdb"},
        {"Provider=SQLNCLI11;Data Source=h;Integrated Security=sspi", "Provider=SQLNCLI11;Data Source=h;Persist Security Info=False;Integrated Security=SSPI"},
        {"Provider=SQLNCLI11;Data Source=h;Integrated Security=True", "Provider=SQLNCLI11;Data Source=h;Persist Security Info=False;Integrated Security=SSPI"},
        {"Provider=SQLNCLI11;Data Source=h;Integrated Security=yes", "Provider=SQLNCLI11;Data Source=h;Persist Security Info=False"},
        // empty items say nothing: a trailing ";" keeps the saved password
        {"Provider=SQLNCLI11;Persist Security Info=True;Data Source=h;User ID=u;Password=pw;",
         "Provider=SQLNCLI11;Data Source=h;User ID=u;Password=pw;Persist Security Info=True"},
        {"Provider=SQLNCLI11;;Persist Security Info=True;;Data Source=h;;",
         "Provider=SQLNCLI11;Data Source=h;Persist Security Info=True"},
        {"Provider=SQLNCLI11;Data Source=h;junk", "Provider=SQLNCLI11;Data Source=h;Persist Security Info=False"},
        // the provider is told without regard to case, the newer driver included
        {"Provider=MSOLEDBSQL;Data Source=h;Initial Catalog=Cat;Integrated Security=SSPI",
         "Provider=MSOLEDBSQL;Data Source=h;Initial Catalog=Cat;Persist Security Info=False;Integrated Security=SSPI"},
        {"Provider=msoledbsql19;Data Source=h;Initial Catalog=Cat;User ID=u",
         "Provider=msoledbsql19;Data Source=h;User ID=u;Initial Catalog=Cat;Persist Security Info=False"},
        {"Provider=sqlncli11;Data Source=h;Database=Cat", "Provider=sqlncli11;Data Source=h;Initial Catalog=Cat;Persist Security Info=False"},
        {"Provider=Microsoft.ACE.OLEDB.12.0;Data Source=/db/x.db;Initial Catalog=dropped;Integrated Security=SSPI",
         "Provider=Microsoft.ACE.OLEDB.12.0;Data Source=/db/x.db"},
        {"Data Source=h", ";Data Source=h"},
        // a value that holds ";" or a quote is quoted, so it cannot add items
        {"Provider=SQLNCLI11;Data Source=h;Password=\"a;Integrated Security=SSPI\"",
         "Provider=SQLNCLI11;Data Source=h;Password=\"a;Integrated Security=SSPI\";Persist Security Info=False"},
        {"Provider=SQLNCLI11;User ID='o''b'", "Provider=SQLNCLI11;User ID=\"o'b\";Persist Security Info=False"},
    };
    for (const auto& c : cases) {
        ConnectionStringBuilder b;
        b.SetConnectionString(c.in);
        EXPECT_EQ(b.ConnectionString(), c.out) << c.in;
        // Feeding the output back in must give the same text, so a string that is loaded and saved
        // repeatedly does not drift. This also proves that the quoting written by the builder is
        // understood by its own parser.
        ConnectionStringBuilder again;
        again.SetConnectionString(b.ConnectionString());
        EXPECT_EQ(again.ConnectionString(), c.out) << "rebuilt from " << c.out;
    }
}

TEST(ConnectionStringBuilder, PropertiesFlagsAndMaskedForm) {
    ConnectionStringBuilder b;
    // Keys are matched without regard to case. The last item has no "=" at all, yet a bare PERSIST
    // SECURITY INFO turns the flag on, whereas an unknown bare word such as "junk" in the table
    // above is dropped.
    b.SetConnectionString("provider=SQLNCLI;SERVER=s;uid=u;pwd=p;Integrated Security=SSPI;PERSIST SECURITY INFO");
    EXPECT_EQ(b.Provider, "SQLNCLI");
    EXPECT_EQ(b.DataSource, "s");
    EXPECT_EQ(b.UserID, "u");
    EXPECT_EQ(b.Password, "p");
    EXPECT_TRUE(b.UseIntegratedSecurity);
    EXPECT_TRUE(b.SavePassword);
    // A string read later describes the whole connection: flags it does not
    // carry are not kept from the one before.
    for (const char* next : {"", "Provider=SQLNCLI;Server=s;uid=u", "Provider=SQLNCLI;Server=s;"}) {
        // Both flags are first set, and asserted to be set, so that the checks for false below can
        // only pass if the next call cleared them. The empty string is among the inputs and must
        // clear them too.
        b.SetConnectionString("provider=SQLNCLI;Integrated Security=SSPI;Persist Security Info=True");
        ASSERT_TRUE(b.UseIntegratedSecurity);
        ASSERT_TRUE(b.SavePassword);
        b.SetConnectionString(next);
        EXPECT_FALSE(b.UseIntegratedSecurity) << next;
        EXPECT_FALSE(b.SavePassword) << next;
        EXPECT_EQ(b.Password, "") << next;
    }

    ConnectionStringBuilder m;
    m.Provider = "SQLNCLI";
    m.DataSource = "s";
    m.Password = "secret";
    // The masked form keeps the Password item but hides its value, so a reader can still tell that
    // one is set. With no password the item is left out altogether, as the second check shows.
    EXPECT_EQ(m.FormattedConnectionString(), "Provider=SQLNCLI;Data Source=s;Password=******;Persist Security Info=False");
    m.Password.clear();
    EXPECT_EQ(m.FormattedConnectionString(), "Provider=SQLNCLI;Data Source=s;Persist Security Info=False");
}

// ---- Login dialog

class Login : public ::testing::Test {
protected:
    // With the server name cleared, DefaultConnectionString gives the file form inside the scratch
    // folder instead of the server form. A derived fixture has to run this before it creates
    // objects whose defaults come from these settings.
    void SetUp() override {
        calvane::Settings().folder = scratch_.path();
        calvane::Settings().server.clear();
        ui::SetBackend(&script_);
    }
    // The backend is unhooked while script_ still exists, because only a pointer to it was
    // registered. The pending count must be zero: an answer left over means that a message or file
    // dialog the test expected never appeared.
    void TearDown() override {
        ui::SetBackend(nullptr);
        EXPECT_EQ(script_.pending(), 0u);
    }
    // Properties go in before Load, which fills the controls from them. The window is not shown,
    // so tests can read and change its widgets straight after this returns.
    std::unique_ptr<frmDatabaseLogin> Loaded(const std::string& cs, bool hideSkip = false) {
        auto d = std::make_unique<frmDatabaseLogin>();
        d->SetConnectionString(cs);
        d->SetHideSkipDialog(hideSkip);
        d->Load();
        return d;
    }
    // The message shown by Test Connection.
    ui::Request TestConnection(QWidget* dlg) {
        // The answer has to be queued before the click, since the message box is raised and
        // answered while click() is still running. The last recorded request is then the message
        // from this test.
        script_.answer(ui::Answer::OK);
        Child<QPushButton>(dlg, "cmdTestConnection")->click();
        EXPECT_FALSE(script_.shown().empty());
        return script_.shown().empty() ? ui::Request{} : script_.shown().back();
    }
    std::string SqliteFile() {
        std::string path = scratch_ / "results.db";
        data::Connection c;
        // The final argument lets Open create a file that does not exist yet. The connection is
        // local, so it is gone before the caller uses the path.
        c.Open("Provider=Microsoft.ACE.OLEDB.12.0;Data Source=" + path, "", "", true);
        return path;
    }
    testsupport::ScratchDir scratch_{"calvane-db"};
    // Holds the queued answers and records each request shown; ui::SetBackend gets its address, so
    // it must stay alive from SetUp to TearDown.
    ui::ScriptedBackend script_;
};

// The provider list is matched with regard to case, unlike the builder: "sqlncli.1" selects
// nothing although "SQLNCLI.1" is accepted in the next test. Without a provider the data source
// and catalog boxes are disabled, but they keep their text.
TEST_F(Login, UnknownProviderSelectsNone) {
    auto d = Loaded("Provider=sqlncli.1;Data Source=h;Initial Catalog=c;User ID=u;Password=p");
    EXPECT_EQ(Child<QComboBox>(d.get(), "cboProvider")->currentIndex(), -1);
    EXPECT_EQ(Child<QComboBox>(d.get(), "cboProvider")->count(), 8);
    EXPECT_FALSE(Child<QLineEdit>(d.get(), "txtDataSource")->isEnabled());
    EXPECT_FALSE(Child<QLineEdit>(d.get(), "txtCatalog")->isEnabled());
    EXPECT_TRUE(Child<QRadioButton>(d.get(), "optLogin_1")->isChecked());
    EXPECT_TRUE(Child<QLineEdit>(d.get(), "txtUserID")->isEnabled());
    EXPECT_TRUE(Child<QCheckBox>(d.get(), "chkSavePassword")->isEnabled());
    EXPECT_FALSE(Child<QPushButton>(d.get(), "cmdOK")->isEnabled());
    EXPECT_FALSE(Child<QPushButton>(d.get(), "cmdTestConnection")->isEnabled());
    // Choosing a provider is enough to enable OK, because the server, catalog, user and password
    // read from the string were held all along.
    Child<QComboBox>(d.get(), "cboProvider")->setCurrentIndex(2);
    EXPECT_TRUE(Child<QPushButton>(d.get(), "cmdOK")->isEnabled());
}

TEST_F(Login, TheFiveChecksDecideOK) {
    auto d = Loaded("Provider=SQLNCLI.1;Persist Security Info=False;User ID=CalvaneUser;Initial Catalog=Test Station;Data Source=h");
    auto* ok = Child<QPushButton>(d.get(), "cmdOK");
    auto* pw = Child<QLineEdit>(d.get(), "txtPassword");
    EXPECT_TRUE(Child<QRadioButton>(d.get(), "optLogin_1")->isChecked());
    EXPECT_EQ(Child<QRadioButton>(d.get(), "optLogin_1")->text(), "Use SQL Server Authentication");
    EXPECT_FALSE(Child<QCheckBox>(d.get(), "chkSavePassword")->isChecked());
    EXPECT_FALSE(ok->isEnabled()) << "a blank password keeps OK disabled";
    // Five checks give five bits, 31 when all pass. Only the password is missing here, so its bit,
    // 16, is clear and 31 - 16 = 15 remains.
    EXPECT_EQ(d->ValidityBits(), 15);
    // Three blanks count as no password, so the check looks at the trimmed text.
    pw->setText("   ");
    EXPECT_FALSE(ok->isEnabled());
    pw->setText("pw");
    EXPECT_TRUE(ok->isEnabled());
    // Windows authentication needs neither; a user typed before still goes out
    pw->clear();
    Child<QRadioButton>(d.get(), "optLogin_0")->setChecked(true);
    EXPECT_TRUE(ok->isEnabled());
    EXPECT_FALSE(Child<QLineEdit>(d.get(), "txtUserID")->isEnabled());
    ok->click();
    EXPECT_FALSE(d->Cancel());
    // The disabled user box still contributes its text, while the password is absent because it
    // was cleared above and not because of the login mode.
    EXPECT_EQ(d->ConnectionString(),
              "Provider=SQLNCLI.1;Data Source=h;User ID=CalvaneUser;Initial Catalog=Test Station;"
              "Persist Security Info=False;Integrated Security=SSPI");
    // blanks only in the data source keep OK disabled; surrounding blanks are kept
    auto e = Loaded("Provider=SQLNCLI.1;Data Source=h;Initial Catalog=c;Integrated Security=SSPI");
    Child<QLineEdit>(e.get(), "txtDataSource")->setText("  ");
    EXPECT_FALSE(Child<QPushButton>(e.get(), "cmdOK")->isEnabled());
    Child<QLineEdit>(e.get(), "txtDataSource")->setText(" h ");
    Child<QPushButton>(e.get(), "cmdOK")->click();
    // The blanks around h force the quotes: the parser trims unquoted values, so without them the
    // name would come back as "h".
    EXPECT_EQ(e->ConnectionString(),
              "Provider=SQLNCLI.1;Data Source=\" h \";Initial Catalog=c;Persist Security Info=False;Integrated Security=SSPI");
}

// For a file provider, the data source alone satisfies the checks. The old catalog stays visible
// in its disabled box but is dropped when the string is built, and the save-password box is ticked
// and locked without any Persist Security Info item being written.
TEST_F(Login, FileProvidersNeedOnlyTheFile) {
    auto d = Loaded("Provider=Microsoft.ACE.OLEDB.12.0;Data Source=/x/y.accdb;Initial Catalog=old");
    EXPECT_EQ(Child<QComboBox>(d.get(), "cboProvider")->currentText(), "Microsoft.ACE.OLEDB.12.0");
    EXPECT_EQ(Child<QRadioButton>(d.get(), "optLogin_1")->text(), "MS Access Login");
    EXPECT_FALSE(Child<QRadioButton>(d.get(), "optLogin_0")->isEnabled());
    EXPECT_FALSE(Child<QLineEdit>(d.get(), "txtCatalog")->isEnabled());
    EXPECT_EQ(Child<QLineEdit>(d.get(), "txtCatalog")->text(), "old");
    EXPECT_TRUE(Child<QCheckBox>(d.get(), "chkSavePassword")->isChecked());
    EXPECT_FALSE(Child<QCheckBox>(d.get(), "chkSavePassword")->isEnabled());
    EXPECT_TRUE(Child<QPushButton>(d.get(), "cmdOK")->isEnabled());
    Child<QPushButton>(d.get(), "cmdOK")->click();
    EXPECT_EQ(d->ConnectionString(), "Provider=Microsoft.ACE.OLEDB.12.0;Data Source=/x/y.accdb");
}

TEST_F(Login, TestConnectionReportsTheOutcome) {
    auto file = Loaded("Provider=Microsoft.ACE.OLEDB.12.0;Data Source=" + SqliteFile());
    file->SetCaption("Test Data");
    auto shown = TestConnection(file.get());
    EXPECT_EQ(shown.prompt, "Connection successful");
    // The title does not follow the caption set above, which was "Test Data".
    EXPECT_EQ(shown.title, "Equipment Calibrations Test");
    EXPECT_EQ(shown.icon, ui::Icon::Information);

    auto missing = Loaded("Provider=Microsoft.ACE.OLEDB.12.0;Data Source=" + (scratch_ / "none.mdb"));
    shown = TestConnection(missing.get());
    // rfind with a start position of 0 can match only at the beginning, so this is a prefix check
    // that leaves the provider's own text free to vary. The number is the HRESULT 0x80004005 read
    // as a signed 32-bit value: 2147500037 - 4294967296 = -2147467259.
    EXPECT_EQ(shown.prompt.rfind("Connection unsuccessful.\nError Number: -2147467259\n", 0), 0u) << shown.prompt;
    EXPECT_EQ(shown.icon, ui::Icon::Critical);
    // Testing a connection must leave the dialog as it was: a failure neither cancels it nor
    // brings it up.
    EXPECT_TRUE(missing->Cancel() == false && missing->isVisible() == false);

    std::string why;
    auto server = datatest::FindPgServer(why);
    // A PostgreSQL server is required for the rest of this test; without one it fails with the
    // reason instead of being skipped.
    ASSERT_TRUE(server) << why;
    auto pg = Loaded(datatest::PgConnectionString(*server, "postgres") + ";Password=Sekr3t");
    EXPECT_EQ(TestConnection(pg.get()).prompt, "Connection successful");
    auto wrong = Loaded(datatest::PgConnectionString(*server, "no_such_catalog") + ";Password=Sekr3t");
    shown = TestConnection(wrong.get());
    EXPECT_EQ(shown.prompt.rfind("Connection unsuccessful.", 0), 0u);
    // The message should help the user by naming the catalog that could not be opened, but the
    // password typed into the same string must not be repeated in it.
    EXPECT_NE(shown.prompt.find("no_such_catalog"), std::string::npos) << shown.prompt;
    EXPECT_EQ(shown.prompt.find("Sekr3t"), std::string::npos) << shown.prompt;
}

TEST_F(Login, AFileNameWithSeparatorsOpensAsOneValue) {
    // The name holds a semicolon, text that looks like a password item, and both kinds of quote.
    // Wrapping it in either quote is therefore not enough by itself; the quote inside has to be
    // escaped as well.
    const std::string path = scratch_ / "odd;Password=x'\".db";
    data::Connection().Open("Provider=Microsoft.ACE.OLEDB.12.0;Data Source=" + data::QuoteConnectionValue(path),
                            "", "", true);  // creates the file
    ConnectionStringBuilder b;
    b.Provider = "Microsoft.ACE.OLEDB.12.0";
    b.DataSource = path;
    data::Connection cn;
    cn.Open(b.ConnectionString());
    EXPECT_TRUE(cn.IsOpen());
    ConnectionStringBuilder back;
    back.SetConnectionString(b.ConnectionString());
    EXPECT_EQ(back.DataSource, path);
    // An empty password shows that the part after the semicolon stayed inside the file name and
    // was not read as an item of its own.
    EXPECT_EQ(back.Password, "");
}

TEST_F(Login, CancelAndTheCloseBoxBothCancel) {
    auto d = Loaded("Provider=SQLNCLI.1;Data Source=h", true);
    EXPECT_TRUE(Child<QCheckBox>(d.get(), "chkSkipDialog")->isHidden());
    WhenModal([](QWidget* w) { w->close(); });
    d->ShowModal();
    EXPECT_TRUE(d->Cancel());
    // After a cancel the caller gets back the very string it supplied. Had it been rebuilt,
    // ";Persist Security Info=False" would have been added at the end, as in the builder table.
    EXPECT_EQ(d->ConnectionString(), "Provider=SQLNCLI.1;Data Source=h");
}

// ---- TestData and the shared connection opening

class TestDataObject : public Login {
protected:
    void SetUp() override {
        // The base set-up must come first, so that the scratch folder is in place when the object
        // works out its default string.
        Login::SetUp();
        td_ = automation::CreateObjectAs<calvane::TestData>(calvane::PROGID_TESTDATA);
        td_->PropertyChangedEvent.Subscribe([this](const std::string& name) { changed_.push_back(name); });
    }
    std::shared_ptr<calvane::TestData> td_;
    // Names passed to PropertyChangedEvent, in order, so a test can check both that a change was
    // announced and that nothing else was.
    std::vector<std::string> changed_;
};

// Two strings are kept apart here: the stored one, seen through ConnectionString() and changed by
// the setup dialog, and the remembered one, taken from the last accepted login and used for
// opening. Passing a flag that is false brings up the dialog; passing none opens directly.
TEST_F(TestDataObject, TheRememberedStringRules) {
    const std::string def = "Provider=Microsoft.ACE.OLEDB.12.0;Data Source=" + (scratch_ / "Test Station.db");
    EXPECT_EQ(td_->ConnectionString(), def);
    const std::string chosen = "Provider=Microsoft.ACE.OLEDB.12.0;Data Source=" + SqliteFile();

    // first call with the dialog: it shows the default; OK with another file
    bool skip = false;
    // This runs while OpenDatabaseConnection below is blocked in the dialog, so capturing locals
    // by reference is valid. The file chosen is the one SqliteFile() has already created.
    WhenModal([&](QWidget* w) {
        EXPECT_EQ(w->windowTitle(), "Test Data");
        EXPECT_FALSE(Child<QCheckBox>(w, "chkSkipDialog")->isHidden());
        EXPECT_EQ(Child<QLineEdit>(w, "txtDataSource")->text().toStdString(), scratch_ / "Test Station.db");
        Child<QLineEdit>(w, "txtDataSource")->setText(QString::fromStdString(scratch_ / "results.db"));
        Child<QCheckBox>(w, "chkSkipDialog")->setChecked(true);
        Child<QPushButton>(w, "cmdOK")->click();
    });
    auto cn = td_->OpenDatabaseConnection(&skip);
    ASSERT_TRUE(cn);
    EXPECT_TRUE(cn->IsOpen());
    // The flag is both input and output: it went in as false to ask for the dialog and comes back
    // with the state of the skip box.
    EXPECT_TRUE(skip);
    EXPECT_EQ(td_->ConnectionString(), def);  // the stored string is not changed
    EXPECT_TRUE(changed_.empty());

    // the setup dialog changes the stored string, not the remembered one
    WhenModal([&](QWidget* w) {
        EXPECT_TRUE(Child<QCheckBox>(w, "chkSkipDialog")->isHidden());
        Child<QLineEdit>(w, "txtDataSource")->setText("/nowhere/else.db");
        Child<QPushButton>(w, "cmdOK")->click();
    });
    td_->DatabaseSetupDialog();
    EXPECT_EQ(td_->ConnectionString(), "Provider=Microsoft.ACE.OLEDB.12.0;Data Source=/nowhere/else.db");
    EXPECT_EQ(changed_, std::vector<std::string>{"ConnectionString"});
    // The stored string now names a path under /nowhere, so a successful open shows that
    // results.db from the first login was used.
    EXPECT_TRUE(td_->OpenDatabaseConnection());  // still the remembered file

    // Cancel: no connection, no error, the caller's flag untouched
    bool ask = false;
    WhenModal([&](QWidget* w) { Child<QPushButton>(w, "cmdCancel")->click(); });
    EXPECT_EQ(td_->OpenDatabaseConnection(&ask), nullptr);
    EXPECT_FALSE(ask);

    // a setting to the same value marks nothing
    td_->SetConnectionString(td_->ConnectionString());
    EXPECT_EQ(changed_.size(), 1u);
}

TEST_F(TestDataObject, AFailedOpenIsRaisedAsTestData) {
    // The "host,port" form points at port 1 on the local machine, where no database is expected to
    // listen. Nothing has been remembered yet and no dialog is asked for, so the stored string is
    // what gets opened.
    td_->SetConnectionString("Provider=SQLNCLI.1;Data Source=127.0.0.1,1;Initial Catalog=x;User ID=u;Password=Sekr3t");
    auto e = RaisedError([&] { td_->OpenDatabaseConnection(); });
    // The same code that Test Connection prints as -2147467259, here unsigned. The description
    // names the method that failed and must not carry the password.
    EXPECT_EQ(e.HResult(), 0x80004005u);
    EXPECT_EQ(e.Source(), "Calvane.TestData");
    EXPECT_NE(e.Description().find("OpenDatabaseConnection"), std::string::npos);
    EXPECT_EQ(e.Description().find("Sekr3t"), std::string::npos) << e.Description();
}

// A string equal to the default is not written at all. Otherwise it is written, and Persist
// Security Info decides whether the password goes with it: False strips the item, True keeps it.
TEST_F(TestDataObject, PropertyBagKeepsOnlyWhatDiffersAndNoUnsavedPassword) {
    automation::PropertyBag bag;
    td_->WriteProperties(bag);
    EXPECT_FALSE(bag.Contains("ConnectionString"));

    td_->SetConnectionString("Provider=SQLNCLI.1;Data Source=h;User ID=u;Password=pw;Initial Catalog=c;Persist Security Info=False");
    td_->WriteProperties(bag);
    EXPECT_EQ(bag.ReadProperty("ConnectionString").ToString(),
              "Provider=SQLNCLI.1;Data Source=h;User ID=u;Initial Catalog=c;Persist Security Info=False");
    td_->SetConnectionString("Provider=SQLNCLI.1;Data Source=h;User ID=u;Password=pw;Initial Catalog=c;Persist Security Info=True");
    td_->WriteProperties(bag);
    EXPECT_NE(bag.ReadProperty("ConnectionString").ToString().find("Password=pw"), std::string::npos);
    auto restored = automation::CreateObjectAs<calvane::TestData>(calvane::PROGID_TESTDATA);
    restored->ReadProperties(bag);
    EXPECT_EQ(restored->ConnectionString(), td_->ConnectionString());
    // An empty bag must bring back the default instead of leaving the string read just before.
    // That is what makes it possible to leave out default values when writing.
    restored->ReadProperties(automation::PropertyBag());
    EXPECT_EQ(restored->ConnectionString(), calvane::DefaultConnectionString("Test Station"));

    // What the user saved is what is kept: a trailing ";" does not drop the
    // saved password, and the newer SQL Server driver keeps its catalog.
    struct Case {
        const char* saved;
        const char* kept;
    } cases[] = {
        {"Provider=SQLNCLI.1;Data Source=h;User ID=u;Password=pw;Initial Catalog=c;Persist Security Info=True;",
         "Provider=SQLNCLI.1;Data Source=h;User ID=u;Password=pw;Initial Catalog=c;Persist Security Info=True;"},
        {"Provider=MSOLEDBSQL;Data Source=h;User ID=u;Password=pw;Initial Catalog=Station;Persist Security Info=False",
         "Provider=MSOLEDBSQL;Data Source=h;User ID=u;Initial Catalog=Station;Persist Security Info=False"},
    };
    // The first case comes back with its trailing ";" intact, so a string whose password may be
    // kept is stored as it stands. The second loses only its password item.
    for (const auto& c : cases) {
        td_->SetConnectionString(c.saved);
        td_->WriteProperties(bag);
        EXPECT_EQ(bag.ReadProperty("ConnectionString").ToString(), c.kept);
    }

}

// Creating each object by its ProgID proves that the registration has run and that the ProgID
// leads to the right class.
TEST(Registry, TheLibrarysClassesAreRegistered) {
    EXPECT_EQ(automation::CreateObject(calvane::PROGID_TESTDATA)->ClassName(), "Calvane.TestData");
    EXPECT_EQ(automation::CreateObject(calvane::PROGID_CALIBRATIONS)->ClassName(), "Calvane.Calibrations");
    EXPECT_EQ(automation::CreateObject(calvane::PROGID_SPECIFICATIONS)->ClassName(), "Calvane.Specifications");
    EXPECT_EQ(automation::CreateObject(calvane::PROGID_TESTSTAND)->ClassName(), "Calvane.TestStand");
}

TEST(DefaultStrings, ServerSettingGivesTheServerForm) {
    // The settings are shared by the whole process and this test has no fixture to reset them, so
    // a copy is put back at the end. EXPECT failures do not leave the function, so the restoring
    // line is still reached after one.
    auto saved = calvane::Settings();
    calvane::Settings().server = "dbhost,5432";
    calvane::Settings().password = "";
    EXPECT_EQ(calvane::DefaultConnectionString("Test Specifications"),
              "Provider=SQLNCLI.1;Persist Security Info=False;User ID=CalvaneUser;"
              "Initial Catalog=Test Specifications;Data Source=dbhost,5432");
    calvane::Settings().password = "from;setting";
    // The password from the settings holds a semicolon, so it must be quoted; otherwise "setting"
    // would be split off as a separate item.
    EXPECT_NE(calvane::DefaultConnectionString("x").find("Password=\"from;setting\""), std::string::npos);
    calvane::Settings() = saved;
}

// ---- Equipment-calibrations login

class EquipmentLogin : public Login {
protected:
    // Hides the base fixture's Loaded, so tests here get the equipment dialog. The connection
    // string uses a file provider with a data source, which satisfies the five base checks and
    // leaves only the GagePack fields to vary.
    std::unique_ptr<frmEquipmentCalibrationsLogin> Loaded(bool sync, const std::string& provider,
                                                          const std::string& source = "", const std::string& backup = "") {
        auto d = std::make_unique<frmEquipmentCalibrationsLogin>();
        d->SetConnectionString("Provider=Microsoft.ACE.OLEDB.12.0;Data Source=/x/cal.db");
        d->SetHideSkipDialog(true);
        d->SetSyncToGagePack(sync);
        d->SetGagePackProvider(provider);
        d->SetSourceGagePackDatabase(source);
        d->SetBackupGagePackDatabase(backup);
        d->Load();
        return d;
    }
};

TEST_F(EquipmentLogin, GagePackBitsCountOnlyWhenSyncing) {
    auto off = Loaded(false, "Other", "", "");
    EXPECT_EQ(Child<QComboBox>(off.get(), "cboGagePackProvider")->currentIndex(), -1);
    // Three more checks extend the five: 31 + 32 + 64 + 128 = 255. With syncing off they all count
    // as passed, although the provider is unknown and both paths are empty.
    EXPECT_EQ(off->ValidityBits(), 255);
    EXPECT_TRUE(Child<QPushButton>(off.get(), "cmdOK")->isEnabled());
    EXPECT_TRUE(Child<QComboBox>(off.get(), "cboGagePackProvider")->isEnabled());  // until ticked and cleared

    auto on = Loaded(true, "Other", "/src.gpg", "");
    // With syncing on, only the source path is filled in, so of the three extra bits only 64 is
    // set: 31 + 64 = 95. The unknown provider and the empty backup path leave 32 and 128 clear.
    EXPECT_EQ(on->ValidityBits(), 31 | 64);
    EXPECT_FALSE(Child<QPushButton>(on.get(), "cmdOK")->isEnabled());
    Child<QComboBox>(on.get(), "cboGagePackProvider")->setCurrentIndex(1);
    Child<QLineEdit>(on.get(), "txtBackupGagePackDatabase")->setText("/b.accdb");
    EXPECT_TRUE(Child<QPushButton>(on.get(), "cmdOK")->isEnabled());
    Child<QLineEdit>(on.get(), "txtSourceGagePackDatabase")->setText(" ");
    EXPECT_FALSE(Child<QPushButton>(on.get(), "cmdOK")->isEnabled());

    // clearing the box disables the GagePack controls except the backup's browse button
    Child<QCheckBox>(on.get(), "chkSyncToGagePack")->click();
    EXPECT_FALSE(Child<QComboBox>(on.get(), "cboGagePackProvider")->isEnabled());
    EXPECT_FALSE(Child<QPushButton>(on.get(), "cmdBrowseGagePackDatabase")->isEnabled());
    EXPECT_TRUE(Child<QPushButton>(on.get(), "cmdBrowseBackupGagePackDatabase")->isEnabled());
    EXPECT_TRUE(Child<QPushButton>(on.get(), "cmdOK")->isEnabled());
    Child<QPushButton>(on.get(), "cmdOK")->click();
    EXPECT_FALSE(on->Cancel());
    EXPECT_FALSE(on->SyncToGagePack());
    EXPECT_EQ(on->GagePackProvider(), "Microsoft.ACE.OLEDB.12.0");
    // OK stores the GagePack fields even when syncing is off, and without trimming: the single
    // blank that failed the check above is returned as it was typed.
    EXPECT_EQ(on->SourceGagePackDatabase(), " ");
    EXPECT_EQ(on->BackupGagePackDatabase(), "/b.accdb");
}

TEST_F(EquipmentLogin, BrowsingAndClosing) {
    auto d = Loaded(true, "Microsoft.Jet.OLEDB.4.0", "/old.gpg", "/old.accdb");
    // An empty optional stands for a cancelled file picker, after which the path already in the
    // box must stay.
    script_.openFile(std::nullopt);
    Child<QPushButton>(d.get(), "cmdBrowseGagePackDatabase")->click();
    EXPECT_EQ(Child<QLineEdit>(d.get(), "txtSourceGagePackDatabase")->text(), "/old.gpg");
    EXPECT_EQ(script_.shown().back().filterIndex, 1);
    script_.openFile("/new.accdb");
    Child<QPushButton>(d.get(), "cmdBrowseBackupGagePackDatabase")->click();
    EXPECT_EQ(Child<QLineEdit>(d.get(), "txtBackupGagePackDatabase")->text(), "/new.accdb");
    EXPECT_EQ(script_.shown().back().filterIndex, 2);
    // File pickers are recorded in the same list as messages, so exactly two entries, one for each
    // browse click, leave no room for a message box.
    EXPECT_EQ(script_.shown().size(), 2u);  // no message for the cancelled one

    WhenModal([](QWidget* w) {
        // Enter and Escape do nothing here; the close box cancels
        for (int key : {int(Qt::Key_Escape), int(Qt::Key_Return)}) {
            QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
            // sendEvent delivers the key before it returns, so the visibility check after the loop
            // already reflects both presses.
            QApplication::sendEvent(w, &press);
        }
        EXPECT_TRUE(w->isVisible());
        w->close();
    });
    d->ShowModal();
    EXPECT_TRUE(d->Cancel());
    // The text box was changed to /new.accdb by browsing, but the property still gives the value
    // set before Load, since the edits are copied over only by OK.
    EXPECT_EQ(d->BackupGagePackDatabase(), "/old.accdb");  // nothing stored without OK
}

}  // namespace
