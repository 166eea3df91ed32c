#include "GlyphLabel.h"

#include <QBackingStore>
#include <QEvent>
#include <QFontInfo>
#include <QGlyphRun>
#include <QPaintEngine>
#include <QPainter>
#include <QPainterPath>
#include <QStyleOption>
#include <QTextLayout>

#include <algorithm>
#include <cmath>

namespace zentrik
{

namespace
{

// Glyphs up to this pixel size Qt draws from its own cache; larger ones it fills
// from their outlines on every paint. QT_MAX_CACHED_GLYPH_SIZE moves the limit.
int QtCachedGlyphLimit()
{
    static const int limit = [] {
        const int value = qEnvironmentVariableIntValue("QT_MAX_CACHED_GLYPH_SIZE");
        return value > 0 ? value : 64;
    }();
    return limit;
}

// A glyph's key: its font among the label's fonts, its index in that font and
// its sub-pixel offset in 64ths of a pixel (the precision of Qt's positions).
quint64 GlyphKey(qsizetype font, quint32 index, int dx, int dy)
{
    return (quint64(font) << 44) | (quint64(index) << 12) | (quint64(dx) << 6) | quint64(dy);
}

} // namespace

TGlyphLabel::TGlyphLabel(QWidget* parent) : QLabel(parent)
{
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void TGlyphLabel::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::FontChange || event->type() == QEvent::PaletteChange ||
        event->type() == QEvent::LayoutDirectionChange || event->type() == QEvent::StyleChange)
        Forget();
    shown_ = {}; // enabled, style or anything else that changes the look
    QLabel::changeEvent(event);
}

// While hidden, what is beneath paints the label's place.
void TGlyphLabel::showEvent(QShowEvent* event)
{
    shown_ = {};
    QLabel::showEvent(event);
}

void TGlyphLabel::hideEvent(QHideEvent* event)
{
    shown_ = {};
    QLabel::hideEvent(event);
}

QSize TGlyphLabel::sizeHint() const
{
    if (!PlainLine())
        return QLabel::sizeHint();
    return Layout(text()).size.expandedTo(minimumSize());
}

void TGlyphLabel::ShowText(const QString& to)
{
    if (to == text())
        return;
    const QSize before = size();
    // The window shows the current text as this label last painted it. In a
    // burst (a text set before the last one was painted, so the window shows
    // another) the label is simply repainted once, whole.
    const bool inPlace =
        isVisible() && shown_.device != nullptr && shown_.text == text() && PlainLine() && PlainLine(to);
    if (!inPlace) {
        setText(to);
        adjustSize();
        return;
    }
    const QRect changed = Changed(contentsRect().topLeft(), shown_.text, to);
    // QLabel asks for the whole label to be repainted on a new text; that
    // request is held off, and only what changed is asked for. Nothing but
    // update() and repaint() heeds the flag while it is set, and the label has
    // no children it would be passed on to.
    setAttribute(Qt::WA_UpdatesDisabled);
    setText(to);
    adjustSize();
    setAttribute(Qt::WA_UpdatesDisabled, false);
    update(size() != before ? rect() : changed);
}

void TGlyphLabel::Forget()
{
    shown_ = {};
    fonts_.clear();
    layouts_.clear();
    glyphs_.clear();
}

// One line of plain text, left and top aligned, without frame or margins: its
// size and its look depend on nothing but the text, the font and the style.
bool TGlyphLabel::PlainLine(const QString& shown) const
{
    const bool plain =
        textFormat() == Qt::PlainText || (textFormat() == Qt::AutoText && !Qt::mightBeRichText(shown));
    return plain && !shown.isEmpty() && !shown.contains(QLatin1Char('\n')) &&
           !shown.contains(QLatin1Char('\t')) && !shown.back().isSpace() && !wordWrap() &&
           pixmap().isNull() && picture().isNull() && movie() == nullptr && frameShape() == NoFrame &&
           margin() == 0 && indent() <= 0 && alignment() == (Qt::AlignLeft | Qt::AlignTop) &&
           layoutDirection() == Qt::LeftToRight && buddy() == nullptr;
}

