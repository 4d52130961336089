// Changes made in the window while the file system that holds the lists is full: the user is
// told once, with the file and the system's reason; the lists on disk stay as they were; once
// there is room everything is written, and the next start shows it.
#include "LibraryFixture.h"

#include "Utilities/Settings.h"
#include "Views/Components/SheetHost.h"
#include "Views/Recordings/RecordingCard.h"
#include "Views/Recordings/RecordingsView.h"
#include "Views/Studios/StudioCard.h"
#include "Views/Studios/StudiosView.h"
#include "support/FileSystemFaults.h"
#include "support/StdoutCapture.h"

#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <functional>

using testsupport::waitUntil;

namespace {

QByteArray readFile(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

class ChangesOnAFullDiskTest : public LibraryWindowTest {
protected:
    static QString listFile(const char* name) { return testsupport::appSupportDir() + "/" + name; }

    // A new start of the app over the same folders: state and window.
    void restart()
    {
        window.reset();
        state = std::make_unique<AppState>(AppStateIntervals{60, 60});
        window = testsupport::openWindow(state.get());
    }

    QStringList alertTexts() const
    {
        QStringList texts;
        if (QWidget* card = window->alertHost()->card())
            for (QLabel* label : card->findChildren<QLabel*>())
                texts << label->text();
        return texts;
    }

    QPushButton* alertButton(const QString& text) const
    {
        if (QWidget* card = window->alertHost()->card())
            for (QPushButton* button : card->findChildren<QPushButton*>())
                if (button->text() == text)
                    return button;
        return nullptr;
    }

    // The tile, a name typed into the "New Studio" alert, Create.
    void createStudio(const QString& name)
    {
        auto* studios = qobject_cast<StudiosView*>(mainView()->detail()->currentSection());
        ASSERT_TRUE(studios);
        QTest::mouseClick(studios->addStudioCard(), Qt::LeftButton);
        ASSERT_TRUE(window->alertHost()->card());
        QTest::keyClicks(window->alertHost()->card()->findChild<QLineEdit*>(), name);
        ASSERT_TRUE(alertButton("Create"));
        QTest::mouseClick(alertButton("Create"), Qt::LeftButton);
    }

    // The card's menu, "Delete Recording", then "Delete" in the alert.
    void deleteRecording(const QUuid& id)
    {
        state->setSelectedSidebarItem(SidebarItem::recordings);
        QApplication::processEvents();
        auto* library = qobject_cast<RecordingsView*>(mainView()->detail()->currentSection());
        ASSERT_TRUE(library && library->cardFor(id));
        QPointer<QMenu> menu = library->cardFor(id)->buildMenu();
        menu->findChild<QAction*>("deleteRecording")->trigger();
        ASSERT_TRUE(alertButton("Delete"));
        QTest::mouseClick(alertButton("Delete"), Qt::LeftButton);
        delete menu;
    }
};

} // namespace

TEST_F(ChangesOnAFullDiskTest, AChangeIsToldOnceAndWrittenOnceThereIsRoom)
{
    VELMARINTH_RUN_IN_PRIVATE_MOUNTS();
    QTemporaryDir recordings; // the takes' files lie elsewhere
    Settings::setValue("recordingsFolder", recordings.path());
    const QString lists = testsupport::appSupportDir();
    ASSERT_TRUE(QDir().mkpath(lists));
    testsupport::TmpfsMount mount(lists, 1 << 20);
    ASSERT_TRUE(mount.ok()) << mount.error().toStdString();

    struct Case {
        const char* name;
        const char* file; // the list the change is written to
        std::function<void(const Recording&)> change;
        std::function<bool(const AppState&)> shows; // whether a state shows the change
    };
    const Case cases[] = {
        {"a new studio", "studios.json", [this](const Recording&) { createStudio("Late Show"); },
         [](const AppState& s) { return s.studios().back().name == "Late Show"; }},
        {"a deleted recording", "recordings.json", [this](const Recording& r) { deleteRecording(r.id); },
         [](const AppState& s) { return s.recordings().empty(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(listFile("studios.json"));
        QFile::remove(listFile("recordings.json"));
        restart();
        const Recording take = makeRecording("Office Hours", "Q and A", "2026-03-04-0930", 1);
        state->setRecordings({take});
        state->flushPendingSaves();
        const QByteArray studiosBefore = readFile(listFile("studios.json"));
        const QByteArray recordingsBefore = readFile(listFile("recordings.json"));
        ASSERT_EQ(Recording::decodeList(recordingsBefore).size(), 1u);

        const QString filler = testsupport::fillUp(lists);
        ASSERT_FALSE(filler.isEmpty());
        const QString failureLine = QStringLiteral("[AppState] Failed to save ") + QString(c.file).chopped(5) + ": ";
        bool told = false, toldAgain = false, retried = false;
        QStringList texts;
        {
            StdoutCapture output;
            c.change(take);
            told = waitUntil([&] { return alertButton("OK") != nullptr; }, 15000);
            texts = alertTexts();
            screenshot(QStringLiteral("full-disk-alert-") + QString(c.file).chopped(5));
            if (told)
                QTest::mouseClick(alertButton("OK"), Qt::LeftButton);
            // Tried again while the disk stays full, and not told again.
            retried = waitUntil([&] {
                toldAgain = toldAgain || window->alertHost()->isPresenting();
                return output.lines(failureLine).size() >= 3;
            }, 20000);
        }
        EXPECT_TRUE(c.shows(*state));
        ASSERT_TRUE(told) << "nothing in the window said the change cannot be saved";
        ASSERT_EQ(texts.size(), 2);
        EXPECT_EQ(texts[0], "Changes Cannot Be Saved");
        EXPECT_TRUE(texts[1].contains("\"" + listFile(c.file) + "\"")) << texts[1].toStdString();
        EXPECT_TRUE(texts[1].contains("No space left on device")) << texts[1].toStdString();
        EXPECT_TRUE(retried) << "the list was not tried again";
        EXPECT_FALSE(toldAgain);
        EXPECT_EQ(readFile(listFile("studios.json")), studiosBefore);
        EXPECT_EQ(readFile(listFile("recordings.json")), recordingsBefore);

        // Room again: the change reaches the disk without another one, and a new start shows it.
        ASSERT_TRUE(QFile::remove(filler));
        EXPECT_TRUE(waitUntil([&] {
            return readFile(listFile("studios.json")) != studiosBefore
                || readFile(listFile("recordings.json")) != recordingsBefore;
        }));
        restart();
        EXPECT_TRUE(c.shows(*state));
        EXPECT_FALSE(window->alertHost()->isPresenting());
    }
}
