#pragma once

// TfmReplaceOptions: the one modal dialog in which the user confirms a backup and chooses what a verify
// or a restore covers, in three modes. Its controls keep their states between showings. A check box or
// radio button changed from code runs its handler just as a user's click does, whenever its state really
// changes.

#include "SelectedParts.h"

#include <QDialog>

class QCheckBox;
class QComboBox;
class QFrame;
class QGroupBox;
class QLabel;
class QPushButton;
class QRadioButton;

namespace torvi {

class TfmReplaceOptions : public QDialog {
    Q_OBJECT

public:
    explicit TfmReplaceOptions(QWidget* parent = nullptr);

    // Backup: everything ticked and locked, compact. Verify: parts free, compact. Restore: the restore
    // group and "Write to EE" shown, full height.
    void SetBackupMode();
    void SetVerifyMode();
    void SetReplaceMode();

    // Ticks the boxes of the parts as Parts holds them (each box's handler runs as for a click).
    void SetParts(const TSelectedParts& Parts);
    // The parts ticked.
    TSelectedParts Parts() const;

    // The height that cuts off the restore group.
    int CompactHeight() const;
    int DesignHeight() const { return InitialHeight; }

    QPushButton* btnOK = nullptr;
    QPushButton* btnCancel = nullptr;
    QGroupBox* gbCode = nullptr;
    QCheckBox* cbProgram = nullptr;
    QCheckBox* cbKernel = nullptr;
    QLabel* Image2 = nullptr;
    QGroupBox* gbRestore = nullptr;
    QLabel* Image3 = nullptr;
    QLabel* Image4 = nullptr;
    QComboBox* cbTorvi = nullptr;
    QComboBox* cbBackup = nullptr;
    QLabel* Label6 = nullptr;
    QLabel* Label5 = nullptr;
    QRadioButton* rbRestore = nullptr;
    QRadioButton* rbReplace = nullptr;
    QGroupBox* gbData = nullptr;
    QLabel* Image5 = nullptr;
    QLabel* Image1 = nullptr;
    QCheckBox* cbEE = nullptr;
    QCheckBox* cbRetentive = nullptr;
    QCheckBox* cbOther = nullptr;
    QCheckBox* cbWriteToEE = nullptr;
    QPushButton* btnDefault = nullptr;
    QFrame* Shape1 = nullptr;

    // Default choices: kernel, program, EE, retentive and "Write to EE" ticked, other data not, restore.
    void btnDefaultClick();
    // "Write to EE" usable exactly while EE is ticked.
    void cbEEClick();
    // Replace enables the two network address boxes, locks kernel and program ticked; restore frees them.
    void rbRestoreClick();

protected:
    // FormShow: the replace caption, the first backup without a controller row and the first row without
    // a backup chosen, "Write to EE" enabled by EE.
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void SetHeight(int height);
    // Places the controls at their design positions where the captions fit with the fonts at hand, and
    // widens the groups and the dialog where they do not, so that every caption shows whole.
    void FitCaptions();

    int InitialHeight = 0;
};

} // namespace torvi
