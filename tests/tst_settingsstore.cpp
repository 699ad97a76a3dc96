// The settings store against real SQLite files.

#include "settings/esqliteerror.h"
#include "settings/sqliteapi.h"
#include "settings/tsqldatmod.h"
#include "testsupport.h"

#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <chrono>
#include <future>
#include <thread>

// Tests the settings module's SQLite layer against real files in a temporary folder. Before each
// test, init writes an empty file, which opens as an empty database, and cleanup removes it
// afterwards. Each test opens that file through TSqlDatMod and runs statements through its
// SqliteQuery member. The tests check how opening fails for a missing file, a file that is not a
// database, and a read-only file. They also check how text and integers are read from results,
// including empty ones, and how a write waits on another connection's lock for up to
// TSqliteConnection::BusyTimeoutMs before it fails.
class SettingsStoreTest : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void missingFileIsNotCreated();
    void notADatabaseFailsAtFirstStatement();
    void readOnlyFileLoadsButRefusesUpdates();
    void singleQuoteInTextValueRoundTrips();
    void emptyResultReadsAsEmptyTextAndZero();
    void resultRowsAreReadInOrder();
    void updateMatchingNoRowSucceeds();
    void lockHeldByAnotherConnection_data();
    void lockHeldByAnotherConnection();
    void sqlQuotedDoublesInnerQuotes_data();
    void sqlQuotedDoublesInnerQuotes();

private:
    // Every test uses this one path, so each one sees only the empty file that init wrote, unless
    // the test rewrites or removes it.
    QString file() const { return m_dir.filePath(QStringLiteral("LibFFmpeg.Dat")); }

    QTemporaryDir m_dir;
};

void SettingsStoreTest::init()
{
    // m_dir is made once, with the test object; if it could not be created, every test stops here.
    QVERIFY(m_dir.isValid());
    // An empty file is an empty database.
    QVERIFY(TestSupport::writeFile(file(), QByteArray()));
}

void SettingsStoreTest::cleanup()
{
    // Keeps a test's tables, or content such as the 4096 'x' bytes, from reaching the next test;
    // on a file already removed, the call just returns false.
    QFile::remove(file());
}

void SettingsStoreTest::missingFileIsNotCreated()
{
    // Removal must succeed so the open below finds no file at all; the check after the catch shows
    // that opening did not create one.
    QVERIFY(QFile::remove(file()));
    try {
        TSqlDatMod module(file());
        QFAIL("a missing settings file opened");
    } catch (const ESQLiteError &error) {
        QCOMPARE(error.errorCode(), SqliteCode::CantOpen);
        QCOMPARE(QString::fromUtf8(error.what()), QStringLiteral("unable to open database file"));
    }
    QVERIFY(!QFile::exists(file()));
    // A constructor that throws leaves the global SqlDatMod unset.
    QCOMPARE(SqlDatMod, nullptr);
    // The same for a file named in a folder that is not there.
    QVERIFY_THROWS_EXCEPTION(ESQLiteError, TSqlDatMod(m_dir.filePath(QStringLiteral("gone/LibFFmpeg.Dat"))));
    QVERIFY(!QFile::exists(m_dir.filePath(QStringLiteral("gone"))));
}

void SettingsStoreTest::notADatabaseFailsAtFirstStatement()
{
    QVERIFY(TestSupport::writeFile(file(), QByteArray(4096, 'x')));

    // Opening 4096 bytes of 'x' succeeds; the file is found not to be a database only when the
    // first statement reads it, so the throw is expected from run and not from the constructor.
    TSqlDatMod module(file());
    QVERIFY_THROWS_EXCEPTION(ESQLiteError, module.SqliteQuery.run(QStringLiteral("select 1 from savedir_videofile")));
    // Runs the statement again to compare the message text, which QVERIFY_THROWS_EXCEPTION above
    // does not check.
    try {
        module.SqliteQuery.run(QStringLiteral("select 1 from savedir_videofile"));
    } catch (const ESQLiteError &error) {
        QCOMPARE(QString::fromUtf8(error.what()), QStringLiteral("file is not a database"));
    }
}

