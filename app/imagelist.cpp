#include "imagelist.h"

#include <QApplication>
#include <QIcon>
#include <QIconEngine>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QStyle>
#include <QStyleOption>
#include <QtGlobal>
#include <QtMath>

#include <algorithm>
#include <initializer_list>
#include <iterator>
#include <map>
#include <utility>

namespace skarvel {

namespace {

void newDocumentPicture(QPainter &g)
{
    const QPolygon page({QPoint(3, 1), QPoint(10, 1), QPoint(13, 4), QPoint(13, 14), QPoint(3, 14)});
    g.setPen(Qt::black);
    g.setBrush(Qt::white);
    g.drawPolygon(page);
    g.drawPolyline(QPolygon({QPoint(10, 1), QPoint(10, 4), QPoint(13, 4)}));
}

void savePicture(QPainter &g)
{
    g.setPen(Qt::black);
    g.setBrush(QColor(0, 0, 128));
    g.drawRect(1, 1, 13, 13);
    g.setPen(Qt::NoPen);
    g.setBrush(Qt::white);
    g.drawRect(4, 2, 8, 5); // the label
    g.setBrush(QColor(192, 192, 192));
    g.drawRect(4, 10, 7, 4); // the shutter
    g.setBrush(QColor(0, 0, 128));
    g.drawRect(8, 11, 2, 2);
}

// The four pictures of the tool bar look the same on every desktop: light
// shapes, each of a relative luminance of 0.4 or more, inside a black edge.
// On a bar of luminance 0.1 or more the edge stands out at 3:1 or better,
// (0.1 + 0.05) / 0.05; on a darker bar the shapes do, (0.4 + 0.05) /
// (0.1 + 0.05). So each shows at 3:1 on any bar, light, dark or of high
// contrast, in colours that tell the four apart.
const QColor Edge(0, 0, 0);
const QColor Steel(205, 205, 210);    // relative luminance 0.61
const QColor Brass(250, 200, 40);     // 0.62
const QColor Daylight(255, 240, 150); // 0.86
const QColor Wood(225, 165, 95);      // 0.44
const QColor Green(100, 215, 100);    // 0.52
const QColor Blue(120, 180, 255);     // 0.44

// A shape filled with `fill` inside a black edge one picture pixel wide.
void edged(QPainter &g, const QPainterPath &shape, const QColor &fill)
{
    g.setRenderHint(QPainter::Antialiasing);
    g.setPen(QPen(Edge, 1.0, Qt::SolidLine, Qt::SquareCap, Qt::MiterJoin));
    g.setBrush(fill);
    g.drawPath(shape);
}

// The outline of a stroke `width` wide along a line.
QPainterPath stroked(const QPainterPath &line, qreal width, Qt::PenCapStyle cap = Qt::RoundCap)
{
    QPainterPathStroker stroker;
    stroker.setWidth(width);
    stroker.setCapStyle(cap);
    stroker.setJoinStyle(Qt::RoundJoin);
    return stroker.createStroke(line).simplified();
}

QPainterPath segment(QPointF from, QPointF to)
{
    QPainterPath line(from);
    line.lineTo(to);
    return line;
}

QPainterPath polygon(std::initializer_list<QPointF> corners)
{
    QPainterPath path;
    path.addPolygon(QPolygonF(corners));
    path.closeSubpath();
    return path;
}

void toolsPicture(QPainter &g)
{
    // A screwdriver from top left to bottom right: a brass grip, a steel blade.
    edged(g, stroked(segment(QPointF(8.5, 8.5), QPointF(13.5, 13.5)), 2.0, Qt::FlatCap), Steel);
    edged(g, stroked(segment(QPointF(3.0, 3.0), QPointF(7.0, 7.0)), 4.0), Brass);
    // Over it a steel wrench from bottom left to top right: a shaft and a
    // ring with an open jaw.
    QPainterPath wrench = stroked(segment(QPointF(2.5, 13.5), QPointF(9.0, 7.0)), 3.0);
    QPainterPath head;
    head.addEllipse(QPointF(11.0, 5.0), 4.0, 4.0);
    QPainterPath jaw;
    jaw.addRect(QRectF(-1.25, -5.0, 2.5, 5.0));
    wrench = wrench.united(head).subtracted(QTransform().translate(11.0, 5.0).rotate(45).map(jaw));
    edged(g, wrench.simplified(), Steel);
}

void openDoorPicture(QPainter &g)
{
    // The frame, with daylight in the opening.
    QPainterPath frame;
    frame.addRect(QRectF(3.5, 1.5, 9.0, 13.0));
    edged(g, frame, Daylight);
    // The door, swung open towards the viewer, with its handle.
    edged(g, polygon({{3.5, 1.5}, {8.5, 3.5}, {8.5, 15.5}, {3.5, 14.5}}), Wood);
    g.setPen(Qt::NoPen);
    g.setBrush(Edge);
    g.drawRect(QRectF(6.5, 8.5, 1.0, 1.5));
    // An arrow out through the door.
    edged(g,
          polygon({{8.5, 6.5}, {11.5, 6.5}, {11.5, 4.0}, {15.5, 8.0}, {11.5, 12.0}, {11.5, 9.5}, {8.5, 9.5}}),
          Green);
}

void connectPicture(QPainter &g)
{
    // A plug on the left, its cable behind it, pushed into a socket on the
    // right.
    QPainterPath cable;
    cable.addRect(QRectF(-1.0, 6.5, 3.5, 3.0));
    edged(g, cable, Steel);
    QPainterPath pins;
    pins.addRect(QRectF(6.5, 4.5, 4.0, 2.0));
    pins.addRect(QRectF(6.5, 9.5, 4.0, 2.0));
    edged(g, pins, Brass);
    QPainterPath plug;
    plug.addRect(QRectF(2.5, 3.5, 4.0, 9.0));
    edged(g, plug, Steel);
    QPainterPath socket;
    socket.addRect(QRectF(9.5, 1.5, 5.0, 13.0));
    edged(g, socket, Blue);
}

void questionMarkPicture(QPainter &g)
{
    // The hook ends in a stem, and the dot sits under it, on whole pixels.
    QPainterPath hook;
    hook.moveTo(4.0, 6.0);
    hook.cubicTo(4.0, 0.5, 12.5, 0.5, 12.5, 5.0);
    hook.cubicTo(12.5, 8.0, 8.0, 7.5, 8.0, 10.5);
    QPainterPath mark = stroked(hook, 3.0, Qt::FlatCap);
    mark.addRect(QRectF(6.5, 12.5, 3.0, 3.0));
    edged(g, mark, Blue);
}

// Relative luminance as sRGB defines it, 0 for black to 1 for white.
qreal relativeLuminance(QRgb colour)
{
    const auto linear = [](int channel) {
        const qreal c = channel / 255.0;
        return c <= 0.04045 ? c / 12.92 : qPow((c + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * linear(qRed(colour)) + 0.7152 * linear(qGreen(colour)) + 0.0722 * linear(qBlue(colour));
}

// The grey of that luminance.
int greyOfLuminance(qreal luminance)
{
    const qreal c = luminance <= 0.0031308 ? 12.92 * luminance : 1.055 * qPow(luminance, 1 / 2.4) - 0.055;
    return qBound(0, qRound(c * 255), 255);
}

// The greyed twin: the picture in greys of the same luminance, let through at
// two fifths, so that it lies two fifths of the way from the bar to the
// picture on any bar: fainter than the picture and without its colours, with
// the same shapes and edges.
QImage greyed(const QImage &picture)
{
    QImage out = picture.convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < out.height(); ++y) {
        auto *line = reinterpret_cast<QRgb *>(out.scanLine(y));
        for (int x = 0; x < out.width(); ++x) {
            if (qAlpha(line[x]) == 0)
                continue;
            const int grey = greyOfLuminance(relativeLuminance(line[x]));
            line[x] = qRgba(grey, grey, grey, qAlpha(line[x]) * 2 / 5);
        }
    }
    return out;
}

using Drawing = void (*)(QPainter &);
// Index 2n and its twin 2n + 1.
constexpr Drawing Drawings[] = {newDocumentPicture, savePicture,    toolsPicture,
                                openDoorPicture,    connectPicture, questionMarkPicture};

QPixmap drawPicture(int index, qreal devicePixelRatio)
{
    const Drawing draw = Drawings[std::size_t(index / 2)];
    // Drawn anew for every ratio, in the picture's own 16 × 16 coordinates:
    // sharp at any scale, where a 16-pixel picture would be blown up.
    const int side = qCeil(ImageList::PictureSize * devicePixelRatio);
    QImage image(side, side, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(devicePixelRatio);
    image.fill(Qt::transparent);
    {
        QPainter g(&image);
        draw(g);
    }
    if (index % 2)
        image = greyed(image);
    return QPixmap::fromImage(image);
}

// A tool button's icon that draws its pictures when Qt first asks for them,
// at the size asked, and keeps them. Drawing them all at every ratio up front
// cost a fifth of the instructions up to the window being shown; the screen
// needs four of 16 × 16. At the ratios of ImageList::IconRatios it answers as
// an icon holding the pictures drawn at each of them does (between them it
// draws at the size asked rather than scaling the nearest): the enabled
// picture in the normal mode, its twin when disabled, the style's rendering of
// the enabled one when active or selected, whatever the state.
class PictureIconEngine final : public QIconEngine {
public:
    explicit PictureIconEngine(int index) : index_(index) {}

    QIconEngine *clone() const override { return new PictureIconEngine(*this); }
    QString key() const override { return QStringLiteral("SkarvelPicture"); }
    bool isNull() override { return false; }

    QSize actualSize(const QSize &size, QIcon::Mode, QIcon::State) override
    {
        const int side = std::max(0, std::min(size.width(), size.height()));
        return {side, side};
    }

    QList<QSize> availableSizes(QIcon::Mode mode, QIcon::State state) override
    {
        QList<QSize> sizes;
        if (state != QIcon::Off || (mode != QIcon::Normal && mode != QIcon::Disabled))
            return sizes;
        for (const qreal ratio : ImageList::IconRatios) {
            const int side = qCeil(ImageList::PictureSize * ratio);
            sizes.append(QSize(side, side));
        }
        return sizes;
    }

    // `size` in device pixels.
    QPixmap pixmap(const QSize &size, QIcon::Mode mode, QIcon::State) override
    {
        return forMode(std::min(size.width(), size.height()), mode);
    }

    QPixmap scaledPixmap(const QSize &size, QIcon::Mode mode, QIcon::State state, qreal scale) override
    {
#if QT_VERSION >= QT_VERSION_CHECK(6, 8, 0)
        // From Qt 6.8 on, QIcon asks in logical pixels and gives the scale.
        return pixmap(size * scale, mode, state);
#else
        // Before Qt 6.8, QIcon asks in device pixels already.
        Q_UNUSED(scale);
        return pixmap(size, mode, state);
#endif
    }

    void paint(QPainter *painter, const QRect &rect, QIcon::Mode mode, QIcon::State state) override
    {
        const QPaintDevice *device = painter->device();
        const qreal ratio = device ? device->devicePixelRatio() : qApp->devicePixelRatio();
        painter->drawPixmap(rect, pixmap(rect.size() * ratio, mode, state));
    }

private:
    // The picture that fills `side` device pixels.
    QPixmap forMode(int side, QIcon::Mode mode)
    {
        if (side <= 0)
            return {};
        if (mode == QIcon::Disabled)
            return drawn(index_ + 1, side);
        QPixmap normal = drawn(index_, side);
        if (mode == QIcon::Normal)
            return normal;
        if (!qobject_cast<QApplication *>(QCoreApplication::instance()))
            return normal;
        QStyleOption option(0);
        option.palette = QGuiApplication::palette();
        return QApplication::style()->generatedIconPixmap(mode, normal, &option);
    }

    QPixmap drawn(int index, int side)
    {
        QPixmap &picture = drawn_[{index, side}];
        if (picture.isNull())
            picture = drawPicture(index, qreal(side) / ImageList::PictureSize);
        return picture;
    }

    int index_;
    std::map<std::pair<int, int>, QPixmap> drawn_;
};

} // namespace

ImageList::ImageList(QObject *parent) : QObject(parent)
{
    setObjectName("ImageList1");
}

int ImageList::count() const
{
    return int(std::size(Drawings)) * 2;
}

QPixmap ImageList::picture(int index, qreal devicePixelRatio) const
{
    return drawPicture(index, devicePixelRatio);
}

QIcon ImageList::icon(int index) const
{
    return QIcon(new PictureIconEngine(index));
}

} // namespace skarvel
