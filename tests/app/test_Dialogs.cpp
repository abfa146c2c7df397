// The dialogs: Setup (adapters, fields, Cancel), restore/replace options (modes, heights, handlers,
// defaults, Enter), progress (tints, Cancel), help and about.

#include "AppTest.h"
#include "Pictures.h"
#include "fAbout.h"
#include "fHelp.h"
#include "fOptions.h"
#include "fProgress.h"
#include "fReplaceOptions.h"
#include "fSelectVars.h"
#include "uEthernetUtils.h"
#include "uFileUtils.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>

using namespace torvi;
using torvi::test::AdapterPlatformScope;
using torvi::test::TwoAdapters;
using torvi::test::WhenShown;

// Registers the band look with Qt's meta-type system. Without this, QVector<TfmProgress::BandLook>
// could not be a QTest data column or be read back with QFETCH in ProgressBands.
Q_DECLARE_METATYPE(TfmProgress::BandLook)

namespace {

// Starts from TwoAdapters so every other part of the platform matches the other tests. Only the
// adapter list is replaced, and the new list is empty.
TAdapterPlatform NoAdapters() {
    TAdapterPlatform platform = TwoAdapters();
    platform.Adapters = [] { return std::vector<TAdapterRecord>{}; };
    return platform;
}

// The pixmap may hold more device pixels than widget pixels, so the point is scaled by the device
// pixel ratio before the image is indexed. For example, a ratio of 2 and the point (32, 46) read
// image pixel (64, 92).
QColor PixelAt(const QLabel* label, int x, int y) {
    const QImage image = label->pixmap().toImage();
    const qreal ratio = label->pixmap().devicePixelRatio();
    return QColor::fromRgba(image.pixel(static_cast<int>(x * ratio), static_cast<int>(y * ratio)));
}

// The centre of a third of the cylinder in its 64 px picture (0 bottom, 2 top; the body lies between the
// ellipse centres 14 and 50).
QPoint BandCentre(int third) {
    // Thirds step up the picture by 12 px each, the third of the 36 px body between the ellipse
    // centres. Third 0 gives (32, 46), third 1 gives (32, 34) and third 2 gives (32, 22); a larger
    // third has a smaller y and so sits higher.
    return {32, 50 - 12 * third - 4};
}

} // namespace

// Each private slot is one Qt Test case. A slot ending in _data supplies the rows that the slot of
// the same name reads with QFETCH.
class TestDialogs : public QObject {
    Q_OBJECT

private slots:
    // -- Setup ------------------------------------------------------------------------------------------

    void SetupListsTheAdaptersAndSelectsTheStoredOne() {
        AdapterPlatformScope adapters(TwoAdapters());
        // The fields are set before the dialog is shown. The checks in the lambda therefore show
        // whether the dialog loads its controls from these fields.
        TfmOptions dialog;
        dialog.EthernetAdapterID = "lo";
        dialog.DirectConnection = true;
        dialog.ExtraTimeout = true;
        dialog.Password = "secret";
        // exec blocks until the dialog closes, so the checks run while it is shown. The lambda
        // must end by closing it, here with the OK click.
        WhenShown(&dialog, [&] {
            QCOMPARE(dialog.cbEthAdapter->count(), 2);
            QCOMPARE(dialog.cbEthAdapter->itemText(0), QString("Plant network (10.1.2.3)"));
            QCOMPARE(dialog.cbEthAdapter->itemText(1), QString("Loopback (127.0.0.1)"));
            // Index 1 is selected because the stored ID "lo" belongs to the second adapter. The
            // stored value is an ID, not the text the combo box shows.
            QCOMPARE(dialog.cbEthAdapter->currentIndex(), 1);
            // The tool tip repeats the selected entry's full text. The check after the index
            // change shows the tip follows the selection.
            QCOMPARE(dialog.cbEthAdapter->toolTip(), QString("Loopback (127.0.0.1)"));
            QVERIFY(dialog.rbDirect->isChecked());
            QVERIFY(!dialog.rbLAN->isChecked());
            QVERIFY(dialog.cbExtraTimeout->isChecked());
            QVERIFY(!dialog.cbExtraRetries->isChecked());
            QCOMPARE(dialog.edPassword->text(), QString("secret"));

            dialog.cbEthAdapter->setCurrentIndex(0);
            QCOMPARE(dialog.cbEthAdapter->toolTip(), QString("Plant network (10.1.2.3)"));
            dialog.rbLAN->setChecked(true);
            dialog.cbExtraRetries->setChecked(true);
            dialog.cbUseSmallIcons->setChecked(true);
            dialog.cbCreateDebugLogs->setChecked(true);
            dialog.edPassword->setText("other");
            // OK accepts, and the dialog copies every control back into its public fields, which
            // are checked after exec returns.
            QTest::mouseClick(dialog.btnOK, Qt::LeftButton);
        });
        QCOMPARE(dialog.exec(), int(QDialog::Accepted));
        QCOMPARE(dialog.EthernetAdapterID, QString("eth7"));
        QVERIFY(!dialog.DirectConnection);
        QVERIFY(dialog.ExtraRetries);
        // ExtraTimeout stays true because its box was loaded ticked and never changed.
        QVERIFY(dialog.ExtraTimeout);
        QVERIFY(dialog.UseSmallIcons);
        QVERIFY(dialog.CreateDebugLogs);
        QCOMPARE(dialog.Password, QString("other"));
    }

