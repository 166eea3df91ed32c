// Picture box: shows an image stretched over the whole widget, aspect ratio
// not kept, pixels picked without smoothing.
#pragma once

#include <QImage>
#include <QWidget>

namespace zentrik
{

class TImage : public QWidget
{
    Q_OBJECT

public:
    explicit TImage(QWidget* parent = nullptr);

    // The image as decoded, at full size.
    const QImage& Picture() const { return picture_; }
    void SetPicture(QImage picture);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QImage picture_;
};

} // namespace zentrik
