/*
 * Keeps the job folder that the cluster run and its tasks share. create() makes a private folder
 * holding the percent-encoded file list, the choices as JSON, and a task script. The script's
 * first line starts the program, and a comment line in it carries a SHA-256 digest of the list and
 * choices. A task's read() refuses the folder unless its digest matches the one scriptDigest()
 * takes from the script. checkFragments() matches the choices against the option catalogue.
 * Results and percents are written whole for readers on other nodes. refusal() and endReason()
 * scan task logs, and remove() deletes the folder's known files.
 */
#include "console/slurmjob.h"

#include "settings/esqliteerror.h"
#include "settings/selectors.h"
#include "settings/selectorstatements.h"
#include "settings/tsqliteconnection.h"
#include "settings/tsqlitequery.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace SlurmJob {

namespace {

[[noreturn]] void fail(const QString &message)
{
    // Every failure here is a std::runtime_error with the message in local 8-bit encoding; callers
    // show it through what().
    throw std::runtime_error(message.toLocal8Bit().toStdString());
}

QString shown(const QByteArray &path)
{
    return QFile::decodeName(path);
}

QString systemText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// Written under a temporary name and renamed into place: a reader on another
// node sees the whole file or none. Readable by the owner only.
void writeWhole(const QByteArray &path, const QByteArray &content)
{
    QSaveFile file(QFile::decodeName(path));
    // Any step failing, the final rename in commit() included, throws with the file's error text.
    if (!file.open(QIODevice::WriteOnly) || !file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner)
        || file.write(content) != content.size() || !file.commit())
        fail(QStringLiteral("Could not write %1: %2").arg(shown(path), file.errorString()));
}

// A new file of the job folder, made here and now (never one found there),
// with mode 0600 whatever the umask.
void writeNew(const QByteArray &path, const QByteArray &content)
{
    // O_EXCL turns an existing file into an error, and O_NOFOLLOW refuses a symbolic link, so
    // nothing found under the name is written through.
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        fail(QStringLiteral("Could not create %1: %2").arg(shown(path), systemText(errno)));
    // The mode given to open is masked by the umask; fchmod sets 0600 exactly.
    int error = ::fchmod(fd, 0600) == 0 ? 0 : errno;
    // Short writes continue from where they stopped, and a write interrupted by EINTR is retried.
    for (qsizetype done = 0; error == 0 && done < content.size();) {
        const ssize_t written = ::write(fd, content.constData() + done, size_t(content.size() - done));
        if (written < 0 && errno != EINTR)
            error = errno;
        else if (written > 0)
            done += written;
    }
    // A close error is kept only when no earlier one was, so the first failure is reported.
    if (::close(fd) != 0 && error == 0)
        error = errno;
    if (error != 0)
        fail(QStringLiteral("Could not write %1: %2").arg(shown(path), systemText(error)));
}

// A folder made here and now, 0700 whatever the umask (it only takes bits away).
int makePrivateFolder(const QByteArray &path)
{
    // EEXIST comes back as the error, which lets create() try another name.
    if (::mkdir(path.constData(), 0700) != 0)
        return errno;
    return ::chmod(path.constData(), 0700) == 0 ? 0 : errno;
}

std::optional<QByteArray> readWhole(const QByteArray &path)
{
    QFile file(QFile::decodeName(path));
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    return file.readAll();
}

QByteArray resultPath(const QByteArray &jobFolder, int index)
{
    // Example: folder "J" and index 3 give "J/results/3". The percent file beside it adds
    // ".percent".
    return jobFolder + "/results/" + QByteArray::number(index);
}

QByteArray encoded(const QByteArray &bytes)
{
    // Percent-encoding keeps every path byte, a newline included, on one ASCII line of the list.
    return bytes.toPercentEncoding();
}

// The task script's line that carries the digest.
constexpr char DigestMark[] = "# halvora-job-sha256 ";

} // namespace

QByteArray scriptPath(const QByteArray &jobFolder)
{
    return jobFolder + "/task";
}

