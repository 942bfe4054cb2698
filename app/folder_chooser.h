#pragma once
// The program's file and folder choosers: never the platform's own dialog, types and
// icons from names alone, and a folder chooser that says what the folder is for.

#include <QFileDialog>
#include <QString>

namespace corvanta::app {

// No file is read to learn its type (/proc/kmsg would block, a device be disturbed).
void MakeQuiet(QFileDialog& dialog);

// "PURPOSE — Please choose a folder.", opened in the folder chosen last (else in
// `fallback`), with a New Folder button that says so; the folder, or empty when the
// person cancels.
QString ChooseFolder(QWidget* owner, const QString& purpose, const QString& fallback);
// The folder any chooser of this run took last (empty: none yet); a save dialog
// records its file's folder here too.
QString LastChosenFolder();  // empty too when it has since been removed
void RememberFolder(const QString& folder);

}  // namespace corvanta::app
