#pragma once

#include "batch/batchprogress.h"
#include "batch/batchrun.h"
#include "console/slurmjob.h"

#include <QElapsedTimer>
#include <QHash>
#include <QObject>
#include <QStringList>
#include <QTimer>

#include <vector>

class ConsoleReport;

// Converts the files on a Slurm cluster: writes the job folder, submits one
// array job with a task per file (the same program, converting one entry),
// and follows the tasks through their result files and squeue, telling a
// ConsoleReport as a local run does. A task that ends without a result
// (cancelled, its node failed) is reported failed with Slurm's reason and,
// unless told otherwise, submitted once more; one that refused its job
// folder is not. While the tasks wait in the queue with none running, Slurm's
// reason is told whenever it changes, and after Settings::waitSeconds of
// that the job is cancelled and its files fail with the reason. Slurm is
// driven through its commands (sbatch, squeue, scancel, sacct), found on
// PATH. Ends with ended(exitCode): 0 all converted, 1 some failed, 130 after
// interrupt().
class SlurmDriver : public QObject {
    Q_OBJECT
public:
    struct Settings {
        int limit = 0; // tasks at once; 0: no cap
        QList<QByteArray> sbatchArguments;
        bool retry = true;
        int waitSeconds = 30 * 60; // 0: no limit
        QByteArray program; // what each task runs: the installed program
    };

    static constexpr int PollMs = 1000;
    // A task missing from squeue this many times in a row, without a result, has ended without one.
    static constexpr int MissingPolls = 2;
    // How long the tasks wait, none running, before Slurm's reason is told:
    // the moment between one task's end and the next one's start says nothing.
    static constexpr int TellWaitAfterMs = 10000;

    // Reads the files' playing times for the progress; throws std::runtime_error
    // when the media library cannot be loaded.
    SlurmDriver(const SlurmJob::Snapshot &snapshot, const Settings &settings, ConsoleReport &report,
                QObject *parent = nullptr);

    // Writes the job folder and submits; ended(1) after telling why when that failed.
    void start();
    // Cancels the job's tasks; ended(130) then.
    void interrupt();

    QByteArray jobFolder() const { return m_jobFolder; }

signals:
    void ended(int exitCode);

private:
    struct Task {
        QByteArray jobTask;  // "JOB_INDEX" of its latest submission
        bool startedTold = false;
        bool retried = false;
        int missing = 0;
        bool settled = false;
    };

    // Submits the indices as one array job; its id, empty when sbatch failed.
    QByteArray submit(const QString &indices);
    void poll();
    struct Listed {
        QByteArray state;
        QString reason; // why it waits, as squeue's %r says
    };
    // The tasks squeue lists by "JOB_INDEX"; no value, and why in *error, when squeue failed.
    std::optional<QHash<QByteArray, Listed>> listed(QString *error) const;
    // Tells Slurm's reason for the wait when it changes, and gives up after the limit.
    void watchWaiting(const std::optional<QHash<QByteArray, Listed>> &live, const QString &squeueError, bool moved);
    void giveUp(const QString &reason);
    // The submitted jobs' ids, as scancel takes them.
    QStringList jobList() const;
    // Settles the task from the result it wrote; false when it wrote none.
    bool settleFromResult(int index);
    void endedWithoutResult(int index);
    QByteArray taskLog(int index) const;
    QString slurmReason(int index) const;
    void settle(int index, EntryState state, const QString &output, const QString &reason);
    void showProgress(bool force);
    void finish();

    SlurmJob::Snapshot m_snapshot;
    Settings m_settings;
    ConsoleReport &m_report;
    QByteArray m_jobFolder;
    QList<QByteArray> m_jobs;
    QList<BatchEntry> m_entries;
    std::vector<Task> m_tasks;
    BatchProgress m_progress;
    QTimer m_timer;
    // Since when no task has run or ended; the reason last told for that.
    QElapsedTimer m_waiting;
    QString m_toldReason;
    bool m_interrupted = false;
    bool m_ended = false;
};
