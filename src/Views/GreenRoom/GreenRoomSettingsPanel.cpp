/*
 * Builds the green room's settings column and keeps its text in step with the device manager and
 * with an audio tester that the panel owns. The constructor lays out a scrolling column above a
 * fixed join button: a microphone test button, headphone toggles with echo text, a recording
 * summary and, in group mode, an invite link section. It wires signals to three refresh methods
 * and calls each one once, so the empty labels get their first text. refreshTest follows
 * AudioTester::stateChanged, refreshSummary follows resolution, camera and microphone changes, and
 * refreshHeadphones follows the local m_usingHeadphones flag that setUsingHeadphones sets.
 */
#include "Views/GreenRoom/GreenRoomSettingsPanel.h"

#include "App/AppState.h"
#include "Services/Capture/DeviceManager.h"
#include "Services/Recording/AudioTester.h"
#include "Services/Recording/RecordingEngine.h"
#include "Utilities/InviteLink.h"
#include "Utilities/Log.h"
#include "Utilities/Theme.h"
#include "Views/Session/InviteLinkViews.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace {
// Returns a one-pixel-high frame tinted with the subtle border colour, used between sections and
// above the join area.
QFrame* divider(QWidget* parent)
{
    auto* line = new QFrame(parent);
    line->setFixedHeight(1);
    line->setStyleSheet(QStringLiteral("background: %1;").arg(Theme::borderSubtle().name()));
    return line;
}

// Formats a sample rate in Hz as kHz text, with a decimal only when one is needed: 48000 gives
// "48kHz" and 44100 gives "44.1kHz".
QString kiloHertz(int rate)
{
    return rate % 1000 == 0 ? Fmt::c("%dkHz", rate / 1000) : Fmt::c("%.1fkHz", rate / 1000.0);
}
} // namespace

// ----- HeadphoneToggleButton --------------------------------------------------------------

HeadphoneToggleButton::HeadphoneToggleButton(const QString& label, const QString& icon, QWidget* parent)
    : RoundedBox(Qt::Horizontal, Theme::surfaceSecondary(), 8, parent), m_icon(icon)
{
    setPadding(0, 10);
    box()->setSpacing(6);
    setClickable(true);
    m_iconLabel = new QLabel(this);
    m_text = styledLabel(label, WFont::caption(), Theme::secondaryText(), this);
    // The stretches on both sides keep the icon and text centred within the expanded width.
    box()->addStretch(1);
    box()->addWidget(m_iconLabel);
    box()->addWidget(m_text);
    box()->addStretch(1);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // Applies the unselected look at once, because the colours are only ever set in setSelected.
    setSelected(false);
}

// Recolours the fill, outline, icon and label from the flag. Selected uses accent blue with a 15%
// fill and a 50% outline. Unselected returns to the plain surface with a transparent outline. The
// stored flag is what isSelected reports.
void HeadphoneToggleButton::setSelected(bool selected)
{
    m_selected = selected;
    const QColor foreground = selected ? Theme::accentBlue() : Theme::secondaryText();
    setFill(selected ? withAlpha(Theme::accentBlue(), 0.15) : Theme::surfaceSecondary());
    setOutline(selected ? withAlpha(Theme::accentBlue(), 0.5) : QColor(Qt::transparent), 1);
    setIconLabel(m_iconLabel, m_icon, foreground, 14);
    setLabelColor(m_text, foreground);
}

// ----- GreenRoomSettingsPanel -------------------------------------------------------------

