/*
 * Exercises Recording's JSON list coding and its lookups on disk. encodeList and decodeList
 * round-trip whole lists. Decoding is strict, so one bad entry or a missing required key throws
 * DecodingError for the entire list. The optional keys sessionMode and markers instead tolerate
 * unreadable values, keep them and write them back unchanged. Tests build real folders with touch
 * so that videoURL, hasGuestTrack and recordedMode, which look at files, have something to find.
 * Each test starts from sample() and changes only what it checks.
 */
#include "Models/Recording.h"
#include "Utilities/AppPaths.h"
#include "Utilities/Uuid.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <cmath>
#include <gtest/gtest.h>

namespace {
// An entry with every required field set and only videoPath among its paths, so tests can see
// absent paths left out. The fractional date and a size above 2^32 would show a number losing its
// fraction or being narrowed.
Recording sample()
{
    Recording r;
    r.id = Uuid::make();
    r.sessionId = Uuid::make();
    r.studioName = "Office Hours";
    r.sessionName = "Office Hours \u2014 Dec 10";
    r.date = ReferenceDate::toDateTime(786000000.25);
    r.duration = 61.5;
    r.trackCount = 2;
    r.uploadStatus = UploadStatus::uploading;
    r.uploadProgress = 0.25;
    r.totalSize = 5000000000LL;
    r.videoPath = "/tmp/a/video.mp4";
    return r;
}

// Creates an empty file, making its parent folders first. The ASSERT_TRUE only returns from this
// helper, so a test calling it goes on even if the file could not be made.
void touch(const QString& path)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
}
} // namespace

TEST(RecordingTest, RoundTripKeepsFieldsAndOmitsAbsentPaths)
{
    const Recording r = sample();
    const QByteArray data = Recording::encodeList({r});
    const QJsonObject o = QJsonDocument::fromJson(data).array().at(0).toObject();
    EXPECT_EQ(o["sessionId"].toString(), Uuid::text(r.sessionId));
    EXPECT_EQ(o["uploadStatus"].toString(), "uploading");
    // The sample never sets a processing status, so this is the value written for the default.
    EXPECT_EQ(o["processingStatus"].toString(), "unprocessed");
    // The number given to ReferenceDate::toDateTime comes back exactly, fraction included.
    EXPECT_DOUBLE_EQ(o["date"].toDouble(), 786000000.25);
    EXPECT_TRUE(o.contains("videoPath"));
    // Unset paths are left out of the object rather than written as null.
    EXPECT_FALSE(o.contains("audioPath"));
    EXPECT_FALSE(o.contains("transcriptPath"));
    EXPECT_EQ(Recording::decodeList(data).at(0), r);
}

TEST(RecordingTest, DecodingRules)
{
    QJsonObject o = sample().toJson();
    // A null path and a removed one both read as no value, and the unknown key is ignored rather
    // than failing the entry.
    o["audioPath"] = QJsonValue::Null;
    o.remove("transcriptPath");
    o["unknown"] = 1;
    const auto ok = Recording::decodeList(QJsonDocument(QJsonArray{o}).toJson());
    EXPECT_FALSE(ok.at(0).audioPath.has_value());

    QJsonObject paused = sample().toJson();
    paused["uploadStatus"] = "paused";
    // The valid entry comes first, so this shows that a later entry with an unknown status fails
    // the whole list rather than being skipped.
    EXPECT_THROW(Recording::decodeList(QJsonDocument(QJsonArray{o, paused}).toJson()), DecodingError);

    QJsonObject noProgress = sample().toJson();
    // uploadProgress is required, and no default is filled in when it is missing.
    noProgress.remove("uploadProgress");
    EXPECT_THROW(Recording::decodeList(QJsonDocument(QJsonArray{noProgress}).toJson()), DecodingError);
}

TEST(RecordingTest, NonFiniteNumbersFailTheEncodingInsteadOfWritingNull)
{
    Recording r = sample();
    // NaN has no JSON form. encodeList throws instead of writing null, and the valid first entry
    // does not rescue the list.
    r.duration = std::nan("");
    EXPECT_THROW(Recording::encodeList({sample(), r}), DecodingError);
}

