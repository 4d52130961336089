/*
 * Keeps the window's content in step with AppState. It rebuilds the screen page whenever the
 * current screen changes, and opens or closes the new-session sheet and the "New Studio" alert as
 * their state flags change. Any dismissal writes the flag back. The pages stack in a fixed order:
 * page, sheet, recording player, then alerts on top. A failure to save a list is held in
 * m_saveFailure until the alert host is free and no session is recording.
 */
#include "Views/ContentView.h"

#include "App/AppState.h"
#include "Views/Components/ScreenPage.h"
#include "Views/Components/SheetHost.h"
#include "Views/Components/ViewKit.h"
#include "Views/GreenRoom/GreenRoomView.h"
#include "Views/MainView.h"
#include "Views/Processing/ProcessingView.h"
#include "Views/Recordings/RecordingPlayerView.h"
#include "Views/Session/NewSessionSheet.h"
#include "Views/Session/PostRecordingView.h"
#include "Views/Session/SessionView.h"

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>
#include <utility>

ContentView::ContentView(AppState* appState, QWidget* parent) : QWidget(parent), m_appState(appState)
{
    setAutoFillBackground(true);
    m_layout = new QVBoxLayout(this);
    m_layout->setContentsMargins(0, 0, 0, 0);
    m_sheet = new SheetHost(this);
    // The alert host is shared by the whole window and made on first use.
    m_alert = SheetHost::windowAlertHost(this);
    // The recording player opens over the whole window, below the alerts.
    m_player = new RecordingPlayerSheet(appState, this, m_alert, &m_options);
    // The player was created after the alert host, so the alert host is raised again to stay above
    // it.
    m_alert->raise();

    connect(appState, &AppState::currentScreenChanged, this, &ContentView::showScreen);
    connect(appState, &AppState::showNewSessionSheetChanged, this, &ContentView::syncSheet);
    connect(appState, &AppState::showNewStudioAlertChanged, this, &ContentView::syncAlert);
    // The field is written only when its text differs. This stops its own
    // textChanged→setNewStudioName echo from resetting the text and cursor.
    connect(appState, &AppState::newStudioNameChanged, this, [this] {
        if (m_studioNameField && m_studioNameField->text() != m_appState->newStudioName())
            m_studioNameField->setText(m_appState->newStudioName());
    });
    // Whatever closed the sheet, the flag follows and a pending screen is shown.
    connect(m_sheet, &SheetHost::dismissed, this, [this] {
        // The preselection and flag are cleared first. Pending navigation then runs with the sheet
        // already closed.
        m_appState->setNewSessionPreselectedStudioId(std::nullopt);
        m_appState->setShowNewSessionSheet(false);
        m_appState->applyPendingNavigation();
    });
    connect(m_alert, &SheetHost::dismissed, this, [this] { m_appState->setShowNewStudioAlert(false); });
    connect(appState, &AppState::leavingScreenForJoinLink, this, &ContentView::closeCardsAndMenus);
    // A list that cannot be saved is told once, when no other card is up and nothing records.
    connect(appState, &AppState::listSaveFailed, this, [this](const QString& file, const QString& reason) {
        m_saveFailure = QStringLiteral("\"%1\" could not be written: %2. Your changes are kept and saved once the file can be written.")
                            .arg(file, reason);
        presentSaveFailure();
    });
    // This is queued, so it runs after the dismissal and its other handlers have finished and the
    // host reports it is free. It lets a failure that waited behind another alert show next.
    connect(m_alert, &SheetHost::dismissed, this, &ContentView::presentSaveFailure, Qt::QueuedConnection);
    // This is queued too, so the new page has been built when the check runs, for example after a
    // recording ends.
    connect(appState, &AppState::currentScreenChanged, this, &ContentView::presentSaveFailure, Qt::QueuedConnection);

    // The first screen appears without a fade.
    showScreen(false);
    syncSheet();
    syncAlert();
}

ContentView::~ContentView()
{
    // The window is going: the screen stops what it started (a recording is finished).
    if (m_page)
        m_page->onDisappear();
}

ScreenPage* ContentView::buildPage()
{
    const AppScreen& screen = m_appState->currentScreen();
    // Each screen case builds its view from that case's fields. Any other screen falls back to the
    // main view.
    if (auto* s = screen.as<AppScreen::GreenRoom>())
        return new GreenRoomView(m_appState, s->studio, s->sessionName, s->mode, m_options);
    if (auto* s = screen.as<AppScreen::Session>())
        return new SessionView(m_appState, s->studio, s->sessionName, s->mode, m_options);
    if (auto* s = screen.as<AppScreen::PostRecording>()) {
        auto* view = new PostRecordingView(m_appState, s->track, s->markers, s->sessionName, s->studio.name, s->mode,
                                           m_options);
        view->setLastError(s->lastError, s->endedEarly);
        return view;
    }
    if (auto* s = screen.as<AppScreen::Processing>())
        return new ProcessingView(m_appState, s->studio, s->sessionName, s->track, s->markers, s->mode, m_options);
    return new MainView(m_appState, m_options);
}

