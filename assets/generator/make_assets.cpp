// Draws the window's picture and the program icon into a folder:
//   picture.jpg  1920 x 1280 illustration (the device with its lamp, a voltmeter, the serial cable)
//   icon.png     32 x 32, 16-colour indexed
//   icon.ico     the same icon as a 4-bit ICO
//   hicolor/NxN/apps/zentrik.png   the icon in full colour for the desktop's icon theme,
//                                  N = 16, 24, 32, 48, 64, 128, 256
// Usage: zentrik-make-assets <output folder>

#include <QByteArray>
#include <QColor>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QList>
#include <QPainter>
#include <QPainterPath>
#include <QPolygonF>
#include <QRadialGradient>
#include <QtMath>

#include <climits>
#include <cstdio>

namespace
{

// The oblique projection used for every box: the depth axis goes up and to the right.
constexpr QPointF depthOf(double d)
{
    // Depth moves right and, because picture y grows downward, up; a depth of 150 becomes (112.5,
    // -90).
    return {d * 0.75, -d * 0.6};
}

// Angles are in degrees counterclockwise from the +x axis; y is subtracted because picture y grows
// downward, so 90 degrees gives the point straight above the centre.
QPointF onCircle(QPointF centre, double radius, double degrees)
{
    const double a = qDegreesToRadians(degrees);
    return {centre.x() + radius * qCos(a), centre.y() - radius * qSin(a)};
}

// Draws a radial gradient in a circle of radius rx, then squashes it vertically by ry/rx about the
// centre, so both the disc and its fade become an rx by ry ellipse; for 420 and 70 the scale is
// 1/6.
void softShadow(QPainter& p, QPointF centre, double rx, double ry, int alpha)
{
    QRadialGradient g(centre, rx);
    g.setColorAt(0.0, QColor(0, 0, 0, alpha));
    g.setColorAt(0.6, QColor(0, 0, 0, alpha * 2 / 3));
    g.setColorAt(1.0, QColor(0, 0, 0, 0));
    // The save and restore keep the squashing transform and brush from reaching later drawing.
    p.save();
    p.translate(centre);
    p.scale(1.0, ry / rx);
    p.translate(-centre);
    p.setPen(Qt::NoPen);
    p.setBrush(g);
    p.drawEllipse(centre, rx, rx);
    p.restore();
}

// A box seen from the front, with its top and right side visible.
struct Box {
    // The face rectangle, in picture coordinates.
    QRectF front;
    // Length of the receding edges, turned into an offset by depthOf.
    double depth;

