// Quitting the app (SIGTERM) while the export tab's run encodes a clip: the app goes within
// its usual time and leaves neither partial files in the Clips folder, nor the temporary folder
// of burned-in captions, nor a changed transcript.
#include "App/AppState.h"
#include "App/VelmarinthApp.h"
#include "Services/Post/ProcessingPipeline.h"
#include "Utilities/Theme.h"
#include "Views/ContentView.h"
#include "Views/Processing/ExportOptionsSheet.h"
#include "Views/Processing/PostControls.h"
#include "Views/Processing/ProcessingView.h"
#include "support/ClipMediaFixtures.h"
#include "support/ScreenWindow.h"
#include "support/SpeechSamples.h"
#include "support/TestEnvironment.h"
#include "support/TinyWhisperModel.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTimer>
#include <csignal>
#include <cstdio>
#include <gtest/gtest.h>

namespace {
using testsupport::contentWindow;

// In the child: the recording's post-production screen, both marker clips exported from its
// export tab with the captions of `captionSegment`; once the first clip's movie is being written
// it says so.
void driveToExport(const QString& video, const QString& audio, int captionSegment)
{
    // contentWindow() is null until the app has built its window, so the driver tries again every
    // 20 ms until it exists.
    ContentView* window = contentWindow();
    if (!window) {
        QTimer::singleShot(20, qApp, [=] { driveToExport(video, audio, captionSegment); });
        return;
    }
    RecordingTrack track;
    track.videoURL = video;
    track.audioURL = audio;
    // Two markers at 2 s and 9 s, both labelled "Intro", give two clips to export.
    window->appState()->showProcessing(Studio{QUuid::createUuid(), "Morning Show"}, "Episode 3", track,
                                       {{QUuid::createUuid(), 2.0, "Intro"}, {QUuid::createUuid(), 9.0, "Intro"}},
                                       SessionMode::solo);
    auto* poll = new QTimer(window);
    // Shared so the timer's lambda, which holds copies, remembers from one tick to the next that
    // the export was started.
    auto started = std::make_shared<bool>(false);
    const QString clips = QFileInfo(video).absolutePath() + "/Clips";
    QObject::connect(poll, &QTimer::timeout, window, [window, poll, started, clips, captionSegment] {
        auto* view = qobject_cast<ProcessingView*>(window->currentPage());
        // Waits for the run to reach the editor before touching any tab.
        if (!view || view->body() != ProcessingView::Body::editor)
            return;
        if (!*started) {
            // On the first editor tick: open the export tab, pick the caption style by segment
            // index, select every clip and start.
            view->tabButton(ProcessingView::ProcessingTab::exportTab)->click();
            auto* sheet = qobject_cast<ExportOptionsSheet*>(view->tabContent());
            sheet->captionPicker()->segment(captionSegment)->click();
            sheet->selectAllButton()->click();
            sheet->exportButton()->click();
            *started = true;
            return;
        }
        // A movie being written shows as a hidden .Intro.mp4-<suffix>.part file in Clips; a
        // non-empty one means encoding has begun.
        static const QRegularExpression movie("^\\.Intro\\.mp4-[0-9a-z]+\\.part$");
        for (const QFileInfo& entry : QDir(clips).entryInfoList(QDir::Files | QDir::Hidden))
            if (movie.match(entry.fileName()).hasMatch() && entry.size() > 0) {
                poll->stop();
                // The parent waits for this line on the child's output; the flush sends it at once
                // instead of leaving it in the buffer.
                std::printf("EXPORTING\n");
                std::fflush(stdout);
                return;
            }
    });
    poll->start(50);
}

QByteArray contents(const QString& path)
{
    QFile file(path);
    // A missing or unreadable file gives an empty array.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}
} // namespace

// Runs only as the child process of the next test.
TEST(QuitDuringExport, ChildExportsUntilSignalled)
{
    const QString video = qEnvironmentVariable("VELMARINTH_TEST_EXPORT_VIDEO");
    // Without the variables the parent sets, this test skips in ordinary runs.
    if (video.isEmpty())
        GTEST_SKIP() << "only run by TermLeavesNoPartialFilesAndKeepsTheTranscript";
    const QString audio = qEnvironmentVariable("VELMARINTH_TEST_EXPORT_AUDIO");
    // The caption style arrives as its integer value, as the parent wrote it.
    const int captions = qEnvironmentVariableIntValue("VELMARINTH_TEST_EXPORT_CAPTIONS");
    // Scheduled at 0 ms so the driver runs once runInstance's event loop is going.
    QTimer::singleShot(0, qApp, [=] { driveToExport(video, audio, captions); });
    // Exit code 0 is required even though the app is ended by SIGTERM.
    EXPECT_EQ(VelmarinthApp::runInstance({"velmarinth"}), 0);
}

TEST(QuitDuringExport, TermLeavesNoPartialFilesAndKeepsTheTranscript)
{
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    ASSERT_TRUE(TinyWhisperModel::install(root.filePath("tiny.bin")));
    const QString folder = root.filePath("recording/host");
    ASSERT_TRUE(QDir().mkpath(folder));
    ASSERT_TRUE(QDir().mkpath(root.filePath("tmp")));
    const QString video = folder + "/video.mp4";
    const QString audio = folder + "/audio-pcm.wav";
    // A picture large enough that encoding the clips takes a while.
    ASSERT_TRUE(clipmedia::makeCounterVideo(video, 20, 1280, 720));
    ASSERT_TRUE(SpeechSamples::speak(audio, {"Um, so welcome back to the show.",
                                             "Today we talk about how small teams build things that last."},
                                     1.0));

    struct Case {
        const char* name;
        CaptionStyle captions;
    };
    // Runs once with caption files and once with burned-in captions, the case that also makes a
    // temporary captions folder.
    for (const Case& c : {Case{"caption files", CaptionStyle::srt}, Case{"burned-in captions", CaptionStyle::burnIn}}) {
        SCOPED_TRACE(c.name);
        QProcess child;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("VELMARINTH_TEST_EXPORT_VIDEO", video);
        environment.insert("VELMARINTH_TEST_EXPORT_AUDIO", audio);
        environment.insert("VELMARINTH_TEST_EXPORT_CAPTIONS", QString::number(int(c.captions)));
        // The XDG root and TMPDIR point into the temporary root, so the child's settings and
        // temporary folders stay there where they can be inspected.
        environment.insert("VELMARINTH_TEST_XDG_ROOT", root.filePath("home"));
        environment.insert("TMPDIR", root.filePath("tmp"));
        child.setProcessEnvironment(environment);
        child.setProcessChannelMode(QProcess::MergedChannels);
        // Starts this same test binary, filtered to the child test.
        child.start(QCoreApplication::applicationFilePath(),
                    {"--gtest_filter=QuitDuringExport.ChildExportsUntilSignalled"});
        ASSERT_TRUE(child.waitForStarted());
        QByteArray output;
        // Collects output until the EXPORTING line appears or the child exits, for up to 300 s.
        ASSERT_TRUE(testsupport::waitUntil([&] {
            output += child.readAll();
            return output.contains("EXPORTING\n") || child.state() == QProcess::NotRunning;
        }, 300000));
        ASSERT_TRUE(output.contains("EXPORTING\n")) << output.toStdString();
        // The transcript as the run left it, compared again after the signal.
        const QByteArray transcript = contents(folder + "/transcript.json");
        ASSERT_FALSE(transcript.isEmpty());
        if (c.captions == CaptionStyle::burnIn) {
            // Exactly one captions folder exists during the export, so its absence afterwards
            // shows it was removed.
            const QStringList made = QDir(root.filePath("tmp")).entryList({"velmarinth-captions-*"}, QDir::Dirs);
            ASSERT_EQ(made.size(), 1) << made.join(", ").toStdString();
        }

        ::kill(pid_t(child.processId()), SIGTERM);
        // 15 s is the bound on how long the app may take to quit.
        ASSERT_TRUE(testsupport::waitUntil([&] { return child.state() == QProcess::NotRunning; }, 15000));
        output += child.readAll();
        EXPECT_EQ(child.exitStatus(), QProcess::NormalExit) << output.toStdString();
        EXPECT_EQ(child.exitCode(), 0) << output.toStdString();

        // Clips finished before the signal stay; nothing partial or temporary does.
        const QStringList left =
            QDir(folder + "/Clips").entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
        // Any name starting with a dot or ending in .part is a leftover of an unfinished write.
        for (const QString& name : left)
            EXPECT_FALSE(name.startsWith('.') || name.endsWith(".part")) << name.toStdString();
        // No captions folder, file or hidden entry may remain in the temporary folder.
        EXPECT_EQ(QDir(root.filePath("tmp")).entryList({"velmarinth-captions-*"}, QDir::AllEntries | QDir::Hidden),
                  QStringList{});
        // The transcript must be byte for byte what it was before the signal.
        EXPECT_EQ(contents(folder + "/transcript.json"), transcript);
    }
}
