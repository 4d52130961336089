#include "Services/Post/WordText.h"

#include <QTextBoundaryFinder>
#include <algorithm>

namespace {
// Width in UTF-16 units of the code point starting at `i`, or ending at `end`.
bool isPunctAt(const QString& s, qsizetype i, qsizetype* width)
{
    const QChar c = s.at(i);
    if (c.isHighSurrogate() && i + 1 < s.size() && s.at(i + 1).isLowSurrogate()) {
        *width = 2;
        return QChar::isPunct(QChar::surrogateToUcs4(c, s.at(i + 1)));
    }
    *width = 1;
    return c.isPunct();
}

bool isPunctBefore(const QString& s, qsizetype end, qsizetype* width)
{
    const QChar c = s.at(end - 1);
    if (c.isLowSurrogate() && end >= 2 && s.at(end - 2).isHighSurrogate()) {
        *width = 2;
        return QChar::isPunct(QChar::surrogateToUcs4(s.at(end - 2), c));
    }
    *width = 1;
    return c.isPunct();
}
} // namespace

namespace WordText {

QString normalized(const QString& text)
{
    const QString lower = text.toLower();
    qsizetype begin = 0;
    qsizetype end = lower.size();
    qsizetype width = 0;
    while (begin < end && isPunctAt(lower, begin, &width))
        begin += width;
    while (end > begin && isPunctBefore(lower, end, &width))
        end -= width;
    if (begin == 0 && end == lower.size())
        return lower;
    return lower.mid(begin, end - begin);
}

qsizetype characterCount(const QString& text)
{
    // Below U+0300 every UTF-16 unit is a character of its own (no combining marks,
    // no surrogates), which covers nearly all words.
    if (std::all_of(text.cbegin(), text.cend(), [](QChar c) { return c.unicode() < 0x300; }))
        return text.size();
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype count = 0;
    while (finder.toNextBoundary() > 0)
        ++count;
    return count;
}

} // namespace WordText
