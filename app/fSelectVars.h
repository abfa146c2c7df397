#pragma once

// TfmSelectVars: the "Select variables" dialog, in which the user chooses per controller which variables
// of its data backup file later restores and verifies leave out. Filter radio buttons above a sorted list
// of check boxes (tick = not ignored), "Select/deselect all", OK and Cancel.

#include <QDialog>
#include <QString>

class QListWidget;
class QPushButton;
class QRadioButton;

namespace torvi {

class TfmSelectVars : public QDialog {
    Q_OBJECT

public:
    explicit TfmSelectVars(QWidget* parent = nullptr);

    // The data file to edit, set by the caller before showing.
    QString XMLFile;

    QPushButton* Button2 = nullptr; // OK
    QListWidget* cbVars = nullptr;
    QPushButton* Button1 = nullptr; // Cancel
    QPushButton* Button3 = nullptr; // Select/deselect all
    QRadioButton* rbEE = nullptr;
    QRadioButton* rbRetentive = nullptr;
    QRadioButton* rbAllOther = nullptr;
    QRadioButton* rbAll = nullptr;
};

} // namespace torvi
