/*
 * Paints the controller tree's cells: the base delegate draws the check box and texts from a copy
 * of the style option with selection and focus taken out, a Midlight line runs along each cell's
 * bottom edge, and from the controller-status column on, the picture the model gives under
 * ImageIndexRole is taken from the borrowed image list and centred in the cell. Row height comes
 * from fRowHeight alone.
 */
#include "StatusDelegate.h"

#include "ControllerTreeModel.h"
#include "Pictures.h"

#include <QPainter>

namespace torvi {

StatusDelegate::StatusDelegate(QObject* parent) : QStyledItemDelegate(parent) {
}

// Right and bottom are built from width and height because QRect::right() stops one pixel short.
// Cell (0,0,100,64) with a 24x24 picture: X = (0 + 100 - 24) / 2 = 38, Y = (0 + 64 - 24) / 2 + 1 =
// 21.
QPoint StatusDelegate::PicturePosition(const QRect& Cell, QSize PictureSize) {
    const int left = Cell.left();
    const int right = Cell.left() + Cell.width();
    const int top = Cell.top();
    const int bottom = Cell.top() + Cell.height();
    return {(left + right - PictureSize.width()) / 2, (top + bottom - PictureSize.height()) / 2 + 1};
}

void StatusDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                           const QModelIndex& index) const {
    QStyleOptionViewItem plain = option;
    plain.state &= ~(QStyle::State_Selected | QStyle::State_HasFocus);
    QStyledItemDelegate::paint(painter, plain, index);

    painter->save();
    painter->setPen(option.palette.color(QPalette::Midlight));
    painter->drawLine(option.rect.bottomLeft(), option.rect.bottomRight());
    painter->restore();

    // Check, number and NAD columns get no picture, and a null list draws none.
    if (fImages == nullptr || index.column() < ControllerTreeModel::colTorviStatus) {
        return;
    }
    const QVariant image = index.data(ControllerTreeModel::ImageIndexRole);
    if (!image.isValid()) {
        return;
    }
    const QPixmap& picture = fImages->Picture(image.toInt());
    if (picture.isNull()) {
        return;
    }
    // Logical size, so a high-DPI pixmap is centred by the size it shows at.
    const QSize size = picture.deviceIndependentSize().toSize();
    painter->drawPixmap(PicturePosition(option.rect, size), picture);
}

QSize StatusDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const {
    QSize size = QStyledItemDelegate::sizeHint(option, index);
    // Only the height is replaced; the base width stays.
    size.setHeight(fRowHeight);
    return size;
}

} // namespace torvi
