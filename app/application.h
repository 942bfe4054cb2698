#pragma once
// The application object: the settings, the table of opened drives and how many are
// in use; start-up (settings, drive table, main window, drives) and the settings
// file written at exit.

#include <QApplication>
#include <memory>
#include <string>
#include <vector>

#include "app/settings_file.h"
#include "storage/records.h"

namespace corvanta::app {

class MainFrame;

class Application : public QApplication {
    Q_OBJECT
public:
    Application(int& argc, char** argv);
    ~Application() override;

    // Reads the settings, allocates the table, creates the main frame (whose tree
    // opens the drives) and opens the settings window last.
    bool InitInstance();
    // Writes "settings.dat" when asked to.
    void ExitInstance();

    static Application* Instance() { return static_cast<Application*>(QCoreApplication::instance()); }

    AppSettings settings;
    bool saveSettingsAtExit = false;
    std::unique_ptr<StorageTable> storageTable;
    // Drives opened into the table (the table keeps the count, for the core's checks too).
    int DriveCount() const { return storageTable ? storageTable->driveCount : 0; }
    uint32_t applicationLook = 210;
    MainFrame* mainFrame() const { return mainFrame_.get(); }

    // Marks the settings file to be written at exit (every change on the settings page).
    void SettingsChanged() { saveSettingsAtExit = true; }

private:
    std::unique_ptr<MainFrame> mainFrame_;
};

}  // namespace corvanta::app
