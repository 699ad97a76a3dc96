#pragma once

// "halvora --convert …" and "halvora --help": converts without a window,
// with the choices saved in the settings file, through the batch model.
// Creates a QCoreApplication only: no display is needed. Returns the exit
// status: 0 all converted, 1 some failed, 2 bad usage or nothing to convert,
// 130 stopped by SIGINT (or SIGTERM, SIGHUP).
int ConvertCommand(int argc, char **argv);
