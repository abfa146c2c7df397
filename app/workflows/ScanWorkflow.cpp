// Scan of the network for controllers.

#include "ScanWorkflow.h"

#include "ControllerTreeModel.h"
#include "NodeData.h"
#include "WorkflowContext.h"
#include "uABus.h"
#include "uCommunication.h"

#include <set>
#include <string>
#include <vector>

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
    ControllerTreeModel& tree = fContext.Tree();
    TCommunicator& comm = *fContext.TorviComm;

    WorkflowHost& host = fContext.Host();

    // No second scan while this one runs; the light is gray until the next backup, verify or restore.
    host.SetScanEnabled(false);
    host.SetStatusLED(ledGray);
    // On every way out: the header box follows the rows, and the scan can be started again.
    struct Finish {
        WorkflowContext& Context;
        bool WaitCursor = false;
        ~Finish() {
            if (WaitCursor) {
                Context.Host().SetWaitCursor(false);
            }
            Context.Tree().UpdateHeaderCheckBox();
            Context.Host().SetScanEnabled(true);
        }
    } finish{fContext};

    // Every row is not yet seen; "files missing" is forgotten until the next look at the files.
    for (int row = 0; row < tree.rowCount(); ++row) {
        tree.ScanBegins(*tree.Node(row));
    }
    tree.Repaint();
    host.SetWaitCursor(true);
    finish.WaitCursor = true;

    // The discovery; the result of Open is not needed: a socket that cannot be opened shows as a
    // discovery that nobody answers.
    std::vector<std::string> nads;
    std::vector<std::string> ips;
    comm.SetDirectConnection(fContext.DirectConnection);
    comm.SetPasswordCRC(PasswordHash(fContext.fPassword.toStdString(), 0));
    comm.Open(fContext.EthAdapterID.toStdString());
    comm.DetectTorvis(&nads, &ips,
                      fDiscoveryTime >= 0 ? fDiscoveryTime : DiscoveryTime(fContext.ExtraTimeout));

    // Remembered rows: found (with the address that answered) or not found; all ticked.
    for (int row = 0; row < tree.rowCount(); ++row) {
        TNodeData* node = tree.Node(row);
        std::string ip;
        const bool found = TakeAnswer(nads, ips, std::to_string(node->NAD()), ip) >= 0;
        if (found) {
            node->Torvi->SetIP(ip);
        }
        tree.ScanFound(*node, found);
        tree.SetCheckedDirect(row, true);
        tree.UpdateNodeDisplay(node);
    }

    // New controllers of the newer generation get a row. Each is asked at the address it answered
    // from, and a controller whose answer arrived twice is asked once.
    std::set<int> asked;
    for (std::size_t i = 0; i < nads.size(); ++i) {
        bool isNumber = false;
        const int nad = QString::fromStdString(nads[i]).toInt(&isNumber);
        if (!isNumber || !asked.insert(nad).second || tree.FindNodeByNAD(nad) != nullptr) {
            continue;
        }
        const std::string ip = i < ips.size() ? ips[i] : std::string();
        comm.SetTorviIP(ip);
        if (!comm.IsTorvi3(nad)) {
            continue; // no answer, or a controller of the older generation
        }
        TNodeData* node = tree.AddControllerRow(nad, tsNew, cmpNone, bsNone);
        node->Torvi->SetIP(ip);
        node->Torvi->SetStatusTested(false);
        tree.SetCheckedDirect(tree.RowOf(node), true);
        fContext.NewTorviList << QString::number(nad);
    }

    // The socket is closed and the controller forgotten; the rows are sorted by network address.
    comm.Disconnect();
    tree.Repaint();
    tree.SetSortDirection(Qt::AscendingOrder);
    tree.SortByColumn(ControllerTreeModel::colNAD);
}

} // namespace torvi