    // Covers a stored adapter absent from a non-empty list, and an empty list. Both must end with
    // nothing selected.
    void SetupWithAnAdapterThatIsGone_data() {
        QTest::addColumn<bool>("anyAdapters");
        QTest::newRow("stored adapter missing") << true;
        QTest::newRow("no adapters at all") << false;
    }

    void SetupWithAnAdapterThatIsGone() {
        QFETCH(bool, anyAdapters);
        AdapterPlatformScope adapters(anyAdapters ? TwoAdapters() : NoAdapters());
        TfmOptions dialog;
        dialog.EthernetAdapterID = "eth9";
        WhenShown(&dialog, [&] {
            QCOMPARE(dialog.cbEthAdapter->count(), anyAdapters ? 2 : 0);
            // No entry matches "eth9", so nothing is selected: the index is -1 and the text is
            // empty. The dialog does not fall back to the first adapter.
            QCOMPARE(dialog.cbEthAdapter->currentIndex(), -1);
            QCOMPARE(dialog.cbEthAdapter->currentText(), QString());
            QTest::mouseClick(dialog.btnOK, Qt::LeftButton);
        });
        QCOMPARE(dialog.exec(), int(QDialog::Accepted));
        // With nothing selected, OK stores an empty ID, so the stale "eth9" does not survive the
        // dialog.
        QCOMPARE(dialog.EthernetAdapterID, QString());
    }

    void SetupCancelKeepsTheFieldsAndTheConfirmedDebugLogs() {
        AdapterPlatformScope adapters(TwoAdapters());
        TfmOptions dialog;
        dialog.EthernetAdapterID = "lo";
        dialog.Password = "kept";
        WhenShown(&dialog, [&] {
            // CreateDebugLogs was not set in this test, and the box shows it unticked.
            QVERIFY(!dialog.cbCreateDebugLogs->isChecked());
            dialog.cbCreateDebugLogs->setChecked(true);
            dialog.edPassword->setText("changed");
            dialog.cbEthAdapter->setCurrentIndex(0);
            // Escape rejects the dialog. None of the changes made above may reach the fields.
            QTest::keyClick(&dialog, Qt::Key_Escape);
        });
        QCOMPARE(dialog.exec(), int(QDialog::Rejected));
        QCOMPARE(dialog.Password, QString("kept"));
        QCOMPARE(dialog.EthernetAdapterID, QString("lo"));
        // The ticked debug logs box is discarded on Cancel like the other controls; only a
        // confirmed value reaches the field.
        QVERIFY(!dialog.CreateDebugLogs);
        // The next showing shows the confirmed state again.
        WhenShown(&dialog, [&] {
            QVERIFY(!dialog.cbCreateDebugLogs->isChecked());
            QCOMPARE(dialog.edPassword->text(), QString("kept"));
            // The controls are loaded from the fields again at each showing. The adapter is back
            // at "lo", index 1, although index 0 was picked before the cancel.
            QCOMPARE(dialog.cbEthAdapter->currentIndex(), 1);
            // The Cancel button rejects just as Escape does. This also ends the second exec.
            QTest::mouseClick(dialog.btnCancel, Qt::LeftButton);
        });
        QCOMPARE(dialog.exec(), int(QDialog::Rejected));
    }

    // -- restore/replace options ------------------------------------------------------------------------

    void ReplaceOptionsModes_data() {
        // The columns are: the mode, the expected title, whether the dialog shrinks to its compact
        // height, whether the part boxes are enabled, and whether the restore group shows.
        QTest::addColumn<QString>("mode");
        QTest::addColumn<QString>("caption");
        QTest::addColumn<bool>("compact");
        QTest::addColumn<bool>("partsEnabled");
        QTest::addColumn<bool>("restoreShown");
        QTest::newRow("backup") << "backup"
                                << "Backup" << true << false << false;
        QTest::newRow("verify") << "verify"
                                << "Verify" << true << true << false;
        QTest::newRow("restore") << "restore"
                                 << "Restore" << false << true << true;
    }

