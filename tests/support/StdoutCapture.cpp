/*
 * Sends file descriptor 1 into an unlinked temporary file for the object's lifetime. text rereads
 * the whole file with pread, which leaves the offset shared with descriptor 1 untouched. The
 * destructor restores the saved descriptor and echoes the captured text to the real output. If the
 * file cannot be made, nothing is redirected and text is empty.
 */
#include "support/StdoutCapture.h"

#include <QStringList>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>

StdoutCapture::StdoutCapture()
{
    // Output buffered before the redirect goes to the real stdout, not into the capture.
    std::fflush(stdout);
    char name[] = "/tmp/velmarinth-stdout-XXXXXX";
    m_file = ::mkstemp(name);
    if (m_file < 0)
        return;
    ::unlink(name);
    m_saved = ::dup(STDOUT_FILENO);
    ::dup2(m_file, STDOUT_FILENO);
}

StdoutCapture::~StdoutCapture()
{
    if (m_file < 0)
        return;
    // Buffered output must reach the file before descriptor 1 is switched back.
    std::fflush(stdout);
    ::dup2(m_saved, STDOUT_FILENO);
    ::close(m_saved);
    const QByteArray captured = text().toUtf8();
    std::fwrite(captured.constData(), 1, size_t(captured.size()), stdout);
    std::fflush(stdout);
    ::close(m_file);
}

QString StdoutCapture::text() const
{
    if (m_file < 0)
        return {};
    std::fflush(stdout);
    QByteArray bytes;
    char buffer[4096];
    for (off_t offset = 0;;) {
        const ssize_t n = ::pread(m_file, buffer, sizeof buffer, offset);
        if (n <= 0)
            break;
        bytes.append(buffer, n);
        offset += n;
    }
    return QString::fromUtf8(bytes);
}

QStringList StdoutCapture::lines(const QString& prefix) const
{
    QStringList matching;
    for (const QString& line : text().split(QLatin1Char('\n')))
        if (line.startsWith(prefix))
            matching.append(line);
    return matching;
}
