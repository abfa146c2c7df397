// Writing the backup files: temporary files, the commit that puts a backup's new files in place with its
// journal, and the settling of commits that a killed process left.

#include "BackupFiles.h"
#include "MemoryStream.h"
#include "uFileUtils.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

#include <QByteArrayView>
#include <QCryptographicHash>
#include <QFile>
#include <QRegularExpression>

namespace torvi {

namespace {

// The block size of the writes to a temporary backup file.
constexpr std::size_t WriteBlockSize = 16 * 1024;
// Every so many bytes of a temporary backup file the disk is told to start writing what came so far, and
// the caller's BetweenBlocks runs.
constexpr std::size_t WritebackBlockSize = 256 * 1024;

// The journal of a commit lies beside its first file, named after it.
const char* const JournalSuffix = ".journal";
// The first line of a journal, and the word of its last line. Journals of the first version know the files
// by inode number.
const std::string_view JournalHeader = "TorviBackup commit journal 2";
const std::string_view InodeJournalHeader = "TorviBackup commit journal 1";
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

TJournalOpenFault& JournalOpenFault() {
    static TJournalOpenFault fault;
    return fault;
}

// The last reason a backup file could not be written or put in place.
QString& LastProblem() {
    static QString problem;
    return problem;
}

void NoteProblem(const std::string& Name, int Error) {
    LastProblem() = QStringLiteral("%1: %2").arg(QFile::decodeName(QByteArray::fromStdString(Name)),
                                                 SystemErrorText(Error));
}

// The identity of an entry that is no regular file.
const char* const OtherEntryId = "other";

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

// A temporary name beside Base that no entry of the folder has.
std::string FreeTemporaryName(const TFolder& Folder, const std::string& Base) {
    for (;;) {
        std::string name = TemporaryNameBeside(Base);
        if (!Folder.Exists(name)) {
            return name;
        }
    }
}

// One step of a commit. Each step moves one file to one name, or deletes one; each name is the target of
// at most one step and is not touched again after it. The file a step moves is known by its identity:
// its size and the SHA-256 of its bytes, which survive a crash and a new mount of the folder (where the
// file system may give every file a new inode number) as its names do. Journals of the first version
// know files by inode number instead.
struct TStep {
    enum class Kind {
        Move,    // From is renamed to To, which is free
        Link,    // To is made a second name of From (where that is impossible, From is renamed to To)
        Replace, // From is renamed to To, replacing the name of the file there, which has a second name
        Drop,    // From, a set-aside oldest generation, is deleted
    };
    Kind How = Kind::Move;
    std::string Id;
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

// What lies at a name of the folder: nothing, an entry of the identity Id, or an entry that could not be
// read (Error). The identity of a regular file is "<size>/<SHA-256 in hex>" ("<size>/-" for a file
// larger than any backup file, or one this user may not read, whose bytes are not read); of anything else
// (a folder, a named pipe, a link), "other".
struct TEntry {
    enum class Look { Absent, Present, Failed };
    Look What = Look::Absent;
    std::string Id;
    int Error = 0;
};

// Regular files up to this size are known by their bytes.
constexpr std::uint64_t HashedFileMaxSize = DataFileMaxSize + 1;

// The entry Name of the folder, known by inode number (ByInode) or by its content.
// Between, when given, runs after every WritebackBlockSize bytes read.
TEntry Identify(const TFolder& Folder, const std::string& Name, bool ByInode,
                const std::function<void()>& Between = {}) {
    TEntry entry;
    const auto info = Folder.Status(Name);
    if (!info) {
        if (errno != ENOENT) {
            entry.What = TEntry::Look::Failed;
            entry.Error = errno;
        }
        return entry;
    }
    entry.What = TEntry::Look::Present;
    if (ByInode) {
        entry.Id = std::to_string(static_cast<std::uint64_t>(info->st_ino));
        return entry;
    }
    if (!S_ISREG(info->st_mode)) {
        entry.Id = OtherEntryId;
        return entry;
    }
    if (static_cast<std::uint64_t>(info->st_size) > HashedFileMaxSize) {
        entry.Id = std::to_string(static_cast<std::uint64_t>(info->st_size)) + "/-";
        return entry;
    }
    const int fd =
        ::openat(Folder.Descriptor(), Name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0 && (errno == EACCES || errno == EPERM)) {
        // A file the user may move but not read (another user's generation, say) is known by its size.
        entry.Id = std::to_string(static_cast<std::uint64_t>(info->st_size)) + "/-";
        return entry;
    }
    if (fd < 0) {
        entry.What = errno == ENOENT ? TEntry::Look::Absent : TEntry::Look::Failed;
        entry.Error = errno;
        return entry;
    }
    QCryptographicHash hash(QCryptographicHash::Sha256);
    std::vector<char> block(64 * 1024);
    std::uint64_t size = 0;
    // Bytes read since Between last ran.
    std::size_t unreported = 0;
    for (;;) {
        const ssize_t count = ::read(fd, block.data(), block.size());
        if (count > 0) {
            hash.addData(QByteArrayView(block.data(), static_cast<qsizetype>(count)));
            size += static_cast<std::uint64_t>(count);
            unreported += static_cast<std::size_t>(count);
            if (Between && unreported >= WritebackBlockSize) {
                unreported = 0;
                Between();
            }
        } else if (count == 0) {
            entry.Id = std::to_string(size) + '/' + hash.result().toHex().toStdString();
            break;
        } else if (errno != EINTR) {
            entry.What = TEntry::Look::Failed;
            entry.Error = errno;
            break;
        }
    }
    ::close(fd);
    return entry;
}

// The files at the names of a commit: name to identity.
using TFolderState = std::map<std::string, std::string>;

// The names of a commit before its first step (States[0]) and after each of its steps (States[k]: after
// the first k); nothing when the steps do not make sense (a step that moves a file the steps before it
// did not leave at its name, or onto a name that is taken).
std::optional<std::vector<TFolderState>> StatesOf(const std::vector<TStep>& Steps) {
    TFolderState state;
    std::set<std::string> named;
    for (const TStep& step : Steps) {
        if (named.insert(step.From).second) {
            state.emplace(step.From, step.Id);
        }
        if (step.How != TStep::Kind::Drop) {
            named.insert(step.To);
        }
    }
    std::vector<TFolderState> states{state};
    for (const TStep& step : Steps) {
        const auto from = state.find(step.From);
        if (from == state.end() || from->second != step.Id) {
            return std::nullopt;
        }
        switch (step.How) {
        case TStep::Kind::Move:
        case TStep::Kind::Link:
            if (state.count(step.To) != 0 || step.To == step.From) {
                return std::nullopt;
            }
            state.emplace(step.To, step.Id);
            if (step.How == TStep::Kind::Move) {
                state.erase(step.From);
            }
            break;
        case TStep::Kind::Replace:
            if (step.To == step.From) {
                return std::nullopt;
            }
            state[step.To] = step.Id;
            state.erase(step.From);
            break;
        case TStep::Kind::Drop:
            state.erase(step.From);
            break;
        }
        states.push_back(state);
    }
    return states;
}

// A new file of the commit: a temporary name that no step moves a file to.
bool IsNewFile(const std::vector<TStep>& Steps, const std::string& Name) {
    return Name.find(".tmp-") != std::string::npos &&
           std::none_of(Steps.cbegin(), Steps.cend(), [&Name](const TStep& Step) {
               return Step.How != TStep::Kind::Drop && Step.To == Name;
           });
}

// The step that gave Name's file a second name (the current file's ".001"); nothing when there is none.
const TStep* LinkOf(const std::vector<TStep>& Steps, const std::string& Name) {
    for (const TStep& step : Steps) {
        if (step.How == TStep::Kind::Link && step.From == Name) {
            return &step;
        }
    }
    return nullptr;
}

// True when, after the first Made steps, Name may be missing because a link step that moved its file
// (on a file system without second names) is made and the step that gives Name its new file is not.
bool MayLackLinkedName(const std::vector<TStep>& Steps, std::size_t Made, const std::string& Name) {
    bool linked = false;
    for (std::size_t i = 0; i < Steps.size(); ++i) {
        const TStep& step = Steps[i];
        if (i < Made && step.How == TStep::Kind::Link && step.From == Name) {
            linked = true;
        }
        if (i >= Made && linked && step.How != TStep::Kind::Drop && step.To == Name) {
            return true;
        }
    }
    return false;
}

// The files at the commit's names as the steps leave them: name to identity (absent: no entry).
using TLiveState = std::map<std::string, std::string>;

// Why a step could not be made: the name concerned and the system's error.
struct TStepFailure {
    std::string Name;
    int Error = 0;
};

// Makes step Index, whose expected folder before it is Before; Live follows. A file that was changed at a
// name the step would replace (a file saved over the current one since the commit began) is kept: it
// takes the place of the current file's second name (".001") before the new file takes the name.
bool MakeStep(const TFolder& Folder, const TStep& Step, const TFolderState& Before,
              const std::vector<TStep>& Steps, TLiveState& Live, TStepFailure& Failure) {
    const auto fail = [&Failure](const std::string& Name) {
        Failure = {Name, errno};
        return false;
    };
    const auto moved = [&Live](const std::string& From, const std::string& To, bool Keep) {
        const auto from = Live.find(From);
        if (from != Live.end()) {
            Live[To] = from->second;
            if (!Keep) {
                Live.erase(From);
            }
        }
    };
    switch (Step.How) {
    case TStep::Kind::Move:
        if (!Folder.RenameNoReplace(Step.From, Step.To)) {
            return fail(Step.From);
        }
        moved(Step.From, Step.To, false);
        return true;
    case TStep::Kind::Link:
        if (Folder.Link(Step.From, Step.To)) {
            moved(Step.From, Step.To, true);
            return true;
        }
        // A file system without second names: the file moves, and its name is free for a moment.
        if (errno == EEXIST || !Folder.RenameNoReplace(Step.From, Step.To)) {
            return fail(Step.From);
        }
        moved(Step.From, Step.To, false);
        return true;
    case TStep::Kind::Replace: {
        const auto there = Live.find(Step.To);
        const auto expected = Before.find(Step.To);
        const TStep* link = LinkOf(Steps, Step.To);
        if (there != Live.end() && (expected == Before.end() || there->second != expected->second) &&
            link != nullptr) {
            const auto second = Live.find(link->To);
            if (second == Live.end() || second->second != there->second) {
                if (!Folder.Rename(Step.To, link->To)) {
                    return fail(Step.To);
                }
                moved(Step.To, link->To, false);
            }
        }
        if (!Folder.Rename(Step.From, Step.To)) {
            return fail(Step.From);
        }
        moved(Step.From, Step.To, false);
        return true;
    }
    case TStep::Kind::Drop: {
        const auto there = Live.find(Step.From);
        if (there == Live.end()) {
            return true;
        }
        // Only the file that was set aside goes.
        if (there->second != Step.Id) {
            errno = EEXIST;
            return fail(Step.From);
        }
        if (!Folder.Remove(Step.From) && errno != ENOENT) {
            return fail(Step.From);
        }
        Live.erase(Step.From);
        return true;
    }
    }
    return false;
}

// Makes the steps from First on, in order; Before runs before each of them. The number of steps made.
std::size_t RollForward(const TFolder& Folder, const std::vector<TStep>& Steps,
                        const std::vector<TFolderState>& States, std::size_t First, TLiveState& Live,
                        TStepFailure& Failure, const std::function<void()>& Before = {}) {
    for (std::size_t i = First; i < Steps.size(); ++i) {
        if (Before) {
            Before();
        }
        if (!MakeStep(Folder, Steps[i], States[i], Steps, Live, Failure)) {
            return i;
        }
    }
    return Steps.size();
}

// Undoes the first Made steps, last first. A new file that no longer holds the current name's file (one
// saved over it since) is not moved back: the saved file stays the current one.
bool RollBack(const TFolder& Folder, const std::vector<TStep>& Steps, std::size_t Made, TLiveState& Live,
              TStepFailure& Failure) {
    bool ok = true;
    const auto undo = [&](const std::string& From, const std::string& To) {
        if (!Folder.RenameNoReplace(From, To)) {
            Failure = {From, errno};
            ok = false;
            return;
        }
        Live[To] = Live[From];
        Live.erase(From);
    };
    for (std::size_t i = Made; i-- > 0;) {
        const TStep& step = Steps[i];
        const bool hasTo = Live.count(step.To) != 0;
        switch (step.How) {
        case TStep::Kind::Move:
            if (hasTo) {
                undo(step.To, step.From);
            }
            break;
        case TStep::Kind::Link:
            if (Live.count(step.From) != 0) {
                if (hasTo) {
                    if (Folder.Remove(step.To) || errno == ENOENT) {
                        Live.erase(step.To);
                    } else {
                        Failure = {step.To, errno};
                        ok = false;
                    }
                }
            } else if (hasTo) {
                undo(step.To, step.From);
            }
            break;
        case TStep::Kind::Replace:
            if (hasTo && Live[step.To] == step.Id) {
                undo(step.To, step.From);
            }
            break;
        case TStep::Kind::Drop:
            // Deletions come after every move, when the commit is carried through and never undone.
            break;
        }
    }
    return ok;
}

// The journal's text: a first line, one line per step (its kind, the file's identity, and the names, tab
// separated; the names are the program's own and hold no tab or line end), and a last line with the
// number of steps, which tells a whole journal.
std::string JournalText(const std::vector<TStep>& Steps) {
    std::string text(JournalHeader);
    text += '\n';
    for (const TStep& step : Steps) {
        text += KindWord(step.How);
        text += '\t';
        text += step.Id;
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

bool Matches(const QRegularExpression& Pattern, std::string_view Text) {
    return Pattern.match(QString::fromLatin1(Text.data(), static_cast<qsizetype>(Text.size()))).hasMatch();
}

// A name a commit moves: a backup file, one of its generations or one of its temporary names. A journal
// that names anything else is no journal of this program.
bool IsCommitName(std::string_view Name) {
    static const QRegularExpression pattern(QStringLiteral(
        "^-?\\d+ (kernel\\.bin|program\\.bin|data\\.xml)(\\.00[1-5]|\\.tmp-[A-Za-z0-9]{6})?$"));
    return Matches(pattern, Name);
}

// A journal's steps, and how they know their files.
struct TJournal {
    bool ByInode = false;
    std::vector<TStep> Steps;
};

// The steps of a whole journal; nothing when the text is not one.
std::optional<TJournal> ParseJournal(std::string_view Text) {
    std::vector<std::string_view> lines;
    while (!Text.empty()) {
        const std::size_t end = Text.find('\n');
        if (end == std::string_view::npos) {
            return std::nullopt;
        }
        lines.push_back(Text.substr(0, end));
        Text.remove_prefix(end + 1);
    }
    if (lines.size() < 2 || (lines.front() != JournalHeader && lines.front() != InodeJournalHeader)) {
        return std::nullopt;
    }
    TJournal journal;
    journal.ByInode = lines.front() == InodeJournalHeader;
    static const QRegularExpression inode(QStringLiteral("^\\d{1,20}$"));
    static const QRegularExpression content(QStringLiteral("^(\\d{1,20}/([0-9a-f]{64}|-)|other)$"));
    for (std::size_t i = 1; i + 1 < lines.size(); ++i) {
        const std::vector<std::string_view> fields = SplitFields(lines[i]);
        if (fields.size() != 4) {
            return std::nullopt;
        }
        const auto how = KindOfWord(fields[0]);
        if (!how || !Matches(journal.ByInode ? inode : content, fields[1]) || !IsCommitName(fields[2]) ||
            (*how != TStep::Kind::Drop && !IsCommitName(fields[3]))) {
            return std::nullopt;
        }
        journal.Steps.push_back(
            {*how, std::string(fields[1]), std::string(fields[2]), std::string(fields[3])});
    }
    if (lines.back() != std::string(JournalEnd) + '\t' + std::to_string(journal.Steps.size())) {
        return std::nullopt;
    }
    return journal;
}

// Writes the journal whole under a temporary name, flushes it, gives it its name (which must be free)
// and flushes the folder: from then on the journal is there whole, also after a crash.
bool WriteJournal(const TFolder& Folder, const std::string& Name, const std::vector<TStep>& Steps) {
    const std::string temporary = FreeTemporaryName(Folder, Name);
    const int fd =
        ::openat(Folder.Descriptor(), temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) {
        NoteProblem(temporary, errno);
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
    ok = ok && ::fsync(fd) == 0;
    ok = ::close(fd) == 0 && ok;
    if (!ok || !Folder.RenameNoReplace(temporary, Name)) {
        NoteProblem(ok ? Name : temporary, errno);
        Folder.Remove(temporary);
        return false;
    }
    // Not known to be on disk: no move is made, and the journal goes again.
    if (!Folder.Sync()) {
        NoteProblem(Name, errno);
        Folder.Remove(Name);
        return false;
    }
    return true;
}

// How a journal reads: whole, not at all (Error), or as no journal of this program.
enum class TJournalRead { Read, Unreadable, Invalid };

TJournalRead ReadJournal(const TFolder& Folder, const std::string& Name, TJournal& Journal, int& Error) {
    const TJournalOpenFault& fault = JournalOpenFault();
    if (fault) {
        Error = fault(Name);
        if (Error != 0) {
            return TJournalRead::Unreadable;
        }
    }
    const int fd =
        ::openat(Folder.Descriptor(), Name.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        Error = errno;
        return errno == ELOOP ? TJournalRead::Invalid : TJournalRead::Unreadable;
    }
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        Error = errno;
        ::close(fd);
        return TJournalRead::Unreadable;
    }
    if (!S_ISREG(info.st_mode) || static_cast<std::uint64_t>(info.st_size) > JournalMaxSize) {
        ::close(fd);
        return TJournalRead::Invalid;
    }
    std::string text(JournalMaxSize + 1, '\0');
    std::size_t size = 0;
    TJournalRead outcome = TJournalRead::Read;
    while (size < text.size()) {
        const ssize_t count = ::read(fd, text.data() + size, text.size() - size);
        if (count > 0) {
            size += static_cast<std::size_t>(count);
        } else if (count == 0) {
            break;
        } else if (errno != EINTR) {
            Error = errno;
            outcome = TJournalRead::Unreadable;
            break;
        }
    }
    ::close(fd);
    if (outcome != TJournalRead::Read) {
        return outcome;
    }
    text.resize(size);
    auto journal = ParseJournal(text);
    if (!journal || !StatesOf(journal->Steps)) {
        return TJournalRead::Invalid;
    }
    Journal = std::move(*journal);
    return TJournalRead::Read;
}

// The steps of a commit of Files in the folder, made from the files there now; nothing when the commit
// cannot be made (an oldest generation that is a folder, a new file that is gone or cannot be read, the
// files in different folders).
std::optional<std::vector<TStep>> PlanCommit(const TFolder& Folder, const std::vector<TNewBackupFile>& Files,
                                             const std::string& FolderName,
                                             const std::function<void()>& Between) {
    std::vector<TStep> moves;
    std::vector<TStep> drops;
    bool failed = false;
    // The identity of the file Name; nothing when there is none (or it failed: failed is then set).
    const auto identify = [&Folder, &failed,
                           &Between](const std::string& Name) -> std::optional<std::string> {
        const TEntry entry = Identify(Folder, Name, false, Between);
        if (entry.What == TEntry::Look::Failed) {
            NoteProblem(Name, entry.Error);
            failed = true;
        }
        if (entry.What != TEntry::Look::Present) {
            return std::nullopt;
        }
        return entry.Id;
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
        if (isFolder(oldest)) {
            // The oldest generation cannot be deleted.
            NoteProblem(oldest, EISDIR);
            return std::nullopt;
        }
        if (const auto id = identify(oldest)) {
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
            if (const auto id = identify(older)) {
                moves.push_back({TStep::Kind::Move, *id, older, generation(number + 1)});
            }
        }
        const std::string first = generation(1);
        const auto currentId = identify(current);
        if (failed) {
            return std::nullopt;
        }
        if (file.Temporary.isEmpty()) {
            if (currentId) {
                moves.push_back({TStep::Kind::Move, *currentId, current, first});
            }
            continue;
        }
        const std::string temporary = LocalName(file.Temporary);
        if (FolderOf(temporary) != FolderName) {
            return std::nullopt;
        }
        const auto temporaryId = identify(BaseOf(temporary));
        if (!temporaryId) {
            if (!failed) {
                NoteProblem(BaseOf(temporary), ENOENT);
            }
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

// How the settling of a journal ended.
struct TSettling {
    enum class Outcome {
        Settled,
        Unreadable, // the journal could not be read (Error)
        Invalid,    // the journal is not whole, or its steps make no sense
        Unmatched,  // the files at its names fit no point of its commit
        Failed,     // a file could not be read or moved (Name, Error)
    };
    Outcome How = Outcome::Settled;
    std::string Name;
    int Error = 0;
};

// Finds how far the journal's commit came from what lies at its names now (names and the files'
// identities, never where the files lie on the disk), then carries it through, or undoes it when a new
// file it still needs is gone, and removes the journal. A commit whose moves are all made is carried
// through. A journal that cannot be read or settled stays, and so does every file it names.
TSettling SettleJournal(const TFolder& Folder, const std::string& Name) {
    TJournal journal;
    int error = 0;
    switch (ReadJournal(Folder, Name, journal, error)) {
    case TJournalRead::Read:
        break;
    case TJournalRead::Unreadable:
        return {TSettling::Outcome::Unreadable, Name, error};
    case TJournalRead::Invalid:
        return {TSettling::Outcome::Invalid, Name, 0};
    }
    const std::vector<TStep>& steps = journal.Steps;
    const std::vector<TFolderState> states = *StatesOf(steps);
    // What lies at each of the commit's names now.
    std::set<std::string> names;
    for (const TFolderState& state : states) {
        for (const auto& [name, id] : state) {
            names.insert(name);
        }
    }
    TLiveState live;
    for (const std::string& name : names) {
        const TEntry entry = Identify(Folder, name, journal.ByInode);
        if (entry.What == TEntry::Look::Failed) {
            return {TSettling::Outcome::Failed, name, entry.Error};
        }
        if (entry.What == TEntry::Look::Present) {
            live.emplace(name, entry.Id);
        }
    }
    // The point of the commit that fits: every name that should hold a file holds one and no other name
    // does, save a new file that is gone, and the current name a link step moved on a file system without
    // second names. Of several, the one whose files' identities fit best, then the later one.
    std::optional<std::size_t> made;
    std::size_t bestFit = 0;
    bool lost = false;
    for (std::size_t k = 0; k < states.size(); ++k) {
        std::size_t fit = 0;
        bool fits = true;
        bool gone = false;
        for (const std::string& name : names) {
            const auto expected = states[k].find(name);
            const auto there = live.find(name);
            const bool shouldBe = expected != states[k].end();
            const bool is = there != live.end();
            if (shouldBe && is) {
                fit += there->second == expected->second ? 1 : 0;
            } else if (shouldBe && IsNewFile(steps, name)) {
                gone = true;
            } else if (shouldBe != is && !(shouldBe && MayLackLinkedName(steps, k, name))) {
                fits = false;
                break;
            }
        }
        if (fits && (!made || fit >= bestFit)) {
            made = k;
            bestFit = fit;
            lost = gone;
        }
    }
    if (!made) {
        return {TSettling::Outcome::Unmatched, Name, 0};
    }
    TStepFailure failure;
    const bool settled = lost ? RollBack(Folder, steps, *made, live, failure)
                              : RollForward(Folder, steps, states, *made, live, failure) == steps.size();
    if (!settled) {
        return {TSettling::Outcome::Failed, failure.Name, failure.Error};
    }
    if (!Folder.Sync() || !Folder.Remove(Name) || !Folder.Sync()) {
        return {TSettling::Outcome::Failed, Name, errno};
    }
    return {};
}

// The text that tells the user why a journal was not settled and what to do.
QString SettlingText(const TSettling& Settling) {
    const QString name = QFile::decodeName(QByteArray::fromStdString(Settling.Name));
    const QString reason = SystemErrorText(Settling.Error);
    const QString kept = QStringLiteral(
        "The files it names are kept as they are, and this controller's backup files are not changed until "
        "it is settled.");
    switch (Settling.How) {
    case TSettling::Outcome::Settled:
        return {};
    case TSettling::Outcome::Unreadable:
        return QStringLiteral("The journal \"%1\" of an interrupted backup cannot be read: %2. %3 Make it "
                              "readable (for example, free the resource named) and try again; do not delete "
                              "it.")
            .arg(name, reason, kept);
    case TSettling::Outcome::Invalid:
        return QStringLiteral("The journal \"%1\" of an interrupted backup is damaged. %2 Check the backup "
                              "files beside it, then move the journal out of the folder and try again.")
            .arg(name, kept);
    case TSettling::Outcome::Unmatched:
        return QStringLiteral(
                   "The files of an interrupted backup no longer fit its journal \"%1\" (a file was "
                   "removed or added since). %2 Check the backup files beside it, then move the "
                   "journal out of the folder and try again.")
            .arg(name, kept);
    case TSettling::Outcome::Failed:
        return QStringLiteral("An interrupted backup could not be settled: %1: %2. %3 Remove the cause and "
                              "try again; do not delete its journal.")
            .arg(name, reason, kept);
    }
    return {};
}

bool IsJournalName(std::string_view Name) {
    static const QRegularExpression pattern(
        QStringLiteral("^-?\\d+ (kernel\\.bin|program\\.bin|data\\.xml)\\.journal$"));
    return Matches(pattern, Name);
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
    // Made as any file the user saves: its mode is what the user's umask leaves of read and write for all.
    LastProblem().clear();
    const std::string base = LocalName(FileName);
    std::string name;
    const int fd = CreateTemporaryBeside(base, name);
    if (fd < 0) {
        NoteProblem(name, errno);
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
            errno = ENOSPC;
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
    if (!ok) {
        NoteProblem(name, errno);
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
        NoteProblem(File.Name, errno);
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

namespace {

// ReplaceBackupFiles; Between, when given, runs between the blocks of the files read to know them.
bool ReplaceFiles(const std::vector<TNewBackupFile>& Files, const std::function<void()>& Between) {
    LastProblem().clear();
    if (Files.empty()) {
        return true;
    }
    const TBackupFolderChange change;
    const std::string first = LocalName(Files.front().FileName);
    const std::string folderName = FolderOf(first);
    const TFolder folder(folderName);
    if (!folder.IsOpen()) {
        NoteProblem(folderName, errno);
        return false;
    }
    const std::string journal = BaseOf(first) + JournalSuffix;
    // A journal of these files left by a killed commit is settled before anything moves.
    if (folder.Exists(journal)) {
        const TSettling settling = SettleJournal(folder, journal);
        if (settling.How != TSettling::Outcome::Settled) {
            LastProblem() = SettlingText(settling);
            return false;
        }
    }
    const auto steps = PlanCommit(folder, Files, folderName, Between);
    if (!steps) {
        return false;
    }
    if (steps->empty()) {
        return true;
    }
    const std::vector<TFolderState> states = *StatesOf(*steps);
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
    TLiveState live = states.front();
    TStepFailure failure;
    const std::size_t made = RollForward(folder, *steps, states, 0, live, failure, beforeStep);
    if (made != steps->size()) {
        NoteProblem(failure.Name, failure.Error);
        TStepFailure ignored;
        if (RollBack(folder, *steps, made, live, ignored) && folder.Sync() && folder.Remove(journal)) {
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

} // namespace

bool ReplaceBackupFiles(const std::vector<TNewBackupFile>& Files) {
    return ReplaceFiles(Files, {});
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

bool SettleInterruptedCommits(QString* Problem) {
    const TBackupFolderChange change;
    bool ok = true;
    std::optional<TFolder> folder;
    for (const std::string& name : NamesInCurrentFolder()) {
        if (!IsJournalName(name)) {
            continue;
        }
        if (!folder) {
            folder.emplace(".");
        }
        TSettling settling{TSettling::Outcome::Failed, ".", errno};
        if (folder->IsOpen()) {
            settling = SettleJournal(*folder, name);
        }
        if (settling.How != TSettling::Outcome::Settled) {
            if (ok && Problem != nullptr) {
                *Problem = SettlingText(settling);
            }
            ok = false;
        }
    }
    return ok;
}

bool PrepareBackupFolder(int NAD, QString* Problem) {
    if (HasInterruptedCommit(NAD)) {
        const TBackupFolderChange change;
        const TFolder folder(".");
        QString problem;
        if (!folder.IsOpen()) {
            problem = SettlingText({TSettling::Outcome::Failed, ".", errno});
        }
        for (const std::string& name : JournalNamesOf(NAD)) {
            if (folder.IsOpen() && folder.Exists(name)) {
                const TSettling settling = SettleJournal(folder, name);
                if (settling.How != TSettling::Outcome::Settled && problem.isEmpty()) {
                    problem = SettlingText(settling);
                }
            }
        }
        if (HasInterruptedCommit(NAD)) {
            if (Problem != nullptr) {
                *Problem =
                    problem.isEmpty() ? SettlingText({TSettling::Outcome::Failed, ".", EBUSY}) : problem;
            }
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

QString BackupFileProblem() {
    return LastProblem();
}

void SetJournalOpenFault(TJournalOpenFault Fault) {
    JournalOpenFault() = std::move(Fault);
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
    ok = ok && ReplaceFiles(fFiles, fBetweenBlocks);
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
