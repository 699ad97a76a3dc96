#pragma once

#include <QString>

#include <exception>
#include <functional>

// Which settings file a run uses, and how a start reads it: whole, or not at
// all with a message that names the file and what to do.
namespace SettingsFile {

// Set by the `halvora` command to the user's own copy in the user's data
// folder; the program reads that file, whatever its current folder.
inline constexpr char Variable[] = "HALVORA_SETTINGS_FILE";

// The settings file of this run: the one HALVORA_SETTINGS_FILE names (a full
// path), else "LibFFmpeg.Dat" beside the program file. Never the current
// folder's, unless one of those is in it.
QString path();

// "LibFFmpeg.Dat" beside the program file.
QString besideProgram();

// How long a start tries again while the file is missing, cannot be opened
// or is locked. A lock is waited for within each try (the connection's busy
// timeout), so a file that stays locked ends the start after about this long.
inline constexpr int RetryMs = 3000;

// Runs `attempt`, which opens the file and makes every read the start needs,
// again while it fails as above and RetryMs has not passed; then throws its
// last error. Any other error is thrown at once.
void readAtStart(const std::function<void()> &attempt);

// What the user reads when a start could not use `file`: what is wrong with
// it and what to do, in full sentences.
QString startFailure(const QString &file, const std::exception &error);

} // namespace SettingsFile
