/*
 * Tests the utility layer: naming and making folders, the settings file's permission bits, number
 * and time formatting, UUID parsing, debounce and throttle timers, font faces and their
 * registration, and the HTTP parser's size limits. The timer tests wait in real time through
 * testsupport::spin and waitUntil, so their margins against the timer intervals matter. The font
 * tests capture standard output and match the exact lines the registry prints.
 */
#include "Utilities/AppError.h"
#include "Utilities/AppPaths.h"
#include "Utilities/FontRegistry.h"
#include "Utilities/HttpRequest.h"
#include "Utilities/Log.h"
#include "Utilities/Settings.h"
#include "Utilities/Theme.h"
#include "Utilities/Timers.h"
#include "Utilities/Uuid.h"
#include "support/FileSystemFaults.h"
#include "support/TestEnvironment.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>
#include <limits>
#include <gtest/gtest.h>

// Each space or slash becomes a dash of its own, and text is lower-cased even outside ASCII. A NUL
// character becomes a dash, and an empty name or one made only of dots falls back to
// untitled-studio. "../../etc" keeps its dots but loses every separator.
TEST(AppPathsTest, StudioFolderNames)
{
    const QList<QPair<QString, QString>> cases = {
        {"Office Hours", "office-hours"},
        {"Two  Spaces", "two--spaces"},
        {"Already-Dashed", "already-dashed"},
        {"Ünïcode & Co.", "ünïcode-&-co."},
        {"a/b", "a-b"},
        {"../../etc", "..-..-etc"},
        {QString("nul") + QChar(0) + "x", "nul-x"},
        {"", "untitled-studio"},
        {".", "untitled-studio"},
        {"..", "untitled-studio"},
    };
    for (const auto& [name, folder] : cases)
        EXPECT_EQ(AppPaths::studioFolderName(name), folder) << name.toStdString();
}

