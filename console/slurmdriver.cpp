/*
 * Drives a conversion on a Slurm cluster. The constructor reads each file's entry. start() writes
 * the job folder and submits one array job, and from then a one-second timer calls poll(). poll()
 * settles each task from its result file, or follows its state in squeue. Each Task holds its
 * latest "JOB_INDEX", whether its start was told, its retry, and how many polls it went missing.
 * m_jobs collects every submitted job id, so squeue and scancel cover retries too. watchWaiting()
 * times queue waits and may call giveUp(). giveUp(), interrupt() and the last settled task all end
 * in finish(), which runs once.
 */
#include "console/slurmdriver.h"

#include "console/consolereport.h"

#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>

#include <algorithm>
#include <stdexcept>

namespace {

// The result of one Slurm command: whether it ran to a zero exit, with its standard output and its
// trimmed standard error.
struct Outcome {
    bool ran = false; // started and ended by itself with exit code 0
    QByteArray out;
    QByteArray err;
};

// Runs one of Slurm's commands (no shell) and waits for it.
Outcome slurmCommand(const QString &program, const QStringList &arguments, int timeoutMs = 30000)
{
    // No shell is involved: the program is looked up on PATH and each argument is passed as it is,
    // so blanks in a path stay inside one argument.
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // The task finds its job folder where it starts, not where this run was started.
    env.remove(QStringLiteral("HALVORA_CALLER_FOLDER"));
    process.setProcessEnvironment(env);
    process.start(program, arguments);
    Outcome outcome;
    // Each wait has its own timeout, so one call may block for up to twice timeoutMs.
    if (!process.waitForStarted(timeoutMs)) {
        outcome.err = process.errorString().toLocal8Bit();
        return outcome;
    }
    // A command that hangs is killed and reaped before returning, and its output is dropped.
    if (!process.waitForFinished(timeoutMs)) {
        process.kill();
        process.waitForFinished();
        outcome.err = "it did not answer";
        return outcome;
    }
    outcome.out = process.readAllStandardOutput();
    outcome.err = process.readAllStandardError().trimmed();
    // A crash or a non-zero exit counts as not run, even when output was printed. Callers then
    // show err, or out when err is empty.
    outcome.ran = process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
    return outcome;
}

QString text(const QByteArray &bytes)
{
    return QString::fromLocal8Bit(bytes);
}

QString duration(int seconds)
{
    // Example: 1800 gives "30 min", and 90 gives "90 s".
    return seconds % 60 == 0 ? QStringLiteral("%1 min").arg(seconds / 60) : QStringLiteral("%1 s").arg(seconds);
}

} // namespace

// Every file must yield an entry. A missing one is taken as the media library failing to load, and
// the throw leaves no driver. m_tasks is sized to match, so a Task and its entry share an index.
SlurmDriver::SlurmDriver(const SlurmJob::Snapshot &snapshot, const Settings &settings, ConsoleReport &report,
                         QObject *parent)
    : QObject(parent), m_snapshot(snapshot), m_settings(settings), m_report(report)
{
    for (const QByteArray &file : snapshot.files) {
        const std::optional<BatchEntry> entry = BatchRun::readEntry(file);
        if (!entry)
            throw std::runtime_error("The media library (libmediainfo.so.0) could not be loaded");
        m_entries << *entry;
    }
    m_tasks.resize(size_t(m_entries.size()));
    // The timer is only connected here; start() runs it after a successful submit.
    m_timer.setInterval(PollMs);
    connect(&m_timer, &QTimer::timeout, this, &SlurmDriver::poll);
}

