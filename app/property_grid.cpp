/*
 * Shows a page of groups and rows as a two-column tree with a description area below it. ShowPage
 * walks the page and builds the tree through AddGroup and AddRow; each row's description is stored
 * in its item and brought out again when that item becomes current. FitCaptions shares the width
 * between the columns whenever a page is added, a row is marked or the tree is resized.
 */
#include "app/property_grid.h"

#include <QEvent>
#include <algorithm>
#include <QHeaderView>
#include <QVBoxLayout>

#include "storage/safe_text.h"

namespace corvanta::app {

namespace {
constexpr int kDescriptionRole = Qt::UserRole + 1;
const QColor kBackground(200, 210, 220), kText(0, 0, 0), kGroupBackground(150, 170, 190), kGroupText(10, 10, 10),
    kDescriptionBackground(150, 170, 190), kDescriptionText(0, 0, 0), kLines(70, 0, 0);

// Calls itself for a nested group, so nesting can go deeper than one level. An entry with a group
// set counts as a group and its row is ignored. Text passes through SafeText before it reaches the
// grid.
void AddEntries(PropertyGrid& grid, QTreeWidgetItem* group, const PageGroup& source) {
    for (const PageEntry& e : source.entries) {
        if (e.group) {
            QTreeWidgetItem* nested = grid.AddGroup(QString::fromStdString(SafeText(e.group->name)), group);
            AddEntries(grid, nested, *e.group);
        } else {
            grid.AddRow(group, QString::fromStdString(SafeText(e.row.caption)),
                        QString::fromStdString(SafeText(e.row.value)),
                        QString::fromStdString(SafeText(e.row.description)));
        }
    }
}
}  // namespace

void ApplyGridLook(QWidget* grid) {
    QPalette p = grid->palette();
    p.setColor(QPalette::Base, kBackground);
    p.setColor(QPalette::Window, kDescriptionBackground);
    p.setColor(QPalette::Text, kText);
    p.setColor(QPalette::WindowText, kDescriptionText);
    p.setColor(QPalette::AlternateBase, kGroupBackground);
    p.setColor(QPalette::Mid, kLines);
    grid->setPalette(p);
    grid->setAutoFillBackground(true);
    QFont f = grid->font();
    f.setPixelSize(18);
    grid->setFont(f);
}

PropertyGrid::PropertyGrid(QWidget* parent) : QWidget(parent) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    tree_ = new QTreeWidget(this);
    tree_->setColumnCount(2);
    tree_->setHeaderHidden(true);
    tree_->setHeaderLabels({tr("Property"), tr("Value")});
    tree_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    tree_->setRootIsDecorated(true);
    tree_->setUniformRowHeights(true);
    tree_->header()->setSectionResizeMode(0, QHeaderView::Interactive);
    tree_->header()->setStretchLastSection(true);
    tree_->setAccessibleName(tr("Properties"));
    tree_->setStyleSheet(QString("QTreeView { gridline-color: rgb(%1,%2,%3); }")
                             .arg(kLines.red()).arg(kLines.green()).arg(kLines.blue()));
    layout->addWidget(tree_, 1);
    // FitCaptions measures the viewport, whose width also changes when a scroll bar comes or goes,
    // so that is the widget watched.
    tree_->viewport()->installEventFilter(this);

    auto* description = new QWidget(this);
    description->setAutoFillBackground(true);
    auto* dl = new QVBoxLayout(description);
    descriptionCaption_ = new QLabel(description);
    descriptionText_ = new QLabel(description);
    for (QLabel* l : {descriptionCaption_, descriptionText_}) {
        l->setTextFormat(Qt::PlainText);  // text from a disk is never markup
        l->setWordWrap(true);
        dl->addWidget(l);
    }
    QFont bold = descriptionCaption_->font();
    bold.setBold(true);
    descriptionCaption_->setFont(bold);
    description->setMinimumHeight(64);
    description->setAccessibleName(tr("Description"));
    layout->addWidget(description);

    ApplyGridLook(this);
    ApplyGridLook(tree_);
    ApplyGridLook(description);
    connect(tree_, &QTreeWidget::currentItemChanged, this, [this](QTreeWidgetItem* item) { ShowDescription(item); });
}

