/*
 * Builds the interview's video area: the host's camera on the left, a guest pane on the right, and
 * the smaller pieces they use. InterviewLayout stores the call state (remote track, connection
 * state, invite link, recording flag). Its setters call updateGuestPane, which deletes the guest
 * widgets that no longer fit and creates the one wanted, and, for the track, state and recording
 * flag, updateMode, which chooses between the split and the solo fallback. The host's width share
 * is an EasedValue whose every step calls placeChildren, so the split slides instead of jumping.
 * Children are positioned by hand in placeChildren methods, so size changes and new widgets end in
 * a re-placement.
 */
#include "Views/Session/InterviewLayout.h"

#include "Services/Capture/DeviceManager.h"
#include "Utilities/Theme.h"
#include "Views/Session/SessionPieces.h"
#include "Views/Components/RemoteVideoView.h"
#include "Views/Session/AudioWaveformOverlay.h"
#include "Views/Session/EasedValue.h"
#include "Views/GreenRoom/RoundedBox.h"
#include "Views/Session/InviteLinkViews.h"

#include <QAbstractButton>
#include <QApplication>
#include <QClipboard>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QTimer>
#include <QVBoxLayout>

using namespace SessionPieces;

// ---- name labels ------------------------------------------------------------------------------

EditableParticipantLabel::EditableParticipantLabel(const QString& name, QWidget* parent)
    : Pill(Theme::material(), 6, QMargins(10, 6, 10, 6), 6, parent), m_name(name)
{
    row()->addWidget(new Dot(6, Theme::statusGreen(), this));
    // m_text is kept so it can be hidden while the field stands in for it and shown again
    // afterwards.
    m_text = label(name, WFont::caption(), Qt::white, this);
    row()->addWidget(m_text);
    setCursor(Qt::IBeamCursor);
}

void EditableParticipantLabel::setName(const QString& name)
{
    if (m_name == name)
        return;
    m_name = name;
    m_text->setText(name);
    // The field is rewritten only when its text differs from the new name, so text being typed is
    // not replaced by an identical copy.
    if (m_field && m_field->text() != name)
        m_field->setText(name);
}

void EditableParticipantLabel::mousePressEvent(QMouseEvent* event)
{
    // Any left click starts editing; clicks while the field already exists stop at startEditing's
    // guard.
    if (event->button() == Qt::LeftButton)
        startEditing();
    // The base Pill still receives every press, left button or not.
    Pill::mousePressEvent(event);
}

void EditableParticipantLabel::startEditing()
{
    // At most one field exists; a second call while editing does nothing.
    if (m_field)
        return;
    m_field = new QLineEdit(m_name, this);
    m_field->setPlaceholderText(QStringLiteral("Name"));
    m_field->setFont(WFont::caption());
    m_field->setFrame(false);
    // The fixed 80 px width keeps the field's size constant while typing.
    m_field->setFixedWidth(80);
    m_field->setStyleSheet(QStringLiteral("QLineEdit { background: transparent; color: white; }"));
    m_text->hide();
    row()->addWidget(m_field);
    m_field->show(); // now, so the row measures it at once
    // textEdited fires only for user typing, not for setText from setName, so a programmatic
    // rename is never reported as an edit; the hidden label is kept current so ending the edit
    // shows the latest text.
    connect(m_field, &QLineEdit::textEdited, this, [this](const QString& text) {
        m_name = text;
        m_text->setText(text);
        emit nameEdited(text);
    });
    // Only Return ends editing here; losing focus leaves the field open.
    connect(m_field, &QLineEdit::returnPressed, this, &EditableParticipantLabel::endEditing);
    m_field->setFocus(Qt::MouseFocusReason);
    // Tells the owner the pill's size changed so it can re-measure and re-place it.
    emit editingChanged(true);
}

