#pragma once

// TfmProgress: the window shown without waiting while a backup, verify, restore or replace runs. It shows
// a title, a message, a progress bar, a Cancel button and two storage cylinders, one for the code memory
// (bands: none, kernel, program from the bottom up) and one for the data memory (other, retentive, EE):
// the parts being transferred are tinted blue, the parts done are plain, the rest is washed white.
// Cancel only raises the Canceled flag, which the running operation reads at its next progress event;
// Escape, Enter and the close box do the same.

#include "ProgressShowInfo.h"
#include "SelectedParts.h"

#include <array>

#include <QDialog>
#include <QElapsedTimer>
#include <QPixmap>

class QLabel;
class QProgressBar;
class QPushButton;
class QTimer;

namespace torvi {

enum class TProgressBarStyle { pbstNormal, pbstMarquee };

class TfmProgress : public QDialog {
    Q_OBJECT

public:
    // How a third of a cylinder is shown.
    enum class BandLook { Plain, Tinted, Washed };

    explicit TfmProgress(QWidget* parent = nullptr);

    void ShowForm(const QString& ATitle, const QString& ACaption, bool CancelBtnVisible,
                  TProgressBarStyle ProgressStyle);
    void HideForm();
    // ACurrent names the step that starts now; AParts are the parts the whole operation handles.
    void PrepareProgress(TProgressShowInfo ACurrent, const TSelectedParts& AParts);
    // Draws the two cylinders anew.
    void SetImages();
    // Sets the bar's range to 0 .. Maximum and its position to Position; the bar's value follows at once,
    // the screen at most every BarRepaintMs (the last position always shows). A transfer moves the bar
    // hundreds of times a second, and a bar repaints itself before returning at each visible move.
    void MoveBar(int Maximum, int Position);
    static constexpr int BarRepaintMs = 30;

    TProgressShowInfo Updating() const { return fUpdating; }
    TProgressShowInfo Updated() const { return fUpdated; }
    // Third 0 is the bottom, 2 the top.
    BandLook CodeBand(int Third) const;
    BandLook DataBand(int Third) const;

    // Set by Cancel, cleared by ShowForm.
    bool Canceled = false;

    QLabel* Label1 = nullptr;
    QProgressBar* pbProgress = nullptr;
    QPushButton* btnCancel = nullptr;
    QLabel* imgCode = nullptr;
    QLabel* imgData = nullptr;

    void reject() override;

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void btnCancelClick();
    void RepaintBar();
    BandLook LookOf(TProgressInfo part) const;
    QPixmap Compose(const std::array<BandLook, 3>& bands) const;

    // Cylinder, blue bands (bottom, middle, top), white bands (bottom, middle, top).
    std::array<QPixmap, 7> TBXImageList1;
    TProgressShowInfo fUpdating;
    TProgressShowInfo fUpdated;
    // The bar's next repaint after a move, and the time of its last one.
    QTimer* fBarRepaint = nullptr;
    QElapsedTimer fBarRepainted;
};

} // namespace torvi