TEST(RecordingTest, FileLocations)
{
    Recording r = sample();
    // An empty path counts as no file, the same as a path that does not exist.
    r.audioPath = "";
    EXPECT_FALSE(r.audioURL().has_value());
    r.audioPath = "/nonexistent/audio-pcm.wav";
    EXPECT_FALSE(r.audioURL().has_value());

    // A moved video is found again under the default root by studio and start minute.
    const QDateTime start(QDate(2026, 3, 5), QTime(14, 3, 20));
    // The rebuilt folder lowercases the studio name and turns each space into a hyphen, so two
    // spaces give "office--hours". The start time keeps its minute but not its seconds, so
    // 14:03:20 becomes "2026-03-05-1403".
    r.studioName = "Office  Hours";
    r.date = start;
    r.videoPath = "/nonexistent/video.mp4";
    // This is checked before the rebuilt file exists, so the fallback path is only returned when a
    // file is there.
    EXPECT_FALSE(r.videoURL().has_value());
    const QString rebuilt = AppPaths::defaultRecordingsDir() + "/office--hours/2026-03-05-1403/host/video.mp4";
    touch(rebuilt);
    EXPECT_EQ(r.videoURL(), rebuilt);
    // An empty stored path falls back to the rebuilt location in the same way as a missing file.
    r.videoPath = "";
    EXPECT_EQ(r.videoURL(), rebuilt);

    QTemporaryDir dir;
    const QString stored = dir.filePath("video.mp4");
    touch(stored);
    // A stored path that exists wins over the rebuilt one.
    r.videoPath = stored;
    EXPECT_EQ(r.videoURL(), stored);
}

