// The user's own settings copy: made once from the shipped file, never
// replaced, upgraded from an older catalogue with the choices that still fit.

#include "launcher/usersettings.h"
#include "testsupport.h"

#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

using TestSupport::runSql;
using TestSupport::sqlValue;
using TestSupport::storedIndex;

class UserSettingsTest : public QObject {
    Q_OBJECT

private slots:
    // Qt Test runs this before each test function. Without it, one test's user copy would turn the
    // next test's expected Created into Kept.
    void init();
    void firstStartCopiesShippedFileWithOutputFolder();
    void existingCopyIsKept();
    void olderCatalogueKeepsChoicesWhereTablesMatch();
    void windowStateAndBatchChoicesAreCarriedOver();
    void missingShippedFileIsReported();

private:
    // One directory is shared by every test function in the object, so files left by an earlier
    // test stay there until init removes them.
    QTemporaryDir m_dir;
    QString m_shipped;
    QString m_user;
};

void UserSettingsTest::init()
{
    QVERIFY(m_dir.isValid());
    m_shipped = m_dir.filePath("shipped.Dat");
    m_user = m_dir.filePath("user.Dat");
    // QFile::copy does not overwrite an existing target, so the old shipped copy must be removed
    // before it is copied again.
    QFile::remove(m_shipped);
    QFile::remove(m_user);
    // Upgrade tests leave a ".old" copy beside the user file, and it is removed here too.
    QFile::remove(m_user + ".old");
    QVERIFY(QFile::copy(TestSupport::programDir() + "LibFFmpeg.Dat", m_shipped));
}

void UserSettingsTest::firstStartCopiesShippedFileWithOutputFolder()
{
    // The apostrophe and space check that the folder is stored exactly as given, with no quoting
    // left in the value.
    const QString folder = m_dir.filePath("Bob's videos");
    QCOMPARE(UserSettings::prepare(m_shipped, m_user, folder), UserSettings::Outcome::Created);
    QCOMPARE(sqlValue(m_user, "select dir_name from savedir_videofile where dir_numb = '001'"), folder);
    // The folder must go only into the user's copy. The shipped file stays as it was.
    QCOMPARE(sqlValue(m_shipped, "select dir_name from savedir_videofile where dir_numb = '001'"), QString());
    // The user's copy must not be left with a ".new" file beside it.
    QVERIFY(!QFileInfo::exists(m_user + ".new"));
}

void UserSettingsTest::existingCopyIsKept()
{
    QCOMPARE(UserSettings::prepare(m_shipped, m_user, "/first"), UserSettings::Outcome::Created);
    // A choice changed directly in the database stands in for a user's change, so the next test
    // step shows whether the copy was replaced.
    runSql(m_user, {"update cmbex_itemindex set cmbex_index = 3 where cmbex_tag = 1"});
    // A second call finds the copy and reports Kept. Its folder argument is not written, as the
    // next two checks show.
    QCOMPARE(UserSettings::prepare(m_shipped, m_user, "/second"), UserSettings::Outcome::Kept);
    QCOMPARE(storedIndex(m_user, 1), QStringLiteral("3"));
    QCOMPARE(sqlValue(m_user, "select dir_name from savedir_videofile where dir_numb = '001'"), QStringLiteral("/first"));
}

