/*
 * Reads and writes the program's settings in a per-user INI store, through a fixed table of keys
 * with their kinds and defaults. The constructor checks that an existing file is wholly readable
 * text. A file that is not is renamed aside, or left untouched when renaming fails, and from then
 * on every read answers nothing, so each caller keeps its default. Typed reads turn the stored
 * value into a number, flag or text and record a problem for each wrong value. Save keeps the file
 * private to its user around the sync, and free helpers read and write comma-separated lists.
 */
#include "Settings.h"

#include <array>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>

namespace torvi {

namespace {

// One row of the key table. The table is indexed by the Key value, so its rows must stay in the
// order of the keys.
struct KeyInfo {
    const char* name;
    Settings::Kind kind;
    QVariant defaultValue; // invalid: the window's current value
};

const std::array<KeyInfo, Settings::KeyCount>& KeyTable() {
    using K = Settings::Kind;
    // Built once, on the first call.
    static const std::array<KeyInfo, Settings::KeyCount> table = {{
        {"Top", K::Integer, QVariant()},
        {"Left", K::Integer, QVariant()},
        {"Width", K::Integer, QVariant()},
        {"Height", K::Integer, QVariant()},
        {"Maximized", K::Boolean, false},
        {"UseSmallIcons", K::Boolean, false},
        {"EthernetAdapterID", K::String, QString()},
        {"DirectConnection", K::Boolean, false},
        {"ExtraRetries", K::Boolean, false},
        {"ExtraTimeout", K::Boolean, false},
        {"Password", K::String, QString()},
        {"TorviNADs", K::String, QString()},
        {"NewNADs", K::String, QString()},
    }};
    return table;
}

// A whole decimal number written as text, with an optional sign and surrounding blanks.
std::optional<int> IntegerOfText(const QString& text) {
    bool ok = false;
    // Example: " -12 " gives -12; "12a", "1.5" and an empty text give no value.
    const int value = text.trimmed().toInt(&ok, 10);
    if (!ok) {
        return std::nullopt;
    }
    return value;
}

} // namespace

QString Settings::Name(Key key) {
    // at() throws std::out_of_range for a key beyond the table instead of reading past it.
    return QString::fromLatin1(KeyTable().at(key).name);
}

Settings::Kind Settings::KindOf(Key key) {
    return KeyTable().at(key).kind;
}

QVariant Settings::Default(Key key) {
    return KeyTable().at(key).defaultValue;
}

namespace {

// A free name beside FileName for keeping it: "<file>.unreadable", then "<file>.unreadable-2" and so on.
QString KeepingName(const QString& FileName) {
    // Example: if "x.ini.unreadable" is taken, the loop tries "x.ini.unreadable-2", then -3, and
    // so on. The isSymLink test also counts a dangling link as taken, which exists() reports as
    // missing.
    QString name = FileName + QStringLiteral(".unreadable");
    for (int number = 2; QFileInfo::exists(name) || QFileInfo(name).isSymLink(); ++number) {
        name = FileName + QStringLiteral(".unreadable-%1").arg(number);
    }
    return name;
}

} // namespace

// True only for non-empty UTF-8 text whose every line is blank, a comment, a bracketed section
// header or a key=value line with paired quotes. Any control character other than tab makes it
// false.
bool IsWholeSettingsText(const QByteArray& Content) {
    if (Content.isEmpty()) {
        return false;
    }
    // Stateless: the whole content is decoded in one call, and hasError then reports any invalid
    // byte sequence in it.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = decoder(Content);
    if (decoder.hasError()) {
        return false;
    }
    // Splits on line feeds alone and drops one trailing carriage return, so files with CRLF
    // endings pass. A carriage return anywhere else fails as a control character.
    for (QString line : text.split(QLatin1Char('\n'))) {
        if (line.endsWith(QLatin1Char('\r'))) {
            line.chop(1);
        }
        for (const QChar c : line) {
            if (c.unicode() < 32 && c != QLatin1Char('\t')) {
                return false;
            }
        }
        line = line.trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char(';')) || line.startsWith(QLatin1Char('#'))) {
            continue;
        }
        if (line.startsWith(QLatin1Char('['))) {
            if (!line.endsWith(QLatin1Char(']'))) {
                return false;
            }
            continue;
        }
        const qsizetype equals = line.indexOf(QLatin1Char('='));
        // An index of -1 (no '=') or 0 (nothing before it) rejects the line.
        if (equals <= 0 || line.left(equals).trimmed().isEmpty()) {
            return false;
        }
        // Quotes in the value come in pairs; a backslash makes the character after it a plain one.
        bool quoted = false;
        for (qsizetype i = equals + 1; i < line.size(); ++i) {
            if (line[i] == QLatin1Char('\\')) {
                // The index skips the escaped character, so a value such as "a\"b" counts two
                // quotes and passes, while "ab counts one and fails.
                ++i;
            } else if (line[i] == QLatin1Char('"')) {
                quoted = !quoted;
            }
        }
        if (quoted) {
            return false;
        }
    }
    return true;
}

