// The help window with the shipped help text: shown in a fixed-width font without wrapping, every line
// fits the box at its designed size, so underlines and aligned columns stay as written; and the text
// describes every part of the tool.

#include "AppTest.h"
#include "fHelp.h"

#include <QFontInfo>
#include <QPlainTextEdit>
#include <QScrollBar>

using namespace torvi;
using namespace torvi::test;

namespace {

const QString ShippedHelp = QStringLiteral(QT_TESTCASE_SOURCEDIR "/../../resources/Readme.txt");

QString ShippedText() {
    QFile file(ShippedHelp);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

} // namespace

class TestHelp : public QObject {
    Q_OBJECT

private slots:
    void TheHelpTextReadsAsWrittenInTheBox() {
        TfmHelp help;
        help.HelpFile = ShippedHelp;
        auto* memo = help.findChild<QPlainTextEdit*>(QStringLiteral("Memo1"));
        QVERIFY(memo != nullptr);
        int horizontalRange = -1;
        WhenShown(&help, [&] {
            horizontalRange = memo->horizontalScrollBar()->maximum();
            help.grab().save(QStringLiteral(TORVI_TEST_OUTPUT_DIR "/dialog-help.png"));
        });
        help.exec();
        QCOMPARE(memo->toPlainText(), ShippedText());
        QVERIFY(QFontInfo(memo->font()).fixedPitch());
        QCOMPARE(memo->lineWrapMode(), QPlainTextEdit::NoWrap);
        // No line is wider than the box: nothing to scroll sideways.
        QCOMPARE(horizontalRange, 0);
        QVERIFY(!ShippedText().contains(QLatin1Char('\t')));
    }

    void TheHelpTextDescribesTheWholeTool_data() {
        QTest::addColumn<QString>("heading");
        for (const char* heading : {"Setup", "The controller list", "Scan", "Backup", "Verify",
                                    "Restore and replace", "Delete", "Select variables", "Cancel"}) {
            QTest::newRow(heading) << QString::fromLatin1(heading);
        }
    }
    void TheHelpTextDescribesTheWholeTool() {
        QFETCH(QString, heading);
        // A heading is a line of its own, underlined to its length.
        const QString underlined = QStringLiteral("\n%1\n%2\n").arg(heading, QString(heading.size(), '-'));
        QVERIFY2(ShippedText().contains(underlined), qPrintable(heading));
    }
};

TORVI_APP_TEST_MAIN(TestHelp)
#include "test_Help.moc"
