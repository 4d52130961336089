#pragma once

#include <QString>

// Text comparisons shared by the transcript analyzers.
namespace WordText {

// Lower case, with punctuation (Unicode P* categories) trimmed from both ends; inner
// punctuation stays ("Don't," -> "don't").
QString normalized(const QString& text);

// Number of user-perceived characters (grapheme clusters).
qsizetype characterCount(const QString& text);

} // namespace WordText
