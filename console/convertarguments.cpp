/*
 * Turns the argument list of a windowless conversion into a ConvertArguments. Each argument is
 * either a path or an option, and an option's value comes from after '=' or from the next
 * argument. The first bad option stops the walk with an error text. The walk checks each option
 * alone; the checks after it look at combinations and tell a cluster task's line apart from a
 * conversion's. usage() gives the help text for the same options.
 */
#include "console/convertarguments.h"

#include <algorithm>

namespace {

// A whole number from 1 to `most`; 0 when the text is none.
int count(const QByteArray &text, int most)
{
    bool ok = false;
    const int value = text.toInt(&ok);
    // Example with most 64: "8" gives 8, while "0", "65", "8x" and "" all give 0, so callers read
    // 0 as refused.
    return ok && value >= 1 && value <= most ? value : 0;
}

// "--slurm-wait"'s value in seconds: minutes, or a number with "s", "m" or
// "h"; 0 is no limit. -1 when the text is none of these.
int waitSeconds(const QByteArray &text)
{
    // With no suffix the number counts as minutes, so "30" gives 1800.
    int unit = 60;
    QByteArray number = text;
    // Only the last character is read as the unit. "90s" leaves "90" at 1 second each, and "2h"
    // leaves "2" at 3600, giving 7200. A bare "s" leaves nothing, which the digits test refuses.
    if (text.endsWith('s') || text.endsWith('m') || text.endsWith('h')) {
        unit = text.endsWith('s') ? 1 : text.endsWith('m') ? 60 : 3600;
        number.chop(1);
    }
    bool ok = false;
    const int value = number.toInt(&ok);
    // A week at most; digits only, so "+5" or " 5" are not taken.
    const bool digits = !number.isEmpty() && std::all_of(number.begin(), number.end(), [](char c) {
        return c >= '0' && c <= '9';
    });
    // The product is taken in 64 bits so a huge count cannot wrap before the week cap of 604800.
    // Example: "169h" is 608400 and refused, while "0" passes as 0, no limit.
    if (!ok || !digits || value < 0 || qint64(value) * unit > 7 * 24 * 3600)
        return -1;
    return value * unit;
}

} // namespace

// The loop condition checks parsed.error, so the walk stops at the first error. The checks after
// the loop run only for a line with no error that does not ask for help.
ConvertArguments ConvertArguments::parse(const QList<QByteArray> &arguments)
{
    ConvertArguments parsed;
    // convert and slurmOnly are kept outside the result and only feed the checks after the loop.
    // slurmOnly marks any option that has meaning only with --slurm.
    bool convert = false;
    bool optionsEnd = false;
    bool slurmOnly = false;
    for (qsizetype i = 0; i < arguments.size() && parsed.error.isEmpty(); ++i) {
        const QByteArray &argument = arguments[i];
        // After "--", any argument is a path. So is one that does not start with '-', or a lone
        // "-". Each is kept as its exact bytes.
        if (optionsEnd || !argument.startsWith('-') || argument == "-") {
            parsed.paths << argument;
            continue;
        }
        QByteArray name = argument;
        QByteArray value;
        bool hasValue = false;
        const qsizetype equals = argument.indexOf('=');
        // Only long options split at '='. The test equals > 2 keeps "--=x" whole, so it ends as an
        // unknown option. "-o=x" is also taken whole as a name and is unknown.
        if (argument.startsWith("--") && equals > 2) {
            name = argument.left(equals);
            value = argument.mid(equals + 1);
            hasValue = true;
        }
        // The value of an option that takes one: after '=' or the next argument.
        auto takeValue = [&]() -> bool {
            if (hasValue)
                return true;
            if (i + 1 >= arguments.size()) {
                parsed.error = QStringLiteral("%1 needs a value").arg(QString::fromLocal8Bit(name));
                return false;
            }
            value = arguments[++i];
            return true;
        };
        // With a value such as "--json=1", this sets the error and returns false. The flag
        // assigned from it stays false, and the error ends the walk.
        auto noValue = [&]() -> bool {
            if (hasValue)
                parsed.error = QStringLiteral("%1 takes no value").arg(QString::fromLocal8Bit(name));
            return !hasValue;
        };
        if (name == "--") {
            optionsEnd = true;
        } else if (name == "--convert") {
            convert = noValue();
        } else if (name == "--help" || name == "-h") {
            parsed.help = noValue();
        } else if (name == "--json") {
            parsed.json = noValue();
        } else if (name == "--output" || name == "-o") {
            // "--output=" gives an empty value and is refused. When takeValue itself failed, its
            // own error is kept, because the && skips the empty test.
            if (takeValue() && value.isEmpty())
                parsed.error = QStringLiteral("--output needs a folder");
            parsed.output = value;
        } else if (name == "--jobs" || name == "-j") {
            // The error is already set, so continue ends the loop through its condition.
            if (!takeValue())
                continue;
            // "auto" maps to 0, meaning automatic. Any other text goes through count, where 0
            // means refused; that is why the second test excludes "auto".
            parsed.jobs = value == "auto" ? 0 : count(value, 64);
            if (parsed.jobs == 0 && value != "auto")
                parsed.error = QStringLiteral("--jobs takes \"auto\" or a number from 1 to 64, not \"%1\"")
                                   .arg(QString::fromLocal8Bit(value));
        } else if (name == "--slurm") {
            parsed.slurm = noValue();
        } else if (name == "--slurm-limit") {
            slurmOnly = true;
            // The assignment inside the condition stores the count and tests it in one step.
            // Accepted values run from 1 to 1000000.
            if (takeValue() && (parsed.slurmLimit = count(value, 1000000)) == 0)
                parsed.error = QStringLiteral("--slurm-limit takes a number from 1 up, not \"%1\"")
                                   .arg(QString::fromLocal8Bit(value));
        } else if (name == "--slurm-arg") {
            slurmOnly = true;
            if (takeValue())
                parsed.slurmArgs << value;
        } else if (name == "--slurm-wait") {
            slurmOnly = true;
            // waitSeconds returns -1 for bad text. "0" is stored as 0, no limit, without an error.
            if (takeValue() && (parsed.slurmWaitSeconds = waitSeconds(value)) < 0)
                parsed.error = QStringLiteral("--slurm-wait takes minutes (or a number with s, m or h; 0: no limit), "
                                              "not \"%1\"")
                                   .arg(QString::fromLocal8Bit(value));
        } else if (name == "--slurm-no-retry") {
            slurmOnly = true;
            // A bare flag clears slurmRetry. With a value, noValue fails, slurmRetry stays true,
            // and the error ends the walk.
            parsed.slurmRetry = !noValue();
        } else if (name == "--slurm-task") {
            if (takeValue() && value.isEmpty())
                parsed.error = QStringLiteral("--slurm-task needs the job folder");
            parsed.slurmTask = value;
        } else {
            parsed.error = QStringLiteral("unknown option %1").arg(QString::fromLocal8Bit(name));
        }
    }
    // Help and errors return at once, so "--help" is not refused even when the line lacks
    // --convert.
    if (!parsed.error.isEmpty() || parsed.help)
        return parsed;
    // A cluster task's line must carry exactly one path, the script started as interpreter, and
    // that path moves to slurmScript. paths is emptied in every outcome of this branch, so nothing
    // tries to convert it.
    if (!parsed.slurmTask.isEmpty()) {
        if (parsed.slurm || slurmOnly)
            parsed.error = QStringLiteral("--slurm-task goes without --slurm");
        else if (parsed.paths.size() != 1)
            parsed.error = QStringLiteral("--slurm-task is started by the job's script only");
        else
            parsed.slurmScript = parsed.paths.first();
        parsed.paths.clear();
        return parsed;
    }
    // Only the first failing rule is told. Example: "--convert --slurm -j 4 a" fails on --jobs,
    // since 4 is >= 0, while the default of -1 passes.
    if (!convert)
        parsed.error = QStringLiteral("--convert is missing");
    else if (slurmOnly && !parsed.slurm)
        parsed.error = QStringLiteral("--slurm-limit, --slurm-arg, --slurm-no-retry and --slurm-wait go with --slurm");
    else if (parsed.slurm && parsed.jobs >= 0)
        parsed.error = QStringLiteral("--jobs does not go with --slurm: --slurm-limit caps the tasks at once");
    else if (parsed.paths.isEmpty())
        parsed.error = QStringLiteral("no file or folder to convert was given");
    return parsed;
}

