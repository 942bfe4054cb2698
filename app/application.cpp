/*
 * Starts the program in a fixed order and saves its settings at exit: the settings come first
 * because they size the drive table, and the table must exist before the main frame opens drives
 * into it. The save flag decides whether ExitInstance() writes.
 */
#include "app/application.h"

#include <QDir>
#include <QSettings>

#include "app/main_frame.h"
#include "app/pictures.h"

namespace corvanta::app {

namespace {
constexpr const char* kSettingsFile = "settings.dat";
}

Application::Application(int& argc, char** argv) : QApplication(argc, argv) {
    setApplicationName("corvanta");
    setApplicationDisplayName("Corvanta");
    setOrganizationName("Local AppWizard-Generated Applications");
    InitPictures();
}

Application::~Application() = default;

bool Application::InitInstance() {
    // Settings: the defaults, and the file written at exit, when it cannot be read.
    saveSettingsAtExit = !ReadSettingsFile(kSettingsFile, QDir::currentPath().toStdString(), settings);
    // A negative setting is raised to 0, so the table is not asked for a negative size.
    storageTable = std::make_unique<StorageTable>(std::max(0, settings.maxOpenedStorages));
    QSettings registry("Local AppWizard-Generated Applications", "Brannoq");
    applicationLook = registry.value("ApplicationLook", 210).toUInt();
    mainFrame_ = std::make_unique<MainFrame>();
    mainFrame_->show();
    mainFrame_->EnableTextLabels(settings.showToolbarLabels != 0);
    mainFrame_->OpenSettingsWindow();
    return true;
}

void Application::ExitInstance() {
    if (saveSettingsAtExit) WriteSettingsFile(kSettingsFile, settings);
}

}  // namespace corvanta::app
