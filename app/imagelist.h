#pragma once
// The pictures of the window's tool bar, drawn by the program itself.

#include <QIcon>
#include <QObject>
#include <QPixmap>

namespace skarvel {

// The tool bar's pictures: twelve of 16 × 16, each odd index the greyed twin
// of the picture before it. 0 a new document, 2 a save disk (both unused),
// 4 tools, 6 an open door, 8 a plug in its socket, 10 a question mark. Each is
// drawn at the device pixel ratio it is asked for.
class ImageList : public QObject {
    Q_OBJECT
public:
    static constexpr int PictureSize = 16;
    // The ratios whose pictures a tool button's icon lists as its sizes: the
    // common scale factors of desktops and of QT_SCALE_FACTOR. It draws each
    // picture when it is first asked for, at any ratio.
    static constexpr qreal IconRatios[] = {1.0, 1.25, 1.5, 1.75, 2.0, 2.5, 3.0, 4.0};

    explicit ImageList(QObject *parent = nullptr);
    int count() const;
    // Picture `index`, 16 × 16 logical pixels at the given ratio.
    QPixmap picture(int index, qreal devicePixelRatio = 1.0) const;
    // A tool button's icon: picture `index` enabled, its twin disabled, each
    // drawn when Qt first asks for it.
    QIcon icon(int index) const;
};

} // namespace skarvel
