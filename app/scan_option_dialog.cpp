#include "app/scan_option_dialog.h"

#include <QDialogButtonBox>
#include <QGridLayout>
#include <QLabel>
#include <algorithm>
#include <vector>

namespace corvanta::app {

ScanOptionDialog::ScanOptionDialog(int partitionCount, bool listGpt, QWidget* parent) : QDialog(parent) {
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
    for (const auto& [text, index] : entries) partitionList_->addItem(text, index);
    partitionList_->setCurrentIndex(-1);
    fullDriveBox_->setChecked(true);
    partitionList_->setEnabled(false);
    connect(fullDriveBox_, &QCheckBox::toggled, this, [this](bool on) { partitionList_->setEnabled(!on); });
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(label, 0, 0);
    layout->addWidget(partitionList_, 1, 0);
    layout->addWidget(fullDriveBox_, 1, 1);
    layout->addWidget(buttons, 2, 0, 1, 2);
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
