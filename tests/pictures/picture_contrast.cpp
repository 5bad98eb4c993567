// Measures pictures in a screenshot: the bar's colour (the commonest in the
// bar's area) and each picture's best part against it (contrast.h).
//
//   picture_contrast IMAGE BAR NAME=AREA...      (areas as x,y,width,height)
//
// Prints one line per picture; exits with 1 when one stands out at less than
// 3:1, with 2 on a wrong command line or an image that does not load.

#include "contrast.h"

#include <QImage>
#include <QRect>
#include <QString>
#include <QStringList>

#include <cstdio>

namespace {

bool parseArea(const QString &text, QRect &area)
{
    const QStringList parts = text.split(',');
    if (parts.size() != 4)
        return false;
    int values[4];
    for (int i = 0; i < 4; ++i) {
        bool ok = false;
        values[i] = parts[i].toInt(&ok);
        if (!ok)
            return false;
    }
    area = QRect(values[0], values[1], values[2], values[3]);
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 4) {
        std::fprintf(stderr, "usage: picture_contrast IMAGE BAR NAME=AREA... (areas as x,y,width,height)\n");
        return 2;
    }
    const QImage image = QImage(QString::fromLocal8Bit(argv[1])).convertToFormat(QImage::Format_RGB32);
    QRect barArea;
    if (image.isNull() || !parseArea(QString::fromLocal8Bit(argv[2]), barArea)
        || !image.rect().contains(barArea)) {
        std::fprintf(stderr, "picture_contrast: no image %s, or the bar lies outside it\n", argv[1]);
        return 2;
    }
    const QRgb bar = contrast::commonest(image, barArea);
    std::printf("the bar: (%d, %d, %d)\n", qRed(bar), qGreen(bar), qBlue(bar));
    int status = 0;
    for (int i = 3; i < argc; ++i) {
        const QString argument = QString::fromLocal8Bit(argv[i]);
        const qsizetype equals = argument.indexOf('=');
        QRect area;
        if (equals < 1 || !parseArea(argument.mid(equals + 1), area) || !image.rect().contains(area)) {
            std::fprintf(stderr, "picture_contrast: %s is no NAME=x,y,width,height inside the image\n",
                         argv[i]);
            return 2;
        }
        const double best = contrast::bestPart(image, area, bar);
        const bool enough = best >= 3.0;
        std::printf("%-24s %5.2f:1 %s\n", qPrintable(argument.left(equals)), best,
                    enough ? "ok" : "LESS THAN 3:1");
        if (!enough)
            status = 1;
    }
    return status;
}
