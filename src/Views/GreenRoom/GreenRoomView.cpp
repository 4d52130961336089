/*
 * Builds the green room screen and drives the shared DeviceManager from it. A camera preview and
 * its overlays (zoom badge, resolution picker, readiness chips, prompt and device menus) share one
 * grid cell, with a level meter row below and the settings panel on the right. DeviceManager
 * signals feed three refresh methods for devices, preview and level, and each of these also runs
 * once at the end of the constructor. onAppear starts prepareDevices for permissions, device lists
 * and audio monitoring. onDisappear, leave and join stop monitoring, and m_left keeps a late
 * prepareDevices from starting it again.
 */
#include "Views/GreenRoom/GreenRoomView.h"

#include "App/AppState.h"
#include "Services/Capture/DeviceManager.h"
#include "Utilities/InviteLink.h"
#include "Utilities/Log.h"
#include "Utilities/Theme.h"
#include "Views/Components/AudioLevelMeter.h"
#include "Views/Components/CameraPreviewView.h"
#include "Views/Components/MenuButton.h"
#include "Views/GreenRoom/GreenRoomSettingsPanel.h"
#include "Views/GreenRoom/GreenRoomTopBar.h"
#include "Views/GreenRoom/RoundedBox.h"
#include "Views/Session/ResolutionPicker.h"

#include <QCoroTask>
#include <QFrame>
#include <QGridLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QPainter>
#include <QPointer>
#include <QScreen>
#include <QVBoxLayout>

namespace {
// Draws only a faint, rounded 12 px border. The half-pixel inset keeps the 1 px line inside the
// widget and sharp.
class PreviewOutline : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(withAlpha(Qt::white, 0.06), 1));
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 12, 12);
    }
};
// Colour of the level-row microphone icon while sound is detected.
const QColor levelTeal = QColor::fromRgbF(0, 0.78f, 0.75f);

// Turns devices into (unique ID, localized name) pairs in list order, the form the menus take.
QList<QPair<QString, QString>> menuItems(const QList<CaptureDevicePtr>& devices)
{
    QList<QPair<QString, QString>> items;
    for (const CaptureDevicePtr& device : devices)
        items.append({device->uniqueID(), device->localizedName()});
    return items;
}

// Searches linearly by unique ID and returns null when no device matches, which both callers treat
// as a no-op.
CaptureDevicePtr deviceById(const QList<CaptureDevicePtr>& devices, const QString& id)
{
    for (const CaptureDevicePtr& device : devices)
        if (device->uniqueID() == id)
            return device;
    return nullptr;
}

// A device menu whose face is a translucent pill with the device's icon and name.
MenuButton* pillMenu(const QString& icon, QWidget* parent)
{
    auto* menu = new MenuButton(parent);
    menu->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    menu->setIcon(QIcon(Theme::iconPixmap(icon, withAlpha(Qt::white, 0.85), 13, parent->devicePixelRatioF())));
    menu->setIconSize(QSize(13, 13));
    menu->setFont(WFont::caption());
    menu->setStyleSheet(QStringLiteral("QToolButton { background: %1; color: %2; border: none; border-radius: 8px;"
                                       " padding: 7px 12px; }"
                                       "QToolButton::menu-indicator { image: none; width: 0; }")
                            .arg(Theme::material().name(QColor::HexArgb), withAlpha(Qt::white, 0.85).name(QColor::HexArgb)));
    return menu;
}

// Size used when clamping the pan; it falls back to 1920×1080 when Qt reports no primary screen.
QSizeF mainScreenSize()
{
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        return screen->geometry().size();
    return {1920, 1080};
}

// Permissions where undecided, then the device lists, then the level monitor; nothing starts
// once the screen has been left (`room` gone or told it disappeared).
QCoro::Task<> prepareDevices(QPointer<DeviceManager> devices, QPointer<GreenRoomView> room, const bool* left)
{
    // Each permission is requested only while it is undecided; granted or denied permissions are
    // left as they are.
    if (devices && devices->cameraPermission() == AuthorizationStatus::notDetermined) {
        auto request = devices->requestCameraPermission();
        co_await request;
    }
    if (devices && devices->microphonePermission() == AuthorizationStatus::notDetermined) {
        auto request = devices->requestMicrophonePermission();
        co_await request;
    }
    // The manager and the view may both be gone after the awaits. *left is read only after room is
    // known to exist, because the flag is the view's own m_left.
    if (!devices || !room || *left)
        co_return;
    devices->refreshDevices();
    devices->startAudioMonitoring();
}
} // namespace