Settings::Settings() {
    // The file name follows from the INI format, the user scope and the two names. The store reads
    // the file here, so its status already tells whether parsing failed.
    fStore.emplace(QSettings::IniFormat, QSettings::UserScope, "Pellandor", "TorviBackup");
    const QString fileName = fStore->fileName();
    const QFileInfo info(fileName);
    // No file yet, or a folder in its place: nothing is checked and nothing is renamed.
    if (!info.exists() || info.isDir()) {
        return;
    }
    QFile file(fileName);
    // Any one of three tests marks the file unreadable: it cannot be opened, its text fails
    // IsWholeSettingsText, or QSettings reported an error while parsing it. When opening fails,
    // nothing is read.
    fUnreadable = !file.open(QIODevice::ReadOnly) || !IsWholeSettingsText(file.readAll()) ||
                  fStore->status() != QSettings::NoError;
    file.close();
    if (!fUnreadable) {
        return;
    }
    // The file stays as it is, under another name, for its user to mend or copy from; the settings saved
    // later make a new file.
    const QString kept = KeepingName(fileName);
    // fUnreadable stays true in both branches, so every read from here on answers nothing and each
    // setting falls back to its default.
    if (QFile::rename(fileName, kept)) {
        fKeptAs = kept;
        // A store of its own for what is saved, which never read the file kept.
        fStore.emplace(QSettings::IniFormat, QSettings::UserScope, "Pellandor", "TorviBackup");
        fProblems << QCoreApplication::translate("Settings",
                                                 "The settings file \"%1\" could not be read; the "
                                                 "defaults are used. The file is kept as \"%2\".")
                         .arg(fileName, kept);
    } else {
        fProblems << QCoreApplication::translate(
                         "Settings", "The settings file \"%1\" could not be read; the defaults are "
                                     "used. It could not be kept under another name, so no "
                                     "settings are saved over it.")
                         .arg(fileName);
    }
}

bool Settings::Exists() const {
    // False both for an unreadable file and for a store with no keys yet.
    return !fUnreadable && !fStore->allKeys().isEmpty();
}

bool Settings::Contains(Key key) const {
    return !fUnreadable && fStore->contains(Name(key));
}

QVariant Settings::Raw(Key key) const {
    return fUnreadable ? QVariant() : fStore->value(Name(key));
}

void Settings::WrongKind(Key key, const QVariant& value, const char* expected) {
    // Records the problem instead of failing the read. A value with no text form is named by its
    // type.
    const QString shown =
        value.canConvert<QString>() ? value.toString() : QString::fromLatin1(value.typeName());
    fProblems << QCoreApplication::translate("Settings", "The setting \"%1\" holds \"%2\", which is not %3; "
                                                         "it is left at its default.")
                     .arg(Name(key), shown, QCoreApplication::translate("Settings", expected));
}

