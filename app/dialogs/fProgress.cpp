/*
 * Shows a non-modal progress window: two cylinder pictures, a bar, a caption and a Cancel button.
 * Cancel only sets Canceled, which the running operation must check. The expected call order is
 * ShowForm before the work, PrepareProgress at each phase, MoveBar as the work advances, and
 * HideForm at the end. Each picture is built from seven rendered layers: the bare cylinder, then a
 * blue (in work) or white (not yet reached) overlay for each third, and no overlay for a part that
 * is done. Bar repaints are held to at most one per BarRepaintMs by a single-shot timer.
 */
#include "fProgress.h"

#include "Pictures.h"

#include <QCloseEvent>
#include <QLabel>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>

namespace torvi {

namespace {
constexpr int PictureSize = 64;
} // namespace

TfmProgress::TfmProgress(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("fmProgress"));
    setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint |
                   Qt::WindowCloseButtonHint);
    setModal(false);
    setFixedSize(409, 154);

    // The index order matters to Compose: 0 is the cylinder, 1 to 3 are the blue thirds from
    // bottom to top, and 4 to 6 are the white thirds in the same order.
    const char* const names[7] = {"progress-cylinder", "progress-blue-bottom",  "progress-blue-middle",
                                  "progress-blue-top", "progress-white-bottom", "progress-white-middle",
                                  "progress-white-top"};
    for (std::size_t i = 0; i < TBXImageList1.size(); ++i) {
        TBXImageList1.at(i) = RenderPicture(QString::fromLatin1(names[i]), PictureSize);
    }

    imgCode = new QLabel(this);
    imgCode->setObjectName(QStringLiteral("imgCode"));
    // The widgets are placed by fixed geometry with no layout, to match the dialog's fixed 409 by
    // 154 size.
    imgCode->setGeometry(8, 8, 65, 72);
    imgCode->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    imgData = new QLabel(this);
    imgData->setObjectName(QStringLiteral("imgData"));
    imgData->setGeometry(79, 8, 65, 72);
    imgData->setAlignment(Qt::AlignLeft | Qt::AlignTop);

    Label1 = new QLabel(this);
    Label1->setObjectName(QStringLiteral("Label1"));
    Label1->setGeometry(150, 12, 251, 65);
    Label1->setAlignment(Qt::AlignCenter);
    Label1->setWordWrap(true);

    pbProgress = new QProgressBar(this);
    pbProgress->setObjectName(QStringLiteral("pbProgress"));
    pbProgress->setGeometry(8, 86, 393, 25);
    pbProgress->setTextVisible(false);

    btnCancel = new QPushButton(tr("Cancel"), this);
    btnCancel->setObjectName(QStringLiteral("btnCancel"));
    btnCancel->setGeometry(167, 121, 75, 25);
    btnCancel->setDefault(true);
    connect(btnCancel, &QPushButton::clicked, this, &TfmProgress::btnCancelClick);

    fBarRepaint = new QTimer(this);
    fBarRepaint->setSingleShot(true);
    connect(fBarRepaint, &QTimer::timeout, this, &TfmProgress::RepaintBar);

    // With both part sets still empty, LookOf gives Washed for every third, so both cylinders
    // start white.
    SetImages();
}

void TfmProgress::ShowForm(const QString& ATitle, const QString& ACaption, bool CancelBtnVisible,
                           TProgressBarStyle ProgressStyle) {
    // Resetting Canceled at each showing stops a cancel from an earlier operation from ending the
    // next one.
    Canceled = false;
    if (ProgressStyle == TProgressBarStyle::pbstMarquee) {
        // A range of 0 to 0 turns the QProgressBar into a busy indicator.
        pbProgress->setRange(0, 0);
    } else {
        // The maximum left by the last MoveBar is kept. A maximum of 0, as after a marquee,
        // becomes 100.
        pbProgress->setRange(0, pbProgress->maximum() > 0 ? pbProgress->maximum() : 100);
    }
    pbProgress->setValue(0);
    setWindowTitle(ATitle);
    Label1->setText(ACaption);
    btnCancel->setVisible(CancelBtnVisible);
    // ShowForm may be called again while the window is shown, to change only the title, caption
    // and button.
    if (!isVisible()) {
        show();
    }
    SetImages();
}

void TfmProgress::HideForm() {
    // Stopping the timer keeps a pending repaint from firing on the hidden window.
    fBarRepaint->stop();
    hide();
    // The defaults are restored so the next ShowForm starts with Cancel visible and a range of 0
    // to 100.
    btnCancel->setVisible(true);
    pbProgress->setRange(0, 100);
}

