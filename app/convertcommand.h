#pragma once

// "halvora --convert …" and "halvora --help": converts without a window,
// with the choices saved in the settings file (see SettingsFile::path),
// through the batch model. Creates a QCoreApplication only: no display is
// needed. Returns the exit status: 0 all converted, 1 some failed or the
// settings file could not be read, 2 bad usage, nothing to convert or no
// usable output folder, 130 stopped by SIGINT (or SIGTERM, SIGHUP).
int ConvertCommand(int argc, char **argv);