std::optional<int> Settings::ReadInteger(Key key) {
    const QVariant value = Raw(key);
    if (!value.isValid()) {
        return std::nullopt;
    }
    std::optional<int> number;
    // Typed numbers are taken as they are. A text goes through IntegerOfText, so " 7 " gives 7,
    // while "7x" records a problem and gives nothing.
    if (value.typeId() == QMetaType::Int || value.typeId() == QMetaType::LongLong ||
        value.typeId() == QMetaType::UInt) {
        bool ok = false;
        const int n = value.toInt(&ok);
        if (ok) {
            number = n;
        }
    } else if (value.typeId() == QMetaType::QString) {
        number = IntegerOfText(value.toString());
    }
    if (!number) {
        WrongKind(key, value, "a whole number");
    }
    return number;
}

std::optional<bool> Settings::ReadBool(Key key) {
    const QVariant raw = Raw(key);
    if (!raw.isValid()) {
        return std::nullopt;
    }
    std::optional<int> number;
    // Any whole number counts: 0 is false and every other value, such as 2 or -1, is true. A text
    // such as "true" records a problem.
    if (raw.typeId() == QMetaType::QString || raw.typeId() == QMetaType::Int) {
        number =
            raw.typeId() == QMetaType::Int ? std::optional<int>(raw.toInt()) : IntegerOfText(raw.toString());
    }
    if (!number) {
        WrongKind(key, raw, "0 or 1");
        return std::nullopt;
    }
    return *number != 0;
}

std::optional<QString> Settings::ReadString(Key key) {
    const QVariant value = Raw(key);
    if (!value.isValid()) {
        return std::nullopt;
    }
    switch (value.typeId()) {
    case QMetaType::QString:
        return value.toString();
    case QMetaType::QStringList:
        // An unquoted text with commas reads back as a list; it was one text.
        return value.toStringList().join(QLatin1Char(','));
    case QMetaType::Int:
    case QMetaType::LongLong:
        return value.toString();
    default:
        WrongKind(key, value, "a text");
        return std::nullopt;
    }
}

// A file that did not read and could not be kept is never written over: its store takes no values.
void Settings::WriteInteger(Key key, int value) {
    if (Writable()) {
        fStore->setValue(Name(key), value);
    }
}

void Settings::WriteBool(Key key, bool value) {
    if (Writable()) {
        // Stored as 1 or 0, the form that ReadBool parses back.
        fStore->setValue(Name(key), value ? 1 : 0);
    }
}

void Settings::WriteString(Key key, const QString& value) {
    if (Writable()) {
        fStore->setValue(Name(key), value);
    }
}

namespace {

// The settings hold the controller password as plain text, as they are laid out: the file is its user's
// alone. The store writes a new file and puts it in place of the old one with the old one's permissions,
// so the file is made the user's alone before it is written (a new one made empty for it), and again
// after.
void KeepToItsUser(const QString& FileName) {
    // The file name in the encoding the POSIX calls expect.
    const QByteArray name = QFile::encodeName(FileName);
    struct stat info {};
    // lstat does not follow a symlink, so a link at the name is neither created through nor
    // changed; S_ISREG is false for it. For a regular file of mode 0644 the group and other bits
    // are set, and 0644 & 0700 leaves 0600.
    if (::lstat(name.constData(), &info) != 0) {
        QDir().mkpath(QFileInfo(FileName).absolutePath());
        // O_EXCL fails if something appeared at the name in the meantime. Only the creation with
        // mode 0600 matters, so the descriptor is closed at once.
        const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd >= 0) {
            ::close(fd);
        }
    } else if (S_ISREG(info.st_mode) && (info.st_mode & 077) != 0) {
        ::chmod(name.constData(), info.st_mode & 0700);
    }
}

} // namespace

