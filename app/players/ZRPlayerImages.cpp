/*
 * Turns an image name into a pixmap. A picture in the application's resources wins; otherwise a
 * table built on first use gives the shape, its size and whether it takes the hover colour. The
 * small drawing functions hold fixed coordinates in logical units, and the lookup paints the
 * chosen one onto a transparent pixmap with twice as many pixels each way. A name found in neither
 * place gives a null pixmap. Nothing painted is kept here, so a later request for the same name
 * paints it again.
 */
#include "players/ZRPlayerImages.h"

#include <QHash>
#include <QPainter>
#include <QPainterPath>
#include <functional>

#include "appkit/ImageNamed.h"

namespace {

const QColor kNormal(255, 255, 255);
const QColor kHover(113, 190, 225);

using Draw = std::function<void(QPainter &, const QColor &)>;

// The drawing does not scale to the size: its coordinates are written for the size that table()
// pairs it with, so changing one means changing the other.
struct Shape {
    QSize size;
    Draw draw;
};

QPainterPath triangle(QPointF a, QPointF b, QPointF c) {
    QPainterPath p;
    p.moveTo(a);
    p.lineTo(b);
    p.lineTo(c);
    p.closeSubpath();
    return p;
}

void play(QPainter &p, const QColor &c) {
    p.fillPath(triangle({9, 6}, {9, 26}, {25, 16}), c);
}
void pause(QPainter &p, const QColor &c) {
    p.fillRect(QRectF(9, 7, 5, 18), c);
    p.fillRect(QRectF(18, 7, 5, 18), c);
}
void back(QPainter &p, const QColor &c) {
    p.fillPath(triangle({14, 6}, {14, 18}, {3, 12}), c);
    p.fillPath(triangle({25, 6}, {25, 18}, {14, 12}), c);
}
void forward(QPainter &p, const QColor &c) {
    p.fillPath(triangle({3, 6}, {3, 18}, {14, 12}), c);
    p.fillPath(triangle({14, 6}, {14, 18}, {25, 12}), c);
}
void previous(QPainter &p, const QColor &c) {
    p.fillRect(QRectF(4, 6, 3, 12), c);
    p.fillPath(triangle({23, 6}, {23, 18}, {8, 12}), c);
}
void next(QPainter &p, const QColor &c) {
    p.fillRect(QRectF(21, 6, 3, 12), c);
    p.fillPath(triangle({5, 6}, {5, 18}, {20, 12}), c);
}
void subtitles(QPainter &p, const QColor &c) {
    p.setPen(QPen(c, 1.6));
    p.drawRoundedRect(QRectF(3, 5, 22, 14), 2, 2);
    p.drawLine(QPointF(7, 11), QPointF(15, 11));
    p.drawLine(QPointF(17, 11), QPointF(21, 11));
    p.drawLine(QPointF(7, 15), QPointF(12, 15));
    p.drawLine(QPointF(14, 15), QPointF(21, 15));
}
// Qt counts arc angles in sixteenths of a degree, anticlockwise from three o'clock. The arc starts
// at 30 degrees and sweeps 300, which leaves a gap on the right; the triangle sits at its upper
// end as the arrowhead.
void loopArrows(QPainter &p, const QColor &c) {
    p.setPen(QPen(c, 1.8));
    p.drawArc(QRectF(4, 5, 20, 14), 30 * 16, 300 * 16);
    p.fillPath(triangle({21, 3}, {25, 9}, {18, 9}), c);
}
void loop(QPainter &p, const QColor &c) {
    loopArrows(p, c);
}
// The digit is centred in the same rectangle as the arc, so the two must be moved together.
void repeatOne(QPainter &p, const QColor &c) {
    loopArrows(p, c);
    QFont f;
    f.setPixelSize(9);
    f.setBold(true);
    p.setFont(f);
    p.setPen(c);
    p.drawText(QRectF(4, 5, 20, 14), Qt::AlignCenter, QStringLiteral("1"));
}
void random(QPainter &p, const QColor &c) {
    p.setPen(QPen(c, 1.8));
    p.drawLine(QPointF(3, 7), QPointF(21, 17));
    p.drawLine(QPointF(3, 17), QPointF(21, 7));
    p.fillPath(triangle({20, 3}, {26, 7}, {20, 11}), c);
    p.fillPath(triangle({20, 13}, {26, 17}, {20, 21}), c);
}
// The two triangles share the edge from (6, 6) to (11, 17) and together make the cone.
void speaker(QPainter &p, const QColor &c, int waves) {
    p.fillRect(QRectF(2, 6, 4, 6), c);
    p.fillPath(triangle({6, 6}, {11, 1}, {11, 17}), c);
    p.fillPath(triangle({6, 6}, {6, 12}, {11, 17}), c);
    p.setPen(QPen(c, 1.4));
    // Each arc's box starts 3 further left and up and is 6 larger, so all stay centred on (12, 9)
    // with radii 4, 7 and 10.
    for (int i = 0; i < waves; ++i)
        p.drawArc(QRectF(8 - 3 * i, 5 - 3 * i, 8 + 6 * i, 8 + 6 * i), -50 * 16, 100 * 16);
}
// The kind is the position in the kinds array of table(): 0 square, 1 cross, 2 bar, 3 plus.
// Reordering that array would put the wrong sign on a button; another number draws the bare ring.
void windowButton(QPainter &p, const QColor &c, int kind) {
    p.setPen(QPen(c, 1.6));
    p.drawEllipse(QRectF(1, 1, 14, 14));
    if (kind == 0) p.fillRect(QRectF(5, 5, 6, 6), c);
    if (kind == 1) {
        p.drawLine(QPointF(5, 5), QPointF(11, 11));
        p.drawLine(QPointF(11, 5), QPointF(5, 11));
    }
    if (kind == 2) p.drawLine(QPointF(5, 8), QPointF(11, 8));
    if (kind == 3) {
        p.drawLine(QPointF(8, 4.5), QPointF(8, 11.5));
        p.drawLine(QPointF(4.5, 8), QPointF(11.5, 8));
    }
}
void checkbox(QPainter &p, const QColor &c, bool checked) {
    p.setPen(QPen(c, 1.4));
    p.drawRoundedRect(QRectF(1.5, 1.5, 15, 15), 2, 2);
    if (checked) {
        // The tick takes the hover colour whatever colour the box was given.
        p.setPen(QPen(kHover, 2.2));
        p.drawLine(QPointF(4.5, 9), QPointF(8, 12.5));
        p.drawLine(QPointF(8, 12.5), QPointF(14, 5));
    }
}
// The colour passed in is ignored: this picture is grey in either state.
void overLogo(QPainter &p, const QColor &) {
    const QColor ink(150, 150, 150);
    p.setPen(QPen(ink, 4));
    p.drawEllipse(QRectF(8, 16, 90, 90));
    p.fillPath(triangle({42, 38}, {42, 84}, {80, 61}), ink);
    QFont f;
    f.setPixelSize(34);
    f.setBold(true);
    p.setFont(f);
    p.drawText(QRectF(110, 0, 143, 122), Qt::AlignVCenter | Qt::AlignLeft, QStringLiteral("END"));
}

const QHash<QString, std::pair<Shape, bool>> &table() {
    // name → shape and whether it is the hover colour
    static const QHash<QString, std::pair<Shape, bool>> t = [] {
        QHash<QString, std::pair<Shape, bool>> h;
        // Registers one shape under two names that differ only in the colour flag.
        auto pair = [&](const QString &normal, const QString &hover, QSize s, Draw d) {
            h.insert(normal, {{s, d}, false});
            h.insert(hover, {{s, d}, true});
        };
        const QSize big(32, 32), step(28, 24), win(16, 16);
        pair("playDefault", "playHover", big, play);
        // Names are matched letter for letter, so this spelling and that of playForwordDefault
        // must agree with the callers.
        pair("pauseDetault", "pauseHover", big, pause);
        pair("playBackDefault", "playBackHover", step, back);
        pair("playForwordDefault", "playForwordHover", step, forward);
        pair("zmDefault", "zmHover", step, subtitles);
        pair("xh-w", "xh", step, loop);
        pair("dq-w", "dq", step, repeatOne);
        pair("sj-w", "sj", step, random);
        pair("pre-w", "pre", step, previous);
        pair("next-w", "next", step, next);
        pair("yld", "yld-hover", QSize(18, 18), [](QPainter &p, const QColor &c) { speaker(p, c, 1); });
        pair("yl", "yl-hover", QSize(22, 18), [](QPainter &p, const QColor &c) { speaker(p, c, 3); });
        const char *kinds[] = {"stop", "close", "min", "zoom"};
        for (int k = 0; k < 4; ++k) {
            const QString base = QStringLiteral("btn_%1_").arg(QLatin1String(kinds[k]));
            // The index is captured by value because the stored function is called long after the
            // loop has ended.
            Draw d = [k](QPainter &p, const QColor &c) { windowButton(p, c, k); };
            h.insert(base + "normal", {{win, d}, false});
            h.insert(base + "hover", {{win, d}, true});
            // Pressed looks the same as hover: both carry the hover flag.
            h.insert(base + "pressed", {{win, d}, true});
        }
        h.insert("checkbox_normal",
                 {{QSize(18, 18), [](QPainter &p, const QColor &c) { checkbox(p, c, false); }}, false});
        h.insert("checkbox_s_checked_normal",
                 {{QSize(18, 18), [](QPainter &p, const QColor &c) { checkbox(p, c, true); }}, false});
        h.insert("playOverlogo", {{QSize(253, 122), overLogo}, false});
        return h;
    }();
    return t;
}

}  // namespace

QPixmap ZRPlayerImages::imageNamed(const QString &name) {
    const QPixmap fromResources = appkit::imageNamed(name);
    if (!fromResources.isNull()) return fromResources;
    const auto it = table().constFind(name);
    if (it == table().constEnd()) return QPixmap();
    const Shape &shape = it->first;
    const qreal ratio = 2.0;  // sharp on high-density screens, scaled down elsewhere
    // For a 28 by 24 shape this allocates 56 by 48 pixels; the ratio set next lets the painter go
    // on counting in 28 by 24 units, so it has to be set before painting begins.
    QPixmap pm(shape.size * ratio);
    pm.setDevicePixelRatio(ratio);
    // A new pixmap's contents are undefined until filled.
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    shape.draw(p, it->second ? kHover : kNormal);
    return pm;
}

QStringList ZRPlayerImages::knownNames() {
    QStringList names = table().keys();
    // A hash gives its keys in no fixed order; sorting makes the list repeatable.
    names.sort();
    return names;
}