    // The front's top edge and the same edge pushed back by the depth offset, listed in order
    // around the quadrilateral.
    QPolygonF top() const
    {
        const QPointF d = depthOf(depth);
        return QPolygonF{{front.topLeft(), front.topRight(), front.topRight() + d, front.topLeft() + d}};
    }
    // The front's right edge and its copy pushed back by the depth offset.
    QPolygonF side() const
    {
        const QPointF d = depthOf(depth);
        return QPolygonF{
            {front.topRight(), front.topRight() + d, front.bottomRight() + d, front.bottomRight()}};
    }
};

// Faces are painted side, then top, then front, so the front covers any overlap at the shared
// edges. The painter is left with the last edge pen set, so callers set their own pen afterwards.
void drawBox(QPainter& p, const Box& box, QColor front, QColor top, QColor side)
{
    p.setPen(Qt::NoPen);

    // Vertical gradient over the side's bounding box, light at the top and dark at the bottom.
    QLinearGradient sideG(box.side().boundingRect().topLeft(), box.side().boundingRect().bottomLeft());
    sideG.setColorAt(0, side.lighter(115));
    sideG.setColorAt(1, side.darker(130));
    p.setBrush(sideG);
    p.drawPolygon(box.side());

    // Diagonal gradient from the top face's back-left to its front-right.
    QLinearGradient topG(box.top().boundingRect().topLeft(), box.top().boundingRect().bottomRight());
    topG.setColorAt(0, top.darker(110));
    topG.setColorAt(1, top.lighter(115));
    p.setBrush(topG);
    p.drawPolygon(box.top());

    QLinearGradient frontG(box.front.topLeft(), box.front.bottomLeft());
    frontG.setColorAt(0, front.lighter(112));
    frontG.setColorAt(1, front.darker(125));
    p.setBrush(frontG);
    p.drawRect(box.front);

    // Bright front-top edge, so the box reads as solid when shrunk.
    p.setPen(QPen(top.lighter(135), 8, Qt::SolidLine, Qt::RoundCap));
    // The line starts 4 pixels in, so its round cap of width 8 ends at the front's left edge
    // instead of sticking out past it.
    p.drawLine(box.front.topLeft() + QPointF(4, 0), box.front.topRight());
    p.setPen(QPen(side.lighter(150), 6, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(box.front.topRight(), box.front.bottomRight());
}

// Warm lamp light falling on one face of an object.
void warmLight(QPainter& p, const QPolygonF& face, QPointF source, double radius, int alpha)
{
    // The gradient is centred on the light source, so only parts of the face near the source
    // brighten. Screen mode can only lighten, which keeps the face's own shading below it.
    QRadialGradient g(source, radius);
    g.setColorAt(0, QColor(255, 200, 110, alpha));
    g.setColorAt(1, QColor(255, 180, 90, 0));
    p.save();
    p.setCompositionMode(QPainter::CompositionMode_Screen);
    p.setPen(Qt::NoPen);
    p.setBrush(g);
    p.drawPolygon(face);
    p.restore();
}

void drawRoom(QPainter& p, QPointF lamp)
{
    // Picture rows 0 to 760 are wall, 760 to 1130 desk top, and 1130 to the picture's height of
    // 1280 the desk's front edge.
    constexpr double deskBack = 760;
    constexpr double deskFront = 1130;

    QLinearGradient wall(0, 0, 0, deskBack);
    wall.setColorAt(0, QColor(0x14, 0x1a, 0x28));
    wall.setColorAt(1, QColor(0x2a, 0x33, 0x47));
    p.fillRect(QRectF(0, 0, 1920, deskBack), wall);

    // Wide wall panels give the background some structure without detail.
    p.setPen(Qt::NoPen);
    // Panel x runs -120, 320, 760, 1200, 1640; each 400-wide panel starts 20 to the right of it,
    // leaving 40-pixel gaps, and the outer panels run past the picture's edges.
    for (int i = 0; i < 5; ++i) {
        const double x = -120 + i * 440;
        QLinearGradient g(x, 0, x + 400, 0);
        g.setColorAt(0, QColor(255, 255, 255, 10));
        g.setColorAt(1, QColor(0, 0, 0, 30));
        p.setBrush(g);
        p.drawRect(QRectF(x + 20, 60, 400, deskBack - 120));
    }
    // Skirting board where the wall meets the desk.
    p.fillRect(QRectF(0, deskBack - 26, 1920, 26), QColor(0x1a, 0x1f, 0x2b));

    QLinearGradient desk(0, deskBack, 0, deskFront);
    desk.setColorAt(0, QColor(0x4a, 0x2f, 0x1c));
    desk.setColorAt(1, QColor(0x8c, 0x5c, 0x36));
    p.fillRect(QRectF(0, deskBack, 1920, deskFront - deskBack), desk);

    // Wood grain: broad soft bands running toward a point behind the desk.
    const QPointF vanish(960, 300);
    // Each band runs from a point on the desk's front edge toward the vanishing point and is cut
    // at the desk's back edge. With t = (760 - 300) / (1130 - 300), about 0.554, band 0 runs from
    // (960, 760) to (960, 1130).
    for (int i = -9; i <= 9; ++i) {
        // For negative i, i % 3 is negative in C++, so the 40-pixel jitter goes both ways.
        const QPointF front(960 + i * 260 + (i % 3) * 40, deskFront);
        const double t = (deskBack - vanish.y()) / (front.y() - vanish.y());
        const QPointF back = vanish + (front - vanish) * t;
        // Odd bands, negative ones included, are dark; even ones are light.
        QColor c = (i % 2) ? QColor(0x3a, 0x22, 0x12, 70) : QColor(0xb0, 0x78, 0x48, 40);
        // Widths range from 22 to 40, and from 22 down to 4 for negative i.
        p.setPen(QPen(c, 22 + (i % 4) * 6, Qt::SolidLine, Qt::FlatCap));
        p.drawLine(back, front);
    }

    // Desk front edge with a lit rim.
    QLinearGradient edge(0, deskFront, 0, 1280);
    edge.setColorAt(0, QColor(0x6a, 0x42, 0x25));
    edge.setColorAt(1, QColor(0x2a, 0x19, 0x0e));
    p.fillRect(QRectF(0, deskFront, 1920, 1280 - deskFront), edge);
    // The rim is 12 pixels tall and straddles the front edge, 4 above and 8 below.
    p.fillRect(QRectF(0, deskFront - 4, 1920, 12), QColor(0xc0, 0x86, 0x52));

    // The lamp lights the wall behind it and the desk below it.
    QRadialGradient wallGlow(lamp, 900);
    wallGlow.setColorAt(0, QColor(255, 190, 100, 120));
    wallGlow.setColorAt(0.4, QColor(255, 160, 80, 50));
    wallGlow.setColorAt(1, QColor(255, 150, 70, 0));
    // The glow is centred on the lamp but filled only over the wall area.
    p.fillRect(QRectF(0, 0, 1920, deskBack), wallGlow);

    // The desk's pool of light sits at the lamp's x, below the desk's back edge; the 0.35 vertical
    // scale turns the 700-pixel circle into an ellipse 245 pixels tall.
    const QPointF deskSpot(lamp.x(), 900);
    QRadialGradient deskGlow(deskSpot, 700);
    deskGlow.setColorAt(0, QColor(255, 200, 120, 90));
    deskGlow.setColorAt(1, QColor(255, 180, 100, 0));
    p.save();
    p.translate(deskSpot);
    p.scale(1.0, 0.35);
    p.translate(-deskSpot);
    p.setPen(Qt::NoPen);
    p.setBrush(deskGlow);
    p.drawEllipse(deskSpot, 700, 700);
    p.restore();
}

// The serial cable comes from the device's connector and runs off the left edge, toward the computer.
void drawSerialCable(QPainter& p, QPointF plug)
{
    // The cable starts 40 pixels below the plug, drops and bends left. Its second curve uses fixed
    // picture coordinates and ends at x = -40, so it always leaves the picture at the left edge
    // wherever the plug is.
    QPainterPath cable(plug + QPointF(0, 40));
    cable.cubicTo(plug + QPointF(0, 180), plug + QPointF(-140, 170), plug + QPointF(-300, 190));
    cable.cubicTo(QPointF(160, 1120), QPointF(120, 930), QPointF(-40, 960));

    p.setBrush(Qt::NoBrush);
    // Three strokes: a wide translucent shadow shifted down-right, the dark body, and a thin
    // highlight shifted up-left.
    p.setPen(QPen(QColor(0, 0, 0, 90), 34, Qt::SolidLine, Qt::RoundCap));
    p.drawPath(cable.translated(10, 16));
    p.setPen(QPen(QColor(0x1e, 0x20, 0x24), 28, Qt::SolidLine, Qt::RoundCap));
    p.drawPath(cable);
    p.setPen(QPen(QColor(0x5a, 0x5f, 0x68), 8, Qt::SolidLine, Qt::RoundCap));
    p.drawPath(cable.translated(-4, -6));

    // Moulded plug hood and the metal shell of the connector.
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0x26, 0x28, 0x2d));
    // The hood spans 44 above to 52 below the plug, so it covers the cable's starting point 40
    // below.
    p.drawRoundedRect(QRectF(plug.x() - 50, plug.y() - 44, 100, 96), 14, 14);
    p.setBrush(QColor(0x3c, 0x40, 0x48));
    p.drawRoundedRect(QRectF(plug.x() - 42, plug.y() - 36, 84, 20), 6, 6);
    QLinearGradient metal(plug.x() - 70, 0, plug.x() + 70, 0);
    metal.setColorAt(0, QColor(0x8a, 0x90, 0x98));
    metal.setColorAt(0.5, QColor(0xe4, 0xe8, 0xec));
    metal.setColorAt(1, QColor(0x70, 0x76, 0x7e));
    p.setBrush(metal);
    // The metal shell is a trapezoid above the hood, 140 wide at the top and 116 at the bottom.
    p.drawPolygon(QPolygonF{{plug + QPointF(-70, -60), plug + QPointF(70, -60), plug + QPointF(58, -40),
                             plug + QPointF(-58, -40)}});
    // Thumb screws either side.
    p.setBrush(QColor(0xb8, 0xbe, 0xc6));
    p.drawEllipse(plug + QPointF(-82, -50), 14, 14);
    p.drawEllipse(plug + QPointF(82, -50), 14, 14);
}

void drawDevice(QPainter& p, const Box& box)
{
    // The device's details below are all placed relative to box.front, so moving the box moves
    // them with it.
    drawBox(p, box, QColor(0x2a, 0x6a, 0x8c), QColor(0x6a, 0xa8, 0xc2), QColor(0x1a, 0x44, 0x5a));

    // Ventilation slots on the side.
    const QPointF d = depthOf(box.depth);
    p.setPen(QPen(QColor(0x0c, 0x22, 0x2e), 12, Qt::SolidLine, Qt::RoundCap));
    for (int i = 0; i < 4; ++i) {
        // Each slot starts 60 + 38 * i below the front's top-right corner and 20% of the way along
        // the depth offset. It spans the next 60% of that offset, which keeps it inside the side
        // face.
        const QPointF a = box.front.topRight() + QPointF(0, 60 + i * 38) + d * 0.2;
        p.drawLine(a, a + d * 0.6);
    }

    // Front panel: a dark plate with status lights.
    const QRectF plate(box.front.left() + 210, box.front.top() + 34, 260, 70);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0x10, 0x26, 0x33));
    p.drawRoundedRect(plate, 16, 16);
    const QColor lights[] = {QColor(0x50, 0xff, 0x70), QColor(0xff, 0xc0, 0x30), QColor(0xff, 0x60, 0x40)};
    for (int i = 0; i < 3; ++i) {
        // Light centres sit 50, 130 and 210 pixels into the 260-wide plate.
        const QPointF c(plate.left() + 50 + i * 80, plate.center().y());
        QRadialGradient glow(c, 42);
        // The glow has the light's hue, fading from alpha 200 to zero at radius 42.
        glow.setColorAt(0, QColor(lights[i].red(), lights[i].green(), lights[i].blue(), 200));
        glow.setColorAt(1, QColor(lights[i].red(), lights[i].green(), lights[i].blue(), 0));
        p.setBrush(glow);
        p.drawEllipse(c, 42, 42);
        p.setBrush(lights[i]);
        p.drawEllipse(c, 16, 16);
        // A small off-centre white dot as the light's reflection.
        p.setBrush(QColor(255, 255, 255, 200));
        p.drawEllipse(c + QPointF(-5, -5), 6, 6);
    }

    // Measurement terminals, red and black, on the right of the front.
    const QColor posts[] = {QColor(0xd0, 0x2a, 0x22), QColor(0x22, 0x22, 0x26)};
    for (int i = 0; i < 2; ++i) {
        // Terminals sit 150 and 70 pixels in from the front's right edge, 70 above its bottom.
        // drawPicture starts the test leads at these same points, so a change here needs the same
        // change there.
        const QPointF c(box.front.right() - 150 + i * 80, box.front.bottom() - 70);
        p.setBrush(QColor(0x0c, 0x22, 0x2e));
        // A dark disc 6 pixels lower reads as the hole the terminal sits in.
        p.drawEllipse(c + QPointF(0, 6), 30, 30);
        // The gradient centre is up and to the left of the post, so its highlight sits there.
        QRadialGradient g(c + QPointF(-8, -10), 30);
        g.setColorAt(0, posts[i].lighter(170));
        g.setColorAt(1, posts[i]);
        p.setBrush(g);
        p.drawEllipse(c, 26, 26);
    }
}

