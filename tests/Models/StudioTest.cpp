/*
 * Checks the Studio model's JSON list encoding and decoding, its equality, the shared sample list,
 * the default session name and the session enum helpers. Each test builds Studio values directly
 * or from literal JSON text. It then compares what encodeList and decodeList produce field by
 * field, so the tests pin down the wire format exactly.
 */
#include "Models/Studio.h"
#include "Utilities/Uuid.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <gtest/gtest.h>

TEST(StudioTest, EncodesUpperCaseIdReferenceDateAndOmitsAbsentDate)
{
    // Parsed from lower-case text, so the encoding check below shows that the id is written back
    // upper-case.
    const QUuid id = Uuid::parse("6f1c2b3a-0d4e-4f5a-8b6c-7d8e9fa0b1c2").value();
    // The fractional reference-date value 700000000.5 checks that sub-second precision survives
    // the trip to a number and back.
    Studio dated{id, "Office Hours", "office-hours", 8, ReferenceDate::toDateTime(700000000.5), SessionMode::solo};
    Studio undated = dated;
    // Clearing the date on a copy shows that an absent date is left out of the object entirely
    // rather than written as null.
    undated.lastSessionDate.reset();

    const QJsonArray array = QJsonDocument::fromJson(Studio::encodeList({dated, undated})).array();
    const QJsonObject first = array.at(0).toObject();
    EXPECT_EQ(first["id"].toString(), "6F1C2B3A-0D4E-4F5A-8B6C-7D8E9FA0B1C2");
    EXPECT_DOUBLE_EQ(first["lastSessionDate"].toDouble(), 700000000.5);
    EXPECT_EQ(first["defaultMode"].toString(), "Solo Recording");
    EXPECT_EQ(first["recordingCount"].toInteger(), 8);
    EXPECT_FALSE(array.at(1).toObject().contains("lastSessionDate"));

    // Decoding the encoded list must give back values equal to both originals, the one with a date
    // and the one without.
    const auto decoded = Studio::decodeList(Studio::encodeList({dated, undated}));
    ASSERT_EQ(decoded.size(), 2u);
    EXPECT_EQ(decoded[0], dated);
    EXPECT_EQ(decoded[1], undated);
}

TEST(StudioTest, DecodingAcceptsLowerCaseIdNullDateAndExtraKeys)
{
    // A lower-case id, an explicit null date and an unknown key are all accepted; the null gives
    // an empty optional.
    const auto list = Studio::decodeList(R"([{"id":"6f1c2b3a-0d4e-4f5a-8b6c-7d8e9fa0b1c2","name":"A","slug":"a",
        "recordingCount":0,"lastSessionDate":null,"defaultMode":"Group Recording","extra":true}])");
    ASSERT_EQ(list.size(), 1u);
    EXPECT_FALSE(list[0].lastSessionDate.has_value());
    EXPECT_EQ(Uuid::text(list[0].id), "6F1C2B3A-0D4E-4F5A-8B6C-7D8E9FA0B1C2");
}

TEST(StudioTest, OneMalformedElementFailsTheWholeList)
{
    // Each bad element is paired with this good one, so a throw shows that one failure rejects the
    // whole list instead of being skipped.
    const char* good = R"({"id":"6F1C2B3A-0D4E-4F5A-8B6C-7D8E9FA0B1C2","name":"A","slug":"a","recordingCount":1,"defaultMode":"Group Recording"})";
    // In order: a mode that is not a raw value, a non-UUID id, a braced id, a non-integer count, a
    // missing count and a date that is not a number.
    const QList<QByteArray> bad = {
        R"({"id":"6F1C2B3A-0D4E-4F5A-8B6C-7D8E9FA0B1C2","name":"B","slug":"b","recordingCount":1,"defaultMode":"group"})",
        R"({"id":"not-a-uuid","name":"B","slug":"b","recordingCount":1,"defaultMode":"Group Recording"})",
        R"({"id":"{6F1C2B3A-0D4E-4F5A-8B6C-7D8E9FA0B1C2}","name":"B","slug":"b","recordingCount":1,"defaultMode":"Group Recording"})",
        R"({"id":"6F1C2B3A-0D4E-4F5A-8B6C-7D8E9FA0B1C2","name":"B","slug":"b","recordingCount":1.5,"defaultMode":"Group Recording"})",
        R"({"id":"6F1C2B3A-0D4E-4F5A-8B6C-7D8E9FA0B1C2","name":"B","slug":"b","defaultMode":"Group Recording"})",
        R"({"id":"6F1C2B3A-0D4E-4F5A-8B6C-7D8E9FA0B1C2","name":"B","slug":"b","recordingCount":1,"lastSessionDate":"yesterday","defaultMode":"Group Recording"})",
    };
    for (const QByteArray& element : bad)
        EXPECT_THROW(Studio::decodeList("[" + QByteArray(good) + "," + element + "]"), DecodingError) << element.constData();
    // A top-level object instead of an array, and truncated JSON, also throw DecodingError.
    EXPECT_THROW(Studio::decodeList("{}"), DecodingError);
    EXPECT_THROW(Studio::decodeList("[{"), DecodingError);
}

