/*
 * Builds the replace options dialog in code at fixed design positions; FitCaptions then widens
 * check boxes, groups and the dialog where the captions need more room in the font at hand. The
 * three Set...Mode methods lock or free the part boxes and show or hide the restore group. They
 * pick the full or compact height through SetHeight, which re-centres the dialog on its parent and
 * puts the buttons back at their offsets from the bottom and right edges. Handlers on toggled
 * signals keep "Write to EE", the combo boxes and the code group in step with the ticks and the
 * radio selection, and showEvent picks unmatched combo entries at each showing.
 */
#include "fReplaceOptions.h"

#include "Pictures.h"
#include "uFileUtils.h"

#include <algorithm>

#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QGroupBox>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QRadioButton>

namespace torvi {

namespace {

// The design size: the dialog starts at DialogHeight, and FitCaptions may widen it past
// DialogWidth but never narrows it below that.
constexpr int DialogWidth = 426;
constexpr int DialogHeight = 471;
// The buttons' top sits 471 - 438 = 33 pixels above the bottom edge; OK's left edge is 426 - 263 =
// 163 and Cancel's is 426 - 344 = 82 pixels left of the right edge, so a wider dialog carries them
// along.
constexpr int ButtonsFromBottom = DialogHeight - 438;
// The OK and Cancel buttons keep their distance from the right edge.
constexpr int OKFromRight = DialogWidth - 263;
constexpr int CancelFromRight = DialogWidth - 344;
// Room between a group's frame and the controls in it, between two groups side by side, and between two
// check boxes on one line.
constexpr int GroupMargin = 8;
constexpr int GroupGap = 6;
constexpr int CaptionGap = 6;

// The right edge (exclusive) of the widest of a group's controls.
int ContentRight(const QWidget* group) {
    // Takes the largest x + width over the group's widget children; children that are not widgets
    // fail the cast and are skipped, and a group without widget children gives 0.
    int right = 0;
    for (const QObject* child : group->children()) {
        if (const auto* widget = qobject_cast<const QWidget*>(child)) {
            right = std::max(right, widget->geometry().x() + widget->geometry().width());
        }
    }
    return right;
}

// A word-wrapped label keeps its design height unless its lines need more at its width.
void FitLabel(QLabel* label, int left, int top, int width, int designHeight) {
    label->setGeometry(left, top, width, std::max(designHeight, label->heightForWidth(width)));
}

// The picture is rendered at size and drawn from the top left corner of area, so area may be
// larger than the picture: Image1 gets a 105 x 102 area for a 96 x 96 picture.
QLabel* Picture(QWidget* parent, const char* name, const char* picture, QRect area, QSize size) {
    auto* label = new QLabel(parent);
    label->setObjectName(QString::fromLatin1(name));
    label->setGeometry(area);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    label->setPixmap(RenderPicture(QString::fromLatin1(picture), size));
    return label;
}

// Gives a widget its object name, its top left corner and the size its own content asks for; the
// widget was created with a parent, which owns it.
template <typename Widget>
Widget* Placed(Widget* widget, const char* name, int left, int top) {
    widget->setObjectName(QString::fromLatin1(name));
    widget->move(left, top);
    widget->resize(widget->sizeHint());
    return widget;
}

// The first item of `from` whose text is not among the items of `other`; -1 when every one is.
int FirstItemMissingFrom(const QComboBox* from, const QComboBox* other) {
    // Texts are compared exactly and case-sensitively: with from = {"1", "2"} and other = {"1",
    // "3"} the result is 1.
    for (int i = 0; i < from->count(); ++i) {
        if (other->findText(from->itemText(i), Qt::MatchExactly | Qt::MatchCaseSensitive) < 0) {
            return i;
        }
    }
    return -1;
}

} // namespace

TfmReplaceOptions::TfmReplaceOptions(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("fmReplaceOptions"));
    setWindowTitle(tr("Restore"));
    setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint |
                   Qt::WindowCloseButtonHint);
    // The font is set on the dialog before any control exists, so every control inherits it, and
    // the size hints used by Placed and FitCaptions measure with it.
    QFont dialogFont(QStringLiteral("Tahoma"));
    dialogFont.setPixelSize(11);
    setFont(dialogFont);

    gbCode = new QGroupBox(tr("Code"), this);
    gbCode->setObjectName(QStringLiteral("gbCode"));
    gbCode->setGeometry(8, 8, 177, 132);
    Image2 = Picture(gbCode, "Image2", "art-code", QRect(3, 29, 96, 103), QSize(96, 96));
    cbProgram = Placed(new QCheckBox(tr("Program"), gbCode), "cbProgram", 105, 44);
    cbKernel = Placed(new QCheckBox(tr("Kernel"), gbCode), "cbKernel", 105, 70);
    cbProgram->setChecked(true);
    cbKernel->setChecked(true);

    gbData = new QGroupBox(tr("Data"), this);
    gbData->setObjectName(QStringLiteral("gbData"));
    gbData->setGeometry(191, 8, 227, 132);
    Image1 = Picture(gbData, "Image1", "art-data", QRect(18, 29, 105, 102), QSize(96, 96));
    Image5 = Picture(gbData, "Image5", "art-ee", QRect(66, 8, 57, 50), QSize(48, 48));
    cbEE = Placed(new QCheckBox(tr("EE"), gbData), "cbEE", 113, 44);
    cbWriteToEE = Placed(new QCheckBox(tr("Write to EE"), gbData), "cbWriteToEE", 150, 44);
    cbRetentive = Placed(new QCheckBox(tr("Retentive"), gbData), "cbRetentive", 114, 70);
    cbOther = Placed(new QCheckBox(tr("All other"), gbData), "cbOther", 114, 96);
    cbEE->setChecked(true);
    cbWriteToEE->setChecked(true);
    cbRetentive->setChecked(true);
    // Other data starts unticked, as btnDefaultClick also leaves it.
    cbOther->setChecked(false);

    gbRestore = new QGroupBox(tr("Restore/replace"), this);
    gbRestore->setObjectName(QStringLiteral("gbRestore"));
    gbRestore->setGeometry(8, 146, 410, 286);
    rbRestore = Placed(new QRadioButton(gbRestore), "rbRestore", 16, 48);
    Image3 = Picture(gbRestore, "Image3", "art-restore", QRect(35, 17, 211, 73), QSize(196, 77));
    Label5 = new QLabel(tr("Restore program and configuration data."), gbRestore);
    Label5->setObjectName(QStringLiteral("Label5"));
    Label5->setWordWrap(true);
    Label5->setGeometry(264, 39, 130, 40);
    Shape1 = new QFrame(gbRestore);
    Shape1->setObjectName(QStringLiteral("Shape1"));
    Shape1->setFrameShape(QFrame::HLine);
    Shape1->setFrameShadow(QFrame::Plain);
    Shape1->setGeometry(16, 98, 377, 1);
    rbReplace = Placed(new QRadioButton(gbRestore), "rbReplace", 16, 129);
    Image4 = Picture(gbRestore, "Image4", "art-replace", QRect(35, 108, 211, 129), QSize(198, 132));
    Label6 = new QLabel(tr("Replace broken device with a new one and set alias."), gbRestore);
    Label6->setObjectName(QStringLiteral("Label6"));
    Label6->setWordWrap(true);
    Label6->setGeometry(264, 123, 130, 60);
    cbBackup = new QComboBox(gbRestore);
    cbBackup->setObjectName(QStringLiteral("cbBackup"));
    cbBackup->setEditable(true);
    cbBackup->setGeometry(162, 173, 68, 22);
    cbTorvi = new QComboBox(gbRestore);
    cbTorvi->setObjectName(QStringLiteral("cbTorvi"));
    cbTorvi->setEditable(true);
    cbTorvi->setGeometry(35, 241, 68, 22);
    // Restore is selected before the toggled handlers are connected, so rbRestoreClick does not
    // run here; the two combo boxes are disabled by hand to match restore mode.
    rbRestore->setChecked(true);
    cbBackup->setEnabled(false);
    cbTorvi->setEnabled(false);

    btnDefault = new QPushButton(tr("&Default"), this);
    btnDefault->setObjectName(QStringLiteral("btnDefault"));
    btnOK = new QPushButton(tr("&OK"), this);
    btnOK->setObjectName(QStringLiteral("btnOK"));
    btnCancel = new QPushButton(tr("&Cancel"), this);
    btnCancel->setObjectName(QStringLiteral("btnCancel"));
    // Enter answers Cancel; only the OK button (or its accelerator) confirms.
    btnDefault->setAutoDefault(false);
    btnOK->setAutoDefault(false);
    btnCancel->setDefault(true);

    // Tab order: code group before data group, kernel before program, the data boxes top to
    // bottom, then the two radio buttons and the two combo boxes.
    setTabOrder(gbCode, gbData);
    setTabOrder(cbKernel, cbProgram);
    setTabOrder(cbEE, cbWriteToEE);
    setTabOrder(cbWriteToEE, cbRetentive);
    setTabOrder(cbRetentive, cbOther);
    setTabOrder(rbRestore, rbReplace);
    setTabOrder(rbReplace, cbBackup);
    setTabOrder(cbBackup, cbTorvi);

    connect(btnOK, &QPushButton::clicked, this, &QDialog::accept);
    connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(btnDefault, &QPushButton::clicked, this, &TfmReplaceOptions::btnDefaultClick);
    // toggled fires only on a real change of state, so ticking an EE box that is already ticked
    // does not run cbEEClick.
    connect(cbEE, &QCheckBox::toggled, this, &TfmReplaceOptions::cbEEClick);
    // A radio button's handler runs when it becomes selected, by the user or by code.
    connect(rbRestore, &QRadioButton::toggled, this, [this](bool selected) {
        if (selected) {
            rbRestoreClick();
        }
    });
    connect(rbReplace, &QRadioButton::toggled, this, [this](bool selected) {
        if (selected) {
            rbRestoreClick();
        }
    });
    // The pictures of the two modes become click targets for their radio buttons through
    // eventFilter.
    Image3->installEventFilter(this);
    Image4->installEventFilter(this);

    // InitialHeight must be set before SetHeight and before any CompactHeight call, since both
    // measure from it.
    InitialHeight = DialogHeight;
    // FitCaptions fixes the width first; SetHeight then reads width() to place OK and Cancel.
    FitCaptions();
    SetHeight(InitialHeight);
}

