#pragma once
// The settings page: one group "Settings" whose rows change the application's
// settings at once, and mark the settings file to be written at exit.

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QSpinBox>

#include "app/property_grid.h"

namespace corvanta::app {

class MainFrame;

// "One of: a, b, c, or d", as the Visual Style row describes its options.
QString OptionsDescription(const QStringList& options);
extern const QStringList kVisualStyles;

class SettingsGrid : public PropertyGrid {
    Q_OBJECT
public:
    explicit SettingsGrid(MainFrame* frame, QWidget* parent = nullptr);

    QLineEdit* workingDirectory() const { return folder_; }
    QCheckBox* toolbarLabels() const { return labels_; }
    QCheckBox* localDrives() const { return locals_; }
    QSpinBox* maxOpenedStorages() const { return maxOpened_; }
    QComboBox* visualStyle() const { return style_; }
    // Applies a row's new value, as the grid's change notification does.
    void OnPropertyChanged(const QString& caption);
    QSize sizeHint() const override;

private:
    QTreeWidgetItem* RowOf(const QString& caption) const;

    MainFrame* frame_;
    QLineEdit* folder_;
    QCheckBox* labels_;
    QCheckBox* locals_;
    QSpinBox* maxOpened_;
    QComboBox* style_;
};

}  // namespace corvanta::app
