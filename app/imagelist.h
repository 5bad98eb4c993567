#pragma once
// The pictures of the window's tool bar, drawn by the program itself.

#include <QObject>
#include <QPixmap>

#include <vector>

namespace skarvel {

// The tool bar's pictures: twelve of 16 × 16, each odd index the greyed twin
// of the picture before it. 0 a new document, 2 a save disk (both unused),
// 4 tools, 6 an open door, 8 a connecting plug, 10 a question mark.
class ImageList : public QObject {
    Q_OBJECT
public:
    static constexpr int PictureSize = 16;
    static constexpr int Count = 12;

    explicit ImageList(QObject *parent = nullptr);
    const QPixmap &picture(int index) const { return pictures_.at(index); }
    int count() const { return int(pictures_.size()); }

private:
    std::vector<QPixmap> pictures_;
};

} // namespace skarvel
