/*
 * Edits a group's pressure range, description and five links to other tests, handling the links
 * alike through a table of layouts. Each link keeps its current key, the keys unlinked from it and
 * the keys created for it while the window is open. Pending links and the chosen units are held in
 * the window and written by WriteUnboundValues, except that a copied link goes to the row at once.
 * After a save, CheckOrphans looks at the records the group no longer uses. The units menu and its
 * tags are parallel lists and must change together.
 */
#include "calvane/editors/frmGroupTestDefinition.h"

#include <QAction>
#include <QCursor>
#include <QEvent>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QToolBar>
#include <QVBoxLayout>

#include "calvane/editors/TestCatalogTables.h"
#include "platform/ui/ui.h"

namespace calvane {

using CalvaneCommon::ValueText;
using CalvaneCommon::IsNumeric;
using CalvaneCommon::IsNumericText;
using CalvaneCommon::Present;
using data::CommandType;
using data::CursorType;
using data::LockType;

namespace {
// Describes one link completely: captions and object names, the linked table with its key, the
// editor form, and the method that checks a dropped record.
struct LinkLayout {
    const char* label;
    const char* labelName;
    const char* textName;
    const char* toolbarName;
    const char* table;
    const char* key;
    const char* form;
    void (Specifications::*orphanCheck)(std::shared_ptr<data::Connection>, const Variant&);
};
// The position in this table is the link's index. The constructor also uses it for links_, for its
// texts array and for LinkIndex, so a new or moved entry must be matched in all of them.
const LinkLayout kLinkLayouts[] = {
    {"Excitation Test:", "lblExcitationTest", "txtExcitationTest", "tbrExcitationTest", "[Excitation Test]",
     "ExcitationTestID", "frmExcitationTestEditor", &Specifications::DeleteOrphanedExcitationTest},
    {"Leak Test:", "lblLeakTest", "txtLeakTest", "tbrLeakTest", "[Leak Test]", "LeakTestID", "frmLeakTestEditor",
     &Specifications::DeleteOrphanedLeakTest},
    {"Temperature Reference Test:", "lblTemperatureReferenceTest", "txtTemperatureReferenceTest",
     "tbrTemperatureReferenceTest", "[Temperature Reference Test]", "TemperatureReferenceTestID",
     "frmTempRefTestEditor", &Specifications::DeleteOrphanedTemperatureReferenceTest},
    {"Pressure Profile:", "lblPressureProfile", "txtPressureProfile", "tbrPressureProfile", "[Pressure Profile]",
     "PressureProfileID", "frmPressureProfile", &Specifications::DeleteOrphanedPressureProfile},
    {"DUT Test Definition:", "lblDUTTestDefinition", "txtDUTTestDefinition", "tbrDUTTestDefinition",
     "[DUT Test Definition]", "DUTTestDefinitionID", "frmDUTTestDefinition",
     &Specifications::DeleteOrphanedDUTTestDefinition},
};
// The order of the orphan checks at OK.
const frmGroupTestDefinition::LinkIndex kCheckOrder[] = {
    frmGroupTestDefinition::DUT, frmGroupTestDefinition::Excitation, frmGroupTestDefinition::Leak,
    frmGroupTestDefinition::PressureProfile, frmGroupTestDefinition::TemperatureReference};
}  // namespace

frmGroupTestDefinition::frmGroupTestDefinition(QWidget* parent)
    : RecordEditor("frmGroupTestDefinition", "Group Test Definition", "GroupTestDefinitionID", parent) {
    key_ = Variant::Null();
    auto label = [](QWidget* parentWidget, const char* name, const char* text) {
        auto* l = new QLabel(text, parentWidget);
        l->setObjectName(name);
        return l;
    };
    fraPressureRange = new QGroupBox("Pressure Range", this);
    fraPressureRange->setObjectName("fraPressureRange");
    lblPressureMinimum = label(fraPressureRange, "lblPressureMinimum", "Minimum Pressure:");
    txtPressureMinimum = new QLineEdit(fraPressureRange);
    txtPressureMinimum->setObjectName("txtPressureMinimum");
    lblPressureMinimumUnits = new ClickLabel("Unknown", fraPressureRange);
    lblPressureMinimumUnits->setObjectName("lblPressureMinimumUnits");
    lblPressureMaximum = label(fraPressureRange, "lblPressureMaximum", "Maximum Pressure:");
    txtPressureMaximum = new QLineEdit(fraPressureRange);
    txtPressureMaximum->setObjectName("txtPressureMaximum");
    lblPressureMaximumUnits = new ClickLabel("Unknown", fraPressureRange);
    lblPressureMaximumUnits->setObjectName("lblPressureMaximumUnits");
    for (ClickLabel* units : {lblPressureMinimumUnits, lblPressureMaximumUnits}) {
        units->setEnabled(false);
        // The menu does not exist yet at this point. The lambda captures this and reads
        // mnuPressureUnits at the click, when the constructor has long finished.
        units->onClick = [this] { mnuPressureUnits->popup(QCursor::pos()); };
    }
    auto* range = new QGridLayout(fraPressureRange);
    range->addWidget(lblPressureMinimum, 0, 0);
    range->addWidget(txtPressureMinimum, 0, 1);
    range->addWidget(lblPressureMinimumUnits, 0, 2);
    range->addWidget(lblPressureMaximum, 1, 0);
    range->addWidget(txtPressureMaximum, 1, 1);
    range->addWidget(lblPressureMaximumUnits, 1, 2);

    mnuPressureUnits = new QMenu("Units", this);
    mnuPressureUnits->setObjectName("mnuPressureUnits");
    // Entry 0 is permanent. It is a disabled placeholder until LoadUnitsMenuItems gives it the
    // first real unit, and its connection to index 0 is made here once.
    auto* item = mnuPressureUnits->addAction("Unknown");
    item->setObjectName("mnuPressureUnitsItem");
    item->setEnabled(false);
    connect(item, &QAction::triggered, this, [this] { ChooseUnits(0); });
    unitsItems_.push_back(item);
    unitsTags_.push_back("");

    fraPreCycleTests = new QGroupBox("Precycle testing", this);
    fraPreCycleTests->setObjectName("fraPreCycleTests");
    fraCycleTesting = new QGroupBox("Cycle Testing", this);
    fraCycleTesting->setObjectName("fraCycleTesting");
    auto* pre = new QVBoxLayout(fraPreCycleTests);
    auto* cycle = new QVBoxLayout(fraCycleTesting);
    QLineEdit** texts[] = {&txtExcitationTest, &txtLeakTest, &txtTemperatureReferenceTest, &txtPressureProfile,
                           &txtDUTTestDefinition};
    // Builds the five link rows in one pass. Entries before PressureProfile go into the precycle
    // frame, the pressure profile and the DUT definition into the cycle frame.
    for (size_t i = 0; i < kLinks; ++i) {
        const LinkLayout& layout = kLinkLayouts[i];
        QGroupBox* frame = i < PressureProfile ? fraPreCycleTests : fraCycleTesting;
        Link& l = links_[i];
        l.label = label(frame, layout.labelName, layout.label);
        auto* text = new QLineEdit("(none)", frame);
        text->setObjectName(layout.textName);
        text->setReadOnly(true);
        text->installEventFilter(this);
        *texts[i] = text;
        // Captured by value, so every toolbar keeps its own link index after the loop has moved
        // on.
        const auto index = static_cast<LinkIndex>(i);
        l.toolbar = MakeKeyedToolbar(frame, layout.toolbarName, {"New", "Select", "Rename", "Open", "Copy", "Delete"},
                                     [this, index](const std::string& key) { ClickLinkButton(index, key); });
        l.link = RecordLink{layout.table, layout.key, layout.form, Variant::Null(), text};
        l.orphanCheck = layout.orphanCheck;
        auto* box = i < PressureProfile ? pre : cycle;
        box->addWidget(l.label);
        box->addWidget(text);
        box->addWidget(l.toolbar);
    }
    lblDescription = label(this, "lblDescription", "Description:");
    txtDescription = new QPlainTextEdit(this);
    txtDescription->setObjectName("txtDescription");
    MakeButtons();

    auto* layout = new QGridLayout(this);
    layout->addWidget(fraPressureRange, 0, 0);
    layout->addWidget(fraCycleTesting, 0, 1);
    layout->addWidget(fraPreCycleTests, 1, 0, 3, 1);
    layout->addWidget(lblDescription, 1, 1);
    layout->addWidget(txtDescription, 2, 1);
    layout->addLayout(RightAlignedButtons({cmdOK, cmdCancel}), 3, 1);
    // Stays off until UpdateOKButton finds a row with both pressures.
    cmdOK->setEnabled(false);

    AddNumericBox(txtPressureMinimum, true);
    AddNumericBox(txtPressureMaximum, true);
    // Any description is accepted; the second callback carries the text to the row, since the box
    // is not bound to a field.
    AddCustomControl(txtDescription, [] { return true; }, [this] { WriteDescription(); });
}

// Finds which link box the event belongs to and gives the Delete key the meaning of dropping that
// link, since the boxes are read-only. Other events, including the focus event after its text is
// selected, still go to the base class.
bool frmGroupTestDefinition::eventFilter(QObject* watched, QEvent* event) {
    for (size_t i = 0; i < kLinks; ++i) {
        if (watched != links_[i].link.text) continue;
        if (event->type() == QEvent::FocusIn) {
            CalvaneCommon::SelectAllText(links_[i].link.text);
        } else if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Delete) {
            PressDeleteKey(static_cast<LinkIndex>(i));
            return true;
        }
    }
    return RecordEditor::eventFilter(watched, event);
}

