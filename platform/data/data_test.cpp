/*
 * Exercises the data layer from the outside, first without a database: connection strings, SQL
 * translation, and recordsets built in memory and read back from their saved XML. The later tests
 * run against SQLite and Postgres through one fixture, which creates and fills a small table
 * before each test. They usually change rows through a recordset or the connection and then ask
 * the database with a separate count, so that a change still pending in the recordset is told
 * apart from one that was written. Errors are checked by code, and where it matters also by source
 * and by what the message must not contain.
 */
#include <gtest/gtest.h>

#include <clocale>
#include <functional>

#include "platform/data/data.h"
#include "platform/data/test_backends.h"
#include "testing/comma_locale.h"
#include "testing/raised_error.h"

using automation::Variant;
using data::Backend;
using data::CursorType;
using data::LockType;
using testing_support::RaisedError;

namespace {

// ---- Without a database

TEST(ConnectionStrings, ItemsAreParsedQuotedAndMasked) {
    // One string holds the awkward cases together: blanks around a key and its value, a comma
    // inside a value, a quoted value with a semicolon and a doubled quote, a lower-case key, and
    // an item with no equals sign. Keys come back in upper case whatever case they were written
    // in.
    auto items = data::ParseConnectionString(
        " provider = SQLNCLI11 ;Data Source=host,5433;Password=\"a;b\"\"c\";uid=me;Extra");
    EXPECT_EQ(items["PROVIDER"], "SQLNCLI11");
    EXPECT_EQ(items["DATA SOURCE"], "host,5433");
    EXPECT_EQ(items["PASSWORD"], "a;b\"c");
    EXPECT_EQ(items["UID"], "me");
    // An item without an equals sign is dropped, not kept with an empty value. The check uses
    // count because indexing a map would create the entry it is looking for.
    EXPECT_EQ(items.count("EXTRA"), 0u);

    EXPECT_EQ(data::QuoteConnectionValue("plain"), "plain");
    // A semicolon or a quote in the value forces quoting, and each inner quote is doubled: a;b"c
    // becomes "a;b""c".
    EXPECT_EQ(data::QuoteConnectionValue("a;b\"c"), "\"a;b\"\"c\"");
    // Quoting and parsing must be inverses. The outer blanks survive only because the value is
    // quoted, since the parser trims unquoted ones.
    EXPECT_EQ(data::ParseConnectionString("X=" + data::QuoteConnectionValue(" x'; y "))["X"], " x'; y ");

    // Both spellings of the password key are masked. The quoted value contains a semicolon, so
    // masking has to follow the same quoting rules as parsing; splitting at every semicolon would
    // leave part of the password behind.
    std::string masked = data::MaskConnectionString("Provider=SQLNCLI;PWD=secret;User ID=u;Password=\"s;t\"");
    EXPECT_EQ(masked.find("secret"), std::string::npos);
    EXPECT_EQ(masked.find("s;t"), std::string::npos);
    EXPECT_NE(masked.find("PWD=****"), std::string::npos);
    EXPECT_NE(masked.find("User ID=u"), std::string::npos);
}

TEST(ConnectionStrings, ProvidersSelectTheBackend) {
    // Provider names match without regard to case and with their version suffix; a name that is
    // not recognised gives None.
    EXPECT_EQ(data::BackendOfProvider("Microsoft.Jet.OLEDB.4.0"), Backend::Sqlite);
    EXPECT_EQ(data::BackendOfProvider("microsoft.ace.oledb.12.0"), Backend::Sqlite);
    EXPECT_EQ(data::BackendOfProvider("SQLOLEDB"), Backend::Postgres);
    EXPECT_EQ(data::BackendOfProvider("SQLNCLI.1"), Backend::Postgres);
    EXPECT_EQ(data::BackendOfProvider("MySQL"), Backend::None);
    // The refused connection string carries a password, and the error text must not repeat it.
    auto e = RaisedError([] { data::Connection().Open("Provider=NoSuch;Data Source=x;Password=hush"); });
    EXPECT_EQ(e.HResult(), data::E_UNKNOWN_PROVIDER);
    EXPECT_EQ(e.Description().find("hush"), std::string::npos);
}

TEST(Translate, StatementsBecomeTheBackendsDialect) {
    // Each statement is translated for both back-ends. The Postgres column has bracketed names in
    // lower case because Postgres folds unquoted names to lower case but keeps quoted ones as
    // written: without this, [T] and a plain T would be two different tables.
    struct Case {
        const char* in;
        const char* sqlite;
        const char* postgres;
    } cases[] = {
        {"SELECT * FROM [Test Station];", "SELECT * FROM \"Test Station\"", "SELECT * FROM \"test station\""},
        {"SELECT @@IDENTITY AS [ID]", "SELECT 42 AS \"ID\"", "SELECT 42 AS \"id\""},
        {"SELECT 'it''s [not] a name', x FROM t WHERE d = #12/31/2024#",
         "SELECT 'it''s [not] a name', x FROM t WHERE d = '2024-12-31 00:00:00'",
         "SELECT 'it''s [not] a name', x FROM t WHERE d = TIMESTAMP '2024-12-31 00:00:00'"},
        {"CREATE TABLE [T] (ID COUNTER PRIMARY KEY, F BIT, D DATETIME, X DOUBLE, B LONGBINARY, M MEMO)",
         "CREATE TABLE \"T\" (ID INTEGER PRIMARY KEY, F BOOLEAN, D DATETIME, X DOUBLE, B BLOB, M MEMO)",
         "CREATE TABLE \"t\" (ID SERIAL PRIMARY KEY, F SMALLINT, D TIMESTAMP, X DOUBLE PRECISION, B BYTEA, M TEXT)"},
        {"UPDATE t SET f = TRUE WHERE g = False", "UPDATE t SET f = 1 WHERE g = 0",
         "UPDATE t SET f = 1 WHERE g = 0"},
    };
    // The 42 passed as the last identity takes the place of @@IDENTITY in the text. The cases also
    // show that quoted text is left alone, brackets included, that a closing semicolon is dropped,
    // and that TRUE and FALSE become 1 and 0, which fits the SMALLINT that BIT turns into on
    // Postgres.
    for (const auto& c : cases) {
        EXPECT_EQ(data::TranslateSql(c.in, Backend::Sqlite, Variant(42)), c.sqlite) << c.in;
        EXPECT_EQ(data::TranslateSql(c.in, Backend::Postgres, Variant(42)), c.postgres) << c.in;
    }
    // With no identity passed there is nothing to put in, so the statement selects NULL.
    EXPECT_EQ(data::TranslateSql("SELECT @@IDENTITY", Backend::Sqlite), "SELECT NULL");
}

TEST(Fabricated, SavedAsXmlAndReadBackWithKeyEmptyAndNull) {
    data::Recordset rs;
    rs.AppendField("Key", data::DataType::VarWChar, 20, data::FieldKeyColumn);
    rs.AppendField("Count", data::DataType::Integer);
    rs.AppendField("When", data::DataType::Date);
    rs.AppendField("Bytes", data::DataType::LongVarBinary);
    rs.AppendField("Ok", data::DataType::Boolean);
    // Field names are compared without case, so "count" clashes with the existing "Count".
    EXPECT_EQ(RaisedError([&] { rs.AppendField("count", data::DataType::Integer); }).HResult(), data::E_ARGUMENT);
    rs.Open();
    // The text has the characters XML must escape plus a control character that XML 1.0 cannot
    // hold as it is. The byte string is given its length of 3 because it starts with a NUL, which
    // would otherwise end it at once.
    rs.AddNew({"Key", "Count", "When", "Bytes", "Ok"},
              {Variant("a<b>&\"c'\x01"), Variant(int32_t(7)), Variant(automation::Date::FromParts(2025, 3, 4, 5, 6, 7)),
               Variant(std::string("\0\xff\n", 3)), Variant(true)});
    // Only Key and Count are set in this row. When, Bytes and Ok stay unset, so that an unset
    // field and an explicit Null can be compared after reading back.
    rs.AddNew();
    rs.SetValue("Key", "second");
    rs.SetValue("Count", Variant::Null());
    rs.Update();
    // The field is 20 characters wide; the 21st makes SetValue fail at once instead of cutting the
    // text.
    EXPECT_EQ(RaisedError([&] { rs.SetValue("Key", std::string(21, 'x')); }).HResult(), data::E_ARGUMENT);

    std::string xml = rs.SaveToText();
    data::Recordset back;
    back.OpenFromText(xml);
    ASSERT_EQ(back.FieldCount(), 5u);
    EXPECT_TRUE(back.FieldNamed("Key").Attributes & data::FieldKeyColumn);
    EXPECT_EQ(back.FieldNamed("Key").DefinedSize, 20);
    EXPECT_EQ(back.RecordCount(), 2);
    // No MoveFirst is needed: after OpenFromText the first row is current.
    EXPECT_EQ(back.Value("Key").ToString(), "a<b>&\"c'\x01");
    EXPECT_EQ(back.Value("Count").Type(), automation::VarType::Long);
    EXPECT_EQ(back.Value("When").ToDate(), automation::Date::FromParts(2025, 3, 4, 5, 6, 7));
    EXPECT_EQ(back.Value("Bytes").ToString(), std::string("\0\xff\n", 3));
    EXPECT_TRUE(back.Value("Ok").ToBoolean());
    back.Find("Key = 'second'");
    ASSERT_FALSE(back.EOF_());
    // Null and Empty must stay distinct in the saved text: Count was set to Null, When was never
    // set.
    EXPECT_TRUE(back.Value("Count").IsNull());
    EXPECT_TRUE(back.Value("When").IsEmpty());

    data::Recordset junk;
    // Well-formed XML that is not a recordset gets the same argument error as a bad value.
    EXPECT_EQ(RaisedError([&] { junk.OpenFromText("<nothing/>"); }).HResult(), data::E_ARGUMENT);
}

// A recordset saved on a German desktop opens on an English one and the
// other way round, with the same text and the same values.
TEST(Fabricated, SavedUnderOneLocaleAndReadUnderTheOther) {
    // The values need a decimal separator, a sign and an exponent to be written in full, so a
    // number formatted by the C locale would show up as a comma in the text.
    auto save = [] {
        data::Recordset rs;
        rs.AppendField("D", data::DataType::Double);
        rs.AppendField("S", data::DataType::Single);
        rs.AppendField("When", data::DataType::Date);
        rs.Open();
        rs.AddNew({"D", "S", "When"}, {Variant(-1234.5678e-9), Variant(2.5f), Variant(automation::Date{45000.75})});
        return rs.SaveToText();
    };
    auto check = [](const std::string& xml) {
        data::Recordset back;
        back.OpenFromText(xml);
        EXPECT_DOUBLE_EQ(back.Value("D").ToDouble(), -1234.5678e-9);
        EXPECT_FLOAT_EQ(back.Value("S").ToSingle(), 2.5f);
        EXPECT_DOUBLE_EQ(back.Value("When").ToDate().serial, 45000.75);
    };
    // Declared outside the blocks because each text is read or compared after the locale it was
    // saved under has gone out of scope.
    std::string classicXml, commaXml;
    {
        testing_support::ClassicLocale classic;
        classicXml = save();
    }
    {
        testing_support::CommaLocale comma;
        // Stops the test where the comma locale is not available; without it both texts would be
        // saved under the same rules and the comparison would prove nothing.
        ASSERT_TRUE(comma.active()) << comma.kMissing;
        commaXml = save();
        check(classicXml);
    }
    // The texts must be identical, not merely readable both ways.
    EXPECT_EQ(commaXml, classicXml);
    testing_support::ClassicLocale classic;
    check(commaXml);
}

// A stored value that does not read as its type, or does not fit it, is the
// layer's error; it is never cut down to fit.
TEST(Fabricated, SavedValuesThatDoNotFitTheirTypeAreRefused) {
    using automation::VarType;
    // Builds the smallest saved recordset with one field and one unchanged row. The field
    // description is the same for every case; only the type tag on the value and its text vary, so
    // the outcome depends on those two alone.
    auto saved = [](VarType t, const std::string& text) {
        return "<recordset><fields><field name=\"F\" type=\"12\" size=\"0\" attributes=\"0\"/></fields>"
               "<rows><row state=\"unchanged\"><v t=\"" +
               std::to_string(static_cast<int>(t)) + "\">" + text + "</v></row></rows></recordset>";
    };
    // Includes the exact limits of the 16-bit range and the lower limit of the 32-bit one, which
    // must still be accepted.
    const std::pair<VarType, const char*> good[] = {
        {VarType::Integer, "-32768"}, {VarType::Integer, "32767"}, {VarType::Long, "-2147483648"},
        {VarType::Currency, "123456"}, {VarType::Double, "1e300"}, {VarType::Single, "3.5"},
        {VarType::Date, "45000.5"}, {VarType::Boolean, "1"}};
    for (const auto& [t, text] : good) {
        data::Recordset rs;
        rs.OpenFromText(saved(t, text));
        EXPECT_EQ(rs.Value("F").Type(), t) << text;
    }
    // Numbers just past a limit (-32769, 2147483648), trailing letters, an empty text, and
    // magnitudes the type cannot hold: 1e39 is above the largest Single, about 3.4e38, and 1e400
    // above the largest Double, about 1.8e308. Currency takes no exponent, and a Boolean of 2 is
    // refused.
    const std::pair<VarType, const char*> bad[] = {
        {VarType::Integer, "40000"},       {VarType::Integer, "-32769"},     {VarType::Integer, "12abc"},
        {VarType::Integer, ""},            {VarType::Long, "2147483648"},    {VarType::Long, "99999999999999999999"},
        {VarType::Long, "abc"},            {VarType::Currency, "1e5"},       {VarType::Double, "1e400"},
        {VarType::Double, "x"},            {VarType::Single, "1e39"},        {VarType::Date, "1e300"},
        {VarType::Date, "soon"},           {VarType::Boolean, "2"}};
    for (const auto& [t, text] : bad) {
        data::Recordset rs;
        const auto e = RaisedError([&] { rs.OpenFromText(saved(t, text)); });
        EXPECT_EQ(e.HResult(), data::E_ARGUMENT) << text;
        EXPECT_EQ(e.Source(), "Data.Recordset") << text;
        // A refused text must not leave a half-loaded recordset open.
        EXPECT_EQ(rs.State(), data::ObjectState::Closed) << text;
    }
}

// A cancelled AddNew takes the new row away and goes back to the row that
// was current before it, or to BOF or EOF where it was there.
TEST(Fabricated, ACancelledAddNewGoesBackWhereItWas) {
    // Each case names a starting place, the moves that reach it, and the state expected once the
    // new row has been cancelled.
    struct Case {
        const char* from;
        std::function<void(data::Recordset&)> go;
        int64_t position;  // -1 at BOF or EOF
        bool bof, eof;
    };
    const Case cases[] = {
        {"the second row", [](data::Recordset& rs) { rs.MoveFirst(); rs.MoveNext(); }, 2, false, false},
        {"the last row", [](data::Recordset& rs) { rs.MoveLast(); }, 3, false, false},
        {"BOF", [](data::Recordset& rs) { rs.MoveFirst(); rs.MovePrevious(); }, -1, true, false},
        {"EOF", [](data::Recordset& rs) { rs.MoveLast(); rs.MoveNext(); }, -1, false, true},
    };
    for (const auto& c : cases) {
        data::Recordset rs;
        rs.AppendField("N", data::DataType::Integer);
        rs.Open();
        // N equals the row's position, 1 to 3, so one expected number serves for both the position
        // and the value.
        for (int32_t n = 1; n <= 3; ++n) rs.AddNew({"N"}, {Variant(n)});
        c.go(rs);
        // AddNew makes the new row current, so the layer has to remember the earlier place in
        // order to return to it. The 99 must vanish together with the row.
        rs.AddNew();
        rs.SetValue("N", Variant(int32_t(99)));
        rs.CancelUpdate();
        EXPECT_EQ(rs.Mode(), data::EditMode::None) << c.from;
        EXPECT_EQ(rs.RecordCount(), 3) << c.from;
        EXPECT_EQ(rs.AbsolutePosition(), c.position) << c.from;
        EXPECT_EQ(rs.BOF(), c.bof) << c.from;
        EXPECT_EQ(rs.EOF_(), c.eof) << c.from;
        // At BOF and EOF no row is current, and reading a value there would raise an error.
        if (c.position > 0) {
            EXPECT_EQ(rs.Value("N").ToLong(), c.position) << c.from;
        }
    }
}

TEST(FindCriteria, MalformedCriteriaAreRefused) {
    data::Recordset rs;
    rs.AppendField("Name", data::DataType::VarWChar, 10);
    rs.Open();
    rs.AddNew({"Name"}, {Variant("x")});
    // Makes sure a row is current, so that the errors below come from the criteria and not from
    // the cursor's place.
    rs.MoveFirst();
    // In turn: nothing at all, no operator, no value, an unclosed quote, a bare word as value, a
    // second condition, and LIKE with a number. Find takes exactly one comparison.
    for (const char* bad : {"", "Name", "Name = ", "Name = 'open", "Name = x", "Name = 1 OR 1 = 1", "Name LIKE 5"})
        EXPECT_EQ(RaisedError([&] { rs.Find(bad); }).HResult(), data::E_BAD_CRITERIA) << bad;
    // This criterion is well formed, so it fails later, at the field lookup, with a different
    // code.
    EXPECT_EQ(RaisedError([&] { rs.Find("Other = 1"); }).HResult(), data::E_ITEM_NOT_FOUND);
}

// ---- On both back-ends

class Data : public datatest::OnBothBackends {
protected:
    void SetUp() override {
        OnBothBackends::SetUp();
        // A fatal assertion in the base SetUp only returns from that function. Without this check
        // the code would go on to use a connection that may not exist.
        if (HasFatalFailure()) return;
        cn_->Execute(
            "CREATE TABLE [Items] ([ItemID] COUNTER PRIMARY KEY, [Name] VARCHAR(50), [Qty] INTEGER, "
            "[Price] DOUBLE, [Made] DATETIME, [Data] LONGBINARY, [Flag] BIT)");
        const char* names[] = {"alpha", "beta", "O'Brien", "gamma", "delta"};
        // Gives Qty 10, 20, 30, 40, 50 and Price 0, 1.5, 3, 4.5, 6 in the order of the names;
        // Made, Data and Flag stay Null. Many expected values below are worked out from these
        // rows, so changing them breaks other tests.
        for (int i = 0; i < 5; ++i)
            cn_->Execute("INSERT INTO [Items] ([Name], [Qty], [Price]) VALUES (?, ?, ?)",
                         {Variant(names[i]), Variant(int32_t((i + 1) * 10)), Variant(1.5 * i)});
    }
    // The default source orders by ItemID, so rows come in the order they were inserted. Tests
    // that step from alpha to beta rely on that.
    std::shared_ptr<data::Recordset> OpenItems(CursorType c = CursorType::Static, LockType l = LockType::Optimistic,
                                               const std::string& source = "SELECT * FROM [Items] ORDER BY [ItemID]") {
        auto rs = std::make_shared<data::Recordset>();
        rs->Open(source, cn_, c, l);
        return rs;
    }
    // Runs a new query each time, so it reports what the connection sees in the table and not what
    // some recordset still holds.
    int64_t Count(const std::string& where = "1=1") {
        auto rs = cn_->Query("SELECT COUNT(*) AS n FROM [Items] WHERE " + where);
        return static_cast<int64_t>(rs->Value(size_t{0}).ToDouble());
    }
};

TEST_P(Data, ExecuteBindsValuesAndCountsRows) {
    // Bound as a parameter, the quote and the statement after it are plain data: the text must
    // come back unchanged and the table must still be there for the statements that follow.
    const std::string hostile = "x'); DROP TABLE [Items]; --";
    EXPECT_EQ(cn_->Execute("INSERT INTO [Items] ([Name], [Qty]) VALUES (?, ?)", {Variant(hostile), Variant(int16_t(3))}), 1);
    auto rs = cn_->Query("SELECT [Name] FROM [Items] WHERE [Name] = ?", {Variant(hostile)});
    ASSERT_FALSE(rs->EOF_());
    EXPECT_EQ(rs->Value("Name").ToString(), hostile);
    // Only gamma with 40 and delta with 50 reach the limit, hence 2; the row just inserted has a
    // Qty of 3.
    EXPECT_EQ(cn_->Execute("UPDATE [Items] SET [Qty] = [Qty] + 1 WHERE [Qty] >= ?", {Variant(int32_t(40))}), 2);
    // Matching no row is a count of 0, not an error.
    EXPECT_EQ(cn_->Execute("DELETE FROM [Items] WHERE [Name] = ?", {Variant("nobody")}), 0);
    auto e = RaisedError([&] { cn_->Execute("SELECT * FROM [NoSuchTable]"); });
    EXPECT_EQ(e.HResult(), 0x80004005u);
    EXPECT_EQ(e.Source(), "Data.Connection");
}

TEST_P(Data, CursorAndLockRules) {
    // A read-only recordset refuses all three kinds of change, and Supports must say the same
    // beforehand. Counting rows still works.
    auto ro = OpenItems(CursorType::Static, LockType::ReadOnly);
    EXPECT_EQ(RaisedError([&] { ro->AddNew(); }).HResult(), data::E_NOT_SUPPORTED);
    EXPECT_EQ(RaisedError([&] { ro->SetValue("Qty", Variant(int32_t(1))); }).HResult(), data::E_NOT_SUPPORTED);
    EXPECT_EQ(RaisedError([&] { ro->Delete(); }).HResult(), data::E_NOT_SUPPORTED);
    EXPECT_FALSE(ro->Supports("AddNew"));
    EXPECT_EQ(ro->RecordCount(), 5);

    auto fwd = OpenItems(CursorType::ForwardOnly, LockType::ReadOnly);
    // A forward-only cursor reports -1 as its count. It also refuses whatever would need to go
    // back or jump to the end, including a backward Find.
    EXPECT_EQ(fwd->RecordCount(), -1);
    fwd->MoveNext();
    EXPECT_EQ(RaisedError([&] { fwd->MovePrevious(); }).HResult(), data::E_NOT_SUPPORTED);
    EXPECT_EQ(RaisedError([&] { fwd->MoveLast(); }).HResult(), data::E_NOT_SUPPORTED);
    EXPECT_EQ(RaisedError([&] { fwd->Find("Qty = 10", 0, data::SearchDirection::Backward); }).HResult(),
              data::E_NOT_SUPPORTED);

    auto rs = OpenItems();
    EXPECT_FALSE(rs->BOF());
    EXPECT_EQ(rs->Value("Name").ToString(), "alpha");
    // Position 1 is Name, because counting starts at 0 with ItemID.
    EXPECT_EQ(rs->Value(size_t{1}).ToString(), "alpha");
    rs->MoveLast();
    EXPECT_EQ(rs->Value("Name").ToString(), "delta");
    rs->MoveNext();
    EXPECT_TRUE(rs->EOF_());
    // Stepping from the last row onto EOF is allowed; stepping on from EOF is not.
    EXPECT_EQ(RaisedError([&] { rs->MoveNext(); }).HResult(), data::E_BOF_EOF);
    EXPECT_EQ(RaisedError([&] { rs->Value("Name"); }).HResult(), data::E_BOF_EOF);
    rs->MoveFirst();
    rs->MovePrevious();
    EXPECT_TRUE(rs->BOF());
    // The cursor stands at BOF here, yet the unknown name is what gets reported: the field is
    // looked up before the current row is checked.
    EXPECT_EQ(RaisedError([&] { rs->Value("Nope"); }).HResult(), data::E_ITEM_NOT_FOUND);

    // An empty result is at BOF and EOF at once, which is how a caller recognises it.
    auto empty = OpenItems(CursorType::Static, LockType::Optimistic, "SELECT * FROM [Items] WHERE [Qty] < 0");
    EXPECT_TRUE(empty->BOF());
    EXPECT_TRUE(empty->EOF_());
    EXPECT_EQ(empty->RecordCount(), 0);
}

TEST_P(Data, FindWithSkipAndDirection) {
    auto rs = OpenItems();
    // The search begins skip rows away from start, in the direction given, and that row itself is
    // tested. With "Qty >= 20" from the first row, skip 1 begins at beta and finds it, while skip
    // 2 begins at O'Brien. Backward from the last row, "Qty < 30" with skip 1 begins at gamma and
    // still ends at beta.
    struct Case {
        const char* criteria;
        int32_t skip;
        data::SearchDirection dir;
        data::Bookmark start;
        const char* expect;  // a name, "EOF" or "BOF"
    } cases[] = {
        {"Qty = 30", 0, data::SearchDirection::Forward, data::Bookmark::First, "O'Brien"},
        {"[Qty] > 20", 0, data::SearchDirection::Forward, data::Bookmark::First, "O'Brien"},
        {"Qty >= 20", 1, data::SearchDirection::Forward, data::Bookmark::First, "beta"},
        {"Qty >= 20", 2, data::SearchDirection::Forward, data::Bookmark::First, "O'Brien"},
        {"Qty < 30", 0, data::SearchDirection::Backward, data::Bookmark::Last, "beta"},
        {"Qty < 30", 1, data::SearchDirection::Backward, data::Bookmark::Last, "beta"},
        {"Qty = 99", 0, data::SearchDirection::Forward, data::Bookmark::First, "EOF"},
        {"Qty = 99", 0, data::SearchDirection::Backward, data::Bookmark::Last, "BOF"},
        {"Name = 'O''Brien'", 0, data::SearchDirection::Forward, data::Bookmark::First, "O'Brien"},
        {"Name = 'o''brien'", 0, data::SearchDirection::Forward, data::Bookmark::First, "O'Brien"},
        {"Name = 'x'' OR ''1''=''1'", 0, data::SearchDirection::Forward, data::Bookmark::First, "EOF"},
        {"Name LIKE 'g*'", 0, data::SearchDirection::Forward, data::Bookmark::First, "gamma"},
        {"Name <> 'alpha'", 0, data::SearchDirection::Forward, data::Bookmark::First, "beta"},
        {"Price = 4.5", 0, data::SearchDirection::Forward, data::Bookmark::First, "gamma"},
        {"Made = NULL", 0, data::SearchDirection::Forward, data::Bookmark::First, "alpha"},
    };
    // Every case passes its own start, so it does not matter that an earlier one ended at EOF or
    // BOF. The cases also show that text matches without case, that a doubled quote stands for one
    // quote inside the literal, and that "= NULL" finds a field never filled.
    for (const auto& c : cases) {
        rs->Find(c.criteria, c.skip, c.dir, c.start);
        std::string got = rs->EOF_() ? "EOF" : rs->BOF() ? "BOF" : rs->Value("Name").ToString();
        EXPECT_EQ(got, c.expect) << c.criteria << " skip " << c.skip;
    }
    // from the current row: the current row itself counts unless skipped
    rs->MoveFirst();
    rs->Find("Qty = 10");
    EXPECT_EQ(rs->Value("Name").ToString(), "alpha");
    // Skipping one row begins at beta, and no later row has 10, so the search runs to EOF. A
    // further Find with no start then has no current row to begin from and fails.
    rs->Find("Qty = 10", 1);
    EXPECT_TRUE(rs->EOF_());
    EXPECT_EQ(RaisedError([&] { rs->Find("Qty = 10"); }).HResult(), data::E_BOF_EOF);
}

// A text field compares as text with the literal as written; a quoted
// literal is a text; only a numeric field compares numerically.
TEST_P(Data, FindComparesTextKeysAsText) {
    cn_->Execute("CREATE TABLE [Keys] ([KeyID] COUNTER PRIMARY KEY, [Code] VARCHAR(50), [Num] INTEGER)");
    // The codes look like numbers but must not be treated as such: leading zeros, an exponent, a
    // hex form, a value too large for a double, and two 24-digit codes that differ only in the
    // last digit and would be equal as doubles. The Num values are set so that a wrong kind of
    // comparison lands on a different row: 12 belongs to "&HC", not to the code "12".
    const std::pair<const char*, int32_t> rows[] = {
        {"012", 1}, {"12", 2}, {"007", 3}, {"123456789012345678901234", 4}, {"123456789012345678901235", 5},
        {"1D0", 6}, {"&HC", 12}, {"5E440", 8}, {"Serial-ABCdef-7", 9}, {"`{Serial-x", 10}};
    for (const auto& [code, num] : rows)
        cn_->Execute("INSERT INTO [Keys] ([Code], [Num]) VALUES (?, ?)", {Variant(code), Variant(num)});
    auto rs = std::make_shared<data::Recordset>();
    rs->Open("SELECT * FROM [Keys] ORDER BY [KeyID]", cn_, CursorType::Static, LockType::ReadOnly);
    // Turns a value into the text of a criterion, so that a key held in a variable finds its own
    // row: the text "012" must find "012" and not "12".
    auto literal = [](const Variant& v) { return data::CriterionLiteral(v); };
    // On Code, an unquoted 12 finds "12" but 12.0 and 0012 find nothing, as the literal is taken
    // as written. Ignoring case applies to letters only: '@[serial-x' must not match "`{Serial-x",
    // although those characters differ by the same bit as upper and lower case letters do.
    const std::pair<std::string, const char*> cases[] = {
        {"Code = 12", "12"},
        {"Code = 12.0", "EOF"},
        {"Code = 0012", "EOF"},
        {"Code = '012'", "012"},
        {"Code = '7'", "EOF"},
        {"Code = 007", "007"},
        {"Code = '123456789012345678901235'", "123456789012345678901235"},
        {"Code = 123456789012345678901235", "123456789012345678901235"},
        {"Code = 1D0", "1D0"},
        {"Code = &HC", "&HC"},
        {"Code = 5E440", "5E440"},
        {"Code = '&hc'", "&HC"},
        {"Code <> '012'", "12"},
        {"Code = 'SERIAL-abcdef-7'", "Serial-ABCdef-7"},
        {"Code = 'SERIAL-abcdef-8'", "EOF"},
        {"Code = '`{SERIAL-X'", "`{Serial-x"},
        {"Code = '@[serial-x'", "EOF"},
        {"Code = " + literal(Variant("12")), "12"},
        {"Code = " + literal(Variant("012")), "012"},
        {"Code = " + literal(Variant("1D0")), "1D0"},
        {"Code = " + literal(Variant("&HC")), "&HC"},
        {"Code = " + literal(Variant("5E440")), "5E440"},
        {"Code = " + literal(Variant(int32_t{12})), "12"},
        {"Num = 12", "&HC"},
        {"Num = 12.0", "&HC"},
        {"Num = '12'", "&HC"},
        {"Num = &HC", "&HC"},
        {"Num = 'abc'", "EOF"},
        {"Num = 5E440", "EOF"},
        {"Num > 7", "&HC"},
        {"Num = " + literal(Variant("0006")), "1D0"},
    };
    // On Num the same literals are numbers: 12, 12.0, '12' and &HC all mean 12. Text that is no
    // number, or a number too large such as 5E440, matches nothing instead of raising an error.
    // "Num > 7" stops at 12 because rows are searched in KeyID order and the first six hold 1 to
    // 6.
    for (const auto& [criterion, expect] : cases) {
        rs->Find(criterion, 0, data::SearchDirection::Forward, data::Bookmark::First);
        EXPECT_EQ(rs->EOF_() ? "EOF" : rs->Value("Code").ToString(), expect) << criterion;
    }
}

TEST_P(Data, EmptyAndNullAreKeptApart) {
    auto rs = OpenItems();
    rs->AddNew();
    EXPECT_EQ(rs->Mode(), data::EditMode::Add);
    // Before Update an unset field of the new row is Empty, which differs from the Null assigned
    // to Price below.
    EXPECT_TRUE(rs->Value("Qty").IsEmpty());
    rs->SetValue("Name", "nulls");
    rs->SetValue("Price", Variant::Null());
    EXPECT_TRUE(rs->Value("Price").IsNull());
    rs->Update();
    EXPECT_EQ(rs->Mode(), data::EditMode::None);
    // what reached the database comes back: Null for the unset and the Null field
    EXPECT_TRUE(rs->Value("Qty").IsNull());
    EXPECT_TRUE(rs->Value("Price").IsNull());
    // Asks the database itself, so the result does not rest on what the recordset says about its
    // own row.
    EXPECT_EQ(Count("[Name] = 'nulls' AND [Qty] IS NULL AND [Price] IS NULL"), 1);
    auto again = OpenItems(CursorType::Static, LockType::ReadOnly, "SELECT [Qty] FROM [Items] WHERE [Name] = 'nulls'");
    EXPECT_TRUE(again->Value("Qty").IsNull());
}

TEST_P(Data, TypedValuesRoundTrip) {
    auto rs = OpenItems();
    const auto when = automation::Date::FromParts(2024, 2, 29, 13, 14, 15);
    // Seven bytes with a NUL, bytes above 127, and both kinds of quote, so that any handling as
    // ordinary text would damage them.
    const std::string bytes("\0\x01\xfe\xff;'\"", 7);
    rs->AddNew({"Name", "Qty", "Price", "Made", "Data", "Flag"},
               {Variant("typed"), Variant("12"), Variant(2.25), Variant(when), Variant(bytes), Variant(true)});
    // The text "12" is converted to the field's type when it is stored in the row.
    EXPECT_EQ(rs->Value("Qty").Type(), automation::VarType::Long);
    auto back = OpenItems(CursorType::Static, LockType::ReadOnly, "SELECT * FROM [Items] WHERE [Made] = #2/29/2024 13:14:15#");
    ASSERT_FALSE(back->EOF_());
    EXPECT_EQ(back->Value("Qty").ToLong(), 12);
    EXPECT_DOUBLE_EQ(back->Value("Price").ToDouble(), 2.25);
    EXPECT_EQ(back->Value("Made").ToDate(), when);
    EXPECT_EQ(back->Value("Data").ToString(), bytes);
    EXPECT_TRUE(back->Value("Flag").ToBoolean());
    // Names of column types differ between the back-ends, but the field descriptions must come out
    // the same on both.
    EXPECT_EQ(back->FieldNamed("Made").Type, data::DataType::Date);
    EXPECT_EQ(back->FieldNamed("Data").Type, data::DataType::LongVarBinary);
    EXPECT_EQ(back->FieldNamed("Name").DefinedSize, 50);
    EXPECT_TRUE(back->FieldNamed("ItemID").Attributes & data::FieldKeyColumn);
    // A text that cannot become a number, and one of 51 characters for a column of 50, are both
    // refused when set, before anything is sent to the database.
    EXPECT_EQ(RaisedError([&] { rs->SetValue("Qty", "many"); }).HResult(), data::E_ARGUMENT);
    EXPECT_EQ(RaisedError([&] { rs->SetValue("Name", std::string(51, 'n')); }).HResult(), data::E_ARGUMENT);
}

TEST_P(Data, IdentityOfTheRowJustInsertedAfterANestedInsert) {
    auto rs = OpenItems();
    rs->AddNew();
    rs->SetValue("Name", "outer");
    // an insert of its own on the same connection while the new row is pending
    cn_->Execute("INSERT INTO [Items] ([Name]) VALUES (?)", {Variant("inner")});
    // The outer row is only pending and has no ItemID yet, so the inner insert draws its number
    // first.
    const int32_t inner = cn_->LastIdentity().ToLong();
    EXPECT_EQ(cn_->Query("SELECT [ItemID] FROM [Items] WHERE [Name] = 'inner'")->Value(size_t{0}).ToLong(), inner);
    rs->Update();
    // Update brings the generated key back into the row, so it can be read without a Requery. It
    // must be the outer row's key and not the inner one reported just before.
    const int32_t outer = rs->Value("ItemID").ToLong();
    EXPECT_GT(outer, inner);
    EXPECT_EQ(cn_->LastIdentity().ToLong(), outer);
    EXPECT_EQ(cn_->Query("SELECT @@IDENTITY AS [NewID];")->Value("NewID").ToLong(), outer);
    // each connection keeps its own
    auto other = db_->Connect();
    // A connection that has not inserted anything has no identity, even though the table already
    // has rows.
    EXPECT_TRUE(other->LastIdentity().IsNull());
    other->Execute("INSERT INTO [Items] ([Name]) VALUES ('other')");
    EXPECT_GT(other->LastIdentity().ToLong(), outer);
    EXPECT_EQ(cn_->LastIdentity().ToLong(), outer);
}

TEST_P(Data, AnEditThatFindsTheRowChangedFails) {
    // Opened as pessimistic, where a change to any column since the row was read counts as a
    // conflict: below, the other connection changes Qty while this edit only sets Name.
    auto rs = OpenItems(CursorType::Keyset, LockType::Pessimistic);
    rs->Find("Name = 'beta'", 0, data::SearchDirection::Forward, data::Bookmark::First);
    auto other = db_->Connect();
    other->Execute("UPDATE [Items] SET [Qty] = 99 WHERE [Name] = 'beta'");
    rs->SetValue("Name", "mine");
    auto e = RaisedError([&] { rs->Update(); });
    EXPECT_EQ(e.HResult(), data::E_ROW_CHANGED);
    EXPECT_EQ(rs->Mode(), data::EditMode::InProgress);  // still pending, nothing overwritten
    EXPECT_EQ(Count("[Name] = 'beta' AND [Qty] = 99"), 1);
    // Goes back to the values as they were read, which still hold the old Qty. The Requery after
    // it is needed before a new edit can succeed.
    rs->CancelUpdate();
    EXPECT_EQ(rs->Value("Name").ToString(), "beta");
    rs->Requery();
    rs->Find("Name = 'beta'", 0, data::SearchDirection::Forward, data::Bookmark::First);
    rs->Update({"Name"}, {Variant("mine")});
    EXPECT_EQ(Count("[Name] = 'mine' AND [Qty] = 99"), 1);

    // optimistic: another column changed meanwhile is no conflict; the same column is
    auto opt = OpenItems(CursorType::Static, LockType::Optimistic);
    opt->Find("Name = 'gamma'", 0, data::SearchDirection::Forward, data::Bookmark::First);
    other->Execute("UPDATE [Items] SET [Price] = 100 WHERE [Name] = 'gamma'");
    opt->Update({"Qty"}, {Variant(int32_t(41))});
    other->Execute("UPDATE [Items] SET [Qty] = 5 WHERE [Name] = 'gamma'");
    // The recordset's own update left Qty at 41 in its row, but the table now has 5, so the
    // comparison on that column fails.
    EXPECT_EQ(RaisedError([&] { opt->Update({"Qty"}, {Variant(int32_t(42))}); }).HResult(), data::E_ROW_CHANGED);
}

TEST_P(Data, DeleteLeavesTheRowCurrentUntilTheNextMove) {
    auto rs = OpenItems();
    rs->MoveNext();  // beta
    rs->Delete();
    EXPECT_EQ(rs->Mode(), data::EditMode::Delete);
    // The deleted row keeps the cursor's place but has no values to read. The count drops at once.
    EXPECT_EQ(RaisedError([&] { rs->Value("Name"); }).HResult(), data::E_BOF_EOF);
    EXPECT_EQ(rs->RecordCount(), 4);
    EXPECT_EQ(Count(), 4);
    rs->MoveNext();
    EXPECT_EQ(rs->Value("Name").ToString(), "O'Brien");
    // Going back passes over the deleted beta and lands on alpha.
    rs->MovePrevious();
    EXPECT_EQ(rs->Value("Name").ToString(), "alpha");
    // a row deleted by someone else cannot be deleted again
    cn_->Execute("DELETE FROM [Items] WHERE [Name] = 'alpha'");
    // The recordset still shows alpha as present; the delete finds no such row in the table and
    // reports it as changed.
    EXPECT_EQ(RaisedError([&] { rs->Delete(); }).HResult(), data::E_ROW_CHANGED);
}

TEST_P(Data, WithoutTheKeyAnEditNeverTouchesTwoRows) {
    // Gives alpha and beta the same name while their Qty stays 10 and 20.
    cn_->Execute("UPDATE [Items] SET [Name] = 'twin' WHERE [Qty] <= 20");
    // ItemID is not selected, so an edit can find its row only by comparing the values that were
    // read.
    auto rs = OpenItems(CursorType::Static, LockType::Optimistic, "SELECT [Name], [Qty] FROM [Items] ORDER BY [Qty]");
    rs->SetValue("Name", "one");  // the twins differ in Qty, which is compared too
    rs->Update();
    EXPECT_EQ(Count("[Name] = 'one'"), 1);
    // With Name as the only column, the three rows renamed below cannot be told apart.
    auto names = OpenItems(CursorType::Static, LockType::Optimistic, "SELECT [Name] FROM [Items] WHERE [Qty] > 20");
    cn_->Execute("UPDATE [Items] SET [Name] = 'same' WHERE [Qty] > 20");
    names->Requery();
    names->SetValue("Name", "changed");
    EXPECT_EQ(RaisedError([&] { names->Update(); }).HResult(), data::E_ROW_CHANGED);
    // All three rows must still be there unchanged: an edit that matches more than one row is
    // undone as a whole.
    EXPECT_EQ(Count("[Name] = 'same'"), 3);
    // The refused edit must not leave a transaction open on the shared connection.
    EXPECT_EQ(cn_->TransactionLevel(), 0);
}

TEST_P(Data, UpdateBatchWritesAllPendingChangesOrNone) {
    auto rs = OpenItems(CursorType::Static, LockType::BatchOptimistic);
    rs->Find("Name = 'alpha'", 0, data::SearchDirection::Forward, data::Bookmark::First);
    rs->SetValue("Qty", Variant(int32_t(11)));
    // Moving off an edited row keeps its change for the batch; no Update call is needed.
    rs->MoveNext();
    rs->Delete();
    rs->AddNew({"Name", "Qty"}, {Variant("new"), Variant(int32_t(1))});
    EXPECT_EQ(Count("[Qty] = 11"), 0);  // nothing written yet
    EXPECT_EQ(Count(), 5);
    rs->UpdateBatch();
    EXPECT_EQ(Count("[Qty] = 11"), 1);
    EXPECT_EQ(Count("[Name] = 'beta'"), 0);
    EXPECT_EQ(Count("[Name] = 'new'"), 1);
    // Five rows, less the deleted beta, plus the new one.
    EXPECT_EQ(rs->RecordCount(), 5);

    // a conflict anywhere writes nothing and keeps every change pending
    rs->Find("Name = 'gamma'", 0, data::SearchDirection::Forward, data::Bookmark::First);
    rs->SetValue("Qty", Variant(int32_t(7)));
    rs->Find("Name = 'delta'", 0, data::SearchDirection::Forward, data::Bookmark::First);
    rs->SetValue("Qty", Variant(int32_t(8)));
    // In batch mode Update only completes the edit in the recordset; the table is written by
    // UpdateBatch.
    rs->Update();
    cn_->Execute("UPDATE [Items] SET [Qty] = 0 WHERE [Name] = 'delta'");
    EXPECT_EQ(RaisedError([&] { rs->UpdateBatch(); }).HResult(), data::E_ROW_CHANGED);
    // Gamma has no conflict of its own, yet its change must not be written because delta's failed.
    EXPECT_EQ(Count("[Qty] = 7"), 0);
    // Drops every pending change, so gamma shows its earlier 40 again.
    rs->CancelBatch();
    rs->Find("Name = 'gamma'", 0, data::SearchDirection::Forward, data::Bookmark::First);
    EXPECT_EQ(rs->Value("Qty").ToLong(), 40);
}

TEST_P(Data, DisconnectedRecordsetSavedAndReconnected) {
    auto rs = std::make_shared<data::Recordset>();
    // The location is set before Open; the recordset then goes on working on its rows after the
    // connection is taken away.
    rs->Location = data::CursorLocation::Client;
    rs->Open("SELECT * FROM [Items] ORDER BY [ItemID]", cn_, CursorType::Static, LockType::BatchOptimistic);
    rs->SetActiveConnection(nullptr);
    rs->Find("Name = 'delta'", 0, data::SearchDirection::Forward, data::Bookmark::First);
    rs->SetValue("Price", 9.75);
    rs->Update();
    // Editing works without a connection, writing does not. The change stays pending and has to
    // travel in the saved text.
    EXPECT_EQ(RaisedError([&] { rs->UpdateBatch(); }).HResult(), data::E_NO_CONNECTION);
    std::string xml = rs->SaveToText();

    data::Recordset back;
    back.OpenFromText(xml);
    // The saved text also carries the table name, which the new recordset needs in order to write
    // the change once it has a connection.
    EXPECT_EQ(back.BaseTable(), "Items");
    back.SetActiveConnection(cn_);
    back.UpdateBatch();
    EXPECT_EQ(Count("[Price] = 9.75 AND [Name] = 'delta'"), 1);
}

TEST_P(Data, RequeryAndTransactions) {
    auto rs = OpenItems();
    // BeginTrans returns the nesting level it has reached, 1 and then 2. A rollback undoes the
    // innermost level only, so the outer insert survives the first one and goes with the second.
    EXPECT_EQ(cn_->BeginTrans(), 1);
    cn_->Execute("INSERT INTO [Items] ([Name]) VALUES ('rolled back')");
    EXPECT_EQ(cn_->BeginTrans(), 2);
    cn_->Execute("INSERT INTO [Items] ([Name]) VALUES ('inner')");
    cn_->RollbackTrans();
    EXPECT_EQ(Count("[Name] = 'inner'"), 0);
    EXPECT_EQ(Count("[Name] = 'rolled back'"), 1);
    cn_->RollbackTrans();
    EXPECT_EQ(Count("[Name] = 'rolled back'"), 0);
    // Both levels are closed by now, and a commit with none open is an error.
    EXPECT_EQ(RaisedError([&] { cn_->CommitTrans(); }).HResult(), data::E_NOT_SUPPORTED);

    cn_->BeginTrans();
    cn_->Execute("INSERT INTO [Items] ([Name]) VALUES ('kept')");
    cn_->CommitTrans();
    // A static recordset does not notice rows added after it was opened; Requery brings in the
    // sixth.
    EXPECT_EQ(rs->RecordCount(), 5);
    rs->Requery();
    EXPECT_EQ(rs->RecordCount(), 6);
}

TEST_P(Data, CommandsCheckTheirParameters) {
    data::Command cmd;
    cmd.ActiveConnection = cn_;
    cmd.CommandText = "UPDATE [Items] SET [Qty] = ? WHERE [Name] = ?";
    // Parameters fill the question marks in the order they are appended. The text "77" is accepted
    // for an integer because it converts.
    cmd.Append(data::Command::CreateParameter("Qty", data::DataType::Integer, data::ParameterDirection::Input, 0,
                                              Variant("77")));
    cmd.Append(data::Command::CreateParameter("Name", data::DataType::VarWChar, data::ParameterDirection::Input, 5,
                                              Variant("gamma")));
    int64_t affected = 0;
    // A statement that returns no rows gives a null recordset; the number of rows touched comes
    // through the argument.
    EXPECT_EQ(cmd.Execute(&affected), nullptr);
    EXPECT_EQ(affected, 1);
    // Parameters are found by name without case. The new text has 7 characters against a declared
    // size of 5, so it is refused and not cut.
    cmd.Param("name").Value = "toolong";
    EXPECT_EQ(RaisedError([&] { cmd.Execute(&affected); }).HResult(), data::E_ARGUMENT);
    cmd.Param(0).Value = "lots";
    EXPECT_EQ(RaisedError([&] { cmd.Execute(&affected); }).HResult(), data::E_ARGUMENT);

    data::Command query;
    query.ActiveConnection = cn_;
    query.CommandText = "SELECT [Name] FROM [Items] WHERE [Qty] = ?";
    query.Append(data::Command::CreateParameter("", data::DataType::Integer, data::ParameterDirection::Input, 0,
                                                Variant(int32_t(77))));
    // Finds gamma by the 77 that the first command wrote, which also shows the converted value
    // reached the table.
    auto rows = query.Execute();
    ASSERT_TRUE(rows);
    EXPECT_EQ(rows->Value("Name").ToString(), "gamma");

    data::Command closed;
    closed.CommandText = "SELECT 1";
    EXPECT_EQ(RaisedError([&] { closed.Execute(); }).HResult(), data::E_NO_CONNECTION);
}

TEST_P(Data, ConnectionErrorsKeepThePasswordOut) {
    std::string cs = db_->ConnectionString();
    // Each back-end is made to fail in its own way: SQLite with a file that does not exist and
    // must not be created by opening it, Postgres with an unknown database.
    if (GetParam() == Backend::Sqlite) {
        cs = "Provider=Microsoft.Jet.OLEDB.4.0;Data Source=" + (db_->scratch() / "missing.mdb") + ";Password=Sekr3t";
    } else {
        // The old database name follows directly after the replaced key, so the added "X=" turns
        // it into the value of a meaningless item instead of leaving it attached to the new name.
        cs.replace(cs.find("Initial Catalog="), std::string("Initial Catalog=").size(), "Initial Catalog=no_such_db;X=");
        cs += ";Password=Sekr3t";
    }
    data::Connection c;
    auto e = RaisedError([&] { c.Open(cs); });
    EXPECT_EQ(e.HResult(), data::E_CANNOT_OPEN);
    EXPECT_EQ(e.Description().find("Sekr3t"), std::string::npos) << e.Description();
    // The message still has to name the file or database that could not be opened, so hiding the
    // password must not empty it.
    EXPECT_NE(e.Description().find(GetParam() == Backend::Sqlite ? "missing.mdb" : "no_such_db"), std::string::npos)
        << e.Description();
    // A failed Open leaves the connection closed, and using it afterwards gives the closed-object
    // error, not a database one.
    EXPECT_EQ(c.State(), data::ObjectState::Closed);
    EXPECT_EQ(RaisedError([&] { c.Execute("SELECT 1"); }).HResult(), data::E_OBJECT_CLOSED);
    EXPECT_EQ(cn_->ConnectionString().find("Password="), std::string::npos);
}

// Parameterised tests run only once their suite is instantiated with values; without this line
// none of the TEST_P cases above would run.
DATA_ON_BOTH_BACKENDS(Data);

}  // namespace
