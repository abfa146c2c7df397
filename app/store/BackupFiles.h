#pragma once

// The backup store: the backup files of the controllers in the current working directory and their older
// generations, the whole-or-nothing writing of a backup with its journal, the lock of the folder's one
// writer, and the bounded loader through which every backup file is read. The store knows files and
// controllers' network addresses only; the checks of a row's files are in BackupFileChecks.h.
//
// Files of the controller NAD: "<NAD> kernel.bin" and "<NAD> program.bin" (raw images as read) and
// "<NAD> data.xml" (the data backup file). Each keeps up to five older generations beside it, named with
// the suffixes ".001" (the previous backup) to ".005" (the oldest).

#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <QString>

namespace torvi {

class TMemoryStream;
class TTagVarList;
struct TDataFileFault;

// The name by which the system's file functions know a file.
std::string LocalName(const QString& FileName);
bool FileExists(const QString& FileName);

// Older generations kept of each backup file.
inline constexpr int BackupGenerations = 5;

QString KernelBackupFileName(int NAD);
QString ProgramBackupFileName(int NAD);
QString DataBackupFileName(int NAD);
// FileName with the suffix of generation 1 .. 5 (".001" .. ".005").
QString GenerationFileName(const QString& FileName, int Generation);

// Writing a backup: a backup of a controller changes its files only once all three parts were read and
// each was written whole (and flushed to disk) under a temporary name beside its file. Then, in one step,
// the older generations move one down and the new files take their names. That step is all or nothing,
// also for a process killed in the middle of it: before its first move it writes, whole and flushed, a
// journal of every move beside the files ("<first file>.journal"), which knows each file moved by its
// size and a hash of its bytes (never by where it lies on the disk, which a new mount of the folder may
// change); a failure undoes the moves made, and a journal left by a killed process is settled by the
// next process that writes the folder, before anything else: from the names and the files' identities it
// finds how far the commit came and carries it through (a commit whose moves are all made always), or
// undoes it when a new file it still needs is gone. A file saved over the current one since the journal
// was written is kept: the commit carried through makes it the ".001" generation. A journal that cannot
// be read or settled stays with every file it names, and the controller's files are not written until it
// is settled. The current files and all generations thus always come from whole backups, one backup per
// generation. A temporary name is the backup file's name followed by ".tmp-" and six characters; such
// files left by a killed process are removed at the next backup of the same controller. Backup files and
// journals are made as any file the user saves (read and write for all, less the user's umask).
//
// Only one copy of the program writes a backup folder at a time (TBackupFolderLock). Every name holds a
// whole file at every moment; the files a reader takes as one backup are read under a shared lock on the
// folder, which every change of the backup files waits for (TBackupFolderChange, TBackupFilesSnapshot).

// Writes Size bytes whole to a new temporary file beside FileName, flushed to disk. Its name, or an empty
// name (and no file left) when it could not be written whole, e.g. on a full disk. BetweenBlocks, when
// given, is called between the blocks of a large file (the disk has started writing the blocks before
// it, so the final flush is short): the window's messages can be processed there.
QString WriteTemporaryFile(const QString& FileName, const void* Data, std::size_t Size,
                           const std::function<void()>& BetweenBlocks = {});
// True for the name of a temporary file of one of the three backup files of controller NAD (also of the
// journal being written for them).
bool IsTemporaryBackupFile(const QString& Name, int NAD);
// Removes, from the current working directory, the temporary files of controller NAD's backup files;
// nothing while a journal of the controller's files is left (its files are still needed).
void RemoveTemporaryBackupFiles(int NAD);

// A backup file and the complete temporary file that is to take its name (empty: none, the file only
// moves down a generation).
struct TNewBackupFile {
    QString FileName;
    QString Temporary;
};

// For each file in turn: the oldest generation (".005") is set aside, every other generation takes the
// next number, the current file becomes ".001" and the temporary file takes the current name (where the
// file system allows a second name for a file, the current name holds a whole file at every moment). A
// missing generation is skipped. The files must lie in one folder. When any of these moves fails (an
// oldest generation that cannot be deleted, a name that is taken, a refused rename), every move made is
// undone and the result is false; the temporary files are then still there. Only when all moves
// succeeded are the set-aside oldest generations deleted.
bool ReplaceBackupFiles(const std::vector<TNewBackupFile>& Files);
// Moves FileName and its older generations one generation down, as ReplaceBackupFiles without a new file.
bool RotateBackupFile(const QString& FileName);
// Moves the kernel, program and data file of NAD one generation down, all three or none.
bool RotateBackupFiles(int NAD);

// True while a journal of a commit of controller NAD's files lies in the current working directory: a
// commit under way in another copy of the program, or one that a killed process left.
bool HasInterruptedCommit(int NAD);
// Carries every commit whose journal lies in the current working directory through to its end, or undoes
// it when its new files are gone; the caller is the folder's one writer. False when a journal is left (it
// cannot be read, makes no sense, or a file could not be read or moved); the files of that controller are
// then not to be written, and Problem, when given, tells the user what is wrong and what to do.
bool SettleInterruptedCommits(QString* Problem = nullptr);
// Before a controller's backup, its Delete or the saving of its data file, by the folder's one writer:
// its interrupted commits settled, then its temporary files removed. False when a journal of its files is
// left; Problem, when given, then tells the user what is wrong and what to do.
bool PrepareBackupFolder(int NAD, QString* Problem = nullptr);
// Before the files of controller NAD are read: a commit of its files that a killed process left is
// settled when no other copy of the program writes the folder (else the files are read as they are).
void SettleBeforeReading(int NAD);

// For tests: called before each step of a commit with the step's number: 0 before the journal is written,
// then one for each move, each deletion of a set-aside generation and, last, the journal's removal. An
// empty function (the default) does nothing.
using TCommitStepHook = std::function<void(int Step)>;
void SetCommitStepHook(TCommitStepHook Hook);
// For tests: asked before each journal is opened for reading, with its name; a nonzero answer is the
// system error with which the open fails. An empty function (the default) lets every open through.
using TJournalOpenFault = std::function<int(const std::string& Name)>;
void SetJournalOpenFault(TJournalOpenFault Fault);

// Why the last backup file could not be written or put in place: the file concerned and the system's
// reason ("21 data.xml.005: Is a directory"), or what a journal that could not be settled needs.
QString BackupFileProblem();

// The one writer of the backup files of a folder (the current working directory) at a time: an exclusive
// lock on a lock file in the folder, held while the object lives and released by the system when the
// process ends, whatever way. Taking it never waits. Nested objects of one process share the lock. The
// lock file is made readable by every user (whatever the mask of new files), so that every user who may
// write the folder can take the lock; it is removed when the lock is let go. A folder where no lock file
// can be made, and none lies, takes no new file either: nothing is held, and nothing refused.
class TBackupFolderLock {
public:
    TBackupFolderLock();
    ~TBackupFolderLock();
    TBackupFolderLock(const TBackupFolderLock&) = delete;
    TBackupFolderLock& operator=(const TBackupFolderLock&) = delete;

