#include "Picture.h"

#include <QPainter>

namespace zentrik
{

namespace
{

// Stretches without smoothing, as the raster painter does when it draws the
// image over the box: painted 1:1 afterwards, the copy shows the same pixels.
QImage Stretched(const QImage& image, QSize size)
{
    QImage copy(size, image.hasAlphaChannel() ? QImage::Format_ARGB32_Premultiplied : QImage::Format_RGB32);
    copy.fill(Qt::transparent);
    QPainter painter(&copy);
    painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
    painter.drawImage(copy.rect(), image);
    return copy;
}

} // namespace

TImage::TImage(QWidget* parent) : QWidget(parent) {}

void TImage::SetPicture(QImage picture)
{
    decodedSize_ = picture.size();
    picture_ = std::move(picture);
    shown_ = QImage();
    update();
}

void TImage::paintEvent(QPaintEvent*)
{
    const QSize size = this->size() * devicePixelRatio();
    if (shown_.size() != size || shown_.devicePixelRatio() != devicePixelRatio()) {
        // Resized after the full-size image was let go: only the copy is left.
        const QImage& source = picture_.isNull() ? shown_ : picture_;
        if (source.isNull() || size.isEmpty())
            return;
        shown_ = Stretched(source, size);
        shown_.setDevicePixelRatio(devicePixelRatio());
        picture_ = QImage();
    }
    QPainter painter(this);
    painter.drawImage(QPoint(0, 0), shown_);
}

} // namespace zentrik
