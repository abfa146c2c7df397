#pragma once

// TfmHelp: the help window. It shows the text of HelpFile, read at the first showing that finds the file
// and kept for the rest of the program's run. The text is laid out in columns of a fixed-width font
// (underlined headings, aligned lists), so it is shown in such a font and never wrapped: a line that is
// wider than the box scrolls instead of breaking its columns.

#include <QDialog>
#include <QString>

class QPlainTextEdit;
class QPushButton;

namespace torvi {

class TfmHelp : public QDialog {
    Q_OBJECT

public:
    explicit TfmHelp(QWidget* parent = nullptr);

    QString HelpFile;

    QPlainTextEdit* Memo1 = nullptr;
    QPushButton* Button1 = nullptr;

protected:
    // FormShow: loads HelpFile when the text box is still empty and the file exists.
    void showEvent(QShowEvent* event) override;
};

} // namespace torvi