void EditableParticipantLabel::endEditing()
{
    // Guards a second Return, or any call after the field is already gone.
    if (!m_field)
        return;
    // Out of the row now (deleted later), so the label measures its text alone.
    m_field->hide();
    row()->removeWidget(m_field);
    m_field->deleteLater();
    // Clearing the pointer makes isEditing() false and lets the next click build a fresh field.
    m_field = nullptr;
    m_text->show();
    emit editingChanged(false);
}

Pill* participantLabel(const QString& name, bool isLocal, QWidget* parent)
{
    auto* pill = new Pill(Theme::material(), 6, QMargins(10, 6, 10, 6), 6, parent);
    // Green for the local participant, orange otherwise.
    pill->row()->addWidget(new Dot(6, isLocal ? Theme::statusGreen() : Theme::statusOrange(), pill));
    pill->row()->addWidget(label(name, WFont::captionBold(), Qt::white, pill));
    // Clicks pass through the label to the video beneath it.
    pill->setAttribute(Qt::WA_TransparentForMouseEvents);
    return pill;
}

void placeInBottomLeft(QWidget* widget, int parentHeight, int bottomClearance)
{
    const QSize size = widget->sizeHint();
    // x is fixed at 10; y lifts the widget above the clearance plus a 10 px margin, e.g. parent
    // height 400, clearance 60 and hint height 28 give y = 400 - 60 - 10 - 28 = 302.
    widget->setGeometry(10, parentHeight - bottomClearance - 10 - size.height(), size.width(), size.height());
}

CameraPreviewView* hostPreview(DeviceManager* deviceManager, qreal cornerRadius, QWidget* parent)
{
    auto* preview = new CameraPreviewView(parent);
    preview->setCornerRadius(cornerRadius);
    preview->setBackdrop(Qt::black); // the session screen's own black
    // A QPointer, so the stored lambda, which can outlive the manager, sees null once the manager
    // is destroyed and skips the emit.
    QPointer<DeviceManager> manager = deviceManager;
    // Each start of the preview's session emits the manager's changed().
    preview->onSessionStarted = [manager] {
        if (manager)
            emit manager->changed();
    };
    // With no manager the preview gets no camera settings at all.
    if (deviceManager)
        preview->updateView(deviceManager->selectedCamera(), deviceManager->zoomFactor(), deviceManager->panOffset(),
                            deviceManager->resolutionTag());
    return preview;
}

// ---- placeholder --------------------------------------------------------------------------------

CameraMutedPlaceholder::CameraMutedPlaceholder(const QString& iconName, const QString& text, qreal cornerRadius,
                                               QWidget* parent)
    : QWidget(parent), m_cornerRadius(cornerRadius)
{
    auto* column = new QVBoxLayout(this);
    column->setSpacing(10);
    // The stretches above and below centre the icon and text vertically.
    column->addStretch(1);
    column->addWidget(icon(iconName, Theme::tertiaryText(), 48, this), 0, Qt::AlignHCenter);
    m_text = label(text, WFont::subheadline(), Theme::tertiaryText(), this);
    column->addWidget(m_text, 0, Qt::AlignHCenter);
    column->addStretch(1);
}

CameraMutedPlaceholder* CameraMutedPlaceholder::cameraOff(qreal cornerRadius, QWidget* parent)
{
    return new CameraMutedPlaceholder(QStringLiteral("VideoRecorderOff"), QStringLiteral("Camera Off"), cornerRadius,
                                      parent);
}

void CameraMutedPlaceholder::setText(const QString& text) { m_text->setText(text); }
QString CameraMutedPlaceholder::text() const { return m_text->text(); }

void CameraMutedPlaceholder::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    // Only the rounded shape is filled; the icon and label children paint over it.
    shape.addRoundedRect(QRectF(rect()), m_cornerRadius, m_cornerRadius);
    p.fillPath(shape, Theme::surfaceSecondary());
}

// ---- host camera ------------------------------------------------------------------------------------