void TfmReplaceOptions::FitCaptions() {
    // Check boxes as wide as their captions; "Write to EE" after "EE" on its line.
    for (QCheckBox* box : {cbProgram, cbKernel, cbEE, cbWriteToEE, cbRetentive, cbOther}) {
        box->resize(box->sizeHint());
    }
    // EE's right edge plus the gap, but never left of the design x of 150: an EE box 30 pixels
    // wide at x 113 gives 149, so 150 stays.
    cbWriteToEE->move(std::max(150, cbEE->x() + cbEE->width() + CaptionGap), cbWriteToEE->y());

    // The two upper groups side by side, each at least its design width and wide enough for its
    // captions; the dialog as wide as both.
    gbCode->setGeometry(8, 8, std::max(177, ContentRight(gbCode) + GroupMargin), 132);
    gbData->setGeometry(gbCode->x() + gbCode->width() + GroupGap, 8,
                        std::max(227, ContentRight(gbData) + GroupMargin), 132);
    const int width = std::max(DialogWidth, gbData->x() + gbData->width() + 8);

    // The restore group spans the dialog; its two texts take the room right of the pictures.
    gbRestore->setGeometry(8, 146, width - 16, 286);
    Shape1->setGeometry(16, 98, gbRestore->width() - 33, 1);
    const int textWidth = gbRestore->width() - 264 - 16;
    FitLabel(Label5, 264, 39, textWidth, 40);
    FitLabel(Label6, 264, 123, textWidth, 60);
    // Together with setFixedHeight in SetHeight, the user cannot resize the dialog in either
    // direction.
    setFixedWidth(width);
}