QByteArray logPattern(const QByteArray &jobFolder)
{
    return jobFolder + "/logs/%A_%a.log";
}

QByteArray logPath(const QByteArray &jobFolder, const QByteArray &jobId, int index)
{
    // Must match what logPattern()'s %A_%a expands to. Example: job "4711" and index 3 give
    // "J/logs/4711_3.log".
    return jobFolder + "/logs/" + jobId + '_' + QByteArray::number(index) + ".log";
}

QByteArray create(const Snapshot &snapshot, const QByteArray &program)
{
    // The kernel reads the interpreter's path up to the first blank, and
    // only so many bytes of the first line.
    if (!program.startsWith('/') || program.contains(' ') || program.contains('\t') || program.contains('\n')
        || program.size() > 200)
        fail(QStringLiteral("Halvora's path must be absolute, without blanks and short to run on a cluster: %1")
                 .arg(shown(program)));
    // The name joins a UTC stamp to the second, the process id and, after the first try, a
    // counter. It gives up once the counter passes 100 or on any error but EEXIST.
    const QByteArray stamp = QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd-HHmmss")).toLatin1();
    QByteArray folder;
    for (int n = 0;; ++n) {
        folder = snapshot.folder + "/.halvora-job-" + stamp + '-' + QByteArray::number(::getpid())
               + (n > 0 ? '-' + QByteArray::number(n) : QByteArray());
        const int error = makePrivateFolder(folder);
        if (error == 0)
            break;
        if (error != EEXIST || n > 100)
            fail(QStringLiteral("Could not create the job folder %1: %2").arg(shown(folder), systemText(error)));
    }
    // The subfolders are private too. Tasks write into results, and Slurm writes into logs through
    // sbatch's --output.
    for (const char *sub : {"/results", "/logs"}) {
        const QByteArray path = folder + sub;
        if (const int error = makePrivateFolder(path))
            fail(QStringLiteral("Could not create %1: %2").arg(shown(path), systemText(error)));
    }
    QByteArray list;
    for (const QByteArray &file : snapshot.files)
        list += encoded(file) + '\n';
    writeNew(folder + "/list", list);
    QJsonArray fragments;
    for (const QByteArray &fragment : snapshot.fragments)
        fragments << QString::fromLocal8Bit(fragment);
    // The output folder is stored percent-encoded, so its exact bytes survive JSON. Fragments go
    // in as text in the local encoding.
    const QJsonObject object{{QStringLiteral("folder"), QString::fromLatin1(encoded(snapshot.folder))},
                             {QStringLiteral("fragments"), fragments},
                             {QStringLiteral("reencode_fitting"), snapshot.reencodeFitting}};
    // These same bytes are both written and digested, so the script's digest matches the file as
    // written.
    const QByteArray choices = QJsonDocument(object).toJson();
    writeNew(folder + "/choices.json", choices);
    // The digest of the very bytes written: sbatch keeps the script as it is now.
    writeNew(scriptPath(folder), "#!" + program + ' ' + TaskOption
                                     + "\n# Each task converts from its job folder only while the folder's list and"
                                       "\n# choices still match this digest:\n"
                                     + DigestMark + digest(list, choices) + '\n');
    return folder;
}

QByteArray digest(const QByteArray &list, const QByteArray &choices)
{
    QCryptographicHash hash(QCryptographicHash::Sha256);
    // The list's length first: no bytes moved from one file to the other keep the digest.
    hash.addData(QByteArray::number(list.size()) + '\n');
    // Example: list "a\n" with choices "{}" hashes "2\na\n{}", while list "a\n{" with choices "}"
    // hashes "3\na\n{}", so the digests differ.
    hash.addData(list);
    hash.addData(choices);
    // 64 lowercase hex characters, the only form scriptDigest() accepts.
    return hash.result().toHex();
}

