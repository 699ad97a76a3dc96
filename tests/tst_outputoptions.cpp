// The output-parameter selectors and the output folder, driven through
// the main window against real settings database files.

#include "conversion/hardwareencoders.h"
#include "conversion/outputformat.h"
#include "mainwindow/tffmpegfrm.h"
#include "mainwindow/tffmpegfunc.h"
#include "settings/outputfolder.h"
#include "settings/selectors.h"
#include "settings/selectorstatements.h"
#include "settings/tsqldatmod.h"
#include "tests/windowcontrols.h"
#include "testsupport.h"
#include "widgets/errordisplay.h"
#include "widgets/tjvcombobox.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QLineEdit>
#include <QMap>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QUrl>

#include <memory>
#include <stdexcept>

namespace {

// One option as the list is expected to show it: the text in the selector and the command fragment
// that LookupFragment should return for it.
struct Entry {
    QString name;
    QString fragment;
};

} // namespace

// Each test copies the shipped settings database into its own temporary directory and makes that
// directory current. It then builds the data module and main window and checks both what the
// window shows and what it wrote back. The file is always read through separate connections, so
// the window's own state never answers for the database. Error boxes are recorded in m_boxes
// rather than shown.
class OutputOptionsTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void cleanupTestCase();

    // Tests of the statement builders alone, run straight on the copied file without any window.
    void statementsReadAndStoreEachSelectorsRows_data();
    void statementsReadAndStoreEachSelectorsRows();
    void unknownTagsAreRefused_data();
    void unknownTagsAreRefused();
    void folderStatementsQuoteThePath();

    // Tests that drive the real window: filling at first show, picking, typing, restarting, and
    // failures while loading.
    void firstShowFillsSelectorsWithSavedChoices();
    void showAgainReloadsNothing();
    void pickingStoresOnlyThatSelector_data();
    void pickingStoresOnlyThatSelector();
    void choicesSurviveARestart();
    void typingStoresExactMatchOrMinusOne();
    void simultaneousChoiceReachesTheBatch();
    void unusualCatalogues_data();
    void unusualCatalogues();
    void choiceWithoutSavedRowIsLostAtRestart();
    void savedMinusOneKeepsEarlierText();
    void failingStatementStopsFillAndFolderLoad();

    void loadShowsStoredFolderOrDefault_data();
    void loadShowsStoredFolderOrDefault();
    void chosenFolderIsShownAndStored_data();
    void chosenFolderIsShownAndStored();
    void cancellingTheBrowserChangesNothing();
    void openButtonOpensTheShownFolder();

    void readOnlyDatabaseKeepsChoicesOnScreen();

private:
    // The copy made in init; init makes its directory current before any module or window is
    // created.
    QString dbPath() const { return m_dir->filePath(QStringLiteral("LibFFmpeg.Dat")); }
    void prepare(const QStringList &statements);
    void create();
    void start();
    void restart();
    TJvComboBox *selector(int tag) const;
    QList<Entry> entries(int tag);
    QMap<int, int> storedIndexes();
    QStringList storedFolders();
    void pick(TJvComboBox *selector, int row);
    void chooseInBrowser(const QString &folder);

    // Deleted last in cleanup, after the window and module are gone and the old working directory
    // is restored, because the directory and the file in it are removed with it.
    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_oldDir;
    // Created before the window in create(); restart() and cleanup() destroy the window first and
    // the module after it.
    std::unique_ptr<TSqlDatMod> m_module;
    std::unique_ptr<TFFmpegFrm> m_window;
    // Valid only while m_window exists.
    WindowControls ui() const { return WindowControls(m_window.get()); }
    // Text of every error box raised in the current test; a test that expects boxes must compare
    // and clear them, or cleanup fails.
    QStringList m_boxes;
};

void OutputOptionsTest::initTestCase()
{
    m_oldDir = QDir::currentPath();
    // Replaces the error display with a recorder, so no modal box can block a test and cleanup can
    // catch any box nobody expected.
    ErrorDisplay::setBoxFunction([this](ErrorDisplay::BoxKind, const QString &, const QString &text) {
        m_boxes << text;
    });
}

void OutputOptionsTest::init()
{
    m_boxes.clear();
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    // A fresh copy for each test, so what one test writes never reaches the next.
    QVERIFY(QFile::copy(TestSupport::programDir() + "LibFFmpeg.Dat", dbPath()));
    QVERIFY(QDir::setCurrent(m_dir->path()));
}

