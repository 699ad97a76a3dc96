#include "app/ffmpegexec.h"

#include "app/convertcommand.h"
#include "app/fontwarmup.h"
#include "app/quitsignals.h"
#include "app/singleinstance.h"
#include "batch/queuestore.h"
#include "console/convertarguments.h"
#include "intake/fileintake.h"
#include "mainwindow/tffmpegfrm.h"
#include "mainwindow/tffmpegfunc.h"
#include "settings/savedchoices.h"
#include "settings/settingsfile.h"
#include "settings/tsqldatmod.h"
#include "widgets/errordisplay.h"

#include <QApplication>
#include <QDir>

#include <clocale>
#include <cstring>
#include <langinfo.h>
#include <memory>
#include <optional>

void setLocaleFromEnvironment()
{
    std::setlocale(LC_ALL, "");
    const char *codeset = nl_langinfo(CODESET);
    if (std::strcmp(codeset, "UTF-8") == 0 || std::strcmp(codeset, "utf8") == 0)
        return;
    for (const char *name : {"C.UTF-8", "C.utf8", "en_US.UTF-8"}) {
        if (std::setlocale(LC_CTYPE, name))
            return;
    }
}

void choosePlatform()
{
    // Qt prefers its Wayland plugin wherever it is installed, but the preview
    // embeds mplayer by X11 window id: run on XWayland when there is one.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")
        && !qEnvironmentVariableIsEmpty("DISPLAY"))
        qputenv("QT_QPA_PLATFORM", "xcb");
}

int FFmpegExec(int argc, char **argv)
{
    // Converting without a window needs no display, and leaves a running
    // window's list and lock alone.
    if (ConvertArguments::wanted(argc, argv))
        return ConvertCommand(argc, argv);
    choosePlatform();
    QApplication application(argc, argv);
    // After the application object, which sets the locale on its own.
    setLocaleFromEnvironment();
    const FontWarmUp fonts;
    QApplication::setApplicationName(QStringLiteral("Halvora"));
    // No display name: Qt would append it to every window title.
    // The Wayland app id and the task bar's icon come from the menu entry.
    QGuiApplication::setDesktopFileName(QStringLiteral("halvora"));
    // Closing the main window ends the program, also while hidden in the tray.
    QApplication::setQuitOnLastWindowClosed(false);

    // Files and folders to add; with Halvora already running on the same
    // settings file, they go to its window and this start ends.
    const QList<QByteArray> paths = FileIntake::commandLinePaths(argc, argv);
    const QString settingsFile = SettingsFile::path();
    SingleInstance instance(settingsFile);
    if (!instance.claim(paths))
        return 0;

    // Asked to end from outside: as if the window were closed, so a running
    // encoder finishes its file first. A message box blocks closing the
    // window below it, and a start that shows one waits for it: it goes
    // first, as if the user had dismissed it.
    bool askedToEnd = false;
    TFFmpegFrm *windowToClose = nullptr;
    QuitSignals::install([&windowToClose, &askedToEnd] {
        askedToEnd = true;
        while (QWidget *box = QApplication::activeModalWidget()) {
            if (!box->close())
                break;
        }
        if (windowToClose)
            windowToClose->close();
    });

    // The start reads the settings whole before there is a window, or ends
    // with one box that says what to do: never a window with empty choices.
    std::unique_ptr<TSqlDatMod> dataModule;
    try {
        SettingsFile::readAtStart([&] {
            dataModule.reset();
            dataModule = std::make_unique<TSqlDatMod>(settingsFile);
            SavedChoices::readForWindow(dataModule->SqliteQuery);
        });
    } catch (const std::exception &error) {
        ErrorDisplay::showError(SettingsFile::startFailure(settingsFile, error));
        return 1;
    }
    std::optional<TFFmpegFrm> frame;
    frame.emplace();
    try {
        frame->loadSettings();
    } catch (const std::exception &error) {
        // Changed since it was read a moment ago: the same end, without the
        // window's icon beside the box.
        frame.reset();
        ErrorDisplay::showError(SettingsFile::startFailure(settingsFile, error));
        return 1;
    }
    TFFmpegFrm &window = *frame;
    windowToClose = &window;

    // The list as it was when the last run was cut short, before anything
    // else is added. Only the start that holds the single-instance lock gets here.
    QueueStore queue(window.batch(), QueueStore::fileFor(settingsFile));
    const QueueStore::Opened kept = queue.open();
    QObject::connect(&instance, &SingleInstance::pathsArrived, &window, [&window](const QList<QByteArray> &handed) {
        // A window that is closing takes nothing more.
        if (window.isClosing())
            return;
        ErrorDisplay::runHandler([&] { TFFmpegFunc(window).AddVideoFiles(handed); });
        window.bringToFront();
    });
    window.show();
    // In the background: the hardware encoders join the codec list when found.
    window.startHardwareDetection(settingsFile);
    if (!kept.message.isEmpty()) {
        qInfo("Halvora: %s", qUtf8Printable(kept.message));
        ErrorDisplay::runHandler([&] { TFFmpegFunc(window).ShowBatchStatus(kept.message); });
    }
    ErrorDisplay::runHandler([&] { TFFmpegFunc(window).AddVideoFiles(paths); });
    // Asked while the start showed a message box: the request to quit went
    // with that box's event loop, and exec() would wait for another.
    if (askedToEnd)
        return 0;
    const int code = application.exec();
    // Ended by the user, not by a logout or a signal: the next start is empty.
    if (!askedToEnd)
        queue.forget();
    return code;
}
