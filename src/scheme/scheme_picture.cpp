/*
 * Paints the scheme's background, either a loaded pixmap stretched to the widget without keeping
 * its proportions or a built-in plain picture while none is loaded.
 */
#include "scheme/scheme_picture.h"

#include <QPainter>

SchemePicture::SchemePicture(QWidget* parent) : QWidget(parent)
{
    // Mouse events pass through to the widget underneath.
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

bool SchemePicture::loadFile(const QString& path)
{
    // Loading into a local pixmap keeps the current picture when the file cannot be read.
    QPixmap p;
    if (!p.load(path))
        return false;
    pixmap_ = p;
    update();
    return true;
}

void SchemePicture::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    if (pixmap_.isNull()) {
        // built-in picture: a plain plant-room background
        p.fillRect(rect(), QColor(0x2b, 0x3a, 0x4a));
        p.setPen(QColor(0x8a, 0x9b, 0xab));
        p.drawText(rect().adjusted(10, 10, -10, -10), Qt::AlignLeft | Qt::AlignTop,
                   QStringLiteral("Мнемосхема ЦТП"));
        return;
    }
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.drawPixmap(rect(), pixmap_);
}
