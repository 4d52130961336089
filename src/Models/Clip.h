/*
 * Defines the export choices for a clip, namely how much disfluent speech to cut and how captions
 * are produced, together with a suggested clip, the export settings and the clip built from both.
 * The EnumStrings specializations pair each enumerator with the text it maps to. A ClipSuggestion
 * becomes a Clip through Clip::from, which copies the suggestion's span, title and speaker and
 * attaches the options.
 */
#pragma once

#include "Models/Transcript.h"

#include <QString>
#include <QUuid>
#include <optional>
#include <set>
#include <vector>

enum class DisfluencyRemovalLevel { none, fillersOnly, fillersAndFalseStarts, aggressive };
template <>
struct EnumStrings<DisfluencyRemovalLevel> {
    static constexpr std::array values{
        std::pair{DisfluencyRemovalLevel::none, "None"},
        std::pair{DisfluencyRemovalLevel::fillersOnly, "Fillers Only"},
        std::pair{DisfluencyRemovalLevel::fillersAndFalseStarts, "Fillers + False Starts"},
        std::pair{DisfluencyRemovalLevel::aggressive, "All Disfluencies"}};
};
std::set<WordTag> removedTags(DisfluencyRemovalLevel level);
QString levelDescription(DisfluencyRemovalLevel level);

enum class CaptionStyle { none, srt, vtt, burnIn };
template <>
struct EnumStrings<CaptionStyle> {
    static constexpr std::array values{std::pair{CaptionStyle::none, "None"}, std::pair{CaptionStyle::srt, "SRT File"},
                                       std::pair{CaptionStyle::vtt, "VTT File"},
                                       std::pair{CaptionStyle::burnIn, "Burn-in"}};
};
QString captionStyleDescription(CaptionStyle style);

struct ClipSuggestion {
    QUuid id;
    QString title;
    QString reason;
    double score = 0;
    double startTime = 0;
    double endTime = 0;
    std::optional<Speaker> speaker;
    std::vector<QString> topicKeywords;

    /* endTime minus startTime; nothing here keeps this value non-negative. */
    double duration() const { return endTime - startTime; }
    bool operator==(const ClipSuggestion&) const = default;
};

struct ExportOptions {
    /* A default-built ExportOptions removes fillers only and writes an SRT caption file. */
    DisfluencyRemovalLevel disfluencyRemoval = DisfluencyRemovalLevel::fillersOnly;
    CaptionStyle captionStyle = CaptionStyle::srt;
    bool compressGaps = true;
    double gapThreshold = 1.5;
    double gapTargetDuration = 0.4;
    QString outputFormat = QStringLiteral("mp4");

    bool operator==(const ExportOptions&) const = default;
};

struct Clip {
    QUuid id;
    QString title;
    double startTime = 0;
    double endTime = 0;
    std::optional<Speaker> speaker;
    ExportOptions exportOptions;
    std::optional<QString> exportedURL;
    /* Clip::from leaves these at not exporting, zero progress and no exported file. */
    bool isExporting = false;
    double exportProgress = 0;

    static Clip from(const ClipSuggestion& suggestion, const ExportOptions& options);
    bool operator==(const Clip&) const = default;
};