HostCameraView::HostCameraView(DeviceManager* deviceManager, CameraPreviewView::VideoGravity gravity,
                               qreal cornerRadius, Placeholder placeholder, const QString& participantName,
                               QWidget* parent)
    : QWidget(parent)
    , m_deviceManager(deviceManager)
    , m_gravity(gravity)
    , m_cornerRadius(cornerRadius)
    , m_placeholderKind(placeholder)
    , m_name(participantName)
{
    // The label row is a plain child placed by placeChildren, not by a layout of this view, so it
    // can float over the preview.
    m_labelRow = new QWidget(this);
    auto* row = new QHBoxLayout(m_labelRow);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    m_label = new EditableParticipantLabel(participantName, m_labelRow);
    m_bars = new AudioWaveformOverlay(0, 12, m_labelRow);
    row->addWidget(m_label, 0, Qt::AlignVCenter);
    row->addWidget(m_bars, 0, Qt::AlignVCenter);
    // The row takes the label's new size when the field comes and goes and at every keystroke.
    connect(m_label, &EditableParticipantLabel::nameEdited, this, [this](const QString& name) {
        m_name = name;
        // Only the name kind of placeholder mirrors the name; "Camera Off" stays as it is.
        if (m_placeholder && m_placeholderKind == Placeholder::name)
            m_placeholder->setText(name);
        placeChildren();
        emit participantNameEdited(name);
    });
    // The field's arrival or removal changes the label's size, so the row is re-placed.
    connect(m_label, &EditableParticipantLabel::editingChanged, this, &HostCameraView::placeChildren);

    if (m_deviceManager) {
        // The per-property signals: changed() comes before the new value is in place.
        auto refresh = [this] {
            // While muted there is no preview and the change is dropped; when the camera returns,
            // rebuild reads the manager's current values through hostPreview.
            if (m_preview && m_deviceManager)
                m_preview->updateView(m_deviceManager->selectedCamera(), m_deviceManager->zoomFactor(),
                                      m_deviceManager->panOffset(), m_deviceManager->resolutionTag());
        };
        connect(m_deviceManager, &DeviceManager::selectedCameraChanged, this, refresh);
        connect(m_deviceManager, &DeviceManager::resolutionTagChanged, this, refresh);
        connect(m_deviceManager, &DeviceManager::zoomFactorChanged, this, refresh);
        connect(m_deviceManager, &DeviceManager::panOffsetChanged, this, refresh);
    }
    // The camera starts unmuted, so this first rebuild creates the preview.
    rebuild();
}

void HostCameraView::rebuild()
{
    // Deleting both (deleting null does nothing) and then creating exactly one keeps preview and
    // placeholder mutually exclusive.
    delete m_preview;
    delete m_placeholder;
    m_preview = nullptr;
    m_placeholder = nullptr;
    if (m_isCameraMuted) {
        if (m_placeholderKind == Placeholder::name)
            m_placeholder = new CameraMutedPlaceholder(QStringLiteral("UserCircle"), m_name, m_cornerRadius, this);
        else
            m_placeholder = CameraMutedPlaceholder::cameraOff(m_cornerRadius, this);
        m_placeholder->show();
    } else {
        m_preview = hostPreview(m_deviceManager, m_cornerRadius, this);
        m_preview->videoGravity = m_gravity;
        m_preview->show();
    }
    // Siblings created later stack above earlier ones, so the label row is raised back over the
    // new preview or placeholder.
    m_labelRow->raise();
    placeChildren();
}

void HostCameraView::setCameraMuted(bool muted)
{
    // An unchanged state returns early, so the preview is not torn down and recreated.
    if (m_isCameraMuted == muted)
        return;
    m_isCameraMuted = muted;
    rebuild();
}

void HostCameraView::setLevel(float level) { m_bars->setLevel(level); }

void HostCameraView::setParticipantName(const QString& name)
{
    // Unlike a typed edit, a programmatic rename does not emit participantNameEdited.
    m_name = name;
    m_label->setName(name);
    if (m_placeholder && m_placeholderKind == Placeholder::name)
        m_placeholder->setText(name);
    placeChildren();
}