void drawTestLeads(QPainter& p, QPointF fromRed, QPointF toRed, QPointF fromBlack, QPointF toBlack)
{
    // Both control points hang sag pixels below the ends, so the lead droops between them. It is
    // stroked like the serial cable: shadow, body, then highlight.
    auto lead = [&p](QPointF a, QPointF b, QColor colour, double sag) {
        QPainterPath path(a);
        path.cubicTo(a + QPointF(30, sag), b + QPointF(-60, sag), b);
        p.setBrush(Qt::NoBrush);
        p.setPen(QPen(QColor(0, 0, 0, 80), 22, Qt::SolidLine, Qt::RoundCap));
        p.drawPath(path.translated(6, 14));
        p.setPen(QPen(colour, 16, Qt::SolidLine, Qt::RoundCap));
        p.drawPath(path);
        p.setPen(QPen(colour.lighter(160), 5, Qt::SolidLine, Qt::RoundCap));
        p.drawPath(path.translated(-2, -4));
    };
    // Black is drawn first, so the red lead lies on top where they cross.
    lead(fromBlack, toBlack, QColor(0x2a, 0x2a, 0x30), 150);
    lead(fromRed, toRed, QColor(0xc8, 0x22, 0x1c), 120);
}

void drawVoltmeter(QPainter& p, const Box& box, double reading)
{
    // reading is a fraction of full scale, 0 at the left end and 1 at the right.
    drawBox(p, box, QColor(0x30, 0x33, 0x3a), QColor(0x58, 0x5d, 0x68), QColor(0x1c, 0x1e, 0x23));

    // Bezel and the cream scale face.
    const QRectF window = box.front.adjusted(36, 36, -36, -116);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0x14, 0x15, 0x18));
    p.drawRoundedRect(window.adjusted(-14, -14, 14, 14), 26, 26);
    QLinearGradient face(window.topLeft(), window.bottomLeft());
    face.setColorAt(0, QColor(0xfb, 0xf5, 0xe4));
    face.setColorAt(1, QColor(0xd8, 0xcc, 0xaf));
    p.setBrush(face);
    p.drawRoundedRect(window, 16, 16);

    const QPointF pivot(window.center().x(), window.bottom() - 40);
    const double radius = 200;
    // In the same angle convention as onCircle, 140 degrees is upper left and 40 is upper right,
    // so the scale sweeps 100 degrees clockwise.
    constexpr double from = 140, to = 40;

    // Colour band: normal, caution, high.
    auto band = [&](double a0, double a1, QColor c) {
        p.setBrush(Qt::NoBrush);
        p.setPen(QPen(c, 16, Qt::SolidLine, Qt::FlatCap));
        const double r = radius + 16;
        // drawArc takes its start and span in sixteenths of a degree, counterclockwise. band(140,
        // 75) starts at 75 * 16 = 1200 and spans 65 * 16 = 1040, at radius 216, just outside the
        // ticks.
        p.drawArc(QRectF(pivot.x() - r, pivot.y() - r, 2 * r, 2 * r), int(a1 * 16), int((a0 - a1) * 16));
    };
    band(from, 75, QColor(0x2e, 0x9a, 0x48));
    band(75, 55, QColor(0xe8, 0xb0, 0x20));
    band(55, to, QColor(0xd0, 0x30, 0x24));

    // There are 21 ticks, 5 degrees apart; i = 0, 5, 10, 15 and 20 are the 5 major ones. Major
    // ticks run from radius 156 and minor ones from 176, both out to 204.
    for (int i = 0; i <= 20; ++i) {
        const double a = from + (to - from) * i / 20.0;
        const bool major = i % 5 == 0;
        p.setPen(QPen(QColor(0x1c, 0x1c, 0x20), major ? 10 : 6, Qt::SolidLine, Qt::FlatCap));
        p.drawLine(onCircle(pivot, radius - (major ? 44 : 24), a), onCircle(pivot, radius + 4, a));
    }

    // Needle with its shadow, then the pivot cap.
    const double needle = from + (to - from) * reading;
    p.setPen(QPen(QColor(0, 0, 0, 60), 10, Qt::SolidLine, Qt::RoundCap));
    // The shadow is the same line shifted (8, 10).
    p.drawLine(pivot + QPointF(8, 10), onCircle(pivot, radius - 6, needle) + QPointF(8, 10));
    p.setPen(QPen(QColor(0xb0, 0x1e, 0x18), 10, Qt::SolidLine, Qt::RoundCap));
    // A negative radius puts the start 40 pixels past the pivot on the opposite side, giving the
    // needle a short tail.
    p.drawLine(onCircle(pivot, -40, needle), onCircle(pivot, radius - 6, needle));
    QRadialGradient cap(pivot + QPointF(-8, -8), 30);
    cap.setColorAt(0, QColor(0x70, 0x74, 0x7c));
    cap.setColorAt(1, QColor(0x14, 0x15, 0x18));
    p.setPen(Qt::NoPen);
    p.setBrush(cap);
    p.drawEllipse(pivot, 26, 26);

    // Glass reflection across the window.
    p.save();
    // Clipping to the face's rounded rectangle keeps the slanted shine from spilling onto the
    // bezel.
    p.setClipPath([&] {
        QPainterPath clip;
        clip.addRoundedRect(window, 16, 16);
        return clip;
    }());
    QLinearGradient shine(window.topLeft(), window.topLeft() + QPointF(220, 220));
    shine.setColorAt(0, QColor(255, 255, 255, 0));
    shine.setColorAt(0.5, QColor(255, 255, 255, 90));
    shine.setColorAt(1, QColor(255, 255, 255, 0));
    p.setBrush(shine);
    p.drawPolygon(QPolygonF{{window.topLeft() + QPointF(60, 0), window.topLeft() + QPointF(190, 0),
                             window.topLeft() + QPointF(40, window.height()),
                             window.topLeft() + QPointF(-90, window.height())}});
    p.restore();

    // Zero-adjust screw below the face.
    const QPointF screw(box.front.center().x(), box.front.bottom() - 52);
    p.setBrush(QColor(0x9a, 0xa0, 0xa8));
    p.drawEllipse(screw, 20, 20);
    p.setPen(QPen(QColor(0x30, 0x33, 0x3a), 6, Qt::SolidLine, Qt::FlatCap));
    p.drawLine(screw + QPointF(-14, 6), screw + QPointF(14, -6));

    // Input terminals.
    const QColor posts[] = {QColor(0xd0, 0x2a, 0x22), QColor(0x22, 0x22, 0x26)};
    for (int i = 0; i < 2; ++i) {
        const QPointF c(box.front.center().x() + (i == 0 ? -130 : 130), box.front.bottom() - 52);
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(0x10, 0x10, 0x12));
        p.drawEllipse(c + QPointF(0, 5), 30, 30);
        QRadialGradient g(c + QPointF(-8, -10), 30);
        g.setColorAt(0, posts[i].lighter(170));
        g.setColorAt(1, posts[i]);
        p.setBrush(g);
        p.drawEllipse(c, 26, 26);
    }
}