    void ReplaceOptionsModes() {
        QFETCH(QString, mode);
        QFETCH(QString, caption);
        QFETCH(bool, compact);
        QFETCH(bool, partsEnabled);
        QFETCH(bool, restoreShown);
        TfmReplaceOptions dialog;
        // Kernel and Other are unticked first so the test can tell whether a mode ticks them
        // itself. Backup must tick them; the other modes must leave them as set.
        dialog.cbKernel->setChecked(false);
        dialog.cbOther->setChecked(false);
        if (mode == "backup") {
            dialog.SetBackupMode();
        } else if (mode == "verify") {
            dialog.SetVerifyMode();
        } else {
            dialog.SetReplaceMode();
        }
        dialog.show();
        QCOMPARE(dialog.windowTitle(), caption);
        // The design height is 471 in every mode. Compact modes shrink by 284, to 187.
        QCOMPARE(dialog.DesignHeight(), 471);
        QCOMPARE(dialog.height(), compact ? 471 - 284 : 471);
        QCOMPARE(dialog.CompactHeight(), 471 - 284);
        // The buttons stay at the bottom edge.
        QCOMPARE(dialog.btnOK->geometry().bottom(), dialog.height() - 33 + 25 - 1);
        QVERIFY(dialog.btnOK->geometry().bottom() < dialog.height());
        for (QWidget* part :
             std::initializer_list<QWidget*>{dialog.gbCode, dialog.cbKernel, dialog.cbProgram, dialog.gbData,
                                             dialog.cbEE, dialog.cbRetentive, dialog.cbOther}) {
            // Backup disables every part box and group; verify and restore enable them. In backup
            // the boxes are also all ticked, as checked below.
            QCOMPARE(part->isEnabled(), partsEnabled);
        }
        QCOMPARE(dialog.gbRestore->isVisible(), restoreShown);
        QCOMPARE(dialog.cbWriteToEE->isVisible(), restoreShown);
        // The Default button is disabled only in backup mode.
        QCOMPARE(dialog.btnDefault->isEnabled(), mode != "backup");
        if (mode == "backup") {
            // A backup covers everything.
            for (QCheckBox* box :
                 {dialog.cbKernel, dialog.cbProgram, dialog.cbEE, dialog.cbRetentive, dialog.cbOther}) {
                QVERIFY2(box->isChecked(), qPrintable(box->objectName()));
            }
        } else {
            // The other modes show what the caller puts in.
            QVERIFY(!dialog.cbKernel->isChecked());
        }
    }

    void ReplaceOptionsEnterAnswersCancel() {
        TfmReplaceOptions dialog;
        dialog.SetReplaceMode();
        // Return is pressed first on a check box and then on OK itself. Both times the dialog ends
        // rejected, so Enter answers Cancel wherever the focus is. Only the mouse click on OK
        // accepts.
        WhenShown(&dialog, [&] { QTest::keyClick(dialog.cbEE, Qt::Key_Return); });
        QCOMPARE(dialog.exec(), int(QDialog::Rejected));
        WhenShown(&dialog, [&] { QTest::keyClick(dialog.btnOK, Qt::Key_Return); });
        QCOMPARE(dialog.exec(), int(QDialog::Rejected));
        WhenShown(&dialog, [&] { QTest::mouseClick(dialog.btnOK, Qt::LeftButton); });
        QCOMPARE(dialog.exec(), int(QDialog::Accepted));
    }