void OutputOptionsTest::cleanup()
{
    // Order matters: window, then module, then the working directory, then the temporary directory
    // that held it.
    m_window.reset();
    m_module.reset();
    QDir::setCurrent(m_oldDir);
    m_dir.reset();
    // A test that expects error boxes takes them out of the list.
    QCOMPARE(m_boxes, QStringList());
}

void OutputOptionsTest::cleanupTestCase()
{
    // Drops the recorder, which captures this, before the test object goes away.
    ErrorDisplay::setBoxFunction({});
}

// Runs statements on the database file through a connection of its own.
void OutputOptionsTest::prepare(const QStringList &statements)
{
    // Used before start() to shape the file, and in some tests during a session to change the file
    // under an open window.
    TestSupport::runSql(dbPath(), statements);
}

void OutputOptionsTest::create()
{
    // Nothing is shown yet; the selectors fill at first show, so a test can seed controls between
    // create() and show, as failingStatementStopsFillAndFolderLoad does.
    m_module = std::make_unique<TSqlDatMod>();
    m_window = std::make_unique<TFFmpegFrm>();
}

void OutputOptionsTest::start()
{
    create();
    m_window->show();
    // The show handling, which fills the selectors and loads the folder, has run by the time this
    // wait returns.
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
}

// Ends the session and starts a new one on the same file.
void OutputOptionsTest::restart()
{
    m_window.reset();
    m_module.reset();
    start();
}

TJvComboBox *OutputOptionsTest::selector(int tag) const
{
    // Looks the control up by the controlName that Selectors gives for the tag; the result is null
    // if the window has no such child.
    return m_window->findChild<TJvComboBox *>(QLatin1String(Selectors::byTag(tag).controlName));
}

// Builds the expected list from the option table itself, in cmbex_index order, independent of how
// the window reads it.
QList<Entry> OutputOptionsTest::entries(int tag)
{
    QList<Entry> result;
    const QString select = QStringLiteral("select cmbex_name, cmbex_cmd from %1 order by cmbex_index");
    for (const QStringList &row : TestSupport::sqlRows(dbPath(), select.arg(SelectorStatements::optionTable(tag)), 2)) {
        // No hardware encoder has passed a trial in these windows: the list
        // leaves them out (they are the table's last rows).
        if (!HardwareEncoders::byName(OutputFormat::videoEncoderIn(row[1].toUtf8())))
            result.append({row[0], row[1]});
    }
    return result;
}

// The stored position of each selector by Tag; a missing row reads as -99.
QMap<int, int> OutputOptionsTest::storedIndexes()
{
    QMap<int, int> result;
    for (const Selectors::Selector &row : Selectors::All) {
        const QString index = TestSupport::storedIndex(dbPath(), row.tag);
        // -99 keeps a missing row apart from a stored -1, which the window uses for "no entry
        // chosen".
        result[row.tag] = index.isEmpty() ? -99 : index.toInt();
    }
    return result;
}

// Every row of the folder table, as "key=folder".
QStringList OutputOptionsTest::storedFolders()
{
    QStringList result;
    const QString select = QStringLiteral("select dir_numb, dir_name from savedir_videofile order by dir_numb");
    for (const QStringList &row : TestSupport::sqlRows(dbPath(), select, 2))
        result << row.join(QLatin1Char('='));
    return result;
}

// Picks an entry the way the user does: open the list, move to it, press Return.
void OutputOptionsTest::pick(TJvComboBox *selector, int row)
{
    // Going through the popup and Return makes the widget itself commit the row, so the same
    // signals fire as for a user; setting the index in code would skip them.
    selector->showPopup();
    QAbstractItemView *view = selector->view();
    QTRY_VERIFY(view->isVisible());
    view->setCurrentIndex(view->model()->index(row, 0));
    QTest::keyClick(view, Qt::Key_Return);
    // Waiting for the popup to close lets the next check see the committed choice.
    QTRY_VERIFY(!view->isVisible());
}

