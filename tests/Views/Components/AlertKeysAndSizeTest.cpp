#include "App/AppState.h"
#include "Models/Recording.h"
#include "Utilities/Theme.h"
#include "Views/Components/SheetHost.h"
#include "Views/ContentView.h"
#include "Views/Recordings/DeleteRecordingAlert.h"
#include "support/ScreenWindow.h"

#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QShortcut>
#include <QPainter>
#include <QTest>
#include <algorithm>
#include <functional>
#include <gtest/gtest.h>

namespace {

// A key as the keyboard sends it: to whatever has the focus.
void press(int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
{
    QTest::keyClick(static_cast<QWidget*>(nullptr), Qt::Key(key), modifiers);
    QApplication::processEvents();
}

bool hasStudio(const AppState& state, const QString& name)
{
    for (const Studio& studio : state.studios())
        if (studio.name == name)
            return true;
    return false;
}

// How much light text adds to a dark background: the sum of how much brighter each pixel is.
double ink(const QImage& image, const QColor& background)
{
    const int base = qGray(background.rgb());
    double sum = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            sum += std::max(0, qGray(image.pixel(x, y)) - base);
    return sum;
}

// The ink of the label's text as the card shows it, against the ink of the same text drawn on
// one line with room to spare: a line cut off at any edge loses some.
double shownInkRatio(QWidget* card, QLabel* message)
{
    const QImage shot = card->grab().toImage();
    const qreal ratio = shot.devicePixelRatio();
    const QRect inCard = QRect(message->mapTo(card, QPoint(0, 0)), message->size()) & card->rect();
    const QRect pixels((QPointF(inCard.topLeft()) * ratio).toPoint(), (QSizeF(inCard.size()) * ratio).toSize());
    const QFontMetrics metrics(message->font());
    QImage whole(QSize(metrics.horizontalAdvance(message->text()) + 40, metrics.height() + 20) * ratio, QImage::Format_RGB32);
    whole.setDevicePixelRatio(ratio);
    whole.fill(Theme::surfacePrimary());
    {
        QPainter p(&whole);
        p.setFont(message->font());
        p.setPen(message->palette().color(message->foregroundRole()));
        p.drawText(QPoint(20, 10 + metrics.ascent()), message->text());
    }
    return ink(shot.copy(pixels), Theme::surfacePrimary()) / ink(whole, Theme::surfacePrimary());
}

// The card's message: the word-wrapped label, shown whole at the width it has, inside the card.
void expectWholeMessage(SheetHost* host, const QString& text)
{
    QLabel* message = nullptr;
    for (QLabel* label : host->card()->findChildren<QLabel*>())
        if (label->text() == text)
            message = label;
    ASSERT_TRUE(message) << text.toStdString();
    ASSERT_TRUE(message->wordWrap());
    EXPECT_GE(message->height(), message->heightForWidth(message->width())) << text.toStdString();
    EXPECT_TRUE(host->card()->rect().contains(message->geometry())) << text.toStdString();
    EXPECT_TRUE(host->rect().contains(host->card()->geometry())) << text.toStdString();
    // Every line of it is there, none cut at a side, the top or the bottom.
    EXPECT_NEAR(shownInkRatio(host->card(), message), 1.0, 0.06) << text.toStdString();
    // The buttons below it are not pushed out either.
    for (QPushButton* button : host->card()->findChildren<QPushButton*>())
        EXPECT_TRUE(host->card()->rect().contains(button->mapTo(host->card(), button->rect().bottomRight())))
            << button->text().toStdString();
}

// "Delete Recording?" for a recording named `session`, left showing: its message is the text as
// given (readers of the text find the name in it), shown whole.
void expectWholeDeleteRecordingAlert(SheetHost* host, const QString& session)
{
    Recording recording;
    recording.sessionName = session;
    presentDeleteRecordingAlert(host, recording, [] {});
    QApplication::processEvents();
    ASSERT_TRUE(host->isPresenting());
    expectWholeMessage(host, QStringLiteral("This will permanently delete \"%1\" and its files from disk. This cannot be undone.").arg(session));
}

// The real window on its main view; nothing listens at its backend.
class AlertKeysAndSizeTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        w = std::make_unique<ScreenWindow>(QStringLiteral("http://127.0.0.1:9"));
        state = w->state.get();
        window = w->window.get();
        window->activateWindow();
        QApplication::processEvents();
    }
    void TearDown() override { w.reset(); }

    std::unique_ptr<ScreenWindow> w;
    AppState* state = nullptr;
    ContentView* window = nullptr;
};

} // namespace