GreenRoomSettingsPanel::GreenRoomSettingsPanel(AppState* appState, const Studio& studio, SessionMode mode,
                                               std::function<void()> onJoin, const ScreenOptions& options, QWidget* parent)
    : QWidget(parent), m_appState(appState), m_deviceManager(appState->deviceManager()), m_studio(studio), m_mode(mode)
{
    // Both helpers are parented to the panel, so Qt deletes them along with it.
    m_audioTester = new AudioTester(this, options.audioTester);
    m_engine = new RecordingEngine(this, options.recording);
    // Asked once: the hardware does not change while the panel shows.
    m_recordsHevc = m_engine->videoCodecToRecord() == RecordingSession::VideoCodec::hevc;

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);

    // The settings sit in a vertical-only scroll area, so a short window scrolls them while the
    // join button below stays in place.
    auto* scroll = new QScrollArea(this);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Transparent backgrounds let the panel's own translucent fill show through the scroll area
    // and its viewport.
    scroll->setStyleSheet(QStringLiteral("QScrollArea, QScrollArea > QWidget > QWidget { background: transparent; }"));
    auto* content = new QWidget(scroll);
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(24, 24, 24, 24);
    column->setSpacing(20);

    // Microphone test.
    m_testButton = new QPushButton(content);
    m_testButton->setFont(WFont::bodyMedium());
    m_testButton->setCursor(Qt::PointingHandCursor);
    m_testButton->setFocusPolicy(Qt::NoFocus);
    // The height follows the font plus 20 px, so the button grows with larger fonts.
    m_testButton->setMinimumHeight(m_testButton->fontMetrics().height() + 20);
    m_testButton->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // Each click tests whichever microphone is selected at that moment, not the one selected when
    // the panel was built.
    connect(m_testButton, &QPushButton::clicked, this,
            [this] { m_audioTester->startTest(m_deviceManager->selectedMicrophone()); });
    connect(m_audioTester, &AudioTester::stateChanged, this, &GreenRoomSettingsPanel::refreshTest);
    column->addWidget(m_testButton);
    column->addWidget(divider(content));

    // Headphones.
    auto* headphones = new QVBoxLayout();
    headphones->setSpacing(10);
    auto* toggles = new QHBoxLayout();
    toggles->setSpacing(8);
    m_speakers = new HeadphoneToggleButton(QStringLiteral("No headphones"), QStringLiteral("VolumeMax"), content);
    m_headphones = new HeadphoneToggleButton(QStringLiteral("Headphones"), QStringLiteral("Headphones01"), content);
    // The two buttons act as a single choice: either click sets the flag, and refreshHeadphones
    // then reselects both buttons.
    connect(m_speakers, &RoundedBox::clicked, this, [this] { setUsingHeadphones(false); });
    connect(m_headphones, &RoundedBox::clicked, this, [this] { setUsingHeadphones(true); });
    toggles->addWidget(m_speakers);
    toggles->addWidget(m_headphones);
    headphones->addLayout(toggles);
    auto* echo = new QVBoxLayout();
    echo->setSpacing(3);
    m_echoTitle = styledLabel(QString(), WFont::bodyMedium(), Qt::white, content);
    m_echoHint = styledLabel(QString(), WFont::caption(), Theme::tertiaryText(), content);
    echo->addWidget(m_echoTitle);
    echo->addWidget(m_echoHint);
    headphones->addLayout(echo);
    column->addLayout(headphones);
    column->addWidget(divider(content));

    // What will be recorded.
    auto* format = new QVBoxLayout();
    format->setSpacing(8);
    format->addWidget(styledLabel(QStringLiteral("Recording"), WFont::captionBold(), Theme::secondaryText(), content));
    auto* items = new QHBoxLayout();
    items->setSpacing(16);
    m_videoItem = new QWidget(content);
    auto* video = new QHBoxLayout(m_videoItem);
    video->setContentsMargins(0, 0, 0, 0);
    video->setSpacing(6);
    video->addWidget(iconLabel(QStringLiteral("Camera01"), Theme::tertiaryText(), 12, m_videoItem));
    m_summary = styledLabel(QString(), WFont::bodyMedium(), Theme::secondaryText(), m_videoItem);
    m_codec = styledLabel(QString(), WFont::caption(), Theme::tertiaryText(), m_videoItem);
    video->addWidget(m_summary);
    video->addWidget(m_codec);
    m_audioItem = new QWidget(content);
    auto* audio = new QHBoxLayout(m_audioItem);
    audio->setContentsMargins(0, 0, 0, 0);
    audio->setSpacing(6);
    audio->addWidget(iconLabel(QStringLiteral("Microphone01"), Theme::tertiaryText(), 12, m_audioItem));
    m_audio = styledLabel(QString(), WFont::bodyMedium(), Theme::secondaryText(), m_audioItem);
    audio->addWidget(m_audio);
    items->addWidget(m_videoItem);
    items->addWidget(m_audioItem);
    items->addStretch(1);
    format->addLayout(items);
    column->addLayout(format);
    // Any change to the resolution tag, camera or microphone rebuilds every summary text. The
    // frame rate depends on the camera and the sample rate on the microphone.
    for (auto signal : {&DeviceManager::resolutionTagChanged, &DeviceManager::selectedCameraChanged,
                        &DeviceManager::selectedMicrophoneChanged})
        connect(m_deviceManager, signal, this, &GreenRoomSettingsPanel::refreshSummary);

    // Invite link.
    if (mode == SessionMode::group) {
        // Only group sessions get an invite section. Otherwise m_invite stays null, so
        // inviteSection() returns null in solo mode.
        column->addWidget(divider(content));
        m_invite = new InviteLinkSection(inviteLink(), options.copiedMs, content);
        m_invite->setUnavailable(appState->isActiveSessionLocal());
        column->addWidget(m_invite);
        // The link and its availability follow the active session, so a new session id replaces
        // both.
        connect(appState, &AppState::activeSessionIdChanged, this, [this] {
            m_invite->setInviteLink(inviteLink());
            m_invite->setUnavailable(m_appState->isActiveSessionLocal());
        });
    }
    column->addStretch(1);
    scroll->setWidget(content);
    outer->addWidget(scroll, 1);
    outer->addWidget(divider(this));

    auto* joinArea = new QVBoxLayout();
    joinArea->setContentsMargins(24, 24, 24, 24);
    joinArea->setSpacing(8);
    // Solo mode starts recording directly, while other modes join a session, so the label and icon
    // differ.
    const bool solo = mode == SessionMode::solo;
    m_join = new WPrimaryButton(solo ? QStringLiteral("Start Recording") : QStringLiteral("Join Session"), 22, this);
    m_join->setIconAsset(solo ? QStringLiteral("Recording02") : QStringLiteral("VideoRecorder"), 22);
    m_join->setFocusPolicy(Qt::NoFocus);
    // The callback is copied into the lambda and checked first, so an empty std::function makes
    // the button do nothing.
    connect(m_join, &QPushButton::clicked, this, [onJoin] {
        if (onJoin)
            onJoin();
    });
    joinArea->addWidget(m_join);
    outer->addLayout(joinArea);

    // The labels and the button were created empty; these calls give them their first text and
    // states.
    refreshTest();
    refreshHeadphones();
    refreshSummary();
}

