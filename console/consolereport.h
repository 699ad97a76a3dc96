#pragma once

#include "batch/batchprogress.h"

#include <QList>

#include <QElapsedTimer>
#include <QFile>
#include <QString>

class QJsonObject;

#include <cstdio>

// What a conversion without a window tells: on a terminal, one updating
// progress line for the batch and a line per finished file; with JSON, one
// object per line on standard output ("started", "progress" at most twice a
// second, "done", "failed", "stopped", "summary"). Messages go to standard
// error. Paths are given as the exact bytes of their names: JSON's "file"
// and "output" are those names decoded for reading, and a name that is not
// valid UTF-8 also comes as "file_bytes" or "output_bytes", its bytes
// percent-encoded, for a script to find the very file.
class ConsoleReport {
public:
    // The shortest time between two progress reports.
    static constexpr qint64 ProgressMs = 500;

    ConsoleReport(std::FILE *out, std::FILE *err, bool json);

    void started(const QByteArray &file);
    // At most once every ProgressMs; `force` reports now (the last one).
    void progress(const BatchProgress::Summary &summary, bool force = false);
    void done(const QByteArray &file, const QByteArray &output);
    void failed(const QByteArray &file, const QString &reason);
    // Failed for a reason outside the file (a cluster task that ended
    // without a result), and tried once more.
    void retrying(const QByteArray &file, const QString &reason);
    // Stopped with Ctrl+C; `output` names what was kept, if anything.
    void stopped(const QByteArray &file, const QByteArray &output, const QString &reason);
    // The same for names known only as text.
    void started(const QString &file) { started(QFile::encodeName(file)); }
    void done(const QString &file, const QString &output) { done(QFile::encodeName(file), QFile::encodeName(output)); }
    void failed(const QString &file, const QString &reason) { failed(QFile::encodeName(file), reason); }
    void retrying(const QString &file, const QString &reason) { retrying(QFile::encodeName(file), reason); }
    void stopped(const QString &file, const QString &output, const QString &reason)
    {
        stopped(QFile::encodeName(file), QFile::encodeName(output), reason);
    }
    // The exit status of a run: every file converted, some failed, stopped by Ctrl+C.
    static constexpr int ExitConverted = 0;
    static constexpr int ExitFailed = 1;
    static constexpr int ExitInterrupted = 130;

    // The end of the batch: how many entries were converted, failed, stopped
    // or never begun (pending or converting: after Ctrl+C). Returns the run's
    // exit status.
    int summary(const QList<BatchEntry> &entries, bool interrupted);
    void message(const QString &text);

private:
    void line(const QString &text);
    void emitJson(const QJsonObject &object);
    void clearProgress();

    std::FILE *m_out;
    std::FILE *m_err;
    bool m_json;
    bool m_terminal;
    bool m_progressShown = false;
    QElapsedTimer m_lastProgress;
    QElapsedTimer m_began;
};