int TfmReplaceOptions::CompactHeight() const {
    const QRect code = gbCode->geometry();
    const QRect restore = gbRestore->geometry();
    // The upper groups' bottom plus a margin equal to their top, plus the design's strip below the
    // restore group: 8 + 132 + 8 + 471 - (146 + 286) = 187, which puts the buttons' top at 154.
    return code.top() + code.height() + code.top() + InitialHeight - (restore.top() + restore.height());
}

void TfmReplaceOptions::SetHeight(int height) {
    setFixedHeight(height);
    // Every mode places the dialog at the main window's centre again.
    if (const QWidget* owner = parentWidget()) {
        const QRect frame = frameGeometry();
        move(owner->frameGeometry().center() - QPoint(frame.width() / 2, frame.height() / 2));
    }
    // The buttons take the same places resizeEvent computes, from the new height.
    btnDefault->setGeometry(8, height - ButtonsFromBottom, 75, 25);
    btnOK->setGeometry(width() - OKFromRight, height - ButtonsFromBottom, 75, 25);
    btnCancel->setGeometry(width() - CancelFromRight, height - ButtonsFromBottom, 75, 25);
}

void TfmReplaceOptions::resizeEvent(QResizeEvent* event) {
    QDialog::resizeEvent(event);
    // The buttons stay anchored to the bottom edge, OK and Cancel to the right one.
    const int top = height() - ButtonsFromBottom;
    btnDefault->move(8, top);
    btnOK->move(width() - OKFromRight, top);
    btnCancel->move(width() - CancelFromRight, top);
}

void TfmReplaceOptions::SetBackupMode() {
    setWindowTitle(tr("Backup"));
    // Defaults first, then other data ticked, so every part is ticked. btnDefaultClick can select
    // restore and so run rbRestoreClick, which passes rbRestore's state to SetChildrenEnabled for
    // gbCode; the locking calls come after it so that nothing undoes them.
    btnDefaultClick();
    cbOther->setChecked(true);
    SetChildrenEnabled(gbCode, false);
    SetChildrenEnabled(gbData, false);
    gbRestore->hide();
    cbWriteToEE->hide();
    btnDefault->setEnabled(false);
    SetHeight(CompactHeight());
}