    void ReplaceOptionsReplaceLocksKernelAndProgram() {
        TfmReplaceOptions dialog;
        dialog.SetReplaceMode();
        dialog.cbKernel->setChecked(false);
        // Restore is the starting choice, and in restore the Torvi row and backup selectors are
        // disabled.
        QVERIFY(!dialog.cbTorvi->isEnabled());
        QVERIFY(!dialog.cbBackup->isEnabled());

        // Changed from code, the handler runs as for a click.
        dialog.rbReplace->setChecked(true);
        // Checking the radio from code runs the same handler a click would. It enables both
        // selectors and locks the code group.
        QVERIFY(dialog.cbTorvi->isEnabled());
        QVERIFY(dialog.cbBackup->isEnabled());
        QVERIFY(!dialog.gbCode->isEnabled());
        // Kernel was unticked before, and the handler ticks it again. A replace therefore always
        // includes both kernel and program.
        QVERIFY(dialog.cbKernel->isChecked());
        QVERIFY(dialog.cbProgram->isChecked());
        QVERIFY(dialog.gbData->isEnabled());

        // A click on the restore picture selects restore again.
        dialog.show();
        // Image3 and Image4 act like their radio buttons when clicked. The dialog must be shown so
        // that the pictures receive mouse events.
        QTest::mouseClick(dialog.Image3, Qt::LeftButton);
        QVERIFY(dialog.rbRestore->isChecked());
        QVERIFY(dialog.gbCode->isEnabled());
        QVERIFY(!dialog.cbTorvi->isEnabled());
        QTest::mouseClick(dialog.Image4, Qt::LeftButton);
        QVERIFY(dialog.rbReplace->isChecked());
        QVERIFY(!dialog.gbCode->isEnabled());

        // Shown again in restore mode while replace stays selected: the code group is enabled.
        dialog.SetReplaceMode();
        QVERIFY(dialog.rbReplace->isChecked());
        // SetReplaceMode enables the code group again even though the replace radio stays checked.
        // It does not reset the radio, unlike a pass through backup mode in a later test.
        QVERIFY(dialog.gbCode->isEnabled());
    }

    void ReplaceOptionsWriteToEEFollowsEE() {
        TfmReplaceOptions dialog;
        dialog.SetReplaceMode();
        // Restore mode starts with Write to EE ticked.
        QVERIFY(dialog.cbWriteToEE->isChecked());
        dialog.cbEE->setChecked(false);
        // Write to EE is usable only while EE is ticked.
        QVERIFY(!dialog.cbWriteToEE->isEnabled());
        QVERIFY(dialog.cbWriteToEE->isChecked()); // the tick stays, the caller reads it all the same
        dialog.cbEE->setChecked(true);
        // Ticking EE again enables the box again.
        QVERIFY(dialog.cbWriteToEE->isEnabled());
        dialog.cbEE->setChecked(false);
        WhenShown(&dialog, [&] {
            // The disabled state set from code still holds once the dialog is shown, so showing
            // keeps it in step with the EE box.
            QVERIFY(!dialog.cbWriteToEE->isEnabled());
            // reject ends the exec that follows; without it that exec would block.
            dialog.reject();
        });
        dialog.exec();
    }

    void ReplaceOptionsDefaultsAndBackupSelectRestore() {
        TfmReplaceOptions dialog;
        dialog.SetReplaceMode();
        dialog.rbReplace->setChecked(true);
        dialog.cbOther->setChecked(true);
        dialog.cbEE->setChecked(false);
        dialog.cbWriteToEE->setChecked(false);
        dialog.SetBackupMode();
        dialog.SetReplaceMode();
        // Going through backup mode selects restore again, so a replace chosen before does not
        // carry over into the next showing.
        QVERIFY(dialog.rbRestore->isChecked());

        dialog.cbRetentive->setChecked(false);
        // Default ticks kernel, program, EE, retentive and Write to EE, and unticks Other. This
        // undoes every change made above, whichever mode they came from.
        QTest::mouseClick(dialog.btnDefault, Qt::LeftButton);
        QVERIFY(dialog.cbKernel->isChecked());
        QVERIFY(dialog.cbProgram->isChecked());
        QVERIFY(dialog.cbEE->isChecked());
        QVERIFY(dialog.cbRetentive->isChecked());
        QVERIFY(!dialog.cbOther->isChecked());
        QVERIFY(dialog.cbWriteToEE->isChecked());
    }

    void ReplaceOptionsChoosesABackupWithoutRowAndARowWithoutBackup_data() {
        // Each row gives backup numbers and Torvi row numbers. The expected result is the backup
        // with no matching row and the row with no matching backup, or empty when every entry has
        // a partner.
        QTest::addColumn<QStringList>("backups");
        QTest::addColumn<QStringList>("rows");
        QTest::addColumn<QString>("backup");
        QTest::addColumn<QString>("row");
        // Backups 3, 5, 7 against rows 5, 9, 3: backup 7 has no row and row 9 has no backup, so
        // those two are chosen.
        QTest::newRow("both found") << QStringList{"3", "5", "7"} << QStringList{"5", "9", "3"} << "7"
                                    << "9";
        QTest::newRow("every backup has a row") << QStringList{"5"} << QStringList{"5", "9"} << ""
                                                << "9";
        QTest::newRow("every row has a backup") << QStringList{"5", "8"} << QStringList{"8"} << "5"
                                                << "";
        QTest::newRow("nothing listed") << QStringList{} << QStringList{} << ""
                                        << "";
    }

