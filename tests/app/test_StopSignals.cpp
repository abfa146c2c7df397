// The tool itself, stopped by a signal from outside (a logout, Ctrl+C or a closed terminal): it closes as
// the user would close it and saves its settings, instead of dying with them unsaved.

#include "AppTest.h"

#include <csignal>

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QThread>

using namespace torvi::test;

namespace {

// True once the process catches the signal (its handler is in place), per /proc/<pid>/status.
bool Catches(qint64 Pid, int Signal) {
    QFile status(QStringLiteral("/proc/%1/status").arg(Pid));
    if (!status.open(QIODevice::ReadOnly))
        return false;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("SigCgt:")) {
            bool ok = false;
            const quint64 mask = line.mid(7).trimmed().toULongLong(&ok, 16);
            return ok && (mask >> (Signal - 1) & 1U) != 0;
        }
    }
    return false;
}

} // namespace

class TestStopSignals : public QObject {
    Q_OBJECT

private slots:
    void AStopSignalClosesTheToolWithItsSettingsSaved_data() {
        QTest::addColumn<int>("signal");
        QTest::newRow("SIGTERM") << int(SIGTERM);
        QTest::newRow("SIGINT") << int(SIGINT);
        QTest::newRow("SIGHUP") << int(SIGHUP);
    }
    void AStopSignalClosesTheToolWithItsSettingsSaved() {
        QFETCH(int, signal);
        QTemporaryDir folder;
        const QString settings = folder.path() + QStringLiteral("/config/Pellandor/TorviBackup.ini");
        QVERIFY(QDir().mkpath(folder.path() + QStringLiteral("/config/Pellandor")));
        {
            // Two known controllers and no window size: the tool writes the size whenever it saves.
            QFile file(settings);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("[General]\nTorviNADs=11,12\nEthernetAdapterID=lo\n");
        }

        QProcess tool;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"), folder.path() + QStringLiteral("/config"));
        tool.setProcessEnvironment(environment);
        tool.setWorkingDirectory(folder.path());
        tool.setProcessChannelMode(QProcess::ForwardedChannels);
        tool.start(QStringLiteral(TORVI_APP_PROGRAM), {});
        QVERIFY(tool.waitForStarted());

        QElapsedTimer waited;
        waited.start();
        while (!Catches(tool.processId(), signal) && tool.state() == QProcess::Running &&
               waited.elapsed() < 60000) {
            QThread::msleep(10);
        }
        QVERIFY2(Catches(tool.processId(), signal), "the tool never took the signal over");
        ::kill(static_cast<pid_t>(tool.processId()), signal);
        QVERIFY(tool.waitForFinished(60000));
        QCOMPARE(tool.exitStatus(), QProcess::NormalExit);
        QCOMPARE(tool.exitCode(), 0);

        QSettings saved(settings, QSettings::IniFormat);
        QVERIFY(saved.contains(QStringLiteral("Width")));
        QCOMPARE(saved.value(QStringLiteral("TorviNADs")).toString(), QStringLiteral("11,12"));
    }
};

TORVI_APP_TEST_MAIN_ISOLATED(TestStopSignals)
#include "test_StopSignals.moc"