void SlurmDriver::start()
{
    // Interrupted before it began: nothing is submitted.
    if (m_ended)
        return;
    // Any failure to write the folder is shown, and the run ends with ExitFailed before anything
    // is submitted.
    try {
        m_jobFolder = SlurmJob::create(m_snapshot, m_settings.program);
    } catch (const std::exception &error) {
        m_report.message(QString::fromLocal8Bit(error.what()));
        m_ended = true;
        emit ended(ConsoleReport::ExitFailed);
        return;
    }
    // Example: 10 files with limit 4 give "0-9%4", indices 0 to 9 with at most 4 running. In
    // "%%1", arg() fills %1 and leaves the first '%' in place.
    QString indices = QStringLiteral("0-%1").arg(m_entries.size() - 1);
    if (m_settings.limit > 0)
        indices += QStringLiteral("%%1").arg(m_settings.limit);
    const QByteArray job = submit(indices);
    // A refused submission leaves nothing to follow, so the folder just written is removed.
    if (job.isEmpty()) {
        SlurmJob::remove(m_jobFolder, int(m_tasks.size()));
        m_ended = true;
        emit ended(ConsoleReport::ExitFailed);
        return;
    }
    // Ids take the "JOB_INDEX" form that squeue prints for array tasks, such as "4711_7". These
    // ids are the keys poll() looks up.
    for (int index = 0; index < int(m_tasks.size()); ++index)
        m_tasks[size_t(index)].jobTask = job + '_' + QByteArray::number(index);
    m_report.message(QStringLiteral("Submitted job %1 (%2 tasks); its folder is %3")
                         .arg(text(job))
                         .arg(m_entries.size())
                         .arg(QFile::decodeName(m_jobFolder)));
    // Progress, the wait clock and polling all start only after a successful submit.
    m_progress.begin(m_entries);
    m_waiting.start();
    m_timer.start();
}

QByteArray SlurmDriver::submit(const QString &indices)
{
    // --parsable makes sbatch print just the id. --chdir starts each task in the job folder.
    // --output uses the array's %A and %a, the same names logPath() builds.
    QStringList arguments{QStringLiteral("--parsable"), QStringLiteral("--job-name=halvora"),
                          QStringLiteral("--array=") + indices,
                          QStringLiteral("--chdir=") + QFile::decodeName(m_jobFolder),
                          QStringLiteral("--output=") + QFile::decodeName(SlurmJob::logPattern(m_jobFolder))};
    // The user's sbatch arguments go after the driver's own and before the script path.
    for (const QByteArray &argument : m_settings.sbatchArguments)
        arguments << QString::fromLocal8Bit(argument);
    arguments << QFile::decodeName(SlurmJob::scriptPath(m_jobFolder));
    const Outcome outcome = slurmCommand(QStringLiteral("sbatch"), arguments);
    // "JOB" or "JOB;CLUSTER".
    const QByteArray job = outcome.out.trimmed().split(';').value(0);
    bool number = false;
    job.toLongLong(&number);
    if (!outcome.ran || !number) {
        m_report.message(QStringLiteral("sbatch could not submit the job: %1")
                             .arg(text(outcome.err.isEmpty() ? outcome.out.trimmed() : outcome.err)));
        return QByteArray();
    }
    // Every id is kept, retries included, so squeue and scancel reach every task.
    m_jobs << job;
    return job;
}

std::optional<QHash<QByteArray, SlurmDriver::Listed>> SlurmDriver::listed(QString *error) const
{
    QStringList jobs;
    for (const QByteArray &job : m_jobs)
        jobs << text(job);
    // -h drops the header, and -r lists array tasks one per line. The format prints the
    // "JOB_INDEX" id, the state and the reason.
    const Outcome outcome = slurmCommand(QStringLiteral("squeue"),
                                         {QStringLiteral("-h"), QStringLiteral("-r"), QStringLiteral("-j"),
                                          jobs.join(QLatin1Char(',')), QStringLiteral("-o"), QStringLiteral("%i %T %r")});
    if (!outcome.ran) {
        *error = text(outcome.err.isEmpty() ? outcome.out.trimmed() : outcome.err);
        return std::nullopt;
    }
    QHash<QByteArray, Listed> tasks;
    for (const QByteArray &line : outcome.out.split('\n')) {
        // The reason is the rest of the line: it may hold blanks.
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (fields.size() >= 2)
            tasks.insert(fields[0], Listed{fields[1], text(fields.mid(2).join(' '))});
    }
    return tasks;
}

