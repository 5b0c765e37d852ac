#pragma once

#include <QPixmap>
#include <QWidget>

// The plant picture under the scheme elements, stretched over the whole scheme panel.
class SchemePicture : public QWidget {
    Q_OBJECT
public:
    explicit SchemePicture(QWidget* parent = nullptr);
    bool loadFile(const QString& path);
    const QPixmap& pixmap() const { return pixmap_; }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QPixmap pixmap_;
};