    void ReplaceOptionsChoosesABackupWithoutRowAndARowWithoutBackup() {
        QFETCH(QStringList, backups);
        QFETCH(QStringList, rows);
        QFETCH(QString, backup);
        QFETCH(QString, row);
        TfmReplaceOptions dialog;
        dialog.SetReplaceMode();
        dialog.cbBackup->addItems(backups);
        dialog.cbTorvi->addItems(rows);
        // Text typed into the backup box before showing must be replaced by the chosen backup, or
        // cleared when none qualifies.
        dialog.cbBackup->setEditText("typed before");
        WhenShown(&dialog, [&] {
            QCOMPARE(dialog.cbBackup->currentText(), backup);
            QCOMPARE(dialog.cbTorvi->currentText(), row);
            // The label's text carries a line break after "broken", which the wrapping checks in
            // the next test depend on.
            QVERIFY(dialog.Label6->text().startsWith("Replace broken\n device"));
            dialog.reject();
        });
        dialog.exec();
    }

    // Every caption shows whole with the fonts at hand: each button and check box is as wide as its caption
    // and lies inside its group, the check boxes of a line do not overlap, each group lies inside the dialog,
    // and the wrapped texts have the height their lines need.
    void ReplaceOptionsCaptionsShowWhole_data() {
        QTest::addColumn<QString>("mode");
        QTest::newRow("backup") << "backup";
        QTest::newRow("verify") << "verify";
        QTest::newRow("restore") << "restore";
        // Replace uses the restore layout with the replace radio checked, so its captions and
        // enabled parts differ.
        QTest::newRow("replace") << "replace";
    }

    void ReplaceOptionsCaptionsShowWhole() {
        QFETCH(QString, mode);
        TfmReplaceOptions dialog;
        // Both combo boxes get entries so that the layout is checked with content present.
        dialog.cbBackup->addItems({"11", "14"});
        dialog.cbTorvi->addItems({"11", "12"});
        if (mode == "backup") {
            dialog.SetBackupMode();
        } else if (mode == "verify") {
            dialog.SetVerifyMode();
        } else {
            dialog.SetReplaceMode();
            dialog.rbReplace->setChecked(mode == "replace");
        }
        dialog.show();
        // Widths and positions settle only once the window is laid out and exposed, so the checks
        // wait for that.
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        const QRect inside = dialog.rect();
        for (QAbstractButton* button : dialog.findChildren<QAbstractButton*>()) {
            // Hidden buttons and buttons without a caption have no text to fit, so they are
            // skipped.
            if (!button->isVisibleTo(&dialog) || button->text().isEmpty()) {
                continue;
            }
            const QString name = button->objectName();
            // A push button's size hint adds a style minimum; its caption needs its text and a margin.
            const int needed =
                qobject_cast<QPushButton*>(button) != nullptr
                    ? button->fontMetrics().horizontalAdvance(QString(button->text()).remove('&')) + 8
                    : button->sizeHint().width();
            // The & that marks a mnemonic is not drawn, so it is removed before measuring. A
            // caption "&Default" is measured as "Default".
            QVERIFY2(button->width() >= needed, qPrintable(name));
            const QWidget* parent = button->parentWidget();
            // A button inside a group must stay 2 px clear of the group's left and right borders.
            // A button placed directly on the dialog may use the dialog's whole rect.
            const QRect room = parent == &dialog ? inside : parent->rect().adjusted(2, 0, -2, 0);
            QVERIFY2(room.contains(button->geometry()), qPrintable(name));
        }
        for (QGroupBox* group : {dialog.gbCode, dialog.gbData, dialog.gbRestore}) {
            if (group->isVisibleTo(&dialog)) {
                QVERIFY2(inside.contains(group->geometry()), qPrintable(group->objectName()));
            }
        }
        // The code and data groups must not overlap, and neither may the EE and Write to EE boxes
        // on their shared line.
        QVERIFY(!dialog.gbCode->geometry().intersects(dialog.gbData->geometry()));
        QVERIFY(!dialog.cbEE->geometry().intersects(dialog.cbWriteToEE->geometry()));
        for (QLabel* label : {dialog.Label5, dialog.Label6}) {
            // heightForWidth gives the height the wrapped text needs at the label's current width.
            // A shorter label would cut off its last lines.
            QVERIFY2(label->heightForWidth(label->width()) <= label->height(),
                     qPrintable(label->objectName()));
            // A label's geometry is relative to its parent, so it is compared with the group's own
            // rect rather than the dialog's.
            QVERIFY(dialog.gbRestore->rect().contains(label->geometry()));
        }
        // The buttons keep their places at the bottom corners.
        QCOMPARE(dialog.btnCancel->geometry().right(), dialog.width() - 8);
        // The Default button sits 8 px from the left edge, mirroring Cancel's 8 px from the right.
        QCOMPARE(dialog.btnDefault->x(), 8);
    }

