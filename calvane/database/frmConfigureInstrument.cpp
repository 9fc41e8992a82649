// The instrument configuration window.
#include "calvane/database/frmConfigureInstrument.h"

#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPalette>
#include <QPushButton>
#include <QTreeWidget>

#include "platform/automation/registry.h"
#include "platform/ui/ui.h"
#include "platform/ui/latin1.h"

namespace calvane {

namespace {

// Holds the ClassID of the node that ends a row's path. Nodes made only as steps on the way to it
// never get one, so reading this role from them gives an empty string.
constexpr int kTagRole = Qt::UserRole;
constexpr int kImageRole = Qt::UserRole + 1;          // image while not selected
constexpr int kSelectedImageRole = Qt::UserRole + 2;  // image while selected

using ui::Q;

std::string ErrorLines(const automation::AutomationError& e) {
    return "Error: " + std::to_string(e.Number()) + "\n" + e.Description();
}

// Keeps empty pieces, so the result has at least one element: with ';' as separator, "A;B" gives
// {"A", "B"}, "A;" gives {"A", ""} and "" gives {""}.
std::vector<std::string> Split(const std::string& text, char sep) {
    std::vector<std::string> out;
    size_t start = 0;
    for (size_t p; (p = text.find(sep, start)) != std::string::npos; start = p + 1)
        out.push_back(text.substr(start, p - start));
    out.push_back(text.substr(start));
    return out;
}

}  // namespace

// Builds the widgets and connections only. The caller's public fields are set after construction,
// so nothing here may depend on them; Load reads them later. Every widget has the window as its
// parent, and Qt deletes them with it.
frmConfigureInstrument::frmConfigureInstrument(QWidget* parent) : QDialog(parent) {
    setObjectName("frmConfigureInstrument");
    setWindowTitle("Configure Instrument");
    auto* grid = new QGridLayout(this);
    lblInstrumentClassInstructions = new QLabel(
        "Please specify the type of instrument and any additional properties required to initialize this "
        "instrument.",
        this);
    lblInstrumentClassInstructions->setObjectName("lblInstrumentClassInstructions");
    lblInstrumentClassInstructions->setWordWrap(true);
    lblInstrumentClass = new QLabel("Instrument Class:", this);
    lblInstrumentClass->setObjectName("lblInstrumentClass");
    lblAdditionalProperties = new QLabel("Additional Properties:", this);
    lblAdditionalProperties->setObjectName("lblAdditionalProperties");
    tvwInstrumentTree = new QTreeWidget(this);
    tvwInstrumentTree->setObjectName("tvwInstrumentTree");
    tvwInstrumentTree->setHeaderHidden(true);
    grid->addWidget(lblInstrumentClassInstructions, 0, 0, 1, 3);
    grid->addWidget(lblInstrumentClass, 1, 0);
    grid->addWidget(lblAdditionalProperties, 1, 1, 1, 2);
    // With kRows at 8, the tree spans grid rows 2 to 9, level with the property rows added in the
    // loop below, and the buttons land in row 10.
    grid->addWidget(tvwInstrumentTree, 2, 0, kRows, 1);
    for (int i = 0; i < kRows; ++i) {
        txtPropertyName[i] = new QLineEdit(this);
        txtPropertyName[i]->setObjectName(QString("txtPropertyName_%1").arg(i));
        txtPropertyName[i]->setReadOnly(true);
        txtPropertyValue[i] = new QLineEdit(this);
        txtPropertyValue[i]->setObjectName(QString("txtPropertyValue_%1").arg(i));
        txtPropertyValue[i]->setReadOnly(true);
        grid->addWidget(txtPropertyName[i], 2 + i, 1);
        grid->addWidget(txtPropertyValue[i], 2 + i, 2);
    }
    cmdOK = new QPushButton("OK", this);
    cmdOK->setObjectName("cmdOK");
    cmdCancel = new QPushButton("Cancel", this);
    cmdCancel->setObjectName("cmdCancel");
    grid->addWidget(cmdOK, 2 + kRows, 1);
    grid->addWidget(cmdCancel, 2 + kRows, 2);

    connect(tvwInstrumentTree, &QTreeWidget::itemClicked, this, [this] { ShowParameters(); });
    connect(tvwInstrumentTree, &QTreeWidget::currentItemChanged, this, [this] { UpdateImages(); });
    // A failed CreateInstrument leaves the window open, so the user can correct the choice or the
    // values and press OK again.
    connect(cmdOK, &QPushButton::clicked, this, [this] {
        if (CreateInstrument()) {
            cancel_ = false;
            accept();
        }
    });
    connect(cmdCancel, &QPushButton::clicked, this, [this] { reject(); });
}

void frmConfigureInstrument::reject() {
    // Any close other than OK (Cancel, Escape, the close box) leaves the
    // caller's arguments as they were.
    cancel_ = true;
    QDialog::reject();
}

// The caller's fields must be set before the first call: EquipmentID goes into the title,
// Connection supplies the rows and InstrumentCategory filters them. The flag is set before the
// work, so a load that throws is not repeated by a later call.
void frmConfigureInstrument::Load() {
    if (loaded_) return;
    loaded_ = true;
    if (!EquipmentID.empty()) setWindowTitle(windowTitle() + Q(" - " + EquipmentID));
    LoadInstrumentTree();
    ShowParameters();
}

void frmConfigureInstrument::ShowModal() {
    Load();
    exec();
}

// The "Closed" text is also the mark by which UpdateImages tells a category from a leaf, so the
// two methods must agree on it.
void frmConfigureInstrument::SetImages(QTreeWidgetItem* node, bool category) {
    node->setData(0, kImageRole, category ? "Closed" : "Unselected");
    node->setData(0, kSelectedImageRole, category ? "Open" : "Selected");
    node->setIcon(0, style()->standardIcon(category ? QStyle::SP_DirClosedIcon : QStyle::SP_FileIcon));
}

// Revisits every node rather than just the new current one, because the item that lost the
// selection must get its plain icon back.
void frmConfigureInstrument::UpdateImages() {
    QTreeWidgetItemIterator it(tvwInstrumentTree);
    for (; *it; ++it) {
        QTreeWidgetItem* n = *it;
        bool selected = n == tvwInstrumentTree->currentItem();
        bool category = n->data(0, kImageRole).toString() == "Closed";
        QStyle::StandardPixmap px = category ? (selected ? QStyle::SP_DirOpenIcon : QStyle::SP_DirClosedIcon)
                                             : (selected ? QStyle::SP_DialogApplyButton : QStyle::SP_FileIcon);
        n->setIcon(0, style()->standardIcon(px));
    }
}

// Turns each catalog row into a tree node tagged with its ClassID, and records the row's parameter
// names under the same ClassID. ShowParameters later goes from the node's tag to the names.
// Without a connection the tree stays empty.
void frmConfigureInstrument::LoadInstrumentTree() {
    tvwInstrumentTree->clear();
    parameters_.clear();
    if (!Connection) return;
    data::Recordset rs;
    rs.Open("[Instrument Tree]", Connection, data::CursorType::Static, data::LockType::ReadOnly,
            data::CommandType::Table);
    if (rs.RecordCount() > 0) rs.MoveFirst();
    for (; !rs.EOF_(); rs.MoveNext()) {
        QTreeWidgetItem* node = AddPath(rs.Value("Path"));
        // AddPath returns null for a row with no path or outside the wanted category. Such a row
        // is skipped before its ClassID is recorded, so it cannot count as a duplicate below.
        if (!node) continue;
        std::string classId = rs.Value("ClassID").IsNull() ? "" : rs.Value("ClassID").ToString();
        node->setData(0, kTagRole, Q(classId));
        automation::Variant p = rs.Value("Parameters");
        std::optional<std::vector<std::string>> list;
        // A cell of "Port;Baud" becomes {"Port", "Baud"}. A blank cell must stay nullopt, because
        // Split would turn it into one parameter with an empty name.
        if (!p.IsNull() && !p.IsEmpty() && !p.ToString().empty()) list = Split(p.ToString(), ';');
        // A ClassID may occur once among the rows kept; a second one raises an error that leaves
        // Load instead of replacing the first list. Null ClassIDs share the empty key, so they
        // count as duplicates of each other.
        if (parameters_.count(classId))
            automation::Raise(0x800A01C9u, "Calvane.frmConfigureInstrument",
                              "This key is already associated with an element of this collection");
        parameters_[classId] = std::move(list);
    }
}

// Finds or creates the top-level node for the first path segment, then hands the remainder to
// AddChildPath. For "A\B\C" that is node A with "B\C" passed on; the node returned is the one for
// C. Rows with a common prefix share its nodes.
QTreeWidgetItem* frmConfigureInstrument::AddPath(const automation::Variant& pathValue) {
    if (pathValue.IsNull() || pathValue.IsEmpty()) return nullptr;
    std::string path = pathValue.ToString();
    if (path.empty()) return nullptr;
    size_t cut = path.find('\\');
    // Without a backslash, cut is npos and substr takes the whole string, so the path is a single
    // leaf.
    std::string first = path.substr(0, cut);
    std::string rest = cut == std::string::npos ? "" : path.substr(cut + 1);
    // An empty InstrumentCategory admits every row; otherwise the first segment must match it
    // exactly, including case.
    if (!InstrumentCategory.empty() && InstrumentCategory != first) return nullptr;
    QTreeWidgetItem* node = nullptr;
    for (int i = 0; i < tvwInstrumentTree->topLevelItemCount(); ++i)
        if (ui::S(tvwInstrumentTree->topLevelItem(i)->text(0)) == first) {
            node = tvwInstrumentTree->topLevelItem(i);
            break;
        }
    if (!node) {
        node = new QTreeWidgetItem(QStringList{Q(first)});
        tvwInstrumentTree->addTopLevelItem(node);
    }
    if (!rest.empty()) {
        SetImages(node, true);
        // Expansion is held by the tree view, so the node has to be in the tree before this call.
        node->setExpanded(true);
        return AddChildPath(node, rest);
    }
    SetImages(node, false);
    return node;
}

// Handles one segment per call and recurses on the rest: "B\C" finds or adds B under the parent,
// then C under B. The recursion ends at the last segment, whose node is returned for tagging.
QTreeWidgetItem* frmConfigureInstrument::AddChildPath(QTreeWidgetItem* parent, const std::string& path) {
    if (path.empty()) return nullptr;
    size_t cut = path.find('\\');
    std::string first = path.substr(0, cut);
    std::string rest = cut == std::string::npos ? "" : path.substr(cut + 1);
    QTreeWidgetItem* node = nullptr;
    for (int i = 0; i < parent->childCount(); ++i)
        if (ui::S(parent->child(i)->text(0)) == first) {
            node = parent->child(i);
            break;
        }
    if (!node) node = new QTreeWidgetItem(parent, QStringList{Q(first)});
    if (!rest.empty()) {
        SetImages(node, true);
        return AddChildPath(node, rest);
    }
    SetImages(node, false);
    return node;
}

// First resets every row to grey, empty and read-only, so nothing from an earlier choice remains.
// It then opens one value box for each parameter of the current leaf. CreateInstrument later takes
// the names back from these boxes.
void frmConfigureInstrument::ShowParameters() {
    const QColor face = palette().color(QPalette::Button);
    // Taken from the window's own palette, since the boxes' palettes are overwritten with the grey
    // below.
    const QColor window = palette().color(QPalette::Base);
    for (int i = 0; i < kRows; ++i) {
        for (QLineEdit* box : {txtPropertyName[i], txtPropertyValue[i]}) {
            QPalette p = box->palette();
            p.setColor(QPalette::Base, face);
            box->setPalette(p);
            box->clear();
            box->setReadOnly(true);
        }
    }
    QTreeWidgetItem* node = tvwInstrumentTree->currentItem();
    // A node with children counts as a category, even if a row of its own gave it a ClassID.
    if (!node || node->childCount() > 0) return;
    std::string tag = ui::S(node->data(0, kTagRole).toString());
    if (tag.empty()) return;
    auto it = parameters_.find(tag);
    if (it == parameters_.end() || !it->second) return;
    const auto& names = *it->second;
    // Names past the eighth have no row to go in and are not shown. Name boxes stay read-only;
    // only the value boxes become editable.
    for (size_t i = 0; i < names.size() && i < static_cast<size_t>(kRows); ++i) {
        txtPropertyName[i]->setText(Q(names[i]));
        QPalette p = txtPropertyValue[i]->palette();
        p.setColor(QPalette::Base, window);
        txtPropertyValue[i]->setPalette(p);
        txtPropertyValue[i]->setReadOnly(false);
    }
    // Existing settings are filled in only when the caller's instrument is of the chosen class;
    // for another class the value boxes start blank.
    if (Instrument && Instrument->ClassName() == tag) {
        for (size_t i = 0; i < names.size() && i < static_cast<size_t>(kRows); ++i) {
            try {
                txtPropertyValue[i]->setText(Q(Instrument->Property(names[i]).ToString()));
            } catch (const automation::AutomationError& e) {
                // A driver that cannot report one of its settings is shown
                // without it, and the user is told which one.
                ui::MsgBox("Cannot read " + names[i] + " property.\n" + ErrorLines(e), ui::Buttons::OK,
                           ui::Icon::Exclamation, "Property Error");
            }
        }
    }
}

// Makes Instrument match the selected class and the typed values. A false result keeps the window
// open.
bool frmConfigureInstrument::CreateInstrument() {
    QTreeWidgetItem* node = tvwInstrumentTree->currentItem();
    // Only a leaf below the top level can be accepted. Anything else returns false without a
    // message.
    if (!node || node->childCount() > 0 || !node->parent()) return false;
    std::string tag = ui::S(node->data(0, kTagRole).toString());
    if (tag.empty()) return false;
    QTreeWidgetItem* top = node;
    while (top->parent()) top = top->parent();
    InstrumentCategory = ui::S(top->text(0));
    // An instrument of the same class is kept and reconfigured; one of another class is dropped,
    // so that the block below creates its replacement.
    if (Instrument && Instrument->ClassName() != tag) Instrument.reset();
    if (!Instrument) {
        try {
            auto made = automation::CreateNewObject(tag);
            auto inst = std::dynamic_pointer_cast<instrumentation::Instrument>(made);
            // Raised inside the try so that an object without the instrument interface is reported
            // in the same message box as a failed creation.
            if (!inst) automation::Raise(automation::E_NOINTERFACE_HR, tag, "No such interface supported");
            Instrument = inst;
        } catch (const automation::AutomationError& e) {
            ui::MsgBox("Unable to create object with the Programmatic Class ID of " + tag + ".\n" + ErrorLines(e),
                       ui::Buttons::OK, ui::Icon::Exclamation, "Automation Error");
            return false;
        }
    }
    for (int i = 0; i < kRows; ++i) {
        std::string name = ui::S(txtPropertyName[i]->text());
        // A blank name marks an unused row. A blank value beside a name is still assigned, as an
        // empty string.
        if (name.empty()) continue;
        try {
            Instrument->SetProperty(name, automation::Variant(ui::S(txtPropertyValue[i]->text())));
        } catch (const automation::AutomationError& e) {
            ui::Answer a = ui::MsgBox("Cannot assign " + name + " property.\n" + ErrorLines(e) +
                                          "\nDo you wish to continue?",
                                      ui::Buttons::YesNo, ui::Icon::Question, "Property Assignment Error");
            // Yes goes on with the next row. No stops here, and the properties already assigned
            // keep their new values.
            if (a == ui::Answer::No) return false;
        }
    }
    return true;
}

}  // namespace calvane
