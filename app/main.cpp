// TorviBackup: backs up, verifies and restores the kernel, program and data of Torvi controllers.

#include "Forms.h"
#include "StopSignals.h"
#include "fMain.h"
#include "uFileUtils.h"

#include <QApplication>

int main(int argc, char* argv[]) {
    QApplication application(argc, argv);
    QApplication::setApplicationName(QString::fromLatin1(torvi::ApplicationTitle));
    QApplication::setOrganizationName(QStringLiteral("Pellandor"));
    torvi::CreateForms();
    torvi::fmMain->show();
    torvi::CloseOnStopSignals();
    const int result = QApplication::exec();
    torvi::DestroyForms();
    return result;
}
