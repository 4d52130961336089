#pragma once

#include <QString>

// Captures what the process writes to standard output (the diagnostics' console) while it
// lives; the captured text is written through to the real standard output afterwards.
class StdoutCapture {
public:
    StdoutCapture();
    ~StdoutCapture();
    StdoutCapture(const StdoutCapture&) = delete;
    StdoutCapture& operator=(const StdoutCapture&) = delete;

    // Everything written so far.
    QString text() const;
    // The captured lines that start with `prefix`.
    QStringList lines(const QString& prefix) const;

private:
    int m_saved = -1;
    int m_file = -1;
};
