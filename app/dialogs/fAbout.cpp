/*
 * Builds the about box in code: a 96-pixel picture on the left, with the program name and version
 * stacked at the right on a white background, in a dialog of fixed size. The version label shows
 * the first three fields of the program's version text.
 */
#include "fAbout.h"

#include "Pictures.h"
#include "uFileUtils.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace torvi {

TfmAbout::TfmAbout(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("fmAbout"));
    setWindowTitle(tr("About"));
    setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint |
                   Qt::WindowCloseButtonHint);
    // Without auto-fill, the palette's white Window colour would not be painted behind the
    // widgets.
    setAutoFillBackground(true);
    QPalette white = palette();
    white.setColor(QPalette::Window, Qt::white);
    setPalette(white);

    Image1 = new QLabel(this);
    Image1->setObjectName(QStringLiteral("Image1"));
    Image1->setFixedSize(96, 96);
    Image1->setPixmap(RenderPicture(QStringLiteral("art-about"), 96));

    QFont nameFont(QStringLiteral("Arial"));
    // The name and the number use pixel sizes so they keep the same height whatever the screen's
    // DPI; the small "version" word uses a point size.
    nameFont.setPixelSize(24);
    nameFont.setBold(true);
    lblProgramName = new QLabel(QString::fromLatin1(ApplicationTitle), this);
    lblProgramName->setObjectName(QStringLiteral("lblProgramName"));
    lblProgramName->setFont(nameFont);
    lblProgramName->setAlignment(Qt::AlignRight | Qt::AlignVCenter);

    QFont smallFont(QStringLiteral("Arial"));
    smallFont.setPointSize(8);
    lblVersion = new QLabel(tr("version"), this);
    lblVersion->setObjectName(QStringLiteral("lblVersion"));
    lblVersion->setFont(smallFont);
    QFont numberFont(QStringLiteral("Arial"));
    numberFont.setPixelSize(19);
    lblVersionNum = new QLabel(GetVersionString(3), this);
    lblVersionNum->setObjectName(QStringLiteral("lblVersionNum"));
    lblVersionNum->setFont(numberFont);

    auto* version = new QHBoxLayout();
    version->addStretch(1);
    // Both labels align to the bottom, so the small word sits on the same bottom line as the
    // larger number.
    version->addWidget(lblVersion, 0, Qt::AlignBottom);
    version->addWidget(lblVersionNum, 0, Qt::AlignBottom);
    auto* texts = new QVBoxLayout();
    // The stretches above and below centre the two text rows vertically beside the picture.
    texts->addStretch(1);
    texts->addWidget(lblProgramName);
    texts->addLayout(version);
    texts->addStretch(1);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(12, 12, 16, 12);
    row->addWidget(Image1, 0, Qt::AlignVCenter);
    row->addLayout(texts, 1);
    // expandedTo keeps the box at least 347 by 134 pixels, and lets it grow when translated text
    // or fonts need more room.
    setFixedSize(sizeHint().expandedTo(QSize(347, 134)));
}

} // namespace torvi
