// Output file naming: the base name, the temporary file and the move to the
// first free final name, on real files.

#include "conversion/outputfile.h"
#include "process/eoserror.h"
#include "testsupport.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QScopeGuard>
#include <QTest>

#include <algorithm>

#include <fcntl.h>
#include <unistd.h>

// Each test makes its own QTemporaryDir, so files from one test never meet another's.
class OutputFileTest : public QObject {
    Q_OBJECT

private slots:
    void baseNameComesFromThePath_data();
    void baseNameComesFromThePath();
    void temporaryNamesNeverTakeAnExistingFile();
    void moveTakesTheFirstFreeNameAndReplacesNothing();
    void missingFolderIsReported();
    void longBasesAreCutToFitEveryName_data();
    void longBasesAreCutToFitEveryName();
    void temporaryNamesAreKnown_data();
    void temporaryNamesAreKnown();

private:
    // Creates or truncates path and writes content; the file is closed when it goes out of scope.
    static void write(const QString &path, const QByteArray &content)
    {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(content);
    }
    // Returns "<missing>" for a file that cannot be opened, so a comparison with real content
    // fails visibly instead of matching an empty file.
    static QByteArray read(const QString &path)
    {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
    }
};

void OutputFileTest::baseNameComesFromThePath_data()
{
    QTest::addColumn<QByteArray>("path");
    QTest::addColumn<QByteArray>("base");
    QTest::newRow("extension") << QByteArray("/v/holiday.avi") << QByteArray("holiday");
    QTest::newRow("last extension only") << QByteArray("/v/a.b.c.mp4") << QByteArray("a.b.c");
    // A dot in a folder name is not an extension: /v.d/clip gives clip.
    QTest::newRow("no extension") << QByteArray("/v.d/clip") << QByteArray("clip");
    // A name that only starts with a dot has no extension to drop.
    QTest::newRow("leading dot kept") << QByteArray("/v/.hidden") << QByteArray(".hidden");
    QTest::newRow("newline in name") << QByteArray("/v/new\nline.avi") << QByteArray("new\nline");
    // Names are handled as raw bytes, so bytes that are not valid UTF-8 pass through unchanged.
    QTest::newRow("bytes that are no UTF-8") << QByteArray("/v/\xe9t\xe9.mov") << QByteArray("\xe9t\xe9");
    QTest::newRow("relative") << QByteArray("clip.mkv") << QByteArray("clip");
}

void OutputFileTest::baseNameComesFromThePath()
{
    QFETCH(QByteArray, path);
    QFETCH(QByteArray, base);
    QCOMPARE(OutputFile::baseName(path), base);
}

void OutputFileTest::temporaryNamesNeverTakeAnExistingFile()
{
    QTemporaryDir dir;
    const QByteArray folder = QFile::encodeName(dir.path());
    // clip.part.mp4 belongs to someone else, so the first temporary name must skip it.
    write(dir.filePath("clip.part.mp4"), "someone's");
    const QByteArray first = OutputFile::createTemporary(folder, "clip");
    const QByteArray second = OutputFile::createTemporary(folder, "clip");
    // Trace: the plain name is taken, so (2); the next call finds (2) now in use, so (3).
    QCOMPARE(first, folder + "/clip.part (2).mp4");
    QCOMPARE(second, folder + "/clip.part (3).mp4");
    QVERIFY(OutputFile::isTemporaryName(first) && OutputFile::isTemporaryName(second));
    QCOMPARE(read(dir.filePath("clip.part.mp4")), QByteArray("someone's"));
    // A new temporary file is created empty.
    QVERIFY(!OutputFile::hasContent(first));
    OutputFile::remove(first);
    QVERIFY(!QFile::exists(QFile::decodeName(first)));
}

void OutputFileTest::moveTakesTheFirstFreeNameAndReplacesNothing()
{
    QTemporaryDir dir;
    const QByteArray folder = QFile::encodeName(dir.path());
    write(dir.filePath("clip.mp4"), "one");
    write(dir.filePath("clip (3).mp4"), "three");
    QStringList written;
    for (const QByteArray content : {"a", "b", "c"}) {
        const QByteArray temporary = OutputFile::createTemporary(folder, "clip");
        write(QFile::decodeName(temporary), content);
        // Each round makes a temporary, fills it, then moves it to the first free final name.
        const QByteArray path = OutputFile::moveToFreeName(temporary, folder, "clip");
        QCOMPARE(read(QFile::decodeName(path)), content);
        QVERIFY(!QFile::exists(QFile::decodeName(temporary)));
        written << QFileInfo(QFile::decodeName(path)).fileName();
    }
    // Trace: clip.mp4 is taken, so (2); then (2) and (3) are taken, so (4); then (5). The file
    // clip (3).mp4 is never overwritten.
    QCOMPARE(written, (QStringList{"clip (2).mp4", "clip (4).mp4", "clip (5).mp4"}));
    QCOMPARE(read(dir.filePath("clip.mp4")), QByteArray("one"));
    QCOMPARE(read(dir.filePath("clip (3).mp4")), QByteArray("three"));
    // 5 = the two files made beforehand plus the three moved; no temporary is left behind.
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files).size(), 5);
}

void OutputFileTest::missingFolderIsReported()
{
    QTemporaryDir dir;
    try {
        // The folder "gone" inside the temporary dir was never created.
        OutputFile::createTemporary(QFile::encodeName(dir.filePath("gone")), "clip");
        QFAIL("a temporary file was made in a missing folder");
    } catch (const EOSError &error) {
        // The system error travels in the exception; a missing folder gives ENOENT.
        QCOMPARE(error.errorCode(), ENOENT);
    }
}

