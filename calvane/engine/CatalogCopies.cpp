// Specifications' row copies: a row copied into its own table ("Copy of" its
// label, new dates, a new key), and the group and test definition copies that
// also copy the rows they link to when the copy is deep. A copy runs in one
// transaction.
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "calvane/engine/CatalogSupport.h"
#include "calvane/engine/TestCatalog.h"

namespace calvane {

using data::CursorType;
using data::LockType;
using data::Recordset;

// Adds one row to the table from the source's current row and returns its key, or Null when none
// can be found. It opens no transaction, so the caller must hold one. The linked function, when
// given, sees each plain column's name and value and returns what to store; it may copy further
// rows while this one is still being filled.
Variant Specifications::CopyRowInto(std::shared_ptr<data::Connection> connection, Recordset& source,
                                    const std::string& table, const std::string& idField,
                                    const std::function<Variant(const std::string&, const Variant&)>& linked) {
    auto target = catalog::OpenTable(connection, table, CursorType::Dynamic, LockType::Pessimistic);
    target->AddNew();
    Variant newKey;
    // Taken once, so both date columns of the copy hold the same moment.
    const automation::Date now = catalog::Now();
    // Names compare without regard to case: PostgreSQL reports them folded.
    for (const auto& field : source.Fields()) {
        const std::string& name = field.Name;
        if (SameFieldName(name, "Label")) {
            Variant label = source.Value(name);
            // "Leak 5" becomes "Copy of Leak 5"; a Null label gives just "Copy of ".
            target->SetValue(name, Variant("Copy of " + (label.IsNull() ? std::string() : label.ToString())));
        } else if (SameFieldName(name, "DateCreated") || SameFieldName(name, "DateModified")) {
            target->SetValue(name, Variant(now));
        } else if (SameFieldName(name, idField)) {
            // The source's key is not copied. The new row may already have its own key after
            // AddNew; if not, it is read after Update below.
            newKey = target->Value(name);
        } else {
            Variant value = source.Value(name);
            target->SetValue(name, linked ? linked(name, value) : value);
        }
    }
    target->Update();
    // The key the layer read back for this very row; the connection's last
    // identity only when the layer has none.
    if (catalog::Missing(newKey)) newKey = target->Value(idField);
    target->Close();
    if (catalog::Missing(newKey)) {
        auto id = connection->Query("SELECT @@IDENTITY AS " + idField);
        newKey = catalog::Empty(*id) ? Variant() : id->Value(idField);
    }
    // Callers get a single form of "no key": Empty is turned into Null.
    return newKey.IsEmpty() ? Variant::Null() : newKey;
}

Variant Specifications::CopyRecord(std::shared_ptr<data::Connection> connection, const std::string& dataSource,
                                   const std::string& idField, const Variant& id) {
    // CopyWithLinks also calls this method while its caller's transaction is open, so Transaction
    // has to allow nesting on one connection.
    catalog::Transaction tx(connection);
    auto source = OpenKeyedRecord(connection, dataSource, idField, id, CursorType::Dynamic, LockType::ReadOnly);
    if (!source) return Variant::Null();  // the source is missing: nothing is saved
    Variant key = CopyRowInto(connection, *source, dataSource, idField, nullptr);
    tx.Commit();
    return key;
}

// Copies a row and, when the copy is deep, the rows its link columns point to. A numeric deepCopy
// decides without a question; otherwise the copy method window is asked, and cancelling it returns
// Null before anything is written. The caller holds the transaction that covers the row and its
// linked copies.
Variant Specifications::CopyWithLinks(std::shared_ptr<data::Connection> connection, const std::string& table,
                                      const std::string& idField, const Variant& id, const Variant& deepCopy,
                                      const std::vector<std::pair<std::string, std::string>>& links,
                                      std::shared_ptr<Recordset>* sourceOut) {
    auto source = OpenKeyedRecord(connection, table, idField, id, CursorType::Dynamic, LockType::ReadOnly);
    if (!source) return Variant::Null();  // told by the message box; no question, nothing saved
    bool deep = false;
    if (!catalog::Missing(deepCopy) && deepCopy.IsNumeric()) {
        // Zero means a shallow copy; other numbers, 1 and -1 alike, mean a deep one.
        deep = deepCopy.ToDouble() != 0;
    } else {
        auto& ask = SpecificationsHooks().copyMethod;
        if (!ask) catalog::NothingNamed("window", "frmCopyMethod");
        auto chosen = ask();
        if (!chosen) return Variant::Null();
        deep = *chosen;
    }
    if (sourceOut) *sourceOut = source;
    return CopyRowInto(connection, *source, table, idField, [&](const std::string& name, const Variant& value) {
        if (!deep || catalog::Missing(value)) return value;
        // With ExcitationTestID 12, a deep copy duplicates test 12 and stores the duplicate's key,
        // say 40; a shallow one stores 12, so both rows share the test. If the linked row is
        // missing, CopyRecord gives Null and the new row gets Null. The column name also serves as
        // the linked table's key field.
        for (const auto& [column, linkedTable] : links)
            if (SameFieldName(column, name)) return CopyRecord(connection, linkedTable, column, value);
        return value;
    });
}

Variant Specifications::CopyGroupTestDefinition(std::shared_ptr<data::Connection> connection, const Variant& id,
                                                const Variant& deepCopy) {
    // Pairs of link column and linked table. The column must be named like that table's key field,
    // because CopyWithLinks passes it to CopyRecord as such.
    static const std::vector<std::pair<std::string, std::string>> links = {
        {"ExcitationTestID", "[Excitation Test]"},
        {"LeakTestID", "[Leak Test]"},
        {"TemperatureReferenceTestID", "[Temperature Reference Test]"},
        {"PressureProfileID", "[Pressure Profile]"},
        {"DUTTestDefinitionID", "[DUT Test Definition]"},
    };
    catalog::Transaction tx(connection);
    Variant key = CopyWithLinks(connection, "[Group Test Definition]", "GroupTestDefinitionID", id, deepCopy, links,
                                nullptr);
    tx.Commit();
    return key;
}

// Copies the test definition row first, because its new key goes into the link rows, then repeats
// the group list under that key. All of it shares one transaction, so the returns before Commit
// store nothing.
Variant Specifications::CopyTestDefinition(std::shared_ptr<data::Connection> connection, const Variant& id,
                                           const Variant& deepCopy) {
    static const std::vector<std::pair<std::string, std::string>> links = {
        {"TemperatureProfileID", "[Temperature Profile]"},
        {"ExcitationTestID", "[Excitation Test]"},
    };
    catalog::Transaction tx(connection);
    // The choice is made once and passed on to the group copies.
    Variant deep = deepCopy;
    if (catalog::Missing(deep) || !deep.IsNumeric()) {
        // Ask before anything is written, only when the source exists.
        auto probe = OpenKeyedRecord(connection, "[Test Definition]", "TestDefinitionID", id, CursorType::Dynamic,
                                     LockType::ReadOnly);
        if (!probe) return Variant::Null();
        auto& ask = SpecificationsHooks().copyMethod;
        if (!ask) catalog::NothingNamed("window", "frmCopyMethod");
        auto chosen = ask();
        if (!chosen) return Variant::Null();
        deep = Variant(*chosen);
    }
    Variant newKey = CopyWithLinks(connection, "[Test Definition]", "TestDefinitionID", id, deep, links, nullptr);
    if (catalog::Missing(newKey)) return newKey;
    auto source =
        catalog::OpenTable(connection, "[Group Test Definition Link]", CursorType::Dynamic, LockType::ReadOnly);
    if (!catalog::Empty(*source)) {
        auto target = catalog::OpenTable(connection, "[Group Test Definition Link]", CursorType::Dynamic,
                                         LockType::Pessimistic);
        const std::string criterion = catalog::Criterion("TestDefinitionID", id);
        source->MoveFirst();
        // Skipping 0 rows lets the first row itself match. The search at the end of the loop skips
        // 1, or it would find the same row again without end.
        source->Find(criterion, 0);
        while (!source->EOF_()) {
            Variant group = source->Value("GroupTestDefinitionID");
            if (deep.ToDouble() != 0) {
                // A link to a group that no longer exists stays as it was.
                Variant copied = CopyGroupTestDefinition(connection, group, deep);
                if (!catalog::Missing(copied)) group = copied;
            }
            // The sequence number is carried over, which keeps the group order. Added rows hold
            // newKey, so if the source cursor comes across them, the search for the old id passes
            // them by.
            target->AddNew({"TestDefinitionID", "GroupTestDefinitionID", "SequenceNumber"},
                           {newKey, group, source->Value("SequenceNumber")});
            source->Find(criterion, 1);
        }
    }
    tx.Commit();
    return newKey;
}

}  // namespace calvane
