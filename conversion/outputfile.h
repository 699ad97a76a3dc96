#pragma once

#include <QByteArray>

#include <functional>

// What tells a file from another that later takes its name: its device and
// inode (a rename keeps them), and its size when it was looked at.
struct FileIdentity {
    quint64 device = 0;
    quint64 inode = 0;
    qint64 size = -1;
    bool known() const { return inode != 0; }
    bool sameFile(const FileIdentity &other) const { return known() && device == other.device && inode == other.inode; }
};

// The converted file's names: ffmpeg writes to a new temporary file in the
// output folder, which is then moved to the first free final name. Neither
// step ever replaces a file that is already there.
namespace OutputFile {

// The source's file name without its last extension ("holiday" for
// ".../holiday.avi"); a name whose only dot leads it is kept whole.
QByteArray baseName(const QByteArray &sourcePath);

// The base as the output's names can hold it in that folder: whole when
// "base.part (N).ext" fits the folder's file system for every N the names
// below ever try, else cut (at a character's start where the base is UTF-8,
// else at a byte) to fit. Throws EOSError (ENAMETOOLONG) when not even one
// byte of it fits.
QByteArray fittingBase(const QByteArray &folder, const QByteArray &base, const QByteArray &extension = "mp4");

// Creates an empty file "base.part.mp4" in the folder, or "base.part (N).mp4"
// with the lowest N from 2 up when that is taken, and returns its path; the
// extension ("mp4", "mkv", "webm") is the output format's. The base is
// expected to come from fittingBase(): a name too long fails with
// ENAMETOOLONG before anything is made.
// Throws EOSError (missing folder, no permission, full disk...).
// `choosing`, when given, hears each name just before it is tried.
QByteArray createTemporary(const QByteArray &folder, const QByteArray &base, const QByteArray &extension = "mp4",
                           const std::function<void(const QByteArray &name)> &choosing = {});

// Whether the path's file name is one createTemporary() makes, or the
// hidden ".prefix.halvora-part-N.mp4" earlier versions made for long names;
// the folder and base are not looked at.
bool isTemporaryName(const QByteArray &path);

// Moves `temporary` (in `folder`) to the first of "base.mp4", "base (2).mp4",
// "base (3).mp4"... (with the temporary's extension) that no file holds at
// the moment of the move, and returns the new path. Throws EOSError; the temporary file stays then.
QByteArray moveToFreeName(const QByteArray &temporary, const QByteArray &folder, const QByteArray &base);

// Whether a file of that name exists (of any size).
bool exists(const QByteArray &path);

// Whether the file exists and holds at least one byte.
bool hasContent(const QByteArray &path);

// The identity of the plain file the path names (a symbolic link is not
// followed); unknown when there is none.
FileIdentity identity(const QByteArray &path);

// Removes a file this run made; a file already gone is no error.
void remove(const QByteArray &path);

} // namespace OutputFile
