/*
 * Drives a compact button that names the capture resolution in use, and a popover listing the
 * selected camera's resolutions. refresh runs on tag or camera changes, rewrites the button's two
 * labels and rebuilds an open list. openList builds the list afresh each time it opens, and rows()
 * reports it only while it is open. Choosing a row closes the list before the device manager
 * applies the option, and a flag set on close stops that same click from reopening it.
 */
#include "Views/Session/ResolutionPicker.h"

#include "Utilities/Theme.h"
#include "Views/Components/Popover.h"
#include "Views/GreenRoom/RoundedBox.h"

#include <QBoxLayout>
#include <QLabel>
#include <QScrollArea>
#include <QTimer>

namespace {
// Finds the option whose id equals the device manager's resolution tag among the selected camera's
// resolutions. It returns none when the tag is empty or matches nothing, and callers then fall
// back to the camera's own description.
std::optional<DeviceManager::ResolutionOption> appliedOption(const DeviceManager* deviceManager)
{
    const QString tag = deviceManager->resolutionTag();
    if (tag.isEmpty())
        return std::nullopt;
    for (const auto& option : deviceManager->availableResolutions(deviceManager->selectedCamera()))
        if (option.id == tag)
            return option;
    return std::nullopt;
}
} // namespace

ResolutionPicker::ResolutionPicker(DeviceManager* deviceManager, QWidget* parent)
    : QWidget(parent), m_deviceManager(deviceManager)
{
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_button = new RoundedBox(Qt::Horizontal, Theme::material(), 6, this);
    m_button->setPadding(10, 5);
    m_button->box()->setSpacing(6);
    m_button->setClickable(true);
    m_res = styledLabel(QString(), WFont::caption(), withAlpha(Qt::white, 0.8), m_button);
    m_friendly = styledLabel(QString(), WFont::caption(), withAlpha(Qt::white, 0.5), m_button);
    m_button->box()->addWidget(m_res);
    m_button->box()->addWidget(m_friendly);
    m_button->box()->addWidget(iconLabel(QStringLiteral("chevron.down"), withAlpha(Qt::white, 0.4), 8, m_button));
    layout->addWidget(m_button);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);

    connect(m_button, &RoundedBox::clicked, this, [this] {
        // The click that closed the list (outside it, on this button) must not open it again.
        if (m_closingClick)
            return;
        setShowPicker(!showPicker());
    });
    for (auto signal : {&DeviceManager::resolutionTagChanged, &DeviceManager::selectedCameraChanged})
        connect(deviceManager, signal, this, &ResolutionPicker::refresh);
    refresh();
}

QString ResolutionPicker::currentRes() const
{
    if (const auto option = appliedOption(m_deviceManager))
        return option->label();
    return m_deviceManager->resolutionString(m_deviceManager->selectedCamera());
}

QString ResolutionPicker::currentFriendly() const
{
    if (const auto option = appliedOption(m_deviceManager)) {
        // Keeps the text before the first " · ", so a friendly name "1080p · Full HD" gives
        // "1080p".
        const QStringList pieces = option->friendlyName().split(QStringLiteral(" \u00B7 "));
        return pieces.isEmpty() ? QString() : pieces.first();
    }
    return m_deviceManager->currentResolutionFriendly(m_deviceManager->selectedCamera());
}

void ResolutionPicker::refresh()
{
    m_res->setText(currentRes());
    const QString friendly = currentFriendly();
    m_friendly->setText(friendly);
    // An empty short name hides its label, and both adjustSize calls shrink the button and the
    // picker to fit the new text.
    m_friendly->setVisible(!friendly.isEmpty());
    m_button->adjustSize();
    adjustSize();
    if (m_popover) {
        // The list follows the applied option at once.
        m_popover->close();
        // Closing and reopening rebuilds the rows, so the check moves to the newly applied option.
        openList();
    }
}

void ResolutionPicker::setShowPicker(bool show)
{
    // Asking for the state already in place does nothing, so close is only reached while a popover
    // exists.
    if (show == showPicker())
        return;
    if (show)
        openList();
    else
        m_popover->close();
}

// Empty while closed, even though m_rows still holds the last list's entries.
QList<QPair<QString, bool>> ResolutionPicker::rows() const { return m_popover ? m_rows : QList<QPair<QString, bool>>{}; }

