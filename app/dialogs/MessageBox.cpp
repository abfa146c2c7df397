/*
 * Every box goes through Show. Show either returns the answer a test set beforehand, held in
 * file-scope state, or builds and runs a modal QMessageBox titled with the application name. A set
 * answer serves exactly one box.
 */
#include "MessageBox.h"

#include <QApplication>

namespace torvi {

namespace {
QMessageBox::StandardButton gNextAnswer = QMessageBox::NoButton;
QString gLastAnsweredText;
} // namespace

void MessageBox::SetNextAnswer(QMessageBox::StandardButton answer) {
    gNextAnswer = answer;
}

QString MessageBox::LastAnsweredText() {
    return gLastAnsweredText;
}

QMessageBox::StandardButton MessageBox::Show(QWidget* parent, QMessageBox::Icon icon, const QString& text,
                                             QMessageBox::StandardButtons buttons,
                                             QMessageBox::StandardButton defaultButton) {
    if (gNextAnswer != QMessageBox::NoButton) {
        const QMessageBox::StandardButton answer = gNextAnswer;
        // The answer is cleared before returning, so only the next box skips showing; later boxes
        // are shown again.
        gNextAnswer = QMessageBox::NoButton;
        gLastAnsweredText = text;
        return answer;
    }
    QMessageBox box(icon, QApplication::applicationName(), text, buttons, parent);
    box.setDefaultButton(defaultButton);
    // Escape maps to Cancel only when the box has a Cancel button.
    if (buttons.testFlag(QMessageBox::Cancel)) {
        box.setEscapeButton(QMessageBox::Cancel);
    }
    // exec returns the clicked button's StandardButton value.
    return static_cast<QMessageBox::StandardButton>(box.exec());
}

void MessageBox::Error(QWidget* parent, const QString& text) {
    Show(parent, QMessageBox::Warning, text, QMessageBox::Ok, QMessageBox::Ok);
}

bool MessageBox::Confirm(QWidget* parent, const QString& text) {
    return Show(parent, QMessageBox::Question, text, QMessageBox::Ok | QMessageBox::Cancel,
                QMessageBox::Cancel) == QMessageBox::Ok;
}

} // namespace torvi