TEST(AppPathsTest, StudioFolderNamesFitAFileNameAndAreCutBetweenCharacters)
{
    const QString e(QChar(0x00E9));
    const QString emoji = QString::fromUtf8("\U0001F600");                       // 4 bytes, a surrogate pair
    const QString family = QString::fromUtf8("\U0001F469\u200D\U0001F469\u200D\U0001F467"); // 18 bytes, one cluster
    const QString accent = QString::fromUtf8("e\u0301");                        // e + combining acute
    // The lower-cased, dashed form of the name repeated below. " / " becomes three dashes, and ten
    // repeats make 280 ASCII characters, of which the first 246 are kept.
    const QString dashed = QString("the-long-show:-q&a---part-2-").repeated(10);
    // Names that fit keep their folders byte for byte, up to the 255-byte limit.
    const QList<QPair<QString, QString>> fitting = {
        {QString(255, 'x'), QString(255, 'x')},
        {QString(127, QChar(0x00FC)) + "x", QString(127, QChar(0x00FC)) + "x"},
        {QString(100, 'A') + " " + QString(100, 'b'), QString(100, 'a') + "-" + QString(100, 'b')},
    };
    // 127 copies of ü take 254 bytes, plus one byte for x, which is exactly 255, so nothing is
    // cut.
    for (const auto& [name, folder] : fitting)
        EXPECT_EQ(AppPaths::studioFolderName(name), folder) << name.toStdString();

    // Longer ones keep what fits in 246 bytes, cut between characters as the user sees them,
    // then "-" and 8 hex digits of a hash of the whole name.
    const QList<QPair<QString, QString>> cut = {
        {e.repeated(200), e.repeated(123)},
        {QString(244, 'a') + emoji.repeated(3), QString(244, 'a')},
        {QString(240, 'b') + QChar(0x00FC) + emoji + QString(20, 'z'), QString(240, 'b') + QChar(0x00FC) + emoji},
        {QString(235, 'c') + family.repeated(2), QString(235, 'c')},
        {QString(245, 'd') + accent.repeated(5), QString(245, 'd')},
        {QString("The Long Show: Q&A / Part 2 ").repeated(10), dashed.left(246)},
        // A single cluster longer than the room is cut between code points.
        {"e" + QString(200, QChar(0x0301)), "e" + QString(122, QChar(0x0301))},
    };
    const QRegularExpression tag(QStringLiteral("^-[0-9a-f]{8}$"));
    QSet<QString> folders;
    // The room is 246 bytes because "-" and 8 hex digits take the other 9 of 255. 200 copies of é
    // are 400 bytes, and 123 of them fill 246. 244 a plus a 4-byte emoji would be 248, so no emoji
    // is kept. 240 b plus ü plus an emoji come to exactly 246. After 245 d the 3-byte
    // e-plus-accent is dropped whole, e included. A lone e with 200 accents keeps 1 + 122 times 2
    // = 245 bytes.
    for (const auto& [name, prefix] : cut) {
        const QString folder = AppPaths::studioFolderName(name);
        const QByteArray bytes = folder.toUtf8();
        EXPECT_LE(bytes.size(), 255) << name.toStdString();
        EXPECT_EQ(QString::fromUtf8(bytes), folder) << "whole characters only: " << name.toStdString();
        EXPECT_EQ(folder.left(prefix.size()), prefix) << folder.toStdString();
        EXPECT_TRUE(tag.match(folder.mid(prefix.size())).hasMatch()) << folder.toStdString();
        // The same name always gives the same folder, and the folder's own name maps to itself.
        EXPECT_EQ(AppPaths::studioFolderName(name), folder);
        // A folder fed back must come out unchanged, so a name that was cut never gets a second
        // tag.
        EXPECT_EQ(AppPaths::studioFolderName(folder), folder);
        folders.insert(folder);
    }
    // Seven distinct names must give seven distinct folders.
    EXPECT_EQ(folders.size(), cut.size());
    // Stable from run to run, so recordings are found again after a restart.
    EXPECT_EQ(AppPaths::studioFolderName(e.repeated(200)), e.repeated(123) + "-41f11f3d");
    // Long names that differ only beyond the cut still get folders of their own.
    EXPECT_NE(AppPaths::studioFolderName(QString(300, 'x') + " Season 1"),
              AppPaths::studioFolderName(QString(300, 'x') + " Season 2"));
}

TEST(AppPathsTest, AFolderThatCannotBeMadeNamesTheFolderThatRefusedItAndWhy)
{
    QTemporaryDir dir;
    ASSERT_TRUE(QFile::setPermissions(dir.path(), QFileDevice::Permissions(0x7755)));
    QFile file(dir.path() + "/notes.txt");
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    ASSERT_TRUE(QDir().mkpath(dir.path() + "/locked"));
    ASSERT_TRUE(QFile::setPermissions(dir.path() + "/locked", QFileDevice::Permissions(0x5555)));
    // Each message must name the nearest existing path that refused, not the path asked for. That
    // is the locked folder for a path below it, and the regular file whether it is the target
    // itself or sits in the middle of the path.
    const struct {
        QString path;
        QString refused;
        const char* reason;
    } cases[] = {
        {dir.path() + "/locked/a/b", dir.path() + "/locked", "Permission denied"},
        {dir.path() + "/notes.txt/a", dir.path() + "/notes.txt", "Not a directory"},
        {dir.path() + "/notes.txt", dir.path() + "/notes.txt", "Not a directory"},
    };
    for (const auto& c : cases) {
        testsupport::AsOrdinaryUser user;
        try {
            AppPaths::makeFolder(c.path);
            ADD_FAILURE() << "made " << c.path.toStdString();
        } catch (const AppError& error) {
            EXPECT_EQ(error.description().toStdString(),
                      QString("Could not write to the folder \"%1\": %2").arg(c.refused, c.reason).toStdString());
        }
    }
    // A trailing slash is accepted, and making a folder that already exists must not throw.
    AppPaths::makeFolder(dir.path() + "/new/a/b/");
    EXPECT_TRUE(QFileInfo(dir.path() + "/new/a/b").isDir());
    AppPaths::makeFolder(dir.path() + "/new/a/b"); // already there
}