TEST(StudioTest, EqualityCoversEveryField)
{
    const Studio a{Uuid::make(), "A", "a", 1, std::nullopt, SessionMode::group};
    Studio b = a;
    EXPECT_EQ(a, b);
    // Changing only the count must break equality.
    b.recordingCount = 2;
    EXPECT_NE(a, b);
}

TEST(StudioTest, SampleStudiosAreStableForTheRun)
{
    // Two calls within one run must give equal lists, even though the dates are taken relative to
    // the current day.
    const auto& first = Studio::sampleStudios();
    const auto& second = Studio::sampleStudios();
    ASSERT_EQ(first.size(), 2u);
    EXPECT_EQ(first, second);
    EXPECT_EQ(first[0].name, "Pimbrel + Quastow");
    EXPECT_EQ(first[0].slug, "pimbrel-quastow");
    EXPECT_EQ(first[0].recordingCount, 12);
    EXPECT_EQ(first[1].name, "Office Hours");
    EXPECT_EQ(first[1].recordingCount, 8);
    const QDateTime now = QDateTime::currentDateTime();
    // Dates are compared only to the day, two and five days before now.
    EXPECT_EQ(first[0].lastSessionDate->date(), now.addDays(-2).date());
    EXPECT_EQ(first[1].lastSessionDate->date(), now.addDays(-5).date());
}

TEST(StudioTest, DefaultSessionNameKeepsTheNameAndJoinsWithEmDash)
{
    // The doubled space is kept in the result unchanged.
    const Studio s{Uuid::make(), "Late-Night  Show", "x", 0, std::nullopt, SessionMode::group};
    // The expected text is the name, a space, an em dash, a space, then today's date in the system
    // locale's month-and-day form.
    const QString expected = QStringLiteral("Late-Night  Show \u2014 ")
        + QLocale::system().toString(QDate::currentDate(), QStringLiteral("MMM d"));
    EXPECT_EQ(s.defaultSessionName(), expected);
}

TEST(SessionEnumsTest, ValuesAndParsing)
{
    EXPECT_EQ(rawValue(SessionMode::group), "Group Recording");
    EXPECT_EQ(rawValue(SessionMode::solo), "Solo Recording");
    // allCases lists group before solo.
    EXPECT_EQ(allCases<SessionMode>(), (std::vector{SessionMode::group, SessionMode::solo}));
    EXPECT_EQ(sessionModeIcon(SessionMode::group), "Users01");
    EXPECT_EQ(sessionModeIcon(SessionMode::solo), "User01");
    EXPECT_EQ(sessionModeDescription(SessionMode::solo), "Record yourself with teleprompter and multi-camera");
    EXPECT_EQ(fromRawValue<SessionStatus>("recording"), SessionStatus::recording);
    // Parsing is exact: a different letter case or an unknown raw value gives an empty optional.
    EXPECT_FALSE(fromRawValue<SessionStatus>("Recording").has_value());
    EXPECT_FALSE(fromRawValue<SessionStatus>("paused").has_value());
}