// A null parent makes a top-level group. The item is created inside the tree because spanning and
// expanding act through its view and do nothing on an item without one.
QTreeWidgetItem* PropertyGrid::AddGroup(const QString& name, QTreeWidgetItem* parent) {
    auto* item = parent ? new QTreeWidgetItem(parent) : new QTreeWidgetItem(tree_);
    item->setText(0, name);
    item->setFirstColumnSpanned(true);
    QFont bold = tree_->font();
    bold.setBold(true);
    item->setFont(0, bold);
    for (int c = 0; c < 2; ++c) {
        item->setBackground(c, kGroupBackground);
        item->setForeground(c, kGroupText);
    }
    item->setExpanded(true);
    return item;
}

// The group must not be null: there is no fallback to the top level as in AddGroup, and the item
// would belong to no tree.
QTreeWidgetItem* PropertyGrid::AddRow(QTreeWidgetItem* group, const QString& caption, const QString& value,
                                      const QString& description) {
    auto* item = new QTreeWidgetItem(group);
    item->setText(0, caption);
    item->setText(1, value);
    item->setData(0, kDescriptionRole, description);
    item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);  // read-only
    // Assistive technology reads a row as its caption and value.
    item->setData(0, Qt::AccessibleTextRole, caption + ": " + value);
    item->setData(1, Qt::AccessibleTextRole, caption + ": " + value);
    // A text cut to its column is read whole by pointing at it.
    item->setToolTip(0, caption);
    item->setToolTip(1, value);
    return item;
}

// Adds to what the grid holds already and clears nothing. Expanding comes before fitting because
// the column is measured from the items laid out, and captions in a folded group would not count.
void PropertyGrid::ShowPage(const Page& page) {
    for (const PageGroup& g : page.groups) AddEntries(*this, AddGroup(QString::fromStdString(SafeText(g.name))), g);
    tree_->expandAll();
    FitCaptions();
}

// Measures afresh on each call, so a width set by dragging lasts only until the next one.
void PropertyGrid::FitCaptions() {
    // Captions whole, unless that leaves the values less than 150 pixels or 35% (an
    // 800×600 screen): then the captions are cut, and their tooltips say them.
    tree_->resizeColumnToContents(0);
    const int width = tree_->viewport()->width();
    // At a width of 800 the limit is min(520, 650) = 520; at 400 it is min(260, 250) = 250; at 200
    // it is min(130, 50) = 50, raised to 80.
    const int most = std::max(80, std::min(width * 65 / 100, width - 150));
    if (tree_->columnWidth(0) > most) tree_->setColumnWidth(0, most);
}

bool PropertyGrid::eventFilter(QObject* watched, QEvent* event) {
    if (watched == tree_->viewport() && event->type() == QEvent::Resize) FitCaptions();
    return QWidget::eventFilter(watched, event);
}

void PropertyGrid::MarkModified(QTreeWidgetItem* row) {
    QFont bold = tree_->font();
    bold.setBold(true);
    row->setFont(0, bold);
    row->setFont(1, bold);
    FitCaptions();  // the bold caption is wider: shown whole where there is room
}

// Groups carry no description data, so a group shows its name over an empty text; a null item,
// when nothing is current, blanks both labels.
void PropertyGrid::ShowDescription(QTreeWidgetItem* item) {
    descriptionCaption_->setText(item ? item->text(0) : QString());
    descriptionText_->setText(item ? item->data(0, kDescriptionRole).toString() : QString());
}

// Lists items depth first, a group before its rows. An item with children gives its name alone;
// one without gives caption, tab and value, so an empty group ends in a bare tab.
QStringList PropertyGrid::RowTexts() const {
    QStringList rows;
    std::function<void(QTreeWidgetItem*)> walk = [&](QTreeWidgetItem* item) {
        rows << item->text(0) + (item->childCount() ? QString() : "\t" + item->text(1));
        for (int i = 0; i < item->childCount(); ++i) walk(item->child(i));
    };
    for (int i = 0; i < tree_->topLevelItemCount(); ++i) walk(tree_->topLevelItem(i));
    return rows;
}

}  // namespace corvanta::app
