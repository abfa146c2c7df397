#pragma once

// A large push button with its caption at the top and a picture below it, one picture for the enabled
// and one for the disabled state.

#include <QPixmap>
#include <QPushButton>

namespace torvi {

class PictureButton : public QPushButton {
    Q_OBJECT

public:
    PictureButton(const QString& Caption, const QPixmap& Enabled, const QPixmap& Disabled,
                  QWidget* parent = nullptr);

    const QPixmap& Picture() const { return isEnabled() ? fEnabled : fDisabled; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QPixmap fEnabled;
    QPixmap fDisabled;
};

} // namespace torvi