void UserSettingsTest::olderCatalogueKeepsChoicesWhereTablesMatch()
{
    // The user's copy comes from version 0 of the catalogue, whose audio
    // codec table differed; the new catalogue is the shipped one.
    QVERIFY(QFile::copy(m_shipped, m_user));
    // Version 0 marks the copy as older than the shipped catalogue. Renaming one audio codec entry
    // makes that table differ. Tags 1 and 6 hold choices that should survive or be reset, as
    // checked below.
    runSql(m_user, {"PRAGMA user_version = 0",
                    "update cmbex_adocodec set cmbex_name = 'Old AAC' where cmbex_index = 1",
                    "update cmbex_itemindex set cmbex_index = 3 where cmbex_tag = 1",
                    "update cmbex_itemindex set cmbex_index = 2 where cmbex_tag = 6",
                    "update savedir_videofile set dir_name = '/home/ann/Out' where dir_numb = '001'"});

    // The folder argument is not applied on an upgrade. The old copy's own output folder survives
    // instead.
    QCOMPARE(UserSettings::prepare(m_shipped, m_user, "/unused"), UserSettings::Outcome::Upgraded);
    QCOMPARE(sqlValue(m_user, "PRAGMA user_version"), sqlValue(m_shipped, "PRAGMA user_version"));
    QCOMPARE(storedIndex(m_user, 1), QStringLiteral("3"));  // same table: choice kept
    QCOMPARE(storedIndex(m_user, 6), storedIndex(m_shipped, 6)); // changed table: new default
    // The table's contents come from the new catalogue, so the old entry name is replaced.
    QCOMPARE(sqlValue(m_user, "select cmbex_name from cmbex_adocodec where cmbex_index = 1"), QStringLiteral("AAC"));
    QCOMPARE(sqlValue(m_user, "select dir_name from savedir_videofile where dir_numb = '001'"),
             QStringLiteral("/home/ann/Out"));
    // The replaced copy stays beside the new one with a ".old" suffix, still at version 0.
    QCOMPARE(sqlValue(m_user + ".old", "PRAGMA user_version"), QStringLiteral("0"));
}

void UserSettingsTest::windowStateAndBatchChoicesAreCarriedOver()
{
    // An older copy that already kept the window's state and the batch's
    // choices, "Simultaneous conversions" still as a number of its own; a
    // key the new catalogue no longer has is dropped.
    QVERIFY(QFile::copy(m_shipped, m_user));
    // Version 3 copy without the cmbex_parallel table or a tag 11 row, storing "Simultaneous
    // conversions" as a batch setting instead. The doubled quote inside the SQL literal stores one
    // apostrophe.
    runSql(m_user, {"PRAGMA user_version = 3",
                    "update window_state set state_value = '1000x600' where state_key = 'size'",
                    "update window_state set state_value = '/home/ann/Clips ''old''' where state_key = 'add_folder'",
                    "insert into window_state values ('retired', 'x')",
                    "drop table cmbex_parallel",
                    "delete from cmbex_itemindex where cmbex_tag = 11",
                    "insert into batch_settings values ('simultaneous', '6')",
                    "update batch_settings set setting_value = '1' where setting_key = 'reencode_fitting'",
                    "update batch_settings set setting_value = '90' where setting_key = 'stall_seconds'"});

    QCOMPARE(UserSettings::prepare(m_shipped, m_user, "/unused"), UserSettings::Outcome::Upgraded);
    QCOMPARE(sqlValue(m_user, "select state_value from window_state where state_key = 'size'"),
             QStringLiteral("1000x600"));
    QCOMPARE(sqlValue(m_user, "select state_value from window_state where state_key = 'add_folder'"),
             QStringLiteral("/home/ann/Clips 'old'"));
    // Only two rows remain, so the 'retired' key was not carried over.
    QCOMPARE(sqlValue(m_user, "select count(*) from window_state"), QStringLiteral("2"));
    // "6" is the sixth entry after "Automatic".
    QCOMPARE(storedIndex(m_user, 11), QStringLiteral("5"));
    // The 'simultaneous' key is gone from batch_settings because it became the tag 11 index. The
    // other two choices keep their values.
    QCOMPARE(sqlValue(m_user, "select group_concat(setting_key || '=' || setting_value) from batch_settings"),
             QStringLiteral("reencode_fitting=1,stall_seconds=90"));
}

void UserSettingsTest::missingShippedFileIsReported()
{
    // A missing shipped file is an error thrown as std::runtime_error. Nothing is created at the
    // user's path before the throw.
    QVERIFY_THROWS_EXCEPTION(std::runtime_error, UserSettings::prepare(m_dir.filePath("none.Dat"), m_user, "/x"));
    QVERIFY(!QFileInfo::exists(m_user));
}

QTEST_GUILESS_MAIN(UserSettingsTest)
#include "tst_usersettings.moc"
