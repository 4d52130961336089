#pragma once

#include "Models/WebRTCConnectionState.h"
#include "Platform/WebRTC/RTCMediaStreamTrack.h"
#include "Views/Components/CameraPreviewView.h"
#include "Views/Session/SessionPieces.h"

#include <QPointer>
#include <QWidget>
#include <memory>

class AudioWaveformOverlay;
class EasedValue;
class DeviceManager;
class QAbstractButton;
class QLineEdit;
class RemoteVideoView;

// The host's name with a green dot; a click turns it into a text field ("Name") that writes
// every change through nameEdited(); Return ends the editing.
class EditableParticipantLabel : public SessionPieces::Pill {
    Q_OBJECT
public:
    explicit EditableParticipantLabel(const QString& name, QWidget* parent = nullptr);
    void setName(const QString& name);
    QString name() const { return m_name; }
    bool isEditing() const { return m_field != nullptr; }
    QLineEdit* field() const { return m_field; }
    void startEditing();

signals:
    void nameEdited(const QString& name);
    // The field came or went: the label's size changed.
    void editingChanged(bool editing);

protected:
    void mousePressEvent(QMouseEvent* event) override;

private:
    void endEditing();
    QString m_name;
    QLabel* m_text;
    QLineEdit* m_field = nullptr;
};

// A fixed name label: a green (`isLocal`/active) or orange dot and the name.
SessionPieces::Pill* participantLabel(const QString& name, bool isLocal, QWidget* parent = nullptr);
// Puts `widget` at its preferred size in the bottom-left corner of its parent, 10 in from the
// left and 10 above the bottom, or above `bottomClearance` (what covers the parent's foot).
void placeInBottomLeft(QWidget* widget, int parentHeight, int bottomClearance = 0);
// The host's camera as the session shows it: the device manager's camera with its zoom, pan and
// resolution, black around the corners; each start of the preview is announced to the manager.
CameraPreviewView* hostPreview(DeviceManager* deviceManager, qreal cornerRadius, QWidget* parent);

// A filled area with a centred 48-point icon and a line of text, in the tertiary style.
class CameraMutedPlaceholder : public QWidget {
    Q_OBJECT
public:
    CameraMutedPlaceholder(const QString& icon, const QString& text, qreal cornerRadius = 0, QWidget* parent = nullptr);
    // The solo screen's "Camera Off".
    static CameraMutedPlaceholder* cameraOff(qreal cornerRadius, QWidget* parent);
    void setText(const QString& text);
    QString text() const;

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QLabel* m_text;
    qreal m_cornerRadius;
};

// The host's own camera with the name label and the level bars in its bottom-left corner; the
// preview follows the device manager's camera, resolution, zoom and pan. While the camera is
// muted a placeholder takes the preview's place: the host's name (interview) or "Camera Off" (solo).
class HostCameraView : public QWidget {
    Q_OBJECT
public:
    enum class Placeholder { name, cameraOff };
    HostCameraView(DeviceManager* deviceManager, CameraPreviewView::VideoGravity gravity, qreal cornerRadius,
                   Placeholder placeholder, const QString& participantName, QWidget* parent = nullptr);

    void setCameraMuted(bool muted);
    void setLevel(float level);
    void setParticipantName(const QString& name);
    // How much of the view's foot the screen covers (its control bar); the label row sits above it.
    void setBottomClearance(int clearance);

    CameraPreviewView* preview() const { return m_preview; }
    QWidget* labelRow() const { return m_labelRow; }
    CameraMutedPlaceholder* placeholder() const { return m_placeholder; }
    EditableParticipantLabel* nameLabel() const { return m_label; }
    AudioWaveformOverlay* levelBars() const { return m_bars; }

signals:
    void participantNameEdited(const QString& name);

protected:
    void resizeEvent(QResizeEvent* event) override;
    bool event(QEvent* event) override;

private:
    void rebuild();
    void placeChildren();

