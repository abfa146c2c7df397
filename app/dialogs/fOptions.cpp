/*
 * Builds the Setup dialog in code, and moves values between its public fields and its controls.
 * The owner fills the fields and shows the dialog. showEvent then creates a fresh adapter list,
 * and LoadFields fills it from the system and copies every field into its control. OK runs
 * SaveFields and then accept. Cancel rejects, leaving the fields as they were. The adapter is kept
 * as an ID and is found in the combo by its position in the same list.
 */
#include "fOptions.h"

#include "uEthernetUtils.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

namespace torvi {

namespace {

template <typename Widget>
Widget* Named(Widget* widget, const char* name) {
    widget->setObjectName(QString::fromLatin1(name));
    return widget;
}

} // namespace

TfmOptions::TfmOptions(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("fmOptions"));
    setWindowTitle(tr("Setup"));
    setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint |
                   Qt::WindowCloseButtonHint);

    Label1 = Named(new QLabel(tr("&Ethernet adapter:"), this), "Label1");
    cbEthAdapter = Named(new QComboBox(this), "cbEthAdapter");
    // A non-editable combo allows only listed adapters, so its index always refers to an entry of
    // EthAdapters.
    cbEthAdapter->setEditable(false);
    cbEthAdapter->setFixedWidth(319);
    // The buddy link moves focus to the combo on the label's Alt shortcut.
    Label1->setBuddy(cbEthAdapter);
    Label2 = Named(new QLabel(tr("Connection:"), this), "Label2");
    rbLAN = Named(new QRadioButton(tr("&Local area network (LAN)"), this), "rbLAN");
    rbDirect = Named(new QRadioButton(tr("&Direct connection"), this), "rbDirect");
    Label5 = Named(new QLabel(tr("Password:"), this), "Label5");
    edPassword = Named(new QLineEdit(this), "edPassword");
    edPassword->setFixedWidth(107);
    cbExtraTimeout = Named(new QCheckBox(tr("Extra timeout for slow connection"), this), "cbExtraTimeout");
    cbExtraRetries =
        Named(new QCheckBox(tr("Extra retries for unreliable connection"), this), "cbExtraRetries");
    cbCreateDebugLogs = Named(new QCheckBox(tr("Create debug logs"), this), "cbCreateDebugLogs");
    cbUseSmallIcons = Named(new QCheckBox(tr("Use small icons"), this), "cbUseSmallIcons");

    auto* panel = new QWidget(this);
    // The buttons sit on their own panel so they can be pushed to the right as one row under the
    // grid.
    btnOK = Named(new QPushButton(tr("&OK"), panel), "btnOK");
    btnCancel = Named(new QPushButton(tr("&Cancel"), panel), "btnCancel");
    btnOK->setDefault(true);
    auto* buttons = new QHBoxLayout(panel);
    buttons->setContentsMargins(0, 0, 0, 0);
    buttons->addStretch(1);
    buttons->addWidget(btnOK);
    buttons->addWidget(btnCancel);

    auto* grid = new QGridLayout();
    grid->setHorizontalSpacing(10);
    grid->setVerticalSpacing(4);
    grid->addWidget(Label1, 0, 0);
    grid->addWidget(cbEthAdapter, 0, 1, Qt::AlignLeft);
    grid->addWidget(Label2, 1, 0);
    grid->addWidget(rbLAN, 1, 1);
    grid->addWidget(rbDirect, 2, 1);
    grid->addWidget(Label5, 3, 0);
    grid->addWidget(edPassword, 3, 1, Qt::AlignLeft);
    grid->addWidget(cbExtraTimeout, 4, 1);
    grid->addWidget(cbExtraRetries, 5, 1);
    grid->addWidget(cbCreateDebugLogs, 6, 1);
    grid->addWidget(cbUseSmallIcons, 7, 1);
    grid->setColumnStretch(1, 1);

    auto* column = new QVBoxLayout(this);
    column->addLayout(grid);
    column->addStretch(1);
    column->addWidget(panel);

    // The Tab order is set explicitly and differs from the grid's visual order: OK, Cancel,
    // adapter, LAN, Direct, debug logs, password, retries, timeout, small icons.
    setTabOrder(btnOK, btnCancel);
    setTabOrder(btnCancel, cbEthAdapter);
    setTabOrder(cbEthAdapter, rbLAN);
    setTabOrder(rbLAN, rbDirect);
    setTabOrder(rbDirect, cbCreateDebugLogs);
    setTabOrder(cbCreateDebugLogs, edPassword);
    setTabOrder(edPassword, cbExtraRetries);
    setTabOrder(cbExtraRetries, cbExtraTimeout);
    setTabOrder(cbExtraTimeout, cbUseSmallIcons);

    connect(btnOK, &QPushButton::clicked, this, &TfmOptions::btnOKClick);
    connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);
    // The tool tip follows every change of the selected adapter.
    connect(cbEthAdapter, &QComboBox::currentIndexChanged, this, &TfmOptions::cbEthAdapterChange);

    // The dialog is kept at least 448 by 248 pixels, and larger if its contents ask for it.
    setFixedSize(sizeHint().expandedTo(QSize(448, 248)));
}

