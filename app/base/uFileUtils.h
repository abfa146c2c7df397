#pragma once

// File and version utilities of the application.

#include <cstdint>
#include <memory>

#include <QDateTime>
#include <QString>
#include <QStringList>

class QWidget;

namespace torvi {

// The program's title: the caption of the main window (with the version) and of the about box.
inline constexpr const char* ApplicationTitle = "TorviBackup";

// The file's last-write time as a local date-time, links followed; an invalid date-time when the file
// does not exist.
QDateTime FileAgeDT(const QString& FileName);

// Sets every direct child widget of Container enabled or disabled, in child order, then the container
// itself. Grandchildren are not visited.
void SetChildrenEnabled(QWidget* Container, bool Value);

// Names (without folder) of the plain files in Dir that match Mask ("*" and "?" wildcards, letter case
// ignored), in the order the file system returns them. A folder given with or without its trailing
// separator searches the same place; an empty Dir searches the current directory. Null when nothing
// matches, also when the folder does not exist.
std::unique_ptr<QStringList> ListFiles(const QString& Dir, const QString& Mask);

// Size in bytes of the first entry that FileName names (it may hold wildcards in its last part);
// -1 when nothing matches.
std::int64_t GetFileSize(const QString& FileName);

// The program's version text cut to Parts dot-separated fields: 1, 2 or 3 fields, the whole text for 4
// or more, the empty text below 1.
QString GetVersionString(int Parts);
// The same rule applied to any version text (a text with fewer fields gives all it has).
QString CutVersionString(const QString& FileVersion, int Parts);

// The system's text for the error number Error (errno), in the user's language.
QString SystemErrorText(int Error);

// The name of a backup file of the current directory: "%d %s.%s" of the network address, the part word
// ("kernel", "program", "data") and the extension ("bin", "xml").
QString BackupFileName(int NAD, const char* Part, const char* Extension);

} // namespace torvi