    // Another copy of the program holds the lock: nothing is to be written.
    bool InUse() const { return fInUse; }
    // This process holds the lock.
    bool Held() const { return fHeld; }
    // Something lies under the lock file's name that cannot be opened or locked (another user's lock file
    // this user may not read, a folder, a symbolic link, a lock the file system refuses): whether another
    // copy writes the folder cannot be told, and nothing is to be written.
    bool Refused() const { return !fRefusal.isEmpty(); }
    // The message that tells the user so, with what lies there.
    QString RefusedText() const;

private:
    bool fHeld = false;
    bool fInUse = false;
    QString fRefusal;
};
// Name of the lock file in a backup folder.
inline constexpr const char* BackupFolderLockName = ".TorviBackup.lock";
// The message shown when another copy of the program holds the lock of the current working directory.
QString FolderInUseText();

// The backup files of the current working directory change (a commit, the settling of an interrupted one,
// a deletion, the data file saved by the variable selection) while an object of this class lives: it holds an
// exclusive lock on the folder itself, waiting until no copy of the program reads files there as one backup
// (TBackupFolderReading). Nested objects of one process share the lock. On a file system that locks no
// folders the files change all the same.
class TBackupFolderChange {
public:
    TBackupFolderChange();
    ~TBackupFolderChange();
    TBackupFolderChange(const TBackupFolderChange&) = delete;
    TBackupFolderChange& operator=(const TBackupFolderChange&) = delete;

    // This process holds the folder's lock for its change.
    static bool Locked();
};

// Files of the current working directory read as one backup while an object of this class lives: it holds
// a shared lock on the folder itself, waiting until no copy of the program changes the backup files. A
// lock on the folder needs no file in it: the folder may be one its user can only read. A folder that
// cannot be opened or locked is read as it is, and so is one this process is changing.
class TBackupFolderReading {
public:
    TBackupFolderReading();
    ~TBackupFolderReading();
    TBackupFolderReading(const TBackupFolderReading&) = delete;
    TBackupFolderReading& operator=(const TBackupFolderReading&) = delete;

    // The folder is locked for this reading.
    bool Locked() const { return fDescriptor >= 0; }

private:
    int fDescriptor = -1;
};

// The new files of one controller's backup while it is made. Whatever has not taken its name when the
// object goes (or Discard is called) is removed.
class TPendingBackup {
public:
    TPendingBackup() = default;
    ~TPendingBackup();
    TPendingBackup(const TPendingBackup&) = delete;
    TPendingBackup& operator=(const TPendingBackup&) = delete;

