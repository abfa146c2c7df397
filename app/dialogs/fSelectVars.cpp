#include "fSelectVars.h"

#include "BackupFiles.h"
#include "MessageBox.h"

#include <exception>
#include <string>

#include <QHBoxLayout>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QShowEvent>
#include <QVBoxLayout>

namespace torvi {

namespace {

// An entry of the variable list: sorted by its text with letter case ignored; texts that differ only in
// letter case keep a fixed order among themselves.
class VarEntry : public QListWidgetItem {
public:
    explicit VarEntry(const QString& Text) : QListWidgetItem(Text, nullptr, QListWidgetItem::UserType) {}

    bool operator<(const QListWidgetItem& Other) const override {
        const int order = text().compare(Other.text(), Qt::CaseInsensitive);
        return order != 0 ? order < 0 : text() < Other.text();
    }
};

QString LookupKey(const QString& Text) {
    return Text.toCaseFolded();
}

} // namespace

TfmSelectVars::TfmSelectVars(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("fmSelectVars"));
    setWindowTitle(tr("Select variables"));
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
    QFont dialogFont(QStringLiteral("Tahoma"));
    dialogFont.setPixelSize(11);
    setFont(dialogFont);

    rbEE = new QRadioButton(tr("EE"), this);
    rbEE->setObjectName(QStringLiteral("rbEE"));
    rbRetentive = new QRadioButton(tr("Retentive"), this);
    rbRetentive->setObjectName(QStringLiteral("rbRetentive"));
    rbAllOther = new QRadioButton(tr("All other"), this);
    rbAllOther->setObjectName(QStringLiteral("rbAllOther"));
    rbAll = new QRadioButton(tr("All"), this);
    rbAll->setObjectName(QStringLiteral("rbAll"));
    rbAll->setChecked(true);

    cbVars = new QListWidget(this);
    cbVars->setObjectName(QStringLiteral("cbVars"));
    cbVars->setSortingEnabled(true);
    cbVars->setUniformItemSizes(true);

    Button3 = new QPushButton(tr("Select/deselect all"), this);
    Button3->setObjectName(QStringLiteral("Button3"));
    Button3->setFixedSize(112, 25);
    Button3->setAutoDefault(false);
    Button2 = new QPushButton(tr("OK"), this);
    Button2->setObjectName(QStringLiteral("Button2"));
    Button2->setFixedSize(75, 25);
    Button2->setAutoDefault(false);
    Button1 = new QPushButton(tr("Cancel"), this);
    Button1->setObjectName(QStringLiteral("Button1"));
    Button1->setFixedSize(75, 25);
    Button1->setDefault(true);

    auto* filters = new QHBoxLayout();
    filters->addWidget(rbEE);
    filters->addWidget(rbRetentive);
    filters->addWidget(rbAllOther);
    filters->addWidget(rbAll);
    filters->addStretch(1);
    auto* buttons = new QHBoxLayout();
    buttons->addWidget(Button3);
    buttons->addStretch(1);
    buttons->addWidget(Button2);
    buttons->addWidget(Button1);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(8, 8, 8, 8);
    column->addLayout(filters);
    column->addWidget(cbVars, 1);
    column->addLayout(buttons);

    // A filter rebuilds the list once, when it becomes the selected one.
    for (QRadioButton* filter : {rbEE, rbRetentive, rbAllOther, rbAll}) {
        connect(filter, &QRadioButton::toggled, this, [this](bool Checked) {
            if (Checked) {
                cbVarTypeChange();
            }
        });
    }
    connect(cbVars, &QListWidget::itemChanged, this, [this] {
        if (!fSettingTicks) {
            cbVarsClickCheck();
        }
    });
    connect(Button3, &QPushButton::clicked, this, &TfmSelectVars::Button3Click);
    connect(Button2, &QPushButton::clicked, this, &TfmSelectVars::Button2Click);
    connect(Button1, &QPushButton::clicked, this, &QDialog::reject);
    resize(357, 482);
}

TfmSelectVars::~TfmSelectVars() = default;

void TfmSelectVars::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    if (!event->spontaneous()) {
        FormShow();
    }
}