void OutputFileTest::longBasesAreCutToFitEveryName_data()
{
    QTest::addColumn<QByteArray>("base");
    QTest::addColumn<QByteArray>("extension");
    QTest::addColumn<QByteArray>("fitting");
    // The usual limit of 255 bytes leaves 237 for the base beside
    // ".part (100000).mp4", the longest name ever tried.
    QTest::newRow("fits as it is") << QByteArray(237, 'b') << QByteArray("mp4") << QByteArray(237, 'b');
    // 238 bytes is one over the limit and is cut back to 237 bytes.
    QTest::newRow("one byte over") << QByteArray(238, 'b') << QByteArray("mp4") << QByteArray(237, 'b');
    QTest::newRow("255 bytes") << QByteArray(255, 'a') << QByteArray("mp4") << QByteArray(237, 'a');
    // webm is one byte longer than mp4, so only 255 − 19 = 236 bytes fit.
    QTest::newRow("longer extension") << QByteArray(255, 'a') << QByteArray("webm") << QByteArray(236, 'a');
    // Two-byte characters: the cut never splits one.
    QByteArray wide;
    // 125 characters of two bytes each make 250 bytes.
    for (int i = 0; i < 125; ++i)
        wide += "\xc3\xa9";
    // 237 bytes would end on the first byte of the 119th character, so the cut moves back to 236
    // bytes, which is 118 whole characters.
    QTest::newRow("cut moves back to a character's start") << wide << QByteArray("mp4") << wide.left(236);
    // The leading x moves every boundary by one byte, so 237 bytes ends right after a whole
    // character and no step back is needed.
    QTest::newRow("cut at a character's start") << "x" + wide << QByteArray("mp4") << "x" + wide.left(236);
    // Not UTF-8: any byte is a boundary.
    QTest::newRow("bytes that are no UTF-8") << "\xff" + wide << QByteArray("mkv") << "\xff" + wide.left(236);
}

void OutputFileTest::longBasesAreCutToFitEveryName()
{
    QFETCH(QByteArray, base);
    QFETCH(QByteArray, extension);
    QFETCH(QByteArray, fitting);
    QTemporaryDir dir;
    const QByteArray folder = QFile::encodeName(dir.path());
    const auto removeAll = qScopeGuard([&] { TestSupport::removeTree(folder); });
    QCOMPARE(OutputFile::fittingBase(folder, base, extension), fitting);
    // Taken names push the next ones to numbers: they fit as well.
    const auto make = [](const QByteArray &path) {
        // Plain open and close send the name to the system as raw bytes, untouched by Qt's file
        // name encoding.
        const int fd = ::open(path.constData(), O_CREAT | O_WRONLY, 0644);
        return fd >= 0 && ::close(fd) == 0;
    };
    QVERIFY(make(folder + '/' + fitting + ".part." + extension));
    QVERIFY(make(folder + '/' + fitting + '.' + extension));
    const QByteArray temporary = OutputFile::createTemporary(folder, fitting, extension);
    // Both the plain temporary name and the final name are taken, so the temporary is pushed to
    // (2).
    QCOMPARE(temporary, folder + '/' + fitting + ".part (2)." + extension);
    QCOMPARE(OutputFile::moveToFreeName(temporary, folder, fitting), folder + '/' + fitting + " (2)." + extension);
    // Nothing else was made, nothing hidden.
    QList<QByteArray> made{fitting + ".part." + extension, fitting + '.' + extension, fitting + " (2)." + extension};
    // Sorted because the comparison is order-sensitive.
    std::sort(made.begin(), made.end());
    QCOMPARE(TestSupport::namesIn(folder), made);
}

void OutputFileTest::temporaryNamesAreKnown_data()
{
    QTest::addColumn<QByteArray>("path");
    QTest::addColumn<bool>("temporary");
    QTest::newRow("first try") << QByteArray("/out/clip.part.mp4") << true;
    QTest::newRow("numbered") << QByteArray("/out/clip.part (12).webm") << true;
    // Made by earlier versions for long names; a kept list may still name one.
    QTest::newRow("hidden short form") << QByteArray("/out/.cl.halvora-part-2.mkv") << true;
    // Names of files a user may have beside Halvora's own.
    QTest::newRow("a final name") << QByteArray("/out/clip.mp4") << false;
    QTest::newRow("a word with 'part' in it") << QByteArray("/out/my.party.mp4") << false;
    QTest::newRow("a container not written") << QByteArray("/out/clip.part.avi") << false;
    QTest::newRow("no base") << QByteArray("/out/.part.mp4.bak") << false;
    // The halvora-part form counts only when the name starts with a dot.
    QTest::newRow("not hidden") << QByteArray("/out/clip.halvora-part-1.mp4") << false;
    // Only the last part of the path counts, so a folder with a temporary-looking name does not
    // match.
    QTest::newRow("a folder named like one") << QByteArray("/out/clip.part.mp4/notes.txt") << false;
}

void OutputFileTest::temporaryNamesAreKnown()
{
    QFETCH(QByteArray, path);
    QFETCH(bool, temporary);
    QCOMPARE(OutputFile::isTemporaryName(path), temporary);
}

// No window is needed: the tests work only on files and names.
QTEST_GUILESS_MAIN(OutputFileTest)
#include "tst_outputfile.moc"