// Clicks the choose button and answers the folder browser: with the folder,
// or cancels when it is empty. Checks the browser on the way.
void OutputOptionsTest::chooseInBrowser(const QString &folder)
{
    // Set only once the browser has actually been found and answered.
    bool seen = false;
    QTimer timer;
    // The browser is modal, so the click at the end returns only after it closes; the checks
    // therefore run from this timer inside the dialog's event loop.
    timer.setInterval(20);
    connect(&timer, &QTimer::timeout, this, [&] {
        auto *dialog = qobject_cast<QFileDialog *>(QApplication::activeModalWidget());
        if (!dialog)
            return;
        timer.stop();
        seen = true;
        // A failing check here returns from the lambda without answering the dialog; the deadline
        // below then closes it so the test can report.
        QCOMPARE(dialog->windowTitle(), QStringLiteral("Please select the folder"));
        QCOMPARE(dialog->parentWidget(), m_window.get());
        QCOMPARE(dialog->fileMode(), QFileDialog::Directory);
        // It opens in the current output folder, where that exists.
        const QDir current(ui().JvEditDir->text());
        // The default folder need not exist, so the start directory is checked only when the shown
        // folder is really there.
        if (current.exists())
            QCOMPARE(dialog->directory().canonicalPath(), current.canonicalPath());
        if (folder.isEmpty()) {
            dialog->reject();
        } else {
            // As when the user opens the folder and presses the accept button.
            dialog->setDirectory(folder);
            QMetaObject::invokeMethod(dialog, "accept");
        }
    });
    timer.start();
    // Should the browser not be answered, close whatever modal window is up.
    QTimer deadline;
    // After 10 seconds, closes any modal window left open, so a failed or missing answer cannot
    // hang the test run.
    connect(&deadline, &QTimer::timeout, this, [] {
        if (QWidget *modal = QApplication::activeModalWidget())
            modal->close();
    });
    deadline.start(10000);
    QTest::mouseClick(ui().JvBtnSltDir, Qt::LeftButton);
    // False when no file dialog became the active modal window before the click returned.
    QVERIFY2(seen, "the folder browser did not open");
}

void OutputOptionsTest::statementsReadAndStoreEachSelectorsRows_data()
{
    QTest::addColumn<int>("tag");
    // One data row per selector, named after its control.
    for (const Selectors::Selector &row : Selectors::All)
        QTest::newRow(row.controlName) << row.tag;
}

void OutputOptionsTest::statementsReadAndStoreEachSelectorsRows()
{
    QFETCH(int, tag);
    // Each row holds position, text and fragment; the listing is checked against the first two
    // columns and the lookup against the third.
    const QList<QStringList> rows = TestSupport::sqlRows(dbPath(), SelectorStatements::optionRowsSql(tag), 3);
    QVERIFY(rows.size() >= 2);
    QCOMPARE(SelectorStatements::optionTable(tag), QLatin1String(Selectors::byTag(tag).optionTable));

    // The listing gives each entry's position and text, in list order.
    const QList<QStringList> listed = TestSupport::sqlRows(dbPath(), SelectorStatements::listingSql(tag), 2);
    QCOMPARE(listed.size(), rows.size());
    for (qsizetype k = 0; k < rows.size(); ++k)
        QCOMPARE(listed[k], rows[k].mid(0, 2));

    // A position finds its own entry's fragment; -1 finds none.
    const QStringList &last = rows.last();
    // The last row is used so that the lookup is tested on a position other than 0.
    QCOMPARE(TestSupport::sqlRows(dbPath(), SelectorStatements::lookupSql(tag, last[0].toInt())),
             QList<QStringList>{{last[2]}});
    // The window stores -1 for typed text that matches no entry, so -1 has to find nothing.
    QCOMPARE(TestSupport::sqlRows(dbPath(), SelectorStatements::lookupSql(tag, -1)).size(), 0);

    // Storing a position changes that selector's saved position only.
    QMap<int, int> expected = storedIndexes();
    prepare({SelectorStatements::storeIndexSql(tag, last[0].toInt())});
    expected[tag] = last[0].toInt();
    QCOMPARE(storedIndexes(), expected);
    QCOMPARE(TestSupport::sqlValue(dbPath(), SelectorStatements::savedIndexSql(tag)), last[0]);
}

void OutputOptionsTest::unknownTagsAreRefused_data()
{
    QTest::addColumn<int>("tag");
    // Valid tags run from 1 to Selectors::Count; these lie just outside that range on each side.
    QTest::newRow("0") << 0;
    QTest::newRow("one past the table") << Selectors::Count + 1;
    QTest::newRow("negative") << -1;
}

void OutputOptionsTest::unknownTagsAreRefused()
{
    QFETCH(int, tag);
    // Every builder must refuse a bad tag by throwing, rather than producing SQL for some other
    // table.
    QVERIFY_THROWS_EXCEPTION(std::invalid_argument, SelectorStatements::listingSql(tag));
    QVERIFY_THROWS_EXCEPTION(std::invalid_argument, SelectorStatements::optionRowsSql(tag));
    QVERIFY_THROWS_EXCEPTION(std::invalid_argument, SelectorStatements::lookupSql(tag, 0));
    QVERIFY_THROWS_EXCEPTION(std::invalid_argument, SelectorStatements::savedIndexSql(tag));
    QVERIFY_THROWS_EXCEPTION(std::invalid_argument, SelectorStatements::storeIndexSql(tag, 0));
}