    QPointer<DeviceManager> m_deviceManager;
    CameraPreviewView::VideoGravity m_gravity;
    qreal m_cornerRadius;
    Placeholder m_placeholderKind;
    bool m_isCameraMuted = false;
    int m_bottomClearance = 0;
    QString m_name;
    CameraPreviewView* m_preview = nullptr;
    CameraMutedPlaceholder* m_placeholder = nullptr;
    QWidget* m_labelRow;
    EditableParticipantLabel* m_label;
    AudioWaveformOverlay* m_bars;
};

// The guest pane's invitation: "Invite a Guest", the link and a copy button that confirms
// "Copied!" for a while after each copy.
class GuestInvitePanel : public QWidget {
    Q_OBJECT
public:
    GuestInvitePanel(const QString& inviteLink, int copiedMs, QWidget* parent = nullptr);
    void setInviteLink(const QString& link);
    QString inviteLink() const { return m_link; }
    // No guest can join: the panel says why, and shows neither link nor copy button.
    void setUnavailable(bool unavailable);
    bool isUnavailable() const { return m_unavailable; }
    QLabel* subtitle() const { return m_subtitle; }
    QAbstractButton* copyButton() const { return m_copy; }
    bool showsCopiedFeedback() const { return m_showCopiedFeedback; }
    // Puts the link on the clipboard and confirms it.
    void copyInviteLink();

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QString m_link;
    int m_copiedMs;
    bool m_showCopiedFeedback = false;
    bool m_unavailable = false;
    QLabel* m_subtitle;
    QLabel* m_linkText;
    QAbstractButton* m_copy;
};

// The video area of a group session: the host's camera on the left and the guest on the right.
// The guest half shows the guest's video once a track exists, else the invitation (not
// connected, with a link) or a placeholder telling the connection's state. While recording with
// no guest the area collapses to the host alone.
class InterviewLayout : public QWidget {
    Q_OBJECT
public:
    InterviewLayout(DeviceManager* deviceManager, const QString& participantName, int copiedMs = 2000,
                    QWidget* parent = nullptr);

    void setCameraMuted(bool muted);
    void setLocalAudioLevel(float level);
    void setParticipantName(const QString& name);
    void setRemoteVideoTrack(std::shared_ptr<RTCVideoTrack> track);
    void setConnectionState(WebRTCConnectionState state);
    void setInviteLink(const QString& link);
    // The session has only a local id: the invitation says guests cannot join.
    void setInviteUnavailable(bool unavailable);
    void setRecording(bool recording);
    // How much of the layout's foot the screen covers; the name labels sit above it.
    void setBottomClearance(int clearance);

    bool isGuestConnected() const;
    bool useSoloFallback() const;
    bool isLocalSpeaking() const { return m_localAudioLevel > 0.05f; }
    static QString guestStatusText(WebRTCConnectionState state);

    HostCameraView* hostView() const { return m_host; }
    // What the guest pane shows now.
    RemoteVideoView* remoteVideoView() const { return m_remoteView; }
    GuestInvitePanel* invitePanel() const { return m_invitePanel; }
    CameraMutedPlaceholder* guestPlaceholder() const { return m_guestPlaceholder; }
    QWidget* guestPane() const { return m_guestPane; }
    QWidget* guestLabel() const { return m_guestLabel; }
    // The speaking border's opacity (0 to 1).
    qreal speakingBorderOpacity() const;

signals:
    void participantNameEdited(const QString& name);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void updateGuestPane();
    void updateMode();
    void placeChildren();

    int m_copiedMs;
    float m_localAudioLevel = 0;
    std::shared_ptr<RTCVideoTrack> m_remoteVideoTrack;
    WebRTCConnectionState m_connectionState = WebRTCConnectionState::new_;
    QString m_inviteLink;
    bool m_inviteUnavailable = false;
    bool m_isRecording = false;
    int m_bottomClearance = 0;

    HostCameraView* m_host;
    QWidget* m_border;
    QWidget* m_guestPane;
    RemoteVideoView* m_remoteView = nullptr;
    GuestInvitePanel* m_invitePanel = nullptr;
    CameraMutedPlaceholder* m_guestPlaceholder = nullptr;
    QWidget* m_guestLabel = nullptr;
    EasedValue* m_hostShare; // of the width; 1 in the solo fallback
    bool m_fallbackShown = false;
};