void TfmSelectVars::FormShow() {
    CheckAll = true;
    TagVarList.Clear();
    // A data file that exists but cannot be read whole (damaged, cut short, not a data file) is shown as
    // far as it was read, and is not saved over: saving would put the part read in place of the file.
    bool readWhole = true;
    try {
        const TDataFileRead file = ReadDataFile(XMLFile, TagVarList);
        readWhole = file.Load == TFileLoad::Missing || (file.Whole && !file.ReadError);
    } catch (const std::exception&) {
        readWhole = false;
    }
    Button2->setEnabled(readWhole);
    if (!readWhole) {
        MessageBox::Error(this, tr("Error loading variables!"));
    }
    cbVarTypeChange();
}

QString TfmSelectVars::EntryText(const TTagVar& Tag) {
    const QString name = QString::fromStdString(Tag.Name());
    return Tag.IsArray() ? name + QStringLiteral("[ ]") : name;
}

bool TfmSelectVars::FilterShows(const TTagVar& Tag) const {
    if (rbRetentive->isChecked()) {
        return Tag.Retentive() && !Tag.Permanent();
    }
    if (rbEE->isChecked()) {
        return Tag.Permanent();
    }
    if (rbAllOther->isChecked()) {
        return !Tag.Retentive() && !Tag.Permanent();
    }
    return true;
}

QListWidgetItem* TfmSelectVars::FindEntry(const QString& Text) const {
    return fEntries.value(LookupKey(Text), nullptr);
}

void TfmSelectVars::cbVarTypeChange() {
    fSettingTicks = true;
    cbVars->setUpdatesEnabled(false);
    // The entries are collected unsorted and sorted once at the end; the list keeps them sorted after.
    cbVars->setSortingEnabled(false);
    cbVars->clear();
    fEntries.clear();
    for (const TTagVar* tag : TagVarList) {
        if (!FilterShows(*tag)) {
            continue;
        }
        const QString text = EntryText(*tag);
        // An array element stands for its whole array: only its first shown element adds the entry.
        if (tag->IsArray() && FindEntry(text) != nullptr) {
            continue;
        }
        auto* entry = new VarEntry(text);
        entry->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable);
        entry->setCheckState(tag->Ignore() ? Qt::Unchecked : Qt::Checked);
        cbVars->addItem(entry);
        fEntries.insert(LookupKey(text), entry);
    }
    cbVars->sortItems(Qt::AscendingOrder);
    cbVars->setSortingEnabled(true);
    // Of texts that differ only in letter case, the lookup finds the first in the list's order.
    fEntries.clear();
    for (int row = cbVars->count() - 1; row >= 0; --row) {
        QListWidgetItem* entry = cbVars->item(row);
        fEntries.insert(LookupKey(entry->text()), entry);
    }
    cbVars->setUpdatesEnabled(true);
    fSettingTicks = false;
}

void TfmSelectVars::cbVarsClickCheck() {
    ApplyChecks();
}

void TfmSelectVars::ApplyChecks() {
    for (TTagVar* tag : TagVarList) {
        if (const QListWidgetItem* entry = FindEntry(EntryText(*tag))) {
            tag->SetIgnore(entry->checkState() != Qt::Checked);
        }
    }
}

void TfmSelectVars::Button3Click() {
    fSettingTicks = true;
    const Qt::CheckState state = CheckAll ? Qt::Unchecked : Qt::Checked;
    for (int row = 0; row < cbVars->count(); ++row) {
        cbVars->item(row)->setCheckState(state);
    }
    fSettingTicks = false;
    CheckAll = !CheckAll;
    ApplyChecks();
}

void TfmSelectVars::Button2Click() {
    if (!Button2->isEnabled()) {
        return;
    }
    ApplyChecks();
    try {
        // The data file takes its new content while no copy of the program reads the folder's files as one
        // backup.
        const TBackupFolderChange change;
        TagVarList.SaveToXML(LocalName(XMLFile), -1);
    } catch (const std::exception&) {
        MessageBox::Error(this, tr("Error saving file!"));
    }
    accept();
}

} // namespace torvi
