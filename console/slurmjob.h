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
//                 so that no shell reads a path, and the SHA-256 digest of
//                 the list and the choices. sbatch keeps its own copy of the
//                 script, so a task checks the folder against what was
//                 submitted, not against what the folder says now.
//   results/N     what task N came to, written whole (a rename) at its end
//   results/N.percent  how far task N has come, rewritten as it goes
//   logs/         each task's output, as sbatch -o writes it
// The folder and its sub-folders are made 0700 and its files 0600, whatever
// the umask: only the submitting user reads or changes them.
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

// The digest a task script carries: SHA-256 of the list's and the choices'
// bytes, in lower-case hex.
QByteArray digest(const QByteArray &list, const QByteArray &choices);
// The digest in a task script's text; empty when it carries none.
QByteArray scriptDigest(const QByteArray &script);
// The job folder's list and choices, when their bytes still match the digest
// the task was given; throws with the reason otherwise (or when it is no job
// folder).
Snapshot read(const QByteArray &jobFolder, const QByteArray &expectedDigest);
// Checks that every fragment is an entry of its selector's option table in
// the settings file `catalogue`; throws with the first that is not.
void checkFragments(const QList<QByteArray> &fragments, const QString &catalogue);

// A task that will not convert from its job folder writes nothing there and
// says why in its log, on a line holding this text; the driver reads it back.
inline constexpr char RefusalMark[] = "The task refused its job folder: ";
// The reason after the mark in a task's log; empty when it has none.
QString refusal(const QByteArray &log);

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
