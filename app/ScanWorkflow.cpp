// Scan of the network for controllers.

#include "ScanWorkflow.h"

#include "NodeData.h"
#include "fMain.h"
#include "uABus.h"
#include "uCommunication.h"

#include <set>
#include <string>
#include <vector>

#include <QAction>
#include <QGuiApplication>

namespace torvi {

namespace {

// Takes every entry equal to Key out of the discovery lists (a controller whose answer arrived twice is
// listed twice); returns the index the first one had, or -1.
int TakeAnswer(std::vector<std::string>& NADs, std::vector<std::string>& IPs, const std::string& Key,
               std::string& IP) {
    int first = -1;
    for (int i = static_cast<int>(NADs.size()) - 1; i >= 0; --i) {
        const auto at = static_cast<std::size_t>(i);
        if (NADs[at] != Key) {
            continue;
        }
        first = i;
        IP = at < IPs.size() ? IPs[at] : std::string();
        NADs.erase(NADs.begin() + i);
        if (at < IPs.size()) {
            IPs.erase(IPs.begin() + i);
        }
    }
    return first;
}

} // namespace

void ScanWorkflow::acScanExecute() {
    ControllerTreeModel& tree = fMain.Tree();
    TCommunicator& comm = *fMain.TorviComm;

    // 1.
    fMain.acScan->setEnabled(false);
    fMain.SetStatusLED(0);
    // 10 and 11, on every way out.
    struct Finish {
        TfmMain& Main;
        bool WaitCursor = false;
        ~Finish() {
            if (WaitCursor) {
                QGuiApplication::restoreOverrideCursor();
            }
            Main.UpdateHeaderCheckBox();
            Main.acScan->setEnabled(true);
        }
    } finish{fMain};

    // 2. Every row is not yet seen; "files missing" is forgotten until the next look at the files.
    for (int row = 0; row < tree.rowCount(); ++row) {
        TNodeData* node = tree.Node(row);
        node->CompareStatus = 5;
        node->TorviStatus = 5;
        if (node->BackupStatus == 2) {
            node->BackupStatus = 5;
        }
        fMain.UpdateNodeDisplay(node);
    }
    tree.Repaint();
    QGuiApplication::setOverrideCursor(Qt::WaitCursor);
    finish.WaitCursor = true;

    // 3 to 5. The discovery; the result of Open is not needed: a socket that cannot be opened shows as a
    // discovery that nobody answers.
    std::vector<std::string> NADs;
    std::vector<std::string> IPs;
    comm.SetDirectConnection(fMain.DirectConnection);
    comm.SetPasswordCRC(PasswordHash(fMain.fPassword.toStdString(), 0));
    comm.Open(fMain.EthAdapterID.toStdString());
    comm.DetectTorvis(&NADs, &IPs, fDiscoveryTime >= 0 ? fDiscoveryTime : DiscoveryTime(fMain.ExtraTimeout));

    // 6. Remembered rows: found (with the address that answered) or not found; all ticked.
    for (int row = 0; row < tree.rowCount(); ++row) {
        TNodeData* node = tree.Node(row);
        std::string IP;
        if (TakeAnswer(NADs, IPs, std::to_string(node->NAD()), IP) >= 0) {
            node->Torvi->SetIP(IP);
            node->TorviStatus = 1;
        } else {
            node->TorviStatus = 2;
        }
        tree.SetCheckedDirect(row, true);
        fMain.UpdateNodeDisplay(node);
    }

    // 7. New controllers of the newer generation get a row. Each is asked at the address it answered
    // from, and a controller whose answer arrived twice is asked once.
    std::set<int> asked;
    for (std::size_t i = 0; i < NADs.size(); ++i) {
        bool isNumber = false;
        const int NAD = QString::fromStdString(NADs[i]).toInt(&isNumber);
        if (!isNumber || !asked.insert(NAD).second || fMain.FindNodeByNAD(NAD) != nullptr) {
            continue;
        }
        const std::string IP = i < IPs.size() ? IPs[i] : std::string();
        comm.SetTorviIP(IP);
        if (!comm.IsTorvi3(NAD)) {
            continue; // no answer, or a controller of the older generation
        }
        TNodeData* node = fMain.AddControllerRow(NAD, 4, 0, 0);
        node->Torvi->SetIP(IP);
        node->Torvi->SetStatusTested(false);
        tree.SetCheckedDirect(tree.RowOf(node), true);
        fMain.NewTorviList << QString::number(NAD);
    }

    // 8, 9.
    comm.Disconnect();
    tree.Repaint();
    tree.SetSortDirection(Qt::AscendingOrder);
    fMain.SortByColumn(2);
}

void TfmMain::acScanExecute() {
    ScanWorkflow(*this).acScanExecute();
}

} // namespace torvi