void HostCameraView::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    placeChildren();
}

bool HostCameraView::event(QEvent* event)
{
    // The label row is placed by hand: a change of its size hint arrives here.
    if (event->type() == QEvent::LayoutRequest)
        placeChildren();
    return QWidget::event(event);
}

void HostCameraView::setBottomClearance(int clearance)
{
    if (clearance == m_bottomClearance)
        return;
    m_bottomClearance = clearance;
    placeChildren();
}

void HostCameraView::placeChildren()
{
    if (m_preview)
        m_preview->setGeometry(rect());
    if (m_placeholder)
        m_placeholder->setGeometry(rect());
    // Measured afresh: the label's own layout first, then the row around it.
    m_label->layout()->activate();
    m_labelRow->layout()->activate();
    // The row goes at its freshly activated size hint, above the bottom clearance.
    placeInBottomLeft(m_labelRow, height(), m_bottomClearance);
}

// ---- guest invitation ---------------------------------------------------------------------------------

namespace {
// A custom-painted button: an 18 px icon and its text, centred together on a rounded fill that
// turns green while it shows "Copied!".
class CopyInviteButton : public QAbstractButton {
public:
    explicit CopyInviteButton(QWidget* parent) : QAbstractButton(parent)
    {
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::NoFocus);
        setFont(WFont::heading(18, FontWeight::bold));
        setMaximumWidth(380);
        // Font height plus 14 px above and below; sizeHint uses the same height.
        setMinimumHeight(QFontMetrics(font()).height() + 28);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        setCopied(false);
    }
    void setCopied(bool copied)
    {
        m_copied = copied;
        setText(copied ? QStringLiteral("Copied!") : QStringLiteral("Copy Invite Link"));
        // Repaints because the fill colour depends on m_copied, not only on the text.
        update();
    }
    QSize sizeHint() const override { return {380, QFontMetrics(font()).height() + 28}; }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QPainterPath shape;
        shape.addRoundedRect(QRectF(rect()), 10, 10);
        QColor fill = m_copied ? Theme::statusGreen() : Theme::accentBlue();
        if (isDown())
            fill = withAlpha(fill, 0.8);
        p.fillPath(shape, fill);
        const QFontMetrics fm(font());
        // Icon 18, gap 8, then the text, centred as one block: a 380-wide button with 150 px of
        // text gives total 176 and x = 102, so the icon sits at 102 and the text at 128.
        const int total = 18 + 8 + fm.horizontalAdvance(text());
        const int x = (width() - total) / 2;
        p.drawPixmap(x, (height() - 18) / 2,
                     SessionPieces::iconPixmap(m_copied ? QStringLiteral("Check") : QStringLiteral("Copy01"), Qt::white, 18,
                                       devicePixelRatioF()));
        p.setPen(Qt::white);
        p.setFont(font());
        p.drawText(QRect(x + 26, 0, width() - x - 26, height()), Qt::AlignVCenter | Qt::AlignLeft, text());
    }

private:
    bool m_copied = false;
};

