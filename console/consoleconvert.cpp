/*
 * Drives a BatchRun over files given on the command line and turns its signals into ConsoleReport
 * calls, so that each entry's outcome is reported once. The constructor reads every entry and
 * wires the batch's signals. start() begins the batch and a timer that reports progress every
 * ProgressMs. interrupt() stops the batch. end() is reached either when the batch finishes or when
 * the last encoder ends after an interrupt; it reports the summary once and emits ended with the
 * exit code.
 */
#include "console/consoleconvert.h"

#include "console/consolereport.h"

#include <QFile>

#include <stdexcept>

ConsoleConvert::ConsoleConvert(const QList<QByteArray> &files, const EntryOptions &options, int simultaneous,
                               ConsoleReport &report, QObject *parent)
    : QObject(parent), m_report(report)
{
    // Each entry as the window's list adds it: a file that cannot be read
    // is kept, and fails with its reason when its turn comes.
    for (const QByteArray &file : files) {
        std::optional<BatchEntry> entry = BatchRun::readEntry(file);
        // An empty entry is taken as the media library failing to load, and it ends the
        // construction with an exception.
        if (!entry)
            throw std::runtime_error("The media library (libmediainfo.so.0) could not be loaded");
        m_batch.add(std::move(*entry));
    }
    // One remembered state per entry, all starting as Pending, so that entryChanged reports an
    // outcome only when the state differs from what was last told.
    m_told.assign(size_t(m_batch.count()), EntryState::Pending);
    m_batch.setOptionsSource([options] { return options; });
    m_batch.setSimultaneous(simultaneous);
    connect(&m_batch, &BatchRun::entryStarted, this,
            [this](int index) { m_report.started(m_batch.entry(index).path); });
    connect(&m_batch, &BatchRun::entryChanged, this, &ConsoleConvert::entryChanged);
    connect(&m_batch, &BatchRun::finished, this, [this] { end(); });
    connect(&m_batch, &BatchRun::encodersEnded, this, [this] {
        if (m_interrupted)
            end();
    });
    m_progressTimer.setInterval(int(ConsoleReport::ProgressMs));
    connect(&m_progressTimer, &QTimer::timeout, this, [this] { showProgress(false); });
}

// An interrupt before start() with no encoder running has already called end(), which is why
// m_ended is checked first.
void ConsoleConvert::start()
{
    // Interrupted before it began: nothing starts.
    if (m_ended)
        return;
    m_progress.begin(m_batch.entries());
    m_batch.start();
    if (m_batch.isRunning())
        m_progressTimer.start();
}

void ConsoleConvert::interrupt()
{
    // A second Ctrl+C, or one after the run has ended, does nothing.
    if (m_interrupted || m_ended)
        return;
    m_interrupted = true;
    m_progressTimer.stop();
    if (m_batch.runningEncoders() > 0)
        m_report.message(QStringLiteral("Stopping: ffmpeg finishes the file it writes…"));
    m_batch.stop();
    // With no encoder running there is nothing to wait for, so the run ends here; otherwise the
    // encodersEnded connection ends it.
    if (m_batch.runningEncoders() == 0)
        end();
}

void ConsoleConvert::entryChanged(int index)
{
    const BatchEntry &entry = m_batch.entry(index);
    if (entry.state == m_told[size_t(index)])
        return;
    m_told[size_t(index)] = entry.state;
    // Uses the output's exact bytes when the entry holds them, and otherwise its text name
    // encoded.
    const QByteArray output = entry.outputPath.isEmpty() ? QFile::encodeName(entry.output) : entry.outputPath;
    switch (entry.state) {
    case EntryState::Done:
        m_report.done(entry.path, output);
        break;
    case EntryState::Failed:
        m_report.failed(entry.path, entry.reason);
        break;
    case EntryState::Stopped:
        m_report.stopped(entry.path, output, entry.reason);
        break;
    case EntryState::Pending:
    case EntryState::Converting:
        return;
    }
    if (m_outcome)
        m_outcome(entry);
    showProgress(false);
}

void ConsoleConvert::showProgress(bool force)
{
    if (!m_interrupted)
        m_report.progress(m_progress.summary(m_batch.entries()), force);
}

void ConsoleConvert::end()
{
    // Both finished and encodersEnded can reach this, so the guard keeps the summary and ended to
    // a single emission.
    if (m_ended)
        return;
    m_ended = true;
    m_progressTimer.stop();
    showProgress(true);
    emit ended(m_report.summary(m_batch.entries(), m_interrupted));
}