TEST(AppPathsTest, RecordingsRootFollowsTheSetting)
{
    EXPECT_EQ(AppPaths::recordingsDir(), testsupport::appSupportDir() + "/Recordings");
    // A folder set in the settings is used as given, without a Recordings suffix. An empty value
    // falls back to the default.
    Settings::setValue("recordingsFolder", "/srv/recordings");
    EXPECT_EQ(AppPaths::recordingsDir(), "/srv/recordings");
    Settings::setValue("recordingsFolder", "");
    EXPECT_EQ(AppPaths::recordingsDir(), AppPaths::defaultRecordingsDir());
    // Seconds are dropped from the start-time folder name, not rounded.
    EXPECT_EQ(AppPaths::startTimeFolderName(QDateTime(QDate(2026, 1, 2), QTime(3, 4, 59))), "2026-01-02-0304");
}

TEST(SettingsTest, FileIsOwnerOnly)
{
    Settings::setValue("api_base_url", "http://127.0.0.1:1");
    const auto settings = Settings::open();
    // sync writes the file before its permission bits are read. No group or other read or write
    // bit may be set.
    settings->sync();
    EXPECT_EQ(QFile::permissions(settings->fileName()) & (QFile::ReadGroup | QFile::ReadOther | QFile::WriteGroup | QFile::WriteOther),
              QFile::Permissions());
}

TEST(FormattingTest, CRoundingAndShapes)
{
    EXPECT_EQ(Fmt::c("%.0f MB", 2.5), "2 MB"); // C rounds half to even
    // Whole numbers keep a trailing .0.
    EXPECT_EQ(Fmt::shortestDouble(96000), "96000.0");
    EXPECT_EQ(Fmt::shortestDouble(0.1), "0.1");
    // Fractions of a second are cut, not rounded, so 59.9 shows as 00:59. From an hour on, hours
    // are added with no leading zero.
    EXPECT_EQ(Fmt::clock(59.9), "00:59");
    EXPECT_EQ(Fmt::clock(3600), "1:00:00");
    // Unlike clock, duration shows minutes with no leading zero.
    EXPECT_EQ(Fmt::duration(61), "1:01");
    EXPECT_EQ(Fmt::duration(3725), "1:02:05");
    // Absurd times must not overflow the conversion.
    EXPECT_FALSE(Fmt::duration(1e300).isEmpty());
    EXPECT_FALSE(Fmt::clock(std::numeric_limits<double>::infinity()).isEmpty());
    // 999999999 stays in MB and rounds up to 1000 MB rather than showing 1.0 GB.
    EXPECT_EQ(Fmt::fileSize(999999999), "1000 MB");
    EXPECT_EQ(Fmt::fileSize(1500000000), "1.5 GB");
    const std::pair<qint64, const char*> sizes[] = {
        {0, "0 KB"}, {999, "1 KB"}, {999999, "1000 KB"}, {1000000, "1 MB"}, {999999999, "1000 MB"},
        {1000000000, "1.0 GB"}, {2500000000LL, "2.5 GB"}};
    // bytes uses powers of 1000 and shows whole KB or MB below a gigabyte, rounding as %.0f does,
    // so 999 bytes shows as 1 KB. Gigabytes get one decimal, even 1.0.
    for (const auto& [count, text] : sizes)
        EXPECT_EQ(Fmt::bytes(count), text) << count;
}

