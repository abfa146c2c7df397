#pragma once

// Shared set-up of the application tests: the offscreen platform, the settings in a temporary folder
// (QSettings' user scope points there), and for tests that create communicators a network namespace of
// their own with only loopback up.

#include "NetworkIsolation.h"
#include "uEthernetUtils.h"

#include <functional>

#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

namespace torvi::test {

// The temporary folder of the test run.
inline QString& TestRunFolder() {
    static QString folder;
    return folder;
}

// The folder the settings live in during the current test.
inline QString& SettingsFolder() {
    static QString folder;
    return folder;
}

// The settings file the application uses.
inline QString SettingsFile() {
    return SettingsFolder() + QStringLiteral("/Pellandor/TorviBackup.ini");
}

// Starts with no settings: a fresh folder, so that no settings read before (QSettings keeps what it
// read of a file) carry over.
inline void ClearSettings() {
    static int generation = 0;
    SettingsFolder() = TestRunFolder() + QStringLiteral("/settings-%1").arg(++generation);
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, SettingsFolder());
}

// Writes the settings file with the given INI text.
inline void WriteSettings(const QByteArray& ini) {
    QDir().mkpath(SettingsFolder() + QStringLiteral("/Pellandor"));
    QFile file(SettingsFile());
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(ini);
}

// Runs `whileShown` on the modal dialog once it is shown by the call that follows; `whileShown` ends the
// dialog (accept, reject, a click).
inline void WhenShown(QDialog* dialog, std::function<void()> whileShown) {
    QTimer::singleShot(0, dialog, [dialog, whileShown] {
        QTRY_VERIFY(dialog->isVisible());
        whileShown();
        if (dialog->isVisible()) {
            dialog->reject();
        }
    });
}

// The machine as the application sees it: a plant adapter that holds the local address, and loopback.
inline TAdapterPlatform TwoAdapters() {
    TAdapterPlatform platform;
    platform.Adapters = [] {
        return std::vector<TAdapterRecord>{{"eth7", "Plant network", "10.1.2.3", "255.255.255.0", "10.1.2.1"},
                                           {"lo", "Loopback", "127.0.0.1", "255.0.0.0", ""}};
    };
    platform.LocalAddresses = [] { return std::vector<std::string>{"10.1.2.3"}; };
    platform.ResolveHost = [](const std::string&) { return std::vector<std::string>{}; };
    return platform;
}

// Puts adapter services in place for its lifetime.
struct AdapterPlatformScope {
    explicit AdapterPlatformScope(TAdapterPlatform platform)
        : previous(SetAdapterPlatform(std::move(platform))) {}
    ~AdapterPlatformScope() { SetAdapterPlatform(previous); }
    AdapterPlatformScope(const AdapterPlatformScope&) = delete;
    AdapterPlatformScope& operator=(const AdapterPlatformScope&) = delete;
    TAdapterPlatform previous;
};

template <typename TestObject>
int RunAppTest(int argc, char** argv, bool isolateNetwork) {
    if (isolateNetwork) {
        IsolateNetworkOrDie();
    }
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("TorviBackup"));
    QTemporaryDir folder;
    TestRunFolder() = folder.path();
    ClearSettings();
    TestObject test;
    return QTest::qExec(&test, argc, argv);
}

} // namespace torvi::test

#define TORVI_APP_TEST_MAIN(TestObject)                                                                      \
    int main(int argc, char** argv) {                                                                        \
        return torvi::test::RunAppTest<TestObject>(argc, argv, false);                                       \
    }

#define TORVI_APP_TEST_MAIN_ISOLATED(TestObject)                                                             \
    int main(int argc, char** argv) {                                                                        \
        return torvi::test::RunAppTest<TestObject>(argc, argv, true);                                        \
    }