void ResolutionPicker::choose(const QString& id)
{
    for (const auto& option : m_deviceManager->availableResolutions(m_deviceManager->selectedCamera()))
        if (option.id == id) {
            const CaptureDevicePtr camera = m_deviceManager->selectedCamera();
            // The list closes before the resolution is applied, so any refresh that applying it
            // raises finds no open list to rebuild.
            if (m_popover)
                m_popover->close();
            m_deviceManager->applyResolution(option, camera);
            return;
        }
}

void ResolutionPicker::openList()
{
    auto* popover = new Popover(this);
    popover->setAttribute(Qt::WA_DeleteOnClose);
    m_popover = popover;
    connect(popover, &Popover::closed, this, [this, popover] {
        // Only the popover still in use clears the pointer, so an older one closing after refresh
        // reopened the list leaves the new one alone.
        if (m_popover == popover)
            m_popover = nullptr;
        popover->deleteLater();
        // The flag lasts until the event loop's next turn, long enough to swallow the button click
        // that closed the list from outside; the zero-delay timer then clears it.
        m_closingClick = true;
        QTimer::singleShot(0, this, [this] { m_closingClick = false; });
    });

    auto* content = new RoundedBox(Qt::Vertical, Theme::backgroundSecondary(), 10, popover);
    content->setFixedWidth(280);
    content->box()->setContentsMargins(0, 0, 0, 10);
    auto* title = styledLabel(QStringLiteral("Resolution"), WFont::captionBold(), Theme::secondaryText(), content);
    title->setContentsMargins(16, 14, 16, 8);
    content->box()->addWidget(title);

    auto* scroll = new QScrollArea(content);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setStyleSheet(QStringLiteral("QScrollArea, QScrollArea > QWidget > QWidget { background: transparent; }"));
    auto* list = new QWidget(scroll);
    auto* rowsLayout = new QVBoxLayout(list);
    rowsLayout->setContentsMargins(0, 0, 0, 0);
    rowsLayout->setSpacing(2);
    m_rows.clear();
    const QString tag = m_deviceManager->resolutionTag();
    for (const auto& option : m_deviceManager->availableResolutions(m_deviceManager->selectedCamera())) {
        // The row whose id equals the applied tag gets the check, and m_rows records each id with
        // that flag in display order.
        const bool current = option.id == tag;
        m_rows.append({option.id, current});
        rowsLayout->addWidget(buildRow(option, current, list));
    }
    rowsLayout->addStretch(1);
    scroll->setWidget(list);
    // Capped at 300 pixels: a list whose natural height is 420 scrolls inside 300, while one of
    // 180 shows at 180 with no scrolling.
    scroll->setFixedHeight(std::min(300, list->sizeHint().height()));
    content->box()->addWidget(scroll);

    auto* frame = new QVBoxLayout(popover);
    frame->setContentsMargins(1, 1, 1, 1);
    frame->addWidget(content);
    popover->showBelow(m_button);
}

QWidget* ResolutionPicker::buildRow(const DeviceManager::ResolutionOption& option, bool current, QWidget* parent)
{
    auto* row = new RoundedBox(Qt::Horizontal, current ? withAlpha(Theme::accentBlue(), 0.1) : QColor(Qt::transparent), 0,
                               parent);
    row->setPadding(16, 10);
    row->setClickable(true);
    row->setProperty("optionId", option.id);
    auto* texts = new QVBoxLayout();
    texts->setSpacing(2);
    auto* top = new QHBoxLayout();
    top->setSpacing(8);
    top->addWidget(styledLabel(option.label(), WFont::bodyMedium(), Qt::white, row));
    if (!option.framerateLabel().isEmpty())
        top->addWidget(styledLabel(option.framerateLabel(), WFont::caption(), Theme::tertiaryText(), row));
    top->addStretch(1);
    texts->addLayout(top);
    texts->addWidget(styledLabel(option.friendlyName(), WFont::caption(), Theme::secondaryText(), row));
    row->box()->addLayout(texts, 1);
    if (current)
        row->box()->addWidget(iconLabel(QStringLiteral("Check"), Theme::accentBlue(), 14, row));
    // The id is copied into the lambda so the click still finds its option after this option
    // reference is gone.
    const QString id = option.id;
    connect(row, &RoundedBox::clicked, this, [this, id] { choose(id); });
    return row;
}