// Turns links that were never set from Empty into Null and leaves a link that was passed in alone.
void frmGroupTestDefinition::WriteDefaults() {
    for (const auto& layout : kLinkLayouts)
        if (rs_->Value(layout.key).IsEmpty()) rs_->SetValue(layout.key, Variant::Null());
}

void frmGroupTestDefinition::BindControls() {
    if (!Loaded() || !RowPresent()) return;
    Bind(txtPressureMinimum, "MinimumPressure");
    Bind(txtPressureMaximum, "MaximumPressure");
    txtDescription->setPlainText(ui::Q(ValueText(rs_->Value("Description"))));
}

void frmGroupTestDefinition::WriteDescription() {
    if (!RowPresent()) return;
    // Only an edit reaches the row: an untouched Null stays Null.
    const std::string text = ui::S(txtDescription->toPlainText());
    if (text != ValueText(rs_->Value("Description"))) rs_->SetValue("Description", Variant(text));
}

// ShowUnits has to follow EnableAll: EnableAll enables the two units labels with the row, and
// ShowUnits disables them again if no engineering unit can be shown.
void frmGroupTestDefinition::AfterSetUp() {
    ShowLinks();
    EnableAll();
    ShowUnits();
    LoadUnitsMenuItems();
}

// Takes each key from the row and shows its label, then refreshes the toolbar, whose buttons
// depend on the key just read.
void frmGroupTestDefinition::ShowLinks() {
    if (!Loaded() || !RowPresent()) return;
    for (auto& l : links_) {
        l.link.key = CalvaneCommon::ShowLinkedLabel(*rs_, l.link.table, l.link.keyField, l.link.text);
        UpdateToolbar(l);
    }
}