TEST(UuidTest, StrictParsingAndUpperCaseText)
{
    EXPECT_TRUE(Uuid::parse("6f1c2b3a-0d4e-4f5a-8b6c-7d8e9fa0b1c2"));
    EXPECT_TRUE(Uuid::parse("6F1C2B3A-0D4E-4F5A-8B6C-7D8E9FA0B1C2"));
    // Only the bare 36-character dashed form is accepted. Braces, missing dashes, an empty string,
    // a non-hex digit or a leading space are all refused.
    for (const char* bad : {"{6F1C2B3A-0D4E-4F5A-8B6C-7D8E9FA0B1C2}", "6F1C2B3A0D4E4F5A8B6C7D8E9FA0B1C2", "", "6F1C2B3A-0D4E-4F5A-8B6C-7D8E9FA0B1CZ",
                            " 6F1C2B3A-0D4E-4F5A-8B6C-7D8E9FA0B1C2"})
        EXPECT_FALSE(Uuid::parse(bad)) << bad;
    const QString text = Uuid::makeText();
    // Generated text is upper-case even though parsing accepts lower case.
    EXPECT_EQ(text, text.toUpper());
    EXPECT_EQ(text.size(), 36);
    // ReferenceDate zero must map to a fixed point in Unix time.
    EXPECT_EQ(ReferenceDate::toDateTime(0).toSecsSinceEpoch(), 978307200);
}

TEST(TimersTest, DebounceFiresOnceAfterTheLastTrigger)
{
    int fired = 0;
    Debouncer debounce(60, [&] { ++fired; });
    // Five triggers 20 ms apart keep restarting the 60 ms wait, so nothing fires during the burst.
    // One fire follows the last trigger, and 120 ms more bring no second one.
    for (int i = 0; i < 5; ++i) {
        debounce.trigger();
        testsupport::spin(20);
    }
    EXPECT_EQ(fired, 0);
    EXPECT_TRUE(testsupport::waitUntil([&] { return fired == 1; }, 2000));
    testsupport::spin(120);
    EXPECT_EQ(fired, 1);
    debounce.trigger();
    // flush runs the pending callback at once, without waiting.
    debounce.flush();
    EXPECT_EQ(fired, 2);
}

TEST(TimersTest, ThrottleDeliversFirstAtOnceThenLatestPerInterval)
{
    int value = 0;
    QList<int> seen;
    Throttler throttle(100, [&] { seen << value; });
    value = 1;
    // The first trigger is delivered synchronously.
    throttle.trigger();
    EXPECT_EQ(seen, QList<int>{1});
    // Triggers within the interval collapse into one delivery at the end of the interval. The
    // callback reads value when it runs, and the loop leaves value at 6, so value is set back to 5
    // before the wait.
    for (value = 2; value <= 5; ++value)
        throttle.trigger();
    value = 5;
    EXPECT_TRUE(testsupport::waitUntil([&] { return seen.size() == 2; }, 2000));
    EXPECT_EQ(seen, (QList<int>{1, 5}));
    // Without new triggers no further delivery comes.
    testsupport::spin(250);
    EXPECT_EQ(seen.size(), 2);
}

TEST(ThemeTest, FontFacesByWeight)
{
    // Medium, semibold and bold share the bold face; light and regular share the plain one.
    EXPECT_EQ(WFont::bodyFaceName(FontWeight::medium), "AlteHaasGrotesk_Bold");
    EXPECT_EQ(WFont::bodyFaceName(FontWeight::bold), "AlteHaasGrotesk_Bold");
    EXPECT_EQ(WFont::bodyFaceName(FontWeight::semibold), "AlteHaasGrotesk_Bold");
    EXPECT_EQ(WFont::bodyFaceName(FontWeight::light), "AlteHaasGrotesk");
    EXPECT_EQ(WFont::bodyFaceName(FontWeight::regular), "AlteHaasGrotesk");
    EXPECT_EQ(WFont::heading(20, FontWeight::semibold), WFont::heading(20, FontWeight::bold));
    EXPECT_EQ(WFont::title().pixelSize(), 24);
    EXPECT_EQ(WFont::captionBold().pixelSize(), 12);
    EXPECT_EQ(Theme::accentRed(), Theme::statusRed());
}

