/*
 * Sets up the shared benchmark plant: an application on the offscreen platform unless
 * QT_QPA_PLATFORM is already set, settings in a temporary folder, and one simulated controller
 * sized by the command-line options, shown by the main window. RunConfirmedBackup runs the backup
 * workflow and presses the dialog's OK itself.
 */
#include "AppBench.h"

#include "BackupWorkflow.h"
#include "Forms.h"
#include "fMain.h"
#include "fReplaceOptions.h"

#include <QPushButton>
#include <QSettings>
#include <QTimer>

namespace torvi::bench {

AppBenchOptions AppBenchOptions::FromArguments(int argc, char** argv) {
    AppBenchOptions options;
    options.repetitions = IntOption(argc, argv, "--repetitions", options.repetitions);
    options.kernelBytes = IntOption(argc, argv, "--kernel-bytes", options.kernelBytes);
    options.programBytes = IntOption(argc, argv, "--program-bytes", options.programBytes);
    options.variables = IntOption(argc, argv, "--variables", options.variables);
    return options;
}

AppBenchPlant::AppBenchPlant(int& argc, char** argv, const AppBenchOptions& Options) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    fApplication = std::make_unique<QApplication>(argc, argv);
    QApplication::setApplicationName(QStringLiteral("TorviBackup"));
    QApplication::setOrganizationName(QStringLiteral("Pellandor"));
    // Settings go to the temporary folder, so a benchmark run never reads or writes the user's
    // own.
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, fSettingsFolder.path());

    sim::SimControllerConfig config = ControllerConfig();
    config.KernelSize = static_cast<std::size_t>(Options.kernelBytes);
    config.ChangeEveryMs = 0;
    SizeVariables(config, Options.variables);
    SizeProgram(config, static_cast<std::size_t>(Options.programBytes));
    fController = &StartController(fSimulator, config);

    fSession = std::make_unique<test::AppSession>(QString::number(ControllerNAD));
    fmMain->show();
    SetBenchExchange(*fmMain->Context().TorviComm);
    fRow = fmMain->Tree().FindNodeByNAD(ControllerNAD);
}

AppBenchPlant::~AppBenchPlant() {
    fSession.reset();
    fSimulator.Stop();
}

WorkflowContext& AppBenchPlant::Context() {
    return fmMain->Context();
}

void RunConfirmedBackup(WorkflowContext& Context, const std::function<void()>& Confirmed) {
    QTimer confirm;
    QObject::connect(&confirm, &QTimer::timeout, [&] {
        if (fmReplaceOptions->isVisible()) {
            // Stopping first makes sure OK is pressed only once, even if the dialog is still
            // visible on a later pass.
            confirm.stop();
            if (Confirmed) {
                Confirmed();
            }
            fmReplaceOptions->findChild<QPushButton*>(QStringLiteral("btnOK"))->click();
        }
    });
    // The timer starts before the workflow because the dialog is shown inside acBackupExecute, and
    // the timer's zero-interval passes run while that call waits for the user's answer.
    confirm.start(0);
    BackupWorkflow(Context).acBackupExecute();
}

} // namespace torvi::bench
