#pragma once
// Messages the desktop program shows in its own words about text from outside it.

#include <QMessageBox>
#include <QString>
#include <string>

#include "app/main_frame.h"
#include "storage/safe_text.h"

namespace corvanta::app {

// Text that came from outside the program (paths, reasons naming disk text), for a
// message of our own: its line breaks are ours, its pieces are filtered.
inline QString Shown(const std::string& text) { return QString::fromStdString(SafeText(text)); }

inline QMessageBox::StandardButton Say(QWidget* owner, const QString& text,
                                       QMessageBox::StandardButtons buttons = QMessageBox::Ok) {
    QMessageBox box(QMessageBox::Information, kApplicationCaption, text, buttons, owner);
    box.setTextFormat(Qt::PlainText);  // paths and reasons may hold anything
    return QMessageBox::StandardButton(box.exec());
}

}  // namespace corvanta::app
