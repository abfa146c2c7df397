#pragma once

// What the workflow benchmarks share: the application in the offscreen window with its settings and
// working folder in temporary folders, one simulated controller of the chosen sizes on loopback, the main
// window's communicator set for benchmarking, and a backup run with its confirmation pressed at once.

#include "AppSession.h"
#include "NodeData.h"
#include "SimulatedLink.h"
#include "WorkflowContext.h"

#include <functional>
#include <memory>

#include <QApplication>
#include <QTemporaryDir>

namespace torvi::bench {

// The command-line options both benchmarks take.
struct AppBenchOptions {
    int repetitions = 5;
    int kernelBytes = 256 * 1024;
    int programBytes = 900000;
    int variables = 5000;

    static AppBenchOptions FromArguments(int argc, char** argv);
};

// The application, a controller of the options' sizes (values that do not change) and the main window
// showing it as its one row. Call IsolateNetwork() first.
class AppBenchPlant {
public:
    AppBenchPlant(int& argc, char** argv, const AppBenchOptions& Options);
    ~AppBenchPlant();
    AppBenchPlant(const AppBenchPlant&) = delete;
    AppBenchPlant& operator=(const AppBenchPlant&) = delete;

    sim::SimController& Controller() { return *fController; }
    WorkflowContext& Context();
    // The controller's row in the main window's tree.
    TNodeData* Row() { return fRow; }

private:
    std::unique_ptr<QApplication> fApplication;
    QTemporaryDir fSettingsFolder;
    sim::Simulator fSimulator;
    std::unique_ptr<test::AppSession> fSession;
    sim::SimController* fController = nullptr;
    TNodeData* fRow = nullptr;
};

// Runs the backup workflow of the main window with its confirmation pressed at once; Confirmed, when
// given, is called just before the press.
void RunConfirmedBackup(WorkflowContext& Context, const std::function<void()>& Confirmed = {});

} // namespace torvi::bench
