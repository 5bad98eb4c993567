// The tool bar's pictures as the screen shows them, on the bars of light,
// dark and high-contrast palettes: each enabled picture has a part that
// stands out at 3:1 or more (WCAG 2.1's non-text contrast), and each greyed
// twin is fainter than its picture, without its colours, and still the same
// picture (see contrast.h for what a part is). The rows run on Fusion's
// palettes offscreen; run with PICTURES_DESKTOP naming a GTK theme
// (QT_QPA_PLATFORMTHEME=gtk3, GTK_THEME set, on an X display), the test takes
// the palette that Qt's GTK platform theme gives instead, and checks that the
// theme was loaded.
//
// The tool bar's icons draw their pictures when they are asked for. Whatever
// Qt asks (a pixmap at a ratio, in any mode and state, a paint on a device of
// any ratio, the sizes and the actual size), they answer as an icon holding
// each picture and its greyed twin at every ratio of ImageList::IconRatios,
// built in advance, answers; Qt 6.8 changed how QIcon asks its engine for a
// scaled pixmap, so this runs on both sides of that change.

#include "contrast.h"
#include "imagelist.h"
#include "toolbar.h"

#include <QApplication>
#include <QFile>
#include <QIcon>
#include <QImage>
#include <QPainter>
#include <QPalette>
#include <QStyle>
#include <QStyleFactory>
#include <QtTest>

#include <array>
#include <cmath>
#include <memory>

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
    const char *const modes[] = {"normal", "disabled", "active", "selected"};
    return QString("picture %1 at %2, %3, %4")
        .arg(index)
        .arg(ratio)
        .arg(modes[mode])
        .arg(state == QIcon::On ? "on" : "off");
}

// The four pictures of the tool bar, in its order.
constexpr std::array<int, 4> BarPictures{8, 4, 10, 6};
const char *const PictureNames[] = {"new document", "", "save",    "", "tools",         "",
                                    "open door",    "", "connect", "", "question mark", ""};

// A palette of two colours for every role, as a high-contrast desktop sets
// it: `text` on `ground`, the selection the other way round.
QPalette twoColours(const QColor &text, const QColor &ground)
{
    QPalette palette(text, ground, ground, text, text, text, ground, ground, ground);
    palette.setColor(QPalette::Highlight, text);
    palette.setColor(QPalette::HighlightedText, ground);
    palette.setColor(QPalette::ToolTipBase, ground);
    palette.setColor(QPalette::ToolTipText, text);
    return palette;
}

// Fusion's dark palette, as Qt 6.5 and later give it to a desktop that
// asks for a dark scheme (Qt 6.4 has none of its own).
QPalette fusionDark()
{
    QPalette palette;
    const QColor window(50, 50, 50), text(240, 240, 240), base(36, 36, 36), disabled(130, 130, 130);
    palette.setColor(QPalette::Window, window);
    palette.setColor(QPalette::WindowText, text);
    palette.setColor(QPalette::Base, base);
    palette.setColor(QPalette::AlternateBase, window);
    palette.setColor(QPalette::Text, text);
    palette.setColor(QPalette::Button, window);
    palette.setColor(QPalette::ButtonText, text);
    palette.setColor(QPalette::BrightText, Qt::red);
    palette.setColor(QPalette::Light, QColor(75, 75, 75));
    palette.setColor(QPalette::Midlight, QColor(62, 62, 62));
    palette.setColor(QPalette::Mid, QColor(40, 40, 40));
    palette.setColor(QPalette::Dark, QColor(30, 30, 30));
    palette.setColor(QPalette::Shadow, Qt::black);
    palette.setColor(QPalette::Highlight, QColor(48, 140, 198));
    palette.setColor(QPalette::HighlightedText, Qt::white);
    palette.setColor(QPalette::ToolTipBase, window);
    palette.setColor(QPalette::ToolTipText, text);
    for (const auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        palette.setColor(QPalette::Disabled, role, disabled);
    return palette;
}

// The GTK platform theme is in this process.
bool gtkThemeLoaded()
{
    QFile maps("/proc/self/maps");
    return maps.open(QIODevice::ReadOnly) && maps.readAll().contains("libqgtk3.so");
}

// The bar as the window has it: its buttons where the tool bar has them, the
// four pictures enabled and, after them, disabled.
struct Bar {
    std::unique_ptr<QWidget> window = std::make_unique<QWidget>();
    std::array<QRect, 4> enabled, disabled;

    Bar()
    {
        auto *bar = new skarvel::ToolBar(window.get());
        const ImageList images;
        bar->setGeometry(0, 0, 2 * 4 * 25 + 40, 33);
        for (std::size_t i = 0; i < 8; ++i) {
            auto *button = new skarvel::ToolBarButton(bar);
            const QRect place(int(i) * 25 + (i < 4 ? 0 : 40), 2, 25, 23);
            button->setGeometry(place);
            button->setAutoRaise(true);
            // No focus ring on the first: each picture on the bare bar.
            button->setFocusPolicy(Qt::NoFocus);
            button->setIcon(images.icon(BarPictures[i % 4]));
            button->setIconSize(QSize(ImageList::PictureSize, ImageList::PictureSize));
            button->setEnabled(i < 4);
            (i < 4 ? enabled : disabled)[i % 4] = place;
        }
        window->resize(bar->size());
        // Away from the pointer, which raises the button under it.
        window->move(200, 200);
        window->show();
    }
};

// Pearson's correlation of the lightness of two areas of the same size.
double likeness(const QImage &image, const QRect &a, const QRect &b)
{
    double sa = 0, sb = 0, saa = 0, sbb = 0, sab = 0;
    const int n = a.width() * a.height();
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x) {
            const double la = contrast::lightness(image.pixel(a.topLeft() + QPoint(x, y)));
            const double lb = contrast::lightness(image.pixel(b.topLeft() + QPoint(x, y)));
            sa += la, sb += lb, saa += la * la, sbb += lb * lb, sab += la * lb;
        }
    const double cov = sab - sa * sb / n, va = saa - sa * sa / n, vb = sbb - sb * sb / n;
    return va > 0 && vb > 0 ? cov / std::sqrt(va * vb) : 0;
}

