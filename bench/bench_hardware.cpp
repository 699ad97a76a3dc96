// What finding the hardware encoders costs the GUI thread: start() with no
// cache (the key read from the system and the encoder listing started) and
// with a cache whose key holds (read and answered at once), and how long the
// whole detection takes with the real ffmpeg (on a machine without a GPU
// every trial fails). Median and worst of 15 starts each.
//
// Run from the build tree: bench/bench_hardware

#include "batch/hardwaredetection.h"
#include "process/programpath.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

constexpr int Rounds = 15;

struct Figures {
    std::vector<double> values;
    void add(double value) { values.push_back(value); }
    double median()
    {
        std::sort(values.begin(), values.end());
        return values[values.size() / 2];
    }
    double worst() const { return *std::max_element(values.begin(), values.end()); }
};

bool waitFor(HardwareDetection &detection)
{
    if (detection.isFinished())
        return true;
    QEventLoop loop;
    QObject::connect(&detection, &HardwareDetection::finished, &loop, &QEventLoop::quit);
    QTimer::singleShot(HardwareDetection::LimitMs + 5000, &loop, &QEventLoop::quit);
    loop.exec();
    return detection.isFinished();
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    QTemporaryDir dir;
    const QByteArray ffmpeg = programInBin("ffmpeg");
    Figures cold, warm, whole;
    for (int round = 0; round < Rounds; ++round) {
        const QString cache = dir.filePath(QStringLiteral("settings-%1.encoders").arg(round));
        HardwareDetection detection;
        QElapsedTimer clock;
        clock.start();
        detection.start(ffmpeg, cache);
        cold.add(clock.nsecsElapsed() / 1e6);
        if (!waitFor(detection)) {
            std::fprintf(stderr, "the detection did not end within its limit\n");
            return 1;
        }
        whole.add(clock.nsecsElapsed() / 1e6);

        HardwareDetection again;
        clock.restart();
        again.start(ffmpeg, cache);
        warm.add(clock.nsecsElapsed() / 1e6);
        if (!again.fromCache()) {
            std::fprintf(stderr, "the second start did not use the cache\n");
            return 1;
        }
    }
    std::printf("hardware encoder detection, %d starts each (figures are noisy on a shared machine):\n", Rounds);
    std::printf("  GUI thread, start without cache: median %.3f ms, worst %.3f ms (aim: under 2 ms)\n", cold.median(),
                cold.worst());
    std::printf("  GUI thread, start from cache:    median %.3f ms, worst %.3f ms\n", warm.median(), warm.worst());
    std::printf("  whole detection (no GPU here):   median %.0f ms, worst %.0f ms (limit %d ms)\n", whole.median(),
                whole.worst(), HardwareDetection::LimitMs);
    return 0;
}
