/*
 * Shared fixture for the library-screen tests: it extends WindowTest with helpers that build
 * Recording values backed by real media folders on disk, simulate the pointer entering a widget,
 * and save window screenshots on request. makeRecording writes files below
 * AppPaths::recordingsDir() and returns a Recording whose paths point at them. TearDown runs the
 * base teardown first and then deletes the whole recordings directory, so every test starts from
 * an empty library.
 */
#pragma once

#include "App/AppState.h"
#include "Models/Recording.h"
#include "Utilities/AppPaths.h"
#include "Utilities/Theme.h"
#include "Views/ContentView.h"
#include "Views/MainView.h"
#include "support/ClipMediaFixtures.h"
#include "support/ScreenWindow.h"
#include "support/TestEnvironment.h"

#include <QApplication>
#include <QDir>
#include <QEnterEvent>
#include <QUuid>
#include <gtest/gtest.h>

// The real window over a library whose recording folders are made by FFmpeg.
class LibraryWindowTest : public WindowTest {
protected:
    void TearDown() override
    {
        WindowTest::TearDown();
        // This runs after WindowTest::TearDown and removes every folder that makeRecording
        // created, including anything the test left behind.
        QDir(AppPaths::recordingsDir()).removeRecursively();
    }

    // A recording folder root/<studio>/<start>/host with a counter movie and, when asked, a WAV.
    Recording makeRecording(const QString& studio, const QString& session, const QString& start, double seconds = 2,
                            bool withVideo = true, bool withWav = true)
    {
        // The studio part goes through AppPaths::studioFolderName. The start string is used both
        // as a folder name and, below, as the recording's date.
        const QString folder = AppPaths::recordingsDir() + "/" + AppPaths::studioFolderName(studio) + "/" + start + "/host";
        // mkpath creates any missing parents and also succeeds when the folder already exists. Two
        // calls with the same studio and start therefore share one folder.
        QDir().mkpath(folder);
        Recording r;
        r.id = QUuid::createUuid();
        r.sessionId = QUuid::createUuid();
        r.studioName = studio;
        r.sessionName = session;
        r.date = QDateTime::fromString(start, AppPaths::startTimeFormat);
        // A start string that does not match AppPaths::startTimeFormat gives an invalid date, and
        // the current time is used instead.
        if (!r.date.isValid())
            r.date = QDateTime::currentDateTime();
        r.duration = seconds;
        r.trackCount = 2;
        r.uploadStatus = UploadStatus::completed;
        r.totalSize = 12'000'000;
        if (withVideo) {
            // EXPECT rather than ASSERT is used here: a media failure is reported, but the
            // Recording is still returned with its path set.
            EXPECT_TRUE(clipmedia::makeCounterVideo(folder + "/video.mp4", seconds));
            r.videoPath = folder + "/video.mp4";
        }
        // When withWav is false, audioPath stays unset. The sound test relies on this to make the
        // player find the WAV beside the movie.
        if (withWav) {
            EXPECT_TRUE(clipmedia::makeToneWav(folder + "/audio-pcm.wav", seconds, {{0.5, 0.7}}));
            r.audioPath = folder + "/audio-pcm.wav";
        }
        return r;
    }

    // The pointer enters `widget` at `at`, in its own coordinates.
    void sendEnter(QWidget* widget, const QPoint& at)
    {
        // QEnterEvent needs local, window and global positions. All three are mapped from the one
        // local point.
        QEnterEvent enter(at, widget->mapTo(window.get(), at), widget->mapToGlobal(at));
        QApplication::sendEvent(widget, &enter);
    }

    void screenshot(const QString& name)
    {
        // A screenshot is written only when this environment variable is set and non-empty.
        // Otherwise the call does nothing.
        if (const QByteArray out = qgetenv("VELMARINTH_SCREENSHOT_DIR"); !out.isEmpty())
            window->grab().save(QString::fromUtf8(out) + "/" + name + ".png");
    }

};