bool Settings::Save() {
    if (!Writable()) {
        fProblems << QCoreApplication::translate("Settings",
                                                 "The settings were not saved, so that the settings file "
                                                 "\"%1\", which could not be read, is not lost.")
                         .arg(fStore->fileName());
        return false;
    }
    KeepToItsUser(fStore->fileName());
    fStore->sync();
    KeepToItsUser(fStore->fileName());
    // status reflects the sync just made, including a failure to write the file.
    if (fStore->status() == QSettings::NoError) {
        return true;
    }
    fProblems << QCoreApplication::translate("Settings", "The settings could not be saved to \"%1\".")
                     .arg(fStore->fileName());
    return false;
}

// Splits a text at commas into items. Blanks are characters 1 to 32; they surround items and also
// separate them, so "a b" gives a and b. A quoted item keeps its commas and blanks, and a doubled
// quote inside it stands for one quote. Example: ` a , "b,c" , "x""y"` gives a, then b,c, then
// x"y. An empty text gives no items.
QStringList ParseCommaText(const QString& text) {
    QStringList items;
    const auto isBlank = [](QChar c) { return c.unicode() >= 1 && c.unicode() <= 32; };
    qsizetype i = 0;
    const qsizetype n = text.size();
    while (i < n && isBlank(text[i])) {
        ++i;
    }
    while (i < n) {
        QString item;
        if (text[i] == QLatin1Char('"')) {
            ++i;
            while (i < n) {
                if (text[i] == QLatin1Char('"')) {
                    // A doubled quote adds one quote to the item and does not end it.
                    if (i + 1 < n && text[i + 1] == QLatin1Char('"')) {
                        item += QLatin1Char('"');
                        i += 2;
                        continue;
                    }
                    ++i;
                    break;
                }
                item += text[i++];
            }
            // Whatever follows the closing quote up to the next separator belongs to no item.
            while (i < n && !isBlank(text[i]) && text[i] != QLatin1Char(',')) {
                ++i;
            }
        } else {
            const qsizetype start = i;
            while (i < n && !isBlank(text[i]) && text[i] != QLatin1Char(',')) {
                ++i;
            }
            item = text.mid(start, i - start);
        }
        items << item;
        while (i < n && isBlank(text[i])) {
            ++i;
        }
        if (i < n && text[i] == QLatin1Char(',')) {
            // Example: "a," gives a and an empty item. Without this the loop would end after a and
            // lose the empty last item.
            if (i + 1 == n) {
                items << QString();
            }
            ++i;
            while (i < n && isBlank(text[i])) {
                ++i;
            }
        }
    }
    return items;
}

QString FormatCommaText(const QStringList& items) {
    // A single empty item is written as "" so that it parses back as one empty item; an empty text
    // would parse as no items.
    if (items.size() == 1 && items.first().isEmpty()) {
        return QStringLiteral("\"\"");
    }
    QStringList parts;
    for (const QString& item : items) {
        bool quote = false;
        for (const QChar c : item) {
            // Blanks, control characters, quotes and commas force quoting, since ParseCommaText
            // would otherwise split or trim at them. Inside the quotes each quote is doubled.
            if (c.unicode() <= 32 || c == QLatin1Char('"') || c == QLatin1Char(',')) {
                quote = true;
                break;
            }
        }
        if (quote) {
            QString quoted = item;
            quoted.replace(QLatin1String("\""), QLatin1String("\"\""));
            parts << QLatin1Char('"') + quoted + QLatin1Char('"');
        } else {
            parts << item;
        }
    }
    return parts.join(QLatin1Char(','));
}

// Example: " 12 " gives 12; "12a" and an empty text give 0, the same as "0".
int NADFromText(const QString& text) {
    bool ok = false;
    const int value = text.trimmed().toInt(&ok, 10);
    return ok ? value : 0;
}

} // namespace torvi