void ContentView::showScreen(bool animated)
{
    // The old screen lets go of what it holds (meter, camera, call) before the next one starts its own.
    if (m_page) {
        ScreenPage* old = m_page;
        // m_page is cleared before onDisappear, so currentPage() is null while the old page tears
        // down.
        m_page = nullptr;
        old->onDisappear();
        // Hiding it and deleting it later lets the old page leave the layout at once, even though
        // the call may come from within its own handlers.
        m_layout->removeWidget(old);
        old->hide();
        old->deleteLater();
    }
    ScreenPage* page = buildPage();
    m_page = page;
    m_layout->addWidget(page);
    page->show();
    // New pages are added on top, so the overlays are raised again in stacking order: sheet,
    // player, alert.
    m_sheet->raise();
    m_player->host()->raise();
    m_alert->raise();
    page->onAppear();
    // A transition duration of 0 turns the fade off.
    if (animated && m_transitionMs > 0)
        ViewKit::fadeIn(page, m_transitionMs);
}

void ContentView::syncSheet()
{
    const bool wanted = m_appState->showNewSessionSheet();
    // The sheet's own close callback dismisses through the host, so the dismissed handler resets
    // the flag.
    if (wanted && !m_sheet->isPresenting())
        m_sheet->present(new NewSessionSheet(m_appState, [this] { m_sheet->dismiss(); }));
    else if (!wanted && m_sheet->isPresenting())
        m_sheet->dismiss();
}

void ContentView::syncAlert()
{
    const bool wanted = m_appState->showNewStudioAlert();
    if (wanted && !m_alert->isPresenting()) {
        auto* card = new AlertCard(QStringLiteral("New Studio"), QStringLiteral("Enter a name for your new studio."));
        // m_studioNameField is a QPointer and becomes null once the card is deleted. The
        // newStudioNameChanged handler checks it for that reason.
        m_studioNameField = card->addTextField(QStringLiteral("Studio name"));
        m_studioNameField->setText(m_appState->newStudioName());
        connect(m_studioNameField, &QLineEdit::textChanged, m_appState, &AppState::setNewStudioName);
        QPushButton* cancel = card->addButton(QStringLiteral("Cancel"));
        // The second argument makes Create the default button, which Return presses.
        QPushButton* create = card->addButton(QStringLiteral("Create"), true);
        connect(cancel, &QPushButton::clicked, m_alert, &SheetHost::dismiss);
        auto confirm = [this] {
            // The studio is created before dismissing. The dismissal then clears
            // showNewStudioAlert through the dismissed handler.
            m_appState->confirmCreateStudio();
            m_alert->dismiss();
        };
        // Return reaches the default button through the host.
        connect(create, &QPushButton::clicked, this, confirm);
        m_alert->present(card);
    } else if (!wanted && m_alert->isPresenting()) {
        m_alert->dismiss();
    }
}

void ContentView::presentSaveFailure()
{
    // Saved meanwhile (the wait was long enough for room to come back): nothing left to tell.
    if (!m_appState->hasUnsavedLists())
        m_saveFailure.clear();
    // The message is held when another alert is up or a session records. The dismissal and
    // screen-change connections try again later.
    if (m_saveFailure.isEmpty() || m_alert->isPresenting() || m_appState->isSessionRecording())
        return;
    // exchange empties m_saveFailure, so each failure is told once.
    auto* card = new AlertCard(QStringLiteral("Changes Cannot Be Saved"), std::exchange(m_saveFailure, QString()));
    QPushButton* ok = card->addButton(QStringLiteral("OK"), true);
    connect(ok, &QPushButton::clicked, m_alert, &SheetHost::dismiss);
    m_alert->present(card);
}

void ContentView::closeCardsAndMenus()
{
    // Menus and popovers first: they sit above every card.
    for (int i = 0; i < 16 && QApplication::activePopupWidget(); ++i)
        QApplication::activePopupWidget()->close();
    // The topmost card first (an alert over the player), each closed as its Cancel would.
    m_alert->dismiss();
    // This is the recording player's own host, distinct from the alert host above it.
    m_player->host()->dismiss();
    m_sheet->dismiss();
    // Hosts inside the current page are closed as well, with each one emitting its own dismissal.
    if (m_page)
        for (SheetHost* host : m_page->findChildren<SheetHost*>())
            host->dismiss();
}
