/*
 * Builds the green room's header row: a flat Back button, a thin divider, the session name over a
 * studio · mode line, and a pill holding a green dot and "Ready". Back runs the onLeave callback
 * when one was given. The accessors read their values back from the labels instead of keeping
 * copies.
 */
#include "Views/GreenRoom/GreenRoomTopBar.h"

#include "Utilities/Theme.h"
#include "Views/GreenRoom/RoundedBox.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

namespace {
// Paints a filled, antialiased 8×8 circle in the given colour with no outline, used as the status
// light in the pill.
class Dot : public QWidget {
public:
    Dot(QColor color, QWidget* parent) : QWidget(parent), m_color(color) { setFixedSize(8, 8); }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(m_color);
        p.drawEllipse(rect());
    }

private:
    QColor m_color;
};
} // namespace

GreenRoomTopBar::GreenRoomTopBar(const QString& sessionName, const QString& studioName, SessionMode mode,
                                 std::function<void()> onLeave, QWidget* parent)
    : QWidget(parent)
{
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(24, 16, 24, 16);
    row->setSpacing(16);

    m_back = new QPushButton(QStringLiteral("Back"), this);
    m_back->setFont(WFont::subheadline());
    m_back->setFlat(true);
    m_back->setCursor(Qt::PointingHandCursor);
    m_back->setFocusPolicy(Qt::NoFocus);
    m_back->setIcon(QIcon(Theme::iconPixmap(QStringLiteral("ChevronLeft"), Theme::secondaryText(), 16, devicePixelRatioF())));
    m_back->setIconSize(QSize(16, 16));
    // The stylesheet removes the button's border, background and padding and left-aligns its text,
    // so it reads as a plain icon-and-text link.
    m_back->setStyleSheet(QStringLiteral("QPushButton { border: none; background: transparent; color: %1; padding: 0; text-align: left; }")
                              .arg(Theme::secondaryText().name(QColor::HexArgb)));
    // An empty onLeave is skipped instead of being called.
    connect(m_back, &QPushButton::clicked, this, [onLeave] {
        if (onLeave)
            onLeave();
    });
    row->addWidget(m_back);

    auto* divider = new QFrame(this);
    divider->setFixedSize(1, 24);
    divider->setStyleSheet(QStringLiteral("background: %1;").arg(Theme::borderSubtle().name()));
    row->addWidget(divider);

    auto* titles = new QVBoxLayout();
    titles->setSpacing(2);
    // Long names give way to the pill and end in "…".
    m_title = elidedLabel(sessionName, WFont::title3(), Qt::white, this);
    titles->addWidget(m_title);
    auto* details = new QHBoxLayout();
    details->setSpacing(6);
    m_modeIcon = iconLabel(sessionModeIcon(mode), Theme::secondaryText(), 12, this);
    details->addWidget(m_modeIcon);
    m_studio = elidedLabel(studioName, WFont::subheadline(), Theme::secondaryText(), this);
    details->addWidget(m_studio);
    details->addWidget(styledLabel(QStringLiteral("\u00B7"), WFont::bodyDefault(), Theme::secondaryText(), this));
    m_mode = styledLabel(rawValue(mode), WFont::subheadline(), Theme::secondaryText(), this);
    details->addWidget(m_mode);
    details->addStretch(1);
    titles->addLayout(details);
    row->addLayout(titles);
    // The stretch keeps the status pill against the right edge of the row.
    row->addStretch(1);

    auto* pill = new RoundedBox(Qt::Horizontal, Theme::material(), 8, this);
    pill->setPadding(14, 8);
    pill->box()->setSpacing(8);
    pill->box()->addWidget(new Dot(Theme::statusGreen(), pill));
    m_status = styledLabel(QStringLiteral("Ready"), WFont::subheadline(), Theme::secondaryText(), pill);
    pill->box()->addWidget(m_status);
    row->addWidget(pill);
}

QString GreenRoomTopBar::title() const { return m_title->text(); }
// Rebuilt from the two labels joined by the same " · " separator that is shown between them.
QString GreenRoomTopBar::subtitle() const { return m_studio->text() + QStringLiteral(" \u00B7 ") + m_mode->text(); }
// Reads the "asset" property of the mode icon label, not its pixmap.
QString GreenRoomTopBar::modeIcon() const { return m_modeIcon->property("asset").toString(); }
QString GreenRoomTopBar::statusText() const { return m_status->text(); }
