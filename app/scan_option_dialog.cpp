#include "app/scan_option_dialog.h"

#include <QDialogButtonBox>
#include <QGridLayout>
#include <QLabel>
#include <QStandardItemModel>
#include <QTreeView>
#include <algorithm>
#include <vector>

namespace corvanta::app {

ScanOptionDialog::ScanOptionDialog(int partitionCount, bool listGpt, QWidget* parent, const QStringList& details)
    : QDialog(parent) {
    setWindowTitle("Dialog");
    auto* layout = new QGridLayout(this);
    auto* label = new QLabel("Select Partition to Scan", this);
    partitionList_ = new QComboBox(this);
    partitionList_->setEditable(true);
    partitionList_->setInsertPolicy(QComboBox::NoInsert);
    partitionList_->setAccessibleName("Select Partition to Scan");
    fullDriveBox_ = new QCheckBox("Scan Full Drive", this);
    // Entries sorted by their text, as the list shows them; each keeps the partition
    // it names, so that past the 99th entry the chosen one is still the one scanned.
    std::vector<std::pair<QString, int>> entries;
    for (int i = 1; i <= partitionCount; ++i)
        entries.push_back({QString::asprintf(listGpt ? "GUID Partition %02d" : "MBR Partition %02d", i), i - 1});
    std::stable_sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    // The list opens as two columns: the entry's text, and beside it what the
    // partition is; the field shows the entry's text alone.
    auto* model = new QStandardItemModel(0, 2, partitionList_);
    for (const auto& [text, index] : entries) {
        auto* entry = new QStandardItem(text);
        entry->setData(index, Qt::UserRole);
        auto* what = new QStandardItem(index < details.size() ? details[index] : QString());
        what->setForeground(palette().brush(QPalette::Disabled, QPalette::Text));
        model->appendRow({entry, what});
    }
    partitionList_->setModel(model);
    auto* view = new QTreeView(partitionList_);
    view->setHeaderHidden(true);
    view->setRootIsDecorated(false);
    view->setAllColumnsShowFocus(true);
    view->setSelectionBehavior(QAbstractItemView::SelectRows);
    partitionList_->setView(view);
    view->resizeColumnToContents(0);
    view->resizeColumnToContents(1);
    view->setMinimumWidth(view->columnWidth(0) + view->columnWidth(1) + 24);
    partitionList_->setCurrentIndex(-1);
    detail_ = new QLabel(this);
    detail_->setObjectName("partitionDetail");
    detail_->setTextFormat(Qt::PlainText);
    // The detail line says what OK will scan, whatever is chosen: without a partition
    // (or with one typed that is not in the list) the whole drive is scanned.
    auto sayWhat = [this, details] {
        const int at = partitionList_->currentIndex();
        const bool listed = at >= 0 && partitionList_->currentText() == partitionList_->itemText(at);
        const int index = listed ? partitionList_->itemData(at).toInt() : -1;
        QString text;
        if (fullDriveBox_->isChecked())
            text = tr("The whole drive will be scanned.");
        else if (index < 0)
            text = tr("No partition chosen: the whole drive will be scanned.");
        else
            text = tr("%1 will be scanned: %2")
                       .arg(partitionList_->itemText(at), index < details.size() ? details[index] : QString());
        detail_->setText(text);
        detail_->setAccessibleName(text);
    };
    connect(partitionList_, &QComboBox::currentIndexChanged, this, sayWhat);
    connect(partitionList_, &QComboBox::currentTextChanged, this, sayWhat);
    fullDriveBox_->setChecked(true);
    partitionList_->setEnabled(false);
    connect(fullDriveBox_, &QCheckBox::toggled, this, [this, sayWhat](bool on) {
        partitionList_->setEnabled(!on);
        sayWhat();
    });
    sayWhat();
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(label, 0, 0);
    layout->addWidget(partitionList_, 1, 0);
    layout->addWidget(fullDriveBox_, 1, 1);
    layout->addWidget(detail_, 2, 0, 1, 2);
    layout->addWidget(buttons, 3, 0, 1, 2);
}

void ScanOptionDialog::accept() {
    fullDrive_ = fullDriveBox_->isChecked();
    chosenIndex_ = -1;
    if (!fullDrive_) {
        int at = partitionList_->currentIndex();
        // Text typed into the field that is not an entry of the list counts as no choice.
        if (at >= 0 && partitionList_->currentText() == partitionList_->itemText(at))
            chosenIndex_ = partitionList_->itemData(at).toInt();
    }
    QDialog::accept();
}

}  // namespace corvanta::app