// The enabled picture and its twin at `ratio` side by side on the bar's
// colour, as a screen of that scale shows them.
QImage onBar(const QIcon &icon, qreal ratio, QRgb bar)
{
    const int side = qCeil(ImageList::PictureSize * ratio);
    QImage image(2 * side, side, QImage::Format_RGB32);
    image.fill(bar);
    QPainter painter(&image);
    const QSize logical(ImageList::PictureSize, ImageList::PictureSize);
    for (const QIcon::Mode mode : {QIcon::Normal, QIcon::Disabled}) {
        QPixmap picture = icon.pixmap(logical, ratio, mode);
        picture.setDevicePixelRatio(1.0); // pixel for pixel
        painter.drawPixmap(mode == QIcon::Normal ? 0 : side, 0, picture);
    }
    return image;
}

// WCAG 2.1's least contrast for the graphics that identify a control.
constexpr double Least = 3.0;
// A twin is fainter when its best part's contrast is at most this power of
// its picture's: well under half the way up on a logarithmic scale.
constexpr double Fainter = 0.6;
// A twin is no fainter than Fusion's greyed captions on its light palette,
// 1.6:1.
constexpr double Faintest = 1.5;
// A twin is the same picture when its lightness follows the picture's, pixel
// for pixel: where the picture is light or dark, so is the twin.
constexpr double SamePicture = 0.9;

// What is wrong with a picture and its twin in `image` on `bar`; empty when
// nothing is. Fills the measured contrasts in.
QStringList judged(const QImage &image, const QRect &picture, const QRect &twin, QRgb bar, qreal ratio,
                   double &pictureContrast, double &twinContrast)
{
    QStringList wrong;
    pictureContrast = contrast::bestPart(image, picture, bar, ratio);
    twinContrast = contrast::bestPart(image, twin, bar, ratio);
    if (pictureContrast < Least)
        wrong << QString("its best part stands out at %1:1, less than %2:1")
                     .arg(pictureContrast, 0, 'f', 2)
                     .arg(Least);
    if (twinContrast > std::pow(pictureContrast, Fainter))
        wrong << QString("the twin (%1:1) is not fainter than the picture (%2:1)")
                     .arg(twinContrast, 0, 'f', 2)
                     .arg(pictureContrast, 0, 'f', 2);
    if (twinContrast < Faintest)
        wrong << QString("the twin stands out at %1:1 only").arg(twinContrast, 0, 'f', 2);
    // Greys over a bar that may be tinted itself (Adwaita's is warm).
    if (contrast::colourfulness(image, twin) > contrast::colourfulness(bar) + 4)
        wrong << "the twin has colours";
    const double like = likeness(image, picture, twin);
    if (like < SamePicture)
        wrong << QString("the twin is not the same picture (likeness %1)").arg(like, 0, 'f', 2);
    return wrong;
}

} // namespace

class PicturesTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        desktop_ = qEnvironmentVariable("PICTURES_DESKTOP");
        if (desktop_.isEmpty()) {
            QApplication::setStyle(QStyleFactory::create("Fusion"));
            return;
        }
        // The palette is the desktop's: make sure the theme gave it.
        QVERIFY2(gtkThemeLoaded(), "the GTK platform theme is not loaded (QT_QPA_PLATFORMTHEME=gtk3, "
                                   "qt6-gtk-platformtheme, an X display)");
        const double window = contrast::luminance(QApplication::palette().color(QPalette::Window).rgb());
        const bool dark = desktop_.endsWith(":dark");
        QVERIFY2(dark ? window < 0.1 : window > 0.5,
                 qPrintable(QString("the window of %1 has luminance %2").arg(desktop_).arg(window)));
    }

    // The same bar under each palette in turn: a palette that changes while
    // the window is shown repaints its pictures.
    void standOutOnEveryBar_data()
    {
        QTest::addColumn<QPalette>("palette");
        if (!desktop_.isEmpty()) {
            QTest::addRow("%s", qPrintable(desktop_)) << QApplication::palette();
            return;
        }
        QTest::addRow("Fusion light") << QApplication::style()->standardPalette();
        QTest::addRow("Fusion dark") << fusionDark();
        QTest::addRow("black on white") << twoColours(Qt::black, Qt::white);
        QTest::addRow("white on black") << twoColours(Qt::white, Qt::black);
        QTest::addRow("Fusion light again") << QApplication::style()->standardPalette();
    }

    void standOutOnEveryBar()
    {
        QFETCH(const QPalette, palette);
        if (!bar_)
            bar_ = std::make_unique<Bar>();
        QApplication::setPalette(palette);
        QApplication::processEvents();
        const QImage image = bar_->window->grab().toImage().convertToFormat(QImage::Format_RGB32);
        const QRgb bar = contrast::commonest(image, image.rect());
        QCOMPARE(QColor(bar), palette.color(QPalette::Window));
        qInfo("the bar: (%d, %d, %d)", qRed(bar), qGreen(bar), qBlue(bar));
        // PICTURES_SAVE_DIR keeps the bar, eight times as large, to look at.
        if (const QString dir = qEnvironmentVariable("PICTURES_SAVE_DIR"); !dir.isEmpty())
            image.scaled(image.size() * 8)
                .save(QString("%1/%2.png").arg(dir, QString(QTest::currentDataTag()).replace(' ', '-')));
        const ImageList images;
        QStringList wrong;
        for (std::size_t i = 0; i < BarPictures.size(); ++i) {
            const int index = BarPictures[i];
            double picture = 0, twin = 0;
            const QString name = QString("%1 (%2)").arg(PictureNames[index]).arg(index);
            for (const QString &what :
                 judged(image, bar_->enabled[i], bar_->disabled[i], bar, 1.0, picture, twin))
                wrong << name + " on the bar: " + what;
            qInfo("%-18s on the bar: %5.2f:1, its twin %5.2f:1", qPrintable(name), picture, twin);
            // At every ratio Qt asks for, on the bar's colour.
            const QIcon icon = images.icon(index);
            for (const qreal ratio : ImageList::IconRatios) {
                const QImage drawn = onBar(icon, ratio, bar);
                const int side = drawn.height();
                for (const QString &what : judged(drawn, QRect(0, 0, side, side), QRect(side, 0, side, side),
                                                  bar, ratio, picture, twin))
                    wrong << QString("%1 at %2: %3").arg(name).arg(ratio).arg(what);
            }
        }
        QVERIFY2(wrong.isEmpty(), qPrintable(wrong.join("\n")));
    }

    void sizesAndTwins()
    {
        const ImageList images;
        QCOMPARE(images.count(), 12);
        for (int index = 0; index < images.count(); ++index)
            for (const qreal ratio : ImageList::IconRatios) {
                const QPixmap picture = images.picture(index, ratio);
                const int side = qCeil(ImageList::PictureSize * ratio);
                QCOMPARE(picture.size(), QSize(side, side));
                QCOMPARE(picture.devicePixelRatio(), ratio);
                QCOMPARE(picture.deviceIndependentSize(),
                         QSizeF(ImageList::PictureSize, ImageList::PictureSize));
                // Each odd index is the twin of the picture before it: drawn
                // from it, and not the same.
                if (index % 2)
                    QVERIFY(picture.toImage() != images.picture(index - 1, ratio).toImage());
            }
    }

    void answersAsHeldPictures_data()
    {
        QTest::addColumn<int>("index");
        // The four pictures the tool bar shows.
        for (const int index : {4, 6, 8, 10})
            QTest::addRow("picture %d", index) << index;
    }

    void answersAsHeldPictures()
    {
        QFETCH(const int, index);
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

    void cleanupTestCase() { bar_.reset(); }

private:
    QString desktop_;
    std::unique_ptr<Bar> bar_;
};

QTEST_MAIN(PicturesTest)
#include "pictures_test.moc"
