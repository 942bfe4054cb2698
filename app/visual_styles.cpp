#include "app/visual_styles.h"

#include <QApplication>
#include <QPalette>
#include <QStyleFactory>

namespace corvanta::app {

namespace {

QPalette PaletteOf(QColor window, QColor button, QColor highlight, QColor text = Qt::black) {
    QPalette p;
    p.setColor(QPalette::Window, window);
    p.setColor(QPalette::Button, button);
    p.setColor(QPalette::Highlight, highlight);
    p.setColor(QPalette::WindowText, text);
    p.setColor(QPalette::ButtonText, text);
    p.setColor(QPalette::Text, Qt::black);
    p.setColor(QPalette::Base, Qt::white);
    return p;
}

}  // namespace

void ApplyApplicationLook(uint32_t look) {
    struct Look {
        uint32_t number;
        const char* style;
        QPalette palette;
    };
    static const Look looks[] = {
        {205, "Windows", PaletteOf(QColor(212, 208, 200), QColor(212, 208, 200), QColor(10, 36, 106))},
        {206, "Windows", PaletteOf(QColor(246, 245, 244), QColor(219, 216, 209), QColor(49, 106, 197))},
        {207, "Windows", PaletteOf(QColor(236, 233, 216), QColor(236, 233, 216), QColor(49, 106, 197))},
        {208, "Fusion", PaletteOf(QColor(196, 218, 250), QColor(158, 190, 245), QColor(251, 230, 148))},
        {209, "Fusion", PaletteOf(QColor(240, 238, 226), QColor(229, 226, 212), QColor(193, 210, 238))},
        {210, "Fusion", PaletteOf(QColor(233, 236, 243), QColor(213, 219, 233), QColor(51, 153, 255))},
        {215, "Fusion", PaletteOf(QColor(191, 219, 255), QColor(214, 232, 255), QColor(255, 213, 77))},
        {216, "Fusion", PaletteOf(QColor(83, 83, 83), QColor(112, 112, 112), QColor(255, 170, 60), Qt::white)},
        {217, "Fusion", PaletteOf(QColor(221, 224, 230), QColor(236, 238, 242), QColor(255, 213, 77))},
        {218, "Fusion", PaletteOf(QColor(196, 234, 240), QColor(215, 244, 248), QColor(255, 213, 77))},
        {219, "Fusion", PaletteOf(QColor(220, 231, 245), QColor(240, 244, 250), QColor(51, 153, 255))},
    };
    for (const Look& l : looks) {
        if (l.number != look) continue;
        QApplication::setStyle(QStyleFactory::create(l.style));
        QApplication::setPalette(l.palette);
        return;
    }
    // Any other number: the Office 2007 look with its colours as they are.
    QApplication::setStyle(QStyleFactory::create("Fusion"));
}

QString VisualStyleSheet(int index) {
    struct Skin {
        const char* bar;      // menu bar, toolbar, status bar
        const char* barText;
        const char* dock;     // the pane's title
        const char* tab;      // the selected tab
        const char* disabled; // a disabled command's label, readable on the bar yet plainly grey
        const char* dockText; // the pane's title on its background
    };
    static const Skin skins[7] = {
        {"qlineargradient(x1:0,y1:0,x2:0,y2:1,stop:0 #e3efff,stop:1 #afd2ff)", "#15428b", "#c4dbf9", "#ffe39a", "#7d8a9c", "#15428b"},  // Office2007
        {"qlineargradient(x1:0,y1:0,x2:0,y2:1,stop:0 #3b4b5b,stop:1 #101820)", "#ffffff", "#2b3a48", "#5cc6e8", "#8d99a6", "#ffffff"},  // Vista
        {"#ffffff", "#1f1f1f", "#1a6fd0", "#2d89ef", "#9a9a9a", "#ffffff"},                                                             // Windows8
        {"qlineargradient(x1:0,y1:0,x2:0,y2:1,stop:0 #1f66d1,stop:1 #0a45b5)", "#ffffff", "#7fba00", "#fbe58f", "#a9c4ee", "#102000"},  // WinXP Luna
        {"qlineargradient(x1:0,y1:0,x2:0,y2:1,stop:0 #56678e,stop:1 #2e3b5e)", "#ffffff", "#9aa8c6", "#f0c05a", "#aab3c8", "#1a2238"},  // WinXP Royale
        {"qlineargradient(x1:0,y1:0,x2:0,y2:1,stop:0 #fbfcfd,stop:1 #d9dee7)", "#30363f", "#c8d0dc", "#fde79b", "#8c939c", "#30363f"},  // Office2010
        {"qlineargradient(x1:0,y1:0,x2:0,y2:1,stop:0 #ffb867,stop:1 #e87511)", "#2a1400", "#ffd7a3", "#fff1c4", "#8a5a2c", "#2a1400"},  // Codejock
    };
    if (index < 0 || index > 6) index = 0;
    const Skin& s = skins[index];
    // A bar with a background but no border rule is painted black by Qt's style
    // sheets (the toolbar's gradient): every bar gets "border: none".
    return QString("QMenuBar, QToolBar, QStatusBar { background: %1; color: %2; border: none; }"
                   "QMenuBar::item { background: transparent; color: %2; }"
                   // Every command's picture on a light plate of its own: the pictures are drawn for
                   // light ground, and a disabled one (drawn paler by the style) is then dimmer, never
                   // brighter, than an enabled one on any bar.
                   "QToolBar QToolButton { background: #f7f8fa; color: #1f1f1f; border: 1px solid #8a8f98; "
                   "border-radius: 3px; margin: 1px; padding: 1px; }"
                   "QToolBar QToolButton:hover { background: #ffffff; border-color: #0b57d0; }"
                   "QToolBar QToolButton:disabled { background: #d9dce1; color: #6b6f76; border-color: #b4b8bf; }"
                   // The selected row of a tree or list stands out in every style, more so with focus.
                   "QTreeView::item:selected:active { background: #0b57d0; color: #ffffff; }"
                   "QTreeView::item:selected:!active { background: #c7d5ee; color: #000000; }"
                   "QStatusBar QLabel { color: %2; } QStatusBar QLabel:disabled { color: %5; }"
                   "QDockWidget { color: %6; } QDockWidget::title { background: %3; padding: 4px; }"
                   "QTabBar::tab:selected { background: %4; }")
        .arg(s.bar, s.barText, s.dock, s.tab, s.disabled, s.dockText);
}

}  // namespace corvanta::app
