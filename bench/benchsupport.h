#pragma once

#include <QElapsedTimer>
#include <QList>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <algorithm>
#include <memory>

namespace BenchSupport {

// Runs a program to its end, its output discarded; true when it exited with 0.
inline bool run(const QString &program, const QStringList &arguments)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    return process.waitForFinished(600000) && process.exitStatus() == QProcess::NormalExit
        && process.exitCode() == 0;
}

// A clip of `seconds` of moving test picture at `size` ("640x360") with a
// tone: H.264 (x264 ultrafast) and AAC. True when ffmpeg made it.
inline bool makeClip(const QString &path, int seconds, const char *size)
{
    QProcess ffmpeg;
    ffmpeg.setProcessChannelMode(QProcess::MergedChannels);
    ffmpeg.start(QStringLiteral("ffmpeg"),
                 {"-v", "error", "-y", "-f", "lavfi", "-i",
                  QStringLiteral("testsrc2=size=%1:rate=25:duration=%2").arg(QLatin1String(size)).arg(seconds), "-f",
                  "lavfi", "-i", QStringLiteral("sine=duration=%1").arg(seconds), "-c:v", "libx264", "-preset",
                  "ultrafast", "-c:a", "aac", "-shortest", path});
    return ffmpeg.waitForFinished(600000) && ffmpeg.exitCode() == 0;
}

// Runs the command lines (as the batch builds them), `atOnce` at a time,
// their output discarded; the seconds taken.
inline double runAtOnce(const QList<QByteArray> &commandLines, int atOnce)
{
    QElapsedTimer clock;
    clock.start();
    QList<std::shared_ptr<QProcess>> running;
    qsizetype next = 0;
    while (next < commandLines.size() || !running.isEmpty()) {
        while (running.size() < atOnce && next < commandLines.size()) {
            QStringList arguments = QProcess::splitCommand(QString::fromLocal8Bit(commandLines[next]));
            const QString program = arguments.takeFirst();
            auto process = std::make_shared<QProcess>();
            process->setStandardOutputFile(QProcess::nullDevice());
            process->setStandardErrorFile(QProcess::nullDevice());
            process->start(program, arguments);
            running << process;
            ++next;
        }
        for (qsizetype k = 0; k < running.size();) {
            if (running[k]->waitForFinished(10))
                running.removeAt(k);
            else
                ++k;
        }
    }
    return clock.elapsed() / 1000.0;
}

// The shortest of the times measured over the rounds; -1 when there is none.
inline double best(const QList<double> &seconds)
{
    return seconds.isEmpty() ? -1 : *std::min_element(seconds.begin(), seconds.end());
}

} // namespace BenchSupport
