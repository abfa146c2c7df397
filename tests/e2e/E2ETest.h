#pragma once

// Shared set-up of the end-to-end tests: the real application windows under the offscreen platform, the
// settings in a temporary folder, a temporary current directory per test (the backup files land there),
// and simulated controllers on loopback inside the process's own network namespace.

#include "AppSession.h"
#include "Forms.h"
#include "NetworkIsolation.h"
#include "PermissionChecks.h"
#include "QuietClock.h"
#include "Settings.h"
#include "Simulator.h"
#include "fMain.h"
#include "fProgress.h"
#include "fReplaceOptions.h"

#include <cstdio>
#include <functional>
#include <list>
#include <memory>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

namespace torvi::e2e {

using Bytes = std::vector<std::uint8_t>;

// What runs at every reading of a session communicator's clock: when each exchange begins to wait for its
// answer, and at every pass of that wait.
inline std::list<std::function<void()>>& AtClockReadings() {
    static std::list<std::function<void()>> readers;
    return readers;
}

// Runs Reader at every reading of a session communicator's clock while it exists.
class AtEveryClockReading {
public:
    explicit AtEveryClockReading(std::function<void()> Reader)
        : fEntry(AtClockReadings().insert(AtClockReadings().end(), std::move(Reader))) {}
    ~AtEveryClockReading() { AtClockReadings().erase(fEntry); }
    AtEveryClockReading(const AtEveryClockReading&) = delete;
    AtEveryClockReading& operator=(const AtEveryClockReading&) = delete;

private:
    std::list<std::function<void()>>::iterator fEntry;
};

// A small second-generation controller: quick to back up, values that stay put.
inline sim::SimControllerConfig SmallController(std::uint32_t NAD) {
    sim::SimControllerConfig config;
    config.NAD = NAD;
    config.Address = "127.0.0." + std::to_string(NAD);
    config.Seed = NAD;
    config.KernelSize = 12 * 1024;
    config.ProgramCodeSize = 10 * 1024;
    config.VariableCount = 60;
    config.Files = {{"notes.txt", 700}};
    config.ChangeEveryMs = 0;
    return config;
}

// Simulated controllers for one test; stopped when it ends.
class Plant {
public:
    explicit Plant(const std::vector<sim::SimControllerConfig>& Controllers,
                   sim::SimulatorOptions Options = sim::SimulatorOptions())
        : fSimulator(std::move(Options)) {
        for (const auto& config : Controllers) {
            fSimulator.Add(config);
        }
        std::string error;
        fStarted = fSimulator.Start(error);
        fError = QString::fromStdString(error);
    }
    bool Started() const { return fStarted; }
    const QString& Error() const { return fError; }
    sim::SimController& Controller(std::uint32_t NAD) const { return *fSimulator.Find(NAD); }
    // The controllers in the order they were given.
    const std::vector<std::unique_ptr<sim::SimController>>& Controllers() const {
        return fSimulator.Controllers();
    }

private:
    sim::Simulator fSimulator;
    bool fStarted = false;
    QString fError;
};

// The application for one test: a fresh current directory and settings, the seven windows, the
// communicator on the loopback adapter. The remembered rows come from the settings. The communicator's reply
// times and discovery count quiet milliseconds (QuietClock.h), so an answer under way is never missed
// however busy the machine is.
class Session : public test::AppSession {
public:
    explicit Session(const QString& TorviNADs = QString(), const QString& NewNADs = QString())
        : AppSession(TorviNADs, NewNADs) {
        fmMain->Context().TorviComm->SetTickCounter([clock = test::QuietClock().Counter()] {
            for (const auto& reader : AtClockReadings()) {
                reader();
            }
            return clock();
        });
    }

    TfmMain& Main() const { return *fmMain; }

    // The row of the controller NAD, or nullptr.
    TNodeData* Row(int NAD) const { return fmMain->Tree().FindNodeByNAD(NAD); }
    // The NADs of the rows in tree order.
    QList<int> RowNADs() const {
        QList<int> NADs;
        for (int row = 0; row < fmMain->Tree().rowCount(); ++row) {
            NADs << fmMain->Tree().Node(row)->NAD();
        }
        return NADs;
    }

    // Shorter replies for tests whose controllers fail to answer on purpose.
    void ShortWaits() const {
        fmMain->Context().TorviComm->SetWaitTime(40);
        fmMain->Context().TorviComm->SetNoRetires(1);
    }

    // Runs the backup action as a click would, confirming the dialog.
    void RunBackup() const {
        ConfirmWhenShown();
        fmMain->findChild<QAction*>(QStringLiteral("acBackup"))->trigger();
    }