// Verify keeps the ticks and the radio selection as they were; it lifts the locks and uses the
// compact height.
void TfmReplaceOptions::SetVerifyMode() {
    setWindowTitle(tr("Verify"));
    SetChildrenEnabled(gbCode, true);
    SetChildrenEnabled(gbData, true);
    gbRestore->hide();
    cbWriteToEE->hide();
    btnDefault->setEnabled(true);
    SetHeight(CompactHeight());
}

void TfmReplaceOptions::SetReplaceMode() {
    setWindowTitle(tr("Restore"));
    SetChildrenEnabled(gbCode, true);
    SetChildrenEnabled(gbData, true);
    gbRestore->show();
    cbWriteToEE->show();
    btnDefault->setEnabled(true);
    // The full height brings the restore group back below the upper groups, and the buttons move
    // down with the bottom edge.
    SetHeight(InitialHeight);
}

void TfmReplaceOptions::SetParts(const TSelectedParts& Parts) {
    // Each setChecked that changes a state runs its handler; EE is set before "Write to EE", so
    // cbEEClick has already enabled or disabled that box when its tick is set.
    cbProgram->setChecked(Parts.Program);
    cbKernel->setChecked(Parts.Kernel);
    cbEE->setChecked(Parts.Data.EE);
    cbRetentive->setChecked(Parts.Data.Retentive);
    cbOther->setChecked(Parts.Data.Other);
    cbWriteToEE->setChecked(Parts.WriteToEE);
}

TSelectedParts TfmReplaceOptions::Parts() const {
    // Aggregate initialisation fills TSelectedParts's members in declaration order, so these
    // values must keep that order; SetParts reads the same members by name.
    return {cbKernel->isChecked(),
            cbProgram->isChecked(),
            {cbEE->isChecked(), cbRetentive->isChecked(), cbOther->isChecked()},
            cbWriteToEE->isChecked()};
}

void TfmReplaceOptions::btnDefaultClick() {
    cbKernel->setChecked(true);
    cbProgram->setChecked(true);
    cbEE->setChecked(true);
    cbRetentive->setChecked(true);
    cbOther->setChecked(false);
    cbWriteToEE->setChecked(true);
    // Selecting restore runs rbRestoreClick only when replace was selected before; that call
    // disables the combo boxes and frees the code group.
    rbRestore->setChecked(true);
}

void TfmReplaceOptions::cbEEClick() {
    // The toggled state argument is dropped by the connection; the box's own state is read
    // instead.
    cbWriteToEE->setEnabled(cbEE->isChecked());
}

void TfmReplaceOptions::rbRestoreClick() {
    // Both radio buttons lead here when one becomes selected, so the state is read from the
    // buttons. Replace enables the combo boxes, disables the code group's children and ticks
    // kernel and program; restore reverses the enabling and keeps the ticks as they are.
    cbTorvi->setEnabled(rbReplace->isChecked());
    cbBackup->setEnabled(rbReplace->isChecked());
    SetChildrenEnabled(gbCode, rbRestore->isChecked());
    if (rbReplace->isChecked()) {
        cbKernel->setChecked(true);
        cbProgram->setChecked(true);
    }
}

void TfmReplaceOptions::showEvent(QShowEvent* event) {
    // The caption with explicit line breaks replaces the constructor's at each showing, and the
    // label's height is fitted again for it.
    Label6->setText(tr("Replace broken\n device with a new one\nand set alias."));
    FitLabel(Label6, Label6->x(), Label6->y(), Label6->width(), 60);
    // Clearing the choice first makes the next call a change of index even when it picks the same
    // item as at the last showing. With cbBackup = {"1", "2"} and cbTorvi = {"1", "3"}, the backup
    // box picks "2" and the controller box picks "3"; when every item is also in the other list,
    // the box is left with no choice.
    cbBackup->setCurrentIndex(-1);
    cbBackup->setCurrentIndex(FirstItemMissingFrom(cbBackup, cbTorvi));
    cbTorvi->setCurrentIndex(-1);
    cbTorvi->setCurrentIndex(FirstItemMissingFrom(cbTorvi, cbBackup));
    // EE was ticked in the constructor before cbEEClick was connected, so this is where "Write to
    // EE" first takes its enabled state.
    cbWriteToEE->setEnabled(cbEE->isChecked());
    QDialog::showEvent(event);
}

bool TfmReplaceOptions::eventFilter(QObject* watched, QEvent* event) {
    // Only a mouse release over one of the two pictures is taken: it selects that picture's radio
    // button, and returning true keeps the event from the label. Every other event goes to the
    // base filter.
    if (event->type() == QEvent::MouseButtonRelease && (watched == Image3 || watched == Image4)) {
        (watched == Image3 ? rbRestore : rbReplace)->setChecked(true);
        return true;
    }
    return QDialog::eventFilter(watched, event);
}

} // namespace torvi