    // -- progress ---------------------------------------------------------------------------------------

    void ProgressBands_data() {
        using L = TfmProgress::BandLook;
        // current is the step being run, a TProgressInfo value carried as an int.
        QTest::addColumn<int>("current");
        QTest::addColumn<QVector<bool>>("flags"); // kernel, program, EE, retentive, other
        // Code cylinder bottom to top (none, kernel, program), data cylinder bottom to top (other,
        // retentive, EE).
        QTest::addColumn<QVector<TfmProgress::BandLook>>("code");
        QTest::addColumn<QVector<TfmProgress::BandLook>>("data");
        // The rows follow one rule. The current step's selected thirds are tinted, the selected
        // thirds of earlier steps are plain, and unselected or later thirds are washed. The code
        // cylinder's bottom third has no part and is always washed.
        QTest::newRow("backup, data step")
            << int(piData) << QVector<bool>{true, true, true, true, true}
            << QVector<L>{L::Washed, L::Plain, L::Plain} << QVector<L>{L::Tinted, L::Tinted, L::Tinted};
        QTest::newRow("restore of the program alone, program step")
            << int(piProgram) << QVector<bool>{false, true, false, false, false}
            << QVector<L>{L::Washed, L::Washed, L::Tinted} << QVector<L>{L::Washed, L::Washed, L::Washed};
        // Program is selected, but its step comes after kernel, so it is still washed.
        QTest::newRow("backup, kernel step")
            << int(piKernel) << QVector<bool>{true, true, true, true, true}
            << QVector<L>{L::Washed, L::Tinted, L::Washed} << QVector<L>{L::Washed, L::Washed, L::Washed};
        QTest::newRow("backup, program step")
            << int(piProgram) << QVector<bool>{true, true, true, true, true}
            << QVector<L>{L::Washed, L::Plain, L::Tinted} << QVector<L>{L::Washed, L::Washed, L::Washed};
        QTest::newRow("verify of EE data alone")
            << int(piData) << QVector<bool>{false, false, true, false, false}
            << QVector<L>{L::Washed, L::Washed, L::Washed} << QVector<L>{L::Washed, L::Washed, L::Tinted};
    }

    void ProgressBands() {
        QFETCH(int, current);
        QFETCH(QVector<bool>, flags);
        QFETCH(QVector<TfmProgress::BandLook>, code);
        QFETCH(QVector<TfmProgress::BandLook>, data);
        TfmProgress dialog;
        // TSelectedParts takes kernel, program, then a group of EE, retentive and other, which is
        // the order of the flags column.
        dialog.PrepareProgress({static_cast<TProgressInfo>(current)},
                               TSelectedParts{flags[0], flags[1], {flags[2], flags[3], flags[4]}});
        for (int third = 0; third < 3; ++third) {
            QCOMPARE(dialog.CodeBand(third), code[third]);
            QCOMPARE(dialog.DataBand(third), data[third]);
        }
        // The pictures shown: blue where tinted, lighter than the plain cylinder where washed.
        QLabel plain;
        // An untinted cylinder rendered at the same 64 px gives the reference colour for each
        // third.
        plain.setPixmap(RenderPicture("progress-cylinder", 64));
        const auto check = [&](const QLabel* shown, const QVector<TfmProgress::BandLook>& looks,
                               const char* which) {
            for (int third = 0; third < 3; ++third) {
                const QPoint at = BandCentre(third);
                const QColor seen = PixelAt(shown, at.x(), at.y());
                const QColor base = PixelAt(&plain, at.x(), at.y());
                const QString where = QString("%1 cylinder, third %2").arg(which).arg(third);
                switch (looks[third]) {
                case TfmProgress::BandLook::Plain:
                    QVERIFY2(seen == base, qPrintable(where));
                    break;
                case TfmProgress::BandLook::Tinted:
                    // Tinted means blue exceeds red by more than 60 and the pixel differs from the
                    // plain one.
                    QVERIFY2(seen.blue() > seen.red() + 60 && seen != base, qPrintable(where));
                    break;
                case TfmProgress::BandLook::Washed:
                    // Washed means the pixel's HSL lightness is more than 25 above that of the
                    // plain cylinder.
                    QVERIFY2(seen.lightness() > base.lightness() + 25, qPrintable(where));
                    break;
                }
            }
        };
        check(dialog.imgCode, code, "code");
        check(dialog.imgData, data, "data");
    }

