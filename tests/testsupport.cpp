/*
 * Helpers for the tests: running programs and child test processes, building and reading SQLite
 * settings files, writing files and clips, and taking snapshots of folder trees or removing them.
 * Many helpers report failure through a return value (false, -1, an empty string or an empty list)
 * rather than an exception. The fixtures follow one pattern: the constructor or start() launches a
 * process or changes shared state, then polls until that takes effect. The destructor undoes it
 * and waits again, so the next test does not meet the previous one's service. SlurmCluster builds
 * a one-node cluster inside a folder, and start() must succeed before its other calls.
 */
#include "testsupport.h"

#include "settings/selectorstatements.h"
#include "settings/tsqldatmod.h"
#include "settings/tsqliteconnection.h"
#include "settings/tsqlitequery.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusInterface>
#include <QDBusReply>
#include <QDesktopServices>
#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QJsonDocument>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryFile>
#include <QThread>
#include <QTest>

#include <algorithm>
#include <csignal>
#include <dirent.h>
#include <functional>
#include <sys/stat.h>
#include <unistd.h>

namespace TestSupport {

// The trailing slash lets callers append a file name directly, as copyShippedSettings does.
QString programDir()
{
    return QStringLiteral(HALVORA_PROGRAM_DIR "/");
}

// The database file is removed first, so it holds only what the script creates. A failing QVERIFY
// or QCOMPARE marks the test failed but returns from this helper only, so the calling test keeps
// running.
void execSql(const QString &databasePath, const QStringList &statements)
{
    // The sqlite3 shell would be one more package; makedat runs a script.
    QTemporaryFile script;
    QVERIFY(script.open());
    for (const QString &statement : statements)
        script.write(statement.toUtf8() + ";\n");
    // Closing flushes the statements to disk, and QTemporaryFile keeps the file until it goes out
    // of scope, so the tool reads the whole script.
    script.close();
    const QString tool = QStringLiteral(HALVORA_MAKEDAT);
    QFile::remove(databasePath);
    QCOMPARE(runProgram(tool, {script.fileName(), databasePath}), 0);
}

void runSql(const QString &databasePath, const QStringList &statements)
{
    // The default mode opens or creates, so a missing path gets a new empty database. Open errors
    // come out as ESQLiteError exceptions.
    TSqliteConnection connection(databasePath);
    TSqliteQuery query(connection);
    for (const QString &statement : statements)
        query.run(statement);
}

QList<QStringList> sqlRows(const QString &databasePath, const QString &select, int columns)
{
    TSqliteConnection connection(databasePath);
    TSqliteQuery query(connection);
    query.run(select);
    QList<QStringList> rows;
    // Exactly `columns` columns of each row are read as text, whatever the statement returns.
    for (query.first(); !query.eof(); query.next()) {
        QStringList row;
        for (int column = 0; column < columns; ++column)
            row << query.text(column);
        rows << row;
    }
    return rows;
}

QString sqlValue(const QString &databasePath, const QString &select)
{
    // QList::value returns a default for an index out of range, so a query with no rows gives an
    // empty string.
    return sqlRows(databasePath, select).value(0).value(0);
}

QString storedIndex(const QString &databasePath, int tag)
{
    return sqlValue(databasePath, SelectorStatements::savedIndexSql(tag));
}

bool copyShippedSettings(const QString &folder)
{
    // QFile::copy fails when the destination already exists. The copy is then made owner
    // read/write, so a test can change it even when the shipped file is read-only.
    const QString copy = folder + QStringLiteral("/LibFFmpeg.Dat");
    return QFile::copy(programDir() + QStringLiteral("LibFFmpeg.Dat"), copy)
        && QFile::setPermissions(copy, QFile::ReadOwner | QFile::WriteOwner);
}

bool installBuild(const QString &prefix, QByteArray *log)
{
    // Installs the configured build tree into prefix with cmake. log, when given, receives cmake's
    // merged output.
    return runProgram(QStringLiteral("cmake"),
                      {QStringLiteral("--install"), QStringLiteral(HALVORA_BINARY_DIR), QStringLiteral("--prefix"), prefix},
                      QString(), log)
        == 0;
}

// Returns the exit code, or -1 when the program could not start, ran past timeoutMs (it is killed
// first) or crashed. output gets stdout and stderr merged, and only when the program finished in
// time.
int runProgram(const QString &program, const QStringList &arguments, const QString &workingDir,
               QByteArray *output, int timeoutMs)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    if (!workingDir.isEmpty())
        process.setWorkingDirectory(workingDir);
    process.start(program, arguments);
    if (!process.waitForStarted())
        return -1;
    // With stdin closed, a program that reads it sees end of input rather than waiting until the
    // timeout.
    process.closeWriteChannel();
    if (!process.waitForFinished(timeoutMs)) {
        process.kill();
        process.waitForFinished();
        return -1;
    }
    if (output)
        *output = process.readAll();
    return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
}

bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    // mkpath creates missing parent folders. The comma expression closes the file before error is
    // read, so a failure while flushing on close also gives false.
    return QDir().mkpath(QFileInfo(path).path()) && file.open(QIODevice::WriteOnly)
        && file.write(bytes) == bytes.size() && (file.close(), file.error() == QFileDevice::NoError);
}

bool writeScript(const QString &path, const QByteArray &text)
{
    // The mode is owner read, write and execute only.
    return writeFile(path, text) && QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

bool makeClip(const QString &path, const QStringList &inputArgs)
{
    // -nostdin keeps ffmpeg from reading the terminal, and -y overwrites an existing file. The
    // output path goes last, after the caller's input and codec arguments.
    QStringList args{QStringLiteral("-nostdin"), QStringLiteral("-loglevel"), QStringLiteral("error"),
                     QStringLiteral("-y")};
    args << inputArgs << path;
    QByteArray output;
    const int code = runProgram(QStringLiteral("ffmpeg"), args, QString(), &output);
    if (code != 0)
        qWarning("ffmpeg failed making %s: %s", qPrintable(path), output.constData());
    return code == 0;
}

QList<QJsonObject> jsonLines(const QByteArray &out)
{
    QList<QJsonObject> objects;
    for (const QByteArray &line : out.split('\n')) {
        // Empty lines, such as the one after a final newline, are skipped.
        if (line.isEmpty())
            continue;
        QJsonParseError error;
        const QJsonDocument document = QJsonDocument::fromJson(line, &error);
        // A single line that is not a JSON object throws away the whole result: the list comes
        // back empty.
        if (error.error != QJsonParseError::NoError || !document.isObject()) {
            qWarning("not a JSON object: %s", line.constData());
            return {};
        }
        objects << document.object();
    }
    return objects;
}

QList<QJsonObject> jsonEvents(const QList<QJsonObject> &objects, const QString &kind, const QString &file)
{
    QList<QJsonObject> found;
    for (const QJsonObject &object : objects) {
        // An empty file matches every object of the kind. Otherwise "event" and "file" must both
        // match exactly.
        if (object.value(QStringLiteral("event")).toString() == kind
            && (file.isEmpty() || object.value(QStringLiteral("file")).toString() == file))
            found << object;
    }
    return found;
}

bool makeH264Clip(const QString &path, int seconds)
{
    const QString duration = QString::number(seconds);
    // Example: seconds 3 gives a 3-second 160x120 test pattern at 25 fps with a 440 Hz tone, as
    // H.264 video in yuv420p and AAC audio. -shortest ends the file with the shorter stream.
    return makeClip(path, {QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                           QStringLiteral("testsrc=size=160x120:rate=25:duration=") + duration,
                           QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                           QStringLiteral("sine=frequency=440:sample_rate=44100:duration=") + duration,
                           QStringLiteral("-c:v"), QStringLiteral("libx264"), QStringLiteral("-pix_fmt"),
                           QStringLiteral("yuv420p"), QStringLiteral("-c:a"), QStringLiteral("aac"),
                           QStringLiteral("-shortest")});
}

QString systemLibraryPath(const QString &soname)
{
    QByteArray cache;
    // Falls back to the name alone, found through PATH, when ldconfig is not in /sbin.
    const QString ldconfig = QFile::exists(QStringLiteral("/sbin/ldconfig")) ? QStringLiteral("/sbin/ldconfig")
                                                                              : QStringLiteral("ldconfig");
    if (runProgram(ldconfig, {QStringLiteral("-p")}, QString(), &cache) != 0)
        return QString();
    // Lines read "\tlibname.so.0 (libc6,x86-64) => /lib/x86_64-linux-gnu/libname.so.0".
    for (const QByteArray &line : cache.split('\n')) {
        const QByteArray entry = line.trimmed();
        const qsizetype arrow = entry.indexOf(" => ");
        // Example: soname "libsqlite3.so.0" matches an entry starting "libsqlite3.so.0 (" and
        // returns the text after " => ". The first matching line wins. An empty result means no
        // match or a failed ldconfig.
        if (entry.startsWith(soname.toUtf8() + " (") && arrow > 0)
            return QFile::decodeName(entry.mid(arrow + 4));
    }
    return QString();
}

// The child runs one test function of this binary, unless program is given, and has 120 s. output
// must not be null, and it is left untouched when the child fails to start or times out.
int runTestFunctionInChild(const QString &testFunction, const QStringList &environment, QByteArray *output,
                           const QString &program)
{
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Marks the child so that isTestChild returns true inside it.
    env.insert(QStringLiteral("HALVORA_TEST_CHILD"), QStringLiteral("1"));
    for (const QString &entry : environment)
        env.insert(entry.section(QLatin1Char('='), 0, 0), entry.section(QLatin1Char('='), 1));
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(program.isEmpty() ? QCoreApplication::applicationFilePath() : program, {testFunction});
    if (!child.waitForStarted() || !child.waitForFinished(120000)) {
        child.kill();
        child.waitForFinished();
        return -1;
    }
    *output = child.readAll();
    return child.exitStatus() == QProcess::NormalExit ? child.exitCode() : -1;
}

bool isTestChild()
{
    return qEnvironmentVariableIsSet("HALVORA_TEST_CHILD");
}

QString currentTestName()
{
    const char *row = QTest::currentDataTag();
    const QString name = QString::fromLatin1(QTest::currentTestFunction());
    // Example: function "open" with data row "empty" gives "open:empty"; without a row it gives
    // just "open".
    return row ? name + QLatin1Char(':') + QString::fromUtf8(row) : name;
}

QByteArray waitForWindow(qint64 pid, const QString &title, int timeoutMs)
{
    // Other tests may show windows with the same title on the same display.
    // Only a mapped window takes focus and keys: one that exists but is not
    // yet shown is waited for.
    const QStringList args{"search", "--all", "--onlyvisible", "--pid", QString::number(pid), "--name", "^" + title + "$"};
    // Polls xdotool every 100 ms, and QTest::qWait keeps this process's events running in between.
    // The title is anchored at both ends, so "Settings" does not match "Settings copy". Returns
    // the first window id, or an empty array after timeoutMs.
    QElapsedTimer clock;
    clock.start();
    do {
        QByteArray ids;
        if (runProgram(QStringLiteral("xdotool"), args, QString(), &ids) == 0 && !ids.trimmed().isEmpty())
            return ids.trimmed().split('\n').first();
        QTest::qWait(100);
    } while (clock.elapsed() < timeoutMs);
    return QByteArray();
}

ShippedSettings::ShippedSettings() : m_oldDir(QDir::currentPath())
{
    // The copy goes into a fresh temporary folder, so the shipped file stays unchanged while tests
    // write. Making that folder current means code that opens the default relative name also finds
    // the copy. If any step here fails, m_module stays null.
    if (!m_dir.isValid()
        || !QFile::copy(programDir() + QStringLiteral("LibFFmpeg.Dat"), m_dir.filePath(QStringLiteral("LibFFmpeg.Dat")))
        || !QDir::setCurrent(m_dir.path()))
        return;
    try {
        // An open failure is only logged and leaves m_module null, but the current folder has
        // already moved to the temporary one.
        m_module = std::make_unique<TSqlDatMod>(m_dir.filePath(QStringLiteral("LibFFmpeg.Dat")));
    } catch (const std::exception &error) {
        qWarning("cannot open the settings copy: %s", error.what());
    }
}

ShippedSettings::~ShippedSettings()
{
    // The module is destroyed first, closing the connection and clearing SqlDatMod while the copy
    // is still in the current folder. The old folder is restored afterwards.
    m_module.reset();
    QDir::setCurrent(m_oldDir);
}

UrlSink::UrlSink(const QString &scheme) : m_scheme(scheme)
{
    // URLs of this scheme opened through QDesktopServices go to this object's open slot instead of
    // the desktop, until the destructor removes the handler.
    QDesktopServices::setUrlHandler(m_scheme, this, "open");
}

UrlSink::~UrlSink()
{
    QDesktopServices::unsetUrlHandler(m_scheme);
}

namespace {

bool logindRegistered()
{
    return QDBusConnection::systemBus().interface()->isServiceRegistered(QStringLiteral("org.freedesktop.login1"));
}

} // namespace

bool PrivateSystemBus::start(const QString &folder)
{
    // A dbus-daemon with the session configuration listens on a socket inside folder.
    // --print-address=1 writes its address to stdout, and the first line is read below.
    m_daemon.start(QStringLiteral("dbus-daemon"), {"--session", "--nofork", "--print-address=1",
                                                   "--address=unix:path=" + folder + "/bus"});
    if (!m_daemon.waitForStarted() || !m_daemon.waitForReadyRead(10000))
        return false;
    const QByteArray address = m_daemon.readLine().trimmed();
    // An address outside folder is rejected, so a daemon listening elsewhere is not used.
    if (!address.startsWith("unix:path=" + QFile::encodeName(folder)))
        return false;
    // With DBUS_SYSTEM_BUS_ADDRESS pointing at this daemon, the systemBus calls in this file reach
    // it.
    qputenv("DBUS_SYSTEM_BUS_ADDRESS", address);
    return QDBusConnection::systemBus().isConnected();
}

PrivateSystemBus::~PrivateSystemBus()
{
    // Terminates the daemon and waits for it to exit.
    m_daemon.terminate();
    m_daemon.waitForFinished();
}

FakeLogind::FakeLogind(const QString &answer, bool accept, const QString &record)
{
    m_process.start(QStringLiteral(HALVORA_TEST_BIN_DIR "/fakelogind"),
                    {answer, accept ? "accept" : "refuse", record});
    if (!m_process.waitForStarted())
        return;
    QDBusInterface probe(QStringLiteral("org.freedesktop.login1"), QStringLiteral("/org/freedesktop/login1"),
                         QStringLiteral("org.freedesktop.login1.Manager"), QDBusConnection::systemBus());
    QElapsedTimer clock;
    clock.start();
    // Readiness is judged by the service's answer, not by its registration. m_ready becomes true
    // only once CanPowerOff returns the expected answer, polled every 50 ms for up to 20 s; until
    // then a failed call yields an empty value.
    while (!(m_ready = QDBusReply<QString>(probe.call(QStringLiteral("CanPowerOff"))).value() == answer)
           && clock.elapsed() < 20000)
        QTest::qWait(50);
}

FakeLogind::~FakeLogind()
{
    m_process.terminate();
    m_process.waitForFinished();
    QElapsedTimer clock;
    clock.start();
    // Waits up to 10 s for the name to leave the system bus, so a following FakeLogind is not
    // answered by this one.
    while (logindRegistered() && clock.elapsed() < 10000)
        QTest::qWait(50);
}

namespace {

bool notificationsRegistered()
{
    return QDBusConnection::sessionBus().interface()->isServiceRegistered(
        QStringLiteral("org.freedesktop.Notifications"));
}

} // namespace

FakeNotifications::FakeNotifications(const QString &record, bool activate)
{
    m_process.start(QStringLiteral(HALVORA_TEST_BIN_DIR "/fakenotifications"),
                    {record, activate ? "activate" : "leave"});
    if (!m_process.waitForStarted())
        return;
    QElapsedTimer clock;
    clock.start();
    // The loop also ends when the helper exits, since it can no longer register. m_ready records
    // whether the name appeared.
    while (!(m_ready = notificationsRegistered()) && clock.elapsed() < 20000
           && m_process.state() == QProcess::Running)
        QTest::qWait(50);
}

FakeNotifications::~FakeNotifications()
{
    m_process.terminate();
    m_process.waitForFinished();
    QElapsedTimer clock;
    clock.start();
    // Waits up to 10 s for the name to leave the session bus, so a following fixture does not find
    // this one still registered.
    while (notificationsRegistered() && clock.elapsed() < 10000)
        QTest::qWait(50);
}

QByteArray readAll(const QString &path)
{
    QFile file(path);
    // An unreadable or missing file gives an empty array, the same as an empty file.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QList<QByteArray> namesIn(const QByteArray &folder)
{
    QList<QByteArray> names;
    // Names come back sorted, without "." and "..". A folder that cannot be opened gives an empty
    // list.
    DIR *dir = ::opendir(folder.constData());
    if (!dir)
        return names;
    while (const dirent *entry = ::readdir(dir)) {
        const QByteArray name(entry->d_name);
        if (name != "." && name != "..")
            names << name;
    }
    ::closedir(dir);
    std::sort(names.begin(), names.end());
    return names;
}

void removeTree(const QByteArray &folder)
{
    for (const QByteArray &name : namesIn(folder)) {
        const QByteArray path = folder + '/' + name;
        struct stat info;
        // lstat does not follow links, so a symbolic link to a folder is unlinked rather than
        // entered. Errors are not reported.
        if (::lstat(path.constData(), &info) == 0 && S_ISDIR(info.st_mode))
            removeTree(path);
        else
            ::unlink(path.constData());
    }
    ::rmdir(folder.constData());
}

QStringList folderTree(const QString &folder)
{
    QStringList entries;
    // Hidden and system entries are included, and subfolders are walked.
    QDirIterator it(folder, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QFileInfo info = it.nextFileInfo();
        // Each line reads "path size digest". The digest is a hex SHA-256 for regular files and
        // empty for folders and links. Sorting makes two snapshots comparable with ==, for example
        // to show that a folder was left as it was.
        const QByteArray digest = info.isFile() && !info.isSymLink()
                                    ? QCryptographicHash::hash(readAll(info.filePath()), QCryptographicHash::Sha256).toHex()
                                    : QByteArray();
        entries << QDir(folder).relativeFilePath(info.filePath()) + QLatin1Char(' ') + QString::number(info.size())
                       + QLatin1Char(' ') + QString::fromLatin1(digest);
    }
    entries.sort();
    return entries;
}

// chattr +i makes the file immutable, so even its owner cannot change or remove it. m_set records
// whether that worked, so the destructor clears the flag only when it was set.
ImmutableFile::ImmutableFile(const QString &path)
    : m_path(path), m_set(runProgram(QStringLiteral("chattr"), {QStringLiteral("+i"), path}) == 0)
{
}

ImmutableFile::~ImmutableFile()
{
    if (m_set)
        runProgram(QStringLiteral("chattr"), {QStringLiteral("-i"), m_path});
}

} // namespace TestSupport

namespace TestSupport {

namespace {

QString findSystemProgram(const QString &name)
{
    // Searches only these system folders, in this order, and ignores PATH.
    return QStandardPaths::findExecutable(name, {QStringLiteral("/usr/sbin"), QStringLiteral("/usr/bin"),
                                                 QStringLiteral("/sbin"), QStringLiteral("/bin")});
}

bool processAlive(qint64 pid)
{
    // Through kill, 0 and negative ids address process groups, so they count as not alive. Signal
    // 0 only checks that the process exists and can be signalled.
    return pid > 0 && ::kill(pid_t(pid), 0) == 0;
}

// The process id a daemon wrote; 0 when none.
qint64 pidFrom(const QString &file)
{
    QFile pidFile(file);
    // toLongLong gives 0 for text that is not a number, just as a missing file does.
    return pidFile.open(QIODevice::ReadOnly) ? pidFile.readAll().trimmed().toLongLong() : 0;
}

// Ends a daemon the fixture started, by its id: SIGTERM, then SIGKILL.
void stopDaemon(qint64 pid)
{
    if (!processAlive(pid))
        return;
    ::kill(pid_t(pid), SIGTERM);
    QElapsedTimer waited;
    waited.start();
    // Polls every 100 ms for up to 10 s after SIGTERM, and sends SIGKILL only to a process that is
    // still there.
    while (processAlive(pid) && waited.elapsed() < 10000)
        QThread::msleep(100);
    if (processAlive(pid))
        ::kill(pid_t(pid), SIGKILL);
}

bool waitUntil(const std::function<bool()> &ready, int timeoutMs)
{
    QElapsedTimer waited;
    waited.start();
    // ready is checked before each 200 ms sleep, so a condition already true returns at once. The
    // wait can run past timeoutMs by one sleep plus one check.
    while (!ready()) {
        if (waited.elapsed() > timeoutMs)
            return false;
        QThread::msleep(200);
    }
    return true;
}

} // namespace

QString SlurmCluster::unavailable()
{
    // An empty result means a cluster can be started; otherwise the text is the reason to skip.
    if (::geteuid() != 0)
        return QStringLiteral("a Slurm of its own (munged, slurmctld, slurmd) needs root");
    for (const char *program : {"munged", "slurmctld", "slurmd", "sbatch", "squeue", "scancel", "sinfo", "runuser"}) {
        if (findSystemProgram(QString::fromLatin1(program)).isEmpty())
            return QStringLiteral("%1 is missing: install the slurm-wlm and munge packages (tools/install-deps)")
                .arg(QString::fromLatin1(program));
    }
    return QString();
}

QProcessEnvironment SlurmCluster::environment() const
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // SLURM_CONF sends every Slurm command started through run() to this cluster's configuration.
    env.insert(QStringLiteral("SLURM_CONF"), m_conf);
    return env;
}

QString SlurmCluster::run(const QString &program, const QStringList &arguments, int *exitCode) const
{
    QProcess process;
    process.setProcessEnvironment(environment());
    process.start(program, arguments);
    // Waits up to 30 s, and exitCode gets -1 on timeout or crash. The text returned is all of
    // stdout followed by all of stderr, trimmed.
    const bool ended = process.waitForFinished(30000);
    if (exitCode)
        *exitCode = ended && process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    return QString::fromLocal8Bit(process.readAllStandardOutput() + process.readAllStandardError()).trimmed();
}

bool SlurmCluster::start(const QString &folder, QString *why)
{
    m_folder = folder;
    // logs appends the last 2000 bytes of each log that exists to *why, after any reason already
    // set there.
    const auto logs = [&] {
        if (!why)
            return;
        for (const char *name : {"/slurmctld.log", "/slurmd.log", "/munge/munged.log"}) {
            QFile log(folder + QLatin1String(name));
            if (log.open(QIODevice::ReadOnly))
                *why += QString::fromLatin1(name) + QStringLiteral(":\n") + QString::fromLocal8Bit(log.readAll().right(2000));
        }
    };
    // munged runs as its own user and must reach its files.
    ::chmod(QFile::encodeName(folder).constData(), 0755);
    const QString munge = folder + QStringLiteral("/munge");
    QDir().mkpath(munge + QStringLiteral("/socket"));
    const QString key = munge + QStringLiteral("/munge.key");
    {
        // The inner block closes the 1024-byte random key file before the chown and chmod calls
        // below.
        QFile keyFile(key);
        QFile random(QStringLiteral("/dev/urandom"));
        if (!keyFile.open(QIODevice::WriteOnly) || !random.open(QIODevice::ReadOnly)
            || keyFile.write(random.read(1024)) != 1024)
            return false;
    }
    // The munge user then owns the key and its folders. The key becomes readable only by that
    // owner, and the folders stay open for the Slurm daemons to reach the socket.
    runProgram(QStringLiteral("chown"), {QStringLiteral("-R"), QStringLiteral("munge:munge"), munge});
    ::chmod(QFile::encodeName(munge).constData(), 0755);
    ::chmod(QFile::encodeName(munge + QStringLiteral("/socket")).constData(), 0755);
    ::chmod(QFile::encodeName(key).constData(), 0400);
    const QString socket = munge + QStringLiteral("/socket/munge.socket");
    QByteArray output;
    runProgram(QStringLiteral("runuser"),
               {QStringLiteral("-u"), QStringLiteral("munge"), QStringLiteral("--"),
                findSystemProgram(QStringLiteral("munged")), QStringLiteral("--key-file=") + key,
                QStringLiteral("--socket=") + socket, QStringLiteral("--pid-file=") + munge + QStringLiteral("/munged.pid"),
                QStringLiteral("--log-file=") + munge + QStringLiteral("/munged.log"),
                QStringLiteral("--seed-file=") + munge + QStringLiteral("/munged.seed")},
               QString(), &output, 30000);
    // munged writes its pid file once it runs. Waiting up to 10 s for that file is the only check
    // that it started.
    if (!waitUntil([&] { return (m_munged = pidFrom(munge + QStringLiteral("/munged.pid"))) > 0; }, 10000)) {
        if (why)
            *why = QStringLiteral("munged did not start: ") + QString::fromLocal8Bit(output);
        logs();
        return false;
    }

    QByteArray node;
    // slurmd -C prints this machine's node line, e.g. "NodeName=box CPUs=4 ...". Its first line
    // goes into the configuration as it stands, and the node name is the text between "NodeName="
    // and the first space, here "box".
    runProgram(findSystemProgram(QStringLiteral("slurmd")), {QStringLiteral("-C")}, QString(), &node);
    node = node.split('\n').value(0).trimmed();
    QByteArray host;
    runProgram(QStringLiteral("hostname"), {QStringLiteral("-s")}, QString(), &host);
    if (!node.startsWith("NodeName=")) {
        if (why)
            *why = QStringLiteral("slurmd -C gave no node line");
        return false;
    }
    m_node = QString::fromLatin1(node.mid(9, node.indexOf(' ') - 9));
    // Ports of its own, away from a Slurm the machine may run.
    const int port = 21000 + int(::getpid() % 4000) * 2;
    for (const char *sub : {"/state", "/spool"})
        QDir().mkpath(folder + QLatin1String(sub));
    // The ports come from the process id. Example: pid 12345 gives 12345 % 4000 = 345, so the
    // controller uses 21690 and slurmd 21691; pairs step by 2, so two test processes with
    // different ids modulo 4000 get different ports.
    const QString conf = QStringLiteral("ClusterName=halvoratest\n"
                                        "SlurmctldHost=%1\n"
                                        "SlurmctldPort=%2\n"
                                        "SlurmdPort=%3\n"
                                        "SlurmUser=root\n"
                                        "AuthInfo=socket=%4\n"
                                        "StateSaveLocation=%5/state\n"
                                        "SlurmdSpoolDir=%5/spool\n"
                                        "SlurmctldPidFile=%5/slurmctld.pid\n"
                                        "SlurmdPidFile=%5/slurmd.pid\n"
                                        "SlurmctldLogFile=%5/slurmctld.log\n"
                                        "SlurmdLogFile=%5/slurmd.log\n"
                                        "ProctrackType=proctrack/linuxproc\n"
                                        "TaskPlugin=task/none\n"
                                        "JobAcctGatherType=jobacct_gather/none\n"
                                        "MpiDefault=none\n"
                                        "SelectType=select/cons_tres\n"
                                        "SelectTypeParameters=CR_Core\n"
                                        "ReturnToService=2\n"
                                        "KillWait=5\n"
                                        "%6 State=UNKNOWN\n"
                                        "PartitionName=debug Nodes=ALL Default=YES MaxTime=INFINITE State=UP\n")
                             .arg(QString::fromLatin1(host.trimmed()))
                             .arg(port)
                             .arg(port + 1)
                             .arg(socket, folder, QString::fromLatin1(node));
    m_conf = folder + QStringLiteral("/slurm.conf");
    {
        QFile confFile(m_conf);
        if (!confFile.open(QIODevice::WriteOnly) || confFile.write(conf.toUtf8()) < 0)
            return false;
    }
    run(findSystemProgram(QStringLiteral("slurmctld")), {QStringLiteral("-f"), m_conf});
    // Each step runs only after the previous one succeeds. The comma expression counts starting
    // slurmd as success, so the chain goes on to wait for its pid file. The cluster is up when
    // sinfo reports the single node as "idle", within 60 s.
    const bool up =
        waitUntil([&] { return (m_slurmctld = pidFrom(folder + QStringLiteral("/slurmctld.pid"))) > 0; }, 15000)
        && (run(findSystemProgram(QStringLiteral("slurmd")), {QStringLiteral("-f"), m_conf}), true)
        && waitUntil([&] { return (m_slurmd = pidFrom(folder + QStringLiteral("/slurmd.pid"))) > 0; }, 15000)
        && waitUntil(
            [&] {
                return run(QStringLiteral("sinfo"), {QStringLiteral("-h"), QStringLiteral("-o"), QStringLiteral("%t")})
                    == QLatin1String("idle");
            },
            60000);
    if (!up) {
        if (why)
            *why = QStringLiteral("the node did not become idle\n");
        logs();
    }
    return up;
}

bool SlurmCluster::stopNode(QString *why)
{
    stopDaemon(m_slurmd);
    int code = -1;
    const QString said = run(QStringLiteral("scontrol"), {QStringLiteral("update"), QStringLiteral("NodeName=") + m_node,
                                                          QStringLiteral("State=DOWN"),
                                                          QStringLiteral("Reason=slurmd stopped")},
                             &code);
    // After slurmd is stopped, the node is set DOWN explicitly and sinfo is polled until its state
    // starts with "down", which also covers suffixed forms such as "down*".
    const bool down = code == 0 && waitUntil([&] {
        return run(QStringLiteral("sinfo"), {QStringLiteral("-h"), QStringLiteral("-o"), QStringLiteral("%t")})
            .startsWith(QLatin1String("down"));
    }, 15000);
    if (!down && why)
        *why = QStringLiteral("the node did not go down: ") + said;
    return down;
}

bool SlurmCluster::restartNode(QString *why)
{
    const QString pidFile = m_folder + QStringLiteral("/slurmd.pid");
    run(findSystemProgram(QStringLiteral("slurmd")), {QStringLiteral("-f"), m_conf});
    // A live process is required, not just a positive id, so a pid file that still names the
    // stopped slurmd does not count as the new one running. RESUME then takes the node out of
    // DOWN.
    const bool up =
        waitUntil([&] { return processAlive(m_slurmd = pidFrom(pidFile)); }, 15000)
        && (run(QStringLiteral("scontrol"), {QStringLiteral("update"), QStringLiteral("NodeName=") + m_node,
                                             QStringLiteral("State=RESUME")}),
            true)
        && waitUntil(
            [&] {
                return run(QStringLiteral("sinfo"), {QStringLiteral("-h"), QStringLiteral("-o"), QStringLiteral("%t")})
                    == QLatin1String("idle");
            },
            60000);
    if (!up && why)
        *why = QStringLiteral("the node did not come back: ")
             + run(QStringLiteral("sinfo"), {QStringLiteral("-h"), QStringLiteral("-o"), QStringLiteral("%t %E")});
    return up;
}

SlurmCluster::~SlurmCluster()
{
    // Jobs still queued or running go first, then the daemons, by their ids.
    if (processAlive(m_slurmctld)) {
        // Cancels only jobs with this name, then waits up to 15 s for the queue to empty.
        run(QStringLiteral("scancel"), {QStringLiteral("--name=halvora")});
        waitUntil([&] { return run(QStringLiteral("squeue"), {QStringLiteral("-h")}).isEmpty(); }, 15000);
    }
    // The daemons are stopped in this order: slurmd, then slurmctld, then munged.
    stopDaemon(m_slurmd);
    stopDaemon(m_slurmctld);
    stopDaemon(m_munged);
}

} // namespace TestSupport
