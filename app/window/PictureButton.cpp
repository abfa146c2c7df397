/*
 * Draws a push button with its own layout: the style's bevel, the caption in a band at the top,
 * and the enabled or disabled picture, whichever fits the button's current state, centred in the
 * space left below.
 */
#include "PictureButton.h"

#include <QStyleOptionButton>
#include <QStylePainter>

namespace torvi {

PictureButton::PictureButton(const QString& Caption, const QPixmap& Enabled, const QPixmap& Disabled,
                             QWidget* parent)
    : QPushButton(Caption, parent), fEnabled(Enabled), fDisabled(Disabled) {
}

void PictureButton::paintEvent(QPaintEvent* /*event*/) {
    QStylePainter painter(this);
    QStyleOptionButton option;
    initStyleOption(&option);
    painter.drawControl(QStyle::CE_PushButtonBevel, option);

    // A 4-pixel inset on each side.
    const QRect inner = rect().adjusted(4, 4, -4, -4);
    const int textHeight = fontMetrics().height();
    // One text line plus 2 pixels.
    const QRect caption(inner.left(), inner.top(), inner.width(), textHeight + 2);
    painter.drawItemText(caption, Qt::AlignCenter | Qt::TextShowMnemonic, palette(), isEnabled(), text(),
                         QPalette::ButtonText);

    const QPixmap& picture = Picture();
    const QSize size = picture.deviceIndependentSize().toSize();
    // For an 89x89 button with a 13-pixel text line: inner spans 4 to 84, caption bottom 4 + 15 -
    // 1 = 18, below is 66 high from 19, and a 64-pixel picture lands at (12, 20).
    const QRect below(inner.left(), caption.bottom() + 1, inner.width(), inner.bottom() - caption.bottom());
    painter.drawPixmap(below.left() + (below.width() - size.width()) / 2,
                       below.top() + (below.height() - size.height()) / 2, picture);
}

} // namespace torvi