TEST(RecordingTest, AGuestTrackIsAnotherParticipantsRecordingInTheSameSession)
{
    struct Case {
        const char* name;
        QStringList otherFiles; // relative to the session folder
        bool guest;
    };
    // A case counts as a guest only when a sibling of host directly holds audio-pcm.wav or
    // video.mp4. An empty folder, other file names or a deeper nesting do not count.
    const std::vector<Case> cases{
        {"host only", {}, false},
        {"guest audio", {"guest/audio-pcm.wav"}, true},
        {"guest video", {"guest/video.mp4"}, true},
        {"empty guest folder", {"guest/"}, false},
        {"other files only", {"guest/notes.txt", "Clips/Intro.mp4", "transcript.json"}, false},
        {"a second recording's folder nested deeper", {"guest/old/audio-pcm.wav"}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        const QString session = dir.filePath("studio/2026-03-05-1403");
        Recording r = sample();
        r.videoPath = session + "/host/video.mp4";
        touch(*r.videoPath);
        touch(session + "/host/audio-pcm.wav");
        for (const QString& file : c.otherFiles) {
            // A trailing slash marks a folder to create rather than a file.
            if (file.endsWith('/'))
                QDir().mkpath(session + "/" + file);
            else
                touch(session + "/" + file);
        }
        EXPECT_EQ(r.hasGuestTrack(), c.guest);
    }
    // Without a video on disk there is nothing to look beside.
    Recording missing = sample();
    missing.videoPath = "/nonexistent/host/video.mp4";
    EXPECT_FALSE(missing.hasGuestTrack());
}

TEST(RecordingTest, ALargeListKeepsItsOrderAndOneBadEntryFailsIt)
{
    std::vector<Recording> list;
    for (int i = 0; i < 5000; ++i) {
        Recording r = sample();
        // A fresh id and a numbered name for each entry make any lost, repeated or reordered entry
        // show in the comparison.
        r.id = QUuid::createUuid();
        r.sessionName = QStringLiteral("Session %1").arg(i);
        list.push_back(r);
    }
    const QByteArray data = Recording::encodeList(list);
    EXPECT_EQ(Recording::decodeList(data), list);

    // The bad entry sits in a later slice than the first.
    QJsonArray array = QJsonDocument::fromJson(data).array();
    QJsonObject bad = array[3100].toObject();
    // One id that is not a UUID makes the whole list throw, not just drop that entry.
    bad["id"] = QStringLiteral("not-a-uuid");
    array[3100] = bad;
    EXPECT_THROW(Recording::decodeList(QJsonDocument(array).toJson()), DecodingError);
}

// The session's mode is one optional key: an older list reads and writes back byte for byte,
// and a new entry adds only "sessionMode" with the mode's string value.
TEST(RecordingTest, TheSessionModeIsOneOptionalKeyBesideTheOthers)
{
    // The literal is compact, with its keys in sorted order and no sessionMode. The byte
    // comparison below can only hold if encodeList writes that same form, for example keeping
    // 5000000000 as an integer.
    const QByteArray older = QByteArray(
        "[{\"date\":786000000.25,\"duration\":61.5,\"id\":\"0F4C2A57-9B1D-4E8A-8C3B-2D7E6F5A4B39\","
        "\"processingStatus\":\"unprocessed\",\"sessionId\":\"A1B2C3D4-E5F6-4789-9ABC-DEF012345678\","
        "\"sessionName\":\"Office Hours \xE2\x80\x94 Dec 10\",\"studioName\":\"Office Hours\",\"totalSize\":5000000000,"
        "\"trackCount\":2,\"uploadProgress\":0.25,\"uploadStatus\":\"uploading\",\"videoPath\":\"/tmp/a/video.mp4\"}]");
    const std::vector<Recording> read = Recording::decodeList(older);
    ASSERT_EQ(read.size(), 1u);
    EXPECT_FALSE(read[0].sessionMode);
    EXPECT_EQ(Recording::encodeList(read), older);

    const QJsonObject olderObject = QJsonDocument::fromJson(older).array().at(0).toObject();
    for (SessionMode mode : {SessionMode::group, SessionMode::solo}) {
        Recording r = read[0];
        r.sessionMode = mode;
        const QByteArray data = Recording::encodeList({r});
        QJsonObject written = QJsonDocument::fromJson(data).array().at(0).toObject();
        // take removes the key so the remaining object can be compared with the older one. The
        // value stored is the mode's full string, such as "Group Recording", not its case name.
        EXPECT_EQ(written.take("sessionMode").toString(), rawValue(mode));
        EXPECT_EQ(written, olderObject) << "the other keys keep their forms";
        EXPECT_EQ(Recording::decodeList(data), std::vector<Recording>{r});
    }

    struct Case {
        const char* name;
        QJsonValue stored;
        std::optional<SessionMode> mode; // none: the entry reads without a mode
        bool fails;
    };
    const Case cases[] = {
        {"group", QStringLiteral("Group Recording"), SessionMode::group, false},
        {"solo", QStringLiteral("Solo Recording"), SessionMode::solo, false},
        {"null", QJsonValue::Null, std::nullopt, false},
        // A value this version does not know keeps the entry, without a mode.
        {"a newer mode", QStringLiteral("Panel Recording"), std::nullopt, false},
        {"a case name, not the value", QStringLiteral("group"), std::nullopt, false},
        {"other letter case", QStringLiteral("solo recording"), std::nullopt, false},
        {"a number", 1, std::nullopt, false},
        {"an object", QJsonObject{{"mode", "group"}}, std::nullopt, false},
        // Every other key keeps its strict rule.
        {"a bad upload status beside it", QStringLiteral("Panel Recording"), std::nullopt, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QJsonObject o = olderObject;
        o["sessionMode"] = c.stored;
        // "Uploading" with a capital letter is not a known status, so the entry fails even though
        // the unknown sessionMode beside it would only be dropped.
        if (c.fails)
            o["uploadStatus"] = QStringLiteral("Uploading");
        const QByteArray data = QJsonDocument(QJsonArray{o}).toJson();
        if (c.fails) {
            EXPECT_THROW(Recording::decodeList(data), DecodingError);
            continue;
        }
        EXPECT_EQ(Recording::decodeList(data).at(0).sessionMode, c.mode);
    }
}

// A stored mode is the recording's; only an entry without one is judged by its folder.
TEST(RecordingTest, TheRecordedModeIsTheStoredOneElseTheGuestTrackDecides)
{
    QTemporaryDir dir;
    // This folder has a guest folder holding audio-pcm.wav beside host, while "alone" has only
    // host.
    const QString withGuest = dir.filePath("a/2026-03-05-1403");
    touch(withGuest + "/host/video.mp4");
    touch(withGuest + "/guest/audio-pcm.wav");
    const QString alone = dir.filePath("b/2026-03-05-1403");
    touch(alone + "/host/video.mp4");
    struct Case {
        const char* name;
        QString session;
        std::optional<SessionMode> stored;
        SessionMode expected;
    };
    const Case cases[] = {
        {"stored group, no guest folder", alone, SessionMode::group, SessionMode::group},
        {"stored solo, a guest folder", withGuest, SessionMode::solo, SessionMode::solo},
        {"none stored, a guest folder", withGuest, std::nullopt, SessionMode::group},
        {"none stored, no guest folder", alone, std::nullopt, SessionMode::solo},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Recording r = sample();
        r.videoPath = c.session + "/host/video.mp4";
        r.sessionMode = c.stored;
        // A stored mode is returned whatever the folder holds. Without one, a guest track gives
        // group and no guest track gives solo.
        EXPECT_EQ(r.recordedMode(), c.expected);
    }
}

// A mode this version cannot read stays in the entry as it was read: saving the list here
// keeps a newer version's value. A mode set here replaces it.
TEST(RecordingTest, AnUnknownSessionModeIsWrittenBackAsRead)
{
    const QJsonObject base = sample().toJson();
    const QJsonValue values[] = {QStringLiteral("Panel Recording"), QStringLiteral("group"), 1,
                                 QJsonObject{{"mode", "group"}}, QJsonArray{"Group Recording"}};
    for (const QJsonValue& stored : values) {
        SCOPED_TRACE(QJsonDocument(QJsonArray{stored}).toJson(QJsonDocument::Compact).toStdString());
        QJsonObject o = base;
        o["sessionMode"] = stored;
        const std::vector<Recording> read = Recording::decodeList(QJsonDocument(QJsonArray{o}).toJson());
        ASSERT_EQ(read.size(), 1u);
        // Each of these values reads as no mode without failing the entry.
        EXPECT_FALSE(read[0].sessionMode);
        const QJsonObject written = QJsonDocument::fromJson(Recording::encodeList(read)).array().at(0).toObject();
        // The whole object comes back equal to what was read, including the unreadable value, so
        // the raw JSON is kept and written back as it was.
        EXPECT_EQ(written, o);

        Recording solo = read[0];
        solo.sessionMode = SessionMode::solo;
        const QJsonObject replaced = QJsonDocument::fromJson(Recording::encodeList({solo})).array().at(0).toObject();
        // Setting a mode here replaces the kept raw value with the mode's string.
        EXPECT_EQ(replaced.value("sessionMode").toString(), "Solo Recording");
    }
}

// The markers dropped while recording are one optional key of the entry: an entry without them
// reads as none and is written without the key; a value this version cannot read leaves the
// entry whole, without markers, and is written back as read.
TEST(RecordingTest, MarkersAreOneOptionalKeyOfTheEntry)
{
    Recording r = sample();
    EXPECT_TRUE(r.markers.empty());
    // An empty marker list writes no key at all, not an empty array.
    EXPECT_FALSE(r.toJson().contains("markers"));

    const QJsonObject without = r.toJson();
    // Each marker is written as an object holding its id as text, its timestamp as a number and
    // its label.
    r.markers = {{Uuid::make(), 18.25, "Marker 1"}, {Uuid::make(), 42, "Great answer"}};
    const QByteArray data = Recording::encodeList({r});
    QJsonObject written = QJsonDocument::fromJson(data).array().at(0).toObject();
    const QJsonArray markers = written.take("markers").toArray();
    ASSERT_EQ(markers.size(), 2);
    EXPECT_EQ(markers[0].toObject(), (QJsonObject{{"id", Uuid::text(r.markers[0].id)}, {"timestamp", 18.25},
                                                  {"label", "Marker 1"}}));
    // With markers taken out, the entry matches the one written without markers, so adding them
    // changes no other key.
    EXPECT_EQ(written, without) << "the other keys keep their forms";
    EXPECT_EQ(Recording::decodeList(data), std::vector<Recording>{r});

    const QJsonObject good = markers[0].toObject();
    QJsonObject noLabel = good;
    noLabel.remove("label");
    QJsonObject textTime = good;
    textTime["timestamp"] = "18.25";
    // A bad element anywhere, such as a missing label, a timestamp given as text or a non-object,
    // discards the whole array rather than only that element. A value that is not an array at all
    // is discarded the same way.
    const QJsonValue unreadable[] = {QStringLiteral("Marker 1"), 3, QJsonObject{{"list", markers}},
                                     QJsonArray{good, noLabel}, QJsonArray{textTime}, QJsonArray{good, 7}};
    for (const QJsonValue& stored : unreadable) {
        SCOPED_TRACE(QJsonDocument(QJsonArray{stored}).toJson(QJsonDocument::Compact).toStdString());
        QJsonObject o = sample().toJson();
        o["markers"] = stored;
        const std::vector<Recording> read = Recording::decodeList(QJsonDocument(QJsonArray{o}).toJson());
        ASSERT_EQ(read.size(), 1u);
        EXPECT_TRUE(read[0].markers.empty());
        // Whatever could not be read is written back exactly as it was stored.
        EXPECT_EQ(QJsonDocument::fromJson(Recording::encodeList(read)).array().at(0).toObject(), o);
    }
    QJsonObject none = sample().toJson();
    // A null reads as no markers, just like a missing key.
    none["markers"] = QJsonValue::Null;
    EXPECT_TRUE(Recording::decodeList(QJsonDocument(QJsonArray{none}).toJson()).at(0).markers.empty());
}