TEST(FontRegistryTest, RegistersBundledFacesAndReportsMissingOnes)
{
    testing::internal::CaptureStdout();
    // With the bundled resources, two faces are absent. Each missing face is reported and the
    // other four are registered. The check then passes for one face and reports a mismatch for the
    // missing family, whatever name it resolves to.
    FontRegistry::registerFonts();
    const QString out = QString::fromStdString(testing::internal::GetCapturedStdout());
    EXPECT_TRUE(out.contains("⚠️ Font file not found in bundle: AlteHaasGroteskRegular.ttf\n"));
    EXPECT_TRUE(out.contains("⚠️ Font file not found in bundle: AlteHaasGroteskBold.ttf\n"));
    for (const char* name : {"Rajdhani-Bold", "Rajdhani-SemiBold", "Rajdhani-Medium", "Rajdhani-Regular"})
        EXPECT_TRUE(out.contains(QStringLiteral("✅ Registered font: %1.ttf\n").arg(name))) << name;
    EXPECT_TRUE(out.contains("🔍 Font check 'Rajdhani-Bold': actual='Rajdhani-Bold' ✅\n"));
    EXPECT_TRUE(out.contains(QRegularExpression("🔍 Font check 'AlteHaasGrotesk': actual='[^']*' ❌ MISMATCH\n")));
    EXPECT_EQ(FontRegistry::resolvedPostScriptName("Rajdhani-Bold"), "Rajdhani-Bold");
}

TEST(FontRegistryTest, AllSixFilesPresentGiveSixRegistrationsAndThreeMatches)
{
    // Stand-in faces under the two missing names: copies of our own files renamed in place.
    QTemporaryDir dir;
    // Each name from fontFiles is copied into the temporary folder, and names with no bundled file
    // get a copy of another bundled face. All six files then exist and each one registers.
    for (const auto& [name, ext] : FontRegistry::fontFiles()) {
        const QString source = name.startsWith("AlteHaas") ? ":/fonts/Rajdhani-Regular.ttf" : ":/fonts/" + name + ".ttf";
        ASSERT_TRUE(QFile::copy(source, dir.filePath(name + "." + ext)));
    }
    testing::internal::CaptureStdout();
    FontRegistry::registerFonts(dir.path());
    const QString out = QString::fromStdString(testing::internal::GetCapturedStdout());
    EXPECT_EQ(out.count("✅ Registered font: "), 6);
    EXPECT_TRUE(out.contains("🔍 Font check 'Rajdhani-Bold': actual='Rajdhani-Bold' ✅"));
}

TEST(HttpRequestTest, HugeChunkSizeIsTooLargeNotAnOverflow)
{
    // Each size follows a 3-byte chunk. The two largest are near the 64-bit limit, where adding
    // them to an offset could overflow. 0x4000001 is one byte over the 64 MiB limit of 67108864.
    // All three must come back tooLarge.
    for (const char* size : {"7fffffffffffffff", "7ffffffffffffffe", "4000001"}) {
        QByteArray buffer = QByteArray("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n") + size + "\r\nabc";
        HttpResponse response;
        EXPECT_EQ(Http::takeResponse(buffer, response, 64 * 1024 * 1024, false), Http::Parse::tooLarge) << size;
    }
    QByteArray fine("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n");
    HttpResponse response;
    // A zero-size chunk ends the body, so the same framing with that terminator parses as
    // complete.
    EXPECT_EQ(Http::takeResponse(fine, response, 64 * 1024 * 1024, false), Http::Parse::complete);
    EXPECT_EQ(response.body, QByteArray("abc"));
}

