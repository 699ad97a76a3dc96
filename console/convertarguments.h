#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <cstring>

// The command line of a conversion without a window:
//   halvora --convert [--output DIR] [--jobs N|auto] [--json]
//           [--slurm [--slurm-limit N] [--slurm-arg ARG]... [--slurm-no-retry]
//                    [--slurm-wait TIME]] PATH...
// Paths and folders stay the exact bytes they were given as.
struct ConvertArguments {
    QList<QByteArray> paths;
    QByteArray output;        // empty: the saved output folder
    int jobs = -1;            // -1: the saved choice; 0: automatic
    bool json = false;
    bool help = false;
    bool slurm = false;
    int slurmLimit = 0;       // 0: no cap on tasks running at once
    QList<QByteArray> slurmArgs;
    bool slurmRetry = true;
    // How long the job's tasks may all wait in Slurm's queue, none running,
    // before the run gives up; 0: no limit.
    int slurmWaitSeconds = 30 * 60;
    // A task of a cluster job: the job folder whose list entry
    // $SLURM_ARRAY_TASK_ID it converts. Given by the job's script only,
    // which the kernel starts as "halvora --slurm-task=. SCRIPT": the
    // script's own path is no file to convert, but carries the digest the
    // folder is checked against.
    QByteArray slurmTask;
    QByteArray slurmScript;
    QString error;            // bad usage: what is wrong; empty when the line is good

    // The arguments after the program's name.
    static ConvertArguments parse(const QList<QByteArray> &arguments);

    // Whether a command line asks for a conversion without a window (or for
    // the help text): "--convert" or a cluster task's option anywhere, or
    // "--help"/"-h" first.
    static bool wanted(int argc, char **argv)
    {
        if (argc > 1 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0))
            return true;
        for (int i = 1; i < argc; ++i) {
            if (std::strcmp(argv[i], "--") == 0)
                return false;
            if (std::strcmp(argv[i], "--convert") == 0 || isSlurmTask(argv[i]))
                return true;
        }
        return false;
    }

    static bool isSlurmTask(const char *argument)
    {
        return std::strcmp(argument, "--slurm-task") == 0 || std::strncmp(argument, "--slurm-task=", 13) == 0;
    }

    // What "halvora --help" prints.
    static QString usage();
};