// A bulb standing in a screw socket; `base` is where the socket meets the device's top.
void drawLamp(QPainter& p, QPointF base)
{
    const double socketTop = base.y() - 90;
    const QRectF socket(base.x() - 56, socketTop, 112, 90);

    QLinearGradient metal(socket.left(), 0, socket.right(), 0);
    metal.setColorAt(0, QColor(0x7a, 0x70, 0x5c));
    metal.setColorAt(0.35, QColor(0xf0, 0xe2, 0xb8));
    metal.setColorAt(1, QColor(0x5a, 0x50, 0x40));
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0x10, 0x26, 0x33, 160));
    // A flattened dark ellipse just below and right of the base, as the socket's shadow on the
    // device.
    p.drawEllipse(QPointF(base.x() + 6, base.y() + 2), 70, 20);
    p.setBrush(metal);
    p.drawRect(socket);
    // An ellipse at the base rounds off the socket's bottom edge.
    p.drawEllipse(QPointF(base.x(), base.y()), 56, 16);
    p.setPen(QPen(QColor(0x50, 0x46, 0x34), 8, Qt::SolidLine, Qt::FlatCap));
    // Thread lines at 22, 44 and 66 below the socket top. Each arc starts at 180 degrees and spans
    // 180, which is the lower half of a flat ellipse.
    for (int i = 1; i <= 3; ++i) {
        const double y = socketTop + i * 22;
        p.drawArc(QRectF(socket.left(), y - 12, socket.width(), 24), 180 * 16, 180 * 16);
    }

    // Glass: a sphere joined to the socket by a tapering neck.
    const QPointF centre(base.x(), socketTop - 190);
    const double r = 140;
    QPainterPath glass;
    glass.addEllipse(centre, r, r);
    QPainterPath neck;
    // The neck runs from the socket's top-left corner up to the sphere at 0.6 r left of centre,
    // across, and back down to the top-right corner. Uniting it with the sphere lets the outline
    // be stroked once, with no seam.
    neck.moveTo(socket.left() + 4, socketTop + 4);
    neck.cubicTo(socket.left() - 6, socketTop - 50, centre.x() - r * 0.8, centre.y() + r * 0.7,
                 centre.x() - r * 0.6, centre.y());
    neck.lineTo(centre.x() + r * 0.6, centre.y());
    neck.cubicTo(centre.x() + r * 0.8, centre.y() + r * 0.7, socket.right() + 6, socketTop - 50,
                 socket.right() - 4, socketTop + 4);
    neck.closeSubpath();
    glass = glass.united(neck);

    // The focal point is offset up and left from the gradient's centre, so the hottest spot is
    // off-centre.
    QRadialGradient lit(centre + QPointF(0, 20), r * 1.3, centre + QPointF(-30, -10));
    lit.setColorAt(0, QColor(0xff, 0xff, 0xf4));
    lit.setColorAt(0.35, QColor(0xff, 0xf0, 0xa8));
    lit.setColorAt(0.75, QColor(0xff, 0xc8, 0x50));
    lit.setColorAt(1, QColor(0xf0, 0x90, 0x28));
    p.setPen(QPen(QColor(0xff, 0xe8, 0xb0, 180), 6));
    p.setBrush(lit);
    p.drawPath(glass);

    // Filament on two support wires.
    const QPointF left(centre.x() - 46, centre.y() + 10), right(centre.x() + 46, centre.y() + 10);
    p.setPen(QPen(QColor(0xa0, 0x80, 0x50, 200), 6, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(centre.x() - 22, socketTop - 10), left);
    p.drawLine(QPointF(centre.x() + 22, socketTop - 10), right);
    QPainterPath coil(left);
    // Eight segments across the 92-pixel span; odd vertices rise 22 pixels, giving a zigzag.
    for (int i = 1; i <= 8; ++i)
        coil.lineTo(left.x() + (right.x() - left.x()) * i / 8.0, left.y() + ((i % 2) ? -22 : 0));
    p.setBrush(Qt::NoBrush);
    // A wide translucent stroke under a narrow white one makes the filament glow.
    p.setPen(QPen(QColor(255, 250, 210, 170), 24, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.drawPath(coil);
    p.setPen(QPen(QColor(255, 255, 255), 8, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.drawPath(coil);

    // Bright reflection on the glass.
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(255, 255, 255, 150));
    p.save();
    p.translate(centre + QPointF(-70, -70));
    p.rotate(-40);
    p.drawEllipse(QPointF(0, 0), 38, 18);
    p.restore();
}

// Light in the air around the bulb: rays and a wide halo, drawn behind the objects on the desk.
void drawLampRays(QPainter& p, QPointF centre)
{
    p.save();
    p.setCompositionMode(QPainter::CompositionMode_Screen);
    p.setPen(Qt::NoPen);
    for (int i = 0; i < 16; ++i) {
        const double a = i * 22.5 + 11.25;
        QPainterPath ray(centre);
        ray.lineTo(onCircle(centre, 620, a - 3));
        ray.lineTo(onCircle(centre, 620, a + 3));
        ray.closeSubpath();
        QRadialGradient g(centre, 620);
        // There is no stop below 0.2, so within 124 pixels of the centre the rays keep the first
        // stop's colour.
        g.setColorAt(0.2, QColor(255, 220, 140, 80));
        g.setColorAt(1, QColor(255, 200, 120, 0));
        p.setBrush(g);
        p.drawPath(ray);
    }
    // Screen mode, set above, still applies, so the halo only brightens what is under it.
    QRadialGradient halo(centre, 560);
    halo.setColorAt(0, QColor(255, 240, 190, 200));
    halo.setColorAt(0.3, QColor(255, 210, 120, 110));
    halo.setColorAt(0.6, QColor(255, 170, 80, 35));
    halo.setColorAt(1, QColor(255, 150, 60, 0));
    p.setBrush(halo);
    p.drawEllipse(centre, 560, 560);
    p.restore();
}

// The bright bloom right around the glass, drawn over everything near it.
void drawLampBloom(QPainter& p, QPointF centre)
{
    p.save();
    p.setCompositionMode(QPainter::CompositionMode_Screen);
    p.setPen(Qt::NoPen);
    // This bloom is smaller and brighter than the halo in drawLampRays, and is drawn after the
    // lamp glass instead of before the objects.
    QRadialGradient bloom(centre, 300);
    bloom.setColorAt(0, QColor(255, 245, 200, 200));
    bloom.setColorAt(0.45, QColor(255, 215, 130, 90));
    bloom.setColorAt(1, QColor(255, 190, 100, 0));
    p.setBrush(bloom);
    p.drawEllipse(centre, 300, 300);
    p.restore();
}

QImage drawPicture()
{
    // The format has no alpha, which JPEG cannot store anyway; the room fills every pixel.
    QImage image(1920, 1280, QImage::Format_RGB32);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);

    // The device's front spans x 520 to 1080 and y 720 to 970; the meter's spans x 1260 to 1720
    // and y 540 to 1010.
    const Box device{QRectF(520, 720, 560, 250), 150};
    const Box meter{QRectF(1260, 540, 460, 470), 90};
    // The lamp stands halfway back on the device's top: the front's top-centre (800, 720) plus
    // depthOf(75), (56.25, -45), gives (856.25, 675).
    const QPointF lampBase = device.front.center() + QPointF(0, -device.front.height() / 2) + depthOf(75);
    // 280 is the 90-pixel socket plus the 190 from the socket top to the sphere's centre in
    // drawLamp, so this is where the glass is drawn.
    const QPointF bulbCentre = lampBase + QPointF(0, -280);

    // Order matters: room and rays first, then shadows, so the boxes cover them. Cable and leads
    // follow the boxes they lie on, and the lamp, bloom and vignette go on top.
    drawRoom(p, bulbCentre);
    drawLampRays(p, bulbCentre);
    softShadow(p, QPointF(device.front.center().x() + 60, device.front.bottom() - 10), 420, 70, 150);
    softShadow(p, QPointF(meter.front.center().x() + 40, meter.front.bottom() - 6), 340, 60, 150);

    drawDevice(p, device);
    // The device is lit from the lamp base right above it, the meter from the bulb centre with a
    // wider radius, because it is farther away.
    warmLight(p, device.top(), lampBase, 420, 150);
    warmLight(p, QPolygonF(device.front), lampBase, 380, 70);
    // The plug hangs 110 pixels in from the front's left edge and 150 below its top.
    const QPointF plug(device.front.left() + 110, device.front.top() + 150);
    drawSerialCable(p, plug);
    drawVoltmeter(p, meter, 0.62);
    warmLight(p, meter.top(), bulbCentre, 800, 90);
    warmLight(p, QPolygonF(meter.front), bulbCentre, 800, 50);
    // These endpoints repeat the terminal positions computed in drawDevice and drawVoltmeter.
    drawTestLeads(p, QPointF(device.front.right() - 150, device.front.bottom() - 70),
                  QPointF(meter.front.center().x() - 130, meter.front.bottom() - 52),
                  QPointF(device.front.right() - 70, device.front.bottom() - 70),
                  QPointF(meter.front.center().x() + 130, meter.front.bottom() - 52));
    drawLamp(p, lampBase);
    drawLampBloom(p, bulbCentre);

    // Darken the corners to keep the eye on the desk.
    QRadialGradient vignette(QPointF(960, 640), 1250);
    vignette.setColorAt(0.55, QColor(0, 0, 0, 0));
    vignette.setColorAt(1, QColor(0, 0, 0, 170));
    p.fillRect(image.rect(), vignette);
    return image;
}

// --- Icon ------------------------------------------------------------------------------------

// Index 0 is transparent; the rest are the bulb's and the socket's shades.
const QList<QRgb> iconPalette = {
    qRgba(0, 0, 0, 0),      qRgb(0x20, 0x1c, 0x18), qRgb(0x5a, 0x50, 0x40), qRgb(0x8c, 0x80, 0x66),
    qRgb(0xc4, 0xb8, 0x94), qRgb(0xee, 0xe4, 0xc4), qRgb(0x9a, 0x4a, 0x10), qRgb(0xd8, 0x78, 0x18),
    qRgb(0xf4, 0xa8, 0x28), qRgb(0xfc, 0xcc, 0x40), qRgb(0xff, 0xe6, 0x70), qRgb(0xff, 0xf4, 0xb0),
    qRgb(0xff, 0xff, 0xff), qRgb(0xe8, 0x90, 0x20), qRgb(0x3a, 0x32, 0x28), qRgb(0xc8, 0x30, 0x20),
};

// The icon at size x size pixels, drawn on a 32-unit grid.
QImage drawIconArgb(int size = 32)
{
    // Drawn at 8x and reduced, so edges get intermediate shades before they are matched to the palette.
    constexpr int s = 8;
    // The canvas is eight times the output size. The scale maps the 32-unit grid onto it: 8 for
    // size 32, 64 for size 256.
    QImage big(size * s, size * s, QImage::Format_ARGB32_Premultiplied);
    big.fill(Qt::transparent);
    QPainter p(&big);
    p.setRenderHint(QPainter::Antialiasing);
    p.scale(s * size / 32.0, s * size / 32.0);

    // Rays.
    p.setPen(QPen(QColor(0xf4, 0xa8, 0x28), 2.2, Qt::SolidLine, Qt::RoundCap));
    const QPointF c(16, 12.5);
    // Five short rays around the bulb's upper half, from radius 11.2 to 14.4.
    for (double a : {90.0, 30.0, 150.0, 0.0, 180.0})
        p.drawLine(onCircle(c, 11.2, a), onCircle(c, 14.4, a));

    // Glass.
    QPainterPath glass;
    // The glass circle's bottom is at 21.1; the neck trapezoid runs from 19 to 23.5, where the
    // screw base starts, so the outlines overlap and unite into one shape.
    glass.addEllipse(c, 8.6, 8.6);
    QPainterPath neck;
    neck.moveTo(11.6, 19);
    neck.lineTo(20.4, 19);
    neck.lineTo(19.6, 23.5);
    neck.lineTo(12.4, 23.5);
    neck.closeSubpath();
    glass = glass.united(neck);
    QRadialGradient lit(c + QPointF(-2, -2.5), 10.5);
    lit.setColorAt(0, QColor(0xff, 0xff, 0xff));
    lit.setColorAt(0.3, QColor(0xff, 0xf4, 0xb0));
    lit.setColorAt(0.65, QColor(0xfc, 0xcc, 0x40));
    lit.setColorAt(1, QColor(0xd8, 0x78, 0x18));
    p.setPen(QPen(QColor(0x9a, 0x4a, 0x10), 1.2));
    p.setBrush(lit);
    p.drawPath(glass);

    // Filament.
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(QColor(0xc8, 0x30, 0x20), 1.1, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    // The filament starts and ends at y = 19, where the neck begins, and its zigzag peaks at 12.5.
    QPainterPath coil(QPointF(13.5, 19));
    coil.lineTo(13.5, 14);
    coil.lineTo(14.75, 12.5);
    coil.lineTo(16, 14);
    coil.lineTo(17.25, 12.5);
    coil.lineTo(18.5, 14);
    coil.lineTo(18.5, 19);
    p.drawPath(coil);

    // Screw base.
    p.setPen(QPen(QColor(0x20, 0x1c, 0x18), 1.0));
    QLinearGradient metal(12, 0, 20, 0);
    metal.setColorAt(0, QColor(0x8c, 0x80, 0x66));
    metal.setColorAt(0.4, QColor(0xee, 0xe4, 0xc4));
    metal.setColorAt(1, QColor(0x5a, 0x50, 0x40));
    p.setBrush(metal);
    // The base spans x 12 to 20 and y 23.5 to 29; two lines mark its threads and a small cap sits
    // below, from 29 to 31.
    p.drawRoundedRect(QRectF(12, 23.5, 8, 5.5), 1, 1);
    p.setPen(QPen(QColor(0x5a, 0x50, 0x40), 1.0));
    p.drawLine(QPointF(12.5, 25.5), QPointF(19.5, 25.5));
    p.drawLine(QPointF(12.5, 27.5), QPointF(19.5, 27.5));
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0x20, 0x1c, 0x18));
    p.drawRoundedRect(QRectF(14, 29, 4, 2), 1, 1);
    // Painting has to end before the canvas is scaled.
    p.end();

    // Smooth scaling averages each 8-by-8 block, so edges get in-between colours and alphas. The
    // conversion gives non-premultiplied pixels, which the palette matching reads as plain colour.
    return big.scaled(size, size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
        .convertToFormat(QImage::Format_ARGB32);
}

// Maps every pixel to the nearest palette colour; mostly transparent pixels become index 0.
QImage toIndexed16(const QImage& argb)
{
    // The table has 16 entries, so every index fits in the 4 bits toIco4 gives it.
    QImage out(argb.size(), QImage::Format_Indexed8);
    out.setColorTable(iconPalette);
    for (int y = 0; y < argb.height(); ++y) {
        for (int x = 0; x < argb.width(); ++x) {
            const QRgb px = argb.pixel(x, y);
            int best = 0;
            // Pixels below half opacity stay index 0. The search starts at 1, so any other pixel
            // always gets an opaque colour.
            if (qAlpha(px) >= 128) {
                int bestDistance = INT_MAX;
                for (int i = 1; i < iconPalette.size(); ++i) {
                    const QRgb c = iconPalette[i];
                    const int dr = qRed(px) - qRed(c), dg = qGreen(px) - qGreen(c), db = qBlue(px) - qBlue(c);
                    // Squared channel differences weighted 3, 4 and 2, green counting most. Pure
                    // white against (0xff, 0xff, 0xf0) scores 2 * 15 * 15 = 450.
                    const int d = 3 * dr * dr + 4 * dg * dg + 2 * db * db;
                    if (d < bestDistance) {
                        bestDistance = d;
                        best = i;
                    }
                }
            }
            out.setPixel(x, y, uint(best));
        }
    }
    return out;
}

void put16(QByteArray& b, unsigned v)
{
    // Little-endian: 0x1234 is written as 0x34, then 0x12.
    b.append(char(v & 0xff));
    b.append(char((v >> 8) & 0xff));
}

void put32(QByteArray& b, unsigned v)
{
    // The low 16 bits go first, keeping the 32-bit value little-endian.
    put16(b, v & 0xffff);
    put16(b, v >> 16);
}

// One 4-bit image in an ICO container: header, directory entry, bitmap header, 16-entry palette,
// colour rows (bottom-up, two pixels a byte) and the 1-bit transparency mask.
QByteArray toIco4(const QImage& indexed)
{
    const int w = indexed.width(), h = indexed.height();
    // Rows are padded to whole 4-byte words. For width 32 a colour row is 16 bytes and a mask row
    // 4, so bitmapSize is 40 + 64 + 512 + 128 = 744.
    const int xorStride = ((w * 4 + 31) / 32) * 4;
    const int andStride = ((w + 31) / 32) * 4;
    const unsigned bitmapSize = 40 + 16 * 4 + unsigned(xorStride * h + andStride * h);

    QByteArray b;
    put16(b, 0); // reserved
    put16(b, 1); // type: icon
    put16(b, 1); // one image
    // Width and height take one byte each in the directory entry.
    b.append(char(w));
    b.append(char(h));
    b.append(char(16)); // colours in the palette
    b.append(char(0));
    put16(b, 1); // planes
    put16(b, 4); // bits per pixel
    put32(b, bitmapSize);
    // 6 bytes of header plus one 16-byte directory entry is 22.
    put32(b, 6 + 16); // image data follows the directory

    // A 40-byte BITMAPINFOHEADER. Its height counts the colour and mask rows together.
    put32(b, 40);
    put32(b, unsigned(w));
    put32(b, unsigned(h * 2)); // colour rows plus mask rows
    put16(b, 1);
    put16(b, 4);
    put32(b, 0); // no compression
    put32(b, unsigned(xorStride * h + andStride * h));
    // The two resolution fields are left at 0; then 16 palette colours used and 0 important.
    put32(b, 0);
    put32(b, 0);
    put32(b, 16);
    put32(b, 0);

    // Transparent pixels carry black in the colour rows, which the mask then leaves unchanged.
    for (int i = 0; i < 16; ++i) {
        // Palette entries are blue, green, red and a zero byte. A non-opaque entry, index 0 here,
        // is written as black, as are slots past the image's table.
        const QRgb c = i < indexed.colorCount() && qAlpha(indexed.color(i)) == 255 ? indexed.color(i) : 0;
        b.append(char(qBlue(c)));
        b.append(char(qGreen(c)));
        b.append(char(qRed(c)));
        b.append(char(0));
    }

    // Rows go bottom-up; the even pixel of each pair takes the high nibble, so indexes 9 then 5
    // pack into 0x95.
    for (int y = h - 1; y >= 0; --y) {
        QByteArray row(xorStride, '\0');
        for (int x = 0; x < w; ++x) {
            const int index = indexed.pixelIndex(x, y) & 0x0f;
            row[x / 2] = char(row[x / 2] | (x % 2 ? index : index << 4));
        }
        b.append(row);
    }
    // A set mask bit marks a see-through pixel, most significant bit first: x = 9 lands in byte 1
    // as 0x40.
    for (int y = h - 1; y >= 0; --y) {
        QByteArray row(andStride, '\0');
        for (int x = 0; x < w; ++x)
            if (qAlpha(indexed.color(indexed.pixelIndex(x, y))) < 255)
                row[x / 8] = char(row[x / 8] | (0x80 >> (x % 8)));
        b.append(row);
    }
    return b;
}

bool writeFile(const QString& path, const QByteArray& data)
{
    QFile f(path);
    // True only if the file opens and all bytes are written and flushed.
    return f.open(QIODevice::WriteOnly) && f.write(data) == data.size() && f.flush();
}

} // namespace

int main(int argc, char** argv)
{
    // Nothing is shown on screen, so no display is needed.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // The application object comes before the argument check, because it removes Qt's own options
    // from argc and argv.
    QGuiApplication app(argc, argv);

    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <output folder>\n", argv[0]);
        return 2;
    }
    const QDir dir(QString::fromLocal8Bit(argv[1]));
    // mkpath also creates any missing parent folders.
    if (!dir.exists() && !QDir().mkpath(dir.path())) {
        std::fprintf(stderr, "cannot create %s\n", argv[1]);
        return 1;
    }

    // A failed output does not stop the others; the exit code is 1 if any failed.
    bool ok = true;
    const QString picture = dir.filePath(QStringLiteral("picture.jpg"));
    if (!drawPicture().save(picture, "JPG", 85)) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(picture));
        ok = false;
    }

    // The indexed image is shared by icon.png and icon.ico, so both have the same pixels and
    // palette.
    const QImage icon = toIndexed16(drawIconArgb());
    const QString png = dir.filePath(QStringLiteral("icon.png"));
    if (!icon.save(png, "PNG")) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(png));
        ok = false;
    }
    const QString ico = dir.filePath(QStringLiteral("icon.ico"));
    if (!writeFile(ico, toIco4(icon))) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(ico));
        ok = false;
    }
    // The desktop's icon theme: the same drawing in full colour at every size it asks for.
    for (const int size : {16, 24, 32, 48, 64, 128, 256}) {
        // Both %1 take the size, giving for example hicolor/48x48/apps.
        const QString name = QStringLiteral("hicolor/%1x%1/apps").arg(size);
        const QString file = dir.filePath(name + QStringLiteral("/zentrik.png"));
        // These theme icons are saved straight from the ARGB drawing, not matched to the 16-colour
        // palette.
        if (!QDir().mkpath(dir.filePath(name)) || !drawIconArgb(size).save(file, "PNG")) {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(file));
            ok = false;
        }
    }
    return ok ? 0 : 1;
}
