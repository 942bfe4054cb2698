#pragma once
// The settings window's upper area: a plain colour, and our picture scaled to fit.

#include <QSvgRenderer>
#include <QWidget>

namespace corvanta::app {

class ImageView : public QWidget {
    Q_OBJECT
public:
    explicit ImageView(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QSvgRenderer picture_;
};

}  // namespace corvanta::app