// The link in a dark outlined box, elided in the middle.
class LinkBox : public QLabel {
public:
    explicit LinkBox(QWidget* parent) : QLabel(parent)
    {
        setFont(WFont::body(14));
        setMaximumWidth(380);
        // 18 px left and right margins, 36 in total, which sizeHint and updateText both allow for.
        setContentsMargins(18, 14, 18, 14);
        QPalette palette = this->palette();
        palette.setColor(QPalette::WindowText, Qt::white);
        setPalette(palette);
        setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    }
    void setLink(const QString& link)
    {
        m_link = link;
        // The tooltip holds the full link; the label shows the elided one.
        setToolTip(link);
        updateText();
    }
    QString link() const { return m_link; }

protected:
    void resizeEvent(QResizeEvent* event) override
    {
        QLabel::resizeEvent(event);
        // The elision depends on the width, so it is redone on each resize.
        updateText();
    }
    void paintEvent(QPaintEvent* event) override
    {
        {
            // The inner scope ends this painter before QLabel::paintEvent opens its own on the
            // same widget.
            QPainter p(this);
            p.setRenderHint(QPainter::Antialiasing);
            QPainterPath shape;
            // The half-pixel inset keeps the 1 px outline fully inside the widget.
            shape.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 10, 10);
            p.fillPath(shape, Theme::backgroundPrimary());
            p.setPen(QPen(Theme::borderSubtle(), 1));
            p.drawPath(shape);
        }
        QLabel::paintEvent(event);
    }
    QSize sizeHint() const override
    {
        const QFontMetrics fm(font());
        // Width is the full link plus margins, capped at the 380 maximum; height is the font plus
        // 14 above and below.
        return {std::min(380, fm.horizontalAdvance(m_link) + 36), fm.height() + 28};
    }

private:
    void updateText()
    {
        // Room for text is the width less both margins, never negative: at width 380 the link's
        // middle is elided to fit 344 px.
        const int room = std::max(0, width() - 36);
        setText(QFontMetrics(font()).elidedText(m_link, Qt::ElideMiddle, room));
    }
    QString m_link;
};
} // namespace

GuestInvitePanel::GuestInvitePanel(const QString& inviteLink, int copiedMs, QWidget* parent)
    : QWidget(parent), m_link(inviteLink), m_copiedMs(copiedMs)
{
    auto* column = new QVBoxLayout(this);
    column->setSpacing(28);
    // This stretch and the one at the end centre both groups vertically.
    column->addStretch(1);

    auto* heading = new QVBoxLayout;
    heading->setSpacing(12);
    heading->addWidget(icon(QStringLiteral("UserPlus01"), Theme::accentBlue(), 64, this), 0, Qt::AlignHCenter);
    heading->addWidget(label(QStringLiteral("Invite a Guest"), WFont::heading(28, FontWeight::bold), Qt::white, this), 0,
                       Qt::AlignHCenter);
    QLabel* subtitle = label(QStringLiteral("Share this link with your guest to join the session"), WFont::body(15),
                             Theme::secondaryText(), this);
    subtitle->setWordWrap(true);
    subtitle->setAlignment(Qt::AlignHCenter);
    subtitle->setFixedWidth(320);
    // With a fixed width, the minimum height is set from the wrapped text so its lines are not
    // clipped.
    subtitle->setMinimumHeight(subtitle->heightForWidth(320));
    m_subtitle = subtitle;
    heading->addWidget(subtitle, 0, Qt::AlignHCenter);
    column->addLayout(heading);

    auto* linkGroup = new QVBoxLayout;
    linkGroup->setSpacing(14);
    auto* box = new LinkBox(this);
    box->setLink(inviteLink);
    m_linkText = box;
    linkGroup->addWidget(box, 0, Qt::AlignHCenter);
    auto* copy = new CopyInviteButton(this);
    m_copy = copy;
    linkGroup->addWidget(copy, 0, Qt::AlignHCenter);
    column->addLayout(linkGroup);
    column->addStretch(1);
    connect(copy, &QAbstractButton::clicked, this, &GuestInvitePanel::copyInviteLink);
}

void GuestInvitePanel::setInviteLink(const QString& link)
{
    m_link = link;
    // m_linkText is only ever the LinkBox built in the constructor, so the cast holds; the same
    // goes for m_copy below.
    static_cast<LinkBox*>(m_linkText)->setLink(link);
}