    // Presses OK in the confirmation dialog once it shows.
    static void ConfirmWhenShown() {
        auto* timer = new QTimer(fmReplaceOptions);
        QObject::connect(timer, &QTimer::timeout, timer, [timer] {
            if (fmReplaceOptions->isVisible()) {
                timer->stop();
                timer->deleteLater();
                fmReplaceOptions->btnOK->click();
            }
        });
        timer->start(0);
    }
};

// Replies awaited long enough for a loaded machine (as with the extra time-out and retries).
inline void PatientWaits(const Session& Backup) {
    Backup.Main().Context().TorviComm->SetWaitTime(1000);
    Backup.Main().Context().TorviComm->SetNoRetires(10);
}

// Runs Action once as soon as Condition holds, looked at from the event loop and at every exchange of a
// session's communicator: during a transfer this lands in the middle of it, however quickly the machine
// runs the exchanges (the window's events are processed at most once a millisecond).
class WhenDuringTransfer : public QObject {
public:
    WhenDuringTransfer(std::function<bool()> Condition, std::function<void()> Action)
        : fCondition(std::move(Condition)), fAction(std::move(Action)) {
        connect(&fTimer, &QTimer::timeout, this, [this] { Check(); });
        fTimer.start(0);
    }
    bool Done() const { return fDone; }

private:
    void Check() {
        if (!fDone && fCondition()) {
            fDone = true;
            fTimer.stop();
            fAction();
        }
    }

    std::function<bool()> fCondition;
    std::function<void()> fAction;
    QTimer fTimer;
    bool fDone = false;
    AtEveryClockReading fReader{[this] { Check(); }};
};

// True while the progress dialog shows the step whose caption begins with Caption, past Share of it.
inline bool ProgressAt(const QString& Caption, double Share) {
    if (fmProgress == nullptr || !fmProgress->isVisible() ||
        !fmProgress->Label1->text().startsWith(Caption)) {
        return false;
    }
    const int maximum = fmProgress->pbProgress->maximum();
    return maximum > 0 && fmProgress->pbProgress->value() > maximum * Share;
}

// Every message box the application shows from now on is answered with OK; their texts are collected.
class AnswerBoxes : public QObject {
public:
    AnswerBoxes() {
        connect(&fTimer, &QTimer::timeout, this, [this] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (box != nullptr && box->isVisible()) {
                fTexts << box->text();
                box->button(QMessageBox::Ok)->click();
            }
        });
        fTimer.start(0);
    }
    const QStringList& Texts() const { return fTexts; }

private:
    QTimer fTimer;
    QStringList fTexts;
};

inline QByteArray ReadFile(const QString& Name) {
    QFile file(Name);
    if (!file.open(QIODevice::ReadOnly)) {
        return {};
    }
    return file.readAll();
}

inline QByteArray AsBytes(const Bytes& Data) {
    return QByteArray(reinterpret_cast<const char*>(Data.data()), static_cast<qsizetype>(Data.size()));
}

template <typename TestObject>
int RunE2ETest(int argc, char** argv) {
    torvi::test::IsolateNetworkOrDie();
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("TorviBackup"));
    QApplication::setOrganizationName(QStringLiteral("Pellandor"));
    QTemporaryDir settings;
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, settings.path());
    TestObject test;
    return QTest::qExec(&test, argc, argv);
}

// Makes a file unreadable, also for a process that may override file permissions: the file loses its
// permissions and this thread its capability to override them. Undone when it goes.
class UnreadableFile {
public:
    explicit UnreadableFile(const QString& FileName) : fFile(QFile::encodeName(FileName).toStdString()) {
        ::chmod(fFile.c_str(), 0);
        fBind.emplace();
    }
    ~UnreadableFile() {
        fBind.reset();
        ::chmod(fFile.c_str(), 0644);
    }
    UnreadableFile(const UnreadableFile&) = delete;
    UnreadableFile& operator=(const UnreadableFile&) = delete;
    bool Effective() const {
        FILE* file = std::fopen(fFile.c_str(), "rb");
        if (file == nullptr) {
            return true;
        }
        std::fclose(file);
        return false;
    }

private:
    std::string fFile;
    std::optional<test::PermissionsBind> fBind;
};

} // namespace torvi::e2e

#define TORVI_E2E_TEST_MAIN(TestObject)                                                                      \
    int main(int argc, char** argv) {                                                                        \
        return torvi::e2e::RunE2ETest<TestObject>(argc, argv);                                               \
    }