GreenRoomView::GreenRoomView(AppState* appState, const Studio& studio, const QString& sessionName, SessionMode mode,
                             const ScreenOptions& options, QWidget* parent)
    : ScreenPage(parent), m_appState(appState), m_deviceManager(appState->deviceManager()), m_studio(studio),
      m_sessionName(sessionName), m_mode(mode)
{
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    // Back in the top bar runs leave().
    m_topBar = new GreenRoomTopBar(sessionName, studio.name, mode, [this] { leave(); }, this);
    column->addWidget(m_topBar);
    auto* line = new QFrame(this);
    line->setFixedHeight(1);
    line->setStyleSheet(QStringLiteral("background: %1;").arg(Theme::borderSubtle().name()));
    column->addWidget(line);

    auto* row = new QHBoxLayout();
    row->setSpacing(0);
    column->addLayout(row, 1);

    // Left: the preview with its overlays, and the level row under it.
    auto* area = new QVBoxLayout();
    area->setContentsMargins(24, 24, 24, 24);
    area->setSpacing(12);
    row->addLayout(area, 1);

    // The preview, the outline and the three overlay layouts all share grid cell (0,0), each
    // aligned to its own edge, so they draw over the picture.
    auto* stack = new QGridLayout();
    stack->setContentsMargins(0, 0, 0, 0);
    area->addLayout(stack, 1);
    m_preview = new CameraPreviewView(this);
    m_preview->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    stack->addWidget(m_preview, 0, 0);
    // A faint edge around the picture; clicks and the wheel pass through to the preview.
    auto* outline = new PreviewOutline(this);
    outline->setAttribute(Qt::WA_TransparentForMouseEvents);
    stack->addWidget(outline, 0, 0);
    // Zoom and pan from the preview go to the manager, and the pan is clamped right after so it
    // stays within bounds for the new zoom. The manager's change signals then call refreshPreview.
    m_preview->onZoomChanged = [this](double zoom) {
        m_deviceManager->setZoomFactor(zoom);
        m_deviceManager->clampPanOffset(mainScreenSize());
    };
    m_preview->onPanChanged = [this](QPointF pan) {
        m_deviceManager->setPanOffset(pan);
        m_deviceManager->clampPanOffset(mainScreenSize());
    };
    m_preview->onResetZoomPan = [this] { m_deviceManager->resetZoomAndPan(); };
    // When the preview's capture session starts, the current zoom, pan and resolution are pushed
    // to it again.
    m_preview->onSessionStarted = [this] { refreshPreview(); };

    // Zoom badge, top left.
    auto* topLeft = new QVBoxLayout();
    topLeft->setContentsMargins(12, 12, 12, 12);
    m_zoomBadge = new RoundedBox(Qt::Horizontal, Theme::material(), 6, this);
    m_zoomBadge->setPadding(10, 6);
    m_zoomBadge->box()->setSpacing(5);
    m_zoomBadge->setClickable(true);
    m_zoomBadge->box()->addWidget(iconLabel(QStringLiteral("arrow.counterclockwise"), withAlpha(Qt::white, 0.85), 10, m_zoomBadge));
    m_zoomLabel = styledLabel(QString(), WFont::caption(), withAlpha(Qt::white, 0.85), m_zoomBadge);
    m_zoomBadge->box()->addWidget(m_zoomLabel);
    connect(m_zoomBadge, &RoundedBox::clicked, this, [this] {
        // The badge's reset eases out over 0.2 s.
        m_preview->animateNextChangesOver(200);
        m_deviceManager->resetZoomAndPan();
    });
    topLeft->addWidget(m_zoomBadge);
    stack->addLayout(topLeft, 0, 0, Qt::AlignTop | Qt::AlignLeft);

    // Resolution and status chips, top right.
    auto* topRight = new QVBoxLayout();
    topRight->setContentsMargins(12, 12, 12, 12);
    topRight->setSpacing(8);
    m_picker = new ResolutionPicker(m_deviceManager, this);
    topRight->addWidget(m_picker, 0, Qt::AlignRight);
    auto* chips = new RoundedBox(Qt::Horizontal, Theme::material(), 6, this);
    chips->setPadding(10, 6);
    chips->box()->setSpacing(12);
    // Each pair names a chip icon and the member that receives its mark label. The label is
    // written through the pointer, so refreshDevices can later set the check or the cross.
    for (const auto& [asset, mark] : {std::pair{QStringLiteral("Camera01"), &m_cameraChipMark},
                                      std::pair{QStringLiteral("Microphone01"), &m_microphoneChipMark}}) {
        auto* chip = new QHBoxLayout();
        chip->setSpacing(4);
        chip->addWidget(iconLabel(asset, Theme::statusGreen(), 13, chips));
        *mark = new QLabel(chips);
        chip->addWidget(*mark);
        chips->box()->addLayout(chip);
    }
    topRight->addWidget(chips, 0, Qt::AlignRight);
    stack->addLayout(topRight, 0, 0, Qt::AlignTop | Qt::AlignRight);

    // Prompt and device menus, bottom.
    auto* bottom = new QVBoxLayout();
    bottom->setContentsMargins(12, 12, 12, 12);
    auto* prompt = new RoundedBox(Qt::Horizontal, Theme::material(), 10, this);
    prompt->setPadding(20, 10);
    QFont promptFont = WFont::title2();
    promptFont.setBold(true);
    prompt->box()->addWidget(styledLabel(QStringLiteral("Let's check your cam and mic"), promptFont, Qt::white, prompt));
    bottom->addWidget(prompt, 0, Qt::AlignHCenter);
    bottom->addSpacing(12);
    auto* pickers = new QHBoxLayout();
    m_cameraMenu = pillMenu(QStringLiteral("Camera01"), this);
    m_microphoneMenu = pillMenu(QStringLiteral("Microphone01"), this);
    pickers->addWidget(m_cameraMenu);
    pickers->addStretch(1);
    pickers->addWidget(m_microphoneMenu);
    bottom->addLayout(pickers);
    stack->addLayout(bottom, 0, 0, Qt::AlignBottom);

    // An ID that is no longer in the camera list is ignored.
    connect(m_cameraMenu, &MenuButton::chosen, this, [this](const QString& id) {
        if (CaptureDevicePtr camera = deviceById(m_deviceManager->cameras(), id))
            m_deviceManager->setSelectedCamera(camera);
    });
    connect(m_microphoneMenu, &MenuButton::chosen, this, &GreenRoomView::chooseMicrophone);

    // Level row.
    auto* levelRow = new QHBoxLayout();
    levelRow->setContentsMargins(4, 0, 4, 0);
    levelRow->setSpacing(12);
    // A narrow, icon-only menu beside the meter offers the same microphones as the pill menu.
    m_bottomMicrophoneMenu = new MenuButton(this);
    m_bottomMicrophoneMenu->setFixedWidth(20);
    m_bottomMicrophoneMenu->setIconSize(QSize(16, 16));
    m_bottomMicrophoneMenu->setStyleSheet(QStringLiteral("QToolButton { border: none; background: transparent; padding: 0; }"
                                                         "QToolButton::menu-indicator { image: none; width: 0; }"));
    // Any microphone chosen here is the one metered from now on.
    connect(m_bottomMicrophoneMenu, &MenuButton::chosen, this, &GreenRoomView::chooseMicrophone);
    levelRow->addWidget(m_bottomMicrophoneMenu);
    m_meter = new AudioLevelMeter(this);
    levelRow->addWidget(m_meter);
    levelRow->addStretch(1);
    area->addLayout(levelRow);

    auto* divider = new QFrame(this);
    divider->setFixedWidth(1);
    divider->setStyleSheet(QStringLiteral("background: %1;").arg(Theme::borderSubtle().name()));
    row->addWidget(divider);
    // The panel's join button calls join(), which stops monitoring before handing off to AppState.
    m_panel = new GreenRoomSettingsPanel(appState, studio, mode, [this] { join(); }, options, this);
    m_panel->setFixedWidth(340);
    row->addWidget(m_panel);

    // Changes to the device lists, selections or permissions all rebuild the menus and chips.
    for (auto signal : {&DeviceManager::camerasChanged, &DeviceManager::microphonesChanged,
                        &DeviceManager::selectedCameraChanged, &DeviceManager::selectedMicrophoneChanged,
                        &DeviceManager::cameraPermissionChanged, &DeviceManager::microphonePermissionChanged})
        connect(m_deviceManager, signal, this, &GreenRoomView::refreshDevices);
    for (auto signal : {&DeviceManager::selectedCameraChanged, &DeviceManager::zoomFactorChanged,
                        &DeviceManager::panOffsetChanged, &DeviceManager::resolutionTagChanged})
        connect(m_deviceManager, signal, this, &GreenRoomView::refreshPreview);
    connect(m_deviceManager, &DeviceManager::audioLevelChanged, this, &GreenRoomView::refreshLevel);
    refreshDevices();
    refreshPreview();
    refreshLevel();
}