void GuestInvitePanel::setUnavailable(bool unavailable)
{
    if (unavailable == m_unavailable)
        return;
    m_unavailable = unavailable;
    m_subtitle->setText(unavailable ? InviteLinkText::unavailable()
                                    : QStringLiteral("Share this link with your guest to join the session"));
    setLabelColor(m_subtitle, unavailable ? Theme::statusOrange() : Theme::secondaryText());
    // The new text wraps differently, so the minimum height is measured again.
    m_subtitle->setMinimumHeight(m_subtitle->heightForWidth(320));
    // Only the subtitle stays, telling why no guest can join.
    m_linkText->setVisible(!unavailable);
    m_copy->setVisible(!unavailable);
}

void GuestInvitePanel::copyInviteLink()
{
    // An unavailable invitation copies nothing and shows no feedback.
    if (m_unavailable)
        return;
    QClipboard* clipboard = QGuiApplication::clipboard();
    clipboard->clear();
    clipboard->setText(m_link);
    m_showCopiedFeedback = true;
    static_cast<CopyInviteButton*>(m_copy)->setCopied(true);
    // Each copy schedules its own reset; a later copy neither cancels nor extends an earlier one.
    QTimer::singleShot(m_copiedMs, this, [this] {
        // With copiedMs 2000, copies at 0 and 1500 ms both end at the first timer, 2000 ms, only
        // 500 ms after the second copy.
        m_showCopiedFeedback = false;
        static_cast<CopyInviteButton*>(m_copy)->setCopied(false);
    });
}

void GuestInvitePanel::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.fillRect(rect(), Theme::surfaceSecondary());
}

// ---- layout ------------------------------------------------------------------------------------------

namespace {
// The blue rounded outline over the host's half while the host speaks.
class SpeakingBorder : public QWidget {
public:
    // Fades over 150 ms; every eased step only repaints.
    explicit SpeakingBorder(QWidget* parent)
        : QWidget(parent), m_fade(new EasedValue(0, 150, [this](double) { update(); }, this))
    {
        // Clicks pass through to the host view, so the name label can still be clicked.
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }
    void setLit(bool lit) { m_fade->animateTo(lit ? 1.0 : 0.0); }
    double opacity() const { return m_fade->value(); }

protected:
    void paintEvent(QPaintEvent*) override
    {
        // Fully faded out: nothing is drawn.
        if (opacity() <= 0)
            return;
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setOpacity(opacity());
        p.setPen(QPen(Theme::accentBlue(), 2.5));
        // Inset by half the 2.5 pen so the whole stroke stays inside the widget.
        p.drawRoundedRect(QRectF(rect()).adjusted(1.25, 1.25, -1.25, -1.25), 4, 4);
    }

private:
    EasedValue* m_fade;
};
} // namespace

InterviewLayout::InterviewLayout(DeviceManager* deviceManager, const QString& participantName, int copiedMs,
                                 QWidget* parent)
    : QWidget(parent), m_copiedMs(copiedMs)
{
    // Fill gravity, square corners, and the name placeholder while the camera is muted.
    m_host = new HostCameraView(deviceManager, CameraPreviewView::VideoGravity::resizeAspectFill, 0,
                                HostCameraView::Placeholder::name, participantName, this);
    connect(m_host, &HostCameraView::participantNameEdited, this, &InterviewLayout::participantNameEdited);
    // Made after the host so it stacks above it; placeChildren also raises it.
    m_border = new SpeakingBorder(this);
    m_guestPane = new QWidget(this);
    // The host's share of the width: half, or all of it in the solo fallback.
    m_hostShare = new EasedValue(0.5, 300, [this](double) { placeChildren(); }, this);
    // m_hostShare must exist before this call, since updateGuestPane ends in placeChildren, which
    // reads it.
    updateGuestPane();
    // Not recording at the start, so this finds no change and the split stays at half.
    updateMode();
}

bool InterviewLayout::isGuestConnected() const
{
    // A track counts whatever the state says, and a connected state counts without a track (guest
    // camera off).
    return m_remoteVideoTrack != nullptr || m_connectionState == WebRTCConnectionState::connected;
}

// Before recording the split stays, so the guest pane can show the invitation.
bool InterviewLayout::useSoloFallback() const { return m_isRecording && !isGuestConnected(); }

