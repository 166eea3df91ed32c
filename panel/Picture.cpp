#include "Picture.h"

#include <QImageReader>
#include <QPainter>

namespace zentrik
{

namespace
{

// Decodes the file no larger than it must be to cover size: where the decoder
// can scale while it decodes (a JPEG, by whole powers of two), at the smallest
// such scale that still covers it.
QImage Decoded(const QString& fileName, QSize size)
{
    QImageReader reader(fileName);
    const QSize full = reader.size();
    if (reader.supportsOption(QImageIOHandler::ScaledSize) && full.isValid()) {
        int denominator = 1;
        while (denominator < 8) {
            const int next = denominator * 2;
            if (full.width() % next != 0 || full.height() % next != 0 || full.width() / next < size.width() ||
                full.height() / next < size.height())
                break;
            denominator = next;
        }
        if (denominator > 1)
            reader.setScaledSize(full / denominator);
    }
    return reader.read();
}

} // namespace

TImage::TImage(QWidget* parent) : QWidget(parent) {}

void TImage::SetPicture(const QString& fileName)
{
    fileName_ = fileName;
    update();
}

// Stretched over the box without smoothing, as the raster painter draws an
// image into a rectangle.
void TImage::paintEvent(QPaintEvent*)
{
    const QSize size = this->size() * devicePixelRatio();
    if (size.isEmpty() || fileName_.isEmpty())
        return;
    const QImage decoded = Decoded(fileName_, size);
    if (decoded.isNull())
        return;
    decodedSize_ = decoded.size();
    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
    painter.drawImage(rect(), decoded);
}

} // namespace zentrik