void OutputOptionsTest::folderStatementsQuoteThePath()
{
    // The key '001' is compared as quoted text, not as a number.
    QCOMPARE(OutputFolder::loadStatement(),
             QStringLiteral("select dir_name from savedir_videofile where dir_numb = '001'"));
    // Each single quote in the path is doubled inside the literal: Bob's 'x' becomes 'Bob''s
    // ''x'''.
    QCOMPARE(OutputFolder::storeStatement(QStringLiteral("/v/Bob's 'x'")),
             QStringLiteral("update savedir_videofile set dir_name = '/v/Bob''s ''x''' where dir_numb = '001'"));
    // The folder FFOutput beside the executable, used whenever no folder is stored.
    QCOMPARE(OutputFolder::defaultFolder(), QCoreApplication::applicationDirPath() + QStringLiteral("/FFOutput"));
}

void OutputOptionsTest::firstShowFillsSelectorsWithSavedChoices()
{
    // Read before start, so the checks at the end show that filling the selectors wrote nothing.
    const QMap<int, int> saved = storedIndexes();
    start();
    QCOMPARE(m_boxes, QStringList());
    for (const Selectors::Selector &row : Selectors::All) {
        const int tag = row.tag;
        TJvComboBox *s = selector(tag);
        const QList<Entry> list = entries(tag);
        QStringList names;
        for (const Entry &e : list)
            names << e.name;
        QStringList items;
        for (int i = 0; i < s->count(); ++i)
            items << s->itemText(i);
        // Items match the table's names in cmbex_index order, with hardware encoders left out as
        // entries() does.
        QCOMPARE(items, names);
        QCOMPARE(s->ItemIndex(), saved[tag]);
        // Valid only because the shipped file's saved positions all point at existing rows.
        QCOMPARE(s->currentText(), names[saved[tag]]);
        QCOMPARE(TFFmpegFunc(*m_window).LookupFragment(s), list[saved[tag]].fragment);
    }
    QCOMPARE(ui().JvEditDir->text(), OutputFolder::defaultFolder());
    // Filling stores nothing.
    QCOMPARE(storedIndexes(), saved);
    // The shipped folder row is empty; it shows as the default folder but is not written back.
    QCOMPARE(storedFolders(), QStringList{"001="});
}

void OutputOptionsTest::showAgainReloadsNothing()
{
    start();
    // The file is changed under the open window; hiding and showing it again must not re-read it,
    // so filling happens only at first show.
    const int codec = selector(1)->ItemIndex();
    prepare({QStringLiteral("update cmbex_itemindex set cmbex_index = 3 where cmbex_tag = 1"),
             QStringLiteral("update savedir_videofile set dir_name = '/elsewhere' where dir_numb = '001'")});
    m_window->showMinimized();
    m_window->hide();
    m_window->showNormal();
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
    QCOMPARE(selector(1)->ItemIndex(), codec);
    QCOMPARE(ui().JvEditDir->text(), OutputFolder::defaultFolder());
}

void OutputOptionsTest::pickingStoresOnlyThatSelector_data()
{
    QTest::addColumn<int>("tag");
    for (const Selectors::Selector &row : Selectors::All)
        QTest::newRow(row.controlName) << row.tag;
}

void OutputOptionsTest::pickingStoresOnlyThatSelector()
{
    QFETCH(int, tag);
    start();
    QMap<int, int> expected = storedIndexes();
    const QList<Entry> list = entries(tag);
    // The next row after the saved one, wrapping: a saved 4 among 5 entries gives (4+1)%5 = 0, so
    // the pick always changes the choice.
    const int row = (expected[tag] + 1) % int(list.size());

    pick(selector(tag), row);
    expected[tag] = row;
    // Only this tag's stored position moves; all the others keep their earlier values.
    QCOMPARE(storedIndexes(), expected);
    QCOMPARE(selector(tag)->currentText(), list[row].name);
    QCOMPARE(TFFmpegFunc(*m_window).LookupFragment(selector(tag)), list[row].fragment);
}

