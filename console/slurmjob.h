#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>

// The job folder of a conversion on a Slurm cluster: a hidden folder in the
// output folder, on a file system every node sees, holding
//   list          the files, one a line, percent-encoded (exact bytes)
//   choices.json  the choices the conversion was started with
//   task          the batch script: the program itself as its interpreter,
//                 so that no shell reads a path
//   results/N     what task N came to, written whole (a rename) at its end
//   results/N.percent  how far task N has come, rewritten as it goes
//   logs/         each task's output, as sbatch -o writes it
// Functions throw std::runtime_error with a message for the user.
namespace SlurmJob {

struct Snapshot {
    QList<QByteArray> files;
    QByteArray folder; // the output folder
    QList<QByteArray> fragments;
    bool reencodeFitting = false;
};

// What a task came to.
struct Result {
    QString state; // "done" or "failed"
    QString output;
    QString reason;
};

// The option the batch script hands the program: the task converts entry
// $SLURM_ARRAY_TASK_ID of the job folder it starts in.
inline constexpr char TaskOption[] = "--slurm-task=.";

// Makes a new job folder in the snapshot's output folder for `program` (an
// absolute path without blanks) and returns its path.
QByteArray create(const Snapshot &snapshot, const QByteArray &program);
Snapshot read(const QByteArray &jobFolder);

QByteArray scriptPath(const QByteArray &jobFolder);
// sbatch's -o pattern, and the log a task of a job wrote.
QByteArray logPattern(const QByteArray &jobFolder);
QByteArray logPath(const QByteArray &jobFolder, const QByteArray &jobId, int index);

void writeResult(const QByteArray &jobFolder, int index, const Result &result);
std::optional<Result> readResult(const QByteArray &jobFolder, int index);
// Removes a result this task wrote (when it is cancelled right after).
void removeResult(const QByteArray &jobFolder, int index);
void writePercent(const QByteArray &jobFolder, int index, int percent);
// 0 when none is written yet.
int readPercent(const QByteArray &jobFolder, int index);

// Slurm's own word on why a task ended, from its log: the text between
// "***" marks that slurmstepd writes ("JOB 12 ON node1 CANCELLED AT …");
// empty when the log has none.
QString endReason(const QByteArray &log);

// Removes the job folder with what this program wrote into it; anything
// else found there stays, and so does the folder then.
void remove(const QByteArray &jobFolder, int files);

} // namespace SlurmJob
