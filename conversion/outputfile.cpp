#include "conversion/outputfile.h"

#include "process/eoserror.h"

#include <QRegularExpression>
#include <QString>

#include <cerrno>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

namespace OutputFile {
namespace {

// Enough for any folder: past this many taken names something else is wrong.
constexpr int MaxNumber = 100000;

QByteArray numbered(const QByteArray &folder, const QByteArray &base, const QByteArray &middle, int n,
                    const QByteArray &extension)
{
    const QByteArray number = n == 1 ? QByteArray() : " (" + QByteArray::number(n) + ')';
    return folder + '/' + base + middle + number + '.' + extension;
}

// The longest name the folder's file system takes, in bytes.
qsizetype nameLimit(const QByteArray &folder)
{
    const long limit = ::pathconf(folder.isEmpty() ? "." : folder.constData(), _PC_NAME_MAX);
    return limit > 0 ? qsizetype(limit) : 255;
}

// The first `size` bytes of a name; a UTF-8 name is not cut inside a character.
QByteArray cutName(const QByteArray &name, qsizetype size)
{
    if (name.size() <= size)
        return name;
    if (QString::fromUtf8(name).toUtf8() == name) {
        while (size > 0 && (static_cast<unsigned char>(name[size]) & 0xC0) == 0x80)
            --size;
    }
    return name.left(size);
}

// A rename that fails instead of replacing an existing target. Where the file
// system has no such rename, a hard link (which never replaces either) and
// the removal of the old name do the same.
int renameNoReplace(const char *from, const char *to)
{
    if (::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0)
        return 0;
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP)
        return errno;
    if (::link(from, to) != 0)
        return errno;
    ::unlink(from);
    return 0;
}

} // namespace

QByteArray baseName(const QByteArray &sourcePath)
{
    const QByteArray name = sourcePath.mid(sourcePath.lastIndexOf('/') + 1);
    const qsizetype dot = name.lastIndexOf('.');
    return dot > 0 ? name.left(dot) : name;
}

QByteArray fittingBase(const QByteArray &folder, const QByteArray &base, const QByteArray &extension)
{
    // The longest name ever tried: the temporary with the highest number.
    const QByteArray longestTail = ".part (" + QByteArray::number(MaxNumber) + ")." + extension;
    const qsizetype room = nameLimit(folder) - longestTail.size();
    const QByteArray cut = room > 0 ? cutName(base, room) : QByteArray();
    if (cut.isEmpty() && !base.isEmpty())
        throw EOSError(ENAMETOOLONG);
    return cut;
}

QByteArray createTemporary(const QByteArray &folder, const QByteArray &base, const QByteArray &extension,
                           const std::function<void(const QByteArray &name)> &choosing)
{
    for (int n = 1; n <= MaxNumber; ++n) {
        const QByteArray path = numbered(folder, base, ".part", n, extension);
        if (choosing)
            choosing(path);
        const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0) {
            ::close(fd);
            return path;
        }
        if (errno != EEXIST)
            throw EOSError(errno);
    }
    throw EOSError(EEXIST);
}

bool isTemporaryName(const QByteArray &path)
{
    // Latin-1 keeps every byte as one character, whatever the name's encoding.
    static const QRegularExpression made(QStringLiteral(R"(^(.+\.part( \([0-9]+\))?|\..*\.halvora-part-[0-9]+)\.(mp4|mkv|webm)$)"),
                                         QRegularExpression::DotMatchesEverythingOption);
    return made.match(QString::fromLatin1(path.mid(path.lastIndexOf('/') + 1))).hasMatch();
}

QByteArray moveToFreeName(const QByteArray &temporary, const QByteArray &folder, const QByteArray &base)
{
    const QByteArray extension = temporary.mid(temporary.lastIndexOf('.') + 1);
    for (int n = 1; n <= MaxNumber; ++n) {
        const QByteArray path = numbered(folder, base, QByteArray(), n, extension);
        const int error = renameNoReplace(temporary.constData(), path.constData());
        if (error == 0)
            return path;
        if (error != EEXIST)
            throw EOSError(error);
    }
    throw EOSError(EEXIST);
}

bool exists(const QByteArray &path)
{
    struct stat info;
    return ::lstat(path.constData(), &info) == 0;
}

bool hasContent(const QByteArray &path)
{
    struct stat info;
    return ::stat(path.constData(), &info) == 0 && info.st_size > 0;
}

FileIdentity identity(const QByteArray &path)
{
    struct stat info;
    if (::lstat(path.constData(), &info) != 0 || !S_ISREG(info.st_mode))
        return {};
    return {quint64(info.st_dev), quint64(info.st_ino), qint64(info.st_size)};
}

void remove(const QByteArray &path)
{
    ::unlink(path.constData());
}

} // namespace OutputFile