    void ProgressShowsWithoutWaitingAndCancels() {
        TfmProgress dialog;
        // ShowForm returns at once and leaves a modeless window, so the caller keeps running its
        // operation while the dialog is up.
        dialog.ShowForm("Backup", "Saving kernel backup from Torvi 12", true, TProgressBarStyle::pbstNormal);
        QVERIFY(dialog.isVisible());
        QVERIFY(!dialog.isModal());
        QCOMPARE(dialog.windowTitle(), QString("Backup"));
        QCOMPARE(dialog.Label1->text(), QString("Saving kernel backup from Torvi 12"));
        // A new showing starts the bar at its minimum.
        QCOMPARE(dialog.pbProgress->value(), dialog.pbProgress->minimum());
        QVERIFY(!dialog.Canceled);

        QTest::mouseClick(dialog.btnCancel, Qt::LeftButton);
        // Cancel only raises the flag. The window stays up until the caller finishes and calls
        // HideForm.
        QVERIFY(dialog.Canceled);
        QVERIFY(dialog.isVisible());
        dialog.ShowForm("Backup", "Saving program backup from Torvi 12", true, TProgressBarStyle::pbstNormal);
        // Each ShowForm clears Canceled, so a cancel of one operation does not stop the next.
        QVERIFY(!dialog.Canceled);

        // Escape and the close box cancel as well; the window stays until the operation ends.
        QTest::keyClick(&dialog, Qt::Key_Escape);
        QVERIFY(dialog.Canceled);
        dialog.ShowForm("Backup", "x", true, TProgressBarStyle::pbstNormal);
        // A close request is turned into a cancel and does not hide the window.
        dialog.close();
        QVERIFY(dialog.Canceled);
        QVERIFY(dialog.isVisible());

        dialog.HideForm();
        QVERIFY(!dialog.isVisible());
    }

    // A transfer moves the bar hundreds of times a second: each move sets the bar at once, but the bar is
    // painted only when the window's messages are processed, and then at its last position.
    void ProgressBarMovesAtOnceAndIsPaintedAtItsLastPosition() {
        TfmProgress dialog;
        dialog.ShowForm("Backup", "Saving program backup from Torvi 12", true, TProgressBarStyle::pbstNormal);
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        // The filter counts paint events on the bar and records the value at each paint. It
        // returns false, so painting still happens.
        struct PaintWatch : QObject {
            const QProgressBar* Bar = nullptr;
            int Paints = 0;
            int PaintedValue = -1;
            bool eventFilter(QObject*, QEvent* event) override {
                if (event->type() == QEvent::Paint) {
                    ++Paints;
                    PaintedValue = Bar->value();
                }
                return false;
            }
        } watch;
        watch.Bar = dialog.pbProgress;
        dialog.pbProgress->installEventFilter(&watch);
        // Paints pending from the showing are processed first, and the count is then reset, so
        // only paints caused by the moves are counted.
        QCoreApplication::processEvents();
        watch.Paints = 0;

        // The loop makes 101 moves, from 0 to 1000 in steps of 10. No events are processed between
        // them.
        for (int position = 0; position <= 1000; position += 10) {
            dialog.MoveBar(1000, position);
            QCOMPARE(dialog.pbProgress->minimum(), 0);
            QCOMPARE(dialog.pbProgress->maximum(), 1000);
            QCOMPARE(dialog.pbProgress->value(), position);
        }
        // No paint happened during the loop, so a move never forces an immediate repaint.
        QCOMPARE(watch.Paints, 0);
        // This is not achieved by turning the bar's updates off.
        QVERIFY(dialog.pbProgress->updatesEnabled());
        // QTRY_VERIFY processes events until the condition holds. The paints that then happen show
        // only the final value, 1000.
        QTRY_VERIFY(watch.Paints > 0 && watch.PaintedValue == 1000);

        // A new range (the next transfer) is taken at once as well.
        dialog.MoveBar(50, 5);
        QCOMPARE(dialog.pbProgress->maximum(), 50);
        QCOMPARE(dialog.pbProgress->value(), 5);
        // The bar at 5 of 50 is painted once events are processed again.
        QTRY_COMPARE(watch.PaintedValue, 5);
        dialog.HideForm();
    }

