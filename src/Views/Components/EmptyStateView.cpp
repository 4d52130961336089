/*
 * Builds a column of an icon pixmap, a 17 px semibold title and a wrapping subtitle in the
 * secondary colour, all over the primary background. Equal stretches above and below keep the
 * group vertically centred at any height.
 */
#include "Views/Components/EmptyStateView.h"

#include "Utilities/Theme.h"

#include <QLabel>
#include <QVBoxLayout>

EmptyStateView::EmptyStateView(const QString& icon, const QString& title, const QString& subtitle, QWidget* parent)
    : QWidget(parent), m_icon(icon)
{
    // With auto-fill on, the Window colour set below paints the widget's whole area, including the
    // space the stretches leave empty.
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, Theme::backgroundPrimary());
    setPalette(pal);

    auto* image = new QLabel(this);
    // The pixmap is rendered once, at the pixel ratio the widget has while it is being
    // constructed.
    image->setPixmap(Theme::iconPixmap(icon, Theme::secondaryText(), 48, devicePixelRatioF()));
    image->setAlignment(Qt::AlignCenter);

    m_title = new QLabel(title, this);
    QFont titleFont = font();
    titleFont.setPixelSize(17);
    titleFont.setWeight(QFont::DemiBold);
    m_title->setFont(titleFont);
    m_title->setAlignment(Qt::AlignCenter);

    m_subtitle = new QLabel(subtitle, this);
    // Word wrap lets a long subtitle grow downward instead of widening the view.
    m_subtitle->setWordWrap(true);
    m_subtitle->setAlignment(Qt::AlignCenter);
    QPalette sub = m_subtitle->palette();
    sub.setColor(QPalette::WindowText, Theme::secondaryText());
    m_subtitle->setPalette(sub);

    auto* layout = new QVBoxLayout(this);
    layout->addStretch(1);
    layout->setSpacing(12);
    layout->addWidget(image);
    layout->addWidget(m_title);
    layout->addWidget(m_subtitle);
    layout->addStretch(1);
}

// Both accessors read back from the labels themselves, so they return exactly what is on screen.
QString EmptyStateView::title() const { return m_title->text(); }
QString EmptyStateView::subtitle() const { return m_subtitle->text(); }