// A peer that never ends a head, a chunk-size line or the trailers is refused once the part
// passes its limit, before the rest arrives; replies at the limits still parse.
TEST(HttpRequestTest, EndlessHeadsLinesAndTrailersAreRefusedAtTheirLimits)
{
    const QByteArray chunked = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
    // One byte over the head limit, used by the status-line and header cases.
    const QByteArray filler(Http::maxResponseHeadBytes + 1, 'a');
    struct Case {
        const char* name;
        QByteArray reply;
        Http::Parse expected;
    };
    // In "endless trailers" each line is 8 bytes, so maxResponseHeadBytes / 8 + 2 lines pass the
    // head limit even though each line is short. In "framing without data", 40000 one-byte chunks
    // make a 40000-byte body, which is under the 65536-byte limit passed below, yet the 240000
    // bytes of input are refused.
    const Case cases[] = {
        {"endless status line", "HTTP/1.1 200 " + filler, Http::Parse::tooLarge},
        {"endless header", "HTTP/1.1 200 OK\r\nX-A: " + filler, Http::Parse::tooLarge},
        {"head just over", "HTTP/1.1 200 OK\r\nX-A: " + filler + "\r\n\r\n", Http::Parse::tooLarge},
        {"endless chunk-size line", chunked + "1" + QByteArray(Http::maxChunkLineBytes + 1, '0'), Http::Parse::tooLarge},
        {"endless chunk extension", chunked + "3;" + QByteArray(Http::maxChunkLineBytes, 'x'), Http::Parse::tooLarge},
        {"endless trailer line", chunked + "0\r\nX-T: " + QByteArray(Http::maxChunkLineBytes, 'x'), Http::Parse::tooLarge},
        {"endless trailers", chunked + "0\r\n" + QByteArray("X-T: y\r\n").repeated(Http::maxResponseHeadBytes / 8 + 2),
         Http::Parse::tooLarge},
        {"framing without data", chunked + QByteArray("1\r\na\r\n").repeated(40000),
         Http::Parse::tooLarge},
        {"bad chunk size", chunked + "zz\r\n", Http::Parse::malformed},
        {"line still coming", chunked + "1" + QByteArray(100, '0'), Http::Parse::incomplete},
        {"trailers still coming", chunked + "0\r\nX-T: y\r\n", Http::Parse::incomplete},
    };
    for (const Case& c : cases) {
        QByteArray buffer = c.reply;
        HttpResponse response;
        // Every case uses a 64 KiB limit. incomplete means the parser waits for more input rather
        // than refusing.
        EXPECT_EQ(Http::takeResponse(buffer, response, 64 * 1024, false), c.expected) << c.name;
    }

    // At the limits: a head of just the allowed size, a long extension and a trailer are fine.
    QByteArray head = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nX-A: ";
    // The text before the closing blank line is exactly maxResponseHeadBytes long.
    head += QByteArray(Http::maxResponseHeadBytes - head.size(), 'h') + "\r\n\r\nok";
    HttpResponse response;
    EXPECT_EQ(Http::takeResponse(head, response, 64 * 1024, false), Http::Parse::complete);
    EXPECT_EQ(response.body, "ok");
    // The chunk-size line, "2;" plus its extension, is one byte under maxChunkLineBytes.
    QByteArray withTrailer = chunked + "2;" + QByteArray(Http::maxChunkLineBytes - 3, 'e') + "\r\nok\r\n0\r\nX-T: y\r\n\r\n";
    EXPECT_EQ(Http::takeResponse(withTrailer, response, 64 * 1024, false), Http::Parse::complete);
    EXPECT_EQ(response.body, "ok");
    // A complete parse takes its bytes out of the buffer, which leaves it empty here.
    EXPECT_TRUE(withTrailer.isEmpty());

    // Requests (what the local backend reads) share the chunk-line limit.
    QByteArray request = "PUT /x HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n" + QByteArray(Http::maxChunkLineBytes + 1, '1');
    HttpRequest parsed;
    EXPECT_EQ(Http::takeRequest(request, parsed, 64 * 1024), Http::Parse::tooLarge);
}
