#pragma once

// Draws the rows of the controller tree: the check box and texts as usual, the status pictures of
// columns 3 to 5 from the state image list in use, centred in their cells one pixel below the centre,
// and a horizontal grid line under every row. Selection and focus are never drawn.

#include <QStyledItemDelegate>

namespace torvi {

class StateImageList;

class StatusDelegate : public QStyledItemDelegate {
    Q_OBJECT

public:
    explicit StatusDelegate(QObject* parent = nullptr);

    // The pictures to draw; borrowed, may be null (no pictures).
    void SetImageList(const StateImageList* Images) { fImages = Images; }
    const StateImageList* ImageList() const { return fImages; }
    void SetRowHeight(int Height) { fRowHeight = Height; }
    int RowHeight() const { return fRowHeight; }

    // Where a picture of PictureSize is drawn in Cell: X = (left + right - width) / 2,
    // Y = (top + bottom - height) / 2 + 1, right and bottom taken past the cell's last pixel.
    static QPoint PicturePosition(const QRect& Cell, QSize PictureSize);

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

private:
    const StateImageList* fImages = nullptr;
    int fRowHeight = 64;
};

} // namespace torvi
