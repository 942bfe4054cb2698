/*
 * Builds icons and paths under :/pictures/ in the compiled-in resources, which are found only
 * after InitPictures has run.
 */
#include "app/pictures.h"

// The pictures live in a static library: its resources are registered by hand.
static void RegisterPictures() { Q_INIT_RESOURCE(corvanta); }

namespace corvanta::app {

void InitPictures() { RegisterPictures(); }

QIcon TreePicture(int index) {
    static const char* names[10] = {"cdrom",     "storages",  "drive_scanned", "drive_unscanned", "local_drive",
                                    "computer",  "partition", "repository",    "lvm_repository",  "vhd"};
    // An index outside 0 to 9 gives an empty icon instead of reading past the table; index 9 gives
    // :/pictures/vhd.svg.
    if (index < 0 || index >= 10) return {};
    return QIcon(QString(":/pictures/%1.svg").arg(names[index]));
}

QIcon ToolPicture(const QString& name) { return QIcon(":/pictures/tool_" + name + ".svg"); }
QIcon PanePicture() { return QIcon(":/pictures/pane.svg"); }
QString SettingsPicturePath() { return ":/pictures/settings_picture.svg"; }

}  // namespace corvanta::app