// A fixed text; it must list the same options and limits that parse() accepts.
QString ConvertArguments::usage()
{
    return QStringLiteral(
        "Usage: halvora [FILE|FOLDER]...\n"
        "       halvora --convert [--output DIR] [--jobs N|auto] [--json] PATH...\n"
        "       halvora --convert --slurm [--slurm-limit N] [--slurm-arg ARG]... [--slurm-no-retry]\n"
        "                         [--slurm-wait TIME] PATH...\n"
        "\n"
        "Without --convert, Halvora opens its window with the files and folders given.\n"
        "\n"
        "--convert converts the files and folders given without a window (folders are\n"
        "walked for video files, as the window adds them; a file named is tried\n"
        "whatever its name, and reported as failed when it cannot be read), with the\n"
        "choices saved in the window: codecs, sizes, rates, output folder, simultaneous\n"
        "conversions, re-encoding. It needs no display and does not touch a running\n"
        "window's list.\n"
        "  -o, --output DIR  write into DIR instead of the saved output folder\n"
        "  -j, --jobs N|auto convert N files at once (auto: chosen from the cores)\n"
        "  --json            one JSON object per line on standard output: file started,\n"
        "                    progress (at most twice a second), done with the output\n"
        "                    name, failed with the reason, and the batch's summary;\n"
        "                    a name that is not valid UTF-8 also comes as file_bytes\n"
        "                    or output_bytes, its exact bytes percent-encoded\n"
        "\n"
        "--slurm converts on a Slurm cluster instead: one array job with a task per\n"
        "file, run by the same halvora on the nodes. The files and the output folder\n"
        "must be on a file system every node sees, and Halvora installed at the same\n"
        "path on every node. A job folder (.halvora-job-*) in the output folder holds\n"
        "the list, the choices and each task's result; only the user may read it, and\n"
        "each task converts only while its list and choices are as they were submitted.\n"
        "  --slurm-limit N   at most N tasks at once (sbatch --array=...%N)\n"
        "  --slurm-arg ARG   pass ARG to sbatch (repeatable), e.g. --slurm-arg=--partition=big\n"
        "  --slurm-no-retry  do not resubmit a task that ended without a result\n"
        "  --slurm-wait TIME give up when no task has run for TIME while the job waits\n"
        "                    in Slurm's queue (minutes, or e.g. 90s, 2h; 0: wait for\n"
        "                    ever; default 30): the job is cancelled, exit status 1.\n"
        "                    Slurm's reason for the wait is shown when it changes.\n"
        "\n"
        "Ctrl+C stops: the files being written are kept as far as they got, nothing\n"
        "new starts (with --slurm: the job is cancelled).\n"
        "\n"
        "Exit status: 0 all converted, 1 some failed, 2 bad usage or nothing to\n"
        "convert, 130 stopped with Ctrl+C.\n");
}
