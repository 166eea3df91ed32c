// Picture box: shows an image stretched over the whole widget, aspect ratio
// not kept, pixels picked without smoothing.
#pragma once

#include <QSize>
#include <QString>
#include <QWidget>

namespace zentrik
{

class TImage : public QWidget
{
    Q_OBJECT

public:
    explicit TImage(QWidget* parent = nullptr);

    // The image file to show. Nothing of it is kept: the box is painted seldom
    // (shown, scaled, recoloured), and the window's backing store holds what it
    // showed. Each paint decodes the file no larger than it needs: a JPEG at a
    // half, a quarter or an eighth of its size where that still covers the box
    // (the window's picture is 9.8 MB decoded at full size, 2.4 MB at half size).
    void SetPicture(const QString& fileName);
    // The size the file was last decoded at; empty before the first paint.
    QSize DecodedSize() const { return decodedSize_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString fileName_;
    QSize decodedSize_;
};

} // namespace zentrik
