/*
 * Builds the variable selection dialog: four filter radio buttons in a row above a sorted check
 * list, and a row with Select/deselect all on the left and OK and Cancel on the right, all in one
 * vertical layout with 8-pixel margins. In this file only OK and Cancel are connected, closing the
 * dialog as accepted or rejected.
 */
#include "fSelectVars.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

namespace torvi {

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
    // All is the filter selected at start.
    rbAll->setChecked(true);

    cbVars = new QListWidget(this);
    cbVars->setObjectName(QStringLiteral("cbVars"));
    // With sorting on, each added entry goes into its sorted place.
    cbVars->setSortingEnabled(true);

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
    // Cancel is the default button and the other two are not auto-default, so Enter rejects the
    // dialog.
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
    // Stretch factor 1 gives the list all the height the dialog gains.
    column->addWidget(cbVars, 1);
    column->addLayout(buttons);

    // The caller tells OK from Cancel by the dialog's result code.
    connect(Button2, &QPushButton::clicked, this, &QDialog::accept);
    connect(Button1, &QPushButton::clicked, this, &QDialog::reject);
    resize(357, 482);
}

} // namespace torvi