// On each tick, a result file settles its task whether or not squeue answered. Only for tasks
// without one is squeue's state used.
void SlurmDriver::poll()
{
    if (m_ended)
        return;
    QString squeueError;
    const std::optional<QHash<QByteArray, Listed>> live = listed(&squeueError);
    // Whether a task ran or ended since the last look.
    bool moved = false;
    for (int index = 0; index < int(m_tasks.size()); ++index) {
        Task &task = m_tasks[size_t(index)];
        if (task.settled)
            continue;
        // Results come first, because a task that wrote its result may still be listed in the
        // queue. A task whose start was never seen is told started before done or failed.
        if (const std::optional<SlurmJob::Result> result = SlurmJob::readResult(m_jobFolder, index)) {
            moved = true;
            if (!task.startedTold)
                m_report.started(QFile::decodeName(m_snapshot.files[index]));
            task.startedTold = true;
            if (result->state == QLatin1String("done"))
                settle(index, EntryState::Done, result->output, result->reason);
            else
                settle(index, EntryState::Failed, result->output, result->reason);
            continue;
        }
        // Without an answer from squeue nothing is known of the others.
        if (!live)
            continue;
        // value() on a missing key gives an empty Listed, so an empty state means the task is not
        // in the queue.
        const QByteArray state = live->value(task.jobTask).state;
        if (!state.isEmpty()) {
            // Being listed resets the count, so only polls missed in a row add up to MissingPolls.
            task.missing = 0;
            // Any state but PENDING, such as RUNNING, counts as movement and restarts the wait
            // clock.
            moved = moved || state != "PENDING";
            if (state == "RUNNING" && !task.startedTold) {
                task.startedTold = true;
                m_entries[index].state = EntryState::Converting;
                m_report.started(QFile::decodeName(m_snapshot.files[index]));
            }
            if (state == "RUNNING")
                m_entries[index].percent = SlurmJob::readPercent(m_jobFolder, index);
            continue;
        }
        // Gone from the queue: its result may still be on its way through
        // the shared file system.
        if (++task.missing >= MissingPolls) {
            moved = true;
            endedWithoutResult(index);
        }
    }
    showProgress(false);
    // Waiting is judged after the tasks, so movement seen in this tick counts. giveUp() may end
    // the run in there, hence the check that follows.
    watchWaiting(live, squeueError, moved);
    if (m_ended)
        return;
    // A retried task is unsettled again, so it keeps the run going until its new submission
    // settles.
    if (std::all_of(m_tasks.begin(), m_tasks.end(), [](const Task &task) { return task.settled; }))
        finish();
}

void SlurmDriver::watchWaiting(const std::optional<QHash<QByteArray, Listed>> &live, const QString &squeueError,
                               bool moved)
{
    // Any movement restarts the wait clock.
    if (moved) {
        m_waiting.restart();
        // Told again should the tasks come to wait once more.
        m_toldReason.clear();
        return;
    }
    // Why the tasks wait: squeue's reason for the first of them pending (an
    // array's tasks share theirs).
    QString reason;
    // A squeue that does not answer becomes the reason to tell. Since nothing moved, that time
    // counts toward the limit too.
    if (!live) {
        reason = QStringLiteral("squeue did not answer: %1").arg(squeueError);
    } else {
        const auto pending = std::find_if(m_tasks.begin(), m_tasks.end(), [&live](const Task &task) {
            return !task.settled && live->value(task.jobTask).state == "PENDING";
        });
        // Nothing pending (a task between the queue and its result): no wait to tell.
        if (pending == m_tasks.end())
            return;
        reason = live->value(pending->jobTask).reason;
        // "None": just queued, not yet looked at by the scheduler.
        if (reason == QLatin1String("None"))
            reason.clear();
    }
    // Each distinct reason is told once, and only after TellWaitAfterMs of waiting. An empty
    // reason is never told.
    if (!reason.isEmpty() && reason != m_toldReason && m_waiting.elapsed() >= TellWaitAfterMs) {
        m_toldReason = reason;
        const QString limit = m_settings.waitSeconds > 0
                                ? QStringLiteral(" (giving up after %1 with no task run)").arg(duration(m_settings.waitSeconds))
                                : QString();
        m_report.message(QStringLiteral("The job waits in Slurm's queue: %1%2").arg(reason, limit));
    }
    // The limit also applies while the reason is empty. giveUp() then names the last reason told,
    // if any.
    if (m_settings.waitSeconds > 0 && m_waiting.elapsed() >= qint64(m_settings.waitSeconds) * 1000)
        giveUp(reason.isEmpty() ? m_toldReason : reason);
}

