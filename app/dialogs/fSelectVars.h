#pragma once

// TfmSelectVars: the "Select variables" dialog, in which the user chooses per controller which variables
// of its data backup file later restores and verifies leave out. Filter radio buttons above a sorted list
// of check boxes (tick = not ignored), "Select/deselect all", OK and Cancel.
//
// The ticks are the tags' Ignore flags: the list is rebuilt from the tags whenever the filter changes, and
// every tick change goes back into the tags at once, so ticks survive a change of filter. One entry
// stands for a whole array ("name[ ]"); entries are sorted and looked up with letter case ignored. OK
// saves every tag to the data file (written whole under a temporary name and renamed into place); Cancel
// saves nothing, and the next showing reloads the file. The dialog is created once; the filter stays as
// the user left it between showings.

#include "uTagVars.h"

#include <QDialog>
#include <QHash>
#include <QString>

class QListWidget;
class QListWidgetItem;
class QPushButton;
class QRadioButton;

namespace torvi {

class TfmSelectVars : public QDialog {
    Q_OBJECT

public:
    explicit TfmSelectVars(QWidget* parent = nullptr);
    ~TfmSelectVars() override;

    // The data file to edit, set by the caller before showing.
    QString XMLFile;

    QPushButton* Button2 = nullptr; // OK
    QListWidget* cbVars = nullptr;
    QPushButton* Button1 = nullptr; // Cancel
    QPushButton* Button3 = nullptr; // Select/deselect all
    QRadioButton* rbEE = nullptr;
    QRadioButton* rbRetentive = nullptr;
    QRadioButton* rbAllOther = nullptr;
    QRadioButton* rbAll = nullptr;

    // FormShow: CheckAll set, the tags reloaded from XMLFile ("Error loading variables!" when the load
    // fails; what was loaded stays), the list built.
    void FormShow();
    // Rebuilds the list from the tags under the selected filter.
    void cbVarTypeChange();
    // A tick changed: ApplyChecks.
    void cbVarsClickCheck();
    // The entries' ticks into the tags' Ignore flags; tags without an entry keep their flag.
    void ApplyChecks();
    // "Select/deselect all": unticks every entry when CheckAll, else ticks every entry; CheckAll flips.
    void Button3Click();
    // OK: ApplyChecks, then every tag saved to XMLFile ("Error saving file!" when that fails).
    void Button2Click();

    // The tags of the file being edited.
    const TTagVarList& Tags() const { return TagVarList; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    // The entry text of a tag: its name, and for an array element its name followed by "[ ]".
    static QString EntryText(const TTagVar& Tag);
    // Whether the selected filter shows the tag, by its own Retentive and Permanent (EE) flags.
    bool FilterShows(const TTagVar& Tag) const;
    // The entry of that text, letter case ignored; null when there is none.
    QListWidgetItem* FindEntry(const QString& Text) const;

    bool CheckAll = true;
    TTagVarList TagVarList;
    // The entries by their text in lower case; of texts that differ only in letter case, the first in the
    // list's order.
    QHash<QString, QListWidgetItem*> fEntries;
    // Set while ticks are changed from code, so that no per-entry ApplyChecks runs.
    bool fSettingTicks = false;
};

} // namespace torvi