void OutputOptionsTest::choicesSurviveARestart()
{
    start();
    pick(selector(3), 2);
    // Typed text that equals an entry chooses it; other text chooses none.
    QTest::keyClick(selector(7)->lineEdit(), Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(selector(7)->lineEdit(), entries(7)[4].name);
    QTest::keyClick(selector(2)->lineEdit(), Qt::Key_A, Qt::ControlModifier);
    // This matches no entry, so -1 is stored; after the restart the selector shows no entry and
    // empty text.
    QTest::keyClicks(selector(2)->lineEdit(), QStringLiteral("900 kbit/s"));

    restart();
    QCOMPARE(selector(3)->ItemIndex(), 2);
    QCOMPARE(selector(3)->currentText(), entries(3)[2].name);
    QCOMPARE(selector(7)->ItemIndex(), 4);
    QCOMPARE(selector(7)->currentText(), entries(7)[4].name);
    QCOMPARE(selector(2)->ItemIndex(), -1);
    QCOMPARE(selector(2)->currentText(), QString());
    // No entry chosen also means no fragment for the command.
    QCOMPARE(TFFmpegFunc(*m_window).LookupFragment(selector(2)), QString());
}

void OutputOptionsTest::simultaneousChoiceReachesTheBatch()
{
    const int tag = Selectors::ParallelTag;
    // Saved as the entry "6", the sixth after "Automatic".
    prepare({QStringLiteral("update cmbex_itemindex set cmbex_index = 5 where cmbex_tag = %1").arg(tag)});
    start();
    TJvComboBox *parallel = selector(tag);
    QCOMPARE(parallel->currentText(), QStringLiteral("6"));
    // The batch takes the entry's number from its text, not its position: position 5 shows "6" and
    // gives 6.
    QCOMPARE(m_window->batch().simultaneous(), 6);

    pick(parallel, 2);
    QCOMPARE(m_window->batch().simultaneous(), 2);
    QCOMPARE(TestSupport::storedIndex(dbPath(), tag), QStringLiteral("2"));

    // Typed text that names no entry counts as "Automatic".
    QLineEdit *edit = parallel->lineEdit();
    QTest::keyClick(edit, Qt::Key_A, Qt::ControlModifier);
    // No entry is "5", so the batch falls back to 0, which is "Automatic".
    QTest::keyClicks(edit, QStringLiteral("5"));
    QCOMPARE(m_window->batch().simultaneous(), 0);
    QTest::keyClick(edit, Qt::Key_Backspace);
    QTest::keyClicks(edit, QStringLiteral("8"));
    // "8" matches the entry at position 6, so the batch gets 8 while 6 is what is stored.
    QCOMPARE(m_window->batch().simultaneous(), 8);
    QCOMPARE(TestSupport::storedIndex(dbPath(), tag), QStringLiteral("6"));
}

void OutputOptionsTest::typingStoresExactMatchOrMinusOne()
{
    // A list in which prefixes of one entry are another entry or none, so each keystroke switches
    // between a match and no match.
    prepare({QStringLiteral("delete from cmbex_vdofps"),
             QStringLiteral("insert into cmbex_vdofps values (0, 'Keep', ''), (1, '24', '-r 24'), (2, '240', '-r 240')"),
             QStringLiteral("update cmbex_itemindex set cmbex_index = 0 where cmbex_tag = 4")});
    start();
    TJvComboBox *fps = selector(4);
    QLineEdit *edit = fps->lineEdit();
    QCOMPARE(fps->currentText(), QStringLiteral("Keep"));

    struct Step {
        QString keys; // a leading '<' is one backspace
        QString text;
        int index;
        QString fragment;
    };
    // Worked steps: "2" matches nothing (-1), "24" matches position 1, "240" position 2, "2400"
    // nothing again; backspaces walk back the same way. "keep" does not match "Keep", so the match
    // is case-sensitive.
    const Step steps[] = {
        {"2", "2", -1, ""},       {"4", "24", 1, "-r 24"}, {"0", "240", 2, "-r 240"},
        {"0", "2400", -1, ""},    {"<", "240", 2, "-r 240"}, {"<", "24", 1, "-r 24"},
        {"<", "2", -1, ""},       {"<", "", -1, ""},        {"keep", "keep", -1, ""},
    };
    // Clears the field before the steps begin, so the first step starts from empty text.
    QTest::keyClick(edit, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(edit, Qt::Key_Delete);
    for (const Step &step : steps) {
        if (step.keys == QLatin1String("<"))
            QTest::keyClick(edit, Qt::Key_Backspace);
        else
            QTest::keyClicks(edit, step.keys);
        QCOMPARE(edit->text(), step.text);
        // Matching must not move the caret or complete the text; the cursor stays at the end of
        // what was typed.
        QCOMPARE(edit->cursorPosition(), int(step.text.size()));
        QCOMPARE(fps->ItemIndex(), step.index);
        // Each keystroke stores its result at once, without Return or leaving the field.
        QCOMPARE(storedIndexes()[4], step.index);
        QCOMPARE(TFFmpegFunc(*m_window).LookupFragment(fps), step.fragment);
    }
    // Return and leaving the field neither add the text to the list nor choose an entry.
    QTest::keyClick(edit, Qt::Key_Return);
    ui().JvEditDir->setFocus();
    // Three items, as before, so nothing typed was added to the list.
    QCOMPARE(fps->count(), 3);
    QCOMPARE(edit->text(), QStringLiteral("keep"));
    QCOMPARE(fps->ItemIndex(), -1);
    QCOMPARE(storedIndexes()[4], -1);
    // The combo box still holds "24" as current; picking it chooses it again.
    QCOMPARE(fps->currentIndex(), 1);
    // Picking the row that is already current still counts as a choice and stores it.
    pick(fps, 1);
    QCOMPARE(edit->text(), QStringLiteral("24"));
    QCOMPARE(fps->ItemIndex(), 1);
    QCOMPARE(storedIndexes()[4], 1);
}

void OutputOptionsTest::unusualCatalogues_data()
{
    QTest::addColumn<QStringList>("statements");
    QTest::addColumn<int>("tag");
    QTest::addColumn<int>("count");
    QTest::addColumn<int>("index");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("fragment");

    // No rows at all: the selector is empty and nothing is chosen.
    QTest::newRow("empty option table") << QStringList{"delete from cmbex_vdosize"} << 3 << 0 << -1 << "" << "";
    // With no saved row the first entry is chosen; nothing is written for it.
    QTest::newRow("no saved row selects the first")
        << QStringList{"delete from cmbex_itemindex where cmbex_tag = 2"} << 2 << 12 << 0 << "Automatic" << "";
    // Five entries take positions 0 to 4, so a saved 5 is out of range and nothing is chosen.
    QTest::newRow("saved position is the count")
        << QStringList{"update cmbex_itemindex set cmbex_index = 5 where cmbex_tag = 5"} << 5 << 5 << -1 << "" << "";
    QTest::newRow("saved position far beyond")
        << QStringList{"update cmbex_itemindex set cmbex_index = 1000 where cmbex_tag = 9"} << 9 << 5 << -1 << ""
        << "";
    // The position is the only link: the fragment is the row whose index
    // equals the position, whatever text stands there.
    const QStringList gapped{"delete from cmbex_vdocodec",
                             "insert into cmbex_vdocodec values (0, 'A', '-a'), (2, 'C', '-c'), (5, 'F', '-f')"};
    // Rows A, C and F are shown at places 0, 1 and 2. Position 1 shows "C", but no row has
    // cmbex_index 1, so the fragment is empty.
    QTest::newRow("gapped indexes, no row at position")
        << (gapped + QStringList{"update cmbex_itemindex set cmbex_index = 1 where cmbex_tag = 1"}) << 1 << 3 << 1
        << "C" << "";
    // Position 2 shows "F", the third item, while the fragment "-c" comes from the row whose
    // cmbex_index is 2.
    QTest::newRow("gapped indexes, another row at position")
        << (gapped + QStringList{"update cmbex_itemindex set cmbex_index = 2 where cmbex_tag = 1"}) << 1 << 3 << 2
        << "F" << "-c";
}

void OutputOptionsTest::unusualCatalogues()
{
    QFETCH(QStringList, statements);
    QFETCH(int, tag);
    QFETCH(int, count);
    QFETCH(int, index);
    QFETCH(QString, text);
    QFETCH(QString, fragment);
    prepare(statements);
    start();
    QCOMPARE(selector(tag)->count(), count);
    QCOMPARE(selector(tag)->ItemIndex(), index);
    QCOMPARE(selector(tag)->currentText(), text);
    QCOMPARE(TFFmpegFunc(*m_window).LookupFragment(selector(tag)), fragment);
}

void OutputOptionsTest::choiceWithoutSavedRowIsLostAtRestart()
{
    // With no saved row for tag 2, storing a pick updates nothing in the file.
    prepare({QStringLiteral("delete from cmbex_itemindex where cmbex_tag = 2")});
    start();
    pick(selector(2), 3);
    QCOMPARE(selector(2)->ItemIndex(), 3);
    // In the running window the pick still holds and gives its fragment.
    QCOMPARE(TFFmpegFunc(*m_window).LookupFragment(selector(2)), entries(2)[3].fragment);
    QCOMPARE(storedIndexes()[2], -99);
    restart();
    // The restart finds no saved row again and falls back to the first entry.
    QCOMPARE(selector(2)->ItemIndex(), 0);
}

void OutputOptionsTest::savedMinusOneKeepsEarlierText()
{
    start();
    TJvComboBox *channels = selector(8);
    // Text put in the field before the refill, to see whether filling keeps it.
    channels->lineEdit()->setText(QStringLiteral("shown before"));
    prepare({QStringLiteral("update cmbex_itemindex set cmbex_index = -1 where cmbex_tag = 8")});
    // The refill is called directly while the window is open; a saved -1 chooses nothing, so the
    // list is replaced but the text is left as it was.
    TFFmpegFunc(*m_window).FillSelector(channels);
    QCOMPARE(channels->count(), int(entries(8).size()));
    QCOMPARE(channels->ItemIndex(), -1);
    QCOMPARE(channels->currentText(), QStringLiteral("shown before"));
    QCOMPARE(TFFmpegFunc(*m_window).LookupFragment(channels), QString());
    QCOMPARE(storedIndexes()[8], -1);
}

void OutputOptionsTest::failingStatementStopsFillAndFolderLoad()
{
    const QMap<int, int> saved = storedIndexes();
    // Dropping the table of tag 4 makes its fill fail partway through the list of selectors.
    prepare({QStringLiteral("drop table cmbex_vdofps")});
    create();
    // Marks tags 4 to 9 before the first show, to see which of them the fill reaches.
    for (int tag = 4; tag <= 9; ++tag)
        selector(tag)->addItem(QStringLiteral("before"));

    m_window->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
    // The database message is shown once, followed by a full stop.
    QCOMPARE(m_boxes, QStringList{"no such table: cmbex_vdofps."});
    // The expected box is taken out so that cleanup's check passes.
    m_boxes.clear();
    for (int tag = 1; tag <= 3; ++tag) {
        QCOMPARE(selector(tag)->count(), int(entries(tag).size()));
        QCOMPARE(selector(tag)->ItemIndex(), saved[tag]);
    }
    // Tag 4 is cleared before its query fails; tags 5 to 9 keep the marker, so the fill stops at
    // the first failing tag.
    QCOMPARE(selector(4)->count(), 0);
    for (int tag = 5; tag <= 9; ++tag) {
        QCOMPARE(selector(tag)->count(), 1);
        QCOMPARE(selector(tag)->itemText(0), QStringLiteral("before"));
    }
    // The folder load is skipped too: the field stays empty rather than showing the default
    // folder.
    QCOMPARE(ui().JvEditDir->text(), QString());
    QCOMPARE(storedIndexes(), saved);
}

void OutputOptionsTest::loadShowsStoredFolderOrDefault_data()
{
    QTest::addColumn<QStringList>("statements");
    QTest::addColumn<QString>("shown"); // empty: the default folder

    // Quotes are doubled in the SQL; the accented letter, the single quote and $x must all come
    // back literally.
    QTest::newRow("stored folder")
        << QStringList{"update savedir_videofile set dir_name = '/srv/vid\u00e9os/Bob''s $x' where dir_numb = '001'"}
        << QStringLiteral("/srv/vid\u00e9os/Bob's $x");
    QTest::newRow("empty stored folder") << QStringList{} << QString();
    QTest::newRow("no row 001") << QStringList{"delete from savedir_videofile"} << QString();
    QTest::newRow("only another row")
        << QStringList{"delete from savedir_videofile", "insert into savedir_videofile values ('002', '/other')"}
        << QString();
}

void OutputOptionsTest::loadShowsStoredFolderOrDefault()
{
    QFETCH(QStringList, statements);
    QFETCH(QString, shown);
    prepare(statements);
    const QStringList before = storedFolders();
    start();
    QCOMPARE(ui().JvEditDir->text(), shown.isEmpty() ? OutputFolder::defaultFolder() : shown);
    // Loading writes nothing, not even when the default folder is shown.
    QCOMPARE(storedFolders(), before);
}

void OutputOptionsTest::chosenFolderIsShownAndStored_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("rowExists");
    QTest::newRow("plain") << "out" << true;
    QTest::newRow("single quote") << "Bob's clips" << true;
    QTest::newRow("quotes, dollar, non-ASCII") << "a \"b\" $HOME 'c' \u00e9t\u00e9 \u6620\u50cf" << true;
    QTest::newRow("no row 001") << "out" << false;
}

void OutputOptionsTest::chosenFolderIsShownAndStored()
{
    QFETCH(QString, name);
    QFETCH(bool, rowExists);
    if (!rowExists)
        prepare({QStringLiteral("delete from savedir_videofile")});
    const QString folder = m_dir->filePath(name);
    // The folder must exist for the browser to open in it and accept it.
    QVERIFY(QDir().mkpath(folder));
    start();

    chooseInBrowser(folder);
    QCOMPARE(ui().JvEditDir->text(), folder);
    QCOMPARE(storedFolders(), rowExists ? QStringList{"001=" + folder} : QStringList());
    // Opened again, the browser starts in the folder just chosen.
    chooseInBrowser(folder);
    QCOMPARE(ui().JvEditDir->text(), folder);

    restart();
    QCOMPARE(ui().JvEditDir->text(), rowExists ? folder : OutputFolder::defaultFolder());
}

void OutputOptionsTest::cancellingTheBrowserChangesNothing()
{
    prepare({QStringLiteral("update savedir_videofile set dir_name = '/stored' where dir_numb = '001'")});
    QVERIFY(QDir().mkpath(m_dir->filePath(QStringLiteral("unused"))));
    start();
    // An empty folder makes the helper cancel the browser.
    chooseInBrowser(QString());
    QCOMPARE(ui().JvEditDir->text(), QStringLiteral("/stored"));
    QCOMPARE(storedFolders(), QStringList{"001=/stored"});
}

void OutputOptionsTest::openButtonOpensTheShownFolder()
{
    // A name with characters that file URLs must escape (#, %20, quotes, accents), so the path has
    // to survive the round trip through the URL.
    const QString folder = m_dir->filePath(QStringLiteral("a \"b\" $HOME 'c' #1 %20 \u00e9t\u00e9"));
    QVERIFY(QDir().mkpath(folder));
    // Stored with the window's own statement, so the quoting of the path is exercised as well.
    prepare({OutputFolder::storeStatement(folder)});
    start();
    TestSupport::UrlSink sink(QStringLiteral("file"));
    QTest::mouseClick(ui().JvBtnOpenDir, Qt::LeftButton);
    QCOMPARE(sink.urls.size(), 1);
    // Exactly one open request, and its local path equals the folder byte for byte.
    QCOMPARE(sink.urls[0].toLocalFile(), folder);
}

void OutputOptionsTest::readOnlyDatabaseKeepsChoicesOnScreen()
{
    const QString folder = m_dir->filePath(QStringLiteral("chosen"));
    QVERIFY(QDir().mkpath(folder));
    const QMap<int, int> saved = storedIndexes();
    // The file stays read-only while this object lives; where that cannot be done for this user,
    // the test is skipped.
    TestSupport::ImmutableFile immutable(dbPath());
    if (immutable.unsupported())
        QSKIP("cannot make a file read-only for this user here");

    start();
    // Reading a read-only file works, so the first show raises no box.
    QCOMPARE(m_boxes, QStringList());
    QCOMPARE(selector(1)->ItemIndex(), saved[1]);

    // Each box says that the choice was not saved, and why.
    const QString readOnly =
        QStringLiteral("Your choice was not saved and will be lost when Halvora ends: attempt to write a readonly database.");
    // The failed store raises one box, but the choice stays on screen.
    pick(selector(3), 4);
    QCOMPARE(m_boxes, QStringList{readOnly});
    QCOMPARE(selector(3)->ItemIndex(), 4);
    QCOMPARE(selector(3)->currentText(), entries(3)[4].name);

    // One typed character is one store attempt and one box; the text matches no entry, so -1 is
    // chosen.
    QTest::keyClicks(selector(6)->lineEdit(), QStringLiteral("x"));
    QCOMPARE(m_boxes, (QStringList{readOnly, readOnly}));
    QVERIFY(selector(6)->currentText().endsWith(QLatin1Char('x')));
    QCOMPARE(selector(6)->ItemIndex(), -1);

    // The folder has its own message, and the field still shows the chosen folder.
    chooseInBrowser(folder);
    QCOMPARE(m_boxes, (QStringList{readOnly, readOnly,
                                   "The output folder is used but was not saved and will be lost when Halvora ends: "
                                   "attempt to write a readonly database."}));
    QCOMPARE(ui().JvEditDir->text(), folder);
    // Every expected box is matched, so the list is cleared for cleanup's check.
    m_boxes.clear();

    // Nothing reached the file: the saved positions and the empty folder row are unchanged.
    QCOMPARE(storedIndexes(), saved);
    QCOMPARE(storedFolders(), QStringList{"001="});
}

// The class is declared in this file and uses Q_OBJECT, so the moc output is included here;
// QTEST_MAIN builds the application and runs every private slot.
QTEST_MAIN(OutputOptionsTest)
#include "tst_outputoptions.moc"