TfmOptions::~TfmOptions() = default;

void TfmOptions::showEvent(QShowEvent* event) {
    // A new list at each showing means adapters added or removed since the last showing appear.
    // The list starts empty and is filled by Refresh in LoadFields.
    EthAdapters = std::make_unique<TEthernetAdapterInfoList>();
    LoadFields();
    QDialog::showEvent(event);
}

void TfmOptions::LoadFields() {
    // Before the first showing there is no list, so a direct call to LoadFields leaves the combo
    // alone and sets only the other controls.
    if (EthAdapters) {
        // Clearing first keeps repeated loads from adding the same adapters twice.
        cbEthAdapter->clear();
        EthAdapters->Refresh();
        std::vector<std::string> items;
        EthAdapters->WriteToCombo(items);
        for (const std::string& item : items) {
            cbEthAdapter->addItem(QString::fromStdString(item));
        }
        // The stored ID is looked up in the same list that filled the combo, so the returned
        // position selects the matching item.
        cbEthAdapter->setCurrentIndex(EthAdapters->IndexOf(EthernetAdapterID.toStdString()));
        // setCurrentIndex emits no signal when the index is unchanged, so the tool tip is updated
        // here by hand.
        cbEthAdapterChange();
    }
    // Both radio buttons share a parent, so checking one unchecks the other.
    if (DirectConnection) {
        rbDirect->setChecked(true);
    } else {
        rbLAN->setChecked(true);
    }
    cbCreateDebugLogs->setChecked(CreateDebugLogs);
    cbExtraRetries->setChecked(ExtraRetries);
    cbExtraTimeout->setChecked(ExtraTimeout);
    edPassword->setText(Password);
    cbUseSmallIcons->setChecked(UseSmallIcons);
}

void TfmOptions::SaveFields() {
    const int index = cbEthAdapter->currentIndex();
    const TEthernetAdapterInfo* adapter = EthAdapters ? EthAdapters->GetItem(index) : nullptr;
    // When there is no list, or GetItem returns no adapter for the index, the stored ID becomes
    // empty.
    EthernetAdapterID = adapter != nullptr ? QString::fromStdString(adapter->ID()) : QString();
    DirectConnection = rbDirect->isChecked();
    CreateDebugLogs = cbCreateDebugLogs->isChecked();
    ExtraRetries = cbExtraRetries->isChecked();
    ExtraTimeout = cbExtraTimeout->isChecked();
    Password = edPassword->text();
    UseSmallIcons = cbUseSmallIcons->isChecked();
}

void TfmOptions::btnOKClick() {
    // The fields take the controls' values before accept, so they are current when the owner's
    // exec returns.
    SaveFields();
    accept();
}

void TfmOptions::cbEthAdapterChange() {
    // The combo is fixed at 319 pixels and may cut off a long adapter name; the tool tip shows the
    // whole name.
    cbEthAdapter->setToolTip(cbEthAdapter->currentText());
}

} // namespace torvi
