#pragma once

// The pictures of the application: SVG files compiled in as resources (":/pictures/<name>.svg"),
// rendered at the size a widget needs.

#include <array>

#include <QPixmap>
#include <QSize>
#include <QString>

namespace torvi {

// Registers the compiled-in pictures; safe to call more than once.
void InitAppResources();

QString PicturePath(const QString& name);
// The picture rendered at `size` logical pixels for the primary screen's pixel ratio; a null pixmap
// when there is no picture of that name.
QPixmap RenderPicture(const QString& name, QSize size);
QPixmap RenderPicture(const QString& name, int size);

// The state pictures of the controller tree, in the order of their indexes: 0 empty, 1 controller,
// 2 with a tick, 3 with a cross, 4 labelled NEW, 5 to 7 busy, 8 equal, 9 not equal, 10 cylinder,
// 11 with a tick, 12 with a cross, 13 to 15 busy, 16 arrow left, 17 arrow right, 18 controller greyed,
// 19 cylinder greyed.
class StateImageList {
public:
    static constexpr int Count = 20;
    static const char* PictureName(int index);

    // All pictures rendered at size x size pixels.
    explicit StateImageList(int size);

    int Size() const { return fSize; }
    // A null pixmap for an index outside 0 .. Count - 1.
    const QPixmap& Picture(int index) const;

private:
    int fSize;
    std::array<QPixmap, Count> fPictures;
    QPixmap fNone;
};

} // namespace torvi