QString InterviewLayout::guestStatusText(WebRTCConnectionState state)
{
    switch (state) {
    case WebRTCConnectionState::connecting: return QStringLiteral("Connecting...");
    case WebRTCConnectionState::connected: return QStringLiteral("Connected (camera off)");
    case WebRTCConnectionState::disconnected: return QStringLiteral("Guest disconnected");
    case WebRTCConnectionState::failed: return QStringLiteral("Connection failed");
    case WebRTCConnectionState::new_:
    // New and closed connections both read as waiting.
    case WebRTCConnectionState::closed: return QStringLiteral("Waiting for guest...");
    }
    // Reached only by a value outside the listed cases; it yields an empty string.
    return {};
}

qreal InterviewLayout::speakingBorderOpacity() const { return static_cast<SpeakingBorder*>(m_border)->opacity(); }

void InterviewLayout::setCameraMuted(bool muted) { m_host->setCameraMuted(muted); }

void InterviewLayout::setLocalAudioLevel(float level)
{
    m_localAudioLevel = level;
    m_host->setLevel(level);
    // The border lights above 0.05: a level of 0.04 fades it out, 0.06 fades it in; repeated
    // levels on the same side change nothing, as EasedValue ignores an unchanged target.
    static_cast<SpeakingBorder*>(m_border)->setLit(isLocalSpeaking());
}

void InterviewLayout::setParticipantName(const QString& name) { m_host->setParticipantName(name); }

void InterviewLayout::setRemoteVideoTrack(std::shared_ptr<RTCVideoTrack> track)
{
    // The same shared track leaves the views untouched.
    if (track == m_remoteVideoTrack)
        return;
    m_remoteVideoTrack = std::move(track);
    updateGuestPane();
    updateMode();
}

void InterviewLayout::setConnectionState(WebRTCConnectionState state)
{
    if (state == m_connectionState)
        return;
    m_connectionState = state;
    updateGuestPane();
    updateMode();
}

void InterviewLayout::setInviteLink(const QString& link)
{
    if (link == m_inviteLink)
        return;
    m_inviteLink = link;
    // The link does not affect the fallback, so updateMode is not needed.
    updateGuestPane();
}

void InterviewLayout::setBottomClearance(int clearance)
{
    if (clearance == m_bottomClearance)
        return;
    m_bottomClearance = clearance;
    m_host->setBottomClearance(clearance);
    placeChildren();
}

void InterviewLayout::setInviteUnavailable(bool unavailable)
{
    if (unavailable == m_inviteUnavailable)
        return;
    m_inviteUnavailable = unavailable;
    // Without a panel the flag is only stored; updateGuestPane applies it when it creates one.
    if (m_invitePanel)
        m_invitePanel->setUnavailable(unavailable);
}

void InterviewLayout::setRecording(bool recording)
{
    if (recording == m_isRecording)
        return;
    m_isRecording = recording;
    updateMode();
}

