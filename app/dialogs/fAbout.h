#pragma once

// TfmAbout: the about box, with the program's name and version beside its picture.

#include <QDialog>

class QLabel;

namespace torvi {

class TfmAbout : public QDialog {
    Q_OBJECT

public:
    explicit TfmAbout(QWidget* parent = nullptr);

    QLabel* Image1 = nullptr;
    QLabel* lblProgramName = nullptr;
    QLabel* lblVersion = nullptr;
    QLabel* lblVersionNum = nullptr;
};

} // namespace torvi