QStringList SlurmDriver::jobList() const
{
    QStringList jobs;
    for (const QByteArray &job : m_jobs)
        jobs << text(job);
    return jobs;
}

bool SlurmDriver::settleFromResult(int index)
{
    const std::optional<SlurmJob::Result> result = SlurmJob::readResult(m_jobFolder, index);
    if (!result)
        return false;
    settle(index, result->state == QLatin1String("done") ? EntryState::Done : EntryState::Failed, result->output,
           result->reason);
    return true;
}

void SlurmDriver::giveUp(const QString &reason)
{
    // Example: waitSeconds 1800 with reason "Priority" gives "No task ran within 30 min in Slurm's
    // queue: Priority".
    const QString why = QStringLiteral("No task ran within %1 in Slurm's queue%2")
                            .arg(duration(m_settings.waitSeconds),
                                 reason.isEmpty() ? QString() : QStringLiteral(": ") + reason);
    const QStringList jobs = jobList();
    m_report.message(QStringLiteral("%1. Cancelling job %2.").arg(why, jobs.join(QLatin1Char(','))));
    // A failed scancel is only told; the run still ends.
    const Outcome cancelled = slurmCommand(QStringLiteral("scancel"), jobs);
    if (!cancelled.ran)
        m_report.message(QStringLiteral("scancel did not cancel it: %1").arg(text(cancelled.err)));
    // A task that got its result in the meantime still counts.
    for (int index = 0; index < int(m_tasks.size()); ++index) {
        if (!m_tasks[size_t(index)].settled && !settleFromResult(index))
            settle(index, EntryState::Failed, QString(), why);
    }
    finish();
}

QByteArray SlurmDriver::taskLog(int index) const
{
    const Task &task = m_tasks[size_t(index)];
    // The job id is the part before '_', so a retried task reads the log of its latest submission.
    // For example, "4712_3" reads logs/4712_3.log.
    const QByteArray job = task.jobTask.left(task.jobTask.indexOf('_'));
    QFile log(QFile::decodeName(SlurmJob::logPath(m_jobFolder, job, index)));
    // A log that cannot be opened gives empty bytes, and the reason then comes from sacct or the
    // fallback.
    return log.open(QIODevice::ReadOnly) ? log.readAll() : QByteArray();
}

QString SlurmDriver::slurmReason(int index) const
{
    const Task &task = m_tasks[size_t(index)];
    // The log's last "*** ... ***" text is used first. sacct is asked only when the log has none,
    // and given 10 seconds.
    QString reason = SlurmJob::endReason(taskLog(index));
    if (reason.isEmpty()) {
        // Where accounting is kept, it tells the task's end.
        const Outcome outcome = slurmCommand(QStringLiteral("sacct"),
                                             {QStringLiteral("-n"), QStringLiteral("-X"), QStringLiteral("-P"),
                                              QStringLiteral("-j"), text(task.jobTask), QStringLiteral("-o"),
                                              QStringLiteral("State,ExitCode,Reason")},
                                             10000);
        // -P joins fields with '|', which are turned into blanks. Example: "CANCELLED|0:0|None" is
        // shown as "Slurm says CANCELLED 0:0 None".
        const QByteArray line = outcome.out.trimmed().split('\n').value(0).trimmed();
        if (outcome.ran && !line.isEmpty())
            reason = QStringLiteral("Slurm says %1").arg(text(line).replace(QLatin1Char('|'), QLatin1Char(' ')));
    }
    if (reason.isEmpty())
        reason = QStringLiteral("it was cancelled, or its node failed");
    return QStringLiteral("Task %1 ended without a result: %2").arg(text(task.jobTask), reason);
}