void InterviewLayout::updateGuestPane()
{
    enum class Content { video, invite, placeholder };
    // By example: any track gives video; no track, a connecting state and a link give the
    // invitation; a connected state without a track, or no link, gives the placeholder.
    Content wanted = Content::placeholder;
    // With no guest on the call the host needs the link (again, after a drop): the badge tells
    // the connection's state meanwhile.
    if (m_remoteVideoTrack)
        wanted = Content::video;
    else if (!isGuestConnected() && !m_inviteLink.isEmpty())
        wanted = Content::invite;

    // A view stays on the track it was made with: a new track gets a new view.
    if (m_remoteView && (wanted != Content::video || m_remoteView->videoTrack() != m_remoteVideoTrack)) {
        delete m_remoteView;
        m_remoteView = nullptr;
    }
    if (wanted == Content::video && !m_remoteView) {
        m_remoteView = new RemoteVideoView(m_remoteVideoTrack, m_guestPane);
        m_remoteView->show();
    }
    if (wanted != Content::invite && m_invitePanel) {
        delete m_invitePanel;
        m_invitePanel = nullptr;
    }
    if (wanted == Content::invite) {
        if (!m_invitePanel) {
            m_invitePanel = new GuestInvitePanel(m_inviteLink, m_copiedMs, m_guestPane);
            // The stored flag is applied at creation, since setInviteUnavailable may have run
            // before the panel existed.
            m_invitePanel->setUnavailable(m_inviteUnavailable);
            m_invitePanel->show();
        } else {
            // An existing panel only takes the newer link.
            m_invitePanel->setInviteLink(m_inviteLink);
        }
    }
    if (wanted != Content::placeholder && m_guestPlaceholder) {
        delete m_guestPlaceholder;
        m_guestPlaceholder = nullptr;
    }
    if (wanted == Content::placeholder) {
        if (!m_guestPlaceholder) {
            m_guestPlaceholder = new CameraMutedPlaceholder(QStringLiteral("UserCircle"), QString(), 0, m_guestPane);
            m_guestPlaceholder->show();
        }
        // The status text is refreshed on each call, even when the placeholder is kept.
        m_guestPlaceholder->setText(guestStatusText(m_connectionState));
    }
    // The invitation has no "Guest" label; the video and the placeholder do.
    const bool labelled = wanted != Content::invite;
    if (labelled && !m_guestLabel) {
        m_guestLabel = participantLabel(QStringLiteral("Guest"), false, m_guestPane);
        m_guestLabel->show();
    } else if (!labelled && m_guestLabel) {
        delete m_guestLabel;
        m_guestLabel = nullptr;
    }
    // Raised over content created above, which would otherwise stack on top of it.
    if (m_guestLabel)
        m_guestLabel->raise();
    placeChildren();
}

void InterviewLayout::updateMode()
{
    const bool fallback = useSoloFallback();
    // Only a change of mode starts an animation, so repeated updates leave a running one alone.
    if (fallback == m_fallbackShown)
        return;
    m_fallbackShown = fallback;
    m_hostShare->animateTo(fallback ? 1.0 : 0.5);
    // The speaking border belongs to the split view and is hidden in the fallback.
    m_border->setVisible(!fallback);
}

void InterviewLayout::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    placeChildren();
}

void InterviewLayout::placeChildren()
{
    const int w = width();
    const int h = height();
    // Two equal panes 2 apart; the host's grows to the whole width in the fallback.
    const int splitHost = (w - 2) / 2;
    // Share 0.5 gives the split width and 1.0 adds the remainder: at w = 1002, splitHost is 500;
    // share 0.5 gives 500, 0.75 gives 500 + 502 × 0.5 = 751, and 1.0 gives 1002.
    const int hostWidth = int(std::lround(splitHost + (w - splitHost) * (m_hostShare->value() - 0.5) * 2));
    m_host->setGeometry(0, 0, hostWidth, h);
    m_border->setGeometry(0, 0, hostWidth, h);
    // Raised on each pass so it stays over the host view.
    m_border->raise();
    const int guestX = hostWidth + 2;
    const int guestWidth = w - guestX;
    // At w = 1002 and share 1.0, guestX is 1004 and guestWidth is -2, so the pane is hidden and
    // its width clamped to 0.
    m_guestPane->setVisible(guestWidth > 0);
    m_guestPane->setGeometry(guestX, 0, std::max(0, guestWidth), h);
    // Guest children use pane-local coordinates and fill the whole pane.
    const QRect pane(0, 0, std::max(0, guestWidth), h);
    if (m_remoteView)
        m_remoteView->setGeometry(pane);
    if (m_invitePanel)
        m_invitePanel->setGeometry(pane);
    if (m_guestPlaceholder)
        m_guestPlaceholder->setGeometry(pane);
    if (m_guestLabel)
        placeInBottomLeft(m_guestLabel, h, m_bottomClearance);
}
