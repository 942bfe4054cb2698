#pragma once
// One two-column property grid for both of the program's grids: groups that fold,
// a nested group, read-only rows, a description area that shows the selected
// row's caption in bold and its description, and ApplyGridLook's colours and font.

#include <QLabel>
#include <QTreeWidget>
#include <QWidget>

#include "pages/page.h"

namespace corvanta::app {

// The colours and the 18-pixel font both grids share.
void ApplyGridLook(QWidget* grid);

class PropertyGrid : public QWidget {
    Q_OBJECT
public:
    explicit PropertyGrid(QWidget* parent = nullptr);

    // Appends the page's groups, in order; every row read-only.
    void ShowPage(const Page& page);
    QTreeWidgetItem* AddGroup(const QString& name, QTreeWidgetItem* parent = nullptr);
    QTreeWidgetItem* AddRow(QTreeWidgetItem* group, const QString& caption, const QString& value,
                            const QString& description);
    // Shows a changed row's caption and value in bold.
    void MarkModified(QTreeWidgetItem* row);
    QTreeWidget* tree() const { return tree_; }
    // Caption and value of every row in order, for tests and readers.
    QStringList RowTexts() const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void ShowDescription(QTreeWidgetItem* item);
    void FitCaptions();
    QTreeWidget* tree_;
    QLabel* descriptionCaption_;
    QLabel* descriptionText_;
};

}  // namespace corvanta::app
