// Picture box: shows an image stretched over the whole widget, aspect ratio
// not kept, pixels picked without smoothing.
#pragma once

#include <QImage>
#include <QSize>
#include <QWidget>

namespace zentrik
{

class TImage : public QWidget
{
    Q_OBJECT

public:
    explicit TImage(QWidget* parent = nullptr);

    // Takes the image as decoded, at full size. It is kept until the box is
    // first painted; from then on only its stretched copy is (the full-size
    // decode of the window's picture is 9.8 MB, its copy 0.6 MB).
    void SetPicture(QImage picture);
    QSize DecodedSize() const { return decodedSize_; }
    // What is kept: the full-size image before the first paint, the copy after.
    const QImage& Kept() const { return picture_.isNull() ? shown_ : picture_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QImage picture_;
    QImage shown_;
    QSize decodedSize_;
};

} // namespace zentrik
