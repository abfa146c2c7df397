#pragma once

// The application started for an end-to-end test or a workflow benchmark: the current folder is a fresh
// temporary one (the backup files land there), the settings are those of a plant on loopback (adapter
// "lo" and the controllers known from earlier runs), and the seven windows are created. The caller points
// QSettings' user scope at a folder of its own first. When the session ends, the windows go (the main
// window writes its settings), the current folder is the one before, and the settings are cleared.

#include "Forms.h"
#include "Settings.h"

#include <QDir>
#include <QSettings>
#include <QString>
#include <QTemporaryDir>

namespace torvi::test {

class AppSession {
public:
    // TorviNADs and NewNADs as the settings hold them ("11,12"); a null TorviNADs writes neither.
    explicit AppSession(const QString& TorviNADs = QString(), const QString& NewNADs = QString())
        : fPreviousDir(QDir::currentPath()) {
        QDir::setCurrent(fFolder.path());
        ClearSettings();
        {
            Settings store;
            store.WriteString(Settings::EthernetAdapterID, QStringLiteral("lo"));
            if (!TorviNADs.isNull()) {
                store.WriteString(Settings::TorviNADs, TorviNADs);
                store.WriteString(Settings::NewNADs, NewNADs);
            }
            store.Save();
        }
        CreateForms();
    }
    ~AppSession() {
        DestroyForms();
        QDir::setCurrent(fPreviousDir);
        ClearSettings();
    }
    AppSession(const AppSession&) = delete;
    AppSession& operator=(const AppSession&) = delete;

    // The current folder of the session.
    QString Folder() const { return fFolder.path(); }

    static void ClearSettings() {
        QSettings store(QSettings::IniFormat, QSettings::UserScope, QStringLiteral("Pellandor"),
                        QStringLiteral("TorviBackup"));
        store.clear();
        store.sync();
    }

private:
    QTemporaryDir fFolder;
    QString fPreviousDir;
};

} // namespace torvi::test
