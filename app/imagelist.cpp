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
#include <iterator>
#include <map>
#include <utility>

namespace skarvel {

namespace {

void newDocumentPicture(QPainter &g)
{
    QPolygon page({QPoint(3, 1), QPoint(10, 1), QPoint(13, 4), QPoint(13, 14), QPoint(3, 14)});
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

void toolsPicture(QPainter &g)
{
    g.setRenderHint(QPainter::Antialiasing);
    // A screwdriver from top left to bottom right: yellow grip, grey blade.
    g.setPen(QPen(QColor(96, 96, 96), 2, Qt::SolidLine, Qt::RoundCap));
    g.drawLine(QPointF(8, 8), QPointF(14, 14));
    g.setPen(QPen(QColor(200, 160, 0), 4, Qt::SolidLine, Qt::RoundCap));
    g.drawLine(QPointF(3, 3), QPointF(7, 7));
    // A wrench from bottom left to top right: a shaft and an open jaw.
    g.setPen(QPen(QColor(64, 64, 64), 2.5, Qt::SolidLine, Qt::RoundCap));
    g.drawLine(QPointF(2.5, 13.5), QPointF(10, 6));
    g.setPen(Qt::NoPen);
    g.setBrush(QColor(64, 64, 64));
    g.drawEllipse(QPointF(11.5, 4.5), 3.5, 3.5);
    g.setCompositionMode(QPainter::CompositionMode_Clear);
    g.drawRect(QRectF(11, 0, 2.5, 4.5));
}

void openDoorPicture(QPainter &g)
{
    // The frame, with daylight in the opening.
    g.setPen(Qt::black);
    g.setBrush(QColor(255, 255, 160));
    g.drawRect(4, 1, 9, 14);
    // The door, swung open towards the viewer.
    g.setBrush(QColor(160, 96, 32));
    g.drawPolygon(QPolygon({QPoint(4, 1), QPoint(9, 3), QPoint(9, 15), QPoint(4, 15)}));
    g.setPen(QColor(255, 220, 0));
    g.drawPoint(8, 9); // the handle
    // An arrow out through the door.
    g.setPen(QPen(QColor(0, 128, 0), 1));
    g.drawLine(10, 8, 14, 8);
    g.drawLine(12, 6, 14, 8);
    g.drawLine(12, 10, 14, 8);
}

void connectPicture(QPainter &g)
{
    // A plug on the left, pushed into a socket on the right.
    g.setPen(QColor(64, 64, 64));
    g.drawLine(0, 8, 3, 8); // the cable
    g.setPen(Qt::black);
    g.setBrush(QColor(128, 128, 128));
    g.drawRect(3, 5, 4, 6);        // the plug's body
    g.setPen(QColor(200, 160, 0));
    g.drawLine(8, 6, 10, 6);       // its pins
    g.drawLine(8, 10, 10, 10);
    g.setPen(Qt::black);
    g.setBrush(QColor(0, 0, 160));
    g.drawRect(10, 3, 4, 10);      // the socket
    g.setPen(QColor(64, 64, 64));
    g.drawLine(15, 8, 15, 8);
}

void questionMarkPicture(QPainter &g)
{
    g.setRenderHint(QPainter::Antialiasing);
    QPainterPath hook;
    hook.moveTo(4.5, 5.5);
    hook.cubicTo(4.5, 0.5, 12.0, 0.5, 12.0, 5.0);
    hook.cubicTo(12.0, 8.0, 8.5, 8.0, 8.5, 11.0);
    g.setPen(QPen(QColor(0, 0, 192), 2.5, Qt::SolidLine, Qt::FlatCap));
    g.setBrush(Qt::NoBrush);
    g.drawPath(hook);
    g.setPen(Qt::NoPen);
    g.setBrush(QColor(0, 0, 192));
    g.drawRect(QRectF(7.25, 12.5, 2.5, 2.5));
}

// The greyed twin: every visible pixel in one middle grey, lighter where the
// picture was light, with a white shadow one picture pixel below right, the
// way disabled tool bar pictures have always looked.
QImage greyed(const QImage &picture, int shadow)
{
    const QImage src = picture.convertToFormat(QImage::Format_ARGB32);
    QImage out(src.size(), QImage::Format_ARGB32);
    out.fill(Qt::transparent);
    out.setDevicePixelRatio(src.devicePixelRatio());
    for (int y = 0; y + shadow < src.height(); ++y)
        for (int x = 0; x + shadow < src.width(); ++x)
            if (qAlpha(src.pixel(x, y)) > 0)
                out.setPixel(x + shadow, y + shadow, qRgba(255, 255, 255, qAlpha(src.pixel(x, y))));
    for (int y = 0; y < src.height(); ++y)
        for (int x = 0; x < src.width(); ++x) {
            const QRgb c = src.pixel(x, y);
            if (qAlpha(c) == 0)
                continue;
            const int shade = qGray(c) > 200 ? 192 : 128;
            out.setPixel(x, y, qRgba(shade, shade, shade, qAlpha(c)));
        }
    return out;
}

using Drawing = void (*)(QPainter &);
// Index 2n and its twin 2n + 1.
constexpr Drawing Drawings[] = {newDocumentPicture, savePicture, toolsPicture,
                                openDoorPicture, connectPicture, questionMarkPicture};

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
        image = greyed(image, std::max(1, qRound(devicePixelRatio)));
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