// What this label draws itself: a plain line, enabled, in a solid colour, with
// glyphs larger than Qt keeps, on a device where the label sits at whole
// pixels and is not scaled.
bool TGlyphLabel::Cacheable(const QPainter& painter) const
{
    const QTransform device = painter.deviceTransform();
    return PlainLine() && isEnabled() &&
           !(textInteractionFlags() & (Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard)) &&
           palette().brush(foregroundRole()).style() == Qt::SolidPattern &&
           device.type() <= QTransform::TxTranslate && device.dx() == std::floor(device.dx()) &&
           device.dy() == std::floor(device.dy()) && QFontInfo(font()).pixelSize() > QtCachedGlyphLimit();
}

// The device of the window's backing store, which the window's own repaints
// paint into (a grab paints into another).
const QPaintDevice* TGlyphLabel::BackingStoreDevice() const
{
    QBackingStore* store = window()->backingStore();
    return store != nullptr ? store->paintDevice() : nullptr;
}

// Fills what a plain label shows of its parents there: the background of the
// nearest one that fills its own (the label itself if it does), or the window's.
void TGlyphLabel::PaintBackground(QPainter& painter, const QRegion& region) const
{
    const QWidget* filled = this;
    while (!filled->isWindow() && !filled->autoFillBackground() && filled->parentWidget() != nullptr)
        filled = filled->parentWidget();
    const QBrush brush = filled->palette().brush(filled->backgroundRole());
    for (const QRect& rect : region)
        painter.fillRect(rect, brush);
}

// Where the text `to` looks different from `from`: the rectangle round the
// glyphs that are not the same glyph at the same place in both.
QRect TGlyphLabel::Changed(const QPoint& origin, const QString& from, const QString& to)
{
    // Copies: laying out a new text may move the kept layouts.
    const QList<Placed> before = Layout(from).glyphs;
    const QList<Placed> after = Layout(to).glyphs;
    const auto place = [&](const Placed& glyph) {
        const Glyph& image = GlyphFor(glyph.key);
        return QRect(origin + glyph.at + image.offset, image.image.size());
    };
    QRect changed;
    for (qsizetype i = 0; i < std::max(before.size(), after.size()); ++i) {
        const bool both = i < before.size() && i < after.size();
        if (both && before[i].key == after[i].key && before[i].at == after[i].at)
            continue;
        if (i < before.size())
            changed |= place(before[i]);
        if (i < after.size())
            changed |= place(after[i]);
    }
    return changed;
}

void TGlyphLabel::paintEvent(QPaintEvent* event)
{
    QPainter painter(this);
    const QPaintDevice* device =
        painter.paintEngine() != nullptr ? painter.paintEngine()->paintDevice() : nullptr;
    // A translucent window clears what it repaints: nothing stays there.
    const bool intoWindow = device != nullptr && device == BackingStoreDevice() &&
                            !window()->testAttribute(Qt::WA_TranslucentBackground);
    if (!Cacheable(painter)) {
        if (intoWindow)
            shown_ = {};
        PaintBackground(painter, event->region());
        painter.end();
        QLabel::paintEvent(event);
        return;
    }
    QStyleOption option;
    option.initFrom(this);
    const QColor colour = option.palette.color(foregroundRole());
    if (colour != colour_) {
        glyphs_.clear();
        colour_ = colour;
        shown_ = {};
    }
    const QPoint origin = contentsRect().topLeft();

    // What the window shows of an earlier text stays where the new text has
    // the same glyphs in the same places.
    QRegion region = event->region();
    Shown now;
    bool known = false; // the window shows all that can be seen of the label as painted below
    if (intoWindow) {
        const auto image =
            device->devType() == QInternal::Image ? static_cast<const QImage*>(device)->cacheKey() >> 32 : 0;
        now = {device, image, mapTo(window(), QPoint(0, 0)), size(), text()};
        if (shown_.device == now.device && shown_.image == now.image && shown_.at == now.at &&
            shown_.size == now.size && !shown_.text.isEmpty()) {
            // One rectangle round the changes: the painter clips to a
            // rectangle at a fraction of the cost of a region of several.
            region &= Changed(origin, shown_.text, now.text);
            known = true;
        } else {
            known = (visibleRegion() - region).isEmpty();
        }
    }
    if (!region.isEmpty()) {
        painter.setClipRegion(region);
        PaintBackground(painter, region);
        const QRect bounds = region.boundingRect();
        for (const Placed& glyph : Layout(text()).glyphs) {
            const Glyph& image = GlyphFor(glyph.key);
            const QPoint at = origin + glyph.at + image.offset;
            if (bounds.intersects(QRect(at, image.image.size())))
                painter.drawImage(at, image.image);
        }
    }
    if (intoWindow)
        shown_ = known ? std::move(now) : Shown{};
}

