#pragma once
// Contrast as WCAG 2.1 measures it, of a picture as it shows on its bar.
//
// A picture's best part: the highest contrast against the bar that at least
// ten of its pixels reach (scaled with the square of the device pixel ratio),
// so that a part an eye can find counts, and a stray pixel of antialiasing
// does not. Ten is less than the edge or the dot of any of the pictures.

#include <QColor>
#include <QImage>
#include <QRect>
#include <QtMath>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <map>
#include <vector>

namespace contrast {

// Relative luminance of an sRGB colour, 0 (black) to 1 (white).
inline double luminance(QRgb colour)
{
    const auto linear = [](int channel) {
        const double c = channel / 255.0;
        return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * linear(qRed(colour)) + 0.7152 * linear(qGreen(colour)) + 0.0722 * linear(qBlue(colour));
}

// CIE lightness L*, 0 to 100: luminance as the eye grades it.
inline double lightness(QRgb colour)
{
    const double y = luminance(colour);
    return y <= 216.0 / 24389 ? y * 24389.0 / 27 : 116 * std::cbrt(y) - 16;
}

// WCAG's contrast ratio, 1 to 21.
inline double ratio(QRgb a, QRgb b)
{
    const double la = luminance(a), lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

constexpr int PartPixels = 10;

// The contrast against `bar` that at least PartPixels × ratio² pixels of
// `area` in `image` (opaque, as on the screen) reach.
inline double bestPart(const QImage &image, const QRect &area, QRgb bar, double devicePixelRatio = 1.0)
{
    std::vector<double> ratios;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            ratios.push_back(ratio(image.pixel(x, y), bar));
    const auto part = std::size_t(std::max(1.0, std::round(PartPixels * devicePixelRatio * devicePixelRatio)));
    if (ratios.size() < part)
        return 1.0;
    std::nth_element(ratios.begin(), ratios.begin() + long(part - 1), ratios.end(), std::greater<>());
    return ratios[part - 1];
}

// The colour that most pixels of `area` have: the bar's own, around its
// pictures.
inline QRgb commonest(const QImage &image, const QRect &area)
{
    std::map<QRgb, int> counts;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            ++counts[image.pixel(x, y) | 0xff000000u];
    return std::max_element(counts.begin(), counts.end(),
                            [](const auto &a, const auto &b) { return a.second < b.second; })
        ->first;
}

// The largest difference between two channels of a colour (0 for greys).
inline int colourfulness(QRgb c)
{
    return std::max(
        {std::abs(qRed(c) - qGreen(c)), std::abs(qGreen(c) - qBlue(c)), std::abs(qRed(c) - qBlue(c))});
}

// ... and of the most colourful pixel of `area`.
inline int colourfulness(const QImage &image, const QRect &area)
{
    int most = 0;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            most = std::max(most, colourfulness(image.pixel(x, y)));
    return most;
}

} // namespace contrast
