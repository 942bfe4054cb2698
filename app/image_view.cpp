/*
 * Fills the widget with a plain colour on each repaint and draws one vector picture over it,
 * centred and in proportion.
 */
#include "app/image_view.h"

#include <QPainter>

#include "app/pictures.h"

namespace corvanta::app {

ImageView::ImageView(QWidget* parent) : QWidget(parent), picture_(SettingsPicturePath()) {
    setAccessibleName(tr("Corvanta"));
    setMinimumHeight(40);
}

void ImageView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), QColor(146, 145, 126));
    if (!picture_.isValid()) return;
    // Scaled to fit, centred, keeping its proportions.
    QSizeF size = picture_.defaultSize();
    size.scale(QSizeF(rect().size()), Qt::KeepAspectRatio);
    // A square picture in a 400×200 area becomes 200×200, drawn from x = 100, y = 0.
    QRectF target(QPointF((width() - size.width()) / 2, (height() - size.height()) / 2), size);
    picture_.render(&p, target);
}

}  // namespace corvanta::app