// Lays the text out as QPainter::drawText does for one line at the top left:
// the line at the layout's origin, its glyphs at their QFixed positions. The
// size is the one QLabel measures for the line: its natural width and its
// height, each rounded up to whole pixels.
const TGlyphLabel::Laid& TGlyphLabel::Layout(const QString& text) const
{
    const auto found = layouts_.constFind(text);
    if (found != layouts_.cend())
        return *found;
    QTextLayout layout(text, font(), const_cast<TGlyphLabel*>(this));
    QTextOption textOption;
    textOption.setTextDirection(Qt::LeftToRight);
    textOption.setFlags(QTextOption::IncludeTrailingSpaces);
    layout.setTextOption(textOption);
    layout.beginLayout();
    QTextLine line = layout.createLine();
    line.setLineWidth(0x01000000);
    line.setPosition(QPointF(0, 0));
    layout.endLayout();

    Laid laid;
    laid.size = QSize(static_cast<int>(std::ceil(line.naturalTextWidth())),
                      static_cast<int>(std::ceil(line.height())));
    for (const QGlyphRun& run : layout.glyphRuns()) {
        qsizetype font = fonts_.indexOf(run.rawFont());
        if (font < 0) {
            font = fonts_.size();
            fonts_.append(run.rawFont());
        }
        const QList<quint32> indexes = run.glyphIndexes();
        const QList<QPointF> positions = run.positions();
        for (qsizetype i = 0; i < indexes.size(); ++i) {
            const auto x = static_cast<int>(std::lround(positions[i].x() * 64));
            const auto y = static_cast<int>(std::lround(positions[i].y() * 64));
            // Whole pixels by flooring, so the remainder is 0..63.
            laid.glyphs.append({QPoint(x >> 6, y >> 6), GlyphKey(font, indexes[i], x & 63, y & 63)});
        }
    }
    return *layouts_.insert(text, std::move(laid));
}

// Fills the glyph's outline as Qt fills large text: winding rule, antialiased,
// in the label's colour, at the key's sub-pixel offset.
const TGlyphLabel::Glyph& TGlyphLabel::GlyphFor(quint64 key)
{
    const auto found = glyphs_.constFind(key);
    if (found != glyphs_.cend())
        return *found;
    const QRawFont& font = fonts_.at(static_cast<qsizetype>(key >> 44));
    QPainterPath path = font.pathForGlyph(static_cast<quint32>((key >> 12) & 0xffffffff));
    path.setFillRule(Qt::WindingFill);
    path.translate(double((key >> 6) & 63) / 64.0, double(key & 63) / 64.0);

    Glyph glyph;
    if (!path.isEmpty()) {
        const QRect box = path.boundingRect().toAlignedRect().adjusted(-1, -1, 1, 1);
        glyph.offset = box.topLeft();
        glyph.image = QImage(box.size(), QImage::Format_ARGB32_Premultiplied);
        glyph.image.fill(Qt::transparent);
        QPainter painter(&glyph.image);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.translate(-box.topLeft());
        painter.fillPath(path, colour_);
    }
    return *glyphs_.insert(key, std::move(glyph));
}

} // namespace zentrik
