#pragma once

#include "batch/batchprogress.h"
#include "batch/batchrun.h"
#include "console/consolereport.h"

#include <QObject>
#include <QTimer>

#include <functional>
#include <vector>


// Converts a list of files through the batch model, as the window's Convert
// does, and tells a ConsoleReport what happens. Ends with ended(exitCode):
// 0 every file converted, 1 some failed, 130 after interrupt(). GUI thread
// (the thread with the event loop) only.
class ConsoleConvert : public QObject {
    Q_OBJECT
public:
    static constexpr int ExitFailed = ConsoleReport::ExitFailed;
    static constexpr int ExitInterrupted = ConsoleReport::ExitInterrupted;

    // The files' batch entries are read here; throws std::runtime_error when
    // the media library cannot be loaded.
    ConsoleConvert(const QList<QByteArray> &files, const EntryOptions &options, int simultaneous,
                   ConsoleReport &report, QObject *parent = nullptr);

    // An entry reached its outcome (done, failed or stopped).
    using Outcome = std::function<void(const BatchEntry &entry)>;
    void setOutcomeListener(Outcome listener) { m_outcome = std::move(listener); }

    // How long an encoder may show no progress (see BatchRun::setStallLimit).
    void setStallLimit(int seconds) { m_batch.setStallLimit(seconds); }

    void start();
    // As Stop in the window: the encoders finish what they write and keep
    // it, nothing new starts; ended(130) once the last encoder has ended.
    void interrupt();

    const BatchRun &batch() const { return m_batch; }

signals:
    void ended(int exitCode);

private:
    void entryChanged(int index);
    void showProgress(bool force);
    void end();

    BatchRun m_batch;
    ConsoleReport &m_report;
    BatchProgress m_progress;
    QTimer m_progressTimer;
    std::vector<EntryState> m_told;
    Outcome m_outcome;
    bool m_interrupted = false;
    bool m_ended = false;
};