    void ProgressWithoutCancelButtonUntilHidden() {
        TfmProgress dialog;
        dialog.ShowForm("Restore", "Starting", false, TProgressBarStyle::pbstMarquee);
        QVERIFY(!dialog.btnCancel->isVisible());
        // Qt shows a busy indicator when minimum and maximum are both 0.
        QCOMPARE(dialog.pbProgress->maximum(), 0); // marquee
        QTest::keyClick(&dialog, Qt::Key_Escape);
        // Without a Cancel button, Escape does not cancel.
        QVERIFY(!dialog.Canceled);
        dialog.HideForm();
        dialog.ShowForm("Restore", "Writing", true, TProgressBarStyle::pbstNormal);
        // The next showing with a Cancel button and normal style brings the button back and gives
        // the bar a positive range.
        QVERIFY(dialog.btnCancel->isVisible());
        QVERIFY(dialog.pbProgress->maximum() > 0);
        dialog.HideForm();
    }

    // -- help and about ---------------------------------------------------------------------------------

    void HelpLoadsItsFileOnceFound() {
        QTemporaryDir dir;
        TfmHelp help;
        // The file does not exist yet, so the first showing leaves the text empty.
        help.HelpFile = dir.filePath("Readme.txt");
        WhenShown(&help, [&] { QTest::keyClick(&help, Qt::Key_Escape); });
        help.exec();
        QCOMPARE(help.Memo1->toPlainText(), QString());

        {
            QFile file(help.HelpFile);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("First text\nsecond line\n");
        }
        WhenShown(&help, [&] { QTest::keyClick(help.Button1, Qt::Key_Return); });
        help.exec();
        // Once the file exists, the next showing loads its text as written.
        QCOMPARE(help.Memo1->toPlainText(), QString("First text\nsecond line\n"));

        {
            QFile file(help.HelpFile);
            QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
            file.write("Changed later");
        }
        WhenShown(&help, [&] { QTest::mouseClick(help.Button1, Qt::LeftButton); });
        help.exec();
        // After one load the file is not read again, so a later change to it is not shown.
        QCOMPARE(help.Memo1->toPlainText(), QString("First text\nsecond line\n"));
        QVERIFY(help.Memo1->isReadOnly());
    }

    void AboutShowsNameAndVersionAndClosesOnEscape() {
        TfmAbout about;
        QCOMPARE(about.lblProgramName->text(), QString("TorviBackup"));
        // The version label shows the first three fields of the program's version.
        QCOMPARE(about.lblVersionNum->text(), GetVersionString(3));
        QCOMPARE(about.windowTitle(), QString("About"));
        WhenShown(&about, [&] { QTest::keyClick(&about, Qt::Key_Escape); });
        about.exec();
        QVERIFY(!about.isVisible());
    }

    // -- pictures for a person to look at ---------------------------------------------------------------

    void PicturesOfTheDialogs() {
        AdapterPlatformScope adapters(TwoAdapters());
        // Shows each dialog, waits until it is exposed, and saves a grab as a PNG named after the
        // dialog. The pictures are not compared with anything.
        const auto save = [](QWidget* dialog, const char* name) {
            dialog->show();
            QVERIFY(QTest::qWaitForWindowExposed(dialog));
            const QString path = QStringLiteral(TORVI_TEST_OUTPUT_DIR "/%1.png").arg(QLatin1String(name));
            QVERIFY2(dialog->grab().save(path), qPrintable(path));
            dialog->hide();
        };
        TfmOptions options;
        options.EthernetAdapterID = "lo";
        save(&options, "dialog-setup");
        TfmReplaceOptions replace;
        replace.cbBackup->addItems({"11", "14"});
        replace.cbTorvi->addItems({"11", "12"});
        replace.SetReplaceMode();
        save(&replace, "dialog-restore");
        replace.rbReplace->setChecked(true);
        save(&replace, "dialog-replace");
        replace.SetBackupMode();
        save(&replace, "dialog-backup");
        TfmProgress progress;
        progress.PrepareProgress({piProgram}, TSelectedParts{true, true, {true, true, false}});
        progress.ShowForm("Backup", "Saving program backup from Torvi 12", true,
                          TProgressBarStyle::pbstNormal);
        // The value is set directly so the saved picture shows a partly filled bar.
        progress.pbProgress->setValue(40);
        save(&progress, "dialog-progress");
        progress.HideForm();
        TfmAbout about;
        save(&about, "dialog-about");
        TfmSelectVars select;
        save(&select, "dialog-select-variables");
    }
};

TORVI_APP_TEST_MAIN(TestDialogs)
#include "test_Dialogs.moc"
