/*
 * Writes a conversion's events to the output stream, either as one compact JSON object per line or
 * as readable lines, and writes messages to the error stream. On a terminal a single progress line
 * is redrawn in place. Any other line first erases it through clearProgress, so the two never
 * share a line. Progress is throttled to one report per ProgressMs unless forced. summary counts
 * the entries' final states and maps them to the exit status.
 */
#include "console/consolereport.h"

#include "batch/batchrun.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>

#include <unistd.h>

// A terminal is checked for only without JSON, since JSON never draws the progress line; the clock
// started here times the whole run for the summary.
ConsoleReport::ConsoleReport(std::FILE *out, std::FILE *err, bool json)
    : m_out(out), m_err(err), m_json(json), m_terminal(!json && ::isatty(::fileno(out)))
{
    m_began.start();
}

void ConsoleReport::emitJson(const QJsonObject &object)
{
    const QByteArray text = QJsonDocument(object).toJson(QJsonDocument::Compact);
    std::fwrite(text.constData(), 1, size_t(text.size()), m_out);
    std::fputc('\n', m_out);
    // A script reads each line as it comes.
    std::fflush(m_out);
}

namespace {

// The name under `key` as text, and under "<key>_bytes" its exact bytes
// percent-encoded where the text cannot hold them.
void insertName(QJsonObject &object, const QString &key, const QByteArray &name)
{
    const QString text = QFile::decodeName(name);
    object.insert(key, text);
    // When the bytes do not survive decoding and encoding back, as with a name that is not valid
    // UTF-8, the exact bytes are added percent-encoded, with slashes left as they are.
    if (QFile::encodeName(text) != name)
        object.insert(key + QStringLiteral("_bytes"), QString::fromLatin1(name.toPercentEncoding("/")));
}

QJsonObject event(const char *kind, const QByteArray &file)
{
    QJsonObject object{{QStringLiteral("event"), QLatin1String(kind)}};
    insertName(object, QStringLiteral("file"), file);
    return object;
}

} // namespace

void ConsoleReport::clearProgress()
{
    if (!m_progressShown)
        return;
    // A carriage return and the erase-to-end-of-line sequence remove the drawn progress line, so
    // the next text starts at the left edge.
    std::fputs("\r\033[K", m_out);
    m_progressShown = false;
}

void ConsoleReport::line(const QString &text)
{
    clearProgress();
    std::fputs(text.toLocal8Bit().constData(), m_out);
    std::fputc('\n', m_out);
    std::fflush(m_out);
}

void ConsoleReport::started(const QByteArray &file)
{
    // Text output says nothing at a file's start; only JSON reports it.
    if (m_json)
        emitJson(event("started", file));
}

void ConsoleReport::progress(const BatchProgress::Summary &summary, bool force)
{
    // Only a terminal gets the updating line; a pipe or a log gets the files' lines.
    if (!m_json && !m_terminal)
        return;
    // The first report, made before the timer has started, and forced reports always pass;
    // otherwise a report within ProgressMs of the last one is dropped.
    if (!force && m_lastProgress.isValid() && m_lastProgress.elapsed() < ProgressMs)
        return;
    m_lastProgress.start();
    if (m_json) {
        // Percent is rounded to one decimal: a fraction of 0.4567 gives qRound(456.7) = 457, then
        // 45.7. speed is null unless positive, and seconds_left is null when negative.
        emitJson({{QStringLiteral("event"), QStringLiteral("progress")},
                  {QStringLiteral("done"), summary.done},
                  {QStringLiteral("total"), summary.total},
                  {QStringLiteral("percent"), qRound(summary.fraction * 1000) / 10.0},
                  {QStringLiteral("speed"), summary.speed > 0 ? QJsonValue(summary.speed) : QJsonValue()},
                  {QStringLiteral("seconds_left"),
                   summary.secondsLeft >= 0 ? QJsonValue(qRound64(summary.secondsLeft)) : QJsonValue()}});
        return;
    }
    // No newline is written, so the next report overwrites this one; m_progressShown tells line
    // and message to erase it first.
    std::fputs("\r\033[K", m_out);
    std::fputs(BatchProgress::text(summary).toLocal8Bit().constData(), m_out);
    std::fflush(m_out);
    m_progressShown = true;
}