void GreenRoomView::onAppear()
{
    // The task is not awaited here; prepareDevices checks the view and m_left itself before it
    // touches the devices.
    auto task = prepareDevices(m_deviceManager, this, &m_left);
    Q_UNUSED(task);
}

void GreenRoomView::onDisappear()
{
    // Set before monitoring stops, so a prepareDevices that is still waiting on a permission
    // prompt does not restart monitoring when it resumes.
    m_left = true;
    m_deviceManager->stopAudioMonitoring();
}

QString GreenRoomView::inviteLink() const { return InviteLink::forSession(m_appState->activeSessionId(), m_studio); }

QString GreenRoomView::zoomText() const { return m_zoomLabel->text(); }

QString GreenRoomView::cameraChipMark() const { return m_cameraChipMark->property("asset").toString(); }

QString GreenRoomView::microphoneChipMark() const { return m_microphoneChipMark->property("asset").toString(); }

// Monitoring stops before AppState is told, the same order as in join().
void GreenRoomView::leave()
{
    m_deviceManager->stopAudioMonitoring();
    m_appState->leaveSession();
}

void GreenRoomView::join()
{
    m_deviceManager->stopAudioMonitoring();
    m_appState->joinSession(m_studio, m_sessionName, m_mode);
}

// Both microphone menus end up here. An unknown ID is ignored. Otherwise monitoring is stopped and
// started again, so the meter reads the new microphone.
void GreenRoomView::chooseMicrophone(const QString& id)
{
    CaptureDevicePtr microphone = deviceById(m_deviceManager->microphones(), id);
    if (!microphone)
        return;
    m_deviceManager->setSelectedMicrophone(microphone);
    m_deviceManager->stopAudioMonitoring();
    m_deviceManager->startAudioMonitoring();
}