QByteArray scriptDigest(const QByteArray &script)
{
    // The first marked line decides. A value that is not exactly 64 lowercase hex characters gives
    // empty bytes, which read() refuses.
    for (const QByteArray &line : script.split('\n')) {
        if (!line.startsWith(DigestMark))
            continue;
        const QByteArray value = line.mid(qsizetype(std::strlen(DigestMark))).trimmed();
        const bool hex = value.size() == 64 && std::all_of(value.begin(), value.end(), [](char c) {
                             return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
                         });
        return hex ? value : QByteArray();
    }
    return QByteArray();
}

Snapshot read(const QByteArray &jobFolder, const QByteArray &expectedDigest)
{
    // An empty digest is refused before any file is read.
    if (expectedDigest.isEmpty())
        fail(QStringLiteral("the task's script carries no digest of its job folder, so nothing in %1 is trusted")
                 .arg(shown(jobFolder)));
    const std::optional<QByteArray> list = readWhole(jobFolder + "/list");
    const std::optional<QByteArray> choices = readWhole(jobFolder + "/choices.json");
    if (!list || !choices)
        fail(QStringLiteral("%1 is no job folder of Halvora's").arg(shown(jobFolder)));
    // Only what was submitted is converted: the bytes checked are the bytes read below.
    if (digest(*list, *choices) != expectedDigest)
        fail(QStringLiteral("the list or the choices in %1 were changed after the job was submitted: they no "
                            "longer match the job's digest")
                 .arg(shown(jobFolder)));
    Snapshot snapshot;
    // Empty lines, such as the one after the final newline, are skipped.
    for (const QByteArray &line : list->split('\n')) {
        if (!line.isEmpty())
            snapshot.files << QByteArray::fromPercentEncoding(line);
    }
    const QJsonObject object = QJsonDocument::fromJson(*choices).object();
    // toLatin1 undoes create()'s fromLatin1, then percent-decoding restores the folder's bytes.
    snapshot.folder = QByteArray::fromPercentEncoding(object.value(QStringLiteral("folder")).toString().toLatin1());
    for (const QJsonValue &fragment : object.value(QStringLiteral("fragments")).toArray())
        snapshot.fragments << fragment.toString().toLocal8Bit();
    snapshot.reencodeFitting = object.value(QStringLiteral("reencode_fitting")).toBool();
    // Choices that are not a JSON object give empty values; the empty folder is what gets caught.
    if (snapshot.folder.isEmpty())
        fail(QStringLiteral("The choices in %1 are damaged").arg(shown(jobFolder)));
    return snapshot;
}

void checkFragments(const QList<QByteArray> &fragments, const QString &catalogue)
{
    // There must be exactly one fragment per selector, in the same order as Selectors::All.
    if (fragments.size() != Selectors::Count)
        fail(QStringLiteral("the choices hold %1 options where there are %2 selectors")
                 .arg(fragments.size())
                 .arg(Selectors::Count));
    // Opening a file that is not there would make an empty one.
    if (!QFileInfo(catalogue).isFile())
        fail(QStringLiteral("the option catalogue %1 is missing").arg(catalogue));
    // The catalogue's ESQLiteError is rethrown as runtime_error, so callers catch a single kind of
    // failure.
    try {
        TSqliteConnection connection(catalogue);
        TSqliteQuery query(connection);
        for (int position = 0; position < Selectors::Count; ++position) {
            const Selectors::Selector &selector = Selectors::All[size_t(position)];
            const QString fragment = QString::fromLocal8Bit(fragments[position]);
            bool listed = false;
            // Each selector's rows are run, and column 2 is compared with the fragment. The first
            // match ends the scan for that selector.
            query.run(SelectorStatements::optionRowsSql(selector.tag));
            for (query.first(); !query.eof() && !listed; query.next())
                listed = query.text(2) == fragment;
            if (!listed)
                fail(QStringLiteral("the choices' %1 \"%2\" is no entry of the option catalogue %3")
                         .arg(QLatin1String(selector.caption), fragment, catalogue));
        }
    } catch (const ESQLiteError &error) {
        fail(QStringLiteral("the option catalogue %1 could not be read: %2")
                 .arg(catalogue, QString::fromLocal8Bit(error.what())));
    }
}