void frmGroupTestDefinition::EnableAll() {
    if (!Loaded()) return;
    const bool e = RowPresent();
    for (QWidget* w : std::initializer_list<QWidget*>{fraPressureRange, fraPreCycleTests, fraCycleTesting,
                                                      lblPressureMinimum, lblPressureMaximum, txtPressureMinimum,
                                                      txtPressureMaximum, lblPressureMinimumUnits,
                                                      lblPressureMaximumUnits})
        w->setEnabled(e);
    for (auto& l : links_) {
        l.label->setEnabled(e);
        l.link.text->setEnabled(e);
        UpdateToolbar(l);
    }
    UpdateOKButton();
}

void frmGroupTestDefinition::UpdateToolbar(Link& l) {
    if (!Loaded()) return;
    const bool e = RowPresent();
    // Sets all buttons alike first; the second loop then limits the four that need a linked
    // record. In the other order that limit would be undone.
    for (QAction* a : l.toolbar->actions()) a->setEnabled(e);
    for (const char* key : {"Rename", "Open", "Copy", "Delete"})
        ToolbarButton(l.toolbar, key)->setEnabled(e && !l.link.key.IsNull());
}

void frmGroupTestDefinition::UpdateOKButton() {
    if (!Loaded()) return;
    cmdOK->setEnabled(RowPresent() && IsNumeric(rs_->Value("MinimumPressure")) &&
                      IsNumeric(rs_->Value("MaximumPressure")));
}