void SettingsStoreTest::readOnlyFileLoadsButRefusesUpdates()
{
    const QString path = file();
    TestSupport::execSql(path, {QStringLiteral("create table savedir_videofile (dir_numb text, dir_name text)"),
                                QStringLiteral("insert into savedir_videofile values ('001', '/videos')")});
    TestSupport::ImmutableFile immutable(path);
    if (immutable.unsupported())
        QSKIP("cannot make a file read-only for this user here");

    TSqlDatMod module(file());
    TSqliteQuery &query = module.SqliteQuery;
    query.run(QStringLiteral("select dir_name from savedir_videofile where dir_numb = '001'"));
    QCOMPARE(query.text(0), QStringLiteral("/videos"));
    // The refused update must leave both the stored value and the query usable, as the select
    // after the catch shows.
    try {
        query.run(QStringLiteral("update savedir_videofile set dir_name = '/other' where dir_numb = '001'"));
        QFAIL("an update of a read-only file succeeded");
    } catch (const ESQLiteError &error) {
        QCOMPARE(QString::fromUtf8(error.what()), QStringLiteral("attempt to write a readonly database"));
    }
    query.run(QStringLiteral("select dir_name from savedir_videofile where dir_numb = '001'"));
    QCOMPARE(query.text(0), QStringLiteral("/videos"));
}

void SettingsStoreTest::singleQuoteInTextValueRoundTrips()
{
    TSqlDatMod module(file());
    TSqliteQuery &query = module.SqliteQuery;
    // Holds a single quote, double quotes, $HOME and non-Latin characters; through sqlQuoted only
    // the single quote is doubled, and the select must give back the string unchanged.
    const QString folder = QStringLiteral("/home/ann/Bob's \"clips\" $HOME \u00e9t\u00e9 \u6620\u50cf");
    query.run(QStringLiteral("create table savedir_videofile (dir_numb text, dir_name text)"));
    query.run(QStringLiteral("insert into savedir_videofile values ('001', '')"));
    query.run(QStringLiteral("update savedir_videofile set dir_name = ") + sqlQuoted(folder)
              + QStringLiteral(" where dir_numb = ") + sqlQuoted(QStringLiteral("001")));
    // A statement that yields no rows leaves the query closed, while a select opens it.
    QVERIFY(!query.isOpen());
    query.run(QStringLiteral("select dir_name from savedir_videofile where dir_numb = '001'"));
    QVERIFY(query.isOpen());
    QCOMPARE(query.text(0), folder);
}

void SettingsStoreTest::emptyResultReadsAsEmptyTextAndZero()
{
    TSqlDatMod module(file());
    TSqliteQuery &query = module.SqliteQuery;
    query.run(QStringLiteral("create table t (a integer, b text)"));
    query.run(QStringLiteral("select a, b from t"));
    QVERIFY(query.isOpen());
    QCOMPARE(query.recordCount(), 0);
    QVERIFY(query.eof());
    // Reading any column of an empty result gives empty text or 0, even column 7 when only two
    // were selected.
    QCOMPARE(query.text(1), QString());
    QCOMPARE(query.integer(0), 0);
    QCOMPARE(query.text(7), QString());
}

void SettingsStoreTest::resultRowsAreReadInOrder()
{
    TSqlDatMod module(file());
    TSqliteQuery &query = module.SqliteQuery;
    query.run(QStringLiteral("create table t (a integer, b text)"));
    query.run(QStringLiteral("insert into t values (2, 'two'), (-1, 'minus one'), (10, '')"));
    query.run(QStringLiteral("select a, b from t order by a"));
    QCOMPARE(query.recordCount(), 3);
    QStringList seen;
    // first, eof and next walk the rows in the select's order; ordering by a gives -1, 2, 10, and
    // the empty text in the last row reads as "10=".
    for (query.first(); !query.eof(); query.next())
        seen << QString::number(query.integer(0)) + QLatin1Char('=') + query.text(1);
    QCOMPARE(seen, (QStringList{"-1=minus one", "2=two", "10="}));
    // A new statement discards the previous result.
    query.run(QStringLiteral("select b from t where a = 2"));
    QCOMPARE(query.recordCount(), 1);
    QCOMPARE(query.text(0), QStringLiteral("two"));
}

