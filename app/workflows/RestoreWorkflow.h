#pragma once

// Restore and replace: the backup files of the current directory written back into controllers.
//
// Restore gives every ticked row its own backup back: kernel, program and the chosen classes of data, then
// the controller is started and described again. Replace writes the backup of one controller (the source)
// into another one (the target): the target's new kernel carries the source's network address as its
// alias, so from then on the new controller answers as the source, takes the source's program and data
// and stands in the source's row, while the target's row leaves the tree.
//
// Before the first request that changes a controller, every part about to be written into it is tested:
// kernel and program by the image rules (a program where it is to lie in code memory), the data file
// record by record and value by value. A part that fails is refused with its file code on the row of the
// file, a line of that row's controller hint says what the test found, and nothing is written to the
// controller. The images written are the ones tested; the replacement changes only the alias of a
// tested kernel, and the checksum with it.
//
// Either way the communicator is opened for the run and closed after it, its progress handler is hooked
// up for the run only, and on every way out no row is worked on any more and the progress dialog is
// hidden. A Cancel in the progress dialog fails the transfer it interrupts and ends a restore after that
// row.

#include "ControllerInfo.h"
#include "MemoryStream.h"
#include "ProgressShowInfo.h"
#include "SelectedParts.h"

#include <cstdint>
#include <optional>
#include <vector>

#include <QString>

namespace torvi {

class WorkflowContext;
class TCommunicator;
class TransferRun;
class TTagVarList;
struct TDataFileFault;
struct TNodeData;
enum class TBackupPart;

class RestoreWorkflow {
public:
    // The parts chosen in Context, until RestoreAll or ReplaceDevice takes them anew.
    explicit RestoreWorkflow(WorkflowContext& Context);

    // The restore action: the dialog in restore mode with the backups of the current directory and the
    // rows of the tree to choose from, then RestoreAll or ReplaceDevice as chosen.
    void acRestoreExecute();

    // Every ticked row, in tree order, until the user cancels.
    void RestoreAll();
    // The backup of the controller Source into the controller Target, which then answers as Source.
    void ReplaceDevice(int Source, int Target);

    // Each writes one part of the backup of the row's controller into it; true when done
    // or when the part is not chosen (RestoreData: no class of data chosen). Only a part that passes its
    // test is written: the kernel and program images tested before (TestParts), or else loaded and tested
    // here.
    bool RestoreKernel(TNodeData* Row);
    bool RestoreProgram(TNodeData* Row);
    bool RestoreData(TNodeData* Row);

private:
    // One ticked row of the run of RestoreAll; false when it failed.
    bool RestoreRow(TransferRun& Run, TNodeData* Row);
    // Loads and tests the chosen parts before anything is written: the kernel file of KernelRow's
    // controller, the program and data files of FileRow's. The codes of a part that fails go to the row
    // of its files, a failed exchange to WriteRow (the row of the controller written). The images that
    // passed are kept for RestoreKernel and RestoreProgram.
    bool TestParts(TNodeData* KernelRow, TNodeData* FileRow, TNodeData* WriteRow);
    // Loads the kernel or program file (Part) of the row's controller into fKernel or fProgram and tests it
    // (a program to lie at code address HeaderAddress); false (codes on Row) when it is missing, cannot be
    // read or fails.
    bool LoadTestedImage(TNodeData* Row, TBackupPart Part, std::uint32_t HeaderAddress);
    // Reads the data file of the row's controller whole into Tags, with every fault of its records; false
    // (codes on Row) when it is missing (-12) or cannot be read whole (LoadCode).
    bool LoadDataFile(TNodeData* Row, TTagVarList& Tags, std::vector<TDataFileFault>& Faults, int LoadCode);
    // Where the program is to lie: named by the kernel about to be written, else asked of the controller;
    // false (the communicator's code on Row) when the controller cannot say.
    bool ProgramAddress(TNodeData* Row, std::uint32_t& Address);
    // A part refused: Code on the row's backup column, and the line Detail in its controller hint.
    void Refuse(TNodeData* Row, int Code, const QString& Detail, bool NothingWritten);
    // Kernel or program: the progress of Part shown, then Image written by Write.
    template <typename Write>
    bool RestoreImage(TNodeData* Row, TProgressInfo Part, const QString& Text, TMemoryStream& Image,
                      Write&& WriteImage);
    // The progress of one part of a restore or replace.
    void ShowPartProgress(TProgressInfo Part, const QString& Caption, const QString& Text);
    // A failed step that has a code of its own (Code), unless the user's Cancel interrupted it.
    void SetStepError(TNodeData* Row, int Code);

    TCommunicator& Comm() const;

    WorkflowContext& fContext;
    ControllerInfo fInfo;
    // The parts this restore or replace writes.
    TSelectedParts fParts;
    // The kernel and program images that passed their tests, until they are written.
    std::optional<TMemoryStream> fKernel;
    std::optional<TMemoryStream> fProgram;
    // The data file's records and faults as tested, until they are written.
    std::unique_ptr<TTagVarList> fDataTags;
    std::vector<TDataFileFault> fDataFaults;
    // The controller's allocation list as read for the test, kept for the data part when nothing is
    // written before it (neither image chosen), so that it is not read twice.
    std::optional<TAlcRead> fAlcRead;
    std::unique_ptr<TTorviVarList> fAlcVars;
};

} // namespace torvi