    // Writes Size bytes whole under a temporary name beside FileName; false (nothing kept) when it could not.
    // The file's writing to disk is started, and awaited by Commit, so the disk works while the next part
    // is read.
    bool Write(const QString& FileName, const void* Data, std::size_t Size);
    // Called between the blocks of the files written (WriteTemporaryFile).
    void SetBetweenBlocks(std::function<void()> BetweenBlocks) { fBetweenBlocks = std::move(BetweenBlocks); }
    // Waits until every file written is on disk, then ReplaceBackupFiles with all of them; false: no backup
    // file changed. The temporaries are gone.
    bool Commit();
    // Removes the temporary files written so far.
    void Discard();

private:
    std::vector<TNewBackupFile> fFiles;
    std::vector<int> fDescriptors; // of fFiles, open until Commit or Discard
    std::function<void()> fBetweenBlocks;
};

// For tests: a check made before each block written to a temporary backup file, with the name of the
// backup file and the bytes of it written so far; when it returns false the write fails as on a full disk.
// An empty function (the default) lets every write through.
using TBackupWriteGate = std::function<bool(const QString& FileName, std::size_t Written)>;
void SetBackupWriteGate(TBackupWriteGate Gate);

// Reading a backup file: every backup file is read through LoadBackupFile, which takes only a regular
// file no larger than its part allows, opens it without waiting (a named pipe never blocks) and never
// reads more than that bound, whatever the file claims or becomes meanwhile.
enum class TBackupPart { Kernel, Program, Data };
inline constexpr std::size_t KernelFileMaxSize = 0x1000000 - 0x10000;
inline constexpr std::size_t ProgramFileMaxSize = 0xE0000 + 16;
inline constexpr std::size_t DataFileMaxSize = 64 * 1024 * 1024;
// The largest file of each part: a kernel image as long as a valid one can be, which is the code memory
// that 16-bit page numbers reach from the kernel's start address (16,711,680 bytes); a
// program image with its file system within the 0xE0000 bytes the program checksum covers, behind its
// 16-byte short header; a data file of 64 MiB, which holds 65,536 variables (one per address of the
// 16-bit data memory) with records of 1 KiB each, far more than any controller has, and which the
// reader takes in a few hundred megabytes at most.
std::size_t BackupFileMaxSize(TBackupPart Part);
QString BackupFileNameOf(int NAD, TBackupPart Part);
enum class TFileLoad {
    Loaded,
    Missing,    // no file of that name (also a link that leads nowhere)
    NotAFile,   // a folder, a named pipe, a device, a socket: no regular file
    TooLarge,   // larger than the part allows
    Unreadable, // cannot be opened or read
};
// While a TBackupFilesSnapshot holds FileName, its copy is given instead (TBackupFilesSnapshot below).
TFileLoad LoadBackupFile(const QString& FileName, TBackupPart Part, TMemoryStream& Content);
// The kernel, program and data file of controller NAD as one backup: a commit (or an interrupted one
// settled) that a killed process left is settled first where this copy may (SettleBeforeReading), then all
// three are loaded through the bounded loader under the folder's shared lock (TBackupFolderReading), so
// that no copy of the program changes them in between. While the object lives, LoadBackupFile of these
// files (and all that reads through it) gives the copies taken here, whatever happens to the files
// meanwhile: the reads a row makes at different moments all see that one backup.
class TBackupFilesSnapshot {
public:
    explicit TBackupFilesSnapshot(int NAD);
    ~TBackupFilesSnapshot();
    TBackupFilesSnapshot(const TBackupFilesSnapshot&) = delete;
    TBackupFilesSnapshot& operator=(const TBackupFilesSnapshot&) = delete;

    // The copy of FileName taken here: how it loaded and, when it did, its bytes; false when FileName is
    // not one of the three.
    bool Find(const QString& FileName, TFileLoad& Outcome, TMemoryStream& Content) const;
    // The folder was locked while the files were read.
    bool Locked() const { return fLocked; }

private:
    struct TCopy {
        QString FileName;
        TFileLoad Outcome = TFileLoad::Missing;
        std::vector<std::uint8_t> Bytes;
    };
    std::vector<TCopy> fCopies;
    bool fLocked = false;
};

// The tags of a data file's content (appended to Tags); false when it is not a whole data file.
bool ReadDataFileTags(const TMemoryStream& Content, TTagVarList& Tags);
// The same, and Fault names the first record that cannot be read or has no value that reads.
bool ReadDataFileTags(const TMemoryStream& Content, TTagVarList& Tags, TDataFileFault& Fault);

// The read of a data backup file: how it loaded; Whole when it loaded and every record was read; the
// error that stopped the reading of its records, when one did (for want of memory, say).
struct TDataFileRead {
    TFileLoad Load = TFileLoad::Missing;
    bool Whole = false;
    std::exception_ptr ReadError;
};
// Reads the data backup file FileName through the bounded loader and appends its tags to Tags; Fault,
// when given, names the first record that cannot be read or has no value that reads. An error while the
// file is loaded passes to the caller.
TDataFileRead ReadDataFile(const QString& FileName, TTagVarList& Tags, TDataFileFault* Fault = nullptr);

} // namespace torvi
