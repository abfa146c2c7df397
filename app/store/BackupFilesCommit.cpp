// Writing the backup files: temporary files, the commit that puts a backup's new files in place with its
// journal, and the settling of commits that a killed process left.

#include "BackupFiles.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

#include <QFile>
#include <QRegularExpression>

namespace torvi {

namespace {

// The block size of the writes to a temporary backup file.
constexpr std::size_t WriteBlockSize = 16 * 1024;
// Every so many bytes of a temporary backup file the disk is told to start writing what came so far, and
// the caller's BetweenBlocks runs.
constexpr std::size_t WritebackBlockSize = 256 * 1024;

// The pattern of the temporary names beside a backup file (the six characters of mkstemp).
const char* const TemporarySuffix = ".tmp-XXXXXX";
// The journal of a commit lies beside its first file, named after it.
const char* const JournalSuffix = ".journal";
// The first line of a journal, and the word of its last line.
const std::string_view JournalHeader = "TorviBackup commit journal 1";
const std::string_view JournalEnd = "end";
// A journal is a few lines per file; anything longer is no journal of this program.
constexpr std::size_t JournalMaxSize = 64 * 1024;

TBackupWriteGate& WriteGate() {
    static TBackupWriteGate gate;
    return gate;
}

TCommitStepHook& StepHook() {
    static TCommitStepHook hook;
    return hook;
}

// The folder part of a file name as the system knows it ("." for a bare name) and the name in it. Names
// are bytes: a folder whose name is no valid text is named exactly.
std::string FolderOf(const std::string& Name) {
    const std::size_t slash = Name.rfind('/');
    if (slash == std::string::npos) {
        return ".";
    }
    return slash == 0 ? std::string("/") : Name.substr(0, slash);
}

std::string BaseOf(const std::string& Name) {
    const std::size_t slash = Name.rfind('/');
    return slash == std::string::npos ? Name : Name.substr(slash + 1);
}

// The name of generation Number of the file Base, as GenerationFileName makes it.
std::string GenerationName(const std::string& Base, int Number) {
    char suffix[16];
    std::snprintf(suffix, sizeof suffix, ".%03d", Number);
    return Base + suffix;
}

// A folder held open: its entries are reached by name relative to it, and it is flushed as a whole.
class TFolder {
public:
    explicit TFolder(const std::string& Name)
        : fDescriptor(::open(Name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {}
    ~TFolder() {
        if (fDescriptor >= 0) {
            ::close(fDescriptor);
        }
    }
    TFolder(const TFolder&) = delete;
    TFolder& operator=(const TFolder&) = delete;

    bool IsOpen() const { return fDescriptor >= 0; }
    int Descriptor() const { return fDescriptor; }

    // The entry's status without following a link; nothing when there is no entry of that name.
    std::optional<struct stat> Status(const std::string& Name) const {
        struct stat info {};
        if (::fstatat(fDescriptor, Name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
            return std::nullopt;
        }
        return info;
    }
    bool Exists(const std::string& Name) const { return Status(Name).has_value(); }
    // True when the entry Name is the file Inode.
    bool Holds(const std::string& Name, std::uint64_t Inode) const {
        const auto info = Status(Name);
        return info && static_cast<std::uint64_t>(info->st_ino) == Inode;
    }
    // Renames From to To unless an entry of that name exists; false when nothing was renamed.
    bool RenameNoReplace(const std::string& From, const std::string& To) const {
        if (::renameat2(fDescriptor, From.c_str(), fDescriptor, To.c_str(), RENAME_NOREPLACE) == 0) {
            return true;
        }
        if (errno != EINVAL && errno != ENOSYS) {
            return false;
        }
        // A file system without an exclusive rename.
        return !Exists(To) && ::renameat(fDescriptor, From.c_str(), fDescriptor, To.c_str()) == 0;
    }
    bool Rename(const std::string& From, const std::string& To) const {
        return ::renameat(fDescriptor, From.c_str(), fDescriptor, To.c_str()) == 0;
    }
    bool Link(const std::string& From, const std::string& To) const {
        return ::linkat(fDescriptor, From.c_str(), fDescriptor, To.c_str(), 0) == 0;
    }
    bool Remove(const std::string& Name) const { return ::unlinkat(fDescriptor, Name.c_str(), 0) == 0; }
    // Flushes the folder's entries (the renames made in it) to disk.
    bool Sync() const { return ::fsync(fDescriptor) == 0; }

private:
    int fDescriptor;
};

// Six characters of a temporary name.
std::string RandomSuffix() {
    static const char letters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    static std::mt19937 generator{std::random_device{}()};
    std::uniform_int_distribution<int> pick(0, static_cast<int>(sizeof(letters)) - 2);
    std::string suffix;
    for (int i = 0; i < 6; ++i) {
        suffix += letters[pick(generator)];
    }
    return suffix;
}

// A temporary name beside Base that no entry of the folder has.
std::string FreeTemporaryName(const TFolder& Folder, const std::string& Base) {
    for (;;) {
        std::string name = Base + ".tmp-" + RandomSuffix();
        if (!Folder.Exists(name)) {
            return name;
        }
    }
}

// One step of a commit. Each step moves one file (known by its inode) to one name, or deletes one; each
// name is the target of at most one step and is not touched again after it, so whether a step was made
// shows in the folder: its target holds its file (a deletion: the name no longer holds it).
struct TStep {
    enum class Kind {
        Move,    // From is renamed to To, which is free
        Link,    // To is made a second name of From (where that is impossible, From is renamed to To)
        Replace, // From is renamed to To, replacing the name of the file there, which has a second name
        Drop,    // From, a set-aside oldest generation, is deleted
    };
    Kind How = Kind::Move;
    std::uint64_t Inode = 0;
    std::string From;
    std::string To;
};

const char* KindWord(TStep::Kind How) {
    switch (How) {
    case TStep::Kind::Move:
        return "move";
    case TStep::Kind::Link:
        return "link";
    case TStep::Kind::Replace:
        return "replace";
    case TStep::Kind::Drop:
        return "drop";
    }
    return "";
}

std::optional<TStep::Kind> KindOfWord(std::string_view Word) {
    for (const TStep::Kind how :
         {TStep::Kind::Move, TStep::Kind::Link, TStep::Kind::Replace, TStep::Kind::Drop}) {
        if (Word == KindWord(how)) {
            return how;
        }
    }
    return std::nullopt;
}

bool IsDone(const TFolder& Folder, const TStep& Step) {
    if (Step.How == TStep::Kind::Drop) {
        return !Folder.Holds(Step.From, Step.Inode);
    }
    return Folder.Holds(Step.To, Step.Inode);
}

// A move that set an oldest generation aside whose deletion is made already: the file is gone.
bool IsDroppedAside(const TFolder& Folder, const std::vector<TStep>& Steps, const TStep& Step) {
    return Step.How == TStep::Kind::Move && !Folder.Exists(Step.To) && !Folder.Holds(Step.From, Step.Inode) &&
           std::any_of(Steps.cbegin(), Steps.cend(), [&Step](const TStep& Other) {
               return Other.How == TStep::Kind::Drop && Other.From == Step.To && Other.Inode == Step.Inode;
           });
}

bool MakeStep(const TFolder& Folder, const TStep& Step) {
    switch (Step.How) {
    case TStep::Kind::Move:
        return Folder.RenameNoReplace(Step.From, Step.To);
    case TStep::Kind::Link:
        if (Folder.Link(Step.From, Step.To)) {
            return true;
        }
        // A file system without second names: the file moves, and its name is free for a moment.
        return errno != EEXIST && Folder.RenameNoReplace(Step.From, Step.To);
    case TStep::Kind::Replace:
        return Folder.Rename(Step.From, Step.To);
    case TStep::Kind::Drop:
        return Folder.Remove(Step.From) || errno == ENOENT;
    }
    return false;
}

// Undoes a step that was made; true when it is undone (or was not made).
bool UndoStep(const TFolder& Folder, const TStep& Step) {
    // A set-aside generation is deleted only after every move was made, when the commit is carried
    // through and never undone: before that there is no deletion to undo.
    if (Step.How == TStep::Kind::Drop || !IsDone(Folder, Step)) {
        return true;
    }
    switch (Step.How) {
    case TStep::Kind::Move:
    case TStep::Kind::Replace:
        return Folder.RenameNoReplace(Step.To, Step.From);
    case TStep::Kind::Link:
        if (Folder.Holds(Step.From, Step.Inode)) {
            return Folder.Remove(Step.To);
        }
        return Folder.RenameNoReplace(Step.To, Step.From);
    case TStep::Kind::Drop:
        return true;
    }
    return false;
}

// True when every step not yet made can still be made: the file it moves is where the step takes it from.
bool CanRollForward(const TFolder& Folder, const std::vector<TStep>& Steps) {
    return std::all_of(Steps.cbegin(), Steps.cend(), [&](const TStep& Step) {
        return Step.How == TStep::Kind::Drop || IsDone(Folder, Step) || Folder.Holds(Step.From, Step.Inode) ||
               IsDroppedAside(Folder, Steps, Step);
    });
}

// Makes every step not yet made, in order; Before runs before each step (made or not).
bool RollForward(const TFolder& Folder, const std::vector<TStep>& Steps,
                 const std::function<void()>& Before = {}) {
    for (const TStep& step : Steps) {
        if (Before) {
            Before();
        }
        if (IsDone(Folder, step) || IsDroppedAside(Folder, Steps, step)) {
            continue;
        }
        if (!MakeStep(Folder, step)) {
            return false;
        }
    }
    return true;
}

// Undoes every step made, last first.
bool RollBack(const TFolder& Folder, const std::vector<TStep>& Steps) {
    bool ok = true;
    for (auto step = Steps.rbegin(); step != Steps.rend(); ++step) {
        ok = UndoStep(Folder, *step) && ok;
    }
    return ok;
}

// The journal's text: a first line, one line per step (its kind, the file's inode, and the names, tab
// separated; the names are the program's own and hold no tab or line end), and a last line with the
// number of steps, which tells a whole journal.
std::string JournalText(const std::vector<TStep>& Steps) {
    std::string text(JournalHeader);
    text += '\n';
    for (const TStep& step : Steps) {
        text += KindWord(step.How);
        text += '\t';
        text += std::to_string(step.Inode);
        text += '\t';
        text += step.From;
        text += '\t';
        text += step.To;
        text += '\n';
    }
    text += JournalEnd;
    text += '\t';
    text += std::to_string(Steps.size());
    text += '\n';
    return text;
}

std::vector<std::string_view> SplitFields(std::string_view Line) {
    std::vector<std::string_view> fields;
    for (;;) {
        const std::size_t tab = Line.find('\t');
        fields.push_back(Line.substr(0, tab));
        if (tab == std::string_view::npos) {
            return fields;
        }
        Line.remove_prefix(tab + 1);
    }
}

// A name a commit moves: a backup file, one of its generations or one of its temporary names. A journal
// that names anything else is no journal of this program.
bool IsCommitName(std::string_view Name) {
    static const QRegularExpression pattern(QStringLiteral(
        "^-?\\d+ (kernel\\.bin|program\\.bin|data\\.xml)(\\.00[1-5]|\\.tmp-[A-Za-z0-9]{6})?$"));
    return pattern.match(QString::fromLatin1(Name.data(), static_cast<qsizetype>(Name.size()))).hasMatch();
}

// The steps of a whole journal; nothing when the text is not one.
std::optional<std::vector<TStep>> ParseJournal(std::string_view Text) {
    std::vector<std::string_view> lines;
    while (!Text.empty()) {
        const std::size_t end = Text.find('\n');
        if (end == std::string_view::npos) {
            return std::nullopt;
        }
        lines.push_back(Text.substr(0, end));
        Text.remove_prefix(end + 1);
    }
    if (lines.size() < 2 || lines.front() != JournalHeader) {
        return std::nullopt;
    }
    std::vector<TStep> steps;
    for (std::size_t i = 1; i + 1 < lines.size(); ++i) {
        const std::vector<std::string_view> fields = SplitFields(lines[i]);
        if (fields.size() != 4) {
            return std::nullopt;
        }
        TStep step;
        const auto how = KindOfWord(fields[0]);
        const auto [end, error] =
            std::from_chars(fields[1].data(), fields[1].data() + fields[1].size(), step.Inode);
        if (!how || error != std::errc() || end != fields[1].data() + fields[1].size() ||
            !IsCommitName(fields[2]) || (*how != TStep::Kind::Drop && !IsCommitName(fields[3]))) {
            return std::nullopt;
        }
        step.How = *how;
        step.From = std::string(fields[2]);
        step.To = std::string(fields[3]);
        steps.push_back(std::move(step));
    }
    if (lines.back() != std::string(JournalEnd) + '\t' + std::to_string(steps.size())) {
        return std::nullopt;
    }
    return steps;
}

// Writes the journal whole under a temporary name, flushes it, gives it its name (which must be free)
// and flushes the folder: from then on the journal is there whole, also after a crash.
bool WriteJournal(const TFolder& Folder, const std::string& Name, const std::vector<TStep>& Steps) {
    const std::string temporary = FreeTemporaryName(Folder, Name);
    const int fd =
        ::openat(Folder.Descriptor(), temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) {
        return false;
    }
    const std::string text = JournalText(Steps);
    std::size_t written = 0;
    bool ok = true;
    while (ok && written < text.size()) {
        const ssize_t count = ::write(fd, text.data() + written, text.size() - written);
        if (count > 0) {
            written += static_cast<std::size_t>(count);
        } else if (count == 0 || errno != EINTR) {
            ok = false;
        }
    }
    ok = ::fsync(fd) == 0 && ok;
    ok = ::close(fd) == 0 && ok;
    if (!ok || !Folder.RenameNoReplace(temporary, Name)) {
        Folder.Remove(temporary);
        return false;
    }
    // Not known to be on disk: no move is made, and the journal goes again.
    if (!Folder.Sync()) {
        Folder.Remove(Name);
        return false;
    }
    return true;
}

// The steps of the journal Name; nothing when it is not a whole journal.
std::optional<std::vector<TStep>> ReadJournal(const TFolder& Folder, const std::string& Name) {
    const int fd =
        ::openat(Folder.Descriptor(), Name.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        return std::nullopt;
    }
    struct stat info {};
    std::string text;
    bool ok = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) &&
              static_cast<std::uint64_t>(info.st_size) <= JournalMaxSize;
    if (ok) {
        text.resize(JournalMaxSize + 1);
        std::size_t size = 0;
        for (;;) {
            const ssize_t count = ::read(fd, text.data() + size, text.size() - size);
            if (count > 0) {
                size += static_cast<std::size_t>(count);
                continue;
            }
            ok = count == 0 || errno == EINTR;
            if (count == 0 || !ok) {
                break;
            }
        }
        text.resize(size);
    }
    ::close(fd);
    if (!ok) {
        return std::nullopt;
    }
    return ParseJournal(text);
}

// The steps of a commit of Files in the folder, made from the files there now; nothing when the commit
// cannot be made (an oldest generation that is a folder, a new file that is gone, the files in different
// folders).
std::optional<std::vector<TStep>> PlanCommit(const TFolder& Folder, const std::vector<TNewBackupFile>& Files,
                                             const std::string& FolderName) {
    std::vector<TStep> moves;
    std::vector<TStep> drops;
    const auto inode = [&Folder](const std::string& Name) -> std::optional<std::uint64_t> {
        const auto info = Folder.Status(Name);
        if (!info) {
            return std::nullopt;
        }
        return static_cast<std::uint64_t>(info->st_ino);
    };
    const auto isFolder = [&Folder](const std::string& Name) {
        const auto info = Folder.Status(Name);
        return info && S_ISDIR(info->st_mode);
    };
    // Names already taken by the plan as set-aside names.
    std::vector<std::string> asideNames;
    for (const TNewBackupFile& file : Files) {
        const std::string local = LocalName(file.FileName);
        if (FolderOf(local) != FolderName) {
            return std::nullopt;
        }
        const std::string current = BaseOf(local);
        const auto generation = [&current](int Number) { return GenerationName(current, Number); };
        const std::string oldest = generation(BackupGenerations);
        if (const auto id = inode(oldest)) {
            if (isFolder(oldest)) {
                return std::nullopt;
            }
            std::string aside;
            do {
                aside = FreeTemporaryName(Folder, current);
            } while (std::find(asideNames.cbegin(), asideNames.cend(), aside) != asideNames.cend());
            asideNames.push_back(aside);
            moves.push_back({TStep::Kind::Move, *id, oldest, aside});
            drops.push_back({TStep::Kind::Drop, *id, aside, {}});
        }
        for (int number = BackupGenerations - 1; number >= 1; --number) {
            const std::string older = generation(number);
            if (const auto id = inode(older)) {
                moves.push_back({TStep::Kind::Move, *id, older, generation(number + 1)});
            }
        }
        const std::string first = generation(1);
        const auto currentId = inode(current);
        if (file.Temporary.isEmpty()) {
            if (currentId) {
                moves.push_back({TStep::Kind::Move, *currentId, current, first});
            }
            continue;
        }
        const std::string temporary = LocalName(file.Temporary);
        const auto temporaryId = inode(BaseOf(temporary));
        if (FolderOf(temporary) != FolderName || !temporaryId) {
            return std::nullopt;
        }
        if (currentId && !isFolder(current)) {
            // The current file gets ".001" as a second name, then the new file replaces it in one rename,
            // so that the current name never lacks a whole file.
            moves.push_back({TStep::Kind::Link, *currentId, current, first});
            moves.push_back({TStep::Kind::Replace, *temporaryId, BaseOf(temporary), current});
        } else {
            if (currentId) {
                moves.push_back({TStep::Kind::Move, *currentId, current, first});
            }
            moves.push_back({TStep::Kind::Move, *temporaryId, BaseOf(temporary), current});
        }
    }
    moves.insert(moves.end(), drops.begin(), drops.end());
    return moves;
}

// Carries the journal's commit through, or undoes it when it cannot be carried through, and removes the
// journal; false (the journal left) when that failed.
bool SettleJournal(const TFolder& Folder, const std::string& Name) {
    const auto steps = ReadJournal(Folder, Name);
    // A journal takes its name only when it is whole and on disk, before the first move: one that does not
    // read whole was never put in place by a commit.
    bool ok = true;
    if (steps) {
        ok = CanRollForward(Folder, *steps) ? RollForward(Folder, *steps) : RollBack(Folder, *steps);
        ok = ok && Folder.Sync();
    }
    ok = ok && Folder.Remove(Name) && Folder.Sync();
    return ok;
}

bool IsJournalName(std::string_view Name) {
    static const QRegularExpression pattern(
        QStringLiteral("^-?\\d+ (kernel\\.bin|program\\.bin|data\\.xml)\\.journal$"));
    return pattern.match(QString::fromLatin1(Name.data(), static_cast<qsizetype>(Name.size()))).hasMatch();
}

// The names of the entries of the current working directory.
std::vector<std::string> NamesInCurrentFolder() {
    std::vector<std::string> names;
    DIR* folder = ::opendir(".");
    if (folder == nullptr) {
        return names;
    }
    while (const dirent* entry = ::readdir(folder)) {
        names.emplace_back(entry->d_name);
    }
    ::closedir(folder);
    return names;
}

std::vector<std::string> JournalNamesOf(int NAD) {
    std::vector<std::string> names;
    for (const QString& file :
         {KernelBackupFileName(NAD), ProgramBackupFileName(NAD), DataBackupFileName(NAD)}) {
        names.push_back(LocalName(file) + JournalSuffix);
    }
    return names;
}

// A file written whole under a temporary name and still open, its writing to disk started but not yet
// awaited.
struct TUnsyncedFile {
    std::string Name;
    int Descriptor = -1;
};

// Writes Size bytes under a temporary name beside FileName; Descriptor -1 (nothing left behind) when it
// could not.
TUnsyncedFile WriteUnsynced(const QString& FileName, const void* Data, std::size_t Size,
                            const std::function<void()>& BetweenBlocks) {
    std::string name = LocalName(FileName) + TemporarySuffix;
    const int fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0) {
        return {};
    }
    const auto* bytes = static_cast<const char*>(Data);
    const TBackupWriteGate& gate = WriteGate();
    std::size_t written = 0;
    // Bytes whose writing to disk was started.
    std::size_t flushed = 0;
    bool ok = true;
    while (ok && written < Size) {
        if (gate && !gate(FileName, written)) {
            ok = false;
            break;
        }
        const ssize_t count = ::write(fd, bytes + written, std::min(WriteBlockSize, Size - written));
        if (count > 0) {
            written += static_cast<std::size_t>(count);
        } else if (count == 0 || errno != EINTR) {
            ok = false;
        }
        if (ok && written < Size && written - flushed >= WritebackBlockSize) {
            // The disk starts writing what came so far while the rest comes, so that the flush finds
            // little left to write; the flush still makes the whole file durable. (Awaiting each block
            // here instead would take one disk round trip per block.)
            ::sync_file_range(fd, static_cast<off_t>(flushed), static_cast<off_t>(written - flushed),
                              SYNC_FILE_RANGE_WRITE);
            flushed = written;
            if (BetweenBlocks) {
                BetweenBlocks();
            }
        }
    }
    if (ok && written > flushed) {
        ::sync_file_range(fd, static_cast<off_t>(flushed), static_cast<off_t>(written - flushed),
                          SYNC_FILE_RANGE_WRITE);
    }
    ok = ok && ::fchmod(fd, 0644) == 0;
    if (!ok) {
        ::close(fd);
        ::unlink(name.c_str());
        return {};
    }
    return {std::move(name), fd};
}

// Waits until the file is on disk and closes it; false (and the file removed) when either failed.
bool SyncAndClose(TUnsyncedFile& File) {
    bool ok = ::fsync(File.Descriptor) == 0;
    ok = ::close(File.Descriptor) == 0 && ok;
    File.Descriptor = -1;
    if (!ok) {
        ::unlink(File.Name.c_str());
    }
    return ok;
}

} // namespace

QString WriteTemporaryFile(const QString& FileName, const void* Data, std::size_t Size,
                           const std::function<void()>& BetweenBlocks) {
    TUnsyncedFile file = WriteUnsynced(FileName, Data, Size, BetweenBlocks);
    if (file.Descriptor < 0 || !SyncAndClose(file)) {
        return {};
    }
    return QFile::decodeName(QByteArray::fromStdString(file.Name));
}

bool IsTemporaryBackupFile(const QString& Name, int NAD) {
    static const QRegularExpression pattern(QStringLiteral(
        "^(-?\\d+) (kernel\\.bin|program\\.bin|data\\.xml)(\\.journal)?\\.tmp-[A-Za-z0-9]{6}$"));
    const QRegularExpressionMatch match = pattern.match(Name);
    return match.hasMatch() && match.captured(1) == QString::number(NAD);
}

void RemoveTemporaryBackupFiles(int NAD) {
    if (HasInterruptedCommit(NAD)) {
        return;
    }
    // The folder is reached by the names of its entries, which are bytes, never through its own name.
    for (const std::string& name : NamesInCurrentFolder()) {
        if (IsTemporaryBackupFile(QString::fromLatin1(name.data(), static_cast<qsizetype>(name.size())),
                                  NAD)) {
            ::unlink(name.c_str());
        }
    }
}

bool ReplaceBackupFiles(const std::vector<TNewBackupFile>& Files) {
    if (Files.empty()) {
        return true;
    }
    const std::string first = LocalName(Files.front().FileName);
    const std::string folderName = FolderOf(first);
    const TFolder folder(folderName);
    if (!folder.IsOpen()) {
        return false;
    }
    const std::string journal = BaseOf(first) + JournalSuffix;
    // A journal of these files left by a killed commit is settled before anything moves.
    if (folder.Exists(journal) && !SettleJournal(folder, journal)) {
        return false;
    }
    const auto steps = PlanCommit(folder, Files, folderName);
    if (!steps) {
        return false;
    }
    if (steps->empty()) {
        return true;
    }
    const TCommitStepHook& hook = StepHook();
    int number = 0;
    const auto beforeStep = [&hook, &number] {
        if (hook) {
            hook(number);
        }
        ++number;
    };

    beforeStep();
    if (!WriteJournal(folder, journal, *steps)) {
        return false;
    }
    // The moves; a failure undoes every move made, and the journal goes.
    if (!RollForward(folder, *steps, beforeStep)) {
        if (RollBack(folder, *steps) && folder.Sync() && folder.Remove(journal)) {
            folder.Sync();
        }
        return false;
    }
    // The moves are on disk before the journal goes: until then a crash finds the journal.
    beforeStep();
    const bool synced = folder.Sync();
    if (synced) {
        folder.Remove(journal);
        folder.Sync();
    }
    return true;
}

bool RotateBackupFile(const QString& FileName) {
    return ReplaceBackupFiles({{FileName, QString()}});
}

bool RotateBackupFiles(int NAD) {
    return ReplaceBackupFiles({{KernelBackupFileName(NAD), QString()},
                               {ProgramBackupFileName(NAD), QString()},
                               {DataBackupFileName(NAD), QString()}});
}

bool HasInterruptedCommit(int NAD) {
    const std::vector<std::string> names = JournalNamesOf(NAD);
    return std::any_of(names.cbegin(), names.cend(), [](const std::string& Name) {
        struct stat info {};
        return ::lstat(Name.c_str(), &info) == 0;
    });
}

bool SettleInterruptedCommits() {
    bool ok = true;
    std::optional<TFolder> folder;
    for (const std::string& name : NamesInCurrentFolder()) {
        if (!IsJournalName(name)) {
            continue;
        }
        if (!folder) {
            folder.emplace(".");
        }
        ok = folder->IsOpen() && SettleJournal(*folder, name) && ok;
    }
    return ok;
}

bool PrepareBackupFolder(int NAD) {
    if (HasInterruptedCommit(NAD)) {
        const TFolder folder(".");
        for (const std::string& name : JournalNamesOf(NAD)) {
            if (folder.IsOpen() && folder.Exists(name)) {
                SettleJournal(folder, name);
            }
        }
        if (HasInterruptedCommit(NAD)) {
            return false;
        }
    }
    RemoveTemporaryBackupFiles(NAD);
    return true;
}

void SettleBeforeReading(int NAD) {
    if (!HasInterruptedCommit(NAD)) {
        return;
    }
    const TBackupFolderLock lock;
    if (lock.Held()) {
        SettleInterruptedCommits();
    }
}

void SetCommitStepHook(TCommitStepHook Hook) {
    StepHook() = std::move(Hook);
}

TPendingBackup::~TPendingBackup() {
    Discard();
}

bool TPendingBackup::Write(const QString& FileName, const void* Data, std::size_t Size) {
    TUnsyncedFile file = WriteUnsynced(FileName, Data, Size, fBetweenBlocks);
    if (file.Descriptor < 0) {
        return false;
    }
    fFiles.push_back({FileName, QFile::decodeName(QByteArray::fromStdString(file.Name))});
    fDescriptors.push_back(file.Descriptor);
    return true;
}

bool TPendingBackup::Commit() {
    // The disk has been writing the files while the later parts were read; each is now awaited, and only
    // files that are whole on disk take the backup names.
    bool ok = true;
    for (std::size_t i = 0; i < fFiles.size(); ++i) {
        TUnsyncedFile file{LocalName(fFiles[i].Temporary), std::exchange(fDescriptors[i], -1)};
        ok = SyncAndClose(file) && ok;
    }
    ok = ok && ReplaceBackupFiles(fFiles);
    if (ok) {
        fFiles.clear();
    }
    Discard();
    return ok;
}

void TPendingBackup::Discard() {
    for (std::size_t i = 0; i < fFiles.size(); ++i) {
        if (fDescriptors[i] >= 0) {
            ::close(fDescriptors[i]);
        }
        ::unlink(LocalName(fFiles[i].Temporary).c_str());
    }
    fFiles.clear();
    fDescriptors.clear();
}

void SetBackupWriteGate(TBackupWriteGate Gate) {
    WriteGate() = std::move(Gate);
}

} // namespace torvi
