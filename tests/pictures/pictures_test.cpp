// The tool bar's icons draw their pictures when they are asked for. Whatever
// Qt asks (a pixmap at a ratio, in any mode and state, a paint on a device of
// any ratio, the sizes and the actual size), they answer as an icon holding
// each picture and its greyed twin at every ratio of ImageList::IconRatios,
// built in advance, answers; Qt 6.8 changed how QIcon asks its engine for a
// scaled pixmap, so this runs on both sides of that change.

#include "imagelist.h"

#include <QApplication>
#include <QIcon>
#include <QImage>
#include <QPainter>
#include <QtTest>

namespace {

using skarvel::ImageList;

// The icon made the plain way: every picture at every ratio, drawn up front.
QIcon heldPictures(const ImageList &images, int index)
{
    QIcon icon;
    for (const qreal ratio : ImageList::IconRatios) {
        icon.addPixmap(images.picture(index, ratio), QIcon::Normal);
        icon.addPixmap(images.picture(index + 1, ratio), QIcon::Disabled);
    }
    return icon;
}

// The icon painted into a 16 × 16 cell of an image at `ratio`, on a
// background that shows where it left pixels untouched.
QImage painted(const QIcon &icon, qreal ratio, QIcon::Mode mode)
{
    const int side = qCeil(ImageList::PictureSize * ratio);
    QImage image(side, side, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(ratio);
    image.fill(QColor(10, 200, 30));
    QPainter painter(&image);
    icon.paint(&painter, QRect(0, 0, ImageList::PictureSize, ImageList::PictureSize), Qt::AlignCenter, mode);
    return image;
}

QString where(int index, qreal ratio, QIcon::Mode mode, QIcon::State state)
{
    const char *modes[] = {"normal", "disabled", "active", "selected"};
    return QString("picture %1 at %2, %3, %4")
            .arg(index)
            .arg(ratio)
            .arg(modes[mode])
            .arg(state == QIcon::On ? "on" : "off");
}

} // namespace

class PicturesTest : public QObject {
    Q_OBJECT

private slots:
    void answersAsHeldPictures_data()
    {
        QTest::addColumn<int>("index");
        // The four pictures the tool bar shows.
        for (const int index : {4, 6, 8, 10})
            QTest::addRow("picture %d", index) << index;
    }

    void answersAsHeldPictures()
    {
        QFETCH(int, index);
        const ImageList images;
        const QIcon held = heldPictures(images, index);
        const QIcon icon = images.icon(index);
        const QSize logical(ImageList::PictureSize, ImageList::PictureSize);
        const QIcon::Mode modes[] = {QIcon::Normal, QIcon::Disabled, QIcon::Active, QIcon::Selected};
        for (const QIcon::Mode mode : modes) {
            for (const QIcon::State state : {QIcon::Off, QIcon::On}) {
                for (const qreal ratio : ImageList::IconRatios) {
                    const QString at = where(index, ratio, mode, state);
                    const QPixmap want = held.pixmap(logical, ratio, mode, state);
                    const QPixmap got = icon.pixmap(logical, ratio, mode, state);
                    QVERIFY2(!got.isNull(), qPrintable(at));
                    QVERIFY2(got.size() == want.size(), qPrintable(at));
                    QVERIFY2(got.devicePixelRatio() == want.devicePixelRatio(), qPrintable(at));
                    QVERIFY2(got.toImage() == want.toImage(), qPrintable(at));
                }
                QCOMPARE(icon.availableSizes(mode, state), held.availableSizes(mode, state));
                QCOMPARE(icon.actualSize(logical, mode, state), held.actualSize(logical, mode, state));
            }
            // Painted on a device of its own ratio, as a tool button paints it.
            for (const qreal ratio : {1.0, 1.5, 2.0})
                QVERIFY2(painted(icon, ratio, mode) == painted(held, ratio, mode),
                         qPrintable(where(index, ratio, mode, QIcon::Off)));
        }
    }
};

QTEST_MAIN(PicturesTest)
#include "pictures_test.moc"
