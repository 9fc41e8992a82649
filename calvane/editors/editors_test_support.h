/*
 * Gives editor tests a fixture in which nothing waits for a user. SetUp builds the catalog, then
 * routes message boxes to script_ and modal windows to modal_. A test queues its answers with When
 * before it starts the editor, and the runner hands them out in order. TearDown unhooks both and
 * fails the test if a queued window never came or script_ still has something pending.
 */
#pragma once
// A real catalog (SQLite and PostgreSQL) with the editor windows installed,
// modal windows answered by the test's queued actions and message and input
// boxes scripted, for the record editor tests.
#include <gtest/gtest.h>

#include <QDialog>
#include <QString>

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "calvane/editors/CalvaneCommon.h"
#include "calvane/editors/EditorHooks.h"
#include "calvane/editors/TestCatalogTables.h"
#include "calvane/engine/catalog_test_support.h"
#include "calvane/engine/TestCatalog.h"
#include "platform/data/test_backends.h"
#include "platform/ui/ui.h"

namespace calvane::testing {

// Goes through Latin-1, so characters outside that set do not survive; compare such text as a
// QString.
inline std::string S(const QString& s) { return s.toLatin1().toStdString(); }

class EditorsFixture : public datatest::OnBothBackends {
protected:
    using Variant = automation::Variant;
    using Recordset = data::Recordset;

    void SetUp() override {
        OnBothBackends::SetUp();
        // The next line dereferences cn_, so a missing connection has to end SetUp here.
        ASSERT_TRUE(cn_);
        calvane::CreateSpecificationsCatalog(*cn_);
        calvane::InstallSpecificationsWindows();
        ui::SetBackend(&script_);
        calvane::SetModalRunner([this](QDialog& w) {
            if (modal_.empty()) {
                ADD_FAILURE() << "unexpected modal window " << S(w.objectName());
                return;
            }
            auto act = std::move(modal_.front());
            // The entry leaves the queue before it runs, because act may itself open a modal
            // window, which must then get the next entry.
            modal_.pop_front();
            act(w);
        });
    }
    void TearDown() override {
        // The runner captures this, so it must be gone before the fixture is destroyed.
        calvane::SetModalRunner(nullptr);
        ui::SetBackend(nullptr);
        EXPECT_TRUE(modal_.empty()) << "modal windows that never came: " << modal_.size();
        EXPECT_EQ(script_.pending(), 0u);
        OnBothBackends::TearDown();
    }

    // The next modal window must be a T; act works on it.
    template <class T>
    void When(std::function<void(T&)> act) {
        modal_.push_back([act](QDialog& w) {
            auto* t = dynamic_cast<T*>(&w);
            // A wrong window type ends just this lambda: act is skipped, but the queue entry is
            // used up.
            ASSERT_TRUE(t) << "modal window " << S(w.objectName());
            act(*t);
        });
    }

    std::shared_ptr<Recordset> Table(const std::string& table) {
        auto rs = std::make_shared<Recordset>();
        rs->Open(table, cn_, data::CursorType::Dynamic, data::LockType::Pessimistic, data::CommandType::Table);
        return rs;
    }
    std::shared_ptr<Recordset> NewRow(const std::string& table) {
        auto rs = Table(table);
        rs->AddNew();
        return rs;
    }
    std::shared_ptr<Recordset> Row(const std::string& table, const std::string& key, const Variant& id) {
        auto rs = Table(table);
        // Find searches from the current row, so start at the first; without a match it ends at
        // EOF.
        rs->MoveFirst();
        rs->Find(key + "=" + data::CriterionLiteral(id));
        EXPECT_FALSE(rs->EOF_());
        return rs;
    }
    Variant Insert(const std::string& table, const std::string& key, std::vector<std::string> fields,
                   std::vector<Variant> values) {
        return InsertRow(cn_, table, key, fields, values);
    }
    Variant Cell(const std::string& sql, std::vector<Variant> params = {}) {
        return FirstCell(*cn_, sql, params);
    }
    int64_t Count(const std::string& table) { return Cell("SELECT COUNT(*) FROM " + table).ToLong(); }
    const ui::Request& LastShown() { return script_.shown().back(); }

    ui::ScriptedBackend script_;
    std::deque<std::function<void(QDialog&)>> modal_;
};

}  // namespace calvane::testing
