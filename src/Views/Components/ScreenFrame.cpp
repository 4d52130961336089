/*
 * Builds a full-window page from a large title, a wrapping and selectable subtitle, a stretching
 * content column and a bottom button row, all on the window background. Screens fill the column
 * and the row through content() and buttons(); title() and subtitle() read the text back from the
 * labels.
 */
#include "Views/Components/ScreenFrame.h"

#include "Utilities/Theme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

ScreenFrame::ScreenFrame(const QString& title, const QString& subtitle, QWidget* parent) : ScreenPage(parent)
{
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, Theme::backgroundPrimary());
    setPalette(pal);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(40, 32, 40, 32);
    column->setSpacing(12);
    m_title = new QLabel(title, this);
    m_title->setFont(WFont::largeTitle());
    m_subtitle = new QLabel(subtitle, this);
    m_subtitle->setFont(WFont::subheadline());
    // HexArgb keeps the colour's alpha in the style sheet.
    m_subtitle->setStyleSheet(QStringLiteral("color: %1;").arg(Theme::secondaryText().name(QColor::HexArgb)));
    m_subtitle->setWordWrap(true);
    m_subtitle->setTextInteractionFlags(Qt::TextSelectableByMouse);
    column->addWidget(m_title);
    column->addWidget(m_subtitle);
    m_content = new QVBoxLayout();
    m_content->setSpacing(12);
    // Stretch factor 1 gives the content column all spare height, which holds the button row at
    // the bottom.
    column->addLayout(m_content, 1);
    m_buttons = new QHBoxLayout();
    m_buttons->setSpacing(12);
    column->addLayout(m_buttons);
}

QString ScreenFrame::title() const { return m_title->text(); }
QString ScreenFrame::subtitle() const { return m_subtitle->text(); }
