// A label for large text that changes often. Qt keeps no glyphs above 64 px in
// its cache, so every repaint of such a label fills each glyph's outline again.
// This label fills each glyph's outline once, at the sub-pixel offset where it
// is drawn, keeps that image and draws the text from the kept images, with the
// glyph positions laid out and its size hint measured, from one shaping of the
// text, once per distinct text.
// It stays a QLabel: its text, size hint and accessible text are the label's
// own. Whatever it cannot show this way (small or scaled fonts, frames, rich
// text, other alignments) QLabel paints.
//
// The label is opaque: it fills itself with what shows behind a plain label
// (the background of the nearest parent that fills its own, or the window's),
// so nothing beneath it is painted again for it. A new text is painted into the window only where
// its glyphs differ from those of the text the window already shows there:
// from one reading to the next usually one or two digits.
#pragma once

#include <QColor>
#include <QHash>
#include <QImage>
#include <QLabel>
#include <QList>
#include <QPoint>
#include <QRawFont>
#include <QSize>

namespace zentrik
{

class TGlyphLabel : public QLabel
{
    Q_OBJECT

public:
    explicit TGlyphLabel(QWidget* parent = nullptr);

    // QLabel's size hint, measured once per text from the same layout that
    // places the glyphs: a label that sizes itself to each new reading would
    // otherwise shape the text three times more (QLabel measures its size
    // hint and two minimum sizes on every change).
    QSize sizeHint() const override;

    // Shows a new text and sizes the label to it. Where the window shows the
    // current text, only the rectangle round the glyphs that differ is
    // repainted, and the window system is sent that rectangle instead of the
    // whole label. Texts set before that paint are painted once, whole.
    void ShowText(const QString& text);

    // Glyph images kept so far.
    qsizetype KeptGlyphs() const { return glyphs_.size(); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    // A glyph's outline filled at one sub-pixel offset; `offset` is where the
    // image's top-left pixel sits from the glyph's whole-pixel position.
    struct Glyph {
        QPoint offset;
        QImage image;
    };
    // One glyph of a laid-out text: its whole-pixel position in the label and
    // its key in the glyph store.
    struct Placed {
        QPoint at;
        quint64 key;
    };

    // One laid-out text: its glyphs and the size QLabel gives it.
    struct Laid {
        QList<Placed> glyphs;
        QSize size;
    };

    // What the window's backing store holds of this label: the text last
    // painted there, where and at what size. Nothing else paints there while
    // the label is shown: it is opaque, and no sibling lies over it in this
    // window.
    struct Shown {
        const QPaintDevice* device = nullptr;
        qint64 image = 0; // the device's pixel store, which a resize replaces
        QPoint at;        // the label's place in its window
        QSize size;
        QString text;
    };

    bool PlainLine() const { return PlainLine(text()); }
    bool PlainLine(const QString& shown) const;
    const QPaintDevice* BackingStoreDevice() const;
    QRect Changed(const QPoint& origin, const QString& from, const QString& to);
    void PaintBackground(QPainter& painter, const QRegion& region) const;
    bool Cacheable(const QPainter& painter) const;
    const Laid& Layout(const QString& text) const;
    const Glyph& GlyphFor(quint64 key);
    void Forget();

    QColor colour_;
    mutable QList<QRawFont> fonts_;
    mutable QHash<QString, Laid> layouts_;
    QHash<quint64, Glyph> glyphs_;
    Shown shown_;
};

} // namespace zentrik
