// A label for large text that changes often. Qt keeps no glyphs above 64 px in
// its cache, so every repaint of such a label fills each glyph's outline again.
// This label fills each glyph's outline once, at the sub-pixel offset where it
// is drawn, keeps that image and draws the text from the kept images, with the
// glyph positions laid out (and its size hint measured) once per distinct text.
// It stays a QLabel: its text, size hint and accessible text are the label's
// own. Whatever it cannot show this way (small or scaled fonts, frames, rich
// text, other alignments) QLabel paints.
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

    // QLabel's size hint, measured once per text: a label that sizes itself to
    // each new reading would otherwise shape the text again every time.
    QSize sizeHint() const override;

    // Glyph images kept so far.
    qsizetype KeptGlyphs() const { return glyphs_.size(); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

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

    bool PlainLine() const;
    bool Cacheable(const QPainter& painter) const;
    const QList<Placed>& Layout(const QString& text);
    const Glyph& GlyphFor(quint64 key);
    void Forget();

    QColor colour_;
    QList<QRawFont> fonts_;
    QHash<QString, QList<Placed>> layouts_;
    QHash<quint64, Glyph> glyphs_;
    mutable QHash<QString, QSize> sizes_;
};

} // namespace zentrik