// Writes both labels together, so minimum and maximum always show the same unit. The Tag property
// holds the unit's key, which TakeUnboundValues later reads from the minimum label alone.
void frmGroupTestDefinition::SetUnits(const std::string& caption, const std::string& tag, bool enabled) {
    for (ClickLabel* units : {lblPressureMinimumUnits, lblPressureMaximumUnits}) {
        units->setText(ui::Q(caption));
        units->setProperty("Tag", ui::Q(tag));
        units->setEnabled(enabled);
    }
}

// Shows the row's unit and repairs it where needed. If the row holds a percentage unit, the first
// pass finds no match, stores Null and goes round again; the second pass then takes the first
// engineering unit and writes its key to the row. Two passes are enough, because the second starts
// from Null.
void frmGroupTestDefinition::ShowUnits() {
    if (!Loaded() || !RowPresent()) return;
    // A group's range is in engineering units: missing or percentage units
    // fall back to the first engineering unit.
    for (int attempt = 0; attempt < 2; ++attempt) {
        // Resets the labels before each lookup, so an early return leaves them at Unknown and
        // disabled and not on a previous row's unit.
        SetUnits("Unknown", "", false);
        Variant key = rs_->Value("PressureUnitsID");
        auto units = std::make_shared<data::Recordset>();
        if (Present(key)) {
            units->Open("SELECT * FROM [Pressure Units] WHERE [PressureUnitsID] = ? AND [EngineeringUnit] = 1;",
                        rs_->ActiveConnection(), CursorType::Unspecified, LockType::Unspecified, CommandType::Text,
                        {key});
            if (units->BOF() && units->EOF_()) {
                rs_->SetValue("PressureUnitsID", Variant::Null());
                continue;
            }
        } else {
            units->Open(kSelectEngineeringUnits, rs_->ActiveConnection(), CursorType::Unspecified,
                        LockType::Unspecified, CommandType::Text);
            // Without a single engineering unit there is nothing to fall back to, and the row's
            // Null stays.
            if (units->BOF() && units->EOF_()) return;
            rs_->SetValue("PressureUnitsID", units->Value("PressureUnitsID"));
        }
        SetUnits(ValueText(units->Value("Label")), ValueText(units->Value("PressureUnitsID")), true);
        return;
    }
}