void ConsoleReport::done(const QByteArray &file, const QByteArray &output)
{
    if (m_json) {
        QJsonObject object = event("done", file);
        insertName(object, QStringLiteral("output"), output);
        emitJson(object);
    } else {
        line(QStringLiteral("done    %1 -> %2").arg(QFile::decodeName(file), QFile::decodeName(output)));
    }
}

void ConsoleReport::failed(const QByteArray &file, const QString &reason)
{
    if (m_json) {
        QJsonObject object = event("failed", file);
        object.insert(QStringLiteral("reason"), reason);
        emitJson(object);
    } else {
        // Newlines in the reason become "; " so that each file stays on one line.
        line(QStringLiteral("failed  %1: %2")
                 .arg(QFile::decodeName(file), QString(reason).replace(QLatin1Char('\n'), QLatin1String("; "))));
    }
}

void ConsoleReport::retrying(const QByteArray &file, const QString &reason)
{
    if (m_json) {
        // A retry is written as a failed event and differs from a final failure only by the
        // retrying flag.
        QJsonObject object = event("failed", file);
        object.insert(QStringLiteral("reason"), reason);
        object.insert(QStringLiteral("retrying"), true);
        emitJson(object);
    } else {
        line(QStringLiteral("failed  %1: %2; trying it once more").arg(QFile::decodeName(file), reason));
    }
}

void ConsoleReport::stopped(const QByteArray &file, const QByteArray &output, const QString &reason)
{
    if (m_json) {
        QJsonObject object = event("stopped", file);
        object.insert(QStringLiteral("reason"), reason);
        // The output name is left out when nothing was kept.
        if (!output.isEmpty())
            insertName(object, QStringLiteral("output"), output);
        emitJson(object);
    } else {
        line(QStringLiteral("stopped %1: %2").arg(QFile::decodeName(file), reason));
    }
}

int ConsoleReport::summary(const QList<BatchEntry> &entries, bool interrupted)
{
    int converted = 0, failed = 0, stopped = 0, notStarted = 0;
    for (const BatchEntry &entry : entries) {
        switch (entry.state) {
        case EntryState::Done: ++converted; break;
        case EntryState::Failed: ++failed; break;
        case EntryState::Stopped: ++stopped; break;
        case EntryState::Pending:
        // After an interrupt, an entry still converting counts as not started.
        case EntryState::Converting: ++notStarted; break;
        }
    }
    const double seconds = m_began.elapsed() / 1000.0;
    if (m_json) {
        emitJson({{QStringLiteral("event"), QStringLiteral("summary")},
                  {QStringLiteral("converted"), converted},
                  {QStringLiteral("failed"), failed},
                  {QStringLiteral("stopped"), stopped},
                  {QStringLiteral("not_started"), notStarted},
                  {QStringLiteral("interrupted"), interrupted},
                  {QStringLiteral("seconds"), qRound(seconds * 10) / 10.0}});
    } else {
        QString text = QStringLiteral("%1 converted, %2 failed").arg(converted).arg(failed);
        if (interrupted)
            text += QStringLiteral(", %1 stopped, %2 not started (interrupted)").arg(stopped).arg(notStarted);
        line(text + QStringLiteral(" in %1 s").arg(seconds, 0, 'f', 1));
    }
    // Interruption takes precedence over failure: an interrupted run with two failed files still
    // returns 130.
    return interrupted ? ExitInterrupted : failed > 0 ? ExitFailed : ExitConverted;
}

void ConsoleReport::message(const QString &text)
{
    clearProgress();
    // Standard output is flushed before the message goes to standard error, so the two keep their
    // order when they share a terminal.
    std::fflush(m_out);
    std::fprintf(m_err, "halvora: %s\n", text.toLocal8Bit().constData());
    std::fflush(m_err);
}