// Only the panel's own flag, the toggle highlights and the echo texts change here.
void GreenRoomSettingsPanel::setUsingHeadphones(bool on)
{
    m_usingHeadphones = on;
    refreshHeadphones();
}

QString GreenRoomSettingsPanel::inviteLink() const
{
    return InviteLink::forSession(m_appState->activeSessionId(), m_studio);
}

// Looks the applied tag up among the selected camera's resolutions, keeps the friendly name up to
// its first " · ", then adds the option's maximum rate. For a name "1080p · 16:9" with
// maxFrameRate 60 the result is "1080p · 60fps", and a rate of 0 or below becomes 30fps. With an
// empty tag or no matching id, it falls back to the camera's current friendly resolution plus " ·
// 30fps".
QString GreenRoomSettingsPanel::resolutionSummary() const
{
    const QString tag = m_deviceManager->resolutionTag();
    const CaptureDevicePtr camera = m_deviceManager->selectedCamera();
    if (!tag.isEmpty()) {
        for (const auto& option : m_deviceManager->availableResolutions(camera)) {
            if (option.id != tag)
                continue;
            const QString name = option.friendlyName();
            const int separator = name.indexOf(QStringLiteral(" \u00B7 "));
            const QString label = separator < 0 ? name : name.left(separator);
            const QString rate = option.maxFrameRate > 0 ? Fmt::c("%lldfps", static_cast<long long>(option.maxFrameRate))
                                                         : QStringLiteral("30fps");
            return label + QStringLiteral(" \u00B7 ") + rate;
        }
    }
    return m_deviceManager->currentResolutionFriendly(camera) + QStringLiteral(" \u00B7 30fps");
}

// What the engine will really write here: H.264 unless HEVC encodes in hardware.
QString GreenRoomSettingsPanel::videoCodecText() const
{
    return m_recordsHevc ? QStringLiteral("HEVC") : QStringLiteral("H.264");
}

// The tooltip repeats the resolution summary and adds the longer codec name.
QString GreenRoomSettingsPanel::videoToolTip() const
{
    return resolutionSummary() + (m_recordsHevc ? QStringLiteral(" HEVC H.265 video") : QStringLiteral(" H.264 video"));
}

QString GreenRoomSettingsPanel::audioText() const
{
    // The rate comes from the engine for the selected microphone, so switching microphones can
    // change this text.
    return kiloHertz(m_engine->wavSampleRateToRecord(m_deviceManager->selectedMicrophone()));
}

QString GreenRoomSettingsPanel::audioToolTip() const { return audioText() + QStringLiteral(" 24-bit PCM uncompressed audio"); }

QString GreenRoomSettingsPanel::echoTitle() const { return m_echoTitle->text(); }

void GreenRoomSettingsPanel::refreshTest()
{
    const AudioTestState state = m_audioTester->state();
    m_testButton->setText(state.label());
    m_testButton->setIcon(Theme::icon(state.icon(), Qt::white));
    m_testButton->setIconSize(QSize(16, 16));
    // The button can only be clicked while the tester is idle, so a test cannot be restarted while
    // one is running.
    m_testButton->setEnabled(state.phase == AudioTestState::Phase::idle);
}

void GreenRoomSettingsPanel::refreshHeadphones()
{
    m_speakers->setSelected(!m_usingHeadphones);
    m_headphones->setSelected(m_usingHeadphones);
    // Echo cancellation is shown as off with headphones and as on with speakers.
    m_echoTitle->setText(m_usingHeadphones ? QStringLiteral("Echo cancellation disabled")
                                           : QStringLiteral("Echo cancellation enabled"));
    m_echoHint->setText(m_usingHeadphones ? QStringLiteral("Headphones prevent audio feedback.")
                                          : QStringLiteral("Prevents audio feedback from speakers."));
}

void GreenRoomSettingsPanel::refreshSummary()
{
    m_summary->setText(resolutionSummary());
    m_codec->setText(videoCodecText());
    m_videoItem->setToolTip(videoToolTip());
    m_audio->setText(audioText());
    m_audioItem->setToolTip(audioToolTip());
}

// Fills with the secondary background at 85% opacity, so whatever lies behind the panel stays
// faintly visible.
void GreenRoomSettingsPanel::paintEvent(QPaintEvent*)
{
    QPainter(this).fillRect(rect(), withAlpha(Theme::backgroundSecondary(), 0.85));
}