TEST_F(AlertKeysAndSizeTest, ReturnAndKeypadEnterInNewStudioPressCreateUnlessAnotherButtonHasFocus)
{
    struct Case {
        int tabsBeforeTyping;
        int tabsAfterTyping;
        int key;
        Qt::KeyboardModifiers modifiers;
        bool creates; // else the focused Cancel was pressed
    };
    const Case cases[] = {
        {0, 0, Qt::Key_Return, Qt::NoModifier, true},
        {0, 0, Qt::Key_Enter, Qt::KeypadModifier, true},
        // Cancel, Create, back to the field.
        {3, 0, Qt::Key_Return, Qt::NoModifier, true},
        {3, 0, Qt::Key_Enter, Qt::KeypadModifier, true},
        // Round the card twice and to Create.
        {0, 5, Qt::Key_Return, Qt::NoModifier, true},
        {0, 2, Qt::Key_Enter, Qt::KeypadModifier, true},
        // On Cancel, Return presses Cancel.
        {0, 1, Qt::Key_Return, Qt::NoModifier, false},
        {3, 4, Qt::Key_Enter, Qt::KeypadModifier, false},
    };
    SheetHost* host = window->alertHost();
    int n = 0;
    for (const Case& c : cases) {
        const QString name = QStringLiteral("Studio %1").arg(++n);
        const std::string row = name.toStdString();
        state->createStudio();
        QApplication::processEvents();
        ASSERT_TRUE(host->isPresenting()) << row;
        auto* field = host->card()->findChild<QLineEdit*>();
        ASSERT_EQ(QApplication::focusWidget(), field) << row;
        for (int i = 0; i < c.tabsBeforeTyping; ++i)
            press(Qt::Key_Tab);
        ASSERT_EQ(QApplication::focusWidget(), field) << row;
        QTest::keyClicks(static_cast<QWidget*>(nullptr), name);
        for (int i = 0; i < c.tabsAfterTyping; ++i)
            press(Qt::Key_Tab);
        ASSERT_EQ(field->text(), name) << row;
        if (!c.creates && c.tabsBeforeTyping == 0)
            w->screenshot(QStringLiteral("alert-new-studio-cancel-focused"));
        press(c.key, c.modifiers);
        EXPECT_FALSE(host->isPresenting()) << row;
        EXPECT_EQ(hasStudio(*state, name), c.creates) << row;
        if (host->isPresenting())
            host->dismiss();
        QApplication::processEvents();
    }
}

TEST_F(AlertKeysAndSizeTest, NoShortcutOfTheWindowFiresWhileASheetOrAnAlertShows)
{
    // Shortcuts of the window, one of them made while the card shows, one enabled again then.
    int fired = 0;
    auto shortcut = [&](const QKeySequence& keys) {
        auto* s = new QShortcut(keys, window);
        s->setContext(Qt::WindowShortcut);
        QObject::connect(s, &QShortcut::activated, window, [&] { ++fired; });
        return s;
    };
    QShortcut* ctrlR = shortcut(QKeySequence(Qt::CTRL | Qt::Key_R));
    struct Card {
        const char* name;
        std::function<void()> open;
        SheetHost* host;
    };
    const Card cards[] = {
        {"new-session sheet", [&] { state->setShowNewSessionSheet(true); }, window->sheetHost()},
        {"New Studio alert", [&] { state->createStudio(); }, window->alertHost()},
    };
    for (const Card& card : cards) {
        card.open();
        QApplication::processEvents();
        ASSERT_TRUE(card.host->isPresenting()) << card.name;
        QShortcut* f6 = shortcut(QKeySequence(Qt::Key_F6));
        ctrlR->setEnabled(false);
        ctrlR->setEnabled(true);
        for (int i = 0; i < 3; ++i) {
            press(Qt::Key_R, Qt::ControlModifier);
            press(Qt::Key_F6);
            press(Qt::Key_Tab);
        }
        EXPECT_EQ(fired, 0) << card.name;
        EXPECT_TRUE(card.host->isPresenting()) << card.name;
        press(Qt::Key_Escape);
        EXPECT_FALSE(card.host->isPresenting()) << card.name;
        press(Qt::Key_R, Qt::ControlModifier);
        EXPECT_EQ(fired, 1) << card.name << ": the window's again once the card is gone";
        fired = 0;
        delete f6;
    }
}

TEST_F(AlertKeysAndSizeTest, AWrappedMessageShowsWholeAtTheCardsWidth)
{
    window->resize(1200, 800);
    QApplication::processEvents();
    SheetHost* host = window->alertHost();
    for (const QString& session : {QStringLiteral("Holdout Keep Me"), QStringLiteral("Q and A"), QStringLiteral("X"),
                                   QStringLiteral("A Rather Long Session Name About Everything We Meant to Say")}) {
        expectWholeDeleteRecordingAlert(host, session);
        if (session.startsWith(QStringLiteral("Holdout")))
            w->screenshot(QStringLiteral("alert-delete-recording-wrapped"));
        host->dismiss();
    }

    // A message that changes while the alert shows is sized again, and the card stays centred.
    auto* card = new AlertCard(QStringLiteral("End Session?"), QStringLiteral("Short."));
    card->addButton(QStringLiteral("Cancel"));
    card->addButton(QStringLiteral("End Session"), true, true);
    host->present(card);
    QApplication::processEvents();
    const QString longer = QStringLiteral("This will stop recording and begin uploading your tracks, and then it will "
                                          "carry on uploading them after the screen has gone.");
    card->setMessage(longer);
    QApplication::processEvents();
    expectWholeMessage(host, longer);
    EXPECT_LE(std::abs(card->geometry().center().y() - host->rect().center().y()), 1);
    host->dismiss();
}

TEST_F(AlertKeysAndSizeTest, ANameWithoutSpacesWiderThanTheCardBreaksInsideItAndShowsWhole)
{
    const QString unbroken = QStringLiteral("Roundtable").repeated(12);
    const QString spaced = QStringLiteral("Roundtable ").repeated(11).left(120);
    ASSERT_EQ(unbroken.size(), 120);
    ASSERT_EQ(spaced.size(), 120);
    SheetHost* host = window->alertHost();
    for (const QSize size : {QSize(1200, 800), QSize(900, 600)}) {
        window->resize(size);
        QApplication::processEvents();
        ASSERT_EQ(host->size(), size);
        for (const QString& session : {unbroken, spaced}) {
            expectWholeDeleteRecordingAlert(host, session);
            w->screenshot(QStringLiteral("alert-delete-recording-%1-%2x%3")
                              .arg(session == unbroken ? QStringLiteral("unbroken") : QStringLiteral("spaced"))
                              .arg(size.width())
                              .arg(size.height()));
            host->dismiss();
        }
    }
}
