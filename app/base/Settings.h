#pragma once

// The settings the main window keeps between runs: one INI file per user, organisation "Pellandor",
// application "TorviBackup", in the user's configuration folder. Booleans are stored as 0 or 1 and read
// as true for any non-zero integer; integers as decimal numbers; the network address lists as comma text.
//
// A value of the wrong kind is reported (Problems) and reads as absent; a store that cannot be written is
// reported by Save. A settings file that does not read as a whole (it cannot be read, is empty, is no text,
// or holds a line that is no setting or a value with an unmatched double quote) is reported, none of its
// values is used, and it is kept beside itself under another name ("<file>.unreadable", numbered when that
// is taken) before anything is saved over it; when it cannot be kept, nothing is saved over it. The file
// holds the controller password as plain text and is readable by its user alone (mode 0600), also after every
// save. Tests point QSettings' user scope at a folder of their own (QSettings::setPath).

#include <optional>

#include <QSettings>
#include <QString>
#include <QStringList>
#include <QVariant>

namespace torvi {

class Settings {
public:
    enum Key {
        Top,
        Left,
        Width,
        Height,
        Maximized,
        UseSmallIcons,
        EthernetAdapterID,
        DirectConnection,
        ExtraRetries,
        ExtraTimeout,
        Password,
        TorviNADs,
        NewNADs,
        KeyCount
    };
    enum class Kind { Integer, Boolean, String };

    // The value's name in the store.
    static QString Name(Key key);
    static Kind KindOf(Key key);
    // What an absent value stands for; an invalid QVariant where the window's current value is used.
    static QVariant Default(Key key);

    Settings();
    Settings(const Settings&) = delete;
    Settings& operator=(const Settings&) = delete;

    // The store exists (it is never created by reading) and reads as a whole.
    bool Exists() const;
    bool Contains(Key key) const;

    // The stored value; nothing when it is absent or of the wrong kind (the latter noted in Problems).
    std::optional<int> ReadInteger(Key key);
    std::optional<bool> ReadBool(Key key);
    std::optional<QString> ReadString(Key key);

    void WriteInteger(Key key, int value);
    void WriteBool(Key key, bool value);
    void WriteString(Key key, const QString& value);

    // Writes what was changed to the store; false, with a problem noted, when it cannot be written.
    bool Save();

    // Readable descriptions of the values that could not be read and of a store that could not be
    // written, in the order they were met.
    const QStringList& Problems() const { return fProblems; }
    QString FileName() const { return fStore->fileName(); }
    // The settings file did not read as a whole; none of its values is used.
    bool Unreadable() const { return fUnreadable; }
    // The name under which the file that did not read is kept; empty when it could not be kept.
    const QString& KeptAs() const { return fKeptAs; }

private:
    QVariant Raw(Key key) const;
    // Values may be saved: the file read as a whole, or the one that did not is kept under another name.
    bool Writable() const { return !fUnreadable || !fKeptAs.isEmpty(); }
    void WrongKind(Key key, const QVariant& value, const char* expected);

    std::optional<QSettings> fStore;
    QStringList fProblems;
    bool fUnreadable = false;
    QString fKeptAs;
};

// True when Content is a whole settings file as the store writes it: not empty, text, and every line empty,
// a comment, a section or a "name=value" with as many double quotes opened as closed.
bool IsWholeSettingsText(const QByteArray& Content);

// Comma text: items separated by commas, an item holding a comma, a blank or a double quote written in
// double quotes (an inner quote doubled). Reading also takes blanks as separators outside quotes, as the
// string lists of the original settings did.
QStringList ParseCommaText(const QString& text);
QString FormatCommaText(const QStringList& items);

// A network address as stored in the lists: the decimal integer, 0 for a text that is not one.
int NADFromText(const QString& text);

} // namespace torvi