// Rebuilds the menu from the catalog. Old entries are removed down to entry 0, which is reset and
// reused, so repeated calls do not pile up items.
void frmGroupTestDefinition::LoadUnitsMenuItems() {
    if (!Loaded()) return;
    while (unitsItems_.size() > 1) {
        mnuPressureUnits->removeAction(unitsItems_.back());
        delete unitsItems_.back();
        unitsItems_.pop_back();
        unitsTags_.pop_back();
    }
    unitsItems_[0]->setText("Unknown");
    unitsItems_[0]->setEnabled(false);
    // Cleared along with the caption, so that a tag from an earlier load cannot remain behind the
    // placeholder.
    unitsTags_[0].clear();
    if (!RowPresent()) return;
    auto units = std::make_shared<data::Recordset>();
    units->Open("[Pressure Engineering Units]", rs_->ActiveConnection(), CursorType::Unspecified,
                LockType::Unspecified, CommandType::StoredProc);
    for (size_t i = 0; !units->EOF_(); ++i, units->MoveNext()) {
        const std::string caption = ValueText(units->Value("Label"));
        const std::string tag = ValueText(units->Value("PressureUnitsID"));
        // The first unit goes into the permanent entry. With three units, the first fills entry 0
        // and the other two are appended as 1 and 2, so the index each item captures equals its
        // place in both lists.
        if (i == 0) {
            unitsItems_[0]->setText(ui::Q(caption));
            unitsItems_[0]->setEnabled(true);
            unitsTags_[0] = tag;
            continue;
        }
        auto* item = mnuPressureUnits->addAction(ui::Q(caption));
        item->setObjectName("mnuPressureUnitsItem");
        const int index = static_cast<int>(i);
        connect(item, &QAction::triggered, this, [this, index] { ChooseUnits(index); });
        unitsItems_.push_back(item);
        unitsTags_.push_back(tag);
    }
}

void frmGroupTestDefinition::ChooseUnits(int index) {
    // Guards direct calls; an index outside the menu changes nothing.
    if (index < 0 || static_cast<size_t>(index) >= unitsItems_.size()) return;
    const auto i = static_cast<size_t>(index);
    // Changes the labels and not the row, which gets the unit in WriteUnboundValues. The enabled
    // state is passed through unchanged.
    SetUnits(ui::S(unitsItems_[i]->text()), unitsTags_[i], lblPressureMinimumUnits->isEnabled());
}

// Drops the link in the window alone: the row keeps its old key until WriteUnboundValues. The
// dropped key is handed to l.unlinked for the check after a save.
void frmGroupTestDefinition::PressDeleteKey(LinkIndex i) {
    Link& l = links_[static_cast<size_t>(i)];
    CalvaneCommon::ClearLinkedRecord(l.link.key, l.link.text, l.unlinked);
    UpdateToolbar(l);
}

void frmGroupTestDefinition::ClickLinkButton(LinkIndex i, const std::string& key) {
    Link& l = links_[static_cast<size_t>(i)];
    Guarded([&] {
        if (!RowPresent()) return;
        if (key == "Copy") {
            if (!Present(l.link.key)) return;
            // Copies the linked record in its own table; from here on the group works with the
            // copy and leaves the original record as it was.
            Variant copy = tspSpecifications->CopyRecord(rs_->ActiveConnection(), l.link.table, l.link.keyField,
                                                         l.link.key);
            l.link.key = copy;
            // The row links the copy at once; Cancel drops that with the row's other changes.
            rs_->SetValue(l.link.keyField, copy);
            // Looks the label up through the row, so the row must already hold the copy's key.
            CalvaneCommon::ShowLinkedLabel(*rs_, l.link.table, l.link.keyField, l.link.text);
            if (Present(copy)) l.created.push_back(copy);
        } else if (key == "New" || key == "Select") {
            Variant before = l.link.key;
            // Must be read before the button runs, because it is the mark by which a new record is
            // recognized afterwards.
            Variant largest = LargestKey(*rs_->ActiveConnection(), l.link.table, l.link.keyField);
            RunLinkButton(key, rs_.get(), l.link, l.unlinked);
            const bool changed = Present(l.link.key) &&
                                 !(Present(before) && before.ToString() == l.link.key.ToString());
            // A key above the earlier largest can only have come into the table during this click.
            // With 12 as the largest, a link to 13 counts as created, while selecting 7 does not.
            // In a table that was empty before, any new link counts as created.
            if (changed && (!Present(largest) || l.link.key.ToDouble() > largest.ToDouble()))
                l.created.push_back(l.link.key);
        } else {
            RunLinkButton(key, rs_.get(), l.link, l.unlinked);
        }
        l.link.text->setFocus();
        UpdateToolbar(l);
    });
}

