/*
 * Shows Qt's own folder dialog and keeps one folder name, shared by the whole process, as its next
 * starting place. ChooseFolder reads that name, and only an accepted choice replaces it.
 */
#include "app/folder_chooser.h"

#include <QAbstractFileIconProvider>
#include <QFileInfo>
#include <QToolButton>

namespace corvanta::app {

namespace {

// Created on first use and kept until the program exits; callers assign through the reference.
QString& Last() {
    static QString last;
    return last;
}

class QuietIconProvider : public QAbstractFileIconProvider {
public:
    QString type(const QFileInfo& info) const override { return info.isDir() ? "Folder" : "File"; }
    QIcon icon(const QFileInfo& info) const override {
        return QAbstractFileIconProvider::icon(info.isDir() ? QAbstractFileIconProvider::Folder
                                                            : QAbstractFileIconProvider::File);
    }
};

}  // namespace

void MakeQuiet(QFileDialog& dialog) {
    // Static because the dialog does not take ownership: the provider must outlive every dialog
    // given it.
    static QuietIconProvider provider;
    dialog.setIconProvider(&provider);
    dialog.setOption(QFileDialog::DontUseNativeDialog);
}

// The disk is checked at each call and the name kept, so a folder that comes back is offered
// again.
QString LastChosenFolder() { return QFileInfo(Last()).isDir() ? Last() : QString(); }
void RememberFolder(const QString& folder) {
    if (!folder.isEmpty()) Last() = folder;
}

QString ChooseFolder(QWidget* owner, const QString& purpose, const QString& fallback) {
    const QString ask = QStringLiteral("Please choose a folder.");
    // A last folder since removed would leave its name typed in, and the dialog
    // ask about it.
    const bool lastThere = !Last().isEmpty() && QFileInfo(Last()).isDir();
    QFileDialog dialog(owner, purpose.isEmpty() ? ask : purpose + QStringLiteral(" \u2014 ") + ask,
                       lastThere ? Last() : fallback);
    dialog.setFileMode(QFileDialog::Directory);
    dialog.setOption(QFileDialog::ShowDirsOnly);
    MakeQuiet(dialog);
    dialog.setLabelText(QFileDialog::Accept, QObject::tr("Choose"));
    // Qt's internal object name, present only in its widget dialog, hence after MakeQuiet; if not
    // found, the button keeps its default look.
    if (auto* make = dialog.findChild<QToolButton*>("newFolderButton")) {
        make->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
        make->setText(QObject::tr("New Folder"));
        make->setAccessibleName(QObject::tr("New Folder"));
    }
    // Cancelling returns before RememberFolder, leaving the earlier folder in place.
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return {};
    RememberFolder(dialog.selectedFiles().front());
    return dialog.selectedFiles().front();
}

}  // namespace corvanta::app
