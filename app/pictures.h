#pragma once
// The program's own pictures, compiled in from app/resources/.

#include <QIcon>
#include <QString>

namespace corvanta::app {

// Registers the compiled-in pictures; once, before any is used.
void InitPictures();

// The tree's ten pictures, by the core's picture index.
QIcon TreePicture(int index);
// A toolbar button's picture by its name ("open_device", "quick_scan", …).
QIcon ToolPicture(const QString& name);
QIcon PanePicture();
// Path of the settings window's picture in the resources.
QString SettingsPicturePath();

}  // namespace corvanta::app