// Refuses a range that is upside down, such as 10 to 5; equal limits pass. Values that are not
// numbers are not judged here, since UpdateOKButton already keeps OK disabled for them.
bool frmGroupTestDefinition::ReadyToSave() {
    if (!RowPresent()) return true;
    Variant minimum = rs_->Value("MinimumPressure"), maximum = rs_->Value("MaximumPressure");
    if (IsNumeric(minimum) && IsNumeric(maximum) && minimum.ToDouble() > maximum.ToDouble()) {
        ui::MsgBox("The minimum pressure must not be above the maximum pressure.", ui::Buttons::OK,
                   ui::Icon::Exclamation, "Pressure Range");
        return false;
    }
    return true;
}

// Holds on to the tag of the chosen unit for WriteUnboundValues, which uses unitsTaken_ and not
// the label.
void frmGroupTestDefinition::TakeUnboundValues() {
    unitsTaken_ = ui::S(lblPressureMinimumUnits->property("Tag").toString());
    // Picks up a description edit that has not reached the row yet. If it has, the texts match and
    // nothing is written.
    WriteDescription();
}

void frmGroupTestDefinition::WriteUnboundValues() {
    // A tag that is not a number means no unit was shown, and the row's unit is then left as it
    // is.
    if (IsNumericText(unitsTaken_)) rs_->SetValue("PressureUnitsID", Variant(unitsTaken_));
    // Writes all five links, so that dropped ones become Null in the row as well.
    for (const auto& l : links_)
        rs_->SetValue(l.link.keyField, Present(l.link.key) ? l.link.key : Variant::Null());
}

// Collects for each link the keys the group has let go and passes them to that link's own check.
// If New made record 13 and Select then linked 7, 13 is in l.created but is not the current key,
// so it is checked; a created record that is still linked is left out.
void frmGroupTestDefinition::CheckOrphans(bool created, bool unlinked) {
    auto connection = rs_ ? rs_->ActiveConnection() : nullptr;
    for (LinkIndex i : kCheckOrder) {
        Link& l = links_[static_cast<size_t>(i)];
        CalvaneCommon::UnlinkedKeys keys;
        if (unlinked)
            for (const auto& k : l.unlinked.Keys()) keys.Add(k);
        // A record made here that the group does not keep is asked about too.
        if (created)
            for (const auto& k : l.created)
                if (!(Present(l.link.key) && l.link.key.ToString() == k.ToString())) keys.Add(k);
        // The member pointer needs the dereferenced object, because an overloaded arrow operator
        // does not provide the arrow-star form.
        for (const auto& k : keys.Keys()) ((*tspSpecifications).*(l.orphanCheck))(connection, k);
    }
}

// Runs after the row is written, so the checks meet the group's new links and not the ones it has
// just given up.
void frmGroupTestDefinition::AfterSave() { CheckOrphans(true, true); }

void frmGroupTestDefinition::OnCancelled() {
    // Records made, copied or relabelled through the toolbars were written at
    // once and stay; only the row's pending links are dropped, so nothing is
    // asked and the unlinked keys go unchecked.
    for (auto& l : links_) l.created.clear();
}

namespace {
// Initializing this constant registers the window under its name, with a factory that makes a
// fresh window for each request.
[[maybe_unused]] const bool registeredGroupTestDefinition = [] {
    RegisterEditorForm("frmGroupTestDefinition", [] { return std::make_unique<frmGroupTestDefinition>(); });
    return true;
}();
}  // namespace

}  // namespace calvane