void TfmProgress::PrepareProgress(TProgressShowInfo ACurrent, const TSelectedParts& AParts) {
    // Each later test replaces the sets from an earlier one, so data wins over program, and
    // program over kernel. For {piProgram} with AParts.Kernel set, program is tinted, kernel plain
    // and the data parts washed.
    fUpdating = {};
    fUpdated = {};
    if (ACurrent.Contains(piKernel)) {
        fUpdating = {piKernel};
        fUpdated = {};
    }
    if (ACurrent.Contains(piProgram)) {
        fUpdating = {piProgram};
        fUpdated = AParts.Kernel ? TProgressShowInfo{piKernel} : TProgressShowInfo{};
    }
    if (ACurrent.Contains(piData)) {
        fUpdating = {};
        // In the data phase, the selected data sections are in work, and the selected kernel and
        // program count as done.
        if (AParts.Data.EE) {
            fUpdating.Include(piDataEE);
        }
        if (AParts.Data.Retentive) {
            fUpdating.Include(piDataRetentive);
        }
        if (AParts.Data.Other) {
            fUpdating.Include(piDataOther);
        }
        fUpdated = {};
        if (AParts.Kernel) {
            fUpdated.Include(piKernel);
        }
        if (AParts.Program) {
            fUpdated.Include(piProgram);
        }
    }
    SetImages();
}

TfmProgress::BandLook TfmProgress::LookOf(TProgressInfo part) const {
    // A part in both sets shows as in work.
    if (fUpdating.Contains(part)) {
        return BandLook::Tinted;
    }
    return fUpdated.Contains(part) ? BandLook::Plain : BandLook::Washed;
}

TfmProgress::BandLook TfmProgress::CodeBand(int Third) const {
    // Thirds are numbered from the bottom. In the code cylinder, the middle is kernel and the top
    // is program.
    switch (Third) {
    case 0:
        return BandLook::Washed; // belongs to no part
    case 1:
        return LookOf(piKernel);
    case 2:
        return LookOf(piProgram);
    default:
        // SetImages asks only for thirds 0 to 2.
        return BandLook::Plain;
    }
}

TfmProgress::BandLook TfmProgress::DataBand(int Third) const {
    switch (Third) {
    // In the data cylinder, the thirds from bottom to top are other, retentive and EE.
    case 0:
        return LookOf(piDataOther);
    case 1:
        return LookOf(piDataRetentive);
    case 2:
        return LookOf(piDataEE);
    default:
        return BandLook::Plain;
    }
}

QPixmap TfmProgress::Compose(const std::array<BandLook, 3>& bands) const {
    const QPixmap& cylinder = TBXImageList1[0];
    // The canvas has the cylinder's size and device pixel ratio, so the layers line up on high-DPI
    // screens.
    QPixmap picture(cylinder.size());
    picture.setDevicePixelRatio(cylinder.devicePixelRatio());
    picture.fill(Qt::transparent);
    QPainter painter(&picture);
    painter.drawPixmap(0, 0, cylinder);
    for (std::size_t third = 0; third < bands.size(); ++third) {
        // A Plain third draws nothing over the cylinder. A Washed top third, for example, draws
        // layer 4 + 2 = 6.
        if (bands[third] == BandLook::Tinted) {
            painter.drawPixmap(0, 0, TBXImageList1[1 + third]);
        } else if (bands[third] == BandLook::Washed) {
            painter.drawPixmap(0, 0, TBXImageList1[4 + third]);
        }
    }
    return picture;
}

void TfmProgress::SetImages() {
    imgCode->setPixmap(Compose({CodeBand(0), CodeBand(1), CodeBand(2)}));
    imgData->setPixmap(Compose({DataBand(0), DataBand(1), DataBand(2)}));
    // update repaints the window after both pictures have been replaced.
    update();
}

void TfmProgress::MoveBar(int Maximum, int Position) {
    QProgressBar& bar = *pbProgress;
    // The bar repaints at once when its range or value changes visibly; while the widget's updates are
    // held those repaints are skipped, and the bar is repainted below instead. A bar whose updates are
    // already off (a hidden or frozen window) is left to its window.
    const bool hold = bar.updatesEnabled();
    if (hold) {
        bar.setAttribute(Qt::WA_UpdatesDisabled, true);
    }
    bar.setRange(0, Maximum);
    bar.setValue(Position);
    if (!hold) {
        return;
    }
    bar.setAttribute(Qt::WA_UpdatesDisabled, false);
    // A repaint already waiting will show the latest range and value, so no second one is started.
    if (fBarRepaint->isActive()) {
        return;
    }
    // Before the first repaint the clock is not started, and a full period counts as passed, so
    // the first move repaints at once. If half of BarRepaintMs has passed, the timer waits the
    // other half.
    const qint64 since = fBarRepainted.isValid() ? fBarRepainted.elapsed() : qint64(BarRepaintMs);
    if (since >= BarRepaintMs) {
        RepaintBar();
    } else {
        fBarRepaint->start(static_cast<int>(BarRepaintMs - since));
    }
}

void TfmProgress::RepaintBar() {
    // The clock restarts at each repaint, so the next MoveBar measures from this one.
    fBarRepainted.start();
    pbProgress->update();
}

void TfmProgress::btnCancelClick() {
    // Only the flag is set; the operation itself must check Canceled and stop.
    Canceled = true;
}

void TfmProgress::reject() {
    // Escape cancels the operation when it can be cancelled; the window stays until the operation ends.
    if (!btnCancel->isHidden()) {
        btnCancelClick();
    }
}

void TfmProgress::closeEvent(QCloseEvent* event) {
    reject();
    // Ignoring the event keeps the window open; the title bar's close button acts like Cancel.
    event->ignore();
}

} // namespace torvi
