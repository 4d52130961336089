/*
 * Checks how DeepLink::joinSessionId finds a session id in a link. The link must use the app's
 * scheme in lowercase and have a lowercase "join" segment, in the host or in the path. The id is
 * the first non-empty segment after "join". The query, fragment and port are ignored. An id is
 * refused if it decodes to a path separator, a query mark, a dot segment or a space, or if it is
 * longer than 128 characters.
 */
#include "App/DeepLink.h"

#include <QList>
#include <gtest/gtest.h>

TEST(DeepLinkTest, JoinLinks)
{
    // Each pair is a link and the id it should give, or nullopt when no id should come out. For
    // example, "join//abc" skips the empty segment and gives "abc", while "join/abc/extra" stops
    // at "abc".
    const QList<QPair<QString, std::optional<QString>>> cases = {
        {"velmarinth://join/abc", "abc"},
        {"velmarinth://join/abc/extra", "abc"},
        {"velmarinth://join", std::nullopt},
        {"velmarinth://join/", std::nullopt},
        {"velmarinth:///join/abc", "abc"},
        {"velmarinth:/join/abc", "abc"},
        {"velmarinth://other/join/abc", "abc"},
        {"velmarinth://other/join", std::nullopt},
        {"velmarinth://other/abc", std::nullopt},
        {"velmarinth://join//abc", "abc"},
        {"velmarinth://join/abc?x=1#y", "abc"},
        {"velmarinth://join:8080/abc", "abc"},
        {"velmarinth://JOIN/abc", std::nullopt},
        {"Velmarinth://join/abc", std::nullopt},
        {"https://join/abc", std::nullopt},
        {"mailto:join/abc", std::nullopt},
        {"velmarinth://join/6F1C2B3A-0D4E-4F5A-8B6C-7D8E9FA0B1C2", "6F1C2B3A-0D4E-4F5A-8B6C-7D8E9FA0B1C2"},
        {"velmarinth://join/a.b_c~d-e", "a.b_c~d-e"},
        // Ids that would change a URL they go into are refused.
        {"velmarinth://join/a%2Fb", std::nullopt},
        {"velmarinth://join/a%3Fx=1", std::nullopt},
        {"velmarinth://join/..", std::nullopt},
        {"velmarinth://join/.", std::nullopt},
        {"velmarinth://join/%2E%2E", std::nullopt},
        {"velmarinth://join/%2e", std::nullopt},
        {"velmarinth://other/join/..", std::nullopt},
        {"velmarinth://join/...", "..."},
        {"velmarinth://join/.a", ".a"},
        {"velmarinth://join/" + QString(129, 'a'), std::nullopt},
        {"velmarinth://join/" + QString(128, 'a'), QString(128, 'a')},
        {"velmarinth://join/%20", std::nullopt},
    };
    // Streaming the link into the failure message names the case that failed, since all cases run
    // in one test.
    for (const auto& [url, expected] : cases)
        EXPECT_EQ(DeepLink::joinSessionId(url), expected) << url.toStdString();
}