void SlurmDriver::endedWithoutResult(int index)
{
    Task &task = m_tasks[size_t(index)];
    // The same folder would be refused again.
    const QString refused = SlurmJob::refusal(taskLog(index));
    // A refusal is never retried, whatever the retry setting.
    if (!refused.isEmpty()) {
        settle(index, EntryState::Failed, QString(),
               QStringLiteral("Task %1 refused its job folder: %2").arg(text(task.jobTask), refused));
        return;
    }
    const QString reason = slurmReason(index);
    const QString file = QFile::decodeName(m_snapshot.files[index]);
    // No second retry, none when retry is off, and none after an interrupt: in those cases the
    // task fails with the reason found.
    if (!m_settings.retry || task.retried || m_interrupted) {
        settle(index, EntryState::Failed, QString(), reason);
        return;
    }
    // The task is reset so its new submission is followed like a fresh one: zero misses, and its
    // start told again.
    task.retried = true;
    task.missing = 0;
    task.startedTold = false;
    // A one-index array such as "--array=3" keeps the task's index, so it converts the same list
    // entry. submit() also adds the new id to m_jobs.
    const QByteArray job = submit(QString::number(index));
    if (job.isEmpty()) {
        settle(index, EntryState::Failed, QString(), reason);
        return;
    }
    task.jobTask = job + '_' + QByteArray::number(index);
    m_report.retrying(file, reason);
}

// Marks the task settled and copies the outcome into its entry. Then it tells the report done,
// stopped or failed; only Done sets the percent to 100.
void SlurmDriver::settle(int index, EntryState state, const QString &output, const QString &reason)
{
    Task &task = m_tasks[size_t(index)];
    task.settled = true;
    BatchEntry &entry = m_entries[index];
    entry.state = state;
    entry.output = output;
    entry.reason = reason;
    const QString file = QFile::decodeName(entry.path);
    if (state == EntryState::Done) {
        entry.percent = 100;
        m_report.done(file, output);
    } else if (state == EntryState::Stopped) {
        m_report.stopped(file, output, reason);
    } else {
        m_report.failed(file, reason);
    }
}

void SlurmDriver::showProgress(bool force)
{
    // While interrupting, progress is held back, including finish()'s forced line.
    if (!m_interrupted)
        m_report.progress(m_progress.summary(m_entries), force);
}

void SlurmDriver::interrupt()
{
    // Runs at most once, and never after the run has ended.
    if (m_interrupted || m_ended)
        return;
    m_interrupted = true;
    // Polling stops before the cancel, so no tick runs between the cancel and the summary.
    m_timer.stop();
    const QStringList jobs = jobList();
    if (!jobs.isEmpty()) {
        m_report.message(QStringLiteral("Cancelling job %1…").arg(jobs.join(QLatin1Char(','))));
        slurmCommand(QStringLiteral("scancel"), jobs);
    }
    // What finished meanwhile still counts; the rest was stopped.
    for (int index = 0; index < int(m_tasks.size()); ++index) {
        // A task never seen started and with no result is left unsettled, so it is not reported as
        // stopped.
        if (!m_tasks[size_t(index)].settled && !settleFromResult(index) && m_tasks[size_t(index)].startedTold)
            settle(index, EntryState::Stopped, QString(), QStringLiteral("Cancelled"));
    }
    finish();
}

void SlurmDriver::finish()
{
    // Guarded by m_ended, so the last poll, giveUp() and interrupt() end the run just once.
    if (m_ended)
        return;
    m_ended = true;
    m_timer.stop();
    showProgress(true);
    // The report's summary sets the exit code. On any outcome other than ExitConverted, the job
    // folder stays with its logs and results.
    const int exitCode = m_report.summary(m_entries, m_interrupted);
    // Nothing left to look into when every file converted.
    if (exitCode == ConsoleReport::ExitConverted)
        SlurmJob::remove(m_jobFolder, int(m_tasks.size()));
    emit ended(exitCode);
}
