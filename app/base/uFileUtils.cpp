/*
 * Helpers for files, widgets and the program's version text. ListFiles and GetFileSize both turn
 * the mask "*.*" into "*" before matching. GetFileSize searches a folder only when the last part
 * of the name holds a wildcard; otherwise it asks about the named entry alone. CutVersionString
 * splits a version text on dots, and GetVersionString applies it to the built-in version.
 */
#include "uFileUtils.h"

#include <cstring>

#include <QDir>
#include <QFileInfo>
#include <QWidget>

namespace torvi {

QDateTime FileAgeDT(const QString& FileName) {
    const QFileInfo info(FileName);
    // A missing file gives a default, invalid QDateTime, which callers can test with isValid.
    if (!info.exists()) {
        return {};
    }
    return info.lastModified().toLocalTime();
}

void SetChildrenEnabled(QWidget* Container, bool Value) {
    if (Container == nullptr) {
        return;
    }
    // Only direct children are set. Qt still shows a grandchild as disabled while any of its
    // ancestors is disabled.
    const auto children = Container->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly);
    for (QWidget* child : children) {
        child->setEnabled(Value);
    }
    Container->setEnabled(Value);
}

namespace {

bool HasWildcards(const QString& text) {
    return text.contains(QLatin1Char('*')) || text.contains(QLatin1Char('?'));
}

// The folder part of a search: an empty text is the current directory; a trailing separator of either
// kind is dropped.
QString SearchFolder(const QString& Dir) {
    QString folder = Dir;
    // The size test keeps a lone "/" as the root. For example, "backups//" becomes "backups", and
    // "/" stays "/".
    while (folder.size() > 1 && (folder.endsWith(QLatin1Char('/')) || folder.endsWith(QLatin1Char('\\')))) {
        folder.chop(1);
    }
    return folder.isEmpty() ? QStringLiteral(".") : folder;
}

// "*.*" matches every name, also one without a dot, as the platform's file search does.
QString NormalisedMask(const QString& Mask) {
    // Qt's wildcard "*.*" needs a literal dot in the name, so it is widened to "*".
    return Mask == QLatin1String("*.*") ? QStringLiteral("*") : Mask;
}

} // namespace

std::unique_ptr<QStringList> ListFiles(const QString& Dir, const QString& Mask) {
    const QDir folder(SearchFolder(Dir));
    // A missing folder and an empty result both give null, so a caller cannot tell them apart.
    if (!folder.exists()) {
        return nullptr;
    }
    const QStringList names =
        folder.entryList({NormalisedMask(Mask)}, QDir::Files | QDir::Hidden | QDir::System, QDir::Unsorted);
    if (names.isEmpty()) {
        return nullptr;
    }
    return std::make_unique<QStringList>(names);
}

std::int64_t GetFileSize(const QString& FileName) {
    if (FileName.isEmpty()) {
        return -1;
    }
    const QFileInfo named(FileName);
    if (!HasWildcards(named.fileName())) {
        // For a plain name, a directory counts as 0 and a missing entry as -1. A 2048-byte
        // "data.bin" gives 2048.
        return named.exists() ? (named.isDir() ? 0 : named.size()) : -1;
    }
    // path() is the folder part of the name, or "." for a bare name.
    const QDir folder(named.path());
    const QFileInfoList matches = folder.entryInfoList(
        {NormalisedMask(named.fileName())},
        QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System, QDir::Unsorted);
    if (matches.isEmpty()) {
        return -1;
    }
    // The list is unsorted, so with several matches the size given depends on the file system's
    // order.
    return matches.first().isDir() ? 0 : matches.first().size();
}

QString CutVersionString(const QString& FileVersion, int Parts) {
    if (Parts < 1) {
        return {};
    }
    if (Parts >= 4) {
        return FileVersion;
    }
    return FileVersion.section(QLatin1Char('.'), 0, Parts - 1);
}

QString GetVersionString(int Parts) {
    return CutVersionString(QStringLiteral(TORVI_VERSION), Parts);
}

QString BackupFileName(int NAD, const char* Part, const char* Extension) {
    // NAD 12, "program" and "bin" give "12 program.bin".
    return QString::asprintf("%d %s.%s", NAD, Part, Extension);
}

QString SystemErrorText(int Error) {
    return QString::fromLocal8Bit(std::strerror(Error));
}

} // namespace torvi