void GreenRoomView::refreshDevices()
{
    const CaptureDevicePtr camera = m_deviceManager->selectedCamera();
    const CaptureDevicePtr microphone = m_deviceManager->selectedMicrophone();

    m_cameraMenu->setItems(menuItems(m_deviceManager->cameras()));
    // An empty ID is set when no camera is selected, with "No Camera" as the button text.
    m_cameraMenu->setCurrentId(camera ? camera->uniqueID() : QString());
    m_cameraMenu->setText(camera ? camera->localizedName() : QStringLiteral("No Camera"));
    // The menus hide when their device list is empty, and the resolution picker hides when no
    // camera is selected.
    m_cameraMenu->setVisible(!m_deviceManager->cameras().isEmpty());
    for (MenuButton* menu : {m_microphoneMenu, m_bottomMicrophoneMenu}) {
        menu->setItems(menuItems(m_deviceManager->microphones()));
        menu->setCurrentId(microphone ? microphone->uniqueID() : QString());
    }
    m_microphoneMenu->setText(microphone ? microphone->localizedName() : QStringLiteral("No Mic"));
    m_microphoneMenu->setVisible(!m_deviceManager->microphones().isEmpty());
    m_picker->setVisible(camera != nullptr);

    // A check only where a device is chosen and may be used; otherwise the red cross.
    const bool cameraReady = camera && m_deviceManager->cameraPermission() == AuthorizationStatus::authorized;
    const bool microphoneReady = microphone && m_deviceManager->microphonePermission() == AuthorizationStatus::authorized;
    setIconLabel(m_cameraChipMark, cameraReady ? QStringLiteral("Check") : QStringLiteral("XCircle"),
                 cameraReady ? Theme::statusGreen() : Theme::statusRed(), 10);
    setIconLabel(m_microphoneChipMark, microphoneReady ? QStringLiteral("Check") : QStringLiteral("XCircle"),
                 microphoneReady ? Theme::statusGreen() : Theme::statusRed(), 10);
}

void GreenRoomView::refreshPreview()
{
    const double zoom = m_deviceManager->zoomFactor();
    m_preview->updateView(m_deviceManager->selectedCamera(), zoom, m_deviceManager->panOffset(),
                          m_deviceManager->resolutionTag());
    // The badge shows only above 1.01×, so a zoom of 1.0 hides it. The label keeps one decimal, so
    // 1.5 gives "1.5x" and 2 gives "2.0x".
    m_zoomBadge->setVisible(zoom > 1.01);
    m_zoomLabel->setText(Fmt::c("%.1fx", zoom));
}

void GreenRoomView::refreshLevel()
{
    const float level = m_deviceManager->audioLevel();
    m_meter->setLevel(level);
    const bool lit = level > 0.01f;
    // The icon is rebuilt only when the lit state crosses 0.01, or on the first call, when no icon
    // is set yet. Other level changes just move the meter.
    if (lit == m_micLit && !m_bottomMicrophoneMenu->icon().isNull())
        return;
    m_micLit = lit;
    m_bottomMicrophoneMenu->setIcon(QIcon(Theme::iconPixmap(QStringLiteral("Microphone01"),
                                                             lit ? levelTeal : Theme::secondaryText(), 16,
                                                             devicePixelRatioF())));
}

void GreenRoomView::paintEvent(QPaintEvent*)
{
    // Paints an opaque primary background behind the whole screen; the settings panel paints its
    // translucent layer over it.
    QPainter(this).fillRect(rect(), Theme::backgroundPrimary());
}