void SettingsStoreTest::updateMatchingNoRowSucceeds()
{
    TSqlDatMod module(file());
    TSqliteQuery &query = module.SqliteQuery;
    query.run(QStringLiteral("create table cmbex_itemindex (cmbex_tag integer, cmbex_index integer)"));
    // The table is empty, so the update matches nothing; that is no error, and the query stays
    // closed.
    query.run(QStringLiteral("update cmbex_itemindex set cmbex_index = -1 where cmbex_tag = 4"));
    QVERIFY(!query.isOpen());
}

void SettingsStoreTest::lockHeldByAnotherConnection_data()
{
    QTest::addColumn<int>("holdMs");
    QTest::addColumn<bool>("succeeds");
    // 800 ms ends well within the busy wait, while BusyTimeoutMs plus 2000 ms outlasts it.
    QTest::newRow("released within the wait") << 800 << true;
    QTest::newRow("held past the wait") << TSqliteConnection::BusyTimeoutMs + 2000 << false;
}

void SettingsStoreTest::lockHeldByAnotherConnection()
{
    QFETCH(int, holdMs);
    QFETCH(bool, succeeds);
    TSqlDatMod module(file());
    module.SqliteQuery.run(QStringLiteral("create table t (a integer)"));
    // Another connection, as another program would, holds a write lock for a while.
    std::promise<void> locked;
    // The thread opens its own connection; the promise lets the main thread go on only once the
    // exclusive lock is held, so the insert always meets the lock.
    std::thread other([&] {
        TSqliteConnection connection(file());
        TSqliteQuery query(connection);
        query.run(QStringLiteral("begin exclusive"));
        locked.set_value();
        std::this_thread::sleep_for(std::chrono::milliseconds(holdMs));
        query.run(QStringLiteral("rollback"));
    });
    locked.get_future().wait();
    QElapsedTimer clock;
    clock.start();
    QString error;
    try {
        module.SqliteQuery.run(QStringLiteral("insert into t values (1)"));
    } catch (const ESQLiteError &e) {
        error = QString::fromUtf8(e.what());
    }
    const qint64 waited = clock.elapsed();
    // Joined before any check, so the thread has rolled back and ended even if a check returns
    // early.
    other.join();
    if (succeeds) {
        QCOMPARE(error, QString());
        // Having waited at least half the hold (400 ms for 800) shows the insert was blocked and
        // then went through, not done at once.
        QVERIFY2(waited >= holdMs / 2, qPrintable(QString::number(waited)));
    } else {
        QCOMPARE(error, QStringLiteral("database is locked"));
        // Failing only near BusyTimeoutMs, with 200 ms of slack, shows the error came from the
        // timeout and not from an immediate refusal.
        QVERIFY2(waited >= TSqliteConnection::BusyTimeoutMs - 200, qPrintable(QString::number(waited)));
    }
}

void SettingsStoreTest::sqlQuotedDoublesInnerQuotes_data()
{
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("literal");
    QTest::newRow("plain") << "001" << "'001'";
    QTest::newRow("empty") << "" << "''";
    // Each of the three inner quotes is doubled and the whole is wrapped in quotes: Bob's 'x'
    // becomes 'Bob''s ''x'''.
    QTest::newRow("inner quotes doubled") << "Bob's 'x'" << "'Bob''s ''x'''";
}

void SettingsStoreTest::sqlQuotedDoublesInnerQuotes()
{
    QFETCH(QString, value);
    QFETCH(QString, literal);
    QCOMPARE(::sqlQuoted(value), literal);
}

QTEST_GUILESS_MAIN(SettingsStoreTest)
#include "tst_settingsstore.moc"
