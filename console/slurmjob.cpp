#include "console/slurmjob.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace SlurmJob {

namespace {

[[noreturn]] void fail(const QString &message)
{
    throw std::runtime_error(message.toLocal8Bit().toStdString());
}

QString shown(const QByteArray &path)
{
    return QFile::decodeName(path);
}

// Written under a temporary name and renamed into place: a reader on another
// node sees the whole file or none.
void writeWhole(const QByteArray &path, const QByteArray &content)
{
    QSaveFile file(QFile::decodeName(path));
    if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size() || !file.commit())
        fail(QStringLiteral("Could not write %1: %2").arg(shown(path), file.errorString()));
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
    return jobFolder + "/results/" + QByteArray::number(index);
}

QByteArray encoded(const QByteArray &bytes)
{
    return bytes.toPercentEncoding();
}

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
    const QByteArray stamp = QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd-HHmmss")).toLatin1();
    QByteArray folder;
    for (int n = 0;; ++n) {
        folder = snapshot.folder + "/.halvora-job-" + stamp + '-' + QByteArray::number(::getpid())
               + (n > 0 ? '-' + QByteArray::number(n) : QByteArray());
        if (::mkdir(folder.constData(), 0777) == 0)
            break;
        if (errno != EEXIST || n > 100)
            fail(QStringLiteral("Could not create the job folder %1: %2")
                     .arg(shown(folder), QString::fromLocal8Bit(std::strerror(errno))));
    }
    for (const char *sub : {"/results", "/logs"}) {
        const QByteArray path = folder + sub;
        if (::mkdir(path.constData(), 0777) != 0)
            fail(QStringLiteral("Could not create %1: %2").arg(shown(path), QString::fromLocal8Bit(std::strerror(errno))));
    }
    QByteArray list;
    for (const QByteArray &file : snapshot.files)
        list += encoded(file) + '\n';
    writeWhole(folder + "/list", list);
    QJsonArray fragments;
    for (const QByteArray &fragment : snapshot.fragments)
        fragments << QString::fromLocal8Bit(fragment);
    const QJsonObject choices{{QStringLiteral("folder"), QString::fromLatin1(encoded(snapshot.folder))},
                              {QStringLiteral("fragments"), fragments},
                              {QStringLiteral("reencode_fitting"), snapshot.reencodeFitting}};
    writeWhole(folder + "/choices.json", QJsonDocument(choices).toJson());
    const QByteArray script = scriptPath(folder);
    writeWhole(script, "#!" + program + ' ' + TaskOption + '\n');
    ::chmod(script.constData(), 0755);
    return folder;
}

Snapshot read(const QByteArray &jobFolder)
{
    const std::optional<QByteArray> list = readWhole(jobFolder + "/list");
    const std::optional<QByteArray> choices = readWhole(jobFolder + "/choices.json");
    if (!list || !choices)
        fail(QStringLiteral("%1 is no job folder of Halvora's").arg(shown(jobFolder)));
    Snapshot snapshot;
    for (const QByteArray &line : list->split('\n')) {
        if (!line.isEmpty())
            snapshot.files << QByteArray::fromPercentEncoding(line);
    }
    const QJsonObject object = QJsonDocument::fromJson(*choices).object();
    snapshot.folder = QByteArray::fromPercentEncoding(object.value(QStringLiteral("folder")).toString().toLatin1());
    for (const QJsonValue &fragment : object.value(QStringLiteral("fragments")).toArray())
        snapshot.fragments << fragment.toString().toLocal8Bit();
    snapshot.reencodeFitting = object.value(QStringLiteral("reencode_fitting")).toBool();
    if (snapshot.folder.isEmpty())
        fail(QStringLiteral("The choices in %1 are damaged").arg(shown(jobFolder)));
    return snapshot;
}

void writeResult(const QByteArray &jobFolder, int index, const Result &result)
{
    const QJsonObject object{{QStringLiteral("state"), result.state},
                             {QStringLiteral("output"), result.output},
                             {QStringLiteral("reason"), result.reason}};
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
    if (result.state != QLatin1String("done") && result.state != QLatin1String("failed"))
        return Result{QStringLiteral("failed"), QString(), QStringLiteral("The task's result file is damaged")};
    return result;
}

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
    return text ? qBound(0, text->trimmed().toInt(), 100) : 0;
}

QString endReason(const QByteArray &log)
{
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
