/*
 * Builds a resizable help window: a read-only, unwrapped text box in a fixed-width font above a
 * Close button. The text is not read in the constructor; showEvent loads it from HelpFile the
 * first time a showing finds the box empty.
 */
#include "fHelp.h"

#include <QFile>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace torvi {

TfmHelp::TfmHelp(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("fmHelp"));
    setWindowTitle(tr("Help"));
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint |
                   Qt::WindowMaximizeButtonHint);
    // The grip is there because the window can be resized and maximised.
    setSizeGripEnabled(true);

    Memo1 = new QPlainTextEdit(this);
    Memo1->setObjectName(QStringLiteral("Memo1"));
    Memo1->setReadOnly(true);
    Memo1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    Memo1->setLineWrapMode(QPlainTextEdit::NoWrap);
    QFont memoFont = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    // The TypeWriter hint asks for a monospace fallback if the system's fixed font is not
    // available.
    memoFont.setStyleHint(QFont::TypeWriter);
    memoFont.setPointSize(8);
    Memo1->setFont(memoFont);

    Button1 = new QPushButton(tr("Close"), this);
    Button1->setObjectName(QStringLiteral("Button1"));
    Button1->setDefault(true);
    connect(Button1, &QPushButton::clicked, this, &QDialog::accept);

    auto* buttons = new QHBoxLayout();
    buttons->addStretch(1);
    buttons->addWidget(Button1);
    auto* column = new QVBoxLayout(this);
    column->addWidget(Memo1, 1);
    column->addLayout(buttons);
    resize(475, 463);
}

void TfmHelp::showEvent(QShowEvent* event) {
    // Loading only while the box is empty reads the file once. A missing or unreadable file leaves
    // the box empty, so the file is tried again at the next showing. An empty HelpFile is never
    // opened.
    if (Memo1->document()->isEmpty() && !HelpFile.isEmpty()) {
        QFile file(HelpFile);
        if (file.open(QIODevice::ReadOnly)) {
            // The file is taken as UTF-8.
            Memo1->setPlainText(QString::fromUtf8(file.readAll()));
        }
    }
    QDialog::showEvent(event);
}

} // namespace torvi
