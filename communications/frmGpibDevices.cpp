/*
 * Fills a two-column list with the devices of GpibDevices and lets the operator choose one. The
 * first show queries the devices in turn and adds a row for each, with the device's key stored out
 * of sight in the row. Select uses that key to fetch the device from the same collection again, so
 * GpibDevices must be set before the first show and stay set until the window closes. The outcome
 * is held in device_ and cancel_, which the caller reads afterwards.
 */
#include "communications/frmGpibDevices.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "communications/GpibDevice.h"
#include "platform/automation/variant.h"
#include "platform/ui/latin1.h"

namespace communications {

namespace {
using ui::Q;
}  // namespace

frmGpibDevices::frmGpibDevices(QWidget* parent) : QDialog(parent) {
    setObjectName("frmGpibDevices");
    setWindowTitle("Gpib Devices");
    lstGpibListeners_ = new QTreeWidget(this);
    lstGpibListeners_->setObjectName("lstGpibListeners");
    lstGpibListeners_->setColumnCount(2);
    lstGpibListeners_->setHeaderLabels({"Device", "Description"});
    lstGpibListeners_->setRootIsDecorated(false);
    lstGpibListeners_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    lstGpibListeners_->setSelectionMode(QAbstractItemView::SingleSelection);
    lstGpibListeners_->header()->resizeSection(0, 2000 / 15);
    cmdSelect_ = new QPushButton("Select", this);
    cmdSelect_->setObjectName("cmdSelect");
    cmdSelect_->setDefault(true);
    cmdSelect_->setEnabled(false);
    cmdCancel_ = new QPushButton("Cancel", this);
    cmdCancel_->setObjectName("cmdCancel");

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(cmdSelect_);
    buttons->addWidget(cmdCancel_);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(lstGpibListeners_);
    layout->addLayout(buttons);
    resize(6600 / 15, 3600 / 15);

    connect(lstGpibListeners_, &QTreeWidget::itemSelectionChanged, this, [this] { lstGpibListeners_Click(); });
    connect(cmdSelect_, &QPushButton::clicked, this, [this] { cmdSelect_Click(); });
    connect(cmdCancel_, &QPushButton::clicked, this, [this] { cmdCancel_Click(); });
}

void frmGpibDevices::showEvent(QShowEvent* e) {
    // The flag is set before loading, so the devices are queried once per dialog object; a later
    // show keeps the old rows. The queries run inside the show event and hold up the window until
    // they end.
    if (!loaded_) {
        loaded_ = true;
        Form_Load();
    }
    QDialog::showEvent(e);
}

void frmGpibDevices::Form_Load() {
    lstGpibListeners_->clear();
    if (!GpibDevices) return;
    std::vector<std::shared_ptr<communications::GpibDevice>> devices;
    try {
        // A collection that cannot be enumerated leaves the list empty and Select disabled, so
        // Cancel is what remains.
        devices = GpibDevices->NewEnum();
    } catch (...) {
        return;
    }
    // Each step may fail on its own (a device that went away, one that does
    // not accept the query); the listing goes on regardless.
    for (auto& dev : devices) {
        if (!dev) continue;
        int32_t oldTimeOut = 0;
        try {
            oldTimeOut = dev->TimeOut();
        } catch (...) {
        }
        try {
            // Shortened before Initialize and the query, so that a silent device delays the
            // listing only briefly. The device's former value is written back after its reply has
            // been read.
            dev->SetTimeOut(gpib::T3ms);
        } catch (...) {
        }
        try {
            dev->Initialize();
        } catch (...) {
        }
        try {
            dev->Clear();
        } catch (...) {
        }
        std::string key, text;
        try {
            key = dev->Key();
        } catch (...) {
        }
        try {
            // Primary address 7 with secondary 96 gives "PAD = 7, SAD = 96"; a secondary address
            // of 0 means none and is left out.
            text = "PAD = " + std::to_string(dev->PrimaryAddress());
            if (dev->SecondaryAddress() != 0) text += ", SAD = " + std::to_string(dev->SecondaryAddress());
        } catch (...) {
        }
        auto* item = new QTreeWidgetItem(lstGpibListeners_);
        // cmdSelect_Click reads this key back; the visible text plays no part in finding the
        // device.
        item->setData(0, Qt::UserRole, Q(key));
        item->setText(0, Q(text));
        item->setText(1, kNoResponse);
        std::string reply;
        bool failed = false;
        try {
            dev->SetCommand("*IDN?");
        } catch (...) {
        }
        try {
            reply = dev->Response();
        } catch (...) {
            failed = true;
        }
        // An empty reply counts as no answer, just like a failed read.
        item->setText(1, failed || reply.empty() ? QString(kNoResponse) : Q(reply));
        try {
            dev->SetTimeOut(oldTimeOut);
        } catch (...) {
        }
    }
    cmdSelect_->setEnabled(!lstGpibListeners_->selectedItems().isEmpty());
}

void frmGpibDevices::lstGpibListeners_Click() {
    cmdSelect_->setEnabled(!lstGpibListeners_->selectedItems().isEmpty());
}

void frmGpibDevices::cmdSelect_Click() {
    const auto selected = lstGpibListeners_->selectedItems();
    device_.reset();
    // Start from the cancelled state, so that no selection, no collection or a failed lookup all
    // end as Cancel.
    cancel_ = true;
    if (!selected.isEmpty() && GpibDevices) {
        try {
            const QByteArray key = selected.first()->data(0, Qt::UserRole).toString().toLatin1();
            device_ = GpibDevices->Item(automation::Variant(key.toStdString()));
            // Cancel() is false only together with a device that is not null.
            cancel_ = !device_;
        } catch (...) {
            device_.reset();
            cancel_ = true;
        }
    }
    close();
}

void frmGpibDevices::cmdCancel_Click() {
    device_.reset();
    cancel_ = true;
    close();
}

}  // namespace communications