QString refusal(const QByteArray &log)
{
    // The last refusal in the log counts. Its text runs from after RefusalMark to the end of that
    // line, or of the log.
    const qsizetype mark = log.lastIndexOf(RefusalMark);
    if (mark < 0)
        return QString();
    const qsizetype begin = mark + qsizetype(std::strlen(RefusalMark));
    const qsizetype end = log.indexOf('\n', begin);
    return QString::fromLocal8Bit(log.mid(begin, end < 0 ? -1 : end - begin)).trimmed();
}

void writeResult(const QByteArray &jobFolder, int index, const Result &result)
{
    const QJsonObject object{{QStringLiteral("state"), result.state},
                             {QStringLiteral("output"), result.output},
                             {QStringLiteral("reason"), result.reason}};
    // Written whole, so the driver on another node never reads half a result.
    writeWhole(resultPath(jobFolder, index), QJsonDocument(object).toJson(QJsonDocument::Compact));
}

std::optional<Result> readResult(const QByteArray &jobFolder, int index)
{
    const std::optional<QByteArray> text = readWhole(resultPath(jobFolder, index));
    if (!text)
        return std::nullopt;
    const QJsonObject object = QJsonDocument::fromJson(*text).object();
    Result result;
    result.state = object.value(QStringLiteral("state")).toString();
    result.output = object.value(QStringLiteral("output")).toString();
    result.reason = object.value(QStringLiteral("reason")).toString();
    // An empty or unparsable file, or any state besides "done" and "failed", reads as a failure
    // with its own reason, and the driver settles the task as failed.
    if (result.state != QLatin1String("done") && result.state != QLatin1String("failed"))
        return Result{QStringLiteral("failed"), QString(), QStringLiteral("The task's result file is damaged")};
    return result;
}

// Errors such as a missing file are ignored.
void removeResult(const QByteArray &jobFolder, int index)
{
    ::unlink(resultPath(jobFolder, index).constData());
}

void writePercent(const QByteArray &jobFolder, int index, int percent)
{
    writeWhole(resultPath(jobFolder, index) + ".percent", QByteArray::number(percent));
}

int readPercent(const QByteArray &jobFolder, int index)
{
    const std::optional<QByteArray> text = readWhole(resultPath(jobFolder, index) + ".percent");
    // A missing file gives 0. Other text is clamped to 0..100, so "150" gives 100 and unparsable
    // text gives 0.
    return text ? qBound(0, text->trimmed().toInt(), 100) : 0;
}

QString endReason(const QByteArray &log)
{
    // Takes the last " ***" and the "*** " before it. Example: a log ending "*** JOB 4711
    // CANCELLED ***" gives "JOB 4711 CANCELLED".
    const qsizetype end = log.lastIndexOf(" ***");
    if (end < 0)
        return QString();
    const qsizetype begin = log.lastIndexOf("*** ", end);
    if (begin < 0)
        return QString();
    return QString::fromLocal8Bit(log.mid(begin + 4, end - begin - 4)).trimmed();
}

void remove(const QByteArray &jobFolder, int files)
{
    // Deletes only the names create(), the tasks and Slurm's log pattern make, ignoring errors. If
    // any other file is left, rmdir fails and the folder stays.
    for (int index = 0; index < files; ++index) {
        ::unlink(resultPath(jobFolder, index).constData());
        ::unlink((resultPath(jobFolder, index) + ".percent").constData());
    }
    for (const char *name : {"/list", "/choices.json", "/task"})
        ::unlink((jobFolder + name).constData());
    QDir logs(QFile::decodeName(jobFolder + "/logs"));
    for (const QString &log : logs.entryList({QStringLiteral("*_*.log")}, QDir::Files | QDir::Hidden))
        logs.remove(log);
    ::rmdir((jobFolder + "/logs").constData());
    ::rmdir((jobFolder + "/results").constData());
    ::rmdir(jobFolder.constData());
}

} // namespace SlurmJob
