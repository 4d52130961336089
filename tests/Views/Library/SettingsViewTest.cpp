/*
 * These tests cover the Settings section. They check the home-to-tilde display path, the default
 * picker texts on fresh settings, that each choice writes its key and that a rebuilt screen reads
 * it back. They also check the recordings-folder flow of choose, cancel, open and reset, including
 * that a RecordingEngine writes below the chosen folder. The keys in kKeys are removed both before
 * setup and after teardown, so stored values cannot carry from one test or run to another. The
 * file-manager and chooser hooks are cleared before the base teardown.
 */
#include "LibraryFixture.h"

#include "Platform/Capture/DeviceMonitor.h"
#include "Platform/Capture/SyntheticDevices.h"
#include "Platform/FileManager.h"
#include "Services/Recording/RecordingEngine.h"
#include "Utilities/Settings.h"
#include "Views/Settings/SettingsView.h"

#include <QComboBox>
#include <QFile>
#include <QFileInfo>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

namespace {

// These are the only keys the tests write, and exactly these are cleared around each test.
const QStringList kKeys{"defaultResolution", "defaultFrameRate", "defaultCodec", "audioSampleRate",
                        "audioBitDepth",     "uploadCompression", "recordingsFolder"};

class SettingsScreenTest : public LibraryWindowTest {
protected:
    void SetUp() override
    {
        // The keys are removed before LibraryWindowTest::SetUp, so anything built there sees no
        // stored value.
        for (const QString& key : kKeys)
            Settings::remove(key);
        LibraryWindowTest::SetUp();
    }
    void TearDown() override
    {
        FileManager::setHookForTests(nullptr);
        FileManager::setDirectoryChooserForTests(nullptr);
        LibraryWindowTest::TearDown();
        for (const QString& key : kKeys)
            Settings::remove(key);
    }
    SettingsView* openSettings()
    {
        state->setSelectedSidebarItem(SidebarItem::settings);
        QApplication::processEvents();
        return qobject_cast<SettingsView*>(mainView()->detail()->currentSection());
    }
    static void choose(QComboBox* combo, const QString& text)
    {
        const int index = combo->findText(text);
        // This ASSERT only returns from the helper, not from the calling test.
        ASSERT_GE(index, 0) << qPrintable(text);
        // setCurrentIndex alone does not emit activated, which Qt sends only for user picks.
        // Emitting it by hand imitates a user's choice.
        combo->setCurrentIndex(index);
        emit combo->activated(index);
    }
};

TEST(SettingsDisplayPath, HomeBecomesTildeOnlyAtAFolderBoundary)
{
    const QString home = "/home/ana";
    // The home prefix becomes "~" only when followed by "/" or the end of the string. A sibling
    // folder that merely shares the prefix stays absolute. A trailing "/" is always added, and "/"
    // stays as it is.
    const std::vector<std::pair<QString, QString>> cases{
        {"/home/ana/Movies/Shows", "~/Movies/Shows/"},
        {"/home/ana", "~/"},
        {"/home/ana/Shows/", "~/Shows/"},
        {"/home/anabel/Shows", "/home/anabel/Shows/"},
        {"/media/disk/Recordings", "/media/disk/Recordings/"},
        {"/", "/"},
    };
    for (const auto& [folder, shown] : cases)
        EXPECT_EQ(SettingsView::displayPath(folder, home), shown) << qPrintable(folder);
}

TEST_F(SettingsScreenTest, FreshSettingsShowDefaultsAndEachChoiceWritesItsKey)
{
    SettingsView* view = openSettings();
    ASSERT_TRUE(view);
    const std::vector<std::pair<QString, QString>> shown{
        {"defaultResolution", "4K (3840×2160)"}, {"defaultFrameRate", "30 fps"},  {"defaultCodec", "HEVC (H.265)"},
        {"audioSampleRate", "48 kHz"},           {"audioBitDepth", "24-bit"},     {"uploadCompression", "H.264 MP4 + AAC 320kbps"}};
    for (const auto& [key, text] : shown) {
        ASSERT_TRUE(view->picker(key)) << qPrintable(key);
        EXPECT_EQ(view->picker(key)->currentText(), text) << qPrintable(key);
    }
    EXPECT_TRUE(view->folderLabel()->fullText().endsWith("/Velmarinth/Recordings/"));
    EXPECT_TRUE(view->resetButton()->isHidden());
    screenshot("settings");
    // Showing the defaults must not write any key.
    for (const QString& key : kKeys)
        EXPECT_FALSE(Settings::contains(key)) << qPrintable(key);

    choose(view->picker("defaultFrameRate"), "60 fps");
    choose(view->picker("audioSampleRate"), "44.1 kHz");
    choose(view->picker("audioBitDepth"), "16-bit");
    choose(view->picker("defaultResolution"), "1080p (1920×1080)");
    choose(view->picker("defaultCodec"), "H.264");
    choose(view->picker("uploadCompression"), "H.264 MP4 + FLAC (lossless)");
    // Frame rate is stored as the integer 60. Resolution and compression are stored as short
    // labels without the text in parentheses.
    EXPECT_EQ(Settings::value("defaultFrameRate"), QVariant(60));
    EXPECT_EQ(Settings::value("audioSampleRate").toInt(), 44100);
    EXPECT_EQ(Settings::value("audioBitDepth").toInt(), 16);
    EXPECT_EQ(Settings::string("defaultResolution"), "1080p");
    EXPECT_EQ(Settings::string("defaultCodec"), "H.264");
    EXPECT_EQ(Settings::string("uploadCompression"), "H.264 MP4 + FLAC");
    // Picker choices never touch the folder key.
    EXPECT_FALSE(Settings::contains("recordingsFolder"));

    // A new screen reads the stored values back.
    state->setSelectedSidebarItem(SidebarItem::studios);
    view = openSettings();
    EXPECT_EQ(view->picker("defaultFrameRate")->currentText(), "60 fps");
    EXPECT_EQ(view->picker("uploadCompression")->currentText(), "H.264 MP4 + FLAC (lossless)");
}

TEST_F(SettingsScreenTest, ChosenFolderIsWhereTheNextRecordingLandsAndResetBringsTheDefaultBack)
{
    QTemporaryDir chosen;
    SettingsView* view = openSettings();
    QString askedWith = "unset";
    FileManager::setDirectoryChooserForTests([&](const QString& start) {
        askedWith = start;
        return chosen.path();
    });
    QTest::mouseClick(view->changeButton(), Qt::LeftButton);
    // With no folder stored, the chooser is started from an empty path.
    EXPECT_EQ(askedWith, "");
    EXPECT_EQ(Settings::string("recordingsFolder"), chosen.path());
    EXPECT_EQ(view->folderLabel()->fullText(), SettingsView::displayPath(chosen.path(), QDir::homePath()));
    EXPECT_FALSE(view->resetButton()->isHidden());
    QStringList opened;
    FileManager::setHookForTests([&](const QString& action, const QString& path) { opened << action + " " + path; });
    QTest::mouseClick(view->openFolderButton(), Qt::LeftButton);
    EXPECT_EQ(opened, QStringList{"open " + chosen.path()});

    // Cancelling the chooser changes nothing.
    FileManager::setDirectoryChooserForTests([&](const QString& start) {
        askedWith = start;
        return QString();
    });
    QTest::mouseClick(view->changeButton(), Qt::LeftButton);
    // The second call starts from the stored folder. An empty return leaves the setting unchanged.
    EXPECT_EQ(askedWith, chosen.path());
    EXPECT_EQ(Settings::string("recordingsFolder"), chosen.path());

    // A recording made now goes below the chosen folder.
    Settings::setValue("DeviceManager.lastResolutionID", "640x480");
    // For each kind, devices(kind) is called before device(id) looks up the synthetic device.
    DeviceMonitor::shared().devices(CaptureDevice::Kind::camera);
    CaptureDevicePtr camera = DeviceMonitor::shared().device(QString::fromLatin1(SyntheticDevices::cameraID));
    DeviceMonitor::shared().devices(CaptureDevice::Kind::microphone);
    CaptureDevicePtr microphone = DeviceMonitor::shared().device(QString::fromLatin1(SyntheticDevices::microphoneID));
    ASSERT_TRUE(camera && microphone);
    RecordingEngine::Options options;
    options.hardwareHevcEncoder = [] { return QString(); };
    RecordingEngine engine(nullptr, options);
    engine.startRecording(camera, microphone, "Morning Show", "Episode 1", "host");
    // This records for about 1.5 s before stopping.
    testsupport::spin(1500);
    const std::optional<RecordingTrack> track = awaitTask(engine.stopRecording());
    ASSERT_TRUE(track);
    // The studio name becomes the folder "morning-show" directly below the chosen folder.
    EXPECT_TRUE(track->videoURL.startsWith(chosen.path() + "/morning-show/")) << qPrintable(track->videoURL);
    EXPECT_TRUE(QFileInfo::exists(track->videoURL));

    QTest::mouseClick(view->resetButton(), Qt::LeftButton);
    // Reset stores an empty string, which the label shows as the default folder again.
    EXPECT_EQ(Settings::string("recordingsFolder"), "");
    EXPECT_TRUE(view->resetButton()->isHidden());
    EXPECT_TRUE(view->folderLabel()->fullText().endsWith("/Velmarinth/Recordings/"));
}

} // namespace
