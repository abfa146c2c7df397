#pragma once

// Message boxes of the application. A test sets the answer of the next box with SetNextAnswer; that box
// is then not shown and gives the answer at once, and its text is kept for the test to read.

#include <QMessageBox>
#include <QString>

namespace torvi {

class MessageBox {
public:
    // A plain message with an OK button (errors that end an action).
    static void Error(QWidget* parent, const QString& text);
    // A question with OK and Cancel; Cancel is the default button. True only for OK.
    static bool Confirm(QWidget* parent, const QString& text);

    // The next box answers `answer` without being shown.
    static void SetNextAnswer(QMessageBox::StandardButton answer);
    // The text of the last box that answered from SetNextAnswer.
    static QString LastAnsweredText();

private:
    static QMessageBox::StandardButton Show(QWidget* parent, QMessageBox::Icon icon, const QString& text,
                                            QMessageBox::StandardButtons buttons,
                                            QMessageBox::StandardButton defaultButton);
};

} // namespace torvi
