/*
 * Builds the settings page and applies each edit as it is made. The constructor fills one editor
 * per row from the application's settings, and each editor's signal ends in OnPropertyChanged with
 * the row's caption. That method reads the editor back, updates the setting or the main frame,
 * marks the row and notifies the application. The caption is the only key between these steps, so
 * its spelling must be the same in the row, the connection and the branch.
 */
#include "app/settings_grid.h"

#include <QFileDialog>
#include <QHBoxLayout>
#include <QMessageBox>
#include <QToolButton>

#include "app/application.h"
#include "app/main_frame.h"

namespace corvanta::app {

// The position in this list is the number given to SetVisualStyle, and the order matches the skins
// in VisualStyleSheet; reorder both together.
const QStringList kVisualStyles = {"Office2007", "Vista", "Windows8", "WinXP Luna", "WinXP Royale", "Office2010",
                                   "Codejock"};

// The separator depends on how many options follow: a comma while at least two do, ", or" before
// the last, nothing after it. Two options give "One of: a, or b"; an empty list gives just "One
// of:".
QString OptionsDescription(const QStringList& options) {
    QString text = "One of:";
    for (int i = 0; i < options.size(); ++i) {
        text += " " + options[i];
        if (i + 2 < options.size()) text += ",";
        else if (i + 2 == options.size()) text += ", or";
    }
    return text;
}

// Each editor gets its starting value before its signal is connected. The other way round, filling
// the page could count as an edit, marking rows and reaching the frame.
SettingsGrid::SettingsGrid(MainFrame* frame, QWidget* parent) : PropertyGrid(parent), frame_(frame) {
    Application* app = Application::Instance();
    const AppSettings& s = app->settings;
    QTreeWidgetItem* group = AddGroup("Settings");
    auto row = [&](const QString& caption, const QString& description, QWidget* editor) {
        QTreeWidgetItem* item = AddRow(group, caption, QString(), description);
        editor->setAccessibleName(caption);
        tree()->setItemWidget(item, 1, editor);
    };

    // A tree cell holds a single widget, so the path and its button share a container.
    auto* folderRow = new QWidget(tree());
    auto* fl = new QHBoxLayout(folderRow);
    fl->setContentsMargins(0, 0, 0, 0);
    folder_ = new QLineEdit(QString::fromStdString(s.workingDirectory), folderRow);
    folder_->setReadOnly(true);  // chosen with the folder chooser, never typed
    auto* browse = new QToolButton(folderRow);
    browse->setText("...");
    browse->setAccessibleName(tr("Choose the working directory"));
    fl->addWidget(folder_, 1);
    fl->addWidget(browse);
    connect(browse, &QToolButton::clicked, this, [this] {
        QString chosen = QFileDialog::getExistingDirectory(this, tr("Working Directory"), folder_->text());
        // An empty result means the chooser was cancelled; the old folder stays.
        if (chosen.isEmpty()) return;
        folder_->setText(chosen);
        // Reported by hand, since no signal of the read-only field is connected.
        OnPropertyChanged("Working Directory");
    });
    row("Working Directory", QString(), folderRow);

    labels_ = new QCheckBox(tree());
    labels_->setChecked(s.showToolbarLabels != 0);
    row("Show Toolbar Labels", "Specifies whether toolbar button lables will be shown or not", labels_);
    connect(labels_, &QCheckBox::toggled, this, [this] { OnPropertyChanged("Show Toolbar Labels"); });

    locals_ = new QCheckBox(tree());
    locals_->setChecked(s.showLocalDrives != 0);
    row("Show Local Drives", "Specifies whether local drives will be shown or not", locals_);
    connect(locals_, &QCheckBox::toggled, this, [this] { OnPropertyChanged("Show Local Drives"); });

    maxOpened_ = new QSpinBox(tree());
    // The full range lets a number outside the limits reach OnPropertyChanged, which explains the
    // limit in a message. A narrower range would have the spin box restrict the entry without a
    // word.
    maxOpened_->setRange(INT32_MIN, INT32_MAX);
    maxOpened_->setValue(s.maxOpenedStorages);
    maxOpened_->setKeyboardTracking(false);  // a value counts once it is entered
    row("Max. Opened Storages", QString(), maxOpened_);
    connect(maxOpened_, &QSpinBox::valueChanged, this, [this] { OnPropertyChanged("Max. Opened Storages"); });

    style_ = new QComboBox(tree());
    style_->addItems(kVisualStyles);
    style_->setCurrentIndex(0);
    row("Visual Style", OptionsDescription(kVisualStyles), style_);
    connect(style_, &QComboBox::currentIndexChanged, this, [this] { OnPropertyChanged("Visual Style"); });

    tree()->expandAll();
    tree()->resizeColumnToContents(0);
}

QSize SettingsGrid::sizeHint() const {
    // Every row, and the description area below them.
    int rows = 6;
    return {PropertyGrid::sizeHint().width(), rows * (tree()->sizeHintForRow(0) + 4) + 90};
}

QTreeWidgetItem* SettingsGrid::RowOf(const QString& caption) const {
    // The recursive flag makes the search go below the top-level items, where the rows sit under
    // their group. Without a match the result is null, which the caller tests.
    auto found = tree()->findItems(caption, Qt::MatchExactly | Qt::MatchRecursive, 0);
    return found.isEmpty() ? nullptr : found.front();
}

void SettingsGrid::OnPropertyChanged(const QString& caption) {
    Application* app = Application::Instance();
    AppSettings& s = app->settings;
    if (caption == "Working Directory") {
        // The same cut as in WriteSettingsFile, so the folder in use is the one that would be
        // stored.
        s.workingDirectory = folder_->text().toStdString().substr(0, kWorkingDirectoryLimit);
    } else if (caption == "Show Toolbar Labels") {
        s.showToolbarLabels = labels_->isChecked();
        frame_->EnableTextLabels(s.showToolbarLabels != 0);
    } else if (caption == "Show Local Drives") {
        s.showLocalDrives = locals_->isChecked();
        frame_->tree()->BuildStorageTree();
    } else if (caption == "Max. Opened Storages") {
        int value = maxOpened_->value();
        // The corrections below call setValue, which would emit valueChanged and enter this method
        // again; the blocker holds the signals back until the branch ends.
        QSignalBlocker quiet(maxOpened_);
        if (value < app->DriveCount()) {
            QMessageBox::information(frame_, kApplicationCaption,
                                     "Max. Number of Opened storages cannot be less than number of currently opened "
                                     "storages");
            maxOpened_->setValue(app->DriveCount());
        } else if (value > kMaxOpenedStoragesLimit) {
            QMessageBox::information(frame_, kApplicationCaption,
                                     "Max. Number of Opened storages cannot be more than 1024");
            // Entering 2000 leaves 1024 both in the box and in the setting.
            maxOpened_->setValue(kMaxOpenedStoragesLimit);
            s.maxOpenedStorages = kMaxOpenedStoragesLimit;
        } else {
            s.maxOpenedStorages = value;
        }
    } else if (caption == "Visual Style") {
        frame_->SetVisualStyle(int(kVisualStyles.indexOf(style_->currentText())));
    }
    if (QTreeWidgetItem* item = RowOf(caption)) MarkModified(item);
    app->SettingsChanged();
}

}  // namespace corvanta::app
